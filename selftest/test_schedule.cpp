// How a layer fires the switches of a schedule: queued shortly before their moment and applied at
// exactly it, planned ahead, never twice, movable and withdrawable, and reported when they cannot play.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {

bool nothing_active(const ProgramPlayer& p) { return !p.plays(); }

// Hands over the whole schedule each time, not an addition: a switch missing from the new list is
// withdrawn.
void set(ProgramPlayer& p, std::vector<ScheduledSwitch> schedule) { p.set_switches(schedule); }

}  // namespace

// One player runs through nearly the whole test, from 9 s to 81.1 s, so each part starts from what
// the part before it left playing. Moving or removing a step changes the positions expected later
// on.
void test_schedule() {
  ProgramPlayer player;
  player.set_program(make_test_program(), -1);
  const Transition one{true, 1, false};

  // A switch at 10 s.
  const ScheduledSwitch s1 = make_switch("s1@d", 10, target_p1(""), 0, nullptr);
  set(player, {s1});
  Frame f = pictures_at(player, 9);
  JsonValue status = player.layer_status(9);
  selftest_check(f.pictures.empty() && status_int(status, "armed") == 1 &&
                     status.get("next_switch").get("in").kind == JsonKind::number &&
                     near(status.get("next_switch").get("in").number, 1, 1e-6),
                 "armed: nothing yet at 9 s, one switch in 1 s");
  selftest_check(pictures_at(player, 9.5).pictures.empty(), "at 9.5 s still nothing (it is queued for 10 s exactly)");
  AudioPlan plan;
  player.build_audio_plan(9.5, plan);
  // A's two loops of 4 s make one voice from 10 s to 18 s, planned before any picture is shown.
  check_with(plan.voices.size() == 1 && plan_has_voice(plan.voices[0], "a.mov", 10, 18, 4.0),
             "the sound is planned for it half a second ahead ", describe_plan(plan));
  selftest_check(shows_only_a(pictures_at(player, 10.01).pictures, 0.01, 1e-6), "at 10.01 s A plays from 10 s exactly");
  set(player, {s1});
  f = pictures_at(player, 11);
  // A start on the second arming would put A below 1 s here; 11 - 10 = 1 shows that the first
  // start still counts.
  selftest_check(shows_only_a(f.pictures, 1, 1e-6) && status_int(player.layer_status(11), "armed") == 0,
                 "arming the same switch again does not start it again");

  // A switch moved to a later moment.
  {
    // A separate player, so that moving the event does not disturb the timeline of the first one.
    ProgramPlayer second;
    second.set_program(make_test_program(), -1);
    set(second, {make_switch("ev@d", 10, target_p1(""), 0, nullptr)});
    pictures_at(second, 10.5);
    // The layer is emptied after the first firing, so the B seen at 20.01 s can only come from the
    // moved event.
    second.request_stop(11);
    pictures_at(second, 11.1);
    set(second, {make_switch("ev@d", 20, target_p2(), 0, nullptr)});
    bool armed = status_int(second.layer_status(12), "armed") == 1;
    selftest_check(armed && shows_only_b(pictures_at(second, 20.01).pictures, 0.01, 1e-9),
                   "an event moved to later the same day is armed again and starts at its new moment");
    set(second, {make_switch("ev@d", 20.0005, target_p2(), 0, nullptr)});
    // The new time is half a millisecond from the moment it went off. That counts as the same
    // moment, so a tiny difference in the time does not fire the event twice.
    selftest_check(status_int(second.layer_status(21), "armed") == 0,
                   "and once it went, the same moment is not armed again");
  }

  // After the clip, and black.
  set(player, {make_switch("s2@d", 12, target_p2(), 1, nullptr),
               make_switch("s3@d", 30, PlayTarget{TargetKind::black, "", ""}, 0, &one)});
  pictures_at(player, 11.5);
  selftest_check(!player.layer_status(11.5).has("pending"), "an after-clip switch at 12 s is not pending before 12 s");
  pictures_at(player, 12.1);
  // The scheduled time is when the waiting begins, not when the picture changes.
  selftest_check(status_is(player.layer_status(12.1).get("pending"), "when", "after_clip"), "at 12 s it becomes pending");
  bool ok = shows_only_a(pictures_at(player, 13.9).pictures, 3.9, 1e-6) &&
            shows_only_b(pictures_at(player, 14.1).pictures, 0.1, 1e-9);
  // A started at 10 s, so its first loop ends at 14 s: 3.9 s in at 13.9 s, then B at 0.1 s.
  selftest_check(ok, "it switches at the end of the pass playing at 12 s (A's first loop, 14 s)");
  f = pictures_at(player, 30.5);
  selftest_check(f.pictures.size() == 1 && near(f.master, 0.5, 1e-6),
                 "the black switch at 30 s with a 1 s fade: half-way at 30.5 s");
  f = pictures_at(player, 31.1);
  selftest_check(f.pictures.empty() && nothing_active(player), "and black after it");

  // With a command lead.
  player.set_command_lead(0.05);
  set(player, {make_switch("s4@d", 40, target_p2(), 0, nullptr)});
  // 39.99 s lies inside the 50 ms lead, so a switch applied on being queued would already show B.
  ok = pictures_at(player, 39.99).pictures.empty() && shows_only_b(pictures_at(player, 40.01).pictures, 0.01, 1e-9);
  selftest_check(ok, "with a 50 ms lead an armed switch still happens at its exact moment");

  // Taken out again.
  set(player, {make_switch("gone@d", 50, target_p1(""), 0, nullptr)});
  set(player, {});
  // P2 has run since 40 s in passes of 2 s, so at 50.5 s B is 0.5 s into a pass. P1 would show A.
  selftest_check(shows_only_b(pictures_at(player, 50.5).pictures, 0.5, 1e-9),
                 "a switch armed and then taken out of the schedule does not happen");

  // To a playlist that does not exist.
  set(player, {make_switch("bad@d", 60, target_playlist("nope", ""), 0, nullptr)});
  pictures_at(player, 60.5);
  // Taking the messages also empties the list, which the check for no messages at 70.5 s relies
  // on.
  std::vector<std::string> messages = player.take_messages();
  selftest_check(messages.size() == 1 && messages[0].find("bad@d") != std::string::npos &&
                     shows_only_b(pictures_at(player, 60.6).pictures, 0.6, 1e-9),
                 "a switch to a playlist that no longer exists is reported and changes nothing");

  // The end of a playlist that is not playing, then of the one that is.
  set(player, {make_switch("p1end@d/end", 70, PlayTarget{TargetKind::end, "P1", "playlist"}, 0, &one)});
  // An end names the playlist it is meant for, so one that comes late cannot stop another playlist
  // that has taken over. This is no error, so nothing is reported.
  ok = shows_only_b(pictures_at(player, 70.5).pictures, 0.5, 1e-9) && player.take_messages().empty();
  selftest_check(ok, "the end of P1 while P2 plays changes nothing");
  set(player, {make_switch("p2end@d/end", 80, PlayTarget{TargetKind::end, "P2", "playlist"}, 0, &one)});
  // The same kind of target now names the playlist that is playing, and it fades the layer out as
  // black does.
  f = pictures_at(player, 80.5);
  selftest_check(f.pictures.size() == 1 && near(f.master, 0.5, 1e-6), "the end of P2 with a 1 s fade: half-way at 80.5 s");
  f = pictures_at(player, 81.1);
  selftest_check(f.pictures.empty() && nothing_active(player), "and the layer is out after it");
}
