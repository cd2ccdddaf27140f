// A late frame that skips a round's end must not let that round win over a play the client asked
// in the late frame: on time the round would have begun first and the client's play replaced it.
// Nor does a scheduled switch due in the frames a late frame skipped win over the client's after
// request asked in that frame: on time it would have been armed first and replaced. And an after
// request on a stack's clip layer that a late frame carries out at the clip's end is not undone by
// the next round's clip that the frame finds due before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>
#include <vector>

#include "tests/server/show_driver.h"

namespace {

// Rounds of 1 s for ever on layer 2, b on clip layer 1; Q plays on layer 2, R on layer 1.
const std::string kRounds = stack_rounds_show(R"({"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})");

// Ticks the frames on time from t up to and including `last`, the last one before a late frame.
void run_through(ShowDriver& d, double& t, double last) {
  for (; t <= last; t += 1.0 / 60) d.layers.tick(t);
}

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
    ShowDriver d(kRounds);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    run_through(d, t, c.last_on_time);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.play_playlist(c.playlist, c.layer, c.late)) << what;
    t = c.late;
    if (!d.run_checking(t, c.late + 0.3, [&](double) { return d.shows(c.layer) == c.item; }))
      ADD_FAILURE() << what << ": layer " << c.layer << " shows \"" << d.shows(c.layer) << "\" at " << t;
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
    ShowDriver d(json);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0));
    double t = 0.0;
    run_through(d, t, 0.1);
    ASSERT_EQ(d.shows(1), "p") << what;
    PlayCommand cmd;
    cmd.target = PlayTarget{TargetKind::playlist, "Q", ""};
    cmd.when = c.when;
    cmd.has_transition = c.fade;
    cmd.transition = Transition{true, 0.3, false};
    std::string error;
    ASSERT_TRUE(d.layers.play(cmd, 0.6, error)) << what << ": " << error;
    t = 0.6;
    if (!d.run_checking(t, 0.95, [&](double) { return d.shows(1) == "q"; }))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// P plays a (1 s) then b (2 s), cutting or fading in over 0.3 s; the last frame on time is at 0.8 and
// the next comes once b has come in, with Q asked after the clip in it. On time Q would follow b,
// which played then: in the late frame too it waits for b's end at 3 s, and never cuts b short.
TEST(ShowLayersLateFrame, AnAfterClipRequestInALateFrameFollowsTheItemPlayingThen) {
  struct Case {
    bool fade;
    double asked;
  };
  for (const double lead : {0.0, 0.05}) {
    for (const Case c : {Case{false, 1.3}, Case{false, 1.9}, Case{true, 1.5}}) {
      const std::string what = std::string(c.fade ? "b fades in" : "b cuts in") + ", asked at " +
                               std::to_string(c.asked) + ", lead " + std::to_string(lead);
      ShowDriver d(std::string(R"({
        "media": {"one": {"path": "one.png", "duration": 1}, "two": {"path": "two.png", "duration": 2},
                  "five": {"path": "five.png", "duration": 5}},
        "playlists": [
          {"id": "P", "layer": 1, "items": [{"id": "a", "media": "one"}, {"id": "b", "media": "two")") +
                       (c.fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") + R"(}]},
          {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "five"}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
      double t = 0.0;
      run_through(d, t, 0.8);
      t = c.asked;
      ASSERT_TRUE(d.play_playlist("Q", 1, t, When::after_clip)) << what;
      const double q_from = (c.fade ? 2.7 : 3.0) + lead;
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double at) {
        const char* want = at < q_from - 0.02 ? "b" : at > q_from + 0.02 ? "q" : nullptr;
        if (want && d.shows(1) != want) found = "layer 1 shows '" + d.shows(1) + "', not '" + want + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// P plays a (1 s) then b (2 s), cut in or faded in from 0.7; Q is asked for after the clip a hair
// before a's end at 1.0, at that very moment, or a hair after, in a frame on time or in one late from
// 0.5 to 1.3. Cut in, Q asked by a's end follows a; asked after it, it follows b. Faded in, b is
// coming in from 0.7, and Q follows b (at 2.7) wherever it is asked. A late frame shows what on-time
// frames show.
TEST(ShowLayersLateFrame, AnAfterClipRequestAskedAtAnItemsEndFollowsWhatOnTimeFramesShow) {
  struct Case {
    bool fade;
    double from_end;  // where the request is asked, from a's end
    double q_from;    // where Q comes in
  };
  for (const double lead : {0.0, 0.05}) {
    for (const Case c : {Case{false, -1e-4, 1.0}, Case{false, 0.0, 1.0}, Case{false, 1e-4, 3.0},
                         Case{true, -1e-4, 2.7}, Case{true, 0.0, 2.7}, Case{true, 1e-4, 2.7}}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(c.fade ? "b fades in" : "b cuts in") + ", asked at a's end " +
                                 std::to_string(c.from_end) + ", lead " + std::to_string(lead) +
                                 (late ? ", in a late frame" : ", on time");
        ShowDriver d(std::string(R"({
          "media": {"one": {"path": "one.png", "duration": 1}, "two": {"path": "two.png", "duration": 2},
                    "five": {"path": "five.png", "duration": 5}},
          "playlists": [
            {"id": "P", "layer": 1, "items": [{"id": "a", "media": "one"}, {"id": "b", "media": "two")") +
                         (c.fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") + R"(}]},
            {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "five"}]}]})",
                     lead);
        ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
        // Frames on the grid of k / 60, so that one falls right on a's end.
        const double asked = 1.0 + lead + c.from_end;
        int k = 0;
        for (; k / 60.0 < asked; ++k)
          if (!late || k / 60.0 <= 0.5) d.layers.tick(k / 60.0);
        ASSERT_TRUE(d.play_playlist("Q", 1, asked, When::after_clip)) << what;
        for (; late && k / 60.0 < 1.3; ++k) {
        }
        const double q_at = c.q_from + lead;
        for (; k / 60.0 < 3.5; ++k) {
          const double at = k / 60.0;
          d.layers.tick(at);
          const char* want = at < q_at - 0.02 ? (at < 1.0 + lead ? nullptr : "b") : at > q_at + 0.02 ? "q" : nullptr;
          if (want && d.shows(1) != want) {
            ADD_FAILURE() << what << ": at " << at << " layer 1 shows '" << d.shows(1) << "', not '" << want << "'";
            break;
          }
        }
      }
    }
  }
}

// SP on layer 2 leads one round of 1 s with b on clip layer 1, then goes on to c (2 s), cut in or
// faded in. Q is asked on layer 2 after the clip a hair before the round's end at 1.0, at that very
// moment, or a hair after, in a frame on time or in one late from 0.5 to 1.3. Asked after the end,
// the round is over and c plays: Q follows c and does not cut it out from when it was asked. A late
// frame shows what on-time frames show.
TEST(ShowLayersLateFrame, AnAfterClipRequestAskedAtALastRoundsEndFollowsWhatOnTimeFramesShow) {
  for (const double lead : {0.0, 0.05}) {
    for (const bool fade : {false, true}) {
      for (const double from_end : {-1e-4, 0.0, 1e-4}) {
        const std::string json = std::string(R"({
          "media": {"two": {"path": "two.png", "duration": 2}, "five": {"path": "five.png", "duration": 5}},
          "playlists": [
            {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "two", "group": "S"},
                                               {"id": "b", "media": "two", "group": "S"},
                                               {"id": "c", "media": "two")") +
                                 (fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") + R"(}],
             "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
            {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "five"}]}]})";
        std::vector<std::string> on_time;  // from the frame at 1.3 on
        for (const bool late : {false, true}) {
          const std::string what = std::string(fade ? "c fades in" : "c cuts in") + ", asked at the round's end " +
                                   std::to_string(from_end) + ", lead " + std::to_string(lead) +
                                   (late ? ", in a late frame" : ", on time");
          ShowDriver d(json, lead);
          ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
          // Frames on the grid of k / 60, so that one falls right on the round's end.
          const double asked = 1.0 + lead + from_end;
          int k = 0;
          for (; k / 60.0 < asked; ++k)
            if (!late || k / 60.0 <= 0.5) d.layers.tick(k / 60.0);
          ASSERT_TRUE(d.play_playlist("Q", 2, asked, When::after_clip)) << what;
          for (; k / 60.0 < asked + 0.3 - 1e-9; ++k)
            if (!late) d.layers.tick(k / 60.0);
          bool c_shown = false;
          std::string found;
          for (size_t frame = 0; k / 60.0 < 4.0 && found.empty(); ++k, ++frame) {
            d.layers.tick(k / 60.0);
            const std::string shown = "'" + d.shows(2) + "' beside '" + d.shows(1) + "'";
            c_shown = c_shown || d.shows(2) == "c";
            if (!late)
              on_time.push_back(shown);
            else if (frame < on_time.size() && on_time[frame] != shown)
              found = "layers 2 and 1 show " + shown + ", on time " + on_time[frame] + ", at " + std::to_string(k / 60.0);
          }
          EXPECT_EQ(found, "") << what;
          if (from_end > 0) {
            EXPECT_TRUE(c_shown) << what << ": c never shows";
          }
        }
      }
    }
  }
}

namespace {

// Plays `playlist` on layer 2 and asks Q there `when`, `from_end` past the pass's end at 1.0 (plus the
// lead), with every frame or with the frames from 0.5 to 1.3 missed. On time it keeps what layers 2
// and 1 show from the frame at 1.3 on in `on_time`; late it gives the first frame that differs.
void ask_just_past_a_pass_end(const std::string& json, const char* playlist, When when, double lead, double from_end,
                              bool late, const std::string& what, std::vector<std::string>& on_time,
                              std::string& found) {
  ShowDriver d(json, lead);
  ASSERT_TRUE(d.play_playlist(playlist, 2, 0.0)) << what;
  const double asked = 1.0 + lead + from_end;
  int k = 0;
  for (; k / 60.0 < asked; ++k)
    if (!late || k / 60.0 <= 0.5) d.layers.tick(k / 60.0);
  ASSERT_TRUE(d.play_playlist("Q", 2, asked, when)) << what;
  for (; k / 60.0 < 1.3 + lead - 1e-9; ++k)
    if (!late) d.layers.tick(k / 60.0);
  for (size_t frame = 0; k / 60.0 < 3.0 && found.empty(); ++k, ++frame) {
    d.layers.tick(k / 60.0);
    const std::string shown = "'" + d.shows(2) + "' beside '" + d.shows(1) + "'";
    if (!late)
      on_time.push_back(shown);
    else if (frame < on_time.size() && on_time[frame] != shown)
      found = "layers 2 and 1 show " + shown + ", on time " + on_time[frame] + ", at " + std::to_string(k / 60.0);
  }
}

}  // namespace

// SP on layer 2 holds only its stack: one round of 1 s with b on clip layer 1, and SP loops into the
// stack again. Q is asked on layer 2 after the clip just past a round's end, in a frame on time or in
// one late from 0.5 to 1.3 that has not yet seen that end: the next pass has begun, and Q follows its
// round at 2.0 rather than coming in at once, as on-time frames show.
TEST(ShowLayersLateFrame, AnAfterClipRequestAskedJustPastALoopingStacksRoundFollowsTheNextPass) {
  const std::string json = R"({
    "media": {"two": {"path": "two.png", "duration": 2}, "five": {"path": "five.png", "duration": 5}},
    "playlists": [
      {"id": "SP", "layer": 2, "loop": true, "items": [{"id": "a", "media": "two", "group": "S"},
                                                       {"id": "b", "media": "two", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "five"}]}]})";
  for (const double lead : {0.0, 0.05}) {
    for (const double from_end : {1e-4, 0.05}) {
      std::vector<std::string> on_time;  // from the frame at 1.3 on
      for (const bool late : {false, true}) {
        const std::string what = "asked " + std::to_string(from_end) + " past the round's end, lead " +
                                 std::to_string(lead) + (late ? ", in a late frame" : ", on time");
        std::string found;
        ask_just_past_a_pass_end(json, "SP", When::after_clip, lead, from_end, late, what, on_time, found);
        EXPECT_EQ(found, "") << what;
        ASSERT_GT(on_time.size(), 60u) << what;
        EXPECT_EQ(on_time.front(), "'a' beside 'b'") << what;
        EXPECT_EQ(on_time.back(), "'q' beside ''") << what;
      }
    }
  }
}

// A looping playlist on layer 2 ends a pass at 1.0 and goes on into the next: SP holding only its
// stack (one round of 1 s with b on clip layer 1), or LP of two items of 0.5 s. Q is asked after the
// playlist just past that end, in a frame on time or in one late from 0.5 to 1.3 that has not yet
// seen it: the next pass has begun, and Q follows it at 2.0 rather than coming in at once.
TEST(ShowLayersLateFrame, AnAfterPlaylistRequestAskedJustPastALoopingPlaylistsPassFollowsTheNextPass) {
  const std::string json = R"({
    "media": {"half": {"path": "half.png", "duration": 0.5}, "two": {"path": "two.png", "duration": 2},
              "five": {"path": "five.png", "duration": 5}},
    "playlists": [
      {"id": "SP", "layer": 2, "loop": true, "items": [{"id": "a", "media": "two", "group": "S"},
                                                       {"id": "b", "media": "two", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "LP", "layer": 2, "loop": true, "items": [{"id": "a", "media": "half"}, {"id": "c", "media": "half"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "five"}]}]})";
  struct Case {
    const char* playlist;
    const char* next_pass;  // what the frame at 1.3 shows on time
  } cases[] = {{"SP", "'a' beside 'b'"}, {"LP", "'a' beside ''"}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      for (const double from_end : {1e-4, 0.05}) {
        std::vector<std::string> on_time;  // from the frame at 1.3 on
        for (const bool late : {false, true}) {
          const std::string what = std::string(c.playlist) + ", asked " + std::to_string(from_end) +
                                   " past its pass's end, lead " + std::to_string(lead) +
                                   (late ? ", in a late frame" : ", on time");
          std::string found;
          ask_just_past_a_pass_end(json, c.playlist, When::after_playlist, lead, from_end, late, what, on_time, found);
          EXPECT_EQ(found, "") << what;
          ASSERT_GT(on_time.size(), 60u) << what;
          EXPECT_EQ(on_time.front(), c.next_pass) << what;
          EXPECT_EQ(on_time.back(), "'q' beside ''") << what;
        }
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
    ShowDriver d(json, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    double t = 0.0;
    run_through(d, t, c.last_on_time);
    ASSERT_EQ(d.shows(1), "b") << c.what;
    ASSERT_TRUE(d.play_playlist("R", 1, c.asked, c.when)) << c.what;
    t = c.asked;
    if (!d.run_checking(t, 2.5, [&](double at) { return at <= 1.45 || d.shows(1) == "r"; }))
      ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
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
    ShowDriver d(kSwitches);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << c.what;
    ScheduledSwitch to_q;
    to_q.id = "to-q";
    to_q.time = 1.0;
    to_q.target = PlayTarget{TargetKind::playlist, "Q", ""};
    to_q.when = c.scheduled;
    d.layers.schedule({to_q});
    if (c.late) d.missed = [](double at) { return at > 0.5 && at < 1.3 - 1e-9; };
    double t = 0.0;
    d.run(t, 1.3 - 1e-9);
    ASSERT_TRUE(d.play_playlist("R", 1, 1.3, c.asked)) << c.what;
    const auto shows_p_then_r = [&](double at) {
      const char* want = at < 3.0 - 1e-9 ? "p" : at > 3.0 + 0.02 ? "r" : nullptr;
      return !want || d.shows(1) == want;
    };
    t = 1.3;
    if (!d.run_checking(t, 3.5, shows_p_then_r))
      ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// The schedule switches layer 1 to Q after p's clip or playlist at 1.0; the client plays R at 1.3.
// On time the switch is armed first and the play discards it; a frame late from 0.5 to 1.3 finds
// both due together and must do the same: R plays its second and nothing follows it.
TEST(ShowLayersLateFrame, APlayInALateFrameDiscardsTheScheduledAfterSwitchItSkipped) {
  struct Case {
    const char* what;
    bool late;
    When scheduled;
    double lead;
  };
  for (const Case c : {Case{"on time", false, When::after_clip, 0.0},
                       Case{"late, after the clip", true, When::after_clip, 0.0},
                       Case{"late, after the playlist", true, When::after_playlist, 0.0},
                       Case{"late, after the clip, with a lead", true, When::after_clip, 0.05}}) {
    ShowDriver d(kSwitches, c.lead);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << c.what;
    ScheduledSwitch to_q;
    to_q.id = "to-q";
    to_q.time = 1.0;
    to_q.target = PlayTarget{TargetKind::playlist, "Q", ""};
    to_q.when = c.scheduled;
    d.layers.schedule({to_q});
    if (c.late) d.missed = [](double at) { return at > 0.5 && at < 1.3 - 1e-9; };
    double t = 0.0;
    d.run(t, 1.3 - 1e-9);
    ASSERT_TRUE(d.play_playlist("R", 1, 1.3)) << c.what;
    const double lands = 1.3 + c.lead;
    const auto r_then_nothing = [&](double at) {
      if (at < lands + 1e-9 || std::fabs(at - (lands + 1.0)) < 0.02) return true;
      return d.shows(1) == (at < lands + 1.0 ? "r" : "");
    };
    t = 1.3;
    if (!d.run_checking(t, 3.5, r_then_nothing))
      ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// Two rounds of 1 s on layer 2 (a, and b of 1.4 s on clip layer 1), then c; R on layer 1. R is
// asked for after b's clip at 0.1, once the stack plays: it holds layer 1 against the next round, so
// b plays to its own end and R follows at 1.4, on time or in a frame late from the first round to
// 1.6. Either way R plays for its whole second and b does not come back over it.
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
  for (const Case c : {Case{"on time", 0.0, 1.4}, Case{"late from 0.15", 0.15, 1.4}, Case{"late from 0.2", 0.2, 1.4}}) {
    ShowDriver d(program);
    if (c.late_from > 0) d.missed = [&](double at) { return at > c.late_from && at < 1.6; };
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    double t = 0.0;
    d.run(t, 0.1 - 1e-9);
    ASSERT_EQ(d.shows(1), "b") << c.what;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << c.what;
    const auto plays_r = [&](double at) {
      const bool due = at > std::max(c.r_from, 1.6) + 0.02 && at < c.r_from + 1.0 - 0.02;
      return !due || d.shows(1) == "r";
    };
    if (!d.run_checking(t, 3.5, plays_r))
      ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

}  // namespace

// N on layer 2 runs out at 2.0 into M on layer 1; a switch of the schedule plays M at 1.0; a pause
// holds layer 3 while stack S of SP asks it for b, or while b fades out as U replaces SP. Q, R and U
// are the client's.
const char* kBefore = R"({
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "N", "layer": 2, "next": "M", "items": [{"id": "n", "media": "red"}]},
    {"id": "M", "layer": 1, "items": [{"id": "m", "media": "green"}]},
    {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]},
    {"id": "SP", "layer": 4, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
    {"id": "U", "layer": 4, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "u", "media": "blue"}]},
    {"id": "R", "layer": 3, "items": [{"id": "r", "media": "blue"}]}]})";

// What the layers or the schedule meant for a moment before the client's play, found due only with
// it (a late frame, or a pause that held it back): on time it came first and the play replaced it.
TEST(ShowLayersLateFrame, APlayAskedInALateFrameWinsOverWhatWasDueBeforeIt) {
  struct Case {
    const char* what;
    double lead;
    int layer;
    const char* playlist;
    const char* item;
  };
  for (const Case c : {Case{"next playlist", 0.0, 1, "Q", "q"}, Case{"next playlist", 0.05, 1, "Q", "q"},
                       Case{"schedule", 0.0, 1, "Q", "q"}, Case{"schedule", 0.05, 1, "Q", "q"},
                       Case{"stack clip held by a pause", 0.05, 3, "R", "r"},
                       Case{"clip's fade out held by a pause", 0.0, 3, "R", "r"},
                       Case{"clip's fade out held by a pause", 0.05, 3, "R", "r"}}) {
    const std::string what = std::string(c.what) + ", lead " + std::to_string(c.lead);
    ShowDriver d(kBefore, c.lead);
    const std::string kind = c.what;
    if (kind == "next playlist") {
      ASSERT_TRUE(d.play_playlist("N", 2, 0.0)) << what;
    }
    if (kind == "schedule") {
      ScheduledSwitch s;
      s.id = "w";
      s.time = 1.0;
      s.target = PlayTarget{TargetKind::playlist, "M", ""};
      d.layers.schedule({s});
    }
    if (kind == "stack clip held by a pause") {
      ASSERT_TRUE(d.play_playlist("R", 3, 0.0)) << what;
    }
    if (kind == "clip's fade out held by a pause") {
      ASSERT_TRUE(d.play_playlist("SP", 4, 0.0)) << what;
    }
    double t = 0.0;
    d.run(t, 0.5);
    if (kind == "stack clip held by a pause") {
      // Every layer stands; SP starts on its own layer, its clip waits on the paused one until R
      // is played there again.
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
      ASSERT_TRUE(d.play_playlist("SP", 4, t)) << what;
      d.run(t, t + 0.3);
    }
    if (kind == "clip's fade out held by a pause") {
      ASSERT_EQ(d.shows(3), "b") << what;
      ASSERT_TRUE(d.play_playlist("U", 4, t)) << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
      d.run(t, t + 0.3);
    }
    // The held clip is due already when the play comes, a frame later or a late one.
    const double late = t + (kind.find("pause") != std::string::npos ? 1.0 / 60 : 1.8);
    ASSERT_TRUE(d.play_playlist(c.playlist, c.layer, late)) << what;
    t = late;
    if (!d.run_checking(t, late + 0.3, [&](double at) { return at < late + c.lead || d.shows(c.layer) == c.item; }))
      ADD_FAILURE() << what << ": layer " << c.layer << " shows \"" << d.shows(c.layer) << "\" at " << t;
  }
}

// Rounds of 1 s for ever on layer 2 with b on layer 1; R plays on layer 1.
const std::string kSameFrame = stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})");

// A stack and a play on one of its clip layers asked in the same frame: the one asked last holds
// the layer, as it would with a frame between them.
TEST(ShowLayersLateFrame, OfAStackAndAPlayOnItsClipLayerAskedInOneFrameTheLaterHoldsTheLayer) {
  struct Case {
    bool stack_first;
    double lead;
    const char* item;  // on layer 1
  };
  for (const Case c : {Case{true, 0.0, "r"}, Case{true, 0.05, "r"}, Case{false, 0.0, "b"}, Case{false, 0.05, "b"}}) {
    const std::string what = std::string(c.stack_first ? "SP then R" : "R then SP") + ", lead " + std::to_string(c.lead);
    ShowDriver d(kSameFrame, c.lead);
    const double at = 0.5;
    for (const char* id : c.stack_first ? std::vector<const char*>{"SP", "R"} : std::vector<const char*>{"R", "SP"})
      ASSERT_TRUE(d.play_playlist(id, std::string(id) == "SP" ? 2 : 1, at)) << what;
    double t = at;
    if (!d.run_checking(t, at + 0.4, [&](double now) { return now < at + c.lead || d.shows(1) == c.item; }))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// Rounds of 0.3 s for ever on layer 1, which SP enters with a fade; chain C plays SP twice.
const char* kRoundEnd = R"({
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 0.4}},
  "playlists": [
    {"id": "SP", "layer": 1, "transition": {"type": "fade", "ms": 300}, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3, "loops": 0}]}],
  "chains": [{"id": "C", "playlists": ["SP", "SP"]}]})";

// The client's chain starts with the playlist whose rounds run: no round of the pass it replaced
// may take the layer back from it.
TEST(ShowLayersLateFrame, APlayOfTheSamePlaylistIsNotReplacedByARoundOfThePassBefore) {
  for (const double lead : {0.0, 0.05}) {
    for (int asked = 10; asked < 40; ++asked) {
      const std::string what = "lead " + std::to_string(lead) + ", asked in frame " + std::to_string(asked);
      ShowDriver d(kRoundEnd, lead);
      ASSERT_TRUE(d.play_playlist("SP", 1, 0.0)) << what;
      for (int k = 0; k < asked; ++k) d.layers.tick(k / 60.0);
      PlayCommand cmd;
      cmd.target = PlayTarget{TargetKind::chain, "C", ""};
      std::string error;
      ASSERT_TRUE(d.layers.play(cmd, asked / 60.0, error)) << what << ": " << error;
      for (int k = asked; k < asked + 30; ++k) {
        const double t = k / 60.0;
        d.layers.tick(t);
        PlayTarget shown;
        if (t >= asked / 60.0 + lead && (!d.player(1)->current_target(shown) || shown.kind != TargetKind::chain)) {
          ADD_FAILURE() << what << ": layer 1 does not play chain C at " << t;
          break;
        }
      }
    }
  }
}

// On layer 2: O (0.3 s) goes on to SP, one round of 0.5 s, which goes on to N.
const char* kLastRoundThenNext = R"({
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 2},
            "short": {"path": "short.png", "duration": 0.3}},
  "playlists": [
    {"id": "O", "layer": 2, "next": "SP", "items": [{"id": "o", "media": "short"}]},
    {"id": "SP", "layer": 2, "next": "N", "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": 1}]},
    {"id": "N", "layer": 2, "items": [{"id": "n", "media": "red"}]}]})";

// A playlist ends with its last round, also when a late frame jumped over the whole of it: its
// next playlist starts from that end, as after an item's end, not from the frame that found it.
TEST(ShowLayersLateFrame, TheNextPlaylistAfterALastRoundStartsAtTheRoundsEnd) {
  struct Case {
    double last_on_time;  // the last frame before the late one
    double late;          // the late frame
  };
  // O ends at 0.3, so SP's round runs from 0.3 to 0.8.
  for (const Case c : {Case{0.1, 0.5}, Case{0.1, 0.85}, Case{0.25, 0.95}}) {
    const std::string what = "late frame at " + std::to_string(c.late);
    ShowDriver d;
    d.take_program(kLastRoundThenNext);
    ASSERT_TRUE(d.play_playlist("O", 2, 0.0)) << what;
    for (double t = 0.0; t < c.last_on_time; t += 1.0 / 60) d.layers.tick(t);
    d.layers.tick(c.last_on_time);
    for (double t = c.late; t < c.late + 0.5 && d.shows(2) != "n"; t += 1.0 / 60) {
      d.layers.tick(t);
      // A round the late frame jumped over is not played again afterwards.
      if (c.late > 0.8) { ASSERT_NE(d.shows(2), "a") << what << ": SP plays again at " << t; }
    }
    ASSERT_EQ(d.shows(2), "n") << what;
    EXPECT_NEAR(d.player(2)->shown()->start_engine, 0.8, 1e-6) << what;
  }
}

// Rounds of 2 s for ever on layer 2: its own a lasts 1.5 s, b on clip layer 1 2 s. Q plays on layer 2.
const char* kShortLeader = R"({
  "media": {"one": {"path": "red.png", "duration": 1.5}, "two": {"path": "green.png", "duration": 2},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "two", "group": "S"}],
     "stacks": [{"id": "S", "after": "longest", "loops": 0}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]}]})";

// Q, asked for after a at 1.3, takes layer 2 at a's end (1.5); the next round, already queued ahead
// for 2.0, belongs to the pass Q replaced. On time or in a frame late from 1.4 past both moments, Q
// plays on: the round never starts over it.
TEST(ShowLayersLateFrame, AnAfterSwitchTakesBackTheRoundQueuedAheadForThePassItReplaces) {
  for (const double late : {0.0, 2.3, 2.05}) {
    const std::string what = late > 0 ? "a frame late from 1.4 to " + std::to_string(late) : "on time";
    ShowDriver d;
    d.take_program(kShortLeader);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    for (; t < 1.3; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_TRUE(d.play_playlist("Q", 2, t, When::after_clip)) << what;
    for (; t < 1.4; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_EQ(d.shows(2), "a") << what;
    if (late > 0) t = late;
    for (; t < 3.0; t += 1.0 / 60) {
      d.layers.tick(t);
      const char* expected = t < 1.5 ? "a" : "q";
      if (d.shows(2) != expected) {
        ADD_FAILURE() << what << ": layer 2 shows \"" << d.shows(2) << "\" at " << t;
        break;
      }
    }
  }
}

// A (1 s) on layer 1 goes on to B; the client played B on layer 2 by itself a little after A began:
// B still plays as A ends, so A's end does not start it again, whether its run ends in the same tick
// or a frame later (started again in one tick and not a frame apart, the frames decided the show).
TEST(ShowLayersNext, ANextPlaylistStillPlayingAsItsLeaderEndsIsNotStartedAgainWhateverTheFrames) {
  for (const double b_at : {0.012, 0.03}) {
    ShowDriver d;
    d.take_program(R"({"media": {"one": {"path": "one.png", "duration": 1}},
      "playlists": [{"id": "A", "layer": 1, "next": "B", "items": [{"id": "a", "media": "one"}]},
        {"id": "B", "layer": 2, "items": [{"id": "b", "media": "one"}]}]})");
    ASSERT_TRUE(d.play_playlist("A", 1, 0.010));
    ASSERT_TRUE(d.play_playlist("B", 2, b_at));
    double t = 1.0 / 60;
    d.run(t, 1.2);
    EXPECT_EQ(d.shows(2), "") << "B played at " << b_at << " started again after A";
  }
}

// The client plays P on layer 1 for 2.0 (its moment a rounding before or after 2.0, with the lead),
// then a schedule plays Q there at 2.0: the later request wins, whichever way the rounding fell.
TEST(ShowLayersQueue, RoundingDoesNotDecideBetweenAQueuedPlayAndAScheduledOne) {
  for (const double rounding : {-1e-12, 1e-12}) {
    ShowDriver d(R"({"media": {"five": {"path": "five.png", "duration": 5}},
      "playlists": [{"id": "P", "layer": 1, "items": [{"id": "p", "media": "five"}]},
        {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "five"}]}]})", 0.05);
    double t = 1.0 / 60;
    d.run(t, 1.9);
    ASSERT_TRUE(d.play_playlist("P", 1, 1.95 + rounding));
    ScheduledSwitch s;
    s.id = "s";
    s.time = 2.0;
    s.target = PlayTarget{TargetKind::playlist, "Q", ""};
    d.layers.schedule({s});
    d.run(t, 2.2);
    EXPECT_EQ(d.shows(1), "q") << "P asked with a rounding of " << rounding;
  }
}

// Q (a 1 s picture) plays on layer 2; SP's rounds there take clip layer 1 for b, R is layer 1's own.
const char* kSwitchAtOnce = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "one": {"path": "one.png", "duration": 1}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "one"}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "red"}]}]})";

// An after switch on SP asked after q starts at once, when a frame late from 0.5 to 1.5 finds q
// over, or when it is asked inside q's last 0.3 s with a 0.3 s fade, which so fades in at once from
// the request; R is asked on SP's clip layer in the same frame: the one asked last holds layer 1
// until SP's next round.
TEST(ShowLayersLateFrame, AnAfterSwitchThatStartsAtOnceAndAPlayAskedWithItTheLaterHoldsTheLayer) {
  struct Case {
    const char* how;
    double last_on_time;  // the last frame run before the request
    double asked;  // the late frame in which both are asked; 0: the next frame on time
    double fade;  // 0: a cut
    double until;
  };
  for (const Case c : {Case{"a late frame finds q over", 0.5, 1.5, 0.0, 2.4},
                       Case{"asked inside its fade", 0.84, 0.0, 0.3, 1.6}}) {
    for (const bool switch_first : {true, false}) {
      const std::string what = std::string(c.how) + (switch_first ? ": SP after q, then R" : ": R, then SP after q");
      ShowDriver d;
      d.take_program(kSwitchAtOnce);
      ASSERT_TRUE(d.play_playlist("Q", 2, 0.0)) << what;
      double t = 0.0;
      run_through(d, t, c.last_on_time);
      t = std::max(t, c.asked);
      PlayCommand sp;
      sp.target = PlayTarget{TargetKind::playlist, "SP", ""};
      sp.when = When::after_clip;
      sp.has_transition = c.fade > 0;
      sp.transition = Transition{true, c.fade, false};
      for (int k = 0; k < 2; ++k) {
        std::string error;
        const bool first = k == 0;
        ASSERT_TRUE(first == switch_first ? d.layers.play(sp, t, error) : d.play_playlist("R", 1, t)) << what << error;
      }
      const char* item = switch_first ? "r" : "b";
      if (!d.run_checking(t, c.until, [&](double) { return d.shows(1) == item; }))
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
    }
  }
}

// SP, R on its clip layer and Q on SP's own layer, asked in one frame in either order of SP and R:
// Q replaces SP at the moment SP lands, so SP never leads its stack and layer 1 keeps R, with the
// command lead as without it.
TEST(ShowLayersLateFrame, AStackReplacedAtItsOwnMomentTakesNoClipLayer) {
  struct Case {
    bool stack_first;
    double lead;
  };
  for (const Case c : {Case{true, 0.0}, Case{true, 0.05}, Case{false, 0.0}, Case{false, 0.05}}) {
    const std::string what = std::string(c.stack_first ? "SP, R, Q" : "R, SP, Q") + ", lead " + std::to_string(c.lead);
    ShowDriver d(kRounds, c.lead);
    const double at = 0.5;
    for (const char* id : c.stack_first ? std::vector<const char*>{"SP", "R", "Q"} : std::vector<const char*>{"R", "SP", "Q"})
      ASSERT_TRUE(d.play_playlist(id, std::string(id) == "R" ? 1 : 2, at)) << what;
    double t = at;
    if (!d.run_checking(t, at + 0.4, [&](double now) {
          return now < at + c.lead || (d.shows(1) == "r" && d.shows(2) == "q");
        }))
      ADD_FAILURE() << what << ": layers 1 and 2 show \"" << d.shows(1) << "\", \"" << d.shows(2) << "\" at " << t;
  }
}

// A late frame from 1.1 finds SP's round at 2.0 begun only just before it (not queued ahead), and
// carries the client's play of R on the round's clip layer: the round gives way to R, which holds
// layer 1 until the next round.
TEST(ShowLayersLateFrame, ARoundBegunJustBeforeALateFrameGivesWayToAPlayInIt) {
  for (const double late : {2.001, 2.0015}) {
    ShowDriver d(kRounds);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    run_through(d, t, 1.1);
    t = late;
    ASSERT_TRUE(d.play_playlist("R", 1, t)) << late;
    if (!d.run_checking(t, 2.9, [&](double) { return d.shows(1) == "r"; }))
      ADD_FAILURE() << "late frame at " << late << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// Layers 1 and 2 stand empty; in one late frame the client plays SP, asks R after the clip on SP's
// clip layer (a plain play there, with or without a fade) and Q after SP's clip (which has the
// layers queue SP's round ahead): SP and R wait out the command lead and land together, and R,
// asked later, holds layer 1 until SP's next round.
TEST(ShowLayersLateFrame, AnAfterRequestOnAnEmptyClipLayerAskedAfterTheStackHoldsItWhenBothLand) {
  for (const double fade : {0.0, 0.3}) {
    const double lead = 0.05;
    ShowDriver d(kRounds, lead);
    double t = 0.0;
    run_through(d, t, 0.2);
    t = 0.5;
    ASSERT_TRUE(d.play_playlist("SP", 2, t));
    PlayCommand r;
    r.target = PlayTarget{TargetKind::playlist, "R", ""};
    r.when = When::after_clip;
    r.has_transition = fade > 0;
    r.transition = Transition{true, fade, false};
    std::string error;
    ASSERT_TRUE(d.layers.play(r, t, error)) << error;
    ASSERT_TRUE(d.play_playlist("Q", 2, t, When::after_clip));
    const double landed = t + lead;
    if (!d.run_checking(t, landed + 0.9, [&](double now) { return now < landed || d.shows(1) == "r"; }))
      ADD_FAILURE() << "fade " << fade << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// SP, and R on its clip layer 1 asked after it, come in one late frame and land together: R, the
// later request, holds layer 1 against SP's first round. Q, asked for layer 2 a frame later, lands
// after that round began and did not begin it: it must not make the round the later request and let
// b in over R.
TEST(ShowLayersLateFrame, APlayOnTheLeaderLandingAfterARoundDoesNotLetItsClipWin) {
  for (const bool then_q : {false, true}) {
    const std::string what = then_q ? "Q asked a frame later" : "nothing asked after";
    ShowDriver d(kRounds, 0.05);
    double t = 0.0;
    run_through(d, t, 0.5);
    t = 1.0;  // a late frame
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
    ASSERT_TRUE(d.play_playlist("R", 1, t)) << what;
    d.layers.tick(t);
    t += 1.0 / 60;
    if (then_q) {
      ASSERT_TRUE(d.play_playlist("Q", 2, t)) << what;
    }
    EXPECT_TRUE(d.run_checking(t, 1.6, [&](double at) { return at < 1.07 || d.shows(1) == "r"; }))
        << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// T on layer 1 runs rounds of its own stack, the next one queued ahead. In one late frame the client
// plays SP, whose stack takes layer 1 for its clip b, then asks R after the clip on layer 1. The
// late frame finds T's round already due and R waiting behind it: R, asked after SP, holds layer 1
// against b and is carried out, never lost.
TEST(ShowLayersLateFrame, AnAfterRequestWaitingBehindADueRoundHoldsTheLayerAgainstAnEarlierStack) {
  const std::string show = R"({
  "media": {"long": {"path": "long.png", "duration": 0.6}, "short": {"path": "short.png", "duration": 0.4}},
  "playlists": [
    {"id": "T", "layer": 1, "loop": true, "items": [{"id": "t0", "media": "long"},
      {"id": "t1", "media": "long", "group": "U", "transition": {"type": "fade", "ms": 300}},
      {"id": "t2", "media": "short", "group": "U"}],
     "stacks": [{"id": "U", "after": "seconds", "seconds": 0.4, "loops": 0}]},
    {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "long", "group": "S"},
      {"id": "b", "media": "short", "group": "S", "transition": {"type": "fade", "ms": 300}}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1.2, "loops": 3}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "long"}]}]})";
  struct Case {
    double lead;
    double late;  // the late frame, well past T's queued round
  };
  for (const Case c : {Case{0.0, 2.14}, Case{0.0, 2.3}}) {
    const std::string what = "lead " + std::to_string(c.lead) + ", late frame at " + std::to_string(c.late);
    ShowDriver d(show, c.lead);
    ASSERT_TRUE(d.play_playlist("T", 1, 0.0)) << what;
    double t = 0.0;
    run_through(d, t, 1.39);
    ASSERT_EQ(d.shows(1), "t1") << what;
    t = c.late;
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << what;
    bool shown = false;
    d.run_checking(t, c.late + 1.0, [&](double) {
      shown = shown || d.shows(1) == "r";
      return true;
    });
    EXPECT_TRUE(shown) << what << ": layer 1 shows \"" << d.shows(1) << "\"";
  }
}

// SP (layer 2, looping) is all one stack of a and b (on layer 1), one round of 1 s a pass: each
// pass's start is queued a pass ahead. A late frame past a pass's start brings R, asked after the
// clip on layer 1: the pass it finds due is the play it waits behind, so it is armed a lead later,
// and in that tick the next pass is queued. Q, asked on layer 1 in the next frame, late again, waits
// behind that next pass; the tick steps through R's arming, which then waits behind the same pass.
// Q is the later request and replaces R: R is never armed after Q.
TEST(ShowLayersLateFrame, AnAfterRequestIsNeverArmedAfterOneAskedLater) {
  struct Case {
    const char* what;
    double lead;
    When q_when;
  } cases[] = {{"Q after the clip", 0.05, When::after_clip},
               {"Q after the playlist", 0.05, When::after_playlist},
               {"Q after the clip, a longer lead", 0.1, When::after_clip}};
  for (const Case& c : cases) {
    ShowDriver d(R"({
      "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
                "blue": {"path": "blue.png", "duration": 5}},
      "playlists": [
        {"id": "SP", "layer": 2, "loop": true, "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
        {"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]},
        {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]}]})",
                 c.lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    double t = 0.0;
    d.run(t, 0.9);
    t = 1.2;  // late, past the pass at 1 s
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << c.what;
    d.layers.tick(t);
    t += 0.3;  // late again, past R's arming
    ASSERT_TRUE(d.play_playlist("Q", 1, t, c.q_when)) << c.what;
    const bool fine = d.run_checking(t, 2.5, [&](double) {
      const ProgramPlayer* p = d.player(1);
      return d.shows(1) != "r" && !(p->armed_switch() && p->armed_switch()->target.id == "R");
    });
    EXPECT_TRUE(fine) << c.what << ": layer 1 shows \"" << d.shows(1) << "\", R armed at " << t;
  }
}

// P loops on layer 2 (it is its own next playlist): a stack S of a with b on layer 1, three rounds of
// 0.4 s. A late frame skips 0.7 s, and the tick after it runs the stack's rounds one a tick, behind
// the show's time; the client pauses the stack in that tick. Both layers stand paused until the
// resume. Before, the paused leader's clock, past the end of the round it lagged in, ended the
// playlist as the last round was run: the stop ended the pause, P came again running, and so did b.
TEST(ShowLayersLateFrame, APauseLandingWhileItsRoundsLagHolds) {
  ShowDriver d(R"({"media": {"m": {"path": "m.png", "duration": 0.4}},
    "playlists": [{"id": "P", "layer": 2, "next": "P", "items": [
                     {"id": "a", "media": "m", "group": "S", "transition": {"type": "fade", "ms": 300}},
                     {"id": "b", "media": "m", "group": "S", "transition": {"type": "fade", "ms": 300}}],
                   "stacks": [{"id": "S", "after": "longest", "seconds": 0.7, "loops": 3}]}]})",
               0.05);
  ASSERT_TRUE(d.play_playlist("P", 2, 0.0));
  double t = 0.0;
  d.missed = [](double at) { return at > 1.81 && at < 2.51; };
  d.run(t, 2.515);
  ASSERT_TRUE(d.transport(TransportAction::pause, 2, t));
  d.run(t, t + 0.05 + 1.0 / 30);
  if (!d.run_checking(t, 4.0, [&](double) { return d.player(2)->is_paused() && d.player(1)->is_paused(); }))
    ADD_FAILURE() << "at " << t << " layer 2 shows \"" << d.shows(2) << (d.player(2)->is_paused() ? "\" paused" : "\" running")
                  << ", layer 1 \"" << d.shows(1) << (d.player(1)->is_paused() ? "\" paused" : "\" running")
                  << " with no resume asked";
  ASSERT_TRUE(d.transport(TransportAction::resume, 2, t));
  d.run(t, t + 0.2);
  EXPECT_FALSE(d.player(2)->is_paused());
  EXPECT_EQ(d.shows(2), "a");
  EXPECT_TRUE(d.errors.empty());
}

namespace {

// SP's next round is queued for a second after it began, its clip b for layer 1 over R, which the
// client played there; a millisecond before the round, or at its very moment, SP's layer is taken: a
// play of Q lands there, or T lands on layer 3 and its stack takes layer 2 for its clip u (given out
// in the frame T was asked in, or only in the one that takes both). That frame is on time or late.
// SP has left its stack by the round: b never takes layer 1, and r stays there. With no lead the
// frame that handles T's play ticks at the round's moment, as the client's play is asked before the
// round comes. Q's play lands over the round queued for its own moment; with no lead it lands as it
// is asked, and the next frame may tick at or after the round. V, a stack on layer 2 too, brings its
// own clip w to layer 1 at that moment, and w stays. T asked with no lead in a frame 5 ms before the
// round takes layer 2 in that frame's tick, and the next frame ticks only after the round's moment.
TEST(ShowLayersLateFrame, ALeaderTakenJustBeforeARoundKeepsItsClipOffTheClipLayer) {
  struct Case {
    const char* what;
    double late_from, late_to;  // frames in this span are missed
  } cases[] = {{"on time", 0.0, 0.0}, {"late frame", 1.0, 1.2}, {"long late frame", 0.97, 1.5}};
  struct Taker {
    const char* playlist;
    int layer;
    const char* on_layer_1;
    const char* on_layer_2;
    bool frame_when_asked;  // a frame ticks at the moment the taker is asked
    double before;          // how long before the round the take lands
    double lead;
  } takers[] = {{"Q", 2, "r", "q", false, 0.001, 0.05}, {"T", 3, "r", "u", false, 0.001, 0.05},
                {"T", 3, "r", "u", true, 0.001, 0.05},  {"T", 3, "r", "u", false, 0.0, 0.05},
                {"T", 3, "r", "u", true, 0.0, 0.05},    {"T", 3, "r", "u", true, 0.0, 0.0},
                {"Q", 2, "r", "q", false, 0.0, 0.05},   {"Q", 2, "r", "q", true, 0.0, 0.05},
                {"Q", 2, "r", "q", false, 0.0, 0.0},    {"Q", 2, "r", "q", true, 0.0, 0.0},
                {"Q", 2, "r", "q", false, 0.001, 0.0},  {"V", 2, "w", "v", false, 0.0, 0.05},
                {"V", 2, "w", "v", true, 0.0, 0.05},    {"V", 2, "w", "v", false, 0.0, 0.0},
                {"V", 2, "w", "v", true, 0.0, 0.0},     {"T", 3, "r", "u", true, 0.005, 0.0}};
  for (const Taker& taker : takers) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", " + taker.playlist + " takes layer 2 " +
                               (taker.before > 0 ? "just before" : "at") + " the round, lead " +
                               std::to_string(taker.lead) + (taker.frame_when_asked ? ", a frame when asked" : "");
      ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]},
        {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]},
        {"id": "T", "layer": 3, "items": [{"id": "t", "media": "blue", "group": "U"},
                                          {"id": "u", "media": "red", "group": "U"}],
         "stacks": [{"id": "U", "after": "seconds", "seconds": 1, "loops": 0}]},
        {"id": "V", "layer": 2, "items": [{"id": "v", "media": "red", "group": "W"},
                                          {"id": "w", "media": "blue", "group": "W"}],
         "stacks": [{"id": "W", "after": "seconds", "seconds": 1, "loops": 0}]})"),
                   taker.lead);
      d.missed = [&](double at) { return at > c.late_from && at < c.late_to; };
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.9);
      ASSERT_TRUE(d.play_playlist("R", 1, t)) << what;
      d.run(t, 0.99);
      ASSERT_EQ(d.shows(1), "r") << what;
      const double asked = 1.0 - taker.before;  // SP's round is due a lead after 1.0
      ASSERT_TRUE(d.play_playlist(taker.playlist, taker.layer, asked)) << what;
      if (taker.frame_when_asked) d.layers.tick(asked);
      d.run(t, 1.06);
      const auto fine = [&](double) { return d.shows(1) == taker.on_layer_1 && d.shows(2) == taker.on_layer_2; };
      if (!d.run_checking(t, 1.8, fine))
        ADD_FAILURE() << what << ": layers 1 and 2 show \"" << d.shows(1) << "\", \"" << d.shows(2) << "\" at " << t;
    }
  }
}

// SP's stack (a, and b of 5 s on clip layer 1) runs one round of 1 s, then SP goes on to c and lets b
// go; R (1 s) is asked after b's clip at 0.5 s. R takes over where b was let go, at the round's end,
// and runs its second from there, on time or in a frame late from 0.8 s to 1.3 s: in that frame it
// shows already 0.3 s in, and it is over at the same moment.
TEST(ShowLayersLateFrame, AnAfterRequestOnAClipItsStackLetsGoTakesOverAtTheRoundsEnd) {
  const char* program = R"({
    "media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "five", "group": "S"},
                                         {"id": "b", "media": "five", "group": "S"}, {"id": "c", "media": "five"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "R", "layer": 1, "items": [{"id": "r", "media": "one"}]}]})";
  for (const double lead : {0.0, 0.05}) {
    for (const bool late : {false, true}) {
      const std::string what = "lead " + std::to_string(lead) + (late ? ", late frame" : ", on time");
      ShowDriver d(program, lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << what;
      if (late) d.missed = [](double at) { return at > 0.8 && at < 1.3; };
      const double r_from = 1.0 + lead, r_to = 2.0 + lead;
      std::string found;
      const bool fine = d.run_checking(t, 2.6, [&](double at) {
        const char* want = at > r_from + 0.02 && at < r_to - 0.02 ? "r" : at > r_to + 0.02 ? "" : nullptr;
        if (want && d.shows(1) != want) found = "layer 1 shows '" + d.shows(1) + "', not '" + want + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 4 plays h (3.6 s), then its stack, whose clip on layer 3 is queued ahead for 5.0. R, asked
// after the clip on the empty layer 3, waits behind it. Before then SP on layer 2 runs its rounds and
// hands over to N, which replaces H on layer 4: N's round of 0.5 s brings n2 on layer 3, at its end N
// is over and its stack fades n2 out over 0.3 s. R, armed on n2 as it fades, comes in then; a late frame
// over that moment and the fade's end must still bring it: the stack's fade is no command replacing R.
TEST(ShowLayersLateFrame, AnAfterRequestArmedOnAClipItsStackFadesOutComesInAfterALateFrame) {
  const char* program = R"({
    "media": {"m0": {"path": "m0.png", "duration": 0.8}, "m2": {"path": "m2.png", "duration": 1.4},
              "m3": {"path": "m3.png", "duration": 1.8}},
    "playlists": [
      {"id": "SP", "layer": 2, "next": "N",
       "items": [{"id": "s1", "media": "m0", "loops": 2, "group": "S", "transition": {"type": "fade", "ms": 300}},
                 {"id": "s2", "media": "m0", "group": "S"}],
       "stacks": [{"id": "S", "after": "longest", "seconds": 1.1, "loops": 3}]},
      {"id": "R", "layer": 3, "items": [{"id": "r", "media": "m3"}]},
      {"id": "N", "layer": 4, "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "n1", "media": "m3", "group": "T", "transition": {"type": "fade", "ms": 300}},
                 {"id": "n2", "media": "m3", "group": "T"}],
       "stacks": [{"id": "T", "after": "seconds", "seconds": 0.5, "loops": 1}]},
      {"id": "H", "layer": 4, "loop": true,
       "items": [{"id": "h", "media": "m3", "loops": 2}, {"id": "h1", "media": "m0", "loops": 2, "group": "U"},
                 {"id": "h2", "media": "m2", "group": "U", "transition": {"type": "fade", "ms": 300}},
                 {"id": "h3", "media": "m3", "group": "U"}],
       "stacks": [{"id": "U", "after": "shortest", "seconds": 0.8, "loops": 0}]}]})";
  for (const bool late : {false, true}) {
    const std::string what = late ? "late frame" : "on time";
    ShowDriver d(program);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 1.4);
    ASSERT_TRUE(d.play_playlist("H", 4, t)) << what;
    d.run(t, 2.98);
    ASSERT_EQ(d.shows(3), "") << what;
    ASSERT_TRUE(d.play_playlist("R", 3, t, When::after_clip)) << what;
    if (late) d.missed = [](double at) { return at > 4.85 && at < 5.55; };
    d.run(t, 5.6);
    EXPECT_EQ(d.shows(3), "r") << what;
  }
}

// SP on layer 2 runs three rounds of 0.5 s (a, with b on clip layer 1), each queued at the start of the
// one before; E on layer 3 ends by itself and goes on to N on layer 2. Ending while the next round waits
// in the queue (at 0.8, round 3 queued for 1.0), E leaves N off: SP runs its last round. Ending within
// the last round (at 1.2), nothing waits, and N takes layer 2. A late frame over E's end and the round's
// start, which runs the round before it sees the end, does the same as on time.
TEST(ShowLayersLateFrame, ARoundQueuedAtANextPlaylistsMomentKeepsItOffInALateFrame) {
  struct Case {
    double ends;          // E's end
    double from, to;      // the frames missed
    const char* layer_2;  // what layer 2 shows at 1.3
  };
  for (const Case c : {Case{0.8, 0, 0, "a"}, Case{0.8, 0.7, 1.1, "a"}, Case{0.8, 0.7, 1.25, "a"},
                       Case{1.2, 0, 0, "n"}, Case{1.2, 1.1, 1.25, "n"}}) {
    const std::string what = "E ends at " + std::to_string(c.ends) +
                             (c.to > 0 ? ", frames missed from " + std::to_string(c.from) + " to " + std::to_string(c.to)
                                       : ", on time");
    ShowDriver d(R"({"media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
        "short": {"path": "short.png", "duration": )" + std::to_string(c.ends) + R"(}},
      "playlists": [
        {"id": "SP", "layer": 2, "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": 3}]},
        {"id": "N", "layer": 2, "items": [{"id": "n", "media": "red"}]},
        {"id": "E", "layer": 3, "next": "N", "items": [{"id": "e", "media": "short"}]}]})");
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    ASSERT_TRUE(d.play_playlist("E", 3, 0.0)) << what;
    d.missed = [&](double now) { return now > c.from && now < c.to; };
    double t = 0.0;
    d.run(t, 1.3);
    EXPECT_EQ(d.shows(2), c.layer_2) << what;
    EXPECT_EQ(d.shows(1), std::string(c.layer_2) == "a" ? "b" : "") << what;
  }
}

// SP on layer 2 plays a (1 s), then one round of its stack: b there, c on clip layer 1, over R, which
// the client played there. At 0.9 the schedule switches the empty layer 3 to T, whose stack takes
// layer 2 for u: SP leaves its stack before its round, whose clip is queued ahead for 1.0. On time,
// or in a frame late past both moments, c never comes and layer 1 keeps R.
TEST(ShowLayersLateFrame, AScheduledStackTakingTheLeadersLayerTakesBackTheRoundsClip) {
  const char* show = R"({
    "media": {"one": {"path": "one.png", "duration": 1}, "two": {"path": "two.png", "duration": 2},
              "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "one"}, {"id": "b", "media": "one", "group": "S"},
                                         {"id": "c", "media": "one", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "T", "layer": 3, "items": [{"id": "t", "media": "two", "group": "U"}, {"id": "u", "media": "two", "group": "U"}],
       "stacks": [{"id": "U", "after": "seconds", "seconds": 2, "loops": 1}]},
      {"id": "R", "layer": 1, "items": [{"id": "r", "media": "long"}]}]})";
  struct Case {
    const char* what;
    bool late;
    When when;
  };
  for (const Case c : {Case{"on time, after the clip", false, When::after_clip},
                       Case{"late, after the clip", true, When::after_clip},
                       Case{"late, at once", true, When::now}}) {
    ShowDriver d(show);
    ASSERT_TRUE(d.play_playlist("R", 1, 0.0)) << c.what;
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    ScheduledSwitch to_t;
    to_t.id = "to-t";
    to_t.time = 0.9;
    to_t.target = PlayTarget{TargetKind::playlist, "T", ""};
    to_t.when = c.when;
    d.layers.schedule({to_t});
    if (c.late) d.missed = [](double at) { return at > 0.6 && at < 1.2 - 1e-9; };
    double t = 0.0;
    if (!d.run_checking(t, 1.6, [&](double at) { return d.shows(1) == "r" && (at < 0.92 || d.shows(2) == "u"); }))
      ADD_FAILURE() << c.what << ": layers 1 and 2 show \"" << d.shows(1) << "\", \"" << d.shows(2) << "\" at " << t;
  }
}

}  // namespace

// A late frame past SP's round end finds the round over and queues the next one at its moment, as a
// pause of every layer asked in that frame is still on its way; in the next late frame SP's layer
// alone is resumed, asked before that frame's tick steps the leader into the round. On time the
// round began before the resume was asked and the mark "alone" was taken on it: the clip layer, not
// asked to resume, stays paused while the leader runs on.
TEST(ShowLayersLateFrame, ALeaderResumedAloneInALateFrameLeavesItsClipLayerPaused) {
  for (const double second_late : {1.3, 1.6}) {
    const std::string what = "second late frame at " + std::to_string(second_late);
    ShowDriver d(kRounds, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    run_through(d, t, 0.2);
    t = 1.02;
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
    d.layers.tick(t);
    t = second_late;
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t, true)) << what;
    EXPECT_TRUE(d.run_checking(t, second_late + 1.0, [&](double) { return d.player(1)->is_paused(); }))
        << what << ": layer 1 runs at " << t;
    EXPECT_FALSE(d.player(2)->is_paused()) << what;
  }
}

// SP's layer 2 is stopped in the frame SP lands, before its clip shows on layer 1, and the leader's
// stop is passed on to layer 1 for a later moment. In a late frame past it the client asks R after
// the clip on layer 1, then a pause of every layer. The stop leaves R's arming waiting for nothing
// and it is placed again: still before the pause asked after it, so R is carried out and the pause
// holds it, as on time.
TEST(ShowLayersLateFrame, AnAfterRequestPlacedAgainLandsBeforeThePauseAskedAfterIt) {
  struct Case {
    double stop_at;       // the frame the stop is asked in
    double last_on_time;  // the last frame before the late one
  };
  for (const Case c : {Case{0.045, 0.1}, Case{0.06, 0.1}, Case{0.06, 0.12}}) {
    const std::string what = "stop at " + std::to_string(c.stop_at) + ", late after " + std::to_string(c.last_on_time);
    ShowDriver d(kRounds, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    for (; t < c.stop_at; t += 1.0 / 60) d.layers.tick(t);
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t)) << what;
    run_through(d, t, c.last_on_time);
    t = 0.5;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << what;
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
    d.run(t, 0.7);
    EXPECT_EQ(d.shows(1), "r") << what;
    EXPECT_TRUE(d.player(1)->is_paused()) << what;
  }
}

// P follows itself on layer 2: a stack S of a with b on layer 1, three rounds of 1 s, so a pass ends
// at 3.0 and b ends with its round there, the next pass's b queued ahead of it. A pause of every
// layer is asked just before a late frame and lands in it, before 3.0; the frame reaches past the
// pass's end. The layers step one by one, layer 1 before its leader: b ended with its round, the
// pause found layer 1 dark and held nothing, and the next pass's b came in running while the leader
// stood paused. On time the paused leader's rounds stand still and that b is taken back.
TEST(ShowLayersLateFrame, APauseOfTheLeaderDueInALateFrameKeepsTheNextPassClipOff) {
  for (const double gap_from : {2.85, 2.9, 2.95})
    for (const double gap : {0.3, 0.75}) {
      const std::string what = "late frame from " + std::to_string(gap_from) + " for " + std::to_string(gap);
      ShowDriver d(R"({"media": {"m": {"path": "m.png", "duration": 1}},
        "playlists": [{"id": "P", "layer": 2, "next": "P", "transition": {"type": "fade", "ms": 300}, "items": [
                         {"id": "a", "media": "m", "group": "S"},
                         {"id": "b", "media": "m", "group": "S", "transition": {"type": "fade", "ms": 300}}],
                       "stacks": [{"id": "S", "after": "shortest", "seconds": 1.2, "loops": 3}]}]})",
                   0.05);
      ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
      double t = 0.0;
      d.missed = [&](double at) { return at > gap_from && at < gap_from + gap; };
      d.run(t, gap_from - 0.04);
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
      const double landed = t + 0.05;
      if (!d.run_checking(t, 5.0, [&](double at) { return at <= landed || d.shows(1).empty() || d.player(1)->is_paused(); }))
        ADD_FAILURE() << what << ": layer 1 runs \"" << d.shows(1) << "\" at " << t << " while its leader stands paused";
      EXPECT_TRUE(d.player(2)->is_paused()) << what;
    }
}

// P on layer 1 plays x (1 s) and then y (1 s), or one round of a stack S of a (0.6 s), or nothing more;
// the show has no command lead. The frames from 0.5 are missed up to a late frame in which the client
// pauses layer 1, and resumes it at 3. The pause lands on a layer whose last tick was at 0.5: it holds
// what the layer showed at its moment on time, where it stands on time, and nothing once the playlist
// was over then; so does the resume. In one case P is three rounds of S, played in the late frame over
// R (two rounds of a stack T of r, 1 s) just ahead of the pause and again after it: the pause finds the
// layer where that play put it, and the rounds of the play after run as on time.
TEST(ShowLayersLateFrame, APauseInALateFrameHoldsWhatTheLayerShowedOnTime) {
  struct Case {
    const char* what;
    const char* items;
    double late;  // the late frame
    const char* stacks = "[]";
    bool over_r = false;  // R plays first, P in the late frame before the pause
  };
  const Case cases[] = {
      {"x had gone on to y", R"([{"id": "x", "media": "one"}, {"id": "y", "media": "one"}])", 1.5},
      {"x had faded into y", R"([{"id": "x", "media": "one"}, {"id": "y", "media": "one", "transition": {"type": "fade", "ms": 300}}])", 1.5},
      {"x had gone on to y and y was over", R"([{"id": "x", "media": "one"}, {"id": "y", "media": "one"}])", 2.5},
      {"the playlist was over", R"([{"id": "x", "media": "one"}])", 1.5},
      {"x had gone on to a stack's round", R"([{"id": "x", "media": "one"}, {"id": "a", "media": "one", "group": "S"}])",
       1.3, R"([{"id": "S", "after": "seconds", "seconds": 0.6, "loops": 1}])"},
      {"x had gone on to a stack's round and the round was over", R"([{"id": "x", "media": "one"}, {"id": "a", "media": "one", "group": "S"}])",
       1.8, R"([{"id": "S", "after": "seconds", "seconds": 0.6, "loops": 1}])"},
      {"played over another stack's rounds", R"([{"id": "a", "media": "one", "group": "S"}])", 1.5,
       R"([{"id": "S", "after": "seconds", "seconds": 0.6, "loops": 3}])", true},
  };
  const double frame = 1.0 / 60;
  for (const Case& c : cases) {
    const std::string show = std::string(R"({"media": {"one": {"path": "one.png", "duration": 1}},
      "playlists": [{"id": "R", "layer": 1, "items": [{"id": "r", "media": "one", "group": "T"}],
                     "stacks": [{"id": "T", "after": "seconds", "seconds": 1, "loops": 2}]},
                    {"id": "P", "layer": 1, "items": )") + c.items + R"(, "stacks": )" + c.stacks + "}]}";
    ShowDriver d(show), plain(show);
    ASSERT_TRUE(d.play_playlist(c.over_r ? "R" : "P", 1, 0.0)) << c.what;
    ASSERT_TRUE(plain.play_playlist(c.over_r ? "R" : "P", 1, 0.0)) << c.what;
    auto position = [](const ShowDriver& s) {
      const std::vector<Picture>& pictures = s.layers.layers().at(1)->pictures;
      return pictures.empty() ? -1.0 : pictures.back().position;
    };
    // P with a fade the client gives.
    auto play_faded = [](ShowDriver& s, double at) {
      PlayCommand cmd;
      cmd.target = PlayTarget{TargetKind::playlist, "P", ""};
      cmd.layer = 1;
      cmd.has_transition = true;
      cmd.transition = Transition{true, 0.3, false};
      std::string error;
      return s.layers.play(cmd, at, error);
    };
    bool paused = false, resumed = false;
    size_t logged = 0, logged_plain = 0;
    std::string found;
    for (double t = 0.0; t < 4.0 && found.empty(); t += frame) {
      const bool late = t > 0.5 && t < c.late - 1e-9;
      if (!paused && t >= c.late - 1e-9) {
        if (c.over_r) {
          ASSERT_TRUE(play_faded(d, t)) << c.what;
        }
        if (c.over_r) {
          ASSERT_TRUE(play_faded(plain, t)) << c.what;
        }
        ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << c.what;
        ASSERT_TRUE(plain.transport(TransportAction::pause, 1, t)) << c.what;
        if (c.over_r) {
          ASSERT_TRUE(play_faded(d, t)) << c.what;
        }
        if (c.over_r) {
          ASSERT_TRUE(play_faded(plain, t)) << c.what;
        }
        logged = d.log.size();
        logged_plain = plain.log.size();
        paused = true;
      }
      if (!resumed && t >= 3.0) {
        ASSERT_TRUE(d.transport(TransportAction::resume, 1, t)) << c.what;
        ASSERT_TRUE(plain.transport(TransportAction::resume, 1, t)) << c.what;
        resumed = true;
      }
      plain.layers.tick(t);
      if (late) continue;
      d.layers.tick(t);
      found = d.differs_from(plain, 1, t);
      if (found.empty() && d.player(1)->is_paused() != plain.player(1)->is_paused())
        found = std::string("layer 1 is ") + (d.player(1)->is_paused() ? "paused" : "running") + ", in the plain show not";
      if (found.empty() && std::fabs(position(d) - position(plain)) > 1e-6)
        found = "layer 1's picture at " + std::to_string(position(d)) + ", in the plain show at " +
                std::to_string(position(plain));
      if (!found.empty()) found += " at " + std::to_string(t);
    }
    EXPECT_EQ(found, "") << c.what;
    // From the late frame's requests on, the layers log the same rounds: they go on as on time.
    auto rounds = [](const std::vector<std::string>& log, size_t from) {
      std::vector<std::string> lines;
      std::copy_if(log.begin() + static_cast<std::ptrdiff_t>(from), log.end(), std::back_inserter(lines),
                   [](const std::string& line) { return line.rfind("stack ", 0) == 0; });
      return lines;
    };
    EXPECT_EQ(rounds(d.log, logged), rounds(plain.log, logged_plain)) << c.what;
    // P played again after the pause runs all three of S's rounds from there.
    if (c.over_r) {
      EXPECT_EQ(rounds(d.log, logged).size(), 3u) << c.what;
    }
  }
}

// A late frame finds SP's round queued ahead long over; in it the client plays SP, pauses its stack
// (which catches the new pass up and queues its next round) and plays SP again at that same moment.
// The second play drops that round with the pass it replaces: its own rounds go on, as on time.
TEST(ShowLayersLateFrame, APlayAgainAfterAPauseInALateFrameRunsItsRounds) {
  struct Case {
    int loops;  // 0: for ever
    bool fade;  // the client's plays fade in
  };
  for (const Case c : {Case{0, false}, Case{0, true}, Case{2, false}, Case{2, true}}) {
    const std::string what = "loops " + std::to_string(c.loops) + (c.fade ? ", faded" : ", cut");
    const std::string show = R"({"media": {"red": {"path": "red.png", "duration": 5}, "blue": {"path": "blue.png", "duration": 5}},
      "playlists": [{"id": "SP", "layer": 2, "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "red", "group": "S"}, {"id": "c", "media": "blue"}],
        "stacks": [{"id": "S", "after": "seconds", "seconds": 0.6, "loops": )" + std::to_string(c.loops) + "}]}]}";
    ShowDriver d(show), plain(show);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    ASSERT_TRUE(plain.play_playlist("SP", 2, 0.0)) << what;
    auto play = [&](ShowDriver& s, double at) {
      PlayCommand cmd;
      cmd.target = PlayTarget{TargetKind::playlist, "SP", ""};
      cmd.layer = 2;
      cmd.has_transition = c.fade;
      cmd.transition = Transition{true, 0.3, false};
      std::string error;
      return s.layers.play(cmd, at, error);
    };
    auto start = [](const ShowDriver& s) {
      const PlayState* shown = s.player(2)->shown();
      return shown ? shown->start_engine : -1.0;
    };
    const double frame = 1.0 / 60, late = 2.3;
    bool asked = false;
    std::string found;
    for (double t = 0.0; t < 6.0 && found.empty(); t += frame) {
      if (!asked && t >= late - 1e-9) {
        for (ShowDriver* s : {&d, &plain}) {
          ASSERT_TRUE(play(*s, t)) << what;
          ASSERT_TRUE(s->transport(TransportAction::pause, 2, t)) << what;
          ASSERT_TRUE(play(*s, t)) << what;
        }
        asked = true;
      }
      plain.layers.tick(t);
      if (t > 0.5 && t < late - 1e-9) continue;
      d.layers.tick(t);
      // The leader's rounds and what follows them begin as on time.
      if (d.shows(2) != plain.shows(2) || std::fabs(start(d) - start(plain)) > 1e-6)
        found = "layer 2 shows \"" + d.shows(2) + "\" from " + std::to_string(start(d)) + ", on time \"" +
                plain.shows(2) + "\" from " + std::to_string(start(plain)) + " at " + std::to_string(t);
    }
    EXPECT_EQ(found, "") << what;
  }
}

// P on layer 1 (2 s) hands over to Q on layer 2, queued ahead; the schedule plays R on layer 1 at 1.5,
// before P runs out, so Q never comes. A late frame from 1.49 to 1.95, and a pause of layer 1 asked
// with no lead in it: the pause steps layer 1 to its moment first, and the schedule's play landed
// there, out of sight of the tick that takes back the hand-overs a play replaces; Q came in.
TEST(ShowLayersLateFrame, APauseInALateFrameLeavesTheHandOverOfAPlaylistAScheduledPlayReplacedTakenBack) {
  const char* show = R"({
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "P", "layer": 1, "next": "Q", "items": [{"id": "p", "media": "red"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "green"}]},
      {"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]}]})";
  for (const bool pause : {false, true}) {
    for (const bool late : {false, true}) {
      const std::string what = std::string(late ? "late frame" : "on time") + (pause ? ", paused" : "");
      ShowDriver d(show, 0.0);
      ScheduledSwitch s;
      s.id = "w";
      s.time = 1.5;
      s.target = PlayTarget{TargetKind::playlist, "R", ""};
      d.layers.schedule({s});
      ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
      double t = 0.0;
      d.run(t, 1.49);
      if (late)
        t = 1.95;
      else
        d.run(t, 1.95);
      if (pause) {
        ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
      }
      d.run(t, 2.6);
      EXPECT_EQ(d.shows(1), "r") << what;
      EXPECT_EQ(d.shows(2), "") << what;
    }
  }
}

// H (1 s) on layer 1 hands over to L on layer 4, fading in from 0.7 s; L's stack puts l1 on clip
// layer 3. T's stack on layer 6 takes layers 5 and 4 for its clips. At 0.8 s the operator plays T,
// stops layer 6 and maybe plays Q on layer 3. When a frame late from 0.2 s brings those with the
// hand-over, the stop passed on to layer 4 (empty as it was asked) ends T's clip that takes L's place
// there first: it is not L's stop, and L's clip layer, when L comes back, is not ended by it.
TEST(ShowLayersLateFrame, AStopOfAnotherStacksClipOnTheLeaderLeavesItsOwnClipLayer) {
  const char* json = R"({
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 2.4},
              "green": {"path": "green.png", "duration": 0.4}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "L", "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "h", "media": "red"}]},
      {"id": "L", "layer": 4, "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "l0", "media": "blue", "group": "S"}, {"id": "l1", "media": "red", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1.2, "loops": 2}]},
      {"id": "T", "layer": 6, "items": [{"id": "t0", "media": "blue", "group": "S"},
                                        {"id": "t1", "media": "red", "group": "S"},
                                        {"id": "t2", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "longest", "seconds": 0.6, "loops": 3}]},
      {"id": "Q", "layer": 3, "items": [{"id": "q", "media": "blue"}]}]})";
  struct Case {
    const char* what;
    bool late;
    bool play_q;
  } cases[] = {{"on time", false, false}, {"on time, Q asked", false, true},
               {"late frame", true, false}, {"late frame, Q asked", true, true}};
  for (const Case& c : cases) {
    ShowDriver d(json, 0.05);
    ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << c.what;
    double t = 0.0;
    d.run(t, c.late ? 0.2 : 0.79);
    t = 0.8;
    ASSERT_TRUE(d.play_playlist("T", 6, t)) << c.what;
    ASSERT_TRUE(d.transport(TransportAction::stop, 6, t)) << c.what;
    if (c.play_q) {
      ASSERT_TRUE(d.play_playlist("Q", 3, t)) << c.what;
    }
    // While L plays its stack, its clip layer shows its clip, or Q asked there.
    if (!d.run_checking(t, 1.6, [&](double) {
          return d.shows(4) != "l0" || d.shows(3) == "l1" || (c.play_q && d.shows(3) == "q");
        }))
      ADD_FAILURE() << c.what << ": layer 4 shows \"" << d.shows(4) << "\", layer 3 \"" << d.shows(3) << "\" at "
                    << t;
  }
}

// P (2 s on layer 1, played in chain C) fades out over its last 0.5 s; H (1.2 s on layer 2, from 0.4)
// goes on to P at 1.6, inside that fade. On time the layers hand over to P ahead of H's end; a late
// frame from 0.8 past H's end finds P's fade begun and starts P there as H's next playlist. Either
// way P begins again at 1.6 and plays its whole item: the fade of the pass before does not end it.
TEST(ShowLayersLateFrame, ANextPlaylistFoundDueInsideItsOwnEndFadeStartsAfresh) {
  const char* json = R"({
    "media": {"two": {"path": "red.png", "duration": 2}, "short": {"path": "green.png", "duration": 1.2}},
    "playlists": [
      {"id": "P", "layer": 1, "items": [{"id": "p", "media": "two", "end": "fade_out", "end_fade_ms": 500}]},
      {"id": "H", "layer": 2, "next": "P", "items": [{"id": "h", "media": "short"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "short"}]}],
    "chains": [{"id": "C", "playlists": ["P", "X"]}]})";
  struct Case {
    const char* what;
    double late;  // the frame after 0.8; 0: on time
  } cases[] = {{"on time", 0.0}, {"a frame late to 1.7", 1.7}, {"a frame late to 1.99", 1.99}};
  for (const Case& c : cases) {
    ShowDriver d(json);
    ASSERT_TRUE(d.play_chain("C", 1, 0.0)) << c.what;
    ASSERT_TRUE(d.play_playlist("H", 2, 0.4)) << c.what;
    double t = 0.0;
    d.run(t, 0.8);
    if (c.late > 0) t = c.late;
    if (!d.run_checking(t, 3.4, [&](double) { return d.shows(1) == "p"; }))
      ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// SP on layer 2 runs one round of 0.5 s (a, with b on clip layer 1) and is over; E on layer 3 (1 s)
// goes on to N on layer 1, cut in at 1.0 or handed over with a fade from 0.7. Q is asked for on layer 1
// after the clip or the playlist at 1.3, in a frame late from 0.1: on time it found N there and
// follows it at 3.0 (with N's fade out from 2.7). The late frame finds b's let-go before the request's moment and N's start
// after it: the switch carried out there is no reason to lose Q to N, which stood there when Q was asked.
// A short Q (0.3 s) the late frame finds already run out at 0.8 leaves the layer empty for N: the same.
TEST(ShowLayersLateFrame, AnAfterRequestInALateFrameFollowsTheNextPlaylistBegunBeforeIt) {
  struct Case {
    When when;
    bool fade;
    bool short_q;
  };
  for (const Case c : {Case{When::after_clip, false, false}, Case{When::after_clip, true, false},
                       Case{When::after_playlist, false, false}, Case{When::after_playlist, true, false},
                       Case{When::after_clip, false, true}, Case{When::after_playlist, false, true}}) {
    const std::string what = std::string(c.when == When::after_clip ? "after_clip" : "after_playlist") +
                             (c.fade ? ", N fades in" : ", N cuts in") + (c.short_q ? ", Q short" : "");
    ShowDriver d(std::string(R"({
      "media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1},
                "two": {"path": "two.png", "duration": 2}, "short": {"path": "short.png", "duration": 0.3}},
      "playlists": [
        {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "five", "group": "S"},
                                           {"id": "b", "media": "five", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": 1}]},
        {"id": "E", "layer": 3, "next": "N", "items": [{"id": "e", "media": "one"}]},
        {"id": "N", "layer": 1)") +
                 (c.fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") +
                 R"(, "items": [{"id": "n", "media": "two"}]},
        {"id": "Q", "layer": 1, "items": [{"id": "q", "media": ")" +
                 (c.short_q ? "short" : "five") + R"("}]}]})");
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    ASSERT_TRUE(d.play_playlist("E", 3, 0.0)) << what;
    double t = 0.0;
    run_through(d, t, 0.1);
    ASSERT_EQ(d.shows(1), "b") << what;
    t = 1.3;
    ASSERT_TRUE(d.play_playlist("Q", 1, t, c.when)) << what;
    // N's own fade at its end takes Q in with it.
    const double q_from = c.fade ? 2.7 : 3.0;
    std::string found;
    const bool fine = d.run_checking(t, c.short_q ? q_from + 0.2 : 3.5, [&](double at) {
      const char* want = at < q_from - 0.02 ? "n" : at > q_from + 0.02 ? "q" : nullptr;
      if (want && d.shows(1) != want) found = "layer 1 shows '" + d.shows(1) + "', not '" + want + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// On layer 2 a stack of one round of 0.6 s, its second member on clip layer 1, runs from 0.3 to 0.9,
// and what follows it fades in over the round's last 0.3 s, from 0.6: SP's own next item c, after
// O (0.3 s) went on to SP; or TP again, in looping chain C, whose one round of 0.3 s went on to LP.
// A frame late from 0.1 to within that fade, so that no step before it knew the round's end, shows
// what on-time frames show there and after: the fade, not a round standing on until the next frame.
TEST(ShowLayersLateFrame, ALastRoundALateFrameEntersLetsInWhatFadesInOverItsEnd) {
  const char* json = R"({
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 2},
              "short": {"path": "short.png", "duration": 0.3}},
    "playlists": [
      {"id": "O", "layer": 2, "next": "SP", "items": [{"id": "o", "media": "short"}]},
      {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "red", "group": "S"},
                                         {"id": "b", "media": "green", "group": "S"},
                                         {"id": "c", "media": "red", "transition": {"type": "fade", "ms": 300}}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.6, "loops": 1}]},
      {"id": "LP", "layer": 2, "items": [{"id": "la", "media": "red", "group": "L"},
                                         {"id": "lb", "media": "green", "group": "L"}],
       "stacks": [{"id": "L", "after": "seconds", "seconds": 0.6, "loops": 1}]},
      {"id": "TP", "layer": 2, "items": [{"id": "ta", "media": "red", "group": "T",
                                          "transition": {"type": "fade", "ms": 300}},
                                         {"id": "tb", "media": "short", "group": "T"}],
       "stacks": [{"id": "T", "after": "seconds", "seconds": 0.3, "loops": 1}]}],
    "chains": [{"id": "C", "playlists": ["TP", "LP"], "loop": true}]})";
  struct Row {
    const char* what;
    bool chain;   // chain C; else O, then SP
    double late;  // the frame after 0.1
  };
  const Row rows[] = {{"SP's next item, a frame late to 0.75", false, 0.75},
                      {"SP's next item, a frame late to 0.89", false, 0.89},
                      {"the chain's next playlist, a frame late to 0.75", true, 0.75},
                      {"the chain's next playlist, a frame late to 0.89", true, 0.89}};
  for (const Row& row : rows) {
    ShowDriver on_time(json), late(json);
    for (ShowDriver* d : {&on_time, &late}) {
      if (row.chain) {
        ASSERT_TRUE(d->play_chain("C", 2, 0.0)) << row.what;
      } else {
        ASSERT_TRUE(d->play_playlist("O", 2, 0.0)) << row.what;
      }
    }
    double t = 0.0;
    run_through(late, t, 0.1);
    for (double u = 0.0; u < row.late - 1e-9; u += 1.0 / 60) on_time.layers.tick(u);
    std::string differs;
    for (double u = row.late; u < row.late + 0.3 && differs.empty(); u += 1.0 / 60) {
      on_time.layers.tick(u);
      late.layers.tick(u);
      for (int layer : {2, 1})
        if (differs.empty() && late.shows(layer) != on_time.shows(layer))
          differs = "layer " + std::to_string(layer) + " shows '" + late.shows(layer) + "', on time '" +
                    on_time.shows(layer) + "', at " + std::to_string(u);
    }
    EXPECT_EQ(differs, "") << row.what;
  }
}

// SP on layer 3 leads a stack in rounds of 1 s, its clips b on layer 2 and c on layer 1. Q, asked on
// layer 2 after the playlist at 0.5 s, before SP is played again at 1.3 s, waits behind each round. In
// a frame late from 2.0 to 2.6 s the client plays SP again and then asks R after the clip on layer 1:
// R, the later request, holds layer 1 against SP's rounds until the clip it follows is over, as on
// time. The round at 2.3 s the frame skipped has Q waiting behind it, so the tick steps to just
// before it first, with R asked only at the frame's moment.
TEST(ShowLayersLateFrame, AnAfterRequestOnAClipLayerHoldsItThoughTheTickStepsToAMomentBeforeIt) {
  const std::string show = R"({
  "media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 3, "loop": true, "items": [{"id": "a", "media": "one", "group": "S"},
      {"id": "b", "media": "one", "group": "S"}, {"id": "c", "media": "one", "group": "S"}],
     "stacks": [{"id": "S", "after": "longest", "loops": 0}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "long"}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "long"}]}]})";
  struct Row {
    double lead;
    double late_from;  // the frames after it, before 2.6, are missed; none when 2.6
  };
  for (const Row row : {Row{0.0, 2.6}, Row{0.0, 2.0}, Row{0.05, 2.6}, Row{0.05, 2.0}}) {
    const std::string what = "lead " + std::to_string(row.lead) + (row.late_from < 2.6 ? ", a late frame" : ", on time");
    ShowDriver d(show, row.lead);
    d.missed = [&](double at) { return at > row.late_from && at < 2.6 - 1e-9; };
    ASSERT_TRUE(d.play_playlist("SP", 3, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.5);
    ASSERT_TRUE(d.play_playlist("Q", 2, t, When::after_playlist)) << what;
    d.run(t, 1.3);
    ASSERT_TRUE(d.play_playlist("SP", 3, t)) << what;
    d.run(t, 2.6 - 1e-9);
    t = 2.6;
    ASSERT_TRUE(d.play_playlist("SP", 3, t)) << what;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip)) << what;
    // Between the end of the clip R follows and SP's next round.
    const double from = 3.4 + row.lead, to = 3.6 + row.lead;
    if (!d.run_checking(t, to, [&](double at) { return at < from || d.shows(1) == "r"; }))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// The same show, against on-time frames: SP played again and R asked after the clip on layer 1 in a
// late frame over the round's end at 2.3 s, at moments from just past it to just before the next
// round's, with no lead (both land at once) or one. The tick first steps to just before that end for
// Q, with SP's new pass already in: the round due before the play still comes in first, so layer 1
// shows what on time it shows, c of that round up to its end, and then r.
TEST(ShowLayersLateFrame, APlayOfALeaderLandingAtOnceKeepsTheRoundDueBeforeItAsOnTime) {
  const std::string show = R"({
  "media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 3, "loop": true, "items": [{"id": "a", "media": "one", "group": "S"},
      {"id": "b", "media": "one", "group": "S"}, {"id": "c", "media": "one", "group": "S"}],
     "stacks": [{"id": "S", "after": "longest", "loops": 0}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "long"}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "long"}]}]})";
  struct Row {
    double lead;
    double asked;      // the late frame, where SP is played again and R asked
    double late_from;  // the last frame on time before it
  };
  std::vector<Row> rows;
  for (const double lead : {0.0, 0.05})
    for (const double asked : {2.36, 2.45, 2.6, 3.0, 3.25})
      for (const double late_from : {1.6, 2.1, 2.29}) rows.push_back(Row{lead, asked, late_from});
  for (const Row& row : rows) {
    const std::string what = "lead " + std::to_string(row.lead) + ", asked at " + std::to_string(row.asked) +
                             ", late from " + std::to_string(row.late_from);
    ShowDriver on_time(show, row.lead), late(show, row.lead);
    late.missed = [&](double at) { return at > row.late_from && at < row.asked - 1e-9; };
    for (ShowDriver* d : {&on_time, &late}) {
      ASSERT_TRUE(d->play_playlist("SP", 3, 0.0)) << what;
      double t = 0.0;
      d->run(t, 0.5);
      ASSERT_TRUE(d->play_playlist("Q", 2, t, When::after_playlist)) << what;
      d->run(t, 1.3);
      ASSERT_TRUE(d->play_playlist("SP", 3, t)) << what;
      d->run(t, row.asked - 1e-9);
      ASSERT_TRUE(d->play_playlist("SP", 3, row.asked)) << what;
      ASSERT_TRUE(d->play_playlist("R", 1, row.asked, When::after_clip)) << what;
    }
    std::string differs;
    bool r_came = false;
    for (double u = row.asked; u < row.asked + 1.5 && differs.empty(); u += 1.0 / 60) {
      on_time.layers.tick(u);
      late.layers.tick(u);
      r_came = r_came || late.shows(1) == "r";
      for (int layer : {3, 2, 1})
        if (differs.empty() && late.shows(layer) != on_time.shows(layer))
          differs = "layer " + std::to_string(layer) + " shows '" + late.shows(layer) + "', on time '" +
                    on_time.shows(layer) + "', at " + std::to_string(u);
      // R waits for the end of the clip it was asked over, c of the round from 2.3 s.
      if (differs.empty() && u < 3.3 + row.lead - 0.02 && late.shows(1) == "r")
        differs = "r in before the clip's end, at " + std::to_string(u);
    }
    EXPECT_EQ(differs, "") << what;
    EXPECT_TRUE(r_came) << what << ": r never came";
  }
}

// SP on layer 2 plays v, then w fading in over v's end from 0.7 s, then its stack of a and b (b on
// clip layer 1) for one round from w's end at 1.3 s. The stack is asked for once w has come in, at
// 1.0 s. P (0.6 s), played on layer 1 at 0.75 s, would hand over to N at its end at 1.35 s, after the
// round took layer 1 for b: on time b's clip, queued there from 1.0 s, keeps N out. A frame late from
// 0.75 s to past the round's start finds the round and P's coming end at once, before b is given out:
// b still takes layer 1 for its round, and P hands over nothing.
TEST(ShowLayersLateFrame, AStacksClipARoundInALateFrameGivesOutKeepsTheHandOverOffItsLayer) {
  const char* json = R"({
  "media": {"one": {"path": "one.png", "duration": 1}, "short": {"path": "short.png", "duration": 0.6},
            "long": {"path": "long.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [{"id": "v", "media": "one"},
      {"id": "w", "media": "short", "transition": {"type": "fade", "ms": 300}},
      {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "one", "group": "S"}],
     "stacks": [{"id": "S", "after": "longest", "loops": 1}]},
    {"id": "P", "layer": 1, "next": "N", "transition": {"type": "fade", "ms": 300},
     "items": [{"id": "p", "media": "short"}]},
    {"id": "N", "layer": 1, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "long"}]}]})";
  struct Row {
    double lead;
    double late_to;  // the first frame after 0.75 (none missed when 0.75)
  };
  for (const Row row : {Row{0.0, 0.75}, Row{0.0, 1.32}, Row{0.05, 0.75}, Row{0.05, 1.37}}) {
    const std::string what = "lead " + std::to_string(row.lead) + (row.late_to > 0.75 ? ", a late frame" : ", on time");
    ShowDriver d(json, row.lead);
    d.missed = [&](double at) { return at > 0.75 && at < row.late_to - 1e-9; };
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.75 - 1e-9);
    ASSERT_TRUE(d.play_playlist("P", 1, t)) << what;
    const double from = 1.4 + row.lead, to = 2.2 + row.lead;
    if (!d.run_checking(t, to, [&](double at) { return at < from || d.shows(1) == "b"; }))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
  }
}

// SP (s, 1 s) on layer 2 goes on to N (n, 2 s) there, cut in at 1.0 or faded in from 0.7; the layers
// decide on the hand-over ahead, by 0.3 with the cut and at once with the fade. Q is asked for after
// the clip on layer 2 on time or in a frame late up to 1.3. Asked before N began to come in (before
// the hand-over was decided, or after it), Q follows s at 1.0 and N never plays; asked once N came in,
// Q follows n (at 3.0, or with N's own fade out at 2.7). A late frame shows what on-time frames show.
TEST(ShowLayersLateFrame, AnAfterClipRequestFollowsTheNextPlaylistThatCameInBeforeItWasAsked) {
  struct Case {
    bool fade;
    double asked;
    double late_from;  // the last frame on time before the late one
    bool n_plays;
  };
  for (const double lead : {0.0, 0.05}) {
    for (const Case c : {Case{false, 0.2, 0.1, false}, Case{false, 0.6, 0.5, false}, Case{false, 1.1, 0.5, true},
                         Case{true, 0.5, 0.1, false}, Case{true, 0.8, 0.5, true}, Case{true, 1.1, 0.5, true}}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(c.fade ? "N fades in" : "N cuts in") + ", asked at " +
                                 std::to_string(c.asked) + ", lead " + std::to_string(lead) +
                                 (late ? ", in a frame late from " + std::to_string(c.late_from) : ", on time");
        ShowDriver d(std::string(R"({
          "media": {"one": {"path": "one.png", "duration": 1}, "two": {"path": "two.png", "duration": 2},
                    "five": {"path": "five.png", "duration": 5}},
          "playlists": [
            {"id": "SP", "layer": 2, "next": "N", "items": [{"id": "s", "media": "one"}]},
            {"id": "N", "layer": 2)") +
                         (c.fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") +
                         R"(, "items": [{"id": "n", "media": "two"}]},
            {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "five"}]}]})",
                     lead);
        ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
        const double asked = c.asked + lead;
        int k = 0;
        for (; k / 60.0 < asked; ++k)
          if (!late || k / 60.0 <= c.late_from + lead) d.layers.tick(k / 60.0);
        ASSERT_TRUE(d.play_playlist("Q", 2, asked, When::after_clip)) << what;
        for (; late && k / 60.0 < 1.3 + lead; ++k) {
        }
        const double n_from = (c.fade ? 0.7 : 1.0) + lead;
        const double q_from = c.n_plays ? (c.fade ? 2.7 : 3.0) + lead : 1.0 + lead;
        for (; k / 60.0 < 3.5; ++k) {
          const double at = k / 60.0;
          d.layers.tick(at);
          const char* want = nullptr;
          if (at < (c.n_plays ? n_from : q_from) - 0.02)
            want = "s";
          else if (c.n_plays && at > 1.02 + lead && at < q_from - 0.02)
            want = "n";
          else if (at > q_from + 0.02)
            want = "q";
          if (want && d.shows(2) != want) {
            ADD_FAILURE() << what << ": at " << at << " layer 2 shows '" << d.shows(2) << "', not '" << want << "'";
            break;
          }
        }
      }
    }
  }
}

// P on layer 5 loops: its stack runs one round of 0.6 s (p0, and p1 on clip layer 4), then P goes on to
// p2 outside the stack, and the next pass fades in 0.3 s before p2's end. The schedule asks X after
// the playlist on layer 4, where p1 plays: at the round's end the stack lets p1 go and X comes in, until
// the next pass takes layer 4 back. A frame late over the round's end and the next pass does the same:
// the switch is carried out then, not kept armed over the next pass's clip to come a round later.
TEST(ShowLayersLateFrame, AnAfterSwitchOnARoundsClipComesInAtTheRoundsEndInALateFrame) {
  const char* program = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"long": {"path": "long.png", "duration": 2.4}, "clip": {"path": "clip.png", "duration": 0.6},
              "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "P", "layer": 5, "loop": true,
       "items": [{"id": "p0", "media": "long", "group": "S", "transition": {"type": "fade", "ms": 300}},
                 {"id": "p1", "media": "clip", "group": "S"}, {"id": "p2", "media": "short"}],
       "stacks": [{"id": "S", "after": "shortest", "seconds": 1, "loops": 1}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "short"}]}]})";
  struct Case {
    const char* name;
    double switch_at;  // the scheduled switch's moment: the frame missed runs from 0.83 s to 1.45 s
  };
  const Case cases[] = {{"armed before the late frame", 0.81}, {"armed within the late frame", 0.9}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      std::vector<std::string> on_time;
      for (const bool late : {false, true}) {
        const std::string what = std::string(c.name) + ", lead " + std::to_string(lead) + (late ? ", late" : "");
        ShowDriver d(program, lead);
        ASSERT_TRUE(d.play_playlist("P", 5, 0.0)) << what;
        double t = 0.0;
        d.run(t, 0.8);
        ScheduledSwitch s;
        s.id = "w";
        s.time = c.switch_at;
        s.target = PlayTarget{TargetKind::playlist, "X", ""};
        s.when = When::after_playlist;
        d.layers.schedule({s});
        if (late) d.missed = [](double at) { return at > 0.83 && at < 1.45; };
        size_t frame = 0;
        std::string found;
        const bool fine = d.run_checking(t, 3.0, [&](double at) {
          const std::string shown = "'" + d.shows(4) + "' beside '" + d.shows(5) + "'";
          if (!late) {
            on_time.push_back(shown);
          } else {
            while (frame < on_time.size() && 0.8 + frame / 60.0 < at - 1e-9) ++frame;
            if (frame < on_time.size() && on_time[frame] != shown)
              found = "layer 4 shows " + shown + ", on time " + on_time[frame];
          }
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// The same P and X, but the client asks X after the clip on layer 4 in a late frame over the round's
// end at 1.3 s and P's next pass, whose p1 plays there again: on time X follows that p1 at its end.
// The round's end the frame went over had no switch on layer 4 to carry out, the request coming after
// it: carried out there, before it was asked, the next pass took the layer back and the request was lost.
TEST(ShowLayersLateFrame, AnAfterRequestAskedPastARoundsEndInALateFrameWaitsForTheNextPassesClip) {
  const char* program = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"long": {"path": "long.png", "duration": 2.4}, "clip": {"path": "clip.png", "duration": 0.6},
              "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "P", "layer": 5, "loop": true,
       "items": [{"id": "p0", "media": "long", "group": "S", "transition": {"type": "fade", "ms": 300}},
                 {"id": "p1", "media": "clip", "group": "S"}, {"id": "p2", "media": "short"}],
       "stacks": [{"id": "S", "after": "shortest", "seconds": 1, "loops": 1}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "short"}]}]})";
  struct Case {
    const char* name;
    double asked;  // the late frame's moment, where the client asks; the frames missed run from 1.2 s
  };
  // The next passes' p1 plays from 1.4 s to 2.0 s and from 2.1 s to 2.7 s.
  const Case cases[] = {{"over one round's end", 1.98}, {"over two rounds' ends", 2.68}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      std::vector<std::string> on_time;
      for (const bool late : {false, true}) {
        const std::string what = std::string(c.name) + ", lead " + std::to_string(lead) + (late ? ", late" : "");
        ShowDriver d(program, lead);
        ASSERT_TRUE(d.play_playlist("P", 5, 0.0)) << what;
        if (late) d.missed = [&c](double at) { return at > 1.2 && at < c.asked - 1e-9; };
        double t = 0.0;
        d.run(t, c.asked - 1e-9);
        const double asked = t;
        ASSERT_TRUE(d.play_playlist("X", 4, asked, When::after_clip)) << what;
        size_t frame = 0;
        std::string found;
        bool x_came = false;
        const bool fine = d.run_checking(t, 3.5, [&](double at) {
          const std::string shown = "'" + d.shows(4) + "' beside '" + d.shows(5) + "'";
          x_came = x_came || d.shows(4) == "x";
          if (!late) {
            on_time.push_back(shown);
          } else {
            while (frame < on_time.size() && asked + frame / 60.0 < at - 1e-9) ++frame;
            if (frame < on_time.size() && on_time[frame] != shown)
              found = "layer 4 shows " + shown + ", on time " + on_time[frame];
          }
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
        EXPECT_TRUE(x_came) << what;
      }
    }
  }
}

namespace {

// SP on layer 2 leads one round of 0.8 s with its clip b on layer 1, and ends; X (1.5 s) on layer 3
// goes on to Y on layer 1 (1 s). The client asks for Q on layer 1 after the clip at 1.7 s, when Y plays
// there: Q follows Y, however the frames came. A frame late from 0.4 to 1.7 carried Q out back at b's
// let-go, and Y, started within that frame, took the layer from it once Q had gone on to its second
// item: Q was lost. With Q of one item it already waited behind Y.
std::string layer_1_after_asking(int q_items, double lead, bool late) {
  const std::string q = q_items == 1 ? R"([{"id": "q0", "media": "one"}])"
                                     : R"([{"id": "q0", "media": "short"}, {"id": "q1", "media": "one"}])";
  ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}, "short": {"path": "short.png", "duration": 0.3},
      "long": {"path": "long.png", "duration": 1.5}, "longer": {"path": "longer.png", "duration": 2.6}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "one", "group": "K"},
        {"id": "b", "media": "longer", "group": "K"}],
       "stacks": [{"id": "K", "after": "seconds", "seconds": 0.8, "loops": 1}]},
      {"id": "Q", "layer": 1, "items": )" + q + R"(},
      {"id": "Y", "layer": 1, "items": [{"id": "y", "media": "one"}]},
      {"id": "X", "layer": 3, "next": "Y", "items": [{"id": "x", "media": "long"}]}]})",
               lead);
  if (!d.play_playlist("SP", 2, 0.0) || !d.play_playlist("X", 3, 0.0)) return "not played";
  if (late) d.missed = [](double at) { return at > 0.4 + 1e-9 && at < 1.7 - 1e-9; };
  double t = 0.0;
  d.run(t, 1.69);
  if (!d.play_playlist("Q", 1, 1.7, When::after_clip)) return "refused";
  std::string seen;  // each change on layer 1 from the asking on, with its frame
  d.run_checking(t, 4.0, [&](double at) {
    const std::string now = "'" + d.shows(1) + "'";
    if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != now) seen += " " + std::to_string(at) + " " + now;
    return true;
  });
  return seen;
}

TEST(ShowLayersLateFrame, AnAfterRequestCarriedOutBeforeItsAskingWaitsBehindTheCourseStartedThenOnItsNextItemToo) {
  for (const int q_items : {1, 2})
    for (const double lead : {0.0, 0.05}) {
      const std::string on_time = layer_1_after_asking(q_items, lead, false);
      ASSERT_EQ(on_time.rfind(" 1.700000 'y' ", 0), 0u) << on_time;
      ASSERT_NE(on_time.find("'q0'"), std::string::npos) << on_time;
      EXPECT_EQ(layer_1_after_asking(q_items, lead, true), on_time) << "Q of " << q_items << " items, lead " << lead;
    }
}

}  // namespace

// P on layer 3 plays x, then its stack: a there with its clip b on layer 2. Q is played on layer 2 and
// P asked again after the clip on layer 3, both landing in a late frame over x's end at 0.4 s, where the
// round's b was due. On time the switch, armed before that end, took the round back as it was armed,
// and Q played on. Stepped at once to the frame's moment, the layers below came first: b took layer 2
// from Q, then went with the pass the switch replaced, and layer 2 was left empty.
TEST(ShowLayersLateFrame, AnAfterSwitchArmedOnALeaderInALateFrameTakesBackTheRoundBeforeItsClipComes) {
  const char* program = R"({
    "media": {"long": {"path": "long.png", "duration": 3}, "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "P", "layer": 3, "items": [{"id": "x", "media": "short"}, {"id": "a", "media": "long", "group": "S"},
                                        {"id": "b", "media": "long", "group": "S"}],
       "stacks": [{"id": "S", "after": "shortest", "seconds": 1, "loops": 1}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "long"}]}]})";
  struct Case {
    const char* name;
    bool scheduled;  // the switch: the schedule's, due at 0.3 s, or the client's, asked at 0.2 s
    double lead;
  };
  const Case cases[] = {{"the schedule's switch", true, 0.0},
                        {"the schedule's switch", true, 0.05},
                        {"the client's request", false, 0.05}};
  for (const Case& c : cases) {
    std::vector<std::string> on_time;
    for (const bool late : {false, true}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(c.lead) + (late ? ", late" : "");
      ShowDriver d(program, c.lead);
      ASSERT_TRUE(d.play_playlist("P", 3, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.2 - 1e-9);
      ASSERT_TRUE(d.play_playlist("Q", 2, t)) << what;
      if (c.scheduled) {
        ScheduledSwitch s;
        s.id = "w";
        s.time = 0.3;
        s.target = PlayTarget{TargetKind::playlist, "P", ""};
        s.when = When::after_clip;
        d.layers.schedule({s});
      } else {
        ASSERT_TRUE(d.play_playlist("P", 3, t, When::after_clip)) << what;
      }
      if (late) d.missed = [](double at) { return at > 0.21 && at < 0.5; };
      size_t frame = 0;
      std::string found;
      bool q_came = false;
      const bool fine = d.run_checking(t, 1.5, [&](double at) {
        const std::string shown = "'" + d.shows(2) + "' beside '" + d.shows(3) + "'";
        q_came = q_came || d.shows(2) == "q";
        if (!late) {
          on_time.push_back(shown);
        } else {
          while (frame < on_time.size() && 0.2 + frame / 60.0 < at - 1e-9) ++frame;
          if (frame < on_time.size() && on_time[frame] != shown)
            found = "layer 2 shows " + shown + ", on time " + on_time[frame];
        }
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_TRUE(q_came) << what;
    }
  }
}

// P's round on layer 5 ends at 0.655 s within the frame to 0.667 s, letting its clip p1 go from layer 4,
// where the client asked X after the clip. The client's stop of layer 4, or play of Y there, lands
// at that frame's moment and ends what the switch brings: X never shows, so its stack logs no round and
// asks nothing of layer 3.
TEST(ShowLayersLateFrame, AClientsStopOrPlayOfARoundsClipLayerLandingWithTheFrameLeavesTheSwitchUnstarted) {
  const char* program = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"long": {"path": "long.png", "duration": 2.4}, "clip": {"path": "clip.png", "duration": 0.6},
              "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "P", "layer": 5, "loop": true,
       "items": [{"id": "p0", "media": "long", "group": "S"}, {"id": "p1", "media": "clip", "group": "S"},
                 {"id": "p2", "media": "short"}],
       "stacks": [{"id": "S", "after": "shortest", "seconds": 1, "loops": 1}]},
      {"id": "X", "layer": 4, "items": [{"id": "x0", "media": "long", "group": "T"},
                                        {"id": "x1", "media": "long", "group": "T"}],
       "stacks": [{"id": "T", "after": "shortest", "seconds": 1, "loops": 1}]},
      {"id": "Y", "layer": 4, "items": [{"id": "y", "media": "long"}]}]})";
  struct Case {
    const char* name;
    bool play;
    const char* layer4;  // what layer 4 shows once the client's command landed
  };
  const Case cases[] = {{"stop", false, ""}, {"play", true, "y"}};
  for (const Case& c : cases) {
    ShowDriver d(program, 0.05);
    ASSERT_TRUE(d.play_playlist("P", 5, 0.005)) << c.name;
    double t = 0.0;
    d.run(t, 0.3);
    ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_clip)) << c.name;
    d.run(t, 0.61);  // t is the frame 0.05 s before the one over the round's end
    if (c.play) {
      ASSERT_TRUE(d.play_playlist("Y", 4, t)) << c.name;
    } else {
      ASSERT_TRUE(d.transport(TransportAction::stop, 4, t, true)) << c.name;
    }
    d.run(t, 0.7);
    EXPECT_EQ(d.shows(4), c.layer4) << c.name;
    EXPECT_EQ(d.shows(3), "") << c.name;
    for (const std::string& line : d.log) EXPECT_EQ(line.find("stack T"), std::string::npos) << c.name << ": " << line;
  }
}
