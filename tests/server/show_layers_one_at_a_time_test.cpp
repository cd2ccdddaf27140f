// One playlist at a time through the whole layer logic, stepped frame by frame as the engine does:
// what the layers start by themselves ends the other layers, and what the operator paused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/server/show_driver.h"

namespace {

// SP on layer 2 leads a stack S of a (red) and b (green, on clip layer 1) for one round of 1 s, then
// hands over to N (blue) on layer 1, the stack's clip layer.
std::string handed_to_the_clip_layer(bool one_at_a_time) {
  return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "next": "N", "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
    {"id": "N", "layer": 1, "items": [{"id": "n", "media": "blue"}]}]})";
}

// The operator pauses the clip layer alone. The hand-over ends the leader's layer by one playlist at
// a time, a stop of the show's own course passed on to the clip: the pause holds it, as it holds the
// leader's own end without one at a time, whether the pause landed before that stop was passed on or
// after it.
TEST(ShowLayersOneAtATime, APausedClipLayerHoldsTheLeaderStopOfTheShowsOwnCourse) {
  for (const double lead : {0.0, 0.05}) {
    for (const double pause_at : {0.3, 0.9}) {
      const std::string what = "lead " + std::to_string(lead) + ", pause at " + std::to_string(pause_at);
      ShowDriver d(handed_to_the_clip_layer(true), lead), plain(handed_to_the_clip_layer(false), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) ASSERT_TRUE(s->play_playlist("SP", 2, 0.0)) << what;
      d.run(t, pause_at);
      plain.run(u, pause_at);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
      ASSERT_TRUE(plain.transport(TransportAction::pause, 1, u, true)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 2.5, [&](double now) {
        plain.run(u, now + 1e-9);
        const ProgramPlayer* p = d.player(1);
        if (now > pause_at + lead + 0.02 && !(p && p->is_paused() && d.shows(1) == plain.shows(1)))
          found = "clip layer shows '" + d.shows(1) + "'" + (p && p->is_paused() ? " paused" : "") +
                  ", without one at a time '" + plain.shows(1) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// O on layer 1 (2 s) goes on to K on layer 2, which ends layer 1 by one playlist at a time, queued
// ahead for K's start. A late frame carries the layers past that moment, and in it the operator plays X
// on layer 1: with no command lead the play lands at once, before the tick steps the layer to the end
// queued for a moment already past, which on time came first. X shows, as it does on time.
TEST(ShowLayersOneAtATime, APlayLandingInALateFrameComesAfterTheEndQueuedForAMomentPast) {
  for (const bool fade : {false, true}) {
    for (const bool late : {false, true}) {
      const std::string what = std::string(fade ? "K fades in" : "K cuts in") + (late ? ", late frame" : "");
      const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
        "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
        "playlists": [
          {"id": "O", "layer": 1, "next": "K", "items": [{"id": "o", "media": "red"}]},
          {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}])") +
                               (fade ? R"(, "transition": {"type": "fade", "ms": 300}})" : "}") + R"(,
          {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]}]})";
      ShowDriver d(show);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
      if (late) d.missed = [](double now) { return now > 1.5 && now < 2.2; };
      d.run(t, 2.2);
      ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
      const double asked = t;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        if (d.shows(1) != "x") found = "layer 1 shows '" + d.shows(1) + "', X asked at " + std::to_string(asked);
        return found.empty() || now < asked + 1e-6;
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// SP on layer 3 runs one round of its stack (a, and b on clip layer 2) and ends at 1 s. O on layer 5
// hands over to K on layer 6, which fades in from 1.3 s: one at a time queues, ahead, the fade that
// ends layers 3 and 2 at that moment. The clip still fades out with its leader from 1 s, as it does
// without one at a time, not with that later fade.
TEST(ShowLayersOneAtATime, AClipEndsWithItsLeaderBeforeAFadeQueuedForLater) {
  auto show = [](bool one_at_a_time) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.6}},
    "playlists": [
      {"id": "SP", "layer": 3, "items": [
        {"id": "a", "media": "red", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "green", "group": "S", "transition": {"type": "fade", "ms": 300}}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "O", "layer": 5, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 6, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "k", "media": "red"}]}]})";
  };
  for (const double lead : {0.0, 0.05}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(show(true), lead), plain(show(false), lead);
    double t = 0.0, u = 0.0;
    for (ShowDriver* s : {&d, &plain}) {
      ASSERT_TRUE(s->play_playlist("SP", 3, 0.0)) << what;
      ASSERT_TRUE(s->play_playlist("O", 5, 0.0)) << what;
    }
    std::string found;
    // From the leader's end up to that later fade's moment, the clip layer shows and fades as without
    // one at a time: black 0.3 s after the leader's end.
    const bool fine = d.run_checking(t, 1.29, [&](double now) {
      plain.run(u, now + 1e-9);
      if (now < 1.0 + lead + 0.03) return true;
      found = d.differs_from(plain, 2, now);
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// O on layer 1 (2 s) is to hand over to K on layer 2, and one at a time queues ahead the stop that ends
// O there. The operator then asks X after O's playlist: the switch takes the hand-over's place and X
// fades in over O's last moments. The stop queued before it no longer ends what the operator asked
// after it: X plays on as without one at a time.
TEST(ShowLayersOneAtATime, AnAfterSwitchAskedAfterTheStopOfTheShowsOwnCourseStays) {
  auto show = [](bool one_at_a_time) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "O", "layer": 1, "next": "K", "items": [{"id": "o", "media": "red"}]},
      {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]},
      {"id": "X", "layer": 1, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "x", "media": "blue"}]}]})";
  };
  for (const double lead : {0.0, 0.05}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(show(true), lead), plain(show(false), lead);
    double t = 0.0, u = 0.0;
    for (ShowDriver* s : {&d, &plain}) ASSERT_TRUE(s->play_playlist("O", 1, 0.0)) << what;
    d.run(t, 1.5);
    plain.run(u, 1.5);
    ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_playlist)) << what;
    ASSERT_TRUE(plain.play_playlist("X", 1, u, When::after_playlist)) << what;
    std::string found;
    const bool fine = d.run_checking(t, 3.0, [&](double now) {
      plain.run(u, now + 1e-9);
      if (d.shows(1) != plain.shows(1))
        found = "layer 1 shows '" + d.shows(1) + "', without one at a time '" + plain.shows(1) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    EXPECT_EQ(plain.shows(1), "x") << what;
  }
}

// O on layer 1 (2 s) is to hand over to K on layer 2 with a fade, and one at a time queues ahead the
// fade to black that ends O there (and the stop of Z on layer 3). The hand-over is taken back, by an
// after switch to X the operator asks over O, or by a pause of every layer before O's end: the ends
// queued for K's start go with it. X follows O as without one at a time, and the paused Z keeps its
// picture and the after switch asked on it after that end was queued.
// SP on layer 4 leads a stack S of a and b (on clip layer 3) in rounds of 1.5 s for ever.
std::string handed_over_with_a_fade(bool one_at_a_time) {
  return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
  "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
  "playlists": [
    {"id": "O", "layer": 1, "next": "K", "items": [{"id": "o", "media": "red"}]},
    {"id": "K", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "k", "media": "blue"}]},
    {"id": "Z", "layer": 3, "items": [{"id": "z", "media": "blue"}]},
    {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]},
    {"id": "Y", "layer": 3, "items": [{"id": "y", "media": "blue"}]},
    {"id": "SP", "layer": 4, "items": [
      {"id": "a", "media": "blue", "group": "S"}, {"id": "b", "media": "blue", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1.5, "loops": 0}]}]})";
}

TEST(ShowLayersOneAtATime, EndsQueuedForAHandOverGoWhenItIsTakenBack) {
  struct Case {
    const char* name;
    bool pause;        // the operator pauses every layer before O's end
    int layer;         // where the after switch is asked, and what it shows at 3 s
    const char* then;
  };
  const Case cases[] = {{"after switch over O", false, 1, "x"}, {"pause, then a switch on Z", true, 3, "z"}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(handed_over_with_a_fade(true), lead), plain(handed_over_with_a_fade(false), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) {
        ASSERT_TRUE(s->play_playlist("Z", 3, 0.0)) << what;
        ASSERT_TRUE(s->play_playlist("O", 1, 0.0)) << what;
      }
      d.run(t, 1.5);
      plain.run(u, 1.5);
      if (c.pause) {
        ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
        ASSERT_TRUE(plain.transport(TransportAction::pause, 0, u)) << what;
        d.run(t, 1.6);
        plain.run(u, 1.6);
      }
      const std::string next = c.layer == 1 ? "X" : "Y";
      ASSERT_TRUE(d.play_playlist(next, c.layer, t, When::after_clip)) << what;
      ASSERT_TRUE(plain.play_playlist(next, c.layer, u, When::after_clip)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        plain.run(u, now + 1e-9);
        if (d.shows(c.layer) != plain.shows(c.layer))
          found = "layer " + std::to_string(c.layer) + " shows '" + d.shows(c.layer) + "', without one at a time '" +
                  plain.shows(c.layer) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(c.layer), c.then) << what;
    }
  }
}

// O on layer 1 (2 s) hands over to K on layer 2, and one at a time queues ahead the end of Z on
// layer 3 for K's start: a fade to black when K fades in, a stop when it cuts in. The operator asks Y
// after Z once that end is queued: the later command, it follows Z as Z ends, as after the operator's
// own stop or fade. So on layer 3 as the clip of SP's stack, whose leader one at a time ends: the clip
// layer, stopped alone before that end was queued, took the leader's end ahead for the clip that
// comes back with the next round; Y is asked while that clip is queued, or over it.
TEST(ShowLayersOneAtATime, AnAfterSwitchAskedOnceTheShowsOwnEndIsQueuedFollowsIt) {
  struct Case {
    const char* name;
    const char* played;  // on layer 3, or leading its stack from layer 4
    double asked;
  };
  const Case cases[] = {{"over Z", "Z", 1.5}, {"clip queued", "SP", 1.3}, {"over the clip", "SP", 1.7}};
  for (const Case& c : cases) {
    for (const bool fade : {true, false}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.name) + (fade ? ", fade" : ", cut") + ", lead " + std::to_string(lead);
        std::string show = handed_over_with_a_fade(true);
        const std::string k_fade = R"("transition": {"type": "fade", "ms": 300}, )";
        if (!fade) show.replace(show.find(k_fade), k_fade.size(), "");
        const bool clip = std::string(c.played) == "SP";
        ShowDriver d(show, lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist(c.played, clip ? 4 : 3, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
        if (clip) {
          d.run(t, 0.5);
          ASSERT_TRUE(d.transport(TransportAction::stop, 3, t, true)) << what;
        }
        d.run(t, c.asked);
        ASSERT_TRUE(d.play_playlist("Y", 3, t, When::after_playlist)) << what;
        d.run(t, 2.6);
        EXPECT_EQ(d.shows(3), "y") << what;
        EXPECT_EQ(d.shows(2), "k") << what;
      }
    }
  }
}

// O on layer 1 (2 s) hands over to K on layer 2, which fades in from 1.7 s; one at a time ends Z on
// layer 3 for K's start, landing a command lead after it. The operator asks X after O's clip or
// playlist in the frame after K came in, before that end lands: K plays on, and so Z still goes, as
// with no lead.
// The switch took back the ends of a hand-over already begun, and Z played on beside K.
TEST(ShowLayersOneAtATime, AnAfterSwitchAskedOnceTheHandOverBeganLeavesItsEnds) {
  for (const When when : {When::after_clip, When::after_playlist}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(when == When::after_clip ? "after clip" : "after playlist") +
                               ", lead " + std::to_string(lead);
      ShowDriver d(handed_over_with_a_fade(true), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("Z", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
      // Asked in the first frame that shows K.
      d.run_checking(t, 2.5, [&](double) { return d.shows(2).empty(); });
      ASSERT_EQ(d.shows(2), "k") << what << ": K has not begun";
      t += 1.0 / 60;
      ASSERT_TRUE(d.play_playlist("X", 1, t, when)) << what;
      d.run(t, 2.5);
      EXPECT_EQ(d.shows(2), "k") << what;
      EXPECT_EQ(d.shows(3), "") << what;
      EXPECT_EQ(d.shows(1), "x") << what;
    }
  }
}

// O on layer 1 (2 s) hands over to K on layer 2, and one at a time queues ahead the end of Z on layer 3
// for K's start: a fade to black when K fades in, a stop when it cuts in. The operator then plays Y, or Z
// again, on layer 3, and may pause that layer: what the play began is not what that end was queued for,
// and stays (paused when asked), whether the end is a stop or a fade.
TEST(ShowLayersOneAtATime, APlayAskedAfterTheShowsOwnEndWasQueuedStaysWhetherItCutsOrFades) {
  for (const bool fade : {true, false}) {
    for (const char* played : {"Y", "Z"}) {
      for (const bool pause : {false, true}) {
        for (const double lead : {0.0, 0.05}) {
          const std::string what = std::string(fade ? "fade" : "cut") + ", play " + played + (pause ? ", paused" : "") +
                                   ", lead " + std::to_string(lead);
          std::string show = handed_over_with_a_fade(true);
          const std::string k_fade = R"("transition": {"type": "fade", "ms": 300}, )";
          if (!fade) show.replace(show.find(k_fade), k_fade.size(), "");
          ShowDriver d(show, lead);
          double t = 0.0;
          ASSERT_TRUE(d.play_playlist("Z", 3, 0.0)) << what;
          ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
          d.run(t, 1.5);
          ASSERT_TRUE(d.play_playlist(played, 3, t)) << what;
          if (pause) {
            d.run(t, 1.6);
            ASSERT_TRUE(d.transport(TransportAction::pause, 3, t)) << what;
          }
          d.run(t, 2.6);
          EXPECT_EQ(d.shows(2), "k") << what;
          EXPECT_EQ(d.shows(3), std::string(played) == "Y" ? "y" : "z") << what;
          EXPECT_EQ(d.player(3) && d.player(3)->is_paused(), pause) << what;
        }
      }
    }
  }
}

// O on layer 1 (1 s) goes on to itself, its next playlist, which ends Q on layer 2 by one playlist at
// a time as it starts. The schedule asks for O again at 1.2 s, after the clip or at once. A late frame
// carries the layers past both moments in one tick, and the switch finds the layer empty before the
// layers see O's end: both layers still show what on-time frames show (on time the next O began
// first and ended Q, and the switch armed over it; a play of the schedule sat queued ahead instead).
TEST(ShowLayersOneAtATime, ASwitchOfTheScheduleInALateFrameShowsAsOnTime) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "O", "layer": 1, "next": "O", "items": [{"id": "o", "media": "red"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]}]})";
  for (const When when : {When::after_clip, When::now}) {
    const std::string what = when == When::now ? "at once" : "after the clip";
    ShowDriver late(show), on_time(show);
    double t = 0.0, u = 0.0;
    for (ShowDriver* d : {&late, &on_time}) {
      ASSERT_TRUE(d->play_playlist("O", 1, 0.0)) << what;
      ASSERT_TRUE(d->play_playlist("Q", 2, 0.0)) << what;
      ScheduledSwitch s;
      s.id = "w";
      s.time = 1.2;
      s.target = PlayTarget{TargetKind::playlist, "O", ""};
      s.when = when;
      d->layers.schedule({s});
    }
    late.missed = [](double now) { return now > 0.8 && now < 1.5; };
    late.run(t, 1.6);
    on_time.run(u, t + 1e-9);
    EXPECT_EQ(late.shows(2), on_time.shows(2)) << what;
    EXPECT_EQ(late.shows(1), on_time.shows(1)) << what;
  }
}

// H on layer 2 (2 s) hands over to N on layer 3; E on layer 1 (0.5 s, from 0.6 s) starts itself again
// as it ends at 1.1 s, which ends layer 2 before H runs out: no hand-over comes, as H never runs out.
// A late frame from before E's end to past the moment the hand-over is first queued (1.25 s) gives the
// same show: N never plays.
TEST(ShowLayersOneAtATime, AnEndInALateFrameKeepsOffTheHandOverItStopsAsOnTime) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 0.5}, "green": {"path": "green.png", "duration": 2},
              "blue": {"path": "blue.png", "duration": 2}},
    "playlists": [
      {"id": "E", "layer": 1, "next": "E", "items": [{"id": "e", "media": "red"}]},
      {"id": "H", "layer": 2, "next": "N", "items": [{"id": "h", "media": "green"}]},
      {"id": "N", "layer": 3, "items": [{"id": "n", "media": "blue"}]}]})";
  for (const double lead : {0.0, 0.05}) {
    for (const bool late : {false, true}) {
      const std::string what = "lead " + std::to_string(lead) + (late ? ", late frame" : ", on time");
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 2, 0.0)) << what;
      d.run(t, 0.6);
      ASSERT_TRUE(d.play_playlist("E", 1, t)) << what;
      if (late) d.missed = [](double now) { return now > 1.05 && now < 1.5; };
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        if (d.shows(3) == "n") found = "layer 3 shows N";
        if (now > 1.6 && d.shows(2) != "") found = "layer 2 shows '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// E on layer 2 (0.7 s) starts itself again as it ends, which ends what layer 1 shows of another
// playlist by one playlist at a time; a chain is no playlist, and plays on. Layer 1 plays A (1 s) in
// chain C, or A itself, and the operator asks X after A's clip. A late frame carries the layers over
// E's end and A's: the switch, carried out first in the tick, followed what stood at E's end, and X
// shows after the chain as on time (until E's next end), and not after the playlist, which that end
// took away.
TEST(ShowLayersOneAtATime, AnAfterSwitchOverAChainCarriedOutInALateFrameStaysAsOnTime) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "green": {"path": "green.png", "duration": 0.7},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 1, "items": [{"id": "a", "media": "red"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]},
      {"id": "E", "layer": 2, "next": "E", "items": [{"id": "e", "media": "green"}]}],
    "chains": [{"id": "C", "playlists": ["A"], "loop": true}]})";
  for (const TargetKind kind : {TargetKind::chain, TargetKind::playlist}) {
    for (const bool late : {false, true}) {
      const std::string what = std::string(kind == TargetKind::chain ? "chain" : "playlist") +
                               (late ? ", late frame" : ", on time");
      ShowDriver d(show);
      double t = 0.0;
      PlayCommand play;
      play.target = PlayTarget{kind, kind == TargetKind::chain ? "C" : "A", ""};
      play.layer = 1;
      std::string error;
      ASSERT_TRUE(d.layers.play(play, 0.0, error)) << what << ": " << error;
      ASSERT_TRUE(d.play_playlist("E", 2, 0.0)) << what;
      d.run(t, 0.2);
      ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_clip)) << what;
      if (late) d.missed = [](double now) { return now > 0.4 && now < 1.2; };
      d.run(t, 1.3);
      EXPECT_EQ(d.shows(1), kind == TargetKind::chain ? "x" : "") << what;
      EXPECT_EQ(d.shows(2), "e") << what;
    }
  }
}

// O on layer 1 (1 s) goes on to itself, its next playlist, which ends Q on layer 2 as it starts. The
// schedule plays X on layer 1 at once just after O's end: that switch waits in the layer's queue from
// a second ahead, so on time O's end finds a play queued there, O does not start again, and Q stays.
// A late frame over both moments carries the switch out before the tick sees O's end: Q stays as well.
TEST(ShowLayersOneAtATime, APlayOfTheScheduleQueuedAtANextPlaylistsMomentKeepsItOffInALateFrame) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "O", "layer": 1, "next": "O", "items": [{"id": "o", "media": "red"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]}]})";
  for (const double at : {1.02, 1.2}) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool late : {false, true}) {
        const std::string what = "switch at " + std::to_string(at) + ", lead " + std::to_string(lead) +
                                 (late ? ", late frame" : ", on time");
        ShowDriver d(show, lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("Q", 2, 0.0)) << what;
        ScheduledSwitch s;
        s.id = "x";
        s.time = at;
        s.target = PlayTarget{TargetKind::playlist, "X", ""};
        d.layers.schedule({s});
        if (late) d.missed = [](double now) { return now > 0.8 && now < 1.5; };
        d.run(t, 2.5);
        EXPECT_EQ(d.shows(1), "x") << what;
        EXPECT_EQ(d.shows(2), "q") << what;
      }
    }
  }
}

// O (0.6 s) plays on layer 1 in a looping chain C of O and O, or alone, looping; E on layer 2 (1 s)
// starts itself again at 1 s, cutting or fading in, which ends layer 1 by one playlist at a time only
// where it plays a playlist, not a chain. A late frame carries the layers from 0.9 s to 1.25 s; in it
// the operator asks X after the clip, which the tick carries out (O's pass ended at 1.2 s), before it
// finds E's end. What layer 1 played at E's end decides, as on time: the chain plays on and X follows
// it; the playlist is ended, and X, asked after that, comes in on the empty layer.
TEST(ShowLayersOneAtATime, AnAfterSwitchALateTickCarriedOutFollowsWhatTheLayerPlayedThen) {
  auto show = [](bool fade) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 0.6}, "green": {"path": "green.png", "duration": 1},
              "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "O", "layer": 1, "loop": true, "items": [{"id": "o", "media": "red"}]},
      {"id": "E", "layer": 2, "next": "E", )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "e", "media": "green"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]}],
    "chains": [{"id": "C", "playlists": ["O", "O"], "loop": true}]})";
  };
  for (const bool chain : {true, false}) {
    for (const bool fade : {false, true}) {
      for (const bool late : {false, true}) {
        for (const double lead : {0.0, 0.05}) {
          const std::string what = std::string(chain ? "chain" : "playlist") + (fade ? ", E fades in" : ", E cuts in") +
                                   (late ? ", late frame" : ", on time") + ", lead " + std::to_string(lead);
          ShowDriver d(show(fade), lead);
          double t = 0.0;
          PlayCommand first;
          first.target = PlayTarget{chain ? TargetKind::chain : TargetKind::playlist, chain ? "C" : "O", ""};
          first.layer = 1;
          std::string error;
          ASSERT_TRUE(d.layers.play(first, 0.0, error)) << what << ": " << error;
          ASSERT_TRUE(d.play_playlist("E", 2, 0.0)) << what;
          if (late) d.missed = [](double now) { return now > 0.9 && now < 1.25; };
          d.run(t, 1.25);
          ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_clip)) << what;
          const double asked = t;
          std::string found;
          // Up to E's next end, at 2 s, which ends X.
          const bool fine = d.run_checking(t, 1.95, [&](double now) {
            if (now > asked + lead + 0.02 && d.shows(1) != "o" && d.shows(1) != "x")
              found = "layer 1 shows '" + d.shows(1) + "'";
            return found.empty();
          });
          EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
          EXPECT_EQ(d.shows(1), "x") << what;
        }
      }
    }
  }
}

// A on layer 4 plays its one clip; E on layer 2 (two items, 1 s) hands over to K on layer 3, which ends
// layer 4 by one playlist at a time at 1 s. At 1.5 s the operator asks K after the clip on layer 3 and X
// after the clip on layer 4: on time layer 4 stands empty then, X comes in at once, and its stack takes
// layer 3 for its clip over K, the later command. A late frame from 0.4 s (before the hand-over is
// queued) brings both requests before the tick: K comes in at once on the empty layer 3, and X fades in
// ahead of A's clip end (or takes over at it) before the tick finds E's end. That end's stop of layer 4,
// for a moment before X was asked, leaves X and its clip playing, as on time.
TEST(ShowLayersOneAtATime, AnAfterSwitchAskedPastAStartsMomentInALateFrameOutlivesItsEnd) {
  struct Case {
    const char* what;
    double a_seconds;
    bool x_fades;
  };
  const Case cases[] = {
      {"X fades in ahead of A's clip end", 1.6, true},
      {"A's clip ends in the late frame, X cuts in", 1.4, false},
  };
  for (const Case& c : cases) {
    const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": )") +
                             std::to_string(c.a_seconds) + R"(},
                "grey": {"path": "grey.png", "duration": 0.5}, "blue": {"path": "blue.png", "duration": 30}},
      "playlists": [
        {"id": "A", "layer": 4, "items": [{"id": "a", "media": "red"}]},
        {"id": "E", "layer": 2, "next": "K", "items": [{"id": "e1", "media": "grey"}, {"id": "e2", "media": "grey"}]},
        {"id": "K", "layer": 3, "items": [{"id": "k", "media": "blue"}]},
        {"id": "X", "layer": 4, )" + (c.x_fades ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                             R"("items": [{"id": "x1", "media": "blue", "group": "S"}, {"id": "x2", "media": "blue", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]}]})";
    for (const bool late : {false, true}) {
      const std::string what = std::string(c.what) + (late ? ", late frame" : ", on time");
      ShowDriver d(show);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("A", 4, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("E", 2, 0.0)) << what;
      if (late) d.missed = [](double now) { return now > 0.4 && now < 1.5; };
      d.run(t, 1.5);
      ASSERT_TRUE(d.play_playlist("K", 3, t, When::after_clip)) << what;
      ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_clip)) << what;
      d.run(t, 2.5);
      EXPECT_EQ(d.shows(4), "x1") << what;
      EXPECT_EQ(d.shows(3), "x2") << what;
    }
  }
}

// O on layer 1 (output B) hands over to K on layer 2, whose 0.05 s go on to F on layer 3 (through G,
// another 0.05 s, on layer 4, where asked), which fades in over every output. X on layer 5 (output A)
// is gone before F comes: K's start ends it (cut, or faded out as K fades in), or it runs out by
// itself (cut, or faded out at its end). The schedule plays Y on layer 5 after F began. A frame late over all of it finds layer 5
// with Y, begun after F's moment, as on time F found the layer empty: F's fade is for nothing there,
// and Y plays on.
TEST(ShowLayersOneAtATime, AStartInALateFrameLeavesALayerEmptiedBeforeItsMomentToWhatCameAfter) {
  struct Case {
    const char* what;
    const char* x_ends;  // "cut" or "fade" by K's start; "runs out" or "fades out" at 1.02 s
    bool through_g;
    double late_from;    // the last frame before the late one to 1.5 s; from 0.25 K is handed over ahead
    double y_at;
  };
  for (const Case c : {Case{"K cuts X, handed over ahead", "cut", false, 0.9, 1.2},
                       Case{"K cuts X, started in the late frame", "cut", false, 0.2, 1.2},
                       Case{"K cuts X, F two starts later", "cut", true, 0.2, 1.12},
                       Case{"K cuts X, Y just after F", "cut", false, 0.9, 1.07},
                       Case{"K fades X out, handed over ahead", "fade", false, 0.9, 1.2},
                       Case{"K fades X out, started in the late frame", "fade", false, 0.2, 1.2},
                       Case{"X runs out", "runs out", false, 0.9, 1.2},
                       Case{"X runs out, F two starts later", "runs out", true, 0.2, 1.2},
                       Case{"X fades out at its end", "fades out", false, 0.9, 1.2}}) {
    const std::string x_ends = c.x_ends;
    const bool by_itself = x_ends == "runs out" || x_ends == "fades out";
    const std::string k_entry = by_itself            ? R"(, "targets": ["o:B"])"
                                : x_ends == "fade" ? R"(, "transition": {"type": "fade", "ms": 20})"
                                                   : "";
    const std::string show = std::string(R"({"one_at_a_time": true,
      "media": {"red": {"path": "red.png", "duration": 1}, "brief": {"path": "brief.png", "duration": 0.05},
                "x": {"path": "x.png", "duration": )") + (by_itself ? "1.02" : "30") + R"(},
                "blue": {"path": "blue.png", "duration": 30}},
      "playlists": [
        {"id": "O", "layer": 1, "next": "K", "targets": ["o:B"], "items": [{"id": "o", "media": "red"}]},
        {"id": "K", "layer": 2, "next": ")" + (c.through_g ? "G" : "F") + "\"" + k_entry +
                             R"(, "items": [{"id": "k", "media": "brief"}]},
        {"id": "G", "layer": 4, "next": "F", "items": [{"id": "g", "media": "brief"}]},
        {"id": "F", "layer": 3, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "f", "media": "blue"}]},
        {"id": "X", "layer": 5, "targets": ["o:A"], "items": [{"id": "x", "media": "x")" +
                             (x_ends == "fades out" ? R"(, "end": "fade_out", "end_fade_ms": 100)" : "") + R"(}]},
        {"id": "Y", "layer": 5, "items": [{"id": "y", "media": "blue"}]}]})";
    ShowDriver d(show), on_time(show);
    for (ShowDriver* s : {&d, &on_time}) {
      s->layers.set_outputs({"A", "B"}, 1920, 1080);
      ASSERT_TRUE(s->play_playlist("O", 1, 0.0)) << c.what;
      ASSERT_TRUE(s->play_playlist("X", 5, 0.0)) << c.what;
      ScheduledSwitch y;
      y.id = "y";
      y.time = c.y_at;
      y.target = PlayTarget{TargetKind::playlist, "Y", ""};
      s->layers.schedule({y});
    }
    d.missed = [&](double now) { return now > c.late_from + 0.01 && now < 1.5; };
    double t = 0.0, u = 0.0;
    std::string found;
    const bool fine = d.run_checking(t, 2.0, [&](double now) {
      on_time.run(u, now + 1e-9);
      for (int layer = 1; layer <= 5 && now > 1.5; ++layer) found += d.differs_from(on_time, layer, now);
      return found.empty();
    });
    EXPECT_TRUE(fine) << c.what << ": at " << t << " " << found;
    EXPECT_EQ(on_time.shows(5), "y") << c.what;
  }
}

// SP on layer 2 runs rounds of 1 s of its stack (a, and b on clip layer 1) for ever. H on layer 4
// hands over to N on layer 3, which fades in over 0.3 s up to H's end; one at a time fades layers 2
// and 1 to black with it. H of 2.15 s: SP's next round comes at 2 s, inside that fade: the fade goes
// on over it, and the stack is gone once N is in. Restarted there, SP played on beside N. H of 1.9 s
// or 1.99 s: the next round, queued while the fade ran, is due just after it ends: it goes with the
// playlist the fade ended, as with a stop. A frame that took in both (a late one, or one the fade's
// end just missed) let it in, and it started SP again on the layers left dark, beside N.
TEST(ShowLayersOneAtATime, AFadeToBlackGoesOnOverTheStacksNextRound) {
  struct Case {
    const char* what;
    const char* h;  // H's length
    double end;
  } cases[] = {{"the round inside the fade", "2.15", 2.15}, {"the round just after the fade", "1.9", 1.9},
               {"the round in the frame the fade ends in", "1.99", 1.99}};
  for (const Case& c : cases) {
    const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}, "short": {"path": "short.png", "duration": )") +
                             c.h + R"(}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
      {"id": "H", "layer": 4, "next": "N", "items": [{"id": "h", "media": "short"}]},
      {"id": "N", "layer": 3, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "blue"}]}]})";
    for (const bool late : {false, true}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.what) + (late ? ", a late frame over the round, " : ", on time, ") +
                                 "lead " + std::to_string(lead);
        ShowDriver d(show, lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("H", 4, 0.0)) << what;
        if (late) d.missed = [](double now) { return now > 1.95 && now < 2.1; };
        std::string found;
        const bool fine = d.run_checking(t, 3.5, [&](double now) {
          if (now > c.end + lead + 0.05 && (d.shows(2) != "" || d.shows(1) != "" || d.shows(3) != "n"))
            found = "layers 3, 2 and 1 show '" + d.shows(3) + "', '" + d.shows(2) + "' and '" + d.shows(1) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// SP on layer 2 runs rounds of 1 s of its stack (a, and b on clip layer 1) for ever; the operator asks
// there for X after the clip, which waits behind each next round. H on layer 4 hands over to N on
// layer 3, and one at a time stops layers 2 and 1 at N's start (or, N fading in, fades them to black
// with it). The switch, asked long before that start was decided, followed the pass the stop or fade
// ends and goes with it, as under the operator's stop: left waiting behind the round the end took
// away, it came in on the emptied layer and played X beside N.
TEST(ShowLayersOneAtATime, TheShowsOwnEndTakesAnAfterSwitchWaitingBehindTheStacksNextRound) {
  struct Case {
    const char* what;
    const char* h;  // H's length
    double end;
  } cases[] = {{"the next round just after the end", "2.99", 2.99}, {"the next round 0.5 s after it", "2.5", 2.5}};
  for (const Case& c : cases) {
    for (const bool fade : {false, true}) {
      const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
                "blue": {"path": "blue.png", "duration": 5}, "short": {"path": "short.png", "duration": )") +
                               c.h + R"(}},
      "playlists": [
        {"id": "SP", "layer": 2, "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
        {"id": "H", "layer": 4, "next": "N", "items": [{"id": "h", "media": "short"}]},
        {"id": "N", "layer": 3, )" + std::string(fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                               R"("items": [{"id": "n", "media": "blue"}]},
        {"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]}]})";
      for (const bool late : {false, true}) {
        for (const double lead : {0.0, 0.05}) {
          const std::string what = std::string(c.what) + (fade ? ", N fading in" : "") +
                                   (late ? ", a late frame over the end, " : ", on time, ") + "lead " +
                                   std::to_string(lead);
          ShowDriver d(show, lead);
          double t = 0.0;
          ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
          ASSERT_TRUE(d.play_playlist("H", 4, 0.0)) << what;
          d.run(t, 1.2);
          ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_clip)) << what;
          if (late) d.missed = [&](double now) { return now > c.end - 0.3 && now < c.end + 0.1; };
          std::string found;
          const bool fine = d.run_checking(t, 4.5, [&](double now) {
            if (now > c.end + lead + 0.05 && (d.shows(2) != "" || d.shows(1) != "" || d.shows(3) != "n"))
              found = "layers 3, 2 and 1 show '" + d.shows(3) + "', '" + d.shows(2) + "' and '" + d.shows(1) + "'";
            return found.empty();
          });
          EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
        }
      }
    }
  }
}

// H on layer 4 (2 s) hands over to N on layer 3 (fading in or cutting in); X on layer 1.
std::string hand_over_beside_x(bool fade) {
  return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 4, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "N", "layer": 3, )") +
         (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "blue"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]}]})";
}

// H on layer 4 (2 s) hands over to N on layer 3, queued ahead with the ends one playlist at a time
// calls for at N's moment. In the frame whose tick queues them the operator plays X on empty layer 1:
// it lands a command lead later, before N's moment. N's start ends it, as it ends whatever plays when
// it comes in; left out of those ends, X played on beside N.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAPlayAskedBeforeItThatLandsBeforeItsMoment) {
  const auto show = hand_over_beside_x;
  for (const bool fade : {false, true}) {
    for (const double lead : {0.05, 0.1}) {
      const std::string what = std::string(fade ? "N fades in" : "N cuts in") + ", lead " + std::to_string(lead);
      // The frame whose tick queues the hand-over.
      ShowDriver probe(show(fade), lead);
      double queued = 0.0;
      ASSERT_TRUE(probe.play_playlist("H", 4, 0.0)) << what;
      while (queued < 2.0 && !(probe.player(3) && probe.player(3)->has_queued_play())) probe.run(queued, queued + 1e-9);
      ASSERT_LT(queued, 2.0) << what << ": no hand-over queued ahead";
      queued -= 1.0 / 60;
      ShowDriver d(show(fade), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 4, 0.0)) << what;
      d.run(t, queued - 1e-6);
      ASSERT_FALSE(d.player(3) && d.player(3)->has_queued_play()) << what;
      ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
      const double n_in = 2.0 + lead - (fade ? 0.3 : 0.0);
      ASSERT_LT(t + lead, n_in) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        if (now > t + lead + 0.02 && now < n_in - 0.02 && d.shows(1) != "x") found = "X is not in";
        if (now > n_in + lead + (fade ? 0.3 : 0.0) + 0.05 && (d.shows(3) != "n" || d.shows(1) != ""))
          found = "layers 3 and 1 show '" + d.shows(3) + "' and '" + d.shows(1) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// Two hand-overs queued ahead, each in its tick: H1 (layer 6, output A) to N1 on empty layer 2, due
// at 1 s, and H0 (layer 1, all outputs) to N0 on its own layer, due later. N1's start ends H0 on A
// only, so H0 runs out and N0 comes in: it ends N1, as it ends whatever plays when it comes in. Its
// ends, decided as it was queued, saw layer 2 empty, and N1 played on beside N0.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAnotherStartQueuedAheadThatComesInBeforeIt) {
  auto show = [](bool fade) {
    return std::string(R"({"one_at_a_time": true,
    "media": {"red": {"path": "red.png", "duration": 5}, "one": {"path": "one.png", "duration": 1},
              "more": {"path": "more.png", "duration": 1.45}},
    "playlists": [
      {"id": "H1", "layer": 6, "next": "N1", "targets": ["o:A"], "items": [{"id": "h1", "media": "one"}]},
      {"id": "N1", "layer": 2, "targets": ["o:A"], "items": [{"id": "n1", "media": "red"}]},
      {"id": "H0", "layer": 1, "next": "N0", "items": [{"id": "h0", "media": "more"}]},
      {"id": "N0", "layer": 1, )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n0", "media": "red"}]}]})";
  };
  for (const bool fade : {false, true}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(fade ? "N0 fades in" : "N0 cuts in") + ", lead " + std::to_string(lead);
      ShowDriver d(show(fade), lead);
      d.layers.set_outputs({"A", "B"}, 1920, 1080);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H1", 6, t)) << what;
      ASSERT_TRUE(d.play_playlist("H0", 1, t)) << what;
      const double n1_in = 1.0 + lead, n0_in = 1.45 + lead - (fade ? 0.3 : 0.0);
      std::string found;
      const bool fine = d.run_checking(t, 2.5, [&](double now) {
        if (now > n1_in + 0.02 && now < n0_in - 0.02 && d.shows(2) != "n1") found = "N1 is not in";
        if (now > n0_in + lead + (fade ? 0.3 : 0.0) + 0.05 && (d.shows(1) != "n0" || d.shows(2) != ""))
          found = "layers 1 and 2 show '" + d.shows(1) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// A on layer 1 (2.4 s) hands over to K on layer 2. Before that is decided, H on layer 3 (2 s) hands
// over to X on layer 1, which comes in over A before K's moment, so A never runs out by itself and K
// still comes: K ends X, as it ends whatever plays when it comes in. Its ends, decided while layer 1
// still played A, were aimed at A and spared X, which played on beside K.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAnotherStartQueuedAheadThatComesInOverAPlaylistBeforeIt) {
  auto show = [](bool x_fades, bool k_fades) {
    const std::string fade = R"("transition": {"type": "fade", "ms": 300}, )";
    // X's second item begins just after K's moment, before K's end lands a lead later.
    const double x = 0.4 + (x_fades ? 0.3 : 0.0) - (k_fades ? 0.3 : 0.0) + 0.03;
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"long": {"path": "long.png", "duration": 30}, "a": {"path": "a.png", "duration": 2.4},
              "h": {"path": "h.png", "duration": 2}, "x": {"path": "x.png", "duration": )" +
                       std::to_string(x) + R"(}},
    "playlists": [
      {"id": "A", "layer": 1, "next": "K", "items": [{"id": "a", "media": "a"}]},
      {"id": "K", "layer": 2, )") +
           (k_fades ? fade : "") + R"("items": [{"id": "k", "media": "long"}]},
      {"id": "H", "layer": 3, "next": "X", "items": [{"id": "h", "media": "h"}]},
      {"id": "X", "layer": 1, )" +
           (x_fades ? fade : "") + R"("items": [{"id": "x", "media": "x"}, {"id": "y", "media": "long"}]}]})";
  };
  for (const bool x_fades : {false, true}) {
    for (const bool k_fades : {false, true}) {
      for (const double lead : {0.0, 0.05, 0.1}) {
        const std::string what = std::string(x_fades ? "X fades in" : "X cuts in") +
                                 (k_fades ? ", K fades in" : ", K cuts in") + ", lead " + std::to_string(lead);
        ShowDriver d(show(x_fades, k_fades), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("A", 1, t)) << what;
        ASSERT_TRUE(d.play_playlist("H", 3, t)) << what;
        const double x_in = 2.0 + lead, k_in = 2.4 + lead - (k_fades ? 0.3 : 0.0);
        std::string found;
        const bool fine = d.run_checking(t, 3.5, [&](double now) {
          if (now > x_in + 0.02 && now < k_in - 0.02 && d.shows(1) != "x" && d.shows(1) != "y") found = "X is not in";
          if (now > k_in + lead + (k_fades ? 0.3 : 0.0) + 0.05 && (d.shows(2) != "k" || d.shows(1) != ""))
            found = "layers 2 and 1 show '" + d.shows(2) + "' and '" + d.shows(1) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
        EXPECT_TRUE(d.errors.empty()) << what;
      }
    }
  }
}

// H on layer 4 (output A, 1.9 s) hands over to N on layer 5 (all outputs), decided and queued ahead with
// its ends. Then the operator plays E (output B, 0.2 s) on layer 6, which goes on to F (output B) on its
// own layer or on layer 1 before N's moment: F's start leaves H be. N comes in after F and ends it, as
// it ends whatever plays when it comes in; its ends, decided before F was, saw F's layer empty, and F
// played on beside N.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAStartDecidedLaterThatComesInBeforeIt) {
  auto show = [](bool fade, int f_layer) {
    return std::string(R"({"one_at_a_time": true,
    "media": {"red": {"path": "red.png", "duration": 5}, "two": {"path": "two.png", "duration": 1.9},
              "short": {"path": "short.png", "duration": 0.2}},
    "playlists": [
      {"id": "H", "layer": 4, "next": "N", "targets": ["o:A"], "items": [{"id": "h", "media": "two"}]},
      {"id": "N", "layer": 5, )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "red"}]},
      {"id": "E", "layer": 6, "next": "F", "targets": ["o:B"], "items": [{"id": "e", "media": "short"}]},
      {"id": "F", "layer": )" + std::to_string(f_layer) +
           R"(, "targets": ["o:B"], "items": [{"id": "f", "media": "red"}]}]})";
  };
  for (const int f_layer : {6, 1}) {
    for (const bool fade : {false, true}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = "F on layer " + std::to_string(f_layer) + (fade ? ", N fades in" : ", N cuts in") +
                                 ", lead " + std::to_string(lead);
        ShowDriver d(show(fade, f_layer), lead);
        d.layers.set_outputs({"A", "B"}, 1920, 1080);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("H", 4, t)) << what;
        d.run(t, 1.3);
        ASSERT_TRUE(d.player(5) && d.player(5)->has_queued_play()) << what << ": no hand-over queued ahead";
        ASSERT_TRUE(d.play_playlist("E", 6, t)) << what;
        const double f_in = t + 0.2 + lead, n_in = 1.9 + lead - (fade ? 0.3 : 0.0);
        ASSERT_LT(f_in + 0.05, n_in) << what;
        std::string found;
        const bool fine = d.run_checking(t, 3.0, [&](double now) {
          if (now > f_in + 0.02 && now < n_in - 0.02 && (d.shows(f_layer) != "f" || d.shows(4) != "h"))
            found = "F or H is not in";
          if (now > n_in + lead + (fade ? 0.3 : 0.0) + 0.05 && (d.shows(5) != "n" || d.shows(f_layer) != ""))
            found = "layers 5 and " + std::to_string(f_layer) + " show '" + d.shows(5) + "' and '" +
                    d.shows(f_layer) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// SP on layer 5 leads a stack S of a and b (on clip layer 4) in rounds of 1 s, each queued ahead. E
// (0.2 s) on layer 6 goes on to F on its own layer or on layer 1, which ends SP: SP's next round, queued
// ahead of F's moment and due after it, is no start, and goes with SP without ending F.
TEST(ShowLayersOneAtATime, ARoundQueuedAheadOfAStartIsNoStartThatEndsIt) {
  auto show = [](int f_layer) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "short": {"path": "short.png", "duration": 0.2}},
    "playlists": [
      {"id": "SP", "layer": 5, "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "red", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 4}]},
      {"id": "E", "layer": 6, "next": "F", "items": [{"id": "e", "media": "short"}]},
      {"id": "F", "layer": )" + std::to_string(f_layer) +
           R"(, "items": [{"id": "f", "media": "red"}]}]})");
  };
  for (const int f_layer : {6, 1}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = "F on layer " + std::to_string(f_layer) + ", lead " + std::to_string(lead);
      ShowDriver d(show(f_layer), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("SP", 5, t)) << what;
      d.run(t, 1.6);
      ASSERT_TRUE(d.play_playlist("E", 6, t)) << what;
      const double f_in = t + 0.2 + lead;
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        if (now > f_in + lead + 0.05 && (d.shows(f_layer) != "f" || d.shows(5) != ""))
          found = "layers " + std::to_string(f_layer) + " and 5 show '" + d.shows(f_layer) + "' and '" +
                  d.shows(5) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 4 (1 s) hands over to N on layer 2, which fades in over 0.3 s; one at a time queues the
// fade that ends X on layer 1 for N's moment, landing a command lead later. The operator asks Y after
// H once N has begun, while that end is on its way: the switch follows H's end, but N has come in
// already and its ends stand. Taken back with the hand-over that was no longer queued, they left X
// playing beside N.
TEST(ShowLayersOneAtATime, AnAfterSwitchOverTheHandingPlaylistOnceTheNextHasBegunLeavesItsEnds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
    "playlists": [
      {"id": "H", "layer": 4, "next": "N", "items": [{"id": "h", "media": "one"}]},
      {"id": "N", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "red"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "red"}]},
      {"id": "Y", "layer": 4, "items": [{"id": "y", "media": "red"}]}]})";
  for (const double lead : {0.05, 0.1}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(show, lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("H", 4, t)) << what;
    ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
    const double n_in = 1.0 + lead - 0.3;
    d.run(t, n_in + lead / 2);
    ASSERT_EQ(d.shows(2), "n") << what;
    ASSERT_TRUE(d.play_playlist("Y", 4, t, When::after_playlist)) << what;
    std::string found;
    const bool fine = d.run_checking(t, 2.5, [&](double now) {
      if (now > n_in + lead + 0.3 + 0.05 && (d.shows(2) != "n" || d.shows(1) != ""))
        found = "layers 2 and 1 show '" + d.shows(2) + "' and '" + d.shows(1) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// H on layer 1 (1 s) hands over to K on layer 2, queued ahead of its end. The schedule switches empty
// layer 3 to W after its clip: on an empty layer that plays at once. Due before K's start, W stands
// there by then and K ends it, however the hand-over was queued before W came in; due after K's start,
// W is the later command and plays on.
TEST(ShowLayersOneAtATime, AScheduledSwitchDueOnAnEmptyLayerBeforeAStartIsEndedByIt) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "K", "items": [{"id": "h", "media": "red"}]},
      {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]},
      {"id": "W", "layer": 3, "items": [{"id": "w", "media": "blue"}]}]})";
  struct Case {
    double due;
    const char* layer_3;  // from K's start on, once an end has landed
  };
  const Case cases[] = {{0.9, ""}, {0.95, ""}, {1.3, "w"}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = "W due at " + std::to_string(c.due) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      ScheduledSwitch w;
      w.id = "w";
      w.time = c.due;
      w.target = PlayTarget{TargetKind::playlist, "W", ""};
      w.when = When::after_clip;
      d.layers.schedule({w});
      d.run(t, std::min(c.due, 1.0) - 0.01);
      ASSERT_TRUE(d.player(2) && d.player(2)->has_queued_play()) << what << ": no hand-over queued ahead";
      std::string found;
      const bool fine = d.run_checking(t, 2.5, [&](double now) {
        if (now < std::max(1.0, c.due) + 2 * lead + 0.05) return true;
        if (d.shows(2) != "k" || d.shows(3) != c.layer_3)
          found = "layers 2 and 3 show '" + d.shows(2) + "' and '" + d.shows(3) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 1 (2 s, all outputs) hands over to N on layer 2, decided 0.75 s ahead. F on layer 3 hands
// over to X on layer 4 (output B) as its 0.3 s last item ends at 1.6 s: decided after N's, due before it.
// X's start ends H on B only, so H runs out and N comes in: it ends X, as it ends whatever plays when it
// comes in. Its ends, decided before X was queued, left X playing beside N. A stop of layer 1 before
// H's end takes N's hand-over back, and the end of X queued for it goes too: X plays on.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAStartQueuedLaterThatComesInBeforeIt) {
  auto show = [](bool fade) {
    return std::string(R"({"one_at_a_time": true,
    "media": {"red": {"path": "red.png", "duration": 5}, "two": {"path": "two.png", "duration": 2},
              "long": {"path": "long.png", "duration": 1.3}, "short": {"path": "short.png", "duration": 0.3}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "two"}]},
      {"id": "N", "layer": 2, )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "red"}]},
      {"id": "F", "layer": 3, "next": "X", "targets": ["o:B"],
       "items": [{"id": "f1", "media": "long"}, {"id": "f2", "media": "short"}]},
      {"id": "X", "layer": 4, "targets": ["o:B"], "items": [{"id": "x", "media": "red"}]}]})";
  };
  struct Case {
    bool fade;
    double lead;
    bool stop_h;  // the operator stops layer 1 before H's end
  };
  const Case cases[] = {{false, 0.0, false}, {true, 0.0, false}, {false, 0.05, false},
                        {true, 0.05, false}, {false, 0.0, true},  {true, 0.05, true}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.fade ? "N fades in" : "N cuts in") + ", lead " + std::to_string(c.lead) +
                             (c.stop_h ? ", H stopped" : "");
    ShowDriver d(show(c.fade), c.lead);
    d.layers.set_outputs({"A", "B"}, 1920, 1080);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("H", 1, t)) << what;
    ASSERT_TRUE(d.play_playlist("F", 3, t)) << what;
    d.run(t, 1.45);
    ASSERT_TRUE(d.player(2) && d.player(2)->has_queued_play()) << what;
    if (c.stop_h) {
      ASSERT_TRUE(d.transport(TransportAction::stop, 1, t)) << what;
    }
    const double x_in = 1.6 + c.lead, n_in = 2.0 + c.lead - (c.fade ? 0.3 : 0.0);
    std::string found;
    const bool fine = d.run_checking(t, 3.0, [&](double now) {
      if (now > x_in + 0.02 && now < n_in - 0.02 && d.shows(4) != "x") found = "X is not in";
      if (c.stop_h && now > x_in + 0.02 && (d.shows(4) != "x" || d.shows(2) != ""))
        found = "layers 4 and 2 show '" + d.shows(4) + "' and '" + d.shows(2) + "'";
      if (!c.stop_h && now > n_in + c.lead + (c.fade ? 0.3 : 0.0) + 0.05 && (d.shows(2) != "n" || d.shows(4) != ""))
        found = "layers 2 and 4 show '" + d.shows(2) + "' and '" + d.shows(4) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// As above, with W on layer 4 (output B) before X (output A) there. N (output A) ends X when it comes
// in, not W. The operator stops F before its end, which takes X's hand-over back: W plays on, and the
// end of X queued for N's moment must not end it.
TEST(ShowLayersOneAtATime, AStartTakenBackTakesTheEndQueuedForItByAnEarlierStart) {
  for (const double lead : {0.0, 0.05}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(R"({"one_at_a_time": true,
    "media": {"red": {"path": "red.png", "duration": 5}, "two": {"path": "two.png", "duration": 2},
              "long": {"path": "long.png", "duration": 1.3}, "short": {"path": "short.png", "duration": 0.3}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "targets": ["o:A"], "items": [{"id": "h", "media": "two"}]},
      {"id": "N", "layer": 2, "targets": ["o:A"], "items": [{"id": "n", "media": "red"}]},
      {"id": "F", "layer": 3, "next": "X", "targets": ["o:A"],
       "items": [{"id": "f1", "media": "long"}, {"id": "f2", "media": "short"}]},
      {"id": "W", "layer": 4, "targets": ["o:B"], "items": [{"id": "w", "media": "red"}]},
      {"id": "X", "layer": 4, "targets": ["o:A"], "items": [{"id": "x", "media": "red"}]}]})",
                 lead);
    d.layers.set_outputs({"A", "B"}, 1920, 1080);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("W", 4, t)) << what;
    ASSERT_TRUE(d.play_playlist("H", 1, t)) << what;
    ASSERT_TRUE(d.play_playlist("F", 3, t)) << what;
    d.run(t, 1.5);
    ASSERT_TRUE(d.player(2) && d.player(2)->has_queued_play()) << what;
    ASSERT_TRUE(d.player(4) && d.player(4)->has_queued_play()) << what << ": X's hand-over is not queued yet";
    ASSERT_TRUE(d.transport(TransportAction::stop, 3, t)) << what;
    std::string found;
    const bool fine = d.run_checking(t, 3.0, [&](double now) {
      if (now > 2.0 + 2 * lead + 0.05 && (d.shows(4) != "w" || d.shows(2) != "n"))
        found = "layers 4 and 2 show '" + d.shows(4) + "' and '" + d.shows(2) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// Layer 1 plays chain C (A), and the operator asks X after A's clip (or after the chain's playlist)
// there. H on layer 3 (2 s) hands over to K on layer 2, decided 0.75 s ahead, while layer 1 still
// plays the chain, which one at a time leaves be. X comes in before K's moment: at A's end (1.5 s),
// or, with A 2.3 s long, crossfading in over its last 0.6 s from 1.7 s, the fade the request's or
// Y's own. K's start ends it, as it ends a play the client asked before that comes in by then. Taken
// for the chain that stood as the hand-over was decided, or that stood until A's end, X played on
// beside K.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAnAfterSwitchOverAChainComingInBeforeItsMoment) {
  struct Case {
    const char* what;
    double a_seconds;
    When when;
    const char* to;  // X plays its item in by a cut, Y by a fade of its own
    bool request_fade;
  };
  const Case cases[] = {
      {"after the clip", 1.5, When::after_clip, "X", false},
      {"after the playlist", 1.5, When::after_playlist, "X", false},
      {"after the clip, the request's fade", 2.3, When::after_clip, "X", true},
      {"after the playlist, the request's fade", 2.3, When::after_playlist, "X", true},
      {"after the clip, the playlist's own fade", 2.3, When::after_clip, "Y", false},
      {"after the playlist, the playlist's own fade", 2.3, When::after_playlist, "Y", false},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", A " + std::to_string(c.a_seconds) + " s, lead " +
                               std::to_string(lead);
      ShowDriver d(std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
        "media": {"red": {"path": "red.png", "duration": )") +
                       std::to_string(c.a_seconds) + R"(}, "short": {"path": "short.png", "duration": 2},
                  "blue": {"path": "blue.png", "duration": 30}},
        "playlists": [
          {"id": "A", "layer": 1, "items": [{"id": "a", "media": "red"}]},
          {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]},
          {"id": "Y", "layer": 1, "items": [{"id": "x", "media": "blue",
                                             "transition": {"type": "fade", "ms": 600}}]},
          {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "short"}]},
          {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]}],
        "chains": [{"id": "C", "playlists": ["A"]}]})",
                   lead);
      ASSERT_TRUE(d.play_chain("C", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.2);
      PlayCommand sw;
      sw.target = PlayTarget{TargetKind::playlist, c.to, ""};
      sw.layer = 1;
      sw.when = c.when;
      sw.has_transition = c.request_fade;
      sw.transition = Transition{true, 0.6, false};
      std::string error;
      ASSERT_TRUE(d.layers.play(sw, t, error)) << what << ": " << error;
      d.run(t, 1.9);
      ASSERT_EQ(d.shows(1), "x") << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        // H came in a lead after it was asked, and the end lands a lead after K's moment.
        if (now > 2.0 + 2 * lead + 0.02 && (d.shows(1) != "" || d.shows(2) != "k"))
          found = "layer 1 shows '" + d.shows(1) + "', layer 2 '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
  }
}

// Layer 1 plays chain C (A), which one at a time leaves be, or playlist A or X, which it ends. H on
// layer 3 (2 s) hands over to K on layer 2, decided 0.75 s ahead (1.25 s; 0.95 s when K fades in over
// 0.3 s). The schedule or the client plays X on layer 1: asked before the decision and due before K's
// moment, X stands there when K comes in and K ends it; asked after the decision, or due after K's
// moment, X is the later command and plays on. Over a playlist the end took X's next clip for a pass
// begun since, and X the schedule was set to play after the decision for one asked before.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAPlayOverAChainOrPlaylistOnlyWhenAskedBeforeItsDecision) {
  enum class By { schedule, client };
  struct Case {
    const char* over;  // what layer 1 plays from the start: chain C, or playlist A or X
    By by;
    double set;    // when the schedule is set, or the client asks
    double due;    // the schedule's switch's moment
    bool x_stays;  // layer 1 shows X, else nothing, from K's start (or X's, when later) on
    bool k_fades = false;
  };
  const Case cases[] = {
      {"C", By::schedule, 0.0, 1.5, false},        {"C", By::schedule, 0.2, 1.9, false},
      {"C", By::schedule, 1.45, 1.6, true},        {"C", By::schedule, 0.0, 2.4, true},
      {"C", By::client, 1.45, 1.45, true},         {"A", By::schedule, 0.0, 1.5, false},
      {"A", By::schedule, 1.0, 1.5, false},        {"A", By::schedule, 1.45, 1.6, true},
      {"A", By::schedule, 0.0, 2.4, true},         {"A", By::client, 1.45, 1.45, true},
      {"X", By::schedule, 0.0, 1.5, false},        {"A", By::schedule, 0.5, 1.45, false, true},
      {"A", By::schedule, 1.3, 1.45, true, true},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05, 0.1}) {
      const std::string what = std::string(c.over) + " first, " + (c.by == By::client ? "asked" : "set") + " at " +
                               std::to_string(c.set) + ", due at " + std::to_string(c.due) + ", lead " +
                               std::to_string(lead) + (c.k_fades ? ", K fades in" : "");
      ShowDriver d(std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
        "media": {"long": {"path": "long.png", "duration": 30}, "two": {"path": "two.png", "duration": 2},
                  "short": {"path": "short.png", "duration": 0.62}},
        "playlists": [
          {"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
          {"id": "X", "layer": 1, "items": [{"id": "x", "media": "short"}, {"id": "y", "media": "long"}]},
          {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "two"}]},
          {"id": "K", "layer": 2, )") +
                       (c.k_fades ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                       R"("items": [{"id": "k", "media": "long"}]}],
        "chains": [{"id": "C", "playlists": ["A"]}]})",
                   lead);
      if (std::string(c.over) == "C") {
        ASSERT_TRUE(d.play_chain("C", 1, 0.0)) << what;
      } else {
        ASSERT_TRUE(d.play_playlist(c.over, 1, 0.0)) << what;
      }
      ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
      double t = 0.0;
      d.run(t, c.set);
      if (c.by == By::client) {
        ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
      } else {
        ScheduledSwitch x;
        x.id = "x";
        x.time = c.due;
        x.target = PlayTarget{TargetKind::playlist, "X", ""};
        d.layers.schedule({x});
      }
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        if (now < std::max(2.0, c.due) + 2 * lead + 0.05) return true;
        const bool as_asked = c.x_stays ? d.shows(1) == "x" || d.shows(1) == "y" : d.shows(1).empty();
        if (!as_asked || d.shows(2) != "k")
          found = "layers 1 and 2 show '" + d.shows(1) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
  }
}

// Layer 1 plays chain C (A). The schedule is set at 0.2 s to play X after A's clip (or after the
// chain's playlist), its switch due at 1.0 s or 1.4 s: armed there once it is due, either side of the
// hand-over's decision (H on layer 3, 2 s, to K on layer 2, decided at 1.25 s). X comes in at A's end
// (1.5 s), or fading in over 0.3 s before it (A 2.1 s: from 1.8 s), before K's moment, and K's start
// ends it. Still queued as the start was decided, the switch was missed for the chain that stood
// then, and X played on beside K.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAScheduledAfterSwitchOverAChainStillQueuedAtItsDecision) {
  struct Case {
    double a_seconds;
    bool x_fades;
  };
  const Case cases[] = {{1.5, false}, {1.5, true}, {2.1, true}};
  for (const Case& c : cases) {
    for (const When when : {When::after_clip, When::after_playlist}) {
      for (const double due : {1.0, 1.4}) {
        for (const double lead : {0.0, 0.05}) {
          const std::string what = "A " + std::to_string(c.a_seconds) + (c.x_fades ? " s, X fades in, " : " s, ") +
                                   (when == When::after_clip ? "after the clip" : "after the playlist") +
                                   ", due at " + std::to_string(due) + ", lead " + std::to_string(lead);
          ShowDriver d(std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
            "media": {"red": {"path": "red.png", "duration": )") +
                           std::to_string(c.a_seconds) + R"(}, "two": {"path": "two.png", "duration": 2},
                      "blue": {"path": "blue.png", "duration": 30}},
            "playlists": [
              {"id": "A", "layer": 1, "items": [{"id": "a", "media": "red"}]},
              {"id": "X", "layer": 1, )" +
                           (c.x_fades ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                           R"("items": [{"id": "x", "media": "blue"}]},
              {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "two"}]},
              {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]}],
            "chains": [{"id": "C", "playlists": ["A"]}]})",
                       lead);
          ASSERT_TRUE(d.play_chain("C", 1, 0.0)) << what;
          ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
          double t = 0.0;
          d.run(t, 0.2);
          ScheduledSwitch x;
          x.id = "x";
          x.time = due;
          x.when = when;
          x.target = PlayTarget{TargetKind::playlist, "X", ""};
          d.layers.schedule({x});
          d.run(t, 1.95);
          ASSERT_EQ(d.shows(1), "x") << what;
          std::string found;
          const bool fine = d.run_checking(t, 3.0, [&](double now) {
            if (now > 2.0 + 2 * lead + 0.02 && (d.shows(1) != "" || d.shows(2) != "k"))
              found = "layer 1 shows '" + d.shows(1) + "', layer 2 '" + d.shows(2) + "'";
            return found.empty();
          });
          EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
          EXPECT_TRUE(d.errors.empty()) << what;
        }
      }
    }
  }
}

// H on layer 1 hands over to N on layer 2, queued ahead with the end one at a time calls for on
// layer 4 at N's moment. R there runs out a few milliseconds before that moment and starts again as
// its own next playlist: R plays when N comes in, and N ends it. When both fall in one frame, the
// tick steps layer 4 past the end while it stands empty, then starts R again for its moment past;
// the end, gone already, left R playing beside N. A frame between them is the case that held.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsANextPlaylistThatBeganJustBeforeItInTheSameFrame) {
  auto show = [](bool fade, double r_seconds) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"h": {"path": "h.png", "duration": 1.011}, "r": {"path": "r.png", "duration": )") +
           std::to_string(r_seconds) + R"(}, "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "h"}]},
      {"id": "N", "layer": 2, )" +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "long"}]},
      {"id": "R", "layer": 4, "next": "R", "items": [{"id": "r", "media": "r"}]}]})";
  };
  struct Case {
    const char* what;
    double before;  // how long before N's moment R runs out
  };
  for (const Case c : {Case{"in the same frame", 0.004}, Case{"a frame before", 0.03}}) {
    for (const bool fade : {false, true}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string("R ends ") + c.what + (fade ? ", N fades in" : ", N cuts in") +
                                 ", lead " + std::to_string(lead);
        // Frames fall at 1.0 and 1/60 s after: N's moment lies between them.
        const double n_in = 1.011 - (fade ? 0.3 : 0.0);
        ShowDriver d(show(fade, n_in - c.before), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("H", 1, t)) << what;
        ASSERT_TRUE(d.play_playlist("R", 4, t)) << what;
        std::string found;
        const bool fine = d.run_checking(t, n_in + 1.0, [&](double now) {
          if (now > n_in + 2 * lead + (fade ? 0.3 : 0.0) + 0.05 && (d.shows(2) != "n" || d.shows(4) != ""))
            found = "layers 2 and 4 show '" + d.shows(2) + "' and '" + d.shows(4) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// The other side of it: R runs out after N's moment, before the end queued for N lands a command lead
// later, and starts again as its own next playlist. That start is the later one: R plays on, and ends
// N in turn. The end aimed at R's pass before spares it whether a frame finds R's end and the end's
// landing together or one after the other; taken for R's run, it left both layers dark.
TEST(ShowLayersOneAtATime, ANextPlaylistStartedAgainAfterAStartsMomentIsTheLaterStart) {
  const double lead = 0.05, n_in = 1.011;
  auto show = [&](double after) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"h": {"path": "h.png", "duration": 1.011}, "r": {"path": "r.png", "duration": )") +
           std::to_string(n_in + after) + R"(}, "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "h"}]},
      {"id": "N", "layer": 2, "items": [{"id": "n", "media": "long"}]},
      {"id": "R", "layer": 4, "next": "R", "items": [{"id": "r", "media": "r"}]}]})";
  };
  // How long after N's moment R runs out: with frames of 1/60 s, in the frame the end lands in, and a
  // frame before it.
  for (const double after : {0.04, 0.015}) {
    for (const double frame : {1.0 / 60, 1.0 / 600}) {
      const std::string what = "R ends " + std::to_string(after) + " s after N's moment, frames of " +
                               std::to_string(frame) + " s";
      ShowDriver d(show(after), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 1, t)) << what;
      ASSERT_TRUE(d.play_playlist("R", 4, t)) << what;
      std::string found;
      const bool fine = d.run_checking(
          t, n_in + 1.0,
          [&](double now) {
            if (now > n_in + after + 2 * lead + 0.05 && (d.shows(4) != "r" || d.shows(2) != ""))
              found = "layers 2 and 4 show '" + d.shows(2) + "' and '" + d.shows(4) + "'";
            return found.empty();
          },
          frame);
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// As above where R leads a stack: r on layer 4 and its clip q on layer 3, one round as long as r.
// Started again after N's moment, R is the later start with its whole stack: q is back on layer 3
// beside r, and N ends. The end aimed at R's pass before spared r but took the new round's q, and
// layer 3 stood dark while r played on. With H not played (no start to end R), q is there either way.
TEST(ShowLayersOneAtATime, ANextPlaylistStartedAgainAfterAStartsMomentKeepsItsStacksClips) {
  const double lead = 0.05, n_in = 1.011;
  auto show = [&](double after) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"h": {"path": "h.png", "duration": 1.011}, "r": {"path": "r.png", "duration": )") +
           std::to_string(n_in + after) + R"(}, "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "h"}]},
      {"id": "N", "layer": 2, "items": [{"id": "n", "media": "long"}]},
      {"id": "R", "layer": 4, "next": "R", "items": [{"id": "r", "media": "r", "group": "S"},
        {"id": "q", "media": "r", "group": "S"}], "stacks": [{"id": "S", "after": "longest", "loops": 1}]}]})";
  };
  for (const bool started : {false, true})
    for (const double after : {0.04, 0.015})
      for (const double frame : {1.0 / 60, 1.0 / 600}) {
        const std::string what = std::string(started ? "N started" : "no start") + ", R ends " +
                                 std::to_string(after) + " s after N's moment, frames of " + std::to_string(frame) + " s";
        ShowDriver d(show(after), lead);
        double t = 0.0;
        if (started) {
          ASSERT_TRUE(d.play_playlist("H", 1, t)) << what;
        }
        ASSERT_TRUE(d.play_playlist("R", 4, t)) << what;
        std::string found;
        const bool fine = d.run_checking(
            t, n_in + 1.0,
            [&](double now) {
              if (now > n_in + after + 2 * lead + 0.05 && (d.shows(4) != "r" || d.shows(3) != "q" || d.shows(2) != ""))
                found = "layers 2, 3 and 4 show '" + d.shows(2) + "', '" + d.shows(3) + "' and '" + d.shows(4) + "'";
              return found.empty();
            },
            frame);
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
}

}  // namespace


namespace {

// H on layer 4 hands over to N on layer 6, queued ahead with the end of X on layer 1 that one at a
// time calls for at N's moment, landing a command lead later. The operator pauses layer 4: a pause
// landing after N's moment finds H over and N in, and N's end of X stands. Taken back with the
// pause, as though it held the hand-over, it left X playing beside N. The tick that finds H over
// finds the pause due as well: both land between its frames.
TEST(ShowLayersOneAtATime, APauseOfTheHandingLayerLandingAfterTheNextCameInLeavesItsEnds) {
  const double lead = 0.06;
  // How long after N's moment the pause lands: within a rounding's breadth, and later in the frame.
  for (const double after : {0.0005, 0.008}) {
    const std::string what = "pause lands " + std::to_string(after) + " s after N's moment";
    // Asked at the frame at 1 s, the pause lands at 1 s and a lead; H, played at 0, begins a lead later.
    const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"h": {"path": "h.png", "duration": )" + std::to_string(1.0 - after) + R"(},
                "long": {"path": "long.png", "duration": 5}},
      "playlists": [
        {"id": "H", "layer": 4, "next": "N", "items": [{"id": "h", "media": "h"}]},
        {"id": "N", "layer": 6, "items": [{"id": "n", "media": "long"}]},
        {"id": "X", "layer": 1, "items": [{"id": "x", "media": "long"}]}]})";
    ShowDriver d(show, lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("H", 4, t)) << what;
    ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
    d.run(t, 1.0 - 1e-6);
    ASSERT_TRUE(d.transport(TransportAction::pause, 4, t)) << what;
    const double n_in = lead + 1.0 - after;
    std::string found;
    const bool fine = d.run_checking(t, 2.5, [&](double now) {
      if (now > n_in + lead + 0.05 && (d.shows(6) != "n" || d.shows(1) != ""))
        found = "layers 6 and 1 show '" + d.shows(6) + "' and '" + d.shows(1) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// H on layer 4 (2 s) hands over to N on layer 3, decided and queued ahead with its ends about 0.75 s
// before N's moment. Once it is decided the operator plays X on empty layer 1, landing before N's
// moment: the later command, X stays beside N. A late frame that skips the frames where the hand-over
// was due to be decided, and in which X is asked, decides it only in its own tick, after X: on time
// it was decided first, and X stays as it does then.
TEST(ShowLayersOneAtATime, APlayAskedOnceAHandOverWasDueToBeDecidedStaysAfterALateFrame) {
  const auto show = hand_over_beside_x;
  for (const bool fade : {false, true}) {
    for (const double lead : {0.05, 0.1}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(fade ? "N fades in" : "N cuts in") + ", lead " + std::to_string(lead) +
                                 (late ? ", late frame" : ", on time");
        ShowDriver d(show(fade), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("H", 4, 0.0)) << what;
        if (late) d.missed = [](double now) { return now > 0.9 && now < 1.5; };
        d.run(t, 1.5);
        ASSERT_EQ(d.player(3) && d.player(3)->has_queued_play(), !late) << what;
        ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
        const double x_in = t + lead, n_in = 2.0 + lead - (fade ? 0.3 : 0.0);
        ASSERT_LT(x_in, n_in) << what;
        std::string found;
        const bool fine = d.run_checking(t, 3.0, [&](double now) {
          if (now > x_in + 0.02 && d.shows(1) != "x") found = "layer 1 shows '" + d.shows(1) + "'";
          if (now > n_in + lead + 0.35 && d.shows(3) != "n") found = "layer 3 shows '" + d.shows(3) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// H on layer 4 fades its one item in over 0.3 s (0.8 s long) and hands over to N on layer 3: no
// hand-over is found while that fade runs, so on time it is decided in the first frame after it
// (0.35 s with H landing at 0.05 s). The operator plays X on empty layer 1 just before then: asked
// first, X ends at N's start. A late frame over the fade's end, in which X is asked, decides the start
// only in its own tick, after X: that tick took the start for one decided right after the frame before,
// X for the later command, and X played on beside N.
TEST(ShowLayersOneAtATime, APlayAskedBeforeAHandOverCouldBeDecidedEndsAfterALateFrame) {
  const auto show = [](bool fade) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 0.8}, "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 4, "next": "N",
       "items": [{"id": "h", "media": "red", "transition": {"type": "fade", "ms": 300}}]},
      {"id": "N", "layer": 3, )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "blue"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]}]})";
  };
  const double frame = 1.0 / 60;
  for (const bool fade : {false, true}) {
    for (const double lead : {0.05, 0.1}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(fade ? "N fades in" : "N cuts in") + ", lead " + std::to_string(lead) +
                                 (late ? ", late frame" : ", on time");
        ShowDriver d(show(fade), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("H", 4, 0.0)) << what;
        const double faded_in = lead + 0.3;
        // On time the frame before the fade's end; late, one a third of a frame after it.
        d.run(t, faded_in - frame - 1e-6, frame);
        if (late) t = faded_in + frame / 3;
        ASSERT_FALSE(d.player(3) && d.player(3)->has_queued_play()) << what;
        ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
        const double x_in = t + lead, n_in = lead + 0.8 - (fade ? 0.3 : 0.0);
        std::string found;
        const bool fine = d.run_checking(
            t, 2.0,
            [&](double now) {
              if (now > x_in + 0.02 && now < n_in - 0.02 && d.shows(1) != "x") found = "X is not in";
              if (now > n_in + lead + (fade ? 0.3 : 0.0) + 0.05 && (d.shows(3) != "n" || d.shows(1) != ""))
                found = "layers 3 and 1 show '" + d.shows(3) + "' and '" + d.shows(1) + "'";
              return found.empty();
            },
            frame);
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// Per output: O on layer 1 (2 s, output B) hands over to K on layer 2 (output B), and one at a time
// queues ahead, for K's start, the end of Z on layer 3 on output B only. The operator then plays Y, or Z
// again, on layer 3: what that play began is not what the end was queued for, and keeps both outputs,
// as it stays whole where the end is a stop or a fade. Untouched, Z leaves output B.
TEST(ShowLayersOneAtATime, APlayAskedAfterAnEndOnOneOutputWasQueuedKeepsThatOutput) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": true,
  "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
  "playlists": [
    {"id": "O", "layer": 1, "next": "K", "targets": ["o:B"], "items": [{"id": "o", "media": "red"}]},
    {"id": "K", "layer": 2, "targets": ["o:B"], "items": [{"id": "k", "media": "blue"}]},
    {"id": "Z", "layer": 3, "items": [{"id": "z", "media": "blue"}]},
    {"id": "Y", "layer": 3, "items": [{"id": "y", "media": "blue"}]}]})";
  for (const char* played : {"", "Y", "Z"}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(*played ? "play " : "no play") + played + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      d.layers.set_outputs({"A", "B"}, 1920, 1080);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("Z", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
      d.run(t, 1.5);
      if (*played) {
        ASSERT_TRUE(d.play_playlist(played, 3, t)) << what;
      }
      d.run(t, 2.6);
      EXPECT_EQ(d.shows(2), "k") << what;
      const PlayState* on3 = d.player(3) ? d.player(3)->shown() : nullptr;
      ASSERT_TRUE(on3) << what;
      EXPECT_EQ(on3->item.id, *played ? (std::string(played) == "Y" ? "y" : "z") : "z") << what;
      EXPECT_EQ(on3->ended_outputs.count("B"), *played ? 0u : 1u) << what;
    }
  }
}

// O on layer 1 (1 s) goes on to itself as it ends, which ends layer 2 by one playlist at a time. The
// operator plays Q on layer 2 in the last frame on time, and in a late frame past O's end, while Q is
// still on its way, asks X after Q's clip or playlist. Only that late tick decides O's start; its stop
// of layer 2 took X, waiting behind Q and asked after the start's moment, as one asked before it, and
// left the layer empty: on time X finds the layer stopped and comes in.
TEST(ShowLayersOneAtATime, AnAfterSwitchAskedInALateFramePastAStartItsTickDecidesStays) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "O", "layer": 1, "next": "O", "items": [{"id": "o", "media": "red"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]}]})";
  for (const When when : {When::after_clip, When::after_playlist}) {
    for (const bool late : {false, true}) {
      for (const double lead : {0.05, 0.1}) {
        const std::string what = std::string(when == When::after_clip ? "after the clip, " : "after the playlist, ") +
                                 (late ? "late frame" : "on time") + ", lead " + std::to_string(lead);
        ShowDriver d(show, lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
        d.run(t, 0.5);
        ASSERT_TRUE(d.play_playlist("Q", 2, t)) << what;
        if (late) d.missed = [](double now) { return now > 0.5 && now < 1.3; };
        d.run(t, 1.3);
        // Late, Q waits in layer 2's queue as X is asked; on time O's start has ended it by then.
        ASSERT_EQ(late, d.player(2) && d.player(2)->has_queued_play()) << what;
        ASSERT_TRUE(d.play_playlist("X", 2, t, when)) << what;
        const double asked = t;
        std::string found;
        // Up to O's next end, which ends X in turn.
        const bool fine = d.run_checking(t, 1.95, [&](double now) {
          if (now > asked + lead + 0.02 && (d.shows(2) != "x" || d.shows(1) != "o"))
            found = "layers 2 and 1 show '" + d.shows(2) + "' and '" + d.shows(1) + "', X asked at " +
                    std::to_string(asked);
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// The chain's A plays a1 (2 s), then a2 (0.5 s), which comes in with a fade of its own or by a cut;
// X, asked after A, crossfades in over 0.4 s, but never over a2 still fading in. H hands over to K
// at 1.85 s: with the fade, a2 comes in from 1.6 s to 2 s and X from 2 s; with the cut, a2 plays
// from 2 s and X comes in from 2.1 s. Either way X comes after K's moment, where the chain stands,
// and plays on beside K. Taken for X at that moment (its fade reckoned from a2's end alone), the
// chain and X went with K's start, and X never played.
TEST(ShowLayersOneAtATime, AnAfterSwitchOverAChainWaitsForItsLastItemFadingInAfterAStartsMoment) {
  for (const char* a2_in : {R"(, "transition": {"type": "fade", "ms": 400})", ""}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(*a2_in ? "a2 fades in" : "a2 cuts in") + ", lead " + std::to_string(lead);
      ShowDriver d(std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
        "media": {"red": {"path": "red.png", "duration": 2}, "half": {"path": "half.png", "duration": 0.5},
                  "short": {"path": "short.png", "duration": 1.85}, "blue": {"path": "blue.png", "duration": 30}},
        "playlists": [
          {"id": "A", "layer": 1, "items": [{"id": "a1", "media": "red"}, {"id": "a2", "media": "half")") +
                       a2_in + R"(}]},
          {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]},
          {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "short"}]},
          {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]}],
        "chains": [{"id": "C", "playlists": ["A"]}]})",
                   lead);
      ASSERT_TRUE(d.play_chain("C", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.2);
      PlayCommand sw;
      sw.target = PlayTarget{TargetKind::playlist, "X", ""};
      sw.layer = 1;
      sw.when = When::after_playlist;
      sw.has_transition = true;
      sw.transition = Transition{true, 0.4, false};
      std::string error;
      ASSERT_TRUE(d.layers.play(sw, t, error)) << what << ": " << error;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        if (now > 1.85 + 2 * lead + 0.02 && d.shows(2) != "k") found = "layer 2 shows '" + d.shows(2) + "'";
        if (now > 2.1 + lead + 0.02 && d.shows(1) != "x") found = "layer 1 shows '" + d.shows(1) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
  }
}

// A plays a (0.6 s) on layer 2; X is asked after a by the operator, or set by the schedule for 0.45 s,
// and takes over at a's end, where x1 (0.12 s) goes on to x2. O on layer 4, played at 0.2 s, hands over
// to K on layer 3 at 0.7 s: the layers decide on K as O is played. X asked (or set) before that is a
// play asked before K's start, which ends it, also when x2 began after K's moment but before the end
// landed; the schedule's set ahead is asked as it is set, not at its moment. X asked since is the
// later command and stays.
TEST(ShowLayersOneAtATime, AnAfterSwitchAskedBeforeAStartWasDecidedIsEndedByItWhoeverAskedIt) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"short": {"path": "grey.png", "duration": 0.6}, "half": {"path": "blue.png", "duration": 0.5},
              "flash": {"path": "white.png", "duration": 0.12}, "long": {"path": "red.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 2, "items": [{"id": "a", "media": "short"}]},
      {"id": "X", "layer": 2, "items": [{"id": "x1", "media": "flash"}, {"id": "x2", "media": "long"}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "half"}]},
      {"id": "K", "layer": 3, "items": [{"id": "k", "media": "long"}]}]})";
  struct Case {
    const char* name;
    bool scheduled;
    bool asked_after_decision;
  };
  const Case cases[] = {
      {"by the operator, before O's play", false, false},
      {"by the schedule, set before O's play", true, false},
      {"by the operator, after O's play", false, true},
      {"by the schedule, set after O's play", true, true},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      auto ask_x = [&] {
        if (!c.scheduled) {
          ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_clip)) << what;
          return;
        }
        ScheduledSwitch s;
        s.id = "w";
        s.time = 0.45;
        s.target = PlayTarget{TargetKind::playlist, "X", ""};
        s.when = When::after_clip;
        d.layers.schedule({s});
      };
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      d.run(t, 0.05);
      if (!c.asked_after_decision) ask_x();
      d.run(t, 0.2);
      ASSERT_TRUE(d.play_playlist("O", 4, t)) << what;
      d.run(t, 0.35);
      if (c.asked_after_decision) ask_x();
      const double k_in = 0.7 + lead;
      std::string found;
      const bool fine = d.run_checking(t, 1.5, [&](double now) {
        if (now > 0.6 + lead + 0.02 && now < k_in - 0.02 && d.shows(2) != "x1")
          found = "layer 2 shows '" + d.shows(2) + "' before K";
        const bool stays = c.asked_after_decision;
        if (now > k_in + lead + 0.02 && (d.shows(3) != "k" || (d.shows(2) == "") == stays))
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}


// A (30 s) plays on layer 1; H on layer 3 (2 s) hands over to K on layer 2, decided 0.75 s ahead
// (1.25 s), with the stop of layer 1 for K's moment. X is asked after A's clip (or playlist), which
// runs past K's moment: the stop ends A with it when X was asked before the decision, and X comes
// in at once when asked since. The schedule's X counts as asked when it was set, a second ahead of
// its moment at the latest, as a scheduled play: set at 0 for 1.6 s it went as the client's asked
// then does; taken at its moment, it came in beside K.
TEST(ShowLayersOneAtATime, TheStopForAStartTakesAnAfterSwitchAskedBeforeItsDecisionWhoeverAskedIt) {
  struct Case {
    bool scheduled;
    double asked;  // when the client asks, or the schedule is set
    double due;    // the schedule's moment
    const char* layer_1;
  };
  const Case cases[] = {{false, 0.6, 0.0, ""}, {false, 1.4, 0.0, "x"}, {true, 0.0, 1.6, ""},
                        {true, 0.0, 1.9, ""},  {true, 1.4, 1.6, "x"}};
  for (const Case& c : cases) {
    for (const When when : {When::after_clip, When::after_playlist}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.scheduled ? "scheduled" : "client") + ", asked at " +
                                 std::to_string(c.asked) + (c.scheduled ? ", due " + std::to_string(c.due) : "") +
                                 (when == When::after_clip ? ", after the clip" : ", after the playlist") +
                                 ", lead " + std::to_string(lead);
        ShowDriver d(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
          "media": {"long": {"path": "long.png", "duration": 30}, "two": {"path": "two.png", "duration": 2}},
          "playlists": [
            {"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
            {"id": "X", "layer": 1, "items": [{"id": "x", "media": "long"}]},
            {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "two"}]},
            {"id": "K", "layer": 2, "items": [{"id": "k", "media": "long"}]}]})",
                     lead);
        ASSERT_TRUE(d.play_playlist("A", 1, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
        double t = 0.0;
        d.run(t, c.asked);
        if (c.scheduled) {
          ScheduledSwitch x;
          x.id = "x";
          x.time = c.due;
          x.when = when;
          x.target = PlayTarget{TargetKind::playlist, "X", ""};
          d.layers.schedule({x});
        } else {
          ASSERT_TRUE(d.play_playlist("X", 1, t, when)) << what;
        }
        d.run(t, 3.0);
        EXPECT_EQ(d.shows(1), c.layer_1) << what;
        EXPECT_EQ(d.shows(2), "k") << what;
      }
    }
  }
}
}  // namespace

// A (1 s) on layer 1 hands over to B there, on output A; C (1 s) on layer 2 and output B, played a
// few milliseconds after A, hands over to D on layer 3 and both outputs. Both hand-overs come in within
// one frame, on time or late: D's start, the later one, ends B, which A's end, looked at after the
// hand-overs in that tick, must not start again. Before, B came back on layer 1 and played beside D.
TEST(ShowLayersOneAtATime, ANextPlaylistEndedByALaterStartInTheSameFrameIsNotStartedAgain) {
  const char* json = R"({"one_at_a_time": true,
    "media": {"short": {"path": "short.png", "duration": 1}, "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 1, "next": "B", "items": [{"id": "a", "media": "short"}]},
      {"id": "B", "layer": 1, "targets": ["o:A"], "items": [{"id": "b", "media": "long"}]},
      {"id": "C", "layer": 2, "next": "D", "targets": ["o:B"], "items": [{"id": "c", "media": "short"}]},
      {"id": "D", "layer": 3, "items": [{"id": "d", "media": "long"}]}]})";
  struct Case {
    double lead;
    double last_on_time;  // the frame before the one that finds both ends
    double frame;         // that frame's length
  };
  for (const Case c : {Case{0.0, 0.99, 1.0 / 60}, Case{0.0, 0.9, 0.3}, Case{0.05, 0.99, 1.0 / 60},
                       Case{0.05, 0.9, 0.3}}) {
    const std::string what = "lead " + std::to_string(c.lead) + ", frame of " + std::to_string(c.frame) + " s";
    ShowDriver d(json, c.lead);
    d.layers.set_outputs({"A", "B"}, 1920, 1080);
    ASSERT_TRUE(d.play_playlist("A", 1, 0.002)) << what;
    ASSERT_TRUE(d.play_playlist("C", 2, 0.008)) << what;
    double t = 0.002;
    d.run(t, c.last_on_time);
    d.run(t, t + c.frame, c.frame);
    std::string found;
    const bool fine = d.run_checking(t, 2.5, [&](double now) {
      if (now > 1.1 + c.lead && !(d.shows(1).empty() && d.shows(3) == "d"))
        found = "layer 1 shows '" + d.shows(1) + "', layer 3 '" + d.shows(3) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// A (1.005 s) on layer 1, seen on output A, starts again as it ends, as its own next playlist or as
// its looping group going on; C (1.023 s) on layer 3 and both outputs is its own next. One frame finds
// both ends: A's new pass is queued for its moment, not come in yet, as C's end is looked at. C's new
// pass, the later start, ends it, as with a frame between the two ends. Before, the layer A's end
// left empty was taken for nothing there (with no lead, the end landed on it at once, ahead of the
// pass), and A's pass came in beside C.
// Seen everywhere with no lead, A's start ends C at once, before C runs out: A plays on alone, and
// one frame holding both ends keeps that order (C, ended first, brings nothing by running out).
TEST(ShowLayersOneAtATime, AStartEndsAPassAnEarlierEndInTheSameFrameQueuedBeforeIt) {
  auto show = [](bool per_output, bool by_group, bool fade) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": )") + (per_output ? "true" : "false") +
           R"(,
    "media": {"a": {"path": "a.png", "duration": 1.005}, "c": {"path": "c.png", "duration": 1.023}},
    "playlists": [
      {"id": "A", "layer": 1, )" + (by_group ? "" : R"("next": "A", )") +
           R"("targets": ["o:A"], "items": [{"id": "a", "media": "a"}]},
      {"id": "C", "layer": 3, "next": "C", )" +
           (fade ? R"("transition": {"type": "fade", "ms": 200}, )" : "") + R"("items": [{"id": "c", "media": "c"}]}],
    "groups": [{"id": "G", "playlists": ["A"], "loop": true}]})";
  };
  struct Case {
    const char* what;
    bool per_output;
    bool by_group;
    double lead;
  };
  for (const Case c : {Case{"own next, per output", true, false, 0.0}, Case{"own next, per output", true, false, 0.05},
                       Case{"group, per output", true, true, 0.0}, Case{"group, per output", true, true, 0.05},
                       Case{"own next, everywhere", false, false, 0.0}, Case{"group, everywhere", false, true, 0.0},
                       Case{"own next, everywhere", false, false, 0.05}, Case{"group, everywhere", false, true, 0.05}}) {
    const bool a_wins = !c.per_output && c.lead == 0.0;
    for (const bool fade : {false, true}) {
      for (const double frame : {1.0 / 60, 0.043, 0.3}) {
        const std::string what = std::string(c.what) + ", lead " + std::to_string(c.lead) +
                                 (fade ? ", C fades in" : ", C cuts in") + ", frame of " + std::to_string(frame) + " s";
        ShowDriver d(show(c.per_output, c.by_group, fade), c.lead);
        d.layers.set_outputs({"A", "B"}, 1920, 1080);
        PlayCommand play_a;
        play_a.target = PlayTarget{TargetKind::playlist, "A", ""};
        if (c.by_group) play_a.group = "G";
        std::string error;
        ASSERT_TRUE(d.layers.play(play_a, 0.0, error)) << what << ": " << error;
        ASSERT_TRUE(d.play_playlist("C", 3, 0.0)) << what;
        double t = 0.0;
        d.run(t, 0.99 + c.lead);  // the last frame before both ends
        d.run(t, t + frame, frame);
        std::string found;
        const bool fine = d.run_checking(t, 2.0, [&](double now) {
          const bool shown = a_wins ? d.shows(1) == "a" && d.shows(3).empty() : d.shows(1).empty() && d.shows(3) == "c";
          if (now > 1.023 + 2 * c.lead + (fade ? 0.2 : 0.0) + 0.05 && !shown)
            found = "layers 1 and 3 show '" + d.shows(1) + "' and '" + d.shows(3) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// N (5 s) plays on layer 4 and output B: the client played it, or an earlier pass of H handed over to
// it. The client then plays A (1 s) on layer 1 and both outputs, which goes on to itself (its own next,
// or its looping group) or hands over ahead to A2 on layer 2 (both outputs),
// and H (1 s) on layer 3, output A, whose next is N: both run out at one moment, found in one frame.
// A's new pass, or A2, ends N; H's end, looked at after it, brings nothing: a hair earlier it found N
// playing, as it does when a lead holds A's end back. Before, with no lead that end landed at once,
// H's end found layer 4 empty and started N again, which played on beside A. So with A2's end of N,
// queued in an earlier tick as A handed over, landing in the step before H's end was looked at.
TEST(ShowLayersOneAtATime, AnEndAtTheMomentAnotherStartTookItsNextOffBringsNothing) {
  auto show = [](bool per_output, bool by_group, bool hands_over) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": )") + (per_output ? "true" : "false") +
           R"(,
    "media": {"short": {"path": "short.png", "duration": 1}, "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 1, )" + (by_group ? "" : hands_over ? R"("next": "A2", )" : R"("next": "A", )") +
           R"("items": [{"id": "a", "media": "short"}]},
      {"id": "A2", "layer": 2, "items": [{"id": "a2", "media": "long"}]},
      {"id": "H", "layer": 3, "next": "N", "targets": ["o:A"], "items": [{"id": "h", "media": "short"}]},
      {"id": "N", "layer": 4, "targets": ["o:B"], "items": [{"id": "n", "media": "long"}]}],
    "groups": [{"id": "G", "playlists": ["A"], "loop": true}]})";
  };
  struct Case {
    const char* what;
    bool handed_over;  // N came in by H's earlier hand-over, not the client's play
    bool by_group;
    bool per_output;
    double lead;
    bool hands_over = false;  // A hands over to A2 instead of going on to itself
  };
  for (const Case c : {Case{"played, own next, everywhere", false, false, false, 0.0},
                       Case{"handed over, own next, everywhere", true, false, false, 0.0},
                       Case{"handed over, group, everywhere", true, true, false, 0.0},
                       Case{"played, group, per output", false, true, true, 0.0},
                       Case{"handed over, own next, per output", true, false, true, 0.0},
                       Case{"handed over, own next, everywhere", true, false, false, 0.05},
                       Case{"played, hands over, per output", false, false, true, 0.0, true},
                       Case{"handed over, hands over, everywhere", true, false, false, 0.0, true},
                       Case{"played, hands over, everywhere", false, false, false, 0.05, true}}) {
    for (const double frame : {1.0 / 60, 0.3}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(c.lead) + ", frame of " +
                               std::to_string(frame) + " s";
      ShowDriver d(show(c.per_output, c.by_group, c.hands_over), c.lead);
      d.layers.set_outputs({"A", "B"}, 1920, 1080);
      ASSERT_TRUE(c.handed_over ? d.play_playlist("H", 3, 0.0) : d.play_playlist("N", 4, 0.0)) << what;
      double t = 0.0;
      d.run(t, 1.5);
      ASSERT_EQ(d.shows(4), "n") << what;
      PlayCommand play_a;
      play_a.target = PlayTarget{TargetKind::playlist, "A", ""};
      if (c.by_group) play_a.group = "G";
      std::string error;
      ASSERT_TRUE(d.layers.play(play_a, t, error)) << what << ": " << error;
      ASSERT_TRUE(d.play_playlist("H", 3, t)) << what;
      const double ends = t + c.lead + 1.0;
      d.run(t, ends - 0.01);  // the last frame before both ends
      d.run(t, t + frame, frame);
      const int started = c.hands_over ? 2 : 1;
      const std::string item = c.hands_over ? "a2" : "a";
      std::string found;
      const bool fine = d.run_checking(t, ends + 0.9, [&](double now) {
        if (now > ends + c.lead + 0.02 && (d.shows(started) != item || d.shows(4) != ""))
          found = "layers " + std::to_string(started) + " and 4 show '" + d.shows(started) + "' and '" +
                  d.shows(4) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 6 (2 s) hands over to K on layer 5, which starts early by the length of its fade in.
// Frames are missed from 0.9 s on, and the first one back finds K's start late; the operator stops
// layer 5 right after that frame, takes it to black, or to its next or previous item, while H still
// fades out or once it ended. The hand-over queued K's play after the layers had stepped, so it came in with the
// next frame: a request with no lead, landing at once on the still empty layer, was ahead of it and K
// played on. The late frame gives what on time, or with a lead, it gives.
TEST(ShowLayersOneAtATime, AnEndOrStepRightAfterALateFrameFoundTheHandOverActsOnWhatItStarts) {
  struct Case {
    const char* what;
    bool fade;    // K fades in over 0.3 s
    double back;  // the first frame back, where the request is asked
  };
  struct Request {
    const char* what;
    TransportAction action;
    double fade;        // of a black
    const char* ends;   // what layer 5 shows at the end, if it is looked at
  };
  for (const Case c : {Case{"K fading in, asked as H fades out", true, 1.85},
                       Case{"K fading in, asked once H ended", true, 2.1},
                       Case{"K cutting in, asked once H ended", false, 2.1}}) {
    for (const Request r : {Request{"stop", TransportAction::stop, 0.0, ""},
                            Request{"black", TransportAction::black, 0.0, ""},
                            Request{"black over 0.4 s", TransportAction::black, 0.4, nullptr},
                            Request{"next", TransportAction::next, 0.0, "k1"},
                            Request{"previous", TransportAction::previous, 0.0, "k0"}}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.what) + ", " + r.what + ", lead " + std::to_string(lead);
        const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
      "playlists": [
        {"id": "H", "layer": 6, "next": "K", "items": [{"id": "h", "media": "red"}]},
        {"id": "K", "layer": 5, )") + (c.fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                                 R"("items": [{"id": "k0", "media": "blue"}, {"id": "k1", "media": "blue"}]}]})";
        // The same show on time, asked the same at the same frame.
        ShowDriver d(show, lead), plain(show, lead);
        const double back = c.back;
        d.missed = [back](double now) { return now > 0.9 && now < back; };
        double t = 0.0, u = 0.0;
        TransportCommand cmd;
        cmd.action = r.action;
        cmd.layer = 5;
        cmd.fade = r.fade;
        for (ShowDriver* s : {&d, &plain}) {
          double& at = s == &d ? t : u;
          ASSERT_TRUE(s->play_playlist("H", 6, 0.0)) << what;
          s->run(at, back);
          s->layers.tick(at);  // the frame that finds K's start, on time long since
          std::string error;
          EXPECT_TRUE(s->layers.transport(cmd, at, error)) << what << (s == &d ? ", late: " : ", on time: ") << error;
          at += 1.0 / 60;
        }
        std::string found;
        const bool fine = d.run_checking(t, 3.0, [&](double now) {
          plain.run(u, now + 1e-9);
          found = d.differs_from(plain, 5, now);
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
        if (r.ends) {
          EXPECT_EQ(plain.shows(5), r.ends) << what << ", on time";
        }
      }
    }
  }
}

// G on layer 4 (2 s) hands over to B on layer 2, queued ahead of its end. X is asked after the playlist
// on layer 2, still empty: it waits behind B's play. The operator then takes the hand-over back (a stop
// of layer 4, or G asked again after its clip), and X, waiting behind nothing, comes in on the empty
// layer at 2 s. H on layer 1 (2.5 s) hands over to K on layer 3, decided after the take-back: X stands
// on layer 2 by K's moment, and K ends it. Taken for an empty layer, X played on beside K.
TEST(ShowLayersOneAtATime, AStartQueuedAheadEndsAnAfterSwitchLeftWaitingBehindAHandOverTakenBack) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"two": {"path": "two.png", "duration": 2}, "long": {"path": "long.png", "duration": 2.5},
              "red": {"path": "red.png", "duration": 30}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "K", "items": [{"id": "h", "media": "long"}]},
      {"id": "B", "layer": 2, "items": [{"id": "b", "media": "red"}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "red"}]},
      {"id": "K", "layer": 3, "items": [{"id": "k", "media": "red"}]},
      {"id": "G", "layer": 4, "next": "B", "items": [{"id": "g", "media": "two"}]}]})";
  struct Case {
    const char* name;
    bool stop;  // else G is asked again after its clip
  };
  const Case cases[] = {{"layer 4 stopped", true}, {"G asked again after its clip", false}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("G", 4, t)) << what;
      ASSERT_TRUE(d.play_playlist("H", 1, t)) << what;
      while (t < 1.5 && !(d.player(2) && d.player(2)->has_queued_play())) d.run(t, t + 1e-9);
      ASSERT_TRUE(d.player(2) && d.player(2)->has_queued_play()) << what << ": no hand-over queued ahead";
      ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_playlist)) << what;
      d.run(t, t + 0.05);
      if (c.stop) {
        ASSERT_TRUE(d.transport(TransportAction::stop, 4, t)) << what;
      } else {
        ASSERT_TRUE(d.play_playlist("G", 4, t, When::after_clip)) << what;
      }
      ASSERT_FALSE(d.player(3) && d.player(3)->has_queued_play()) << what << ": K decided before the take-back";
      const double k_in = 2.5 + lead;
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        if (now > 2.0 + lead + 0.02 && now < k_in - 0.02 && d.shows(2) != "x")
          found = "layer 2 shows '" + d.shows(2) + "' before K";
        if (now > k_in + lead + 0.02 && (d.shows(3) != "k" || d.shows(2) != ""))
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}
