// Behaviour of one layer's player that the built-in self-test does not reach.
#include <climits>
#include <cmath>

#include <gtest/gtest.h>

#include "player_test_util.h"
#include "show/program_lookups.h"

namespace {

// Expected end time in StateEndTime for an item whose loops are 0, which runs without an end.
const double kInf = std::numeric_limits<double>::infinity();

// Returns only whether the player accepted the request and drops the refusal text; tests that
// compare that text call request_switch themselves. Whether the play has begun on return depends
// on the command lead: with a lead set it waits in the queue and needs later steps to apply.
bool play(ProgramPlayer& p, const PlayTarget& target, double t, const Transition* tr = nullptr,
          When when = When::now) {
  std::string error;
  return p.request_switch(target, when, tr, t, error, "");
}

// The length is measured on the play clock: (out - in) divided by the speed, after both points
// have been limited to the medium. Speed 0.01 is raised to 0.05, so 1 s of medium lasts 1 / 0.05 =
// 20 s. An out point of 2 before an in point of 3 is ignored, which leaves 3 to 4, a length of 1.
// At 25 fps the shortest playable span is 0.999 / 25 = 0.03996 s.
TEST(ClipSpan, InOutPointsSpeedAndTheOneFrameMinimum) {
  struct Case {
    const char* what;
    double duration, fps, in_s, out_s, speed;
    bool playable;
    double in_point, length;
  } cases[] = {
      {"whole medium", 4, 25, 0, -1, 1, true, 0, 4},
      {"in and out", 4, 25, 1, 3, 1, true, 1, 2},
      {"out not after in plays to the end", 4, 25, 3, 2, 1, true, 3, 1},
      {"in beyond the end is clamped, nothing left", 4, 25, 9, -1, 1, false, 0, 0},
      {"out beyond the end", 4, 25, 1, 10, 1, true, 1, 3},
      {"speed shortens the play-clock length", 4, 25, 0, -1, 2, true, 0, 2},
      {"speed below 0.05 counts as 0.05", 1, 25, 0, -1, 0.01, true, 0, 20},
      {"exactly 0.999 of a frame plays", 0.999 / 25, 25, 0, -1, 1, true, 0, 0.999 / 25},
      {"just under 0.999 of a frame does not", 0.998 / 25, 25, 0, -1, 1, false, 0, 0},
      {"a span one frame long at 1000 fps is too short at 25", 0.001, 25, 0, -1, 1, false, 0, 0},
  };
  for (const Case& c : cases) {
    Program program;
    Media m;
    m.duration = c.duration;
    m.fps = c.fps;
    program.media["M"] = m;
    Item item;
    item.media = "M";
    item.in_s = c.in_s;
    item.out_s = c.out_s;
    item.speed = c.speed;
    ProgramPlayer p = player_for(program);
    // The results are compared only for playable rows, so the zeros in the refused rows are
    // fillers and promise nothing about what clip_span writes when it returns false.
    double in = -1, len = -1;
    ASSERT_EQ(p.clip_span(item, in, len), c.playable) << c.what;
    if (c.playable) {
      EXPECT_NEAR(in, c.in_point, 1e-12) << c.what;
      EXPECT_NEAR(len, c.length, 1e-12) << c.what;
    }
  }
}

// Three ways to be refused: an id that the media table lacks, a medium that is listed but cannot
// be played, and one whose duration is zero. Only the return value counts here, which is why in
// and len start without a value.
TEST(ClipSpan, MissingUnplayableOrEmptyMediaAreRefused) {
  Program program = show_program();
  program.media["Z"].duration = 0;
  ProgramPlayer p = player_for(program);
  double in, len;
  Item item;
  for (const char* media : {"nowhere", "X", "Z"}) {
    item.media = media;
    EXPECT_FALSE(p.clip_span(item, in, len)) << media;
  }
}

TEST(Refusals, PlayRequestsNameWhatIsWrongAndChangeNothing) {
  struct Case {
    PlayTarget target;
    const char* error;
  } cases[] = {
      {{TargetKind::playlist, "nope", ""}, "That playlist does not exist"},
      {{TargetKind::playlist, "P1", "zz"}, "That clip is not in the playlist"},
      {{TargetKind::playlist, "DEAD", ""}, "Nothing in that playlist can be played"},
      {{TargetKind::chain, "nope", ""}, "That chain does not exist"},
      {{TargetKind::chain, "DEADCH", ""}, "Nothing in that chain can be played"},
      {{TargetKind::group, "G", ""}, "Unknown target"},
      {{TargetKind::clip, "P1", "a1"}, "Unknown target"},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0));
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P1", ""}, 0.5, nullptr, When::after_clip));
    const uint64_t changes = p.changes();
    // Filled beforehand so that a refusal which forgets to write its reason fails the comparison
    // below.
    std::string error = "untouched";
    EXPECT_FALSE(p.request_switch(c.target, When::now, nullptr, 1, error, "")) << c.error;
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(p.changes(), changes) << c.error;
    ASSERT_TRUE(p.armed_switch().has_value()) << "a refusal must leave the armed switch alone";
    EXPECT_EQ(p.armed_switch()->target.id, "P1");
    EXPECT_TRUE(p.queued_commands().empty());
    EXPECT_EQ(p.current_slot()->item.id, "b2");
  }
}

// The item x3 is found in P3 but has nothing to play, so it must get the third message and not the
// one for an unknown clip. A refusal on a stopped layer has to leave both slots empty.
TEST(Refusals, SingleClipRequests) {
  struct Case {
    const char* playlist;
    const char* item;
    const char* error;
  } cases[] = {
      {"nope", "a1", "That playlist does not exist"},
      {"P1", "zz", "That clip is not in the playlist"},
      {"P3", "x3", "That clip cannot be played"},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    std::string error;
    EXPECT_FALSE(p.request_play_clip(c.playlist, c.item, nullptr, 0, error));
    EXPECT_EQ(error, c.error);
    EXPECT_FALSE(p.current_slot() || p.incoming_slot());
  }
}

TEST(Refusals, NextAndPreviousWithNothingPlayingOrQueued) {
  ProgramPlayer p = player_for(show_program());
  // With a lead the pause below is queued for 0.05 and not applied at once, which gives the
  // request for the next item something to stand behind.
  p.set_command_lead(0.05);
  std::string error;
  EXPECT_FALSE(p.request_next(0, error, nullptr));
  EXPECT_EQ(error, "Nothing is playing");
  error.clear();
  EXPECT_FALSE(p.request_previous(0, error, nullptr));
  EXPECT_EQ(error, "Nothing is playing");
  // A queued pause makes the request acceptable; it fails only when it applies.
  p.request_pause(0);
  EXPECT_TRUE(p.request_next(0, error, nullptr));
  step(p, 0.1);
  // A command that was accepted can no longer report through the error argument, so its failure
  // comes out of take_messages. The step to 0.1 is late enough for both commands, due at 0.05, to
  // have applied.
  EXPECT_EQ(p.take_messages(), std::vector<std::string>{"Nothing is playing"});
}

// Only two slots exist, so a third clip forces the running fade to be decided: before the middle
// the outgoing item stays as the current one, from exactly the middle on the incoming item takes
// its place. With a 1 s fade begun at 0, a request at 0.4 leaves a1 and one at 0.5 already leaves
// b1. The new fade then counts from the moment of the second request.
TEST(Transitions, ASecondFadeSettlesTheFirstAtItsHalfWayPoint) {
  struct Case {
    double second_at;
    const char* outgoing;
  } cases[] = {{0.4, "a1"}, {0.5, "b1"}, {0.6, "b1"}};
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    const Transition one{true, 1, false};
    std::string error;
    ASSERT_TRUE(p.request_play_clip("P1", "a1", nullptr, 0, error));
    ASSERT_TRUE(p.request_play_clip("P1", "b1", &one, 0, error));
    ASSERT_TRUE(p.request_play_clip("P1", "c1", &one, c.second_at, error));
    ASSERT_TRUE(p.current_slot() && p.incoming_slot());
    EXPECT_EQ(p.current_slot()->item.id, c.outgoing) << "second fade at " << c.second_at;
    EXPECT_EQ(p.incoming_slot()->item.id, "c1");
    EXPECT_DOUBLE_EQ(p.crossfade_from(), c.second_at);
  }
}

// b1 has a pass of 2 s, so a fade of 10 s is cut to 2 s. With no outgoing picture the clip fades
// in alone: at 1.0 it has an opacity of 0.5, and at 2.0 it moves from the incoming to the current
// slot.
TEST(Transitions, FromNothingTheStateWaitsInIncomingAndAFadeIsShortenedToTheLoop) {
  ProgramPlayer p = player_for(show_program());
  const Transition ten{true, 10, false};
  std::string error;
  ASSERT_TRUE(p.request_play_clip("P1", "b1", &ten, 0, error));
  EXPECT_FALSE(p.current_slot().has_value());
  ASSERT_TRUE(p.incoming_slot().has_value());
  EXPECT_DOUBLE_EQ(p.crossfade_seconds(), 2.0);
  Step s = step(p, 1.0);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_FLOAT_EQ(s.pictures[0].opacity, 0.5f);
  step(p, 2.0);
  EXPECT_TRUE(p.current_slot().has_value());
  EXPECT_FALSE(p.incoming_slot().has_value());
}

TEST(Stepping, AtMost256ChangesPerCallSoTinyLoopsCatchUpOverFrames) {
  // One-frame items in a looping playlist: every pass is a change.
  Program program = program_from(R"({"media": {"F": {"path": "f.mov", "duration": 0.04, "fps": 25}},
    "playlists": [{"id": "L", "loop": true, "items": [{"id": "f", "media": "F"}]}]})");
  ProgramPlayer p = player_for(program);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "L", ""}, 0));
  // Reaching 1000 s takes 1000 / 0.04 = 25000 passes, far more than one call may make. The call
  // gives up after 256 of them with the slot starting at 10.24 s, and the next call carries on
  // from there to 20.48 s. About 98 calls would catch up fully.
  p.run_until(1000);
  ASSERT_TRUE(p.current_slot().has_value());
  EXPECT_NEAR(p.current_slot()->start, 256 * 0.04, 1e-6);
  p.run_until(1000);
  EXPECT_NEAR(p.current_slot()->start, 512 * 0.04, 1e-6);
}

TEST(Preloads, TheNextItemIsAnnouncedSixSecondsAhead) {
  Program program = show_program();
  program.media["A"].duration = 10;
  // One loop of 10 s puts the next item at 10, so its announcement is due from 4 on: nothing at
  // 3.99, and at 4.01 a lead of 10 - 4.01 = 5.99.
  edit_item(program, "P1", "a1").loops = 1;
  ProgramPlayer p = player_for(program);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P1", ""}, 0));
  EXPECT_TRUE(step(p, 3.99).preloads.empty());
  Step s = step(p, 4.01);
  ASSERT_EQ(s.preloads.size(), 1u);
  EXPECT_EQ(s.preloads[0].path, "b.mov");
  EXPECT_NEAR(s.preloads[0].lead, 5.99, 1e-9);
  EXPECT_EQ(s.preloads[0].first_frame, 0);
  // The end frame is exclusive: 2 s at 25 fps are the frames 0 to 49.
  EXPECT_EQ(s.preloads[0].end_frame, 50);
  // The slot number announced here must come back as the serial of the picture once the item
  // plays; that is what ties a preloaded file to the picture that uses it.
  const int64_t slot = s.preloads[0].slot;
  Step after = step(p, 10.1);
  ASSERT_EQ(after.pictures.size(), 1u);
  EXPECT_EQ(after.pictures[0].serial, slot);
}

TEST(Preloads, TheTransitionBringsTheAnnouncementForward) {
  // b1 fades into c1 over 1 s, so c1 is needed at 1 s, not at 2 s.
  ProgramPlayer p = player_for(show_program());
  std::string error;
  ASSERT_TRUE(p.request_switch({TargetKind::playlist, "P1", "b1"}, When::now, nullptr, 0, error, ""));
  Step s = step(p, 0.5);
  ASSERT_EQ(s.preloads.size(), 1u);
  // The pass ends at 2, the fade takes 1 s of it and 0.5 s have gone by: 2 - 1 - 0.5 = 0.5.
  EXPECT_NEAR(s.preloads[0].lead, 0.5, 1e-9);
}

// The play asked for at 1.0 applies at 1.05, so at 1.0 it exists only in the queue. Its
// announcement then carries slot -1 and, as lead, the 0.05 s still to wait.
TEST(Preloads, AQueuedPlayIsAnnouncedWithItsQueueSlot) {
  ProgramPlayer p = player_for(show_program());
  p.set_command_lead(0.05);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P1", "b1"}, 1.0));
  Step s = step(p, 1.0);
  ASSERT_EQ(s.preloads.size(), 1u);
  EXPECT_EQ(s.preloads[0].slot, -1);
  EXPECT_NEAR(s.preloads[0].lead, 0.05, 1e-9);
  EXPECT_EQ(s.preloads[0].path, "b.mov");
}

// The fade runs from 0.5 to 2.5, so at 1.0 a quarter is done: the master is at 0.75 and 1.5 s
// remain. Being stopped by the operator is not the same as running out, so P3 must not turn up
// among the ended playlists.
TEST(FadeToBlack, ByCommandLowersTheMasterAndStopsWithoutEndingThePlaylist) {
  ProgramPlayer p = player_for(show_program());
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P3", ""}, 0));
  p.request_black(2, 0.5);
  Step s = step(p, 1.0);
  EXPECT_NEAR(s.master, 0.75, 1e-6);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].effects.tint_r, 1.0) << "a fade by command dims the layer, not the picture";
  bool fading = false;
  double remaining = 0;
  EXPECT_EQ(p.black_status(1.0, &fading, &remaining), 0.0);
  EXPECT_TRUE(fading);
  EXPECT_NEAR(remaining, 1.5, 1e-9);
  EXPECT_TRUE(step(p, 2.6).pictures.empty());
  EXPECT_FALSE(p.current_slot() || p.incoming_slot());
  EXPECT_TRUE(p.take_ended_playlists().empty());
}

TEST(FadeToBlack, ZeroSecondsOrNothingPlayingStopsAtOnceAndAPauseIsEnded) {
  ProgramPlayer p = player_for(show_program());
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0));
  // A length of zero clears both slots within the call itself; no step is needed before the layer
  // counts as stopped.
  p.fade_to_black(0, 1);
  EXPECT_FALSE(p.current_slot() || p.incoming_slot());
  // Set to the opposite of the expected answer, so that the check shows black_status really writes
  // it. Either pointer of black_status may be null when its value is not wanted.
  bool fading = true;
  EXPECT_EQ(p.black_status(1, &fading, nullptr), -1.0);
  EXPECT_FALSE(fading);

  ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 2));
  p.pause(3);
  // The pause at 3 froze the play clock at 3. The fade lifts the pause at 5, so the play clock
  // reads 3 there and runs 2 s behind from then on. A fade timed by the caller's clock would be
  // measured from 5 and give a wrong remainder.
  p.fade_to_black(1, 5);
  EXPECT_FALSE(p.is_paused());
  EXPECT_DOUBLE_EQ(p.play_clock(5), 1.0 + 2.0) << "the play clock goes on from where the pause held it";
  double remaining = 0.0;
  EXPECT_EQ(p.black_status(5, &fading, &remaining), 0.0);
  EXPECT_TRUE(fading);
  EXPECT_DOUBLE_EQ(remaining, 1.0) << "the fade begins on the play clock, where the pause left it";
}

// A second fade to black while one runs (an operator pressing black again, shorter or longer) goes
// on from how dark the picture already is: it never lights the picture up again.
TEST(FadeToBlack, ASecondFadeGoesOnFromTheDarknessReached) {
  struct Case {
    double seconds;  // of the second fade, asked for half-way through a 2 s fade
    double master_after_half;  // master half-way through the second fade
  } cases[] = {{2, 0.25}, {0.5, 0.25}, {4, 0.25}};
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0));
    p.request_black(2, 1);
    EXPECT_FLOAT_EQ(step(p, 2).master, 0.5f);
    p.request_black(c.seconds, 2);
    // The same moment is stepped again right after the request: a fade that started afresh would
    // show a master of 1 here.
    EXPECT_FLOAT_EQ(step(p, 2).master, 0.5f) << c.seconds;
    EXPECT_FLOAT_EQ(step(p, 2 + c.seconds / 2).master, c.master_after_half) << c.seconds;
    double remaining = 0;
    p.black_status(2 + c.seconds / 2, nullptr, &remaining);
    EXPECT_NEAR(remaining, c.seconds / 2, 1e-9) << c.seconds;
    step(p, 2 + c.seconds - 0.01);
    EXPECT_TRUE(p.plays()) << c.seconds;
    step(p, 2 + c.seconds);
    EXPECT_FALSE(p.plays()) << c.seconds;
  }
  // The sound, planned while the second fade waits for its command lead, goes on in the same way.
  ProgramPlayer p = player_for(show_program());
  p.set_command_lead(0.05);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0));
  p.request_black(2, 1);  // from 1.05 to 3.05
  step(p, 2);
  p.request_black(1, 2);  // applies at 2.05, half dark
  AudioPlan plan;
  p.build_audio_plan(2, plan);
  ASSERT_TRUE(plan.to_black);
  // This and the next check fix the planned fade between them: half done at 2.05 and finished at
  // 3.05 means a start of 1.05 and a length of 2 s. The plan therefore describes the shortened
  // fade as a longer one with an earlier start, and it does so at 2, before the command has
  // applied.
  EXPECT_NEAR(1 - (2.05 - plan.black_start) / plan.black_seconds, 0.5, 1e-9);
  EXPECT_NEAR(plan.black_start + plan.black_seconds, 3.05, 1e-9);
  EXPECT_NEAR(plan.end, 3.05, 1e-9);
}

// An item's own ending fade that begins while a fade to black by command runs does not light the
// picture up again either: the sooner of the two ends the layer.
TEST(FadeToBlack, AnEndingFadeDuringAFadeByCommandGoesOnFromTheDarknessReached) {
  struct Case {
    double command_seconds;  // asked for at 1.0; b3 fades out over 0.5 s from 1.5 to 2.0
    float master_at_1_5, master_at_1_75;
    double stopped_by;
  } cases[] = {{4, 0.875f, 0.4375f, 2.0}, {0.6, 1 - 0.5f / 0.6f, 1 - 0.75f / 0.6f, 1.6}};
  for (const Case& c : cases) {
    Program program = show_program();
    Item& b3 = edit_item(program, "P3", "b3");
    b3.end = ItemEnd::fade_out;
    b3.end_fade = 0.5;
    b3.out_s = 2.0;
    ProgramPlayer p = player_for(program);
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P3", ""}, 0));
    p.request_black(c.command_seconds, 1.0);
    if (c.master_at_1_5 > 0) { EXPECT_FLOAT_EQ(step(p, 1.5).master, c.master_at_1_5) << c.command_seconds; }
    // A negative expectation means the layer has stopped by then. The row must skip the step as
    // well as the check, because the steps below go to just before stopped_by, 1.59 in that row,
    // and time has to run forward.
    if (c.master_at_1_75 > 0) { EXPECT_FLOAT_EQ(step(p, 1.75).master, c.master_at_1_75) << c.command_seconds; }
    step(p, c.stopped_by - 0.01);
    EXPECT_TRUE(p.plays()) << c.command_seconds;
    step(p, c.stopped_by);
    EXPECT_FALSE(p.plays()) << c.command_seconds;
  }
}

// Unlike fade_out, which lowers the master and stops the layer, this end darkens the picture's
// tint and keeps the item on the layer. So the master stays at 1, one black picture is still drawn
// at 60 s, and P3 counts as ended at 2.0, exactly once although the loop steps on far beyond that.
TEST(FadeToBlack, AFadeBlackEndIsNotedOnceAndThePictureStaysBlack) {
  Program program = show_program();
  Item& b3 = edit_item(program, "P3", "b3");
  b3.end = ItemEnd::fade_black;
  b3.end_fade = 0.5;
  ProgramPlayer p = player_for(program);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P3", ""}, 0));
  for (double t = 0; t < 10; t += 0.25) step(p, t);
  std::vector<EndedPlaylist> ended = p.take_ended_playlists();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_DOUBLE_EQ(ended[0].time, 2.0);
  Step s = step(p, 60);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].effects.tint_g, 0.0);
  EXPECT_EQ(s.master, 1.0f);
  EXPECT_TRUE(s.preloads.empty());
  EXPECT_TRUE(p.take_ended_playlists().empty());
}

// Forward play stops on the out point, reverse play on the in point: with 0.5 to 1.5 they hold at
// 1.5 and 0.5. P1 has a further item after b1, but a hold does not move on to it, so nothing is
// preloaded and the state stays "playing" however late the layer is asked.
TEST(Holds, TheLastFrameOfThePassInTheDirectionOfPlay) {
  struct Case {
    bool reverse;
    double in_s, out_s;
    double held_at;
  } cases[] = {{false, 0, -1, 2.0}, {true, 0, -1, 0.0}, {false, 0.5, 1.5, 1.5}, {true, 0.5, 1.5, 0.5}};
  for (const Case& c : cases) {
    Program program = show_program();
    Item& b1 = edit_item(program, "P1", "b1");
    b1.end = ItemEnd::hold;
    b1.reverse = c.reverse;
    b1.in_s = c.in_s;
    b1.out_s = c.out_s;
    ProgramPlayer p = player_for(program);
    std::string error;
    ASSERT_TRUE(p.request_switch({TargetKind::playlist, "P1", "b1"}, When::now, nullptr, 0, error, ""));
    for (double t : {3.0, 30.0, 3000.0}) {
      Step s = step(p, t);
      ASSERT_EQ(s.pictures.size(), 1u);
      EXPECT_NEAR(s.pictures[0].position, c.held_at, 1e-5) << "reverse " << c.reverse << " in " << c.in_s;
      EXPECT_TRUE(s.preloads.empty());
    }
    EXPECT_EQ(p.layer_status(3000).get("state").as_string(), "playing");
  }
}

// A program that gives the playing item another medium: the item plays its own file on, with that
// file's span, and the new medium comes with the item's next start.
TEST(ProgramUpdate, AnItemGivenAnotherMediumPlaysItsOwnFileOn) {
  Program program = show_program();
  ProgramPlayer p = player_for(program);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0));  // b2: B (2 s) for ever
  step(p, 1);
  edit_item(program, "P2", "b2").media = "A";  // 4 s
  edit_item(program, "P2", "b2").in_s = 0.5;
  p.set_program(program, 1);
  Step s = step(p, 2.75);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].path, "b.mov");
  // B from 0.5 to its end at 2 gives 1.5; had the new medium A been used, with its 4 s, this would
  // be 3.5. The slot keeps its start at 0, so the loops now change at 1.5 and 3, and 2.75 lies
  // 1.25 s into the second.
  EXPECT_DOUBLE_EQ(p.current_slot()->loop_length, 1.5) << "B from its new in point";
  EXPECT_NEAR(s.pictures[0].position, 0.5 + 1.25, 1e-9) << "the second loop of B began at 1.5";
}

// A change of speed alters the length of a loop, so the player has to place the running loop anew
// to keep the picture still. Second row: at 3.3 the item is in loop 2 at 1.3 s of medium. At half
// speed a loop lasts 4 s, and the same picture lies 2.6 s into it; simply recomputing from the old
// start would land in loop 1.
TEST(Speed, ChangesWhilePlayingKeepThePictureAndTheLoopNumber) {
  struct Case {
    double speed0;
    bool reverse0, pingpong0;
    double speed1;
    bool reverse1, pingpong1;
    double at;
  } cases[] = {
      {1, false, false, 2, false, false, 0.5},   {1, false, false, 0.5, false, false, 3.3},
      {2, false, false, 2, true, false, 0.75},   {1, false, false, 1, false, true, 2.5},
      {1, false, true, 1, false, false, 2.5},    {0.25, true, false, 3, false, false, 7.1},
      {1, false, true, 4, true, true, 5.9},
  };
  for (const Case& c : cases) {
    Program program = show_program();
    Item& b2 = edit_item(program, "P2", "b2");
    b2.speed = c.speed0;
    b2.reverse = c.reverse0;
    b2.pingpong = c.pingpong0;
    ProgramPlayer p = player_for(program);
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0));
    Step before = step(p, c.at);
    const long long loop_before = p.layer_status(c.at).get("loop").as_int(0);
    b2.speed = c.speed1;
    b2.reverse = c.reverse1;
    b2.pingpong = c.pingpong1;
    // The program is changed at the very moment that was stepped before and is stepped again
    // after, so any difference between the two pictures comes from the change alone.
    p.set_program(program, c.at);
    Step after = step(p, c.at);
    ASSERT_EQ(before.pictures.size(), 1u);
    ASSERT_EQ(after.pictures.size(), 1u);
    EXPECT_NEAR(after.pictures[0].position, before.pictures[0].position, 1e-5) << "change at " << c.at;
    EXPECT_EQ(p.layer_status(c.at).get("loop").as_int(0), loop_before) << "change at " << c.at;
    // And it then runs at the new rate in the new direction.
    Step later = step(p, c.at + 0.01);
    double moved = later.pictures[0].position - after.pictures[0].position;
    // The size of the move is taken because reverse and pingpong can make it negative. At speed 3,
    // 0.01 s on the clock must move 0.03 s through the medium.
    EXPECT_NEAR(std::fabs(moved), 0.01 * c.speed1, 1e-5) << "change at " << c.at;
  }
}

// A client that asks for a play and, right after it, for what follows it: the switch belongs to the
// play that is still on its way, and that play must not discard it when it applies.
TEST(Queue, AnAfterSwitchRequestedBehindAQueuedPlayWaitsForThatPlay) {
  struct Case {
    const char* what;
    double lead;
    bool engine_queued;  // the play was queued for an exact moment instead of requested
    bool already_playing;
    When when;
    // Derived from the 3 s of c1: a request at 0 with a lead of 0.05 ends at 3.05, a play queued
    // for 1.0 ends at 4.0.
    double ends;  // when c1, the play's one item, ends
  } cases[] = {
      {"requested with a lead, layer stopped", 0.05, false, false, When::after_playlist, 3.05},
      {"requested with a lead, layer playing", 0.05, false, true, When::after_clip, 3.05},
      {"queued for a moment, no lead", 0, true, false, When::after_playlist, 4.0},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    // Played before the lead is set, so that b2 is running by 0. Its passes of 2 s count from -1,
    // so a switch wrongly tied to b2 would be bound to a pass ending at 1, not to the end of c1.
    if (c.already_playing) play(p, {TargetKind::playlist, "P2", ""}, -1);
    p.set_command_lead(c.lead);
    std::string error;
    if (c.engine_queued)
      ASSERT_TRUE(p.queue_play({TargetKind::playlist, "P1", "c1"}, nullptr, 1.0, "", error));
    else
      ASSERT_TRUE(play(p, {TargetKind::playlist, "P1", "c1"}, 0));
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0.01, nullptr, c.when)) << c.what;
    for (double t = 0.02; t < c.ends; t += 0.1) step(p, t);
    EXPECT_EQ(p.current_item_id(), "c1") << c.what;
    Step s = step(p, c.ends + 0.1);
    EXPECT_EQ(p.current_item_id(), "b2") << c.what;
    ASSERT_EQ(s.pictures.size(), 1u) << c.what;
    // The switch starts b2 at the exact end of c1, not at the step that notices it: 0.1 s after
    // the end the picture is at 0.1.
    EXPECT_NEAR(s.pictures[0].position, 0.1, 1e-9) << c.what;
  }
}

// A single clip asked for on its own, and a switch asked for after it: the clip plays its pass to the
// end and the switch follows; without a switch the clip holds or loops on.
// What the layer shows at a moment: its item ("" once it has stopped) and the picture's position.
struct Seen {
  double t;
  const char* item;
  double position;
};

// Steps the player in frames of 0.1 s from t on, and looks at it at each moment seen.
void expect_seen(ProgramPlayer& p, double t, const std::vector<Seen>& seen, const char* what) {
  for (const Seen& s : seen) {
    // The moments must be in rising order. The frame time t carries over from one moment to the
    // next and only frames before the moment are stepped, so time does not run backwards between
    // 1.99 and 2.01.
    for (; t < s.t; t += 0.1) step(p, t);
    Step frame = step(p, s.t);
    EXPECT_EQ(p.current_item_id(), s.item) << what << " at " << s.t;
    // An empty item stands for a stopped layer with no picture. The ASSERT leaves only this
    // helper, not the calling test, and protects the access to the first picture below.
    ASSERT_EQ(frame.pictures.size(), *s.item ? 1u : 0u) << what << " at " << s.t;
    if (*s.item) { EXPECT_NEAR(frame.pictures[0].position, s.position, 1e-5) << what << " at " << s.t; }
  }
}

// With crossfaded loops the pass ends earlier than its loops add up to: a1 has two loops of 4 s
// overlapping by 0.5 s, so the second starts at 3.5, shows 1.0 at 4.5 and ends at 7.5, where the
// switch is due. For a clip that loops for ever, after_playlist has no last loop to wait for and
// takes the end of the running pass, just as after_clip does.
TEST(SingleClip, AnArmedSwitchIsCarriedOutAtTheEndOfThePass) {
  struct Case {
    const char* what;
    const char* clip;    // in P1 or P2
    double loop_xfade;   // given to the clip's item
    const char* target;  // "black", a playlist id, or "" for no switch; "gone": P3, taken out once armed
    When when;
    double armed_at;
    std::vector<Seen> seen;
  } cases[] = {
      {"black after the clip", "b1", 0, "black", When::after_clip, 0.5, {{1.99, "b1", 1.99}, {2.01, "", 0}}},
      {"a playlist after the clip", "b1", 0, "P3", When::after_clip, 0.5, {{1.99, "b1", 1.99}, {2.01, "b3", 0.01}}},
      {"a playlist after the playlist", "b1", 0, "P3", When::after_playlist, 0.5, {{2.01, "b3", 0.01}}},
      {"after the clip, a clip looping for ever: the pass that runs", "b2", 0, "P3", When::after_clip, 2.5,
       {{3.99, "b2", 1.99}, {4.01, "b3", 0.01}}},
      {"after the playlist, a clip looping for ever: the pass that runs", "b2", 0, "black", When::after_playlist, 0.5,
       {{1.99, "b2", 1.99}, {2.01, "", 0}}},
      {"after the clip, a clip of two loops: the loop that runs", "a1", 0, "P3", When::after_clip, 0.5,
       {{3.99, "a1", 3.99}, {4.01, "b3", 0.01}}},
      {"after the playlist, a clip of two loops: its last loop", "a1", 0, "P3", When::after_playlist, 0.5,
       {{7.99, "a1", 3.99}, {8.01, "b3", 0.01}}},
      {"after the playlist, crossfaded loops: the last loop", "a1", 0.5, "black", When::after_playlist, 0.5,
       {{4.5, "a1", 1.0}, {7.49, "a1", 3.99}, {7.51, "", 0}}},
      {"a target that has gone: the clip loops on as if nothing were armed", "b2", 0, "gone", When::after_clip, 0.5,
       {{2.01, "b2", 0.01}, {30.5, "b2", 0.5}}},
      {"no switch: the clip holds", "b1", 0, "", When::after_clip, 0, {{30, "b1", 2.0 - 1e-6}}},
      {"no switch: the clip loops on", "b2", 0, "", When::after_clip, 0, {{30.5, "b2", 0.5}}},
  };
  for (const Case& c : cases) {
    Program program = show_program();
    const std::string clip = c.clip;
    const char* playlist = clip == "b2" ? "P2" : "P1";
    edit_item(program, playlist, c.clip).loop_xfade = c.loop_xfade;
    ProgramPlayer p = player_for(program);
    std::string error;
    ASSERT_TRUE(p.request_play_clip(playlist, c.clip, nullptr, 0, error)) << error;
    double t = 0;
    if (*c.target) {
      // The time reached here is handed on to expect_seen, which continues the frames from it.
      for (; t < c.armed_at; t += 0.1) step(p, t);
      const std::string name = c.target;
      PlayTarget target{TargetKind::playlist, name == "gone" ? "P3" : name, ""};
      if (name == "black") target = {TargetKind::black, "", ""};
      ASSERT_TRUE(p.request_switch(target, c.when, nullptr, c.armed_at, error, "")) << c.what;
      ASSERT_TRUE(p.armed_switch().has_value()) << c.what;
      if (name == "gone") {
        // Removed only after arming, since a request for an unknown playlist would be refused
        // outright. The index relies on P3 being the third playlist of show_program.
        program.playlists.erase(program.playlists.begin() + 2);  // P3
        p.set_program(program, c.armed_at);
      }
    }
    expect_seen(p, t, c.seen, c.what);
    // This holds for the vanished target too: the switch is dropped at the end of the pass,
    // without a message, and does not stay armed for later passes.
    if (*c.target) { EXPECT_FALSE(p.armed_switch().has_value()) << c.what << ": the switch is spent"; }
    EXPECT_TRUE(p.take_messages().empty()) << c.what;
  }
}

// The layers queue plays seconds ahead (a stack's next round, a hand-over): an after-clip request
// is for the pass that plays now, not for a play due after that pass. The client's own play, still
// within the command lead, or a queued play with nothing playing, is waited for.
TEST(Queue, AnAfterSwitchIsForWhatPlaysNotForAPlayQueuedAhead) {
  struct Case {
    const char* what;
    bool playing;    // P2 (b2, 2 s, for ever) plays from 0
    double play_at;  // P1/c1 (3 s) queued by the layers for this moment; < 0: asked for by the client at 0.45
    bool pending_at_once;
    std::vector<Seen> seen;
  } cases[] = {
      {"a play queued 4.5 s ahead", true, 5.0, true,
       {{1.99, "b2", 1.99}, {2.01, "b3", 0.01}, {3.99, "b3", 1.99}, {4.5, "", 0}, {5.01, "c1", 0.01}}},
      {"the client's own play, still within the lead", true, -1, false,
       {{0.49, "b2", 0.49}, {0.6, "c1", 0.1}, {3.49, "c1", 2.99}, {3.51, "b3", 0.01}}},
      {"nothing playing: the switch follows the queued play", false, 5.0, false,
       {{4.9, "", 0}, {5.01, "c1", 0.01}, {7.99, "c1", 2.99}, {8.01, "b3", 0.01}}},
  };
  const Transition cut{};
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    if (c.playing) { ASSERT_TRUE(play(p, {TargetKind::playlist, "P2", ""}, 0)); }
    p.set_command_lead(0.05);
    std::string error;
    double asked = 0.5;
    if (c.play_at >= 0) {
      ASSERT_TRUE(p.queue_play({TargetKind::playlist, "P1", "c1"}, nullptr, c.play_at, "", error));
    } else {
      // The transition is given explicitly so that c1 replaces b2 at once: expect_seen wants
      // exactly one picture at 0.6.
      ASSERT_TRUE(play(p, {TargetKind::playlist, "P1", "c1"}, 0.45, &cut));
      asked = 0.47;
    }
    for (double t = 0; t < asked; t += 0.1) step(p, t);
    ASSERT_TRUE(play(p, {TargetKind::playlist, "P3", ""}, asked, nullptr, When::after_clip)) << c.what;
    // The switch is armed straight away only if it is meant for the item now playing. Behind a
    // queued play it is not visible as armed until that play has applied.
    EXPECT_EQ(p.armed_switch().has_value(), c.pending_at_once) << c.what;
    expect_seen(p, asked, c.seen, c.what);
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what;
  }
}

// Previous on a playlist's first item starts it again from its beginning, also when its loops
// crossfade into each other and it is already in a later loop: the picture, the status and the sound.
TEST(Previous, OnTheFirstItemRestartsItsLoopCrossfadedLoopsFromTheFirst) {
  ProgramPlayer p = player_for(program_from(R"({"media": {"B": {"path": "b.mov", "duration": 2}},
    "playlists": [{"id": "L", "items": [{"id": "l", "media": "B", "loops": 3, "loop_xfade_ms": 500}]}]})"));
  play(p, {TargetKind::playlist, "L", ""}, 0);
  step(p, 2.5);  // the second loop
  p.set_command_lead(0.05);
  std::string error;
  ASSERT_TRUE(p.request_previous(3.0, error, nullptr));
  AudioPlan plan;
  // Built at 3.0 while the restart is still queued for 3.05, so the plan has to look ahead into
  // the queue for the newest voice.
  p.build_audio_plan(3.0, plan);
  ASSERT_FALSE(plan.voices.empty());
  EXPECT_DOUBLE_EQ(plan.voices.back().start, 3.05);
  EXPECT_DOUBLE_EQ(plan.voices.back().until, 3.05 + 2) << "one loop of its own, the first of three";
  step(p, 3.1);
  JsonValue status = p.layer_status(3.1);
  EXPECT_EQ(status.get("loop").as_int(0), 1);
  // The status adds up whole loops and does not take off the overlaps: 5.05 - 3.1 = 1.95 of the
  // first loop, then two more of 2 s.
  EXPECT_NEAR(status.get("remaining").number, 2 * 2 + 1.95, 1e-9);
  // Three whole loops from the restart: the third ends at 3.05 + 3 x 2 - 2 x 0.5 of overlap.
  step(p, 7.5);
  // Three loops from the restart last until 8.05. Had the restart been counted as the second loop,
  // only two would follow and the layer would stop at 6.55, so 7.5 tells the two apart.
  EXPECT_TRUE(p.plays());
  step(p, 8.1);
  EXPECT_FALSE(p.plays());
}

TEST(Queue, EqualTimesKeepTheirOrderAndEarlierTimesGoFirst) {
  ProgramPlayer p = player_for(show_program());
  auto cmd = [](CommandType type, double time) {
    QueuedCommand c;
    c.type = type;
    c.time = time;
    return c;
  };
  p.queue_command(cmd(CommandType::stop, 2));
  p.queue_command(cmd(CommandType::pause, 2));
  p.queue_command(cmd(CommandType::resume, 1));
  p.queue_command(cmd(CommandType::black, 2));
  ASSERT_EQ(p.queued_commands().size(), 4u);
  EXPECT_EQ(p.queued_commands()[0].type, CommandType::resume);
  EXPECT_EQ(p.queued_commands()[1].type, CommandType::stop);
  EXPECT_EQ(p.queued_commands()[2].type, CommandType::pause);
  EXPECT_EQ(p.queued_commands()[3].type, CommandType::black);
}

// The lead is a lower limit for these requests and is not added to their times. Stopping after
// 0.02 s would mean 10.02 and is moved to 10.05, as is the black at 10.0005, while 12 and 20 are
// late enough to stay as they are.
TEST(Queue, StopAfterAndBlackAtUseTheirOwnTimes) {
  ProgramPlayer p = player_for(show_program());
  p.set_command_lead(0.05);
  p.request_stop_after(0.02, 10);
  p.request_stop_after(2, 10);
  p.request_black_at(10.0005, 1, 10);
  p.request_black_at(20, 1, 10);
  ASSERT_EQ(p.queued_commands().size(), 4u);
  EXPECT_DOUBLE_EQ(p.queued_commands()[0].time, 10.05);
  EXPECT_DOUBLE_EQ(p.queued_commands()[1].time, 10.05);
  EXPECT_DOUBLE_EQ(p.queued_commands()[2].time, 12);
  EXPECT_DOUBLE_EQ(p.queued_commands()[3].time, 20);
}

// The result is the seconds until a queued stop or black, 0 once a fade is running, and -1 if
// there is none to report. A stop counts up to 2.5 s ahead, and a black whose time has passed is
// taken as running for up to 0.5 s, with its full fade length as the remainder. Other commands
// such as a pause are passed over.
TEST(BlackStatus, LooksAtQueuedStopsAndBlacksNearNow) {
  struct Case {
    CommandType type;
    double ahead;
    double result;
    bool fading;
  } cases[] = {
      {CommandType::stop, 2.5, 2.5, false},  {CommandType::stop, 2.6, -1.0, false},
      {CommandType::black, -0.5, 0.0, true}, {CommandType::black, -0.6, -1.0, false},
      {CommandType::pause, 1.0, -1.0, false},
  };
  for (const Case& c : cases) {
    ProgramPlayer p;
    QueuedCommand q;
    q.type = c.type;
    q.time = 10 + c.ahead;
    q.fade_seconds = 0.7;
    p.queue_command(q);
    bool fading = !c.fading;
    double remaining = -5;
    EXPECT_DOUBLE_EQ(p.black_status(10, &fading, &remaining), c.result) << c.ahead;
    EXPECT_EQ(fading, c.fading) << c.ahead;
    EXPECT_DOUBLE_EQ(remaining, c.fading ? 0.7 : 0.0) << c.ahead;
  }
}

TEST(StateEndTime, CountsLoopsStillToRun) {
  PlayState s;
  s.item.loops = 0;
  EXPECT_EQ(state_end_time(s), kInf);
  s.item.loops = 2;
  s.loop_length = 2;
  s.start = 1;
  s.after_length = 0.5;
  // Counted from the start of the first loop: 1 + 2 x 2 + 0.5 = 5.5.
  EXPECT_DOUBLE_EQ(state_end_time(s), 5.5);
  s.crossfade_loops = true;
  s.loop_count = 3;
  s.loop_number = 2;
  s.after_length = 0;
  // With crossfaded loops the start is that of the running loop, so only loops 2 and 3 of three
  // count: 1 + 2 x 2 = 5. The loop number is limited to the count, which leaves one loop and 1 + 2
  // = 3 in the last check.
  EXPECT_DOUBLE_EQ(state_end_time(s), 5.0);
  s.loop_number = 9;  // past its count: the loop that runs is the last
  EXPECT_DOUBLE_EQ(state_end_time(s), 3.0);
}

// A chain position that comes from outside must never index outside its chain.
TEST(ChainPosition, OutOfRangePositionsCountAsAbsent) {
  for (int32_t pos : {INT32_MIN, -7, -1, 2, 3, 1000, INT32_MAX}) {
    ProgramPlayer p = player_for(show_program());
    // Looked up in the player's own program, the one the player itself reads, rather than in the
    // one passed in.
    const Playlist* p1 = find_playlist(p.own_program(), "P1");
    PlayState c1;
    ASSERT_TRUE(p.start_item(TargetKind::chain, "CH", pos, *p1, 2, c1));
    PlayState next;
    ASSERT_TRUE(p.advance(c1, next)) << pos;
    EXPECT_EQ(next.playlist, "P2") << pos;
    EXPECT_EQ(next.chain_pos, 1) << pos;

    PlayState a1;
    ASSERT_TRUE(p.start_item(TargetKind::chain, "CL", pos, *p1, 0, a1));
    PlayState before;
    ASSERT_TRUE(p.find_previous(a1, before)) << pos;
    EXPECT_EQ(before.item.id, "b2") << pos;
    EXPECT_EQ(before.chain_pos, 1) << pos;
  }
}

// P3 is in no entry of CH, so the playlist cannot help to find the place and only the stored
// number is left. It is limited to -1 to 1; -1 is allowed because one step on from it is the
// chain's first entry.
TEST(ChainPosition, APlaylistNotInTheChainGoesOnFromAClampedPosition) {
  ProgramPlayer p = player_for(show_program());
  const Chain* ch = find_chain(p.own_program(), "CH");
  PlayState s;
  s.kind = TargetKind::chain;
  s.chain = "CH";
  s.playlist = "P3";
  for (int32_t pos : {INT32_MIN, -1, 0, 1, 2, INT32_MAX}) {
    s.chain_pos = pos;
    int32_t got = p.chain_pos_of(s, *ch);
    EXPECT_GE(got, -1) << pos;
    EXPECT_LT(got, 2) << pos;
  }
}

TEST(ChainPosition, AResumePointWithAWildPositionStillResumesInTheChain) {
  ProgramPlayer p = player_for(show_program());
  JsonValue point = JsonValue::make_object();
  point.set("state", JsonValue::make_string("playing"));
  point.set("source", JsonValue::make_string("chain"));
  point.set("chain", JsonValue::make_string("CH"));
  // Far below what an int32_t can hold. Casting such a double directly is undefined in C++, so the
  // value has to be limited before it becomes a position.
  point.set("chain_pos", JsonValue::make_number(-1e12));
  point.set("playlist", JsonValue::make_string("P1"));
  point.set("item", JsonValue::make_string("c1"));
  point.set("elapsed", JsonValue::make_number(1));
  std::string error;
  ASSERT_TRUE(p.request_resume_point(point, 0, error)) << error;
  ASSERT_TRUE(p.current_slot().has_value());
  EXPECT_EQ(p.current_slot()->item.id, "c1");
  // c1 ends at 2 s; the chain goes on with P2.
  Step s = step(p, 2.5);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].media, "B");
  EXPECT_EQ(p.current_slot()->chain_pos, 1);
}

// The in point alone would be frame 1e200 x 999, so both frame numbers must stop at INT32_MAX
// instead of overflowing in the conversion. The item still counts as playable, because nearly the
// whole 1e300 s lie after its in point.
TEST(Pictures, FrameNumbersOfHugeDocumentValuesSaturate) {
  Program program = program_from(R"({"media": {"H": {"path": "h.mov", "duration": 1e300, "fps": 999}},
    "playlists": [{"id": "L", "items": [{"id": "h", "media": "H", "in_s": 1e200}]}]})");
  ProgramPlayer p = player_for(program);
  ASSERT_TRUE(play(p, {TargetKind::playlist, "L", ""}, 0));
  Step s = step(p, 1);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].first_frame, INT32_MAX);
  EXPECT_EQ(s.pictures[0].end_frame, INT32_MAX);
}

}  // namespace
