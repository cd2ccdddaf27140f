// The clips of one clip group playing together on neighbouring layers, with this group doing by
// hand what the engine's layer coordination does between them.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

// Picks what the layer n places from the lead has to play: item n of each request, with the start,
// transition and exit fade copied unchanged. Item 0 is the clip of the lead itself. A group with
// too few items for that layer gives no entry, and with no entries at all the result is empty,
// which takes the layer out. It stays outside the unnamed namespace because the group loop test
// calls it too.
std::vector<StackAssignment> beside_requests(const std::vector<StackRequest>& requests, size_t n) {
  std::vector<StackAssignment> out;
  for (const StackRequest& r : requests) {
    if (r.items.size() <= n) continue;
    out.push_back(StackAssignment{r.playlist, r.stack, r.items[n], r.start, r.has_transition, r.transition,
                                  r.exit_fade});
  }
  return out;
}

namespace {
// Gives each player its own copy of the program and no link to another player. Whatever passes
// between lead and beside is carried by the test itself.
ProgramPlayer group_player() {
  ProgramPlayer p;
  p.set_program(make_group_program(), -1);
  return p;
}
}  // namespace

void test_clip_groups() {
  std::string error;
  ProgramPlayer lead = group_player();
  ProgramPlayer beside = group_player();

  selftest_check(lead.request_switch(target_playlist("P5", ""), When::now, nullptr, 0, error, ""),
                 "play P5, a playlist that starts with a clip group");
  Frame f = pictures_at(lead, 0);
  check_with(shows_only_a(f.pictures, 0, 1e-6), "the first clip of the group plays on the playlist's own layer ",
             describe_pictures(f.pictures));
  // The request names both clips of the group, the lead's own g1 first, so index 1 is the one for
  // the neighbour.
  std::vector<StackRequest> requests = lead.stack_requests(0);
  selftest_check(requests.size() == 1 && requests[0].stack == "G" &&
                     requests[0].items == std::vector<std::string>{"g1", "g2"} && near(requests[0].start, 0, 1e-6),
                 "and it says the other clip of the group starts beside it, at the same moment");
  // The flag is set after the assignment is taken and before the first draw. While it is on, a
  // clip that finishes early is kept: B lasts 2 s, and at 2.5 s its picture must still be there.
  beside.take_stack_assignments(beside_requests(requests, 1), 0, 0, false);
  beside.set_clip_ends_with_stack(true);
  f = pictures_at(beside, 0);
  check_with(shows_only_b(f.pictures, 0, 1e-6), "the layer beside it plays that clip, from that moment ",
             describe_pictures(f.pictures));
  f = pictures_at(beside, 2.5);
  check_with(f.pictures.size() == 1 && f.pictures[0].media == "B" && f.pictures[0].position > 1.9,
             "a clip of the group that is done first holds its last picture while the group runs on ",
             describe_pictures(f.pictures));
  selftest_check(shows_only_a(pictures_at(lead, 3.9).pictures, 3.9, 1e-6),
                 "the playlist waits for the whole group, not only for its first clip");
  // The lead does not leave the group by itself here; it is told to at 4.1 s. C is then at 0 at
  // 4.1 s, so it starts at the moment of leaving and not at the 4.0 s where A ended.
  lead.leave_stack(4.1);
  f = pictures_at(lead, 4.1);
  check_with(shows_only(f.pictures, "C", 0, 1e-9), "when the last clip of the group is done it goes on to the clip after it ",
             describe_pictures(f.pictures));
  // The flag is cleared first, as there is no group left to hold for. The lead now asks for
  // nothing, so the assignment list is empty and the neighbour must be dark at 4.1 s, the same
  // moment C appears.
  beside.set_clip_ends_with_stack(false);
  beside.take_stack_assignments(beside_requests(lead.stack_requests(4.1), 1), 4.1, 0, false);
  f = pictures_at(beside, 4.1);
  check_with(f.pictures.empty(), "and the layer beside it is out at that very moment ", describe_pictures(f.pictures));
  selftest_check(lead.stack_requests(4.1).empty(), "nothing is asked beside it any more");
  selftest_check(lead.take_ended_playlists().empty() && beside.take_ended_playlists().empty(),
                 "a clip played beside a group is not a playlist that ended (it starts nothing that follows)");

  {
    ProgramPlayer p = group_player();
    p.request_switch(target_playlist("P5", "g2"), When::now, nullptr, 0, error, "");
    selftest_check(shows_only_a(pictures_at(p, 0).pictures, 0, 1e-6),
                   "starting at the second clip of a group starts the group from its first clip");
  }
  {
    // Next skips the whole group and not just from g1 to g2: at 0.6 s C is 0.1 s in. Previous at
    // 0.6 s starts the group again from 0 instead of resuming it, so A is at 0.1 s at 0.7 s.
    ProgramPlayer p = group_player();
    p.request_switch(target_playlist("P5", ""), When::now, nullptr, 0, error, "");
    pictures_at(p, 0.5);
    bool ok = p.request_next(0.5, error, nullptr);
    selftest_check(ok && shows_only(pictures_at(p, 0.6).pictures, "C", 0.1, 1e-9), "Next from a group goes to the clip after it");
    selftest_check(p.request_previous(0.6, error, nullptr), "Previous is taken");
    f = pictures_at(p, 0.7);
    check_with(shows_only_a(f.pictures, 0.1, 1e-9), "and Previous comes back to the group, at its first clip ",
               describe_pictures(f.pictures));
  }
}
