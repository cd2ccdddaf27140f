// A looping playlist of one clip group on two layers: neither goes dark while it loops.
#include <cstdio>

#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

// Drives two unconnected players in steps of 0.1 s and carries requests and group changes between
// them by hand. The last clip of P5 is removed so that the group is followed by itself; this has
// to happen before the players are given the program.
void test_group_loop() {
  Program program = make_group_program();
  for (Playlist& pl : program.playlists)
    if (pl.id == "P5") {
      pl.loop = true;
      pl.items.pop_back();
    }
  ProgramPlayer lead, beside;
  lead.set_program(program, -1);
  beside.set_program(program, -1);
  std::string error;
  lead.request_switch(target_playlist("P5", ""), When::now, nullptr, 0, error, "");

  double t = 0;
  for (int i = 0; i < 91; ++i, t += 0.1) {
    Frame l, f;
    // The order within a step matters. The lead is stepped first so that its requests fit time t,
    // the neighbour takes them, and the group is left once neither has anything left to play. The
    // flag is worked out after leave_stack, since leaving can change what current_done says, and
    // the neighbour is drawn last with all of this applied.
    lead.step_frame(t, l.pictures, l.master, l.preloads);
    beside.take_stack_assignments(beside_requests(lead.stack_requests(t), 1), t, 0, false);
    if (lead.current_done(t) && (!beside.plays() || beside.current_done(t))) lead.leave_stack(t);
    beside.set_clip_ends_with_stack(!lead.current_done(t));
    beside.step_frame(t, f.pictures, f.master, f.preloads);
    // Checking begins at 4.5 s, after the 4 s of A have run once and the group has restarted. The
    // first dark frame is reported and ends the loop.
    if (t > 4.5 && (l.pictures.empty() || f.pictures.empty())) {
      char when[64];
      std::snprintf(when, sizeof when, "%f", t);
      std::string name = std::string("the group plays on, on both layers, while the playlist loops (t=") + when + ") " +
                         describe_pictures(l.pictures) + describe_pictures(f.pictures);
      selftest_check(false, name.c_str());
      break;
    }
  }
  Frame l = pictures_at(lead, 9.0);
  Frame f = pictures_at(beside, 9.0);
  check_with(l.pictures.size() == 1 && l.pictures[0].media == "A" && f.pictures.size() == 1 && f.pictures[0].media == "B",
             "a looping playlist of one clip group starts it again, on every layer ",
             describe_pictures(l.pictures) + describe_pictures(f.pictures));
}
