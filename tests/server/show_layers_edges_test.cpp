// Edges of the layer logic where a late frame, a schedule or an item's own end meets another rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/server/show_driver.h"
#include "tests/server/show_layers_show.h"

namespace {

// R follows on layer 1, where SP's stack plays b in rounds of 1 s.
const std::string kRounds = stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})");

// The schedule's switch to R after the clip on layer 1, due at `at`.
ScheduledSwitch after_clip_to_r(double at) {
  ScheduledSwitch s;
  s.id = "r-after";
  s.time = at;
  s.target = PlayTarget{TargetKind::playlist, "R", ""};
  s.when = When::after_clip;
  return s;
}

// The client stops layer 1 alone as b plays there (the stop lands a command lead later); just after,
// R is asked after the clip on layer 1, by the client or by the schedule, and a pause of every layer
// in the same moment. R waits for the stop and is placed again as it lands, a lead after R was asked,
// with the pause: before it, as the earlier request, so the pause holds R, on time or late. In a late
// frame the schedule's switch was placed behind the pause, found the layer empty and ran R.
TEST(ShowLayersEdges, AnAfterRequestThatWaitedForAStopLandsBeforeAPauseAskedWithIt) {
  struct Case {
    bool scheduled;  // R is the schedule's switch, else the client's request
    double late_to;  // the frames from the stop to here are missed; none when 0
  };
  for (const Case c : {Case{false, 0.0}, Case{true, 0.0}, Case{false, 0.6}, Case{true, 0.6}}) {
    const std::string what = std::string(c.scheduled ? "schedule" : "client") +
                             (c.late_to > 0 ? ", late to " + std::to_string(c.late_to) : ", on time");
    ShowDriver d(kRounds, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    const double asked = 0.42;
    double t = 0.0;
    d.run(t, 0.3);
    if (c.scheduled) d.layers.schedule({after_clip_to_r(asked)});
    d.run(t, 0.4);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.transport(TransportAction::stop, 1, t, true)) << what;
    d.layers.tick(t);
    t += 1.0 / 60;
    if (c.late_to > 0) t = c.late_to;
    if (!c.scheduled) {
      ASSERT_TRUE(d.play_playlist("R", 1, asked, When::after_clip)) << what;
    }
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, asked)) << what;
    d.run(t, 0.8);
    EXPECT_EQ(d.shows(1), "r") << what;
    EXPECT_TRUE(d.player(1)->is_paused()) << what;
  }
}

// A playlist whose item plays three crossfaded loops of 1 s (each further loop starts 0.2 s before
// the last one ends), so the item runs to 2.6 s after it starts. The playlist runs out there, not
// at its first loop: an after-playlist request, or the next playlist, takes over at that end. (A
// looping playlist hands over to no next playlist; an item fading out at its end still ends it.)
TEST(ShowLayersEdges, APlaylistWhoseItemLoopsWithCrossfadesEndsAfterItsLastLoop) {
  struct Case {
    const char* what;
    const char* items;  // A's items
    bool loop;          // A loops
    bool asked;         // B asked after the playlist; else B is A's next playlist
    double end;         // where A runs out
  };
  const std::string x = R"({"id": "x", "media": "m", "loops": 3, "loop_xfade_ms": 200)";
  const std::string fades = R"(, "end": "fade_out", "end_fade_ms": 300})";
  const std::string w = R"({"id": "w", "media": "m"})";
  const Case cases[] = {
      {"last item, asked", "LAST", false, true, 2.6},
      {"last item, next playlist", "LAST", false, false, 2.6},
      {"fading out before another item, asked", "FADE_W", false, true, 2.6},
      {"fading out before another item, next playlist", "FADE_W", false, false, 2.6},
      {"looping playlist, fading out last, asked", "W_FADE", true, true, 3.6},
  };
  for (const double lead : {0.0, 0.05})
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      const std::string kind = c.items;
      const std::string items = kind == "LAST" ? x + "}" : kind == "FADE_W" ? x + fades + ", " + w : w + ", " + x + fades;
      ShowDriver d(R"({"media": {"m": {"path": "m.png", "duration": 1}, "g": {"path": "g.png", "duration": 9}},
        "playlists": [{"id": "A", "layer": 1, )" +
                       std::string(c.loop ? R"("loop": true, )" : "") + (c.asked ? "" : R"("next": "B", )") +
                       R"("items": [)" + items + R"(]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "g"}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("A", 1, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      if (c.asked) {
        ASSERT_TRUE(d.play_playlist("B", 1, t, When::after_playlist)) << what;
      }
      auto on_time = [&](double at) {
        return at < c.end - 0.05 ? d.shows(1) != "y" : at < c.end + 0.1 || d.shows(1) == "y";
      };
      if (!d.run_checking(t, c.end + 0.5, on_time))
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t << ", A runs out at " << c.end;
    }
}

// SP leads b on layer 1, which the client pauses (alone or with its stack) before a late frame or
// on time, or in the very frame of the stop, just before it; then the client stops SP's layer alone.
// That stop is not for the clip layers: b stands paused on layer 1 until its own operator resumes it,
// late frame or not. A pause asked with the stop lands with it, after a tick has passed the stop on
// ahead to layer 1: b stands as it would had the stop been passed on as it landed, where the stop
// passed on as if b ran on ended it.
TEST(ShowLayersEdges, ALeadersStopAloneLeavesItsPausedClipStanding) {
  struct Case {
    double stop_at;   // the frame the stop is asked in
    bool pause_alone;
    double late_to;   // the frames from the stop to here are missed; none when 0
    bool paused_with_stop = false;  // the pause asked in the stop's frame, not at 0.3
  };
  for (const Case c : {Case{2.02, true, 0.0}, Case{2.02, false, 0.0}, Case{2.02, true, 2.1}, Case{2.02, false, 2.2},
                       Case{2.02, true, 2.5}, Case{2.02, false, 2.5}, Case{2.5, true, 0.0}, Case{2.5, true, 3.2},
                       Case{2.5, false, 3.2}, Case{2.02, true, 0.0, true}, Case{2.02, false, 0.0, true},
                       Case{2.02, true, 2.5, true}}) {
    const std::string what = "stop at " + std::to_string(c.stop_at) + (c.pause_alone ? ", pause alone" : "") +
                             (c.paused_with_stop ? " with the stop" : "") +
                             (c.late_to > 0 ? ", late to " + std::to_string(c.late_to) : "");
    ShowDriver d(kRounds, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.3);
    if (!c.paused_with_stop) {
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, c.pause_alone)) << what;
    }
    d.run(t, c.stop_at);
    ASSERT_EQ(d.shows(1), "b") << what;
    if (c.paused_with_stop) {
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, c.pause_alone)) << what;
    }
    const double paused_from = c.paused_with_stop ? t + 0.05 - 1e-6 : 0.0;
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t, true)) << what;
    if (c.late_to > 0) {
      d.layers.tick(t);
      t = c.late_to;
    }
    auto stands = [&](double at) { return at < paused_from || (d.shows(1) == "b" && d.player(1)->is_paused()); };
    if (!d.run_checking(t, t + 1.0, stands))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\"" << (d.player(1)->is_paused() ? " paused" : "")
                    << " at " << t;
    EXPECT_EQ(d.shows(2), "") << what;
    // Its end, held by the pause, comes with the operator's resume.
    ASSERT_TRUE(d.transport(TransportAction::resume, 1, t, true)) << what;
    d.run(t, t + 1.5);
    EXPECT_EQ(d.shows(1), "") << what;
  }
}

// The schedule, sent as SP starts, has R after the clip on layer 1 at 0.42; b starts there in the
// first tick, after the switch was taken into the layer's queue, up to a second ahead, with the layer
// still empty. R waits for the clip that plays at its moment (b's pass, which outlasts the check),
// and a stop of layer 1 alone asked just before that moment ends b, not R, which then follows it.
// The switch had been turned into a plain play as the layer stood empty: R replaced b at once, and
// the stop, landing a lead later, ended R.
TEST(ShowLayersEdges, AScheduledAfterClipSwitchWaitsForTheClipPlayingAtItsMoment) {
  struct Case {
    double lead;
    double stop_asked;  // none when 0
  };
  for (const Case c : {Case{0.05, 0.0}, Case{0.0, 0.0}, Case{0.05, 0.41}, Case{0.0, 0.41}}) {
    const std::string what = "lead " + std::to_string(c.lead) +
                             (c.stop_asked > 0 ? ", stop asked at " + std::to_string(c.stop_asked) : ", no stop");
    ShowDriver d(kRounds, c.lead);
    d.layers.schedule({after_clip_to_r(0.42)});
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    if (c.stop_asked > 0) {
      d.run(t, c.stop_asked);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::stop, 1, t, true)) << what;
    }
    const double r_from = c.stop_asked > 0 ? c.stop_asked + c.lead : 9.0;
    auto fine = [&](double at) {
      if (at < 0.42) return true;
      if (at < r_from - 0.02) return d.shows(1) == "b";
      return at < r_from + 0.05 || d.shows(1) == "r";
    };
    if (!d.run_checking(t, 1.5, fine))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t
                    << (c.stop_asked > 0 ? ", R due after the stop" : ", R waits for b");
  }
}

// P plays a (red, 2 s), then b (green, 2 s) fading in over 0.3 s from 1.7; Q is asked for after the
// clip in a late frame, the last one on time at 1.5. Asked before b began to come in, Q follows a.
// Asked once b was coming in, on time the layer showed b, and Q follows b: the late frame does not
// take the request for one over a, cutting b's fade short and ending the playlist's course there.
TEST(ShowLayersEdges, AnAfterClipRequestInALateFrameFollowsTheItemThenComingIn) {
  const std::string json = R"({
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 2},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "P", "layer": 1, "items": [{"id": "a", "media": "red"},
        {"id": "b", "media": "green", "transition": {"type": "fade", "ms": 300}}]},
      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]}]})";
  struct Case {
    double asked;   // the late frame
    double q_from;  // Q's moment: the end of a, or of b
  };
  for (const double lead : {0.0, 0.05}) {
    for (const Case c : {Case{1.65, 2.0}, Case{1.8, 3.7}, Case{1.95, 3.7}}) {
      const std::string what = "lead " + std::to_string(lead) + ", asked at " + std::to_string(c.asked);
      ShowDriver d(json, lead);
      ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
      double t = 0.0;
      d.run(t, 1.5);
      ASSERT_TRUE(d.play_playlist("Q", 1, c.asked, When::after_clip)) << what;
      t = c.asked;
      std::string found;
      const bool fine = d.run_checking(t, 4.5, [&](double now) {
        const std::string want = now < c.q_from - 0.02        ? (now < 1.7 || c.q_from < 3 ? "a" : "b")
                                 : now > c.q_from + lead + 0.02 ? "q"
                                                                : "";
        if (!want.empty() && d.shows(1) != want) found = "layer 1 shows '" + d.shows(1) + "', not '" + want + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// As above, Q asked at 1.8 follows b, due to end at 3.7. SP on layer 2, played at once, runs x for
// 2.5 s and then stack S, whose clip s2 is queued ahead for layer 1 at 2.5. Asked after SP began,
// the switch holds layer 1 against that clip up to its own moment, on time or in a late frame: the
// clip does not take the layer at 2.5 and drop Q.
TEST(ShowLayersEdges, AnAfterClipRequestThatFollowsTheItemComingInHoldsTheLayerAgainstAStack) {
  const std::string json = R"({
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 2},
              "blue": {"path": "blue.png", "duration": 5}, "white": {"path": "white.png", "duration": 2.5}},
    "playlists": [
      {"id": "P", "layer": 1, "items": [{"id": "a", "media": "red"},
        {"id": "b", "media": "green", "transition": {"type": "fade", "ms": 300}}]},
      {"id": "SP", "layer": 2, "items": [{"id": "x", "media": "white"},
        {"id": "s1", "media": "blue", "group": "S"}, {"id": "s2", "media": "blue", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]}]})";
  const double asked = 1.8;
  for (const double lead : {0.0, 0.05}) {
    for (const bool late : {false, true}) {
      const std::string what = "lead " + std::to_string(lead) + (late ? ", in a late frame" : ", on time");
      ShowDriver d(json, lead);
      ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, late ? 1.5 : asked);
      ASSERT_TRUE(d.play_playlist("Q", 1, asked, When::after_clip)) << what;
      t = std::max(t, asked);
      std::string found;
      const bool fine = d.run_checking(t, 4.5, [&](double now) {
        const std::string want = now < 3.68 + lead ? "b" : now > 3.72 + lead ? "q" : "";
        if (!want.empty() && d.shows(1) != want) found = "layer 1 shows '" + d.shows(1) + "', not '" + want + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// L loops its one item a (red, 2 s) with a playlist fade of 0.3 s, which a pass of a does not make
// into the next one: that comes in at 2.0 without a fade. Q asked after the clip at 1.8, on time or
// in a late frame, follows the pass then playing, not the one after it.
TEST(ShowLayersEdges, AnAfterClipRequestOverAOneItemLoopFollowsThePassThenPlaying) {
  const std::string json = R"({
    "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "L", "layer": 1, "loop": true, "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "a", "media": "red"}]},
      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]}]})";
  const double asked = 1.8;
  for (const double lead : {0.0, 0.05}) {
    for (const bool late : {false, true}) {
      const std::string what = "lead " + std::to_string(lead) + (late ? ", in a late frame" : ", on time");
      ShowDriver d(json, lead);
      ASSERT_TRUE(d.play_playlist("L", 1, 0.0)) << what;
      double t = 0.0;
      d.run(t, late ? 1.5 : asked);
      ASSERT_TRUE(d.play_playlist("Q", 1, asked, When::after_clip)) << what;
      t = std::max(t, asked);
      std::string found;
      const bool fine = d.run_checking(t, 4.5, [&](double now) {
        const std::string want = now < 1.98 ? "a" : now > 2.02 + lead ? "q" : "";
        if (!want.empty() && d.shows(1) != want) found = "layer 1 shows '" + d.shows(1) + "', not '" + want + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// A looping playlist that is one stack of one round goes on to its next pass once a round: with a cut
// at the round's end, with a fade so that it has come in by then. A pass found over again the moment
// it began would be started again and again, hundreds of times a round.
TEST(ShowLayersEdges, ALoopingStackOfOneRoundStartsOnePassARound) {
  struct Case {
    const char* what;
    const char* fade;
    double last_start;  // of the pass shown at 5.5 s
    int passes;         // begun by then
  };
  for (const Case c : {Case{"cut", "", 5.0, 5},
                       Case{"fade", R"(, "transition": {"type": "fade", "ms": 300})", 4.9, 7}}) {
    ShowDriver d(std::string(R"({"media": {"red": {"path": "red.png", "duration": 5},
                                           "green": {"path": "green.png", "duration": 5}},
      "playlists": [{"id": "SP", "layer": 2, "loop": true, "items": [
        {"id": "a", "media": "red", "group": "S")") + c.fade + R"(}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})");
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    const int64_t first = d.player(2)->shown()->serial;
    d.run(t, 5.5);
    const PlayState* s = d.player(2)->shown();
    ASSERT_TRUE(s) << c.what;
    EXPECT_EQ(s->item.id, "a") << c.what;
    EXPECT_NEAR(s->start, c.last_start, 1e-6) << c.what;
    EXPECT_LE(s->serial - first, c.passes) << c.what;
  }
}

}  // namespace
