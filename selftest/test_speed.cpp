// Changing a playing item's speed or direction: no jump, the new rate from the picture shown.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

// P2 shows B, 2 s long. Each change passes the program again with the time of the change, and the
// position must be continuous there.
void test_speed() {
  Program program = make_test_program();
  ProgramPlayer player;
  player.set_program(program, -1);
  std::string error;
  player.request_switch(target_p2(), When::now, nullptr, 0, error, "");
  // Refers into the local program, so each edit below goes out with the next set_program.
  Item& b2 = item_of(program, "P2", "b2");

  selftest_check(shows_only_b(pictures_at(player, 0.5).pictures, 0.5, 1e-6), "B plays at its own speed");

  b2.speed = 2.0;
  player.set_program(program, 0.5);
  bool ok = shows_only_b(pictures_at(player, 0.5).pictures, 0.5, 1e-6) &&
            shows_only_b(pictures_at(player, 0.75).pictures, 1.0, 1e-6);
  selftest_check(ok, "speed 2 while it plays: the same picture at once, then twice as fast (0.25 s later 1.0)");

  b2.reverse = true;
  player.set_program(program, 0.75);
  // Speed 2 still holds, so 0.125 s takes the picture back by 0.25 s, from 1.0 to 0.75.
  ok = shows_only_b(pictures_at(player, 0.75).pictures, 1.0, 1e-5) &&
       shows_only_b(pictures_at(player, 0.875).pictures, 0.75, 1e-5);
  selftest_check(ok, "backwards while it plays: from the same picture, now back towards the start");

  b2.reverse = false;
  b2.speed = 1.0;
  player.set_program(program, 0.875);
  ok = shows_only_b(pictures_at(player, 0.875).pictures, 0.75, 1e-6) &&
       shows_only_b(pictures_at(player, 1.125).pictures, 1.0, 1e-6);
  selftest_check(ok, "back to normal: forwards at its own speed from where it was");

  AudioPlan plan = audio_plan_at(player, 1.125);
  // At 0.875 s the picture stood at 0.75 s, so at normal speed the pass must have started at 0.125
  // s, before the change itself.
  selftest_check(!plan.voices.empty() && !plan.voices[0].source.empty() && near(plan.voices[0].start + 0.75, 0.875, 1e-6),
                 "and its sound follows the picture again (the pass starts where that picture lies)");

  player.set_program(program, 1.2);
  // 0.75 + (1.2 - 0.875) = 1.075: the position runs on as if nothing had been sent.
  selftest_check(shows_only_b(pictures_at(player, 1.2).pictures, 1.075, 1e-6), "the same program again changes nothing");
}
