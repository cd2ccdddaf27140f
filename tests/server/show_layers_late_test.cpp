// A late frame that skips a round's end must not let that round win over a play the client asked
// in the late frame: on time the round would have begun first and the client's play replaced it.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/show_driver.h"

namespace {

// Rounds of 1 s for ever on layer 2, b on clip layer 1; Q plays on layer 2, R on layer 1.
const char* kRounds = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]}]})";

TEST(ShowLayersLateFrame, APlayAskedInALateFrameWinsOverTheRoundItSkipped) {
  struct Case {
    const char* playlist;
    int layer;
    const char* item;
    double last_on_time;  // the last frame before the late one
    double late;          // the late frame, past the round's end at 1.0
  };
  // From 0.5 the next round is already queued ahead; from 0.1 the late frame itself queues it.
  for (const Case c : {Case{"Q", 2, "q", 0.5, 1.3}, Case{"Q", 2, "q", 0.1, 1.2}, Case{"R", 1, "r", 0.5, 1.3},
                       Case{"R", 1, "r", 0.1, 1.2}}) {
    const std::string what = std::string(c.playlist) + " after a frame at " + std::to_string(c.last_on_time);
    ShowDriver d;
    d.take_program(kRounds);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    for (; t <= c.last_on_time; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.play_playlist(c.playlist, c.layer, c.late)) << what;
    for (t = c.late; t < c.late + 0.3; t += 1.0 / 60) {
      d.layers.tick(t);
      if (d.shows(c.layer) != c.item) {
        ADD_FAILURE() << what << ": layer " << c.layer << " shows \"" << d.shows(c.layer) << "\" at " << t;
        break;
      }
    }
  }
}

// P (0.4 s, once) on layer 1, the last frame on time at 0.1; the next frame comes at 0.6, and Q is
// asked for after P in it. On time P would have ended at 0.4 and Q, asked with nothing playing,
// started at once: Q starts at 0.6 and shows from then on, whether cut or faded in. It is never
// carried out before it was asked, where no frame would ever show it.
TEST(ShowLayersLateFrame, AnAfterRequestInALateFrameThatFindsItsClipOverStartsWhenAsked) {
  const char* json = R"({
    "media": {"red": {"path": "red.png", "duration": 0.4}, "blue": {"path": "blue.png", "duration": 0.4}},
    "playlists": [
      {"id": "P", "layer": 1, "items": [{"id": "p", "media": "red"}]},
      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]}]})";
  struct Case {
    When when;
    bool fade;
  };
  for (const Case c : {Case{When::after_clip, false}, Case{When::after_clip, true}, Case{When::after_playlist, false},
                       Case{When::after_playlist, true}}) {
    const std::string what = std::string(c.when == When::after_clip ? "after_clip" : "after_playlist") +
                             (c.fade ? " with a fade" : " with a cut");
    ShowDriver d;
    d.take_program(json);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0));
    for (double t = 0.0; t <= 0.1; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_EQ(d.shows(1), "p") << what;
    PlayCommand cmd;
    cmd.target = PlayTarget{TargetKind::playlist, "Q", ""};
    cmd.when = c.when;
    cmd.has_transition = c.fade;
    cmd.transition = Transition{true, 0.3, false};
    std::string error;
    ASSERT_TRUE(d.layers.play(cmd, 0.6, error)) << what << ": " << error;
    for (double t = 0.6; t < 0.95; t += 1.0 / 60) {
      d.layers.tick(t);
      if (d.shows(1) != "q") {
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
        break;
      }
    }
  }
}

// SP's stack of one 1 s round ends SP at 1.0; its clip b on layer 1 (1.2 s or 5 s) then fades out
// over 0.3 s from 1.05. R is asked for on layer 1 after the clip while b fades, or in a late frame
// that finds b's end or the fade over: R follows the fade, or starts when asked, and is not faded
// out with b.
TEST(ShowLayersLateFrame, AnAfterRequestDuringAClipsFadeOutFollowsIt) {
  struct Case {
    const char* what;
    double clip;  // b's length
    When when;
    double last_on_time;  // the last frame before the request's
    double asked;         // the request's frame
  };
  for (const Case c : {Case{"a 1.2 s clip, after_clip in a late frame", 1.2, When::after_clip, 1.1, 1.7},
                       Case{"a 5 s clip, after_clip while it fades", 5, When::after_clip, 1.15, 1.2},
                       Case{"a 5 s clip, after_playlist while it fades", 5, When::after_playlist, 1.15, 1.2},
                       Case{"a 5 s clip, after_clip in a late frame", 5, When::after_clip, 1.1, 1.7},
                       Case{"a 5 s clip, after_playlist in a late frame", 5, When::after_playlist, 1.1, 1.7}}) {
    const std::string json = R"({
      "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": )" +
                             std::to_string(c.clip) + R"(},
                "blue": {"path": "blue.png", "duration": 5}},
      "playlists": [
        {"id": "SP", "layer": 2, "items": [
          {"id": "a", "media": "red", "group": "S"},
          {"id": "b", "media": "green", "group": "S", "transition": {"type": "fade", "ms": 300}}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
        {"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]}]})";
    ShowDriver d;
    d.take_program(json);
    d.layers.set_command_lead(0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    double t = 0.0;
    for (; t <= c.last_on_time; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_EQ(d.shows(1), "b") << c.what;
    ASSERT_TRUE(d.play_playlist("R", 1, c.asked, c.when)) << c.what;
    for (t = c.asked; t < 2.5; t += 1.0 / 60) {
      d.layers.tick(t);
      if (t > 1.45 && d.shows(1) != "r") {
        ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
        break;
      }
    }
  }
}

}  // namespace
