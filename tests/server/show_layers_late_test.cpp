// A late frame that skips a round's end must not let that round win over a play the client asked
// in the late frame: on time the round would have begun first and the client's play replaced it.
// Nor does a scheduled switch due in the frames a late frame skipped win over the client's after
// request asked in that frame: on time it would have been armed first and replaced. And an after
// request on a stack's clip layer that a late frame carries out at the clip's end is not undone by
// the next round's clip that the frame finds due before it.
#include <gtest/gtest.h>

#include <algorithm>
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

// P (one 3 s item) on layer 1; Q and R are one item each.
const char* kSwitches = R"({
  "media": {"long": {"path": "long.png", "duration": 3}, "short": {"path": "short.png", "duration": 1}},
  "playlists": [
    {"id": "P", "layer": 1, "items": [{"id": "p", "media": "long"}]},
    {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "short"}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "short"}]}]})";

// The schedule switches layer 1 to Q after the clip at 1.0; the client asks for R after the clip or
// the playlist at 1.3. On time or in a frame late from 0.5 to 1.3, R follows p at 3.0.
TEST(ShowLayersLateFrame, AnAfterRequestInALateFrameReplacesTheScheduledSwitchItSkipped) {
  struct Case {
    const char* what;
    bool late;
    When scheduled;
    When asked;
  };
  for (const Case c : {Case{"on time", false, When::after_clip, When::after_clip},
                       Case{"late, both after the clip", true, When::after_clip, When::after_clip},
                       Case{"late, the schedule's after the playlist", true, When::after_playlist, When::after_clip},
                       Case{"late, the client's after the playlist", true, When::after_clip, When::after_playlist}}) {
    ShowDriver d;
    d.take_program(kSwitches);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << c.what;
    ScheduledSwitch to_q;
    to_q.id = "to-q";
    to_q.time = 1.0;
    to_q.target = PlayTarget{TargetKind::playlist, "Q", ""};
    to_q.when = c.scheduled;
    d.layers.schedule({to_q});
    double t = 0.0;
    for (; t < 1.3 - 1e-9; t += 1.0 / 60)
      if (!c.late || t <= 0.5) d.layers.tick(t);
    ASSERT_TRUE(d.play_playlist("R", 1, 1.3, c.asked)) << c.what;
    for (t = 1.3; t < 3.5; t += 1.0 / 60) {
      d.layers.tick(t);
      const char* want = t < 3.0 - 1e-9 ? "p" : t > 3.0 + 0.02 ? "r" : nullptr;
      if (want && d.shows(1) != want) {
        ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
        break;
      }
    }
  }
}

// Two rounds of 1 s on layer 2 (a, and b of 1.4 s on clip layer 1), then c; R on layer 1. R is
// asked for after b's clip at 0.1. On time b's next round replaces b at 1.0 and R follows at the
// stack's end at 2.0; a frame late from the first round to 1.6, past b's own end at 1.4, carries R
// out at 1.4. Either way R plays for its whole second and b does not come back over it.
TEST(ShowLayersLateFrame, AnAfterRequestOnAClipLayerOutlivesTheRoundALateFrameFindsBeforeIt) {
  const char* program = R"({
    "media": {"five": {"path": "five.png", "duration": 5}, "clip": {"path": "clip.png", "duration": 1.4},
              "one": {"path": "one.png", "duration": 1}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "five", "group": "S"},
                                         {"id": "b", "media": "clip", "group": "S"}, {"id": "c", "media": "one"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 2}]},
      {"id": "R", "layer": 1, "items": [{"id": "r", "media": "one"}]}]})";
  struct Case {
    const char* what;
    double late_from;  // the last frame before the late one at 1.6; 0: none late
    double r_from;
  };
  for (const Case c : {Case{"on time", 0.0, 2.0}, Case{"late from 0.15", 0.15, 1.4}, Case{"late from 0.2", 0.2, 1.4}}) {
    ShowDriver d;
    d.take_program(program);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    double t = 0.0;
    for (; t < 0.1 - 1e-9; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_EQ(d.shows(1), "b") << c.what;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << c.what;
    for (; t < 3.5; t += 1.0 / 60) {
      if (c.late_from > 0 && t > c.late_from && t < 1.6) continue;
      d.layers.tick(t);
      const bool plays_r = t > std::max(c.r_from, 1.6) + 0.02 && t < c.r_from + 1.0 - 0.02;
      if (plays_r && d.shows(1) != "r") {
        ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
        break;
      }
    }
  }
}

}  // namespace
