// A command lead defers every command so that picture and sound change together, and pauses move
// the play clock.
#include <cmath>

#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

// Two clocks matter here. A command given at t takes effect at t + 0.05 in real time, while the
// voices in the plan are timed on the play clock, which stands still during a pause. After the 1 s
// pause below the play clock runs 1 s behind, so a command at t lands at t + 0.05 - 1. The steps
// share one player, and later numbers depend on that pause.
void test_command_lead() {
  ProgramPlayer player;
  player.set_program(make_test_program(), -1);
  player.set_command_lead(0.05);
  AudioPlan plan;
  std::string error;

  bool ok = player.request_switch(target_p1(""), When::now, nullptr, 1.0, error, "");
  selftest_check(ok, "with a 50 ms lead: play at 1.00 s");
  player.build_audio_plan(1.0, plan);
  check_with(plan.voices.size() == 1 && plan_has_voice(plan.voices[0], "a.mov", 1.05, 9.05, 4.0),
             "the audio plan already has A from 1.05 s ", describe_plan(plan));
  selftest_check(pictures_at(player, 1.02).pictures.empty(), "at 1.02 s nothing shows yet");
  selftest_check(shows_only_a(pictures_at(player, 1.06).pictures, 0.01, 1e-6),
                 "at 1.06 s A shows at 0.01 s: picture and sound start together at 1.05 s");

  // The plan keeps the running stretch before the pause as its first entry, so the sound goes on
  // until 2.05 s. A started at 1.05 s and is therefore held at 2.05 - 1.05 = 1.00 s.
  player.request_pause(2);
  player.build_audio_plan(2, plan);
  selftest_check(plan.pauses.size() == 2 && !plan.pauses[0].paused && plan.pauses[1].paused &&
                     near(plan.pauses[1].from, 2.05, 1e-6),
                 "a pause at 2.00 s is planned for 2.05 s");
  selftest_check(shows_only_a(pictures_at(player, 2.03).pictures, 0.98, 1e-6), "at 2.03 s A still runs");
  Frame f = pictures_at(player, 2.5);
  check_with(shows_only_a(f.pictures, 1, 1e-6) && player.is_paused(), "at 2.50 s A holds at 1.00 s (paused at 2.05 s) ",
             describe_pictures(f.pictures));

  // The change is placed in real time, at 3.05 s, and clock_offset holds the time lost: 3.05 -
  // 2.05 = 1 s. At 3.10 s A is then at 3.10 - 1 - 1.05 = 1.05 s.
  player.request_resume(3);
  player.build_audio_plan(3, plan);
  selftest_check(plan.pauses.size() == 2 && plan.pauses[0].paused && !plan.pauses[1].paused &&
                     near(plan.pauses[1].from, 3.05, 1e-6) && near(plan.pauses[1].clock_offset, 1, 1e-6),
                 "a resume at 3.00 s is planned for 3.05 s, after a 1 s pause");
  selftest_check(shows_only_a(pictures_at(player, 3.1).pictures, 1.05, 1e-6), "at 3.10 s A runs again from 1.00 s");

  // Next lands at 4.00 + 0.05 - 1 = 3.05 on the play clock. The voice of A, planned up to 9.05 s
  // before, is cut short there so that it meets B without a gap. The picture agrees: at 4.02 s A
  // is at 4.02 - 1 - 1.05 = 1.97 s.
  player.request_next(4, error, nullptr);
  player.build_audio_plan(4, plan);
  check_with(plan.voices.size() == 2 && near(plan.voices[0].until, 3.05, 1e-6) &&
                 plan_has_voice(plan.voices[1], "b.mov", 3.05, 5.05, 2.0),
             "next at 4.00 s: A until play clock 3.05 s, B from there ", describe_plan(plan));
  selftest_check(shows_only_a(pictures_at(player, 4.02).pictures, 1.97, 1e-6), "at 4.02 s still A");
  selftest_check(shows_only_b(pictures_at(player, 4.1).pictures, 0.05, 1e-6), "at 4.10 s B, started at 4.05 s");

  // The two draws must run in this order, on either side of 5.05 s; the && sees to that.
  player.request_stop(5);
  bool stopped = shows_only_b(pictures_at(player, 5.02).pictures, 0.97, 1e-6) &&
                 pictures_at(player, 5.06).pictures.empty();
  selftest_check(stopped, "stop at 5.00 s: B until 5.05 s, then black");

  // The pause offset outlives the stop: 6.00 + 0.05 - 1 = 5.05. The clip loops forever, so its
  // voice has no end and until is infinite.
  const Transition half{true, 0.5, false};
  player.request_switch(target_p2(), When::now, &half, 6.0, error, "");
  player.build_audio_plan(6, plan);
  check_with(plan.voices.size() == 1 &&
                 plan_has_voice(plan.voices[0], "b.mov", 5.05, std::numeric_limits<double>::infinity(), 2.0) &&
                 near(plan.voices[0].fade_in_start, 5.05, 1e-6) && near(plan.voices[0].fade_in_seconds, 0.5, 1e-6),
             "a fade-in at 6.00 s is planned from play clock 5.05 s (after the 1 s pause) ", describe_plan(plan));

  // By 6.9 s the fade-in, over at 6.55 s in real time, no longer overlaps the black. The black
  // starts at 7.00 + 0.05 - 1 = 6.05 on the play clock and lasts 1 s, which is 8.05 s in real
  // time; the draw at 8.2 s is past it, so the player has to have stopped.
  pictures_at(player, 6.9);
  player.request_black(1, 7);
  player.build_audio_plan(7, plan);
  check_with(plan.to_black && near(plan.black_start, 6.05, 1e-6) && near(plan.black_seconds, 1, 1e-6) &&
                 near(plan.end, 7.05, 1e-6),
             "black at 7.00 s: silence planned from play clock 6.05 s over 1 s ", describe_plan(plan));
  pictures_at(player, 8.2);
  selftest_check(!player.plays(), "and it stopped after the fade");
  selftest_check(!player.request_next(9, error, nullptr), "next with nothing playing or queued is refused at once");
}
