// What a layer does at the end of an item: hold, fade out to transparent, fade to black, and
// loops that crossfade, with status and sound agreeing with the pictures.
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {

// Starts the target at time 0 with no transition given, so in the tests below a later time is also
// the position in the first clip. The result of the switch is dropped here; a refused switch would
// show up in the pictures the callers check.
ProgramPlayer playing(Program program, const PlayTarget& target) {
  ProgramPlayer player;
  player.set_program(program, -1);
  std::string error;
  player.request_switch(target, When::now, nullptr, 0, error, "");
  return player;
}

// Follows one player through a held end, then a Next that crossfades, then a Next that cuts. The
// steps build on each other: the held B is what the crossfade starts from, and the later switch to
// a1 replaces what the first Next left playing.
void holds() {
  Program program = make_test_program();
  item_of(program, "P1", "b1").end = ItemEnd::hold;
  ProgramPlayer player = playing(program, target_p1("b1"));
  std::string error;
  selftest_check(status_is(player.layer_status(1.0), "next", "hold"),
                 "a clip that holds: the status says so instead of the next clip");
  // B lasts 2.0 s, so at 2.5 s it is half a second past its end and the position must stay at 2.0.
  // No clip follows a hold by itself, which is why the preload list has to be empty.
  Frame f = pictures_at(player, 2.5);
  check_with(f.pictures.size() == 1 && f.pictures[0].media == "B" && near(f.pictures[0].position, 2.0, 1e-5) &&
                 f.preloads.empty(),
             "play once and hold: after its end B stays on its last frame, nothing is opened ahead ",
             describe_pictures(f.pictures));
  f = pictures_at(player, 30);
  check_with(f.pictures.size() == 1 && f.pictures[0].media == "B" &&
                 status_is(player.layer_status(30), "state", "playing"),
             "and it keeps holding (30 s later) ", describe_pictures(f.pictures));
  // Either outcome is accepted: no voice at all, or one that ends with the clip at 2.0 s. The tiny
  // excess over 2.0 allows for rounding in the sum.
  AudioPlan plan = audio_plan_at(player, 30);
  selftest_check(plan.voices.empty() || plan.voices[0].until <= 2.000000001, "its sound is over while it holds");
  // The new clip counts from the command at 30 s, not from the end of B at 2 s. With a crossfade
  // of 1 s, C at 30.5 s is 0.5 s in and at half opacity, drawn after B in the list; at 31.5 s the
  // fade is over and C is at 1.5 s.
  selftest_check(player.request_next(30, error, nullptr), "Next moves on from a held clip");
  f = pictures_at(player, 30.5);
  check_with(f.pictures.size() == 2 && f.pictures[1].media == "C" && near(f.pictures[1].opacity, 0.5, 1e-6) &&
                 near(f.pictures[1].position, 0.5, 1e-6),
             "and it crossfades into it the way the clip says ", describe_pictures(f.pictures));
  f = pictures_at(player, 31.5);
  check_with(shows_only(f.pictures, "C", 1.5, 1e-6), "a second later only C is left ", describe_pictures(f.pictures));

  // The layer is drawn at 41.1 s before Next arrives with the earlier time 41.0 s. Drawing 41.1 s
  // again must give B at 0.1 s, so the step counts from the time passed with the command and not
  // from the last time drawn.
  player.request_switch(target_p1("a1"), When::now, nullptr, 40, error, "");
  Frame before = pictures_at(player, 41.1);
  bool ok = player.request_next(41.0, error, nullptr);
  f = pictures_at(player, 41.1);
  check_with(ok && shows_only_b(f.pictures, 0.1, 1e-6), "a clip that says cut is still stepped to with a cut ",
             describe_pictures(before.pictures));
}

// The fade lies inside the clip and does not lengthen it: 2.0 s of B less an end_fade of 0.5 s
// puts its start at 1.5 s, and both picture and sound are over at 2.0 s.
void fades_out() {
  Program program = make_test_program();
  Item& b1 = item_of(program, "P1", "b1");
  b1.end = ItemEnd::fade_out;
  b1.end_fade = 0.5;
  ProgramPlayer player = playing(program, target_p1("b1"));
  AudioPlan plan = audio_plan_at(player, 0.5);
  check_with(plan.voices.size() == 1 && near(plan.voices[0].fade_out_start, 1.5, 1e-6) &&
                 near(plan.voices[0].fade_out_seconds, 0.5, 1e-6) && near(plan.voices[0].until, 2.0, 1e-6) &&
                 near(plan.end, 2.0, 1e-6),
             "and its sound fades out over the same last half second ", describe_plan(plan));
  // The fade is carried by the master of the layer: (2.0 - 1.75) / 0.5 = 0.5. A single picture in
  // the list shows that the fade is not a crossfade into the next clip.
  Frame f = pictures_at(player, 1.75);
  selftest_check(f.pictures.size() == 1 && f.pictures[0].media == "B" && near(f.master, 0.5, 1e-5),
                 "fade out to transparent: half-way through the last 0.5 s the layer is at 50 %, C does not come");
  // Unlike a hold, this end leaves nothing to draw, and the state has to change to stopped along
  // with it.
  f = pictures_at(player, 2.1);
  selftest_check(f.pictures.empty() && status_is(player.layer_status(2.1), "state", "stopped"),
                 "after it the layer is empty and stopped");
}

// Here the picture is darkened through its tint while the layer stays opaque, which is what sets
// this end apart from a fade to transparent. With an end_fade of 1.0 s on the 2 s clip the tint
// falls from 1 at 1.0 s to 0 at 2.0 s; at 1.5 s it is (2.0 - 1.5) / 1.0 = 0.5.
void fades_to_black() {
  Program program = make_test_program();
  Item& b1 = item_of(program, "P1", "b1");
  b1.end = ItemEnd::fade_black;
  b1.end_fade = 1.0;
  ProgramPlayer player = playing(program, target_p1("b1"));
  Frame f = pictures_at(player, 0.5);
  selftest_check(f.pictures.size() == 1 && f.pictures[0].effects.tint_r == 1.0,
                 "fade to black: before its last second the picture is as it is");
  f = pictures_at(player, 1.5);
  selftest_check(f.pictures.size() == 1 && near(f.pictures[0].effects.tint_r, 0.5, 1e-5) &&
                     near(f.pictures[0].effects.tint_b, 0.5, 1e-5),
                 "half-way through its last second it is half dark");
  // Three seconds past the end the picture must still be in the list with a master of 1. Dropping
  // it, or lowering the master, would let lower layers show through where black is wanted.
  f = pictures_at(player, 5.0);
  JsonValue status = player.layer_status(5.0);
  selftest_check(f.pictures.size() == 1 && f.pictures[0].media == "B" && f.pictures[0].effects.tint_g == 0 &&
                     f.master == 1.0f && status_is(status, "state", "playing") && status_is(status, "next", "hold_black"),
                 "after it the layer holds black (an opaque picture at no light), still playing");
  // The sound is taken down by the black fields of the plan, not by a fade on the voice as in
  // fades_out. The plan for 0.5 s already holds the fade that begins at 1.0 s, so it is known
  // ahead of time.
  AudioPlan plan = audio_plan_at(player, 0.5);
  selftest_check(plan.to_black && near(plan.black_start, 1.0, 1e-6) && near(plan.black_seconds, 1.0, 1e-6) &&
                     near(plan.end, 2.0, 1e-6),
                 "and its sound goes down with the picture, over the same last second");
}

// With a crossfade of 0.5 s a loop begins 1.5 s after the one before it, not 2.0 s. Loop 2
// therefore runs from 1.5 to 3.5 s and loop 3 starts at 3.0 s; the times below are picked inside
// and outside these overlaps.
void loop_crossfade_forever() {
  Program program = make_test_program();
  item_of(program, "P2", "b2").loop_xfade = 0.5;
  ProgramPlayer player = playing(program, target_p2());
  Frame f = pictures_at(player, 1.75);
  // A reference into f, so it follows f when f is assigned again further down. It is used just for
  // the frame at 1.75 s, where loop 2 is 0.25 s into its 0.5 s fade and so at half opacity.
  const auto& p = f.pictures;
  check_with(p.size() == 2 && p[0].media == "B" && near(p[0].position, 1.75, 1e-6) && p[1].media == "B" &&
                 near(p[1].position, 0.25, 1e-6) && near(p[1].opacity, 0.5, 1e-5),
             "a loop crossfade: its end (1.75) and its start (0.25) overlap, the start at 50 % ", describe_pictures(p));
  AudioPlan plan;
  player.build_audio_plan(1.75, plan);
  selftest_check(plan.voices.size() == 2 && near(plan.voices[0].fade_out_seconds, 0.5, 1e-6) &&
                     near(plan.voices[1].fade_in_seconds, 0.5, 1e-6),
                 "and its sound crossfades the same way");
  // Loop 2 began at 1.5 s, hence 0.7 s at 2.2 s. A loops value of 0 stands for no limit, and the
  // test of its kind makes sure that the 0 is really in the status and not the result of a missing
  // key.
  f = pictures_at(player, 2.2);
  JsonValue status = player.layer_status(2.2);
  check_with(shows_only_b(f.pictures, 0.7, 1e-6) && status_int(status, "loop") == 2 &&
                 status.get("loops").kind == JsonKind::number && status_int(status, "loops") == 0,
             "then the next loop plays alone, loop 2 of forever ", describe_pictures(f.pictures));
  // Between 3.0 and 3.5 s two loops overlap. The status still counts the one that is ending, so it
  // says 2 although loop 3 is already visible.
  f = pictures_at(player, 3.25);
  selftest_check(f.pictures.size() == 2 && status_int(player.layer_status(3.25), "loop") == 2,
                 "and the loop after it fades in over its end too");
}

// The overlap shortens the total: 2 x 2.0 - 0.5 = 3.5 s. At 3.2 s a third loop would already be
// fading in if the limit were ignored, so a single picture there, at 3.2 - 1.5 = 1.7 s, shows that
// the last loop has no crossfade at its end.
void two_loops_crossfading() {
  Program program = make_test_program();
  Item& b2 = item_of(program, "P2", "b2");
  b2.loops = 2;
  b2.loop_xfade = 0.5;
  ProgramPlayer player = playing(program, target_p2());
  selftest_check(pictures_at(player, 1.75).pictures.size() == 2,
                 "two loops crossfading: the first fades into the second");
  Frame f = pictures_at(player, 3.2);
  check_with(shows_only_b(f.pictures, 1.7, 1e-6) && status_int(player.layer_status(3.2), "loops") == 2,
             "the second plays to its end ", describe_pictures(f.pictures));
  f = pictures_at(player, 3.6);
  selftest_check(f.pictures.empty() && status_is(player.layer_status(3.6), "state", "stopped"),
                 "and after its two loops (at 3.5 s) the playlist ends");
}

}  // namespace

// The functions share no state, since each builds its own program and player, so their order is
// free.
void test_clip_ends() {
  holds();
  fades_out();
  fades_to_black();
  loop_crossfade_forever();
  two_loops_crossfading();
}
