// A stack's clip layers end with the layer that leads them.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/server/show_driver.h"

namespace {

TEST(ShowLayersClips, AStacksClipsEndWithTheLeaderThatStopsAfterTheLastRound) {
  // Nothing follows the stack, so the playlist's layer stops when the round ends; the clip on the
  // layer below must not hold its last frame for ever.
  struct Case {
    const char* after;
    double round;
  };
  for (const Case c : {Case{"shortest", 0.8}, Case{"longest", 1.4}, Case{"seconds", 0.5}}) {
    ShowDriver d;
    d.take_program(std::string(R"({"media": {"m0": {"path": "m0.png", "duration": 0.8},
        "m1": {"path": "m1.png", "duration": 1.4}},
      "playlists": [{"id": "P4", "layer": 5, "items": [{"id": "a", "media": "m1", "group": "S"},
        {"id": "b", "media": "m0", "group": "S"}],
        "stacks": [{"id": "S", "after": ")") + c.after + R"(", "seconds": 0.5, "loops": 1}]}]})");
    ASSERT_TRUE(d.play_playlist("P4", 5, 0.5));
    for (double t = 0.5; t < 0.5 + c.round + 0.2; t += 1.0 / 60) {
      d.layers.tick(t);
      if (t < 0.5 + c.round - 0.05) {
        ASSERT_EQ(d.shows(5) + d.shows(4), "ab") << c.after << " at " << t;
      }
    }
    EXPECT_EQ(d.shows(5), "") << c.after;
    EXPECT_EQ(d.shows(4), "") << c.after << ": the clip ends with its leader";
  }
}

TEST(ShowLayersClips, ALayerWhoseStackClipIsOnlyQueuedKeepsItsShowWhenTheLeaderEnds) {
  // Layer 3 plays an item before its stack; the stack's round, and with it the clip for layer 2, lies
  // ahead. Layer 2 plays its own playlist until then: a stop or a fade to black of layer 3 alone
  // (its stack does not run yet) is not for it.
  struct Case {
    const char* name;
    TransportAction action;
    double fade;
  };
  for (const Case c : {Case{"stop", TransportAction::stop, 0.0}, Case{"black", TransportAction::black, 0.3}}) {
    ShowDriver d;
    d.take_program(R"({"media": {"m0": {"path": "m0.png", "duration": 2.0}, "m1": {"path": "m1.png", "duration": 8}},
      "playlists": [{"id": "L", "layer": 2, "items": [{"id": "own", "media": "m1"}]},
        {"id": "P", "layer": 3, "items": [{"id": "x", "media": "m0"}, {"id": "a", "media": "m0", "group": "S"},
          {"id": "b", "media": "m0", "group": "S"}], "stacks": [{"id": "S", "after": "longest", "loops": 1}]}]})");
    ASSERT_TRUE(d.play_playlist("L", 2, 0.0));
    ASSERT_TRUE(d.play_playlist("P", 3, 0.0));
    for (int f = 0; f < 180; ++f) {
      const double t = f / 60.0;
      if (f == 60) {
        TransportCommand cmd;
        cmd.action = c.action;
        cmd.layer = 3;
        cmd.fade = c.fade;
        std::string error;
        ASSERT_TRUE(d.layers.transport(cmd, t, error)) << error;
      }
      d.layers.tick(t);
      ASSERT_EQ(d.shows(2), "own") << c.name << " at " << t;
      bool fading = false;
      EXPECT_FALSE(d.player(2)->black_status(t, &fading, nullptr) == 0.0 && fading)
          << c.name << " at " << t << ": layer 2 fades to black";
    }
  }
}

TEST(ShowLayersClips, AnAfterSwitchIntoTheSameStackRunsItsOwnRounds) {
  // A clip longer than the stack's rounds: the rounds end it. A switch after it to the playlist
  // again (or to a chain that starts with it) starts the stack afresh when the last round ends; the
  // round end of the stack it leaves must not end the new pass at once.
  struct Case {
    TargetKind kind;
    const char* id;
  };
  for (const Case c : {Case{TargetKind::playlist, "P"}, Case{TargetKind::chain, "C"}}) {
    ShowDriver d;
    d.take_program(R"({"media": {"m0": {"path": "m0.png", "duration": 3.0}, "m1": {"path": "m1.png", "duration": 0.5}},
      "playlists": [{"id": "P", "layer": 1, "items": [{"id": "a", "media": "m0", "group": "S"},
          {"id": "b", "media": "m1", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 0.8, "loops": 2}]}],
      "chains": [{"id": "C", "playlists": ["P", "P"]}]})");
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0));
    for (int f = 0; f < 150; ++f) {
      const double t = f / 60.0;
      if (f == 20) {
        PlayCommand cmd;
        cmd.target = PlayTarget{c.kind, c.id, ""};
        cmd.when = When::after_clip;
        cmd.layer = 1;
        std::string error;
        ASSERT_TRUE(d.layers.play(cmd, t, error)) << error;
      }
      d.layers.tick(t);
      if (f > 0) {
        ASSERT_EQ(d.shows(1), "a") << c.id << " at " << t;
      }
    }
  }
}

TEST(ShowLayersClips, AClipFadingIntoItsNextRoundEndsWhenItsLeaderLeaves) {
  // Both members enter with a 0.3 s fade, so every round after the first crossfades in from 0.7 s
  // before the round's end. The client gives layer 4 another playlist during that crossfade, or
  // before it: the clip on layer 3 is gone one fade after the leader left, not after its own
  // crossfade and a fade on top. A cut away from the stack between its rounds ends the clip at once.
  struct Case {
    const char* what;
    double leave;
    bool fade;
  };
  for (const Case c : {Case{"in the round's crossfade, a cut", 1.45, false},
                       Case{"in the round's crossfade, a fade", 1.45, true},
                       Case{"before it, a fade", 1.2, true}}) {
    ShowDriver d;
    d.take_program(R"({"media": {"m0": {"path": "m0.png", "duration": 5}},
      "playlists": [{"id": "ST", "layer": 4, "items": [
          {"id": "a", "media": "m0", "group": "S", "transition": {"type": "fade", "ms": 300}},
          {"id": "b", "media": "m0", "group": "S", "transition": {"type": "fade", "ms": 300}}],
          "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
        {"id": "OTHER", "layer": 4, "items": [{"id": "o", "media": "m0"}]}]})");
    ASSERT_TRUE(d.play_playlist("ST", 4, 0.0));
    double gone = -1.0;
    for (int f = 1; f < 180 && gone < 0; ++f) {
      const double t = f / 60.0;
      if (std::fabs(t - c.leave) < 1e-6) {
        PlayCommand cmd;
        cmd.target = PlayTarget{TargetKind::playlist, "OTHER", ""};
        cmd.has_transition = c.fade;
        cmd.transition = Transition{true, 0.3, false};
        std::string error;
        ASSERT_TRUE(d.layers.play(cmd, t, error)) << error;
      }
      d.layers.tick(t);
      if (t > c.leave && d.shows(3).empty()) gone = t;
    }
    EXPECT_GT(gone, c.leave) << c.what;
    EXPECT_LE(gone, c.leave + (c.fade ? 0.3 : 0.0) + 2.5 / 60) << c.what;
  }
}

TEST(ShowLayersClips, AClipEndsWithItsLastRoundWhenTheNextPassLiesAhead) {
  // Nothing follows the stack, so layer 5 ends with its last round at 1.5. A play of the same
  // playlist asked before then waits for the command lead: the clip on layer 4 ends with its leader
  // and starts again with the new pass, instead of playing on alone until then.
  struct Case {
    const char* what;
    double lead;  // 0: no second play
  };
  for (const Case c : {Case{"a second pass 0.6 s ahead", 0.6}, Case{"no second pass", 0.0}}) {
    ShowDriver d;
    d.take_program(R"({"media": {"m0": {"path": "m0.png", "duration": 5}},
      "playlists": [{"id": "P", "layer": 5, "items": [{"id": "a", "media": "m0", "group": "S"},
        {"id": "b", "media": "m0", "group": "S"}],
        "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})");
    ASSERT_TRUE(d.play_playlist("P", 5, 0.5));
    d.layers.set_command_lead(c.lead);
    for (int f = 30; f < 150; ++f) {
      const double t = f / 60.0;
      if (f == 84 && c.lead > 0) { ASSERT_TRUE(d.play_playlist("P", 5, t)); }  // 1.4
      d.layers.tick(t);
      const bool second_pass = c.lead > 0 && t >= 1.4 + c.lead;
      if (t > 1.5 + 1.5 / 60 && t < 1.4 + c.lead) {
        EXPECT_EQ(d.shows(5) + "|" + d.shows(4), "|") << c.what << " at " << t;
      }
      if (second_pass) { EXPECT_EQ(d.shows(5) + d.shows(4), "ab") << c.what << " at " << t; }
    }
  }
}

TEST(ShowLayersClips, AStackEndsAfterItsLastRoundAlsoWhenALateFrameJumpsOverIt) {
  // Two rounds of 1 s from 0.5 and nothing after the stack. A late frame that jumps over the whole
  // second round finds the stack over: the playlist's layer and its clip layer end as they do when
  // every frame comes, and the stack does not start again.
  struct Case {
    const char* what;
    double late_from, late_to;
  };
  for (const Case c : {Case{"every frame", 0.0, 0.0}, Case{"a frame over the second round", 1.4, 2.6},
                       Case{"a frame over the second round's end", 2.3, 2.7}}) {
    ShowDriver d;
    d.take_program(R"({"media": {"m0": {"path": "m0.png", "duration": 5}},
      "playlists": [{"id": "P", "layer": 5, "items": [{"id": "a", "media": "m0", "group": "S"},
        {"id": "b", "media": "m0", "group": "S"}],
        "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 2}]}]})");
    ASSERT_TRUE(d.play_playlist("P", 5, 0.5));
    for (double t = 0.5; t < 4.0; t += 1.0 / 60) {
      if (t > c.late_from && t < c.late_to) t = c.late_to;
      d.layers.tick(t);
      if (t > 2.5 + 0.1) { EXPECT_EQ(d.shows(5) + "|" + d.shows(4), "|") << c.what << " at " << t; }
    }
  }
}

// SP on layer 2 leads stack S in rounds of 1 s for ever, b on clip layer 1; its next round is queued
// ahead. In one frame the client stops layer 2, asks for SP after the playlist there and for R after
// the clip on layer 1. The stop ends the pass and its clip, so both requests are carried out as it
// lands: SP begins a new pass on layer 2, and R, asked after it, holds layer 1. Neither waits behind
// the round the stop took away.
TEST(ShowLayersClips, RequestsAskedAfterAStopOfAStackFollowItAtOnce) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})"), lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 1.3);
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t));
    ASSERT_TRUE(d.play_playlist("SP", 2, t, When::after_playlist));
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_clip));
    d.run(t, 1.3 + lead + 1.0 / 60);
    if (!d.run_checking(t, 2.3, [&](double) { return d.shows(1) == "r" && d.shows(2) == "a"; }))
      ADD_FAILURE() << "lead " << lead << ": layers 1 and 2 show \"" << d.shows(1) << "\", \"" << d.shows(2)
                    << "\" at " << t;
  }
}

}  // namespace

// ST on layer 4 runs stack S (a with b on layer 3, two rounds of 1 s) from 0.05; the client plays P
// on layer 3 during the first round and asks Q there after the clip, then plays ST again: its new
// pass, played after Q was asked, takes layer 3 back for b and Q waits for b's end. The client stops
// layer 4 just before that pass comes (layer 3 still shows P, so the stop is not for it): b then ends
// with its leader, and Q, asked after the clip, follows it there, as when a stack ends its clip early.
TEST(ShowLayersClips, AnAfterSwitchFollowsAClipThatEndsWithItsLeadersStop) {
  struct Case {
    const char* what;
    When when;
  };
  for (const Case& c : {Case{"after the clip", When::after_clip}, Case{"after the playlist", When::after_playlist}}) {
    ShowDriver d;
    d.take_program(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
      "playlists": [{"id": "ST", "layer": 4, "items": [{"id": "a", "media": "five", "group": "S"},
          {"id": "b", "media": "five", "group": "S"}, {"id": "c", "media": "one"}],
          "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 2}]},
        {"id": "P", "layer": 3, "items": [{"id": "p", "media": "five"}]},
        {"id": "Q", "layer": 3, "items": [{"id": "q", "media": "five"}]}]})");
    d.layers.set_command_lead(0.05);
    ASSERT_TRUE(d.play_playlist("ST", 4, 0.0));
    for (int k = 1; k <= 120; ++k) {
      const double t = k / 60.0;
      if (k == 18) { ASSERT_TRUE(d.play_playlist("P", 3, t)); }
      if (k == 30) { ASSERT_TRUE(d.play_playlist("Q", 3, t, c.when)); }
      if (k == 58) { ASSERT_TRUE(d.play_playlist("ST", 4, t)); }
      if (k == 61) { ASSERT_TRUE(d.transport(TransportAction::stop, 4, t)); }
      d.layers.tick(t);
      if (k == 63) {
        ASSERT_EQ(d.shows(3), "b") << c.what << ": the new pass takes layer 3 back";
      }
    }
    EXPECT_EQ(d.shows(4), "") << c.what;
    EXPECT_EQ(d.shows(3), "q") << c.what;
  }
}

// Layer 2 stands dark, stopped. In one frame the client stops it again, plays R on layer 1 and asks
// for SP on layer 2 after the clip, which plays at once there: the stop lands and SP starts at the
// same moment, a with its clip b on layer 1, which replaces R, asked before it. The stop is not
// passed on to the clip layer for that moment: b shows with its leader.
TEST(ShowLayersClips, AStackPlayedInTheFrameOfItsLeadersStopKeepsItsClip) {
  for (const When when : {When::now, When::after_clip}) {
    const std::string what = when == When::now ? "SP played now" : "SP asked after the clip";
    ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})"), 0.05);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
    d.run(t, 0.3);
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t)) << what;
    d.run(t, 0.5);
    ASSERT_EQ(d.shows(2), "") << what;
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t)) << what;
    ASSERT_TRUE(d.play_playlist("R", 1, t)) << what;
    ASSERT_TRUE(d.play_playlist("SP", 2, t, when)) << what;
    const double landed = t + 0.05;
    EXPECT_TRUE(d.run_checking(t, landed + 0.8, [&](double at) {
      return at < landed - 1e-9 || (d.shows(2) == "a" && d.shows(1) == "b");
    })) << what << ": layers 2 and 1 show \"" << d.shows(2) << "\", \"" << d.shows(1) << "\" at " << t;
  }
}

// A running stack is stopped and played again in one frame: the stop takes away the course the
// layers had queued for the old pass, never the clip the new pass brings to the clip layer.
TEST(ShowLayersClips, AStackStoppedAndPlayedAgainInOneFrameKeepsItsNewClip) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})"), lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("SP", 2, t));
    d.run(t, 0.5);
    ASSERT_EQ(d.shows(1), "b");
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t));
    ASSERT_TRUE(d.play_playlist("SP", 2, t));
    const double landed = t + lead;
    EXPECT_TRUE(d.run_checking(t, landed + 2.5, [&](double at) {
      return at < landed + 0.02 || (d.shows(2) == "a" && d.shows(1) == "b");
    })) << "lead " << lead << ": layers 2 and 1 show \"" << d.shows(2) << "\", \"" << d.shows(1) << "\" at " << t;
  }
}
namespace {

// The same once the layers have queued the next round of SP ahead: the stop takes that round away,
// and the requests asked after the stop, within its lead, follow the stop at their own moment rather
// than wait for the round's moment, the layers dark until then.
TEST(ShowLayersClips, RequestsAskedAfterAStopFollowItAtOnceWhenTheNextRoundWasQueued) {
  struct Case {
    const char* what;
    When when;
  } cases[] = {{"after the playlist", When::after_playlist}, {"after the clip", When::after_clip}};
  for (const Case& c : cases) {
    ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})"), 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 1.8);
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t));
    ASSERT_TRUE(d.play_playlist("SP", 2, t, c.when));
    ASSERT_TRUE(d.play_playlist("R", 1, t, c.when));
    d.run(t, 1.8 + 0.05 + 1.0 / 60);
    if (!d.run_checking(t, 2.5, [&](double) { return d.shows(1) == "r" && d.shows(2) == "a"; }))
      ADD_FAILURE() << c.what << ": layers 1 and 2 show \"" << d.shows(1) << "\", \"" << d.shows(2) << "\" at " << t;
  }
}

// A stop of layer 2 alone, the next round of SP queued ahead, and in its frame Q asked after the clip on layer 2
// (Q's stack puts q2 on layer 1), then R played on layer 1. Q, carried out at once as the stop lands,
// and R land together, in a frame at that very moment: R, asked later, holds layer 1 and Q's clip
// does not take it.
TEST(ShowLayersClips, APlayAskedAfterASwitchThatFollowsAStopKeepsItsLayerFromTheSwitchsStack) {
  ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "red", "group": "T"}, {"id": "q2", "media": "green", "group": "T"}],
     "stacks": [{"id": "T", "after": "seconds", "seconds": 1, "loops": 0}]})"),
               0.05);
  ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
  double t = 0.0;
  d.run(t, 1.8);
  // Layer 2 alone: b plays on until R takes layer 1.
  ASSERT_TRUE(d.transport(TransportAction::stop, 2, t, true));
  ASSERT_TRUE(d.play_playlist("Q", 2, t, When::after_clip));
  ASSERT_TRUE(d.play_playlist("R", 1, t));
  // The frame in which they land, at the very moment: the layers' own timing, not a frame later.
  t += 0.05;
  d.layers.tick(t);
  t += 1.0 / 60;
  if (!d.run_checking(t, 2.5, [&](double) { return d.shows(1) == "r" && d.shows(2) == "q"; }))
    ADD_FAILURE() << "layers 1 and 2 show \"" << d.shows(1) << "\", \"" << d.shows(2) << "\" at " << t;
}

// SP (layer 2, looping) is all one stack of a and b (on layer 1, shorter than a round), in rounds of
// 1 s, one round a pass: each pass's start is queued a pass ahead.
const char* const kLoopingStack = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 0.6},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "loop": true, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
    {"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]}]})";

// SP's stack takes layer 1 for b in the tick SP starts in; R is asked after the playlist on layer 1
// one frame later, or some frames later. A clip of a stack that goes on ends with its stack, from the
// frame it came in: the switch waits for that end (never, here) and stays pending through the next
// rounds, whatever the frame it was asked in. Asked in the very next frame, it took b's own length
// as its end, was left armed ahead of the next round queued there, and that round dropped it.
TEST(ShowLayersClips, AnAfterRequestOnAClipAskedInTheFrameAfterItsStackStartedWaitsForTheStack) {
  struct Case {
    const char* what;
    double lead;
    int frames_after;
  } cases[] = {{"the next frame", 0.0, 1}, {"the next frame, with a lead", 0.05, 1}, {"ten frames later", 0.0, 10}};
  for (const Case& c : cases) {
    ShowDriver d(kLoopingStack, c.lead);
    // SP lands at 0.5, in a frame of its own.
    double t = 0.5 - c.lead;
    ASSERT_TRUE(d.play_playlist("SP", 2, t));
    d.run(t, 0.5 + 1e-9, c.lead > 0 ? c.lead : 1.0 / 60);
    t = 0.5 + 1.0 / 60;
    d.run(t, 0.5 + c.frames_after / 60.0 - 1e-9);
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_playlist));
    d.run(t, t + c.lead + 1e-9);
    auto pending = [&](double at) {
      return d.shows(1) == "b" &&
             const_cast<ProgramPlayer*>(d.player(1))->layer_status(at).get("pending").kind != JsonKind::null;
    };
    if (!d.run_checking(t, 4.0, pending))
      ADD_FAILURE() << c.what << ": layer 1 shows \"" << d.shows(1) << "\" with nothing pending at " << t;
  }
}

// SP's next round is queued ahead for 1.05 when something takes it back just before (a pause of the
// stack, a play of X on its layer), and the client's play of SP lands a millisecond after the round's
// moment: the play is the client's, not the round, and starts SP.
TEST(ShowLayersClips, APlayOfTheStackLandingWithTheRoundTakenBackStands) {
  struct Case {
    const char* what;
    bool pause;  // else X is played on layer 2
  } cases[] = {{"pause of the stack", true}, {"play of another playlist", false}};
  for (const Case& c : cases) {
    ShowDriver d(stack_rounds_show(R"({"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]})"), 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 0.95);
    ASSERT_EQ(d.shows(2), "a") << c.what;
    if (c.pause)
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t));
    else
      ASSERT_TRUE(d.play_playlist("X", 2, t));
    d.run(t, 1.0);
    const double asked = 1.05 - 0.05 + 0.001;
    ASSERT_TRUE(d.play_playlist("SP", 2, asked));
    d.run(t, asked + 0.05 + 0.02);
    if (!d.run_checking(t, 1.6, [&](double) { return d.shows(2) == "a" && !d.player(2)->is_paused(); }))
      ADD_FAILURE() << c.what << ": layer 2 shows \"" << d.shows(2) << "\", paused " << d.player(2)->is_paused()
                    << " at " << t;
  }
}

// SP's next round is queued when the client asks layer 2 to fade to black and stop after the fade,
// then asks X after the clip there, during the fade: the stop takes the round away, and X, asked after
// the stop, follows it when it lands rather than wait for a round that never comes.
TEST(ShowLayersClips, ASwitchAskedDuringAFadeThatEndsInAStopFollowsTheStop) {
  struct Case {
    double fade;
    double switch_after;  // seconds after the fade was asked
  } cases[] = {{0.4, 0.1}, {0.4, 0.3}, {0.25, 0.05}};
  for (const Case& c : cases) {
    ShowDriver d(stack_rounds_show(R"({"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]})"), 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 1.35);
    const double asked = t;
    TransportCommand black;
    black.action = TransportAction::black;
    black.layer = 2;
    black.fade = c.fade;
    black.over = true;
    std::string error;
    ASSERT_TRUE(d.layers.transport(black, asked, error)) << error;
    d.run(t, asked + c.switch_after);
    ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_clip));
    d.run(t, asked + c.fade + 0.1);
    if (!d.run_checking(t, 2.3, [&](double) { return d.shows(2) == "x"; }))
      ADD_FAILURE() << "fade " << c.fade << ", switch " << c.switch_after << " s after: layer 2 shows \""
                    << d.shows(2) << "\" at " << t;
  }
}

// SP's stack runs on layers 2 and 1 and its next round is queued when X is asked after the clip on
// layer 2; then c, an item of SP outside its stack, is played as a clip on layer 3, which ends what
// the other layers show of SP. That stop is the clip's taking over, not one the client asked of
// layer 2: it takes no place among the client's requests, and X is still carried out there.
TEST(ShowLayersClips, AStopTheClientDidNotAskLeavesTheClientsSwitch) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(R"({"media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
                "blue": {"path": "blue.png", "duration": 5}},
      "playlists": [
        {"id": "SP", "layer": 2, "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"},
          {"id": "c", "media": "blue"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
        {"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]}]})",
                 lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 1.5);
    ASSERT_EQ(d.shows(2), "a") << "lead " << lead;
    ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_clip));
    d.run(t, 1.6);
    PlayCommand clip;
    clip.target = PlayTarget{TargetKind::clip, "SP", "c"};
    clip.layer = 3;
    std::string error;
    ASSERT_TRUE(d.layers.play(clip, t, error)) << error;
    d.run(t, 1.7);
    ASSERT_EQ(d.shows(3), "c") << "lead " << lead;
    d.run(t, 2.2);
    if (!d.run_checking(t, 2.6, [&](double) { return d.shows(2) == "x"; }))
      ADD_FAILURE() << "lead " << lead << ": layer 2 shows \"" << d.shows(2) << "\" at " << t;
  }
}

// SP's one round of 1 s ends at 1.05 and the leader goes on to c, which ends clip b on layer 1; a
// pause of every layer asked at 1.01 lands at 1.06, after that end. On time b is gone before the
// pause lands and layer 1 stands empty. A late frame over both moments gives the same: the pause
// holds a clip's end for the resume only when the stack let the clip go after the pause. Before, the
// late tick landed the pause on b first, then found the round over and held b paused on layer 1.
TEST(ShowLayersClips, AClipWhoseRoundEndedBeforeThePauseLandedIsGoneAfterALateFrame) {
  const std::string show = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"},
      {"id": "c", "media": "blue"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})";
  for (const double late_until : {0.0, 1.2, 1.5}) {  // 0: every frame on time
    const std::string what = "late frame until " + std::to_string(late_until);
    ShowDriver d(show, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    for (; t <= 0.9; t += 1.0 / 60) d.layers.tick(t);
    t = 1.01;
    d.layers.tick(t);
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
    if (late_until > 0) {
      t = late_until;
      d.layers.tick(t);
    }
    d.run(t, 2.0);
    EXPECT_EQ(d.shows(2), "c") << what;
    EXPECT_TRUE(d.player(2)->is_paused()) << what;
    EXPECT_EQ(d.shows(1), "") << what << ": layer 1 still shows its ended clip, paused "
                              << d.player(1)->is_paused();
  }
}

namespace {

// SP's stack of one round with b on clip layer 1, then c fading in; H on layer 3 hands over to N on
// layer 1. `one`: whether one playlist at a time is on ("true" or "false").
std::string let_go_show(const char* one) {
  return std::string(R"({"one_at_a_time": )") + one + R"(,
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}, "short": {"path": "s.png", "duration": 1.8}},
  "playlists": [
    {"id": "SP", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"},
      {"id": "c", "media": "blue", "transition": {"type": "fade", "ms": 300}}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
    {"id": "H", "layer": 3, "next": "N", "items": [{"id": "h", "media": "short"}]},
    {"id": "N", "layer": 1, "items": [{"id": "n", "media": "red"}]}]})";
}

}  // namespace

// SP's one round of 1 s (0.05 to 1.05) on layer 2, clip b on layer 1; c follows the stack fading in
// over the round's last 0.3 s, and b goes out with that fade. H on layer 3 runs out at 2.45 and hands
// over to N on layer 1. A pause of SP's layer is asked at 1.2, after the round. On time layer 1 is
// empty by 1.05, the pause holds layer 2 alone and N comes in at 2.45. A late frame from 0.7 to 1.2,
// over c's whole fade, found b's stack over with no fade left to go with: b was given a fade of its
// own from the round's end, the pause took it in, and b stood paused on layer 1 until the round end's
// fade no longer applied (0.5 s on), when the let-go clip was cut and N came in on the layer the
// pause had answered for. The late frame now gives what on-time frames give.
TEST(ShowLayersClips, AClipWhoseLeadersFadeAStackLetItGoEndedInALateFrameIsGoneAsOnTime) {
  for (const char* one : {"false", "true"}) {
    const std::string program = let_go_show(one);
    // What each layer shows (p: paused) at the checks, and the pause's answer, on time and late.
    const auto run = [&](bool late) {
      ShowDriver d(program, 0.05);
      std::string seen;
      EXPECT_TRUE(d.play_playlist("SP", 2, 0.0));
      double t = 0.0;
      d.run(t, 0.6);
      EXPECT_TRUE(d.play_playlist("H", 3, t));
      d.run(t, late ? 0.7 : 1.2);
      t = 1.2;
      d.layers.tick(t);
      EXPECT_TRUE(d.transport(TransportAction::pause, 2, t));
      for (const double until : {1.3, 1.5, 1.7, 2.3, 2.6}) {
        d.run(t, until);
        seen += " " + std::to_string(until).substr(0, 3) + ":";
        for (const int layer : {1, 2, 3})
          seen += " " + d.shows(layer) + (d.player(layer)->is_paused() ? "p" : "");
      }
      for (const std::string& line : d.log)
        if (line.rfind("transport", 0) == 0) seen += " | " + line;
      return seen;
    };
    const std::string on_time = run(false);
    EXPECT_NE(on_time.find("2.6: n cp"), std::string::npos) << one << on_time;
    EXPECT_EQ(run(true), on_time) << "one at a time " << one;
  }
}

// The same show on time, with the pause asked at 0.9 of clip layer 1 alone or of SP's layer with its
// stack, landing at 0.95 while c still fades in and b goes out with it: b stands paused half faded,
// its end held for the resume, and so is N, handed over to the paused layer. The clip was taken for
// one its stack let go before the pause (c began before it) and cut where the fade it went out with
// was found over, leaving the layer running for N.
TEST(ShowLayersClips, AClipPausedWhileItsLeadersFadeOutOfTheStackRunsStaysPaused) {
  for (const char* one : {"false", "true"})
    for (const bool alone : {true, false}) {
      const std::string what = std::string("one at a time ") + one + (alone ? ", layer 1 alone" : ", layer 2");
      const std::string program = let_go_show(one);
      ShowDriver d(program, 0.05);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.6);
      ASSERT_TRUE(d.play_playlist("H", 3, t)) << what;
      d.run(t, 0.9);
      ASSERT_TRUE(d.transport(TransportAction::pause, alone ? 1 : 2, t, alone)) << what;
      for (const double until : {1.2, 1.7, 2.6}) {
        d.run(t, until);
        EXPECT_EQ(d.shows(1), "b") << what << " at " << t;
        EXPECT_TRUE(d.player(1)->is_paused()) << what << " at " << t;
      }
    }
}

// SP's stack runs five rounds of 0.1 s, over at 0.5, and the leader goes on to c, ending clip b on
// layer 1. A pause of every layer lands after that. On time the pause finds c on layer 2 and layer 1
// empty. A late frame over the rounds finds them all over in one tick: they are all taken there,
// also when the pause lands inside that frame, so the pause does not find the leader still in a
// round the clock left behind and hold it, and b, for the resume.
TEST(ShowLayersClips, APauseAfterALateFrameFindsTheStackOverAsOnTime) {
  const std::string show = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"},
      {"id": "c", "media": "blue"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 0.1, "loops": 5}]}]})";
  struct Case {
    double late_until;  // the late frame after 0.1; 0: every frame on time
    double pause_at;    // asked in this frame, or between the frames when before `late_until`
    double lead;
  };
  for (const Case c : {Case{0.0, 0.65, 0.0}, Case{0.6, 0.6, 0.0}, Case{0.6, 0.65, 0.0}, Case{0.7, 0.7, 0.0},
                       Case{0.7, 0.52, 0.0}, Case{0.7, 0.52, 0.05}}) {
    const std::string what = "late until " + std::to_string(c.late_until) + ", pause at " + std::to_string(c.pause_at) +
                             ", lead " + std::to_string(c.lead);
    ShowDriver d(show, c.lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    for (; t <= 0.1; t += 1.0 / 60) d.layers.tick(t);
    if (c.pause_at < c.late_until) {
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, c.pause_at)) << what;
      t = c.late_until;
      d.layers.tick(t);
    } else {
      if (c.late_until > 0) t = c.late_until;
      for (; t < c.pause_at - 1e-9; t += 1.0 / 60) d.layers.tick(t);
      t = c.pause_at;
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
    }
    d.run(t, 1.5);
    EXPECT_EQ(d.shows(2), "c") << what;
    EXPECT_TRUE(d.player(2)->is_paused()) << what;
    EXPECT_EQ(d.shows(1), "") << what;
  }
}

// SP (layer 2) runs its stack, b on layer 1 in rounds of 1 s; the client pauses layer 1 (alone or
// with its stack's layers), and b's next round, held by the pause, waits there. Just after a round's
// moment the client stops layer 2 alone, which lets its stack's clips go but does not stop the paused
// b, and then asks R after the playlist on layer 1. R is the later command: it waits while b stands
// paused, instead of going with the clip it was asked on.
TEST(ShowLayersClips, AnAfterRequestAskedAfterTheLeadersStopOutlivesThePausedClip) {
  struct Case {
    double stop_at;  // just after a round's moment
    bool pause_alone;
  };
  for (const Case c : {Case{2.02, true}, Case{2.02, false}, Case{3.03, true}}) {
    const std::string what = "stop at " + std::to_string(c.stop_at) + (c.pause_alone ? ", pause alone" : "");
    ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 1, "items": [{"id": "r", "media": "blue"}]})"), 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.3);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, c.pause_alone)) << what;
    d.run(t, c.stop_at);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t, true)) << what;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_playlist)) << what;
    // The stop was SP's alone: b stands paused, and R waits for its end.
    auto kept = [&](double at) {
      return d.shows(1) == "b" && d.player(1)->is_paused() &&
             const_cast<ProgramPlayer*>(d.player(1))->layer_status(at).get("pending").kind != JsonKind::null;
    };
    if (!d.run_checking(t, t + 1.0, kept))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" with nothing pending at " << t;
    EXPECT_EQ(d.shows(2), "") << what;
  }
}

}  // namespace

TEST(ShowLayersClips, APausedClipLayerStaysPausedWhenItsLeadersPlaylistComesBackAfterAnotherStackHeldItsLayer) {
  // P leads on layer 2 with its clip b on layer 1; the operator pauses P. Q's stack on layer 3 takes
  // layer 2 for its clip y, then P comes back on layer 2 running: as Q's next playlist, or as the
  // next playlist of H on layer 5 ending in the very tick y takes layer 2 (y waited there for the
  // resume passed from Q). That is the layers' own course, no resume of P: layer 1 stays paused
  // until its operator resumes it. With no round of P asking for layer 1 while layer 2 was taken,
  // the taking was missed and P's return passed a resume to layer 1.
  struct Case {
    const char* name;
    double held;    // Q's round
    double lead;    // the engine's command lead
    double q_at;    // when Q is asked
    double h_ends;  // when H ends and hands P over; none when 0
  };
  for (const Case c : {Case{"Q's next", 0.6, 0.0, 1.5, 0.0}, Case{"Q's next with a lead", 0.2, 0.05, 1.5, 0.0},
                       Case{"H's next in the tick y takes the layer", 8.0, 0.05, 1.95, 2.05}}) {
    ShowDriver d(R"({"media": {"long": {"path": "m0.png", "duration": 8}, "q": {"path": "m1.png", "duration": )" +
                     std::to_string(c.held) + R"(}, "h": {"path": "m2.png", "duration": )" +
                     std::to_string(c.h_ends > 0 ? c.h_ends - c.lead : 1.0) + R"(}},
      "playlists": [{"id": "P", "layer": 2, "items": [{"id": "a", "media": "long", "group": "S"},
          {"id": "b", "media": "long", "group": "S"}], "stacks": [{"id": "S", "after": "longest", "loops": 1}]},
        {"id": "Q", "layer": 3, "next": "P", "items": [{"id": "x", "media": "q", "group": "T"},
          {"id": "y", "media": "q", "group": "T"}], "stacks": [{"id": "T", "after": "shortest", "loops": 1}]},
        {"id": "H", "layer": 5, "next": "P", "items": [{"id": "h", "media": "h"}]}]})",
                 c.lead);
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0));
    if (c.h_ends > 0) {
      ASSERT_TRUE(d.play_playlist("H", 5, 0.0));
    }
    double t = 0.0;
    d.run(t, 1.0);
    ASSERT_EQ(d.shows(1), "b") << c.name;
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t));
    d.run(t, c.q_at);
    ASSERT_TRUE(d.player(1)->is_paused() && d.player(2)->is_paused()) << c.name;
    ASSERT_TRUE(d.play_playlist("Q", 3, t)) << c.name;
    bool came_back = false;
    const bool held = d.run_checking(t, c.q_at + std::min(c.held, 1.0) + 1.0, [&](double) {
      came_back = came_back || d.shows(2) == "a";
      return d.shows(1) == "b" && d.player(1)->is_paused();
    });
    EXPECT_TRUE(held) << c.name << ": at " << t << " layer 1 shows \"" << d.shows(1)
                      << (d.player(1)->is_paused() ? "\" paused" : "\" running");
    EXPECT_TRUE(came_back) << c.name << ": P comes back on layer 2";
  }
}

TEST(ShowLayersClips, ASwitchOverAClipHeldPastItsEndTakesOverWhenItsStackLetsItGo) {
  // P leads on layer 2 with its clip b (1 s) on layer 1, and b holds its last picture past its own
  // end: the round lasts a's 8 s, or the operator paused layer 2 alone. The client asks R after the
  // playlist on layer 1. Q on layer 3 plays q, then its stack's round takes layer 2 for its clip y,
  // cut in or faded in: the stack lets b go then, and R plays its 1.5 s from there. With layer 2
  // paused alone, b was still held in the tick y took layer 2 and then left to end by itself: R was
  // taken from b's own end, seconds back, and was over before a frame showed it.
  struct Case {
    double a;  // the round's length
    bool pause_alone;
    int fade_ms;
  };
  for (const Case c : {Case{8.0, false, 0}, Case{8.0, false, 300}, Case{1.0, true, 0}, Case{1.0, true, 300}}) {
    const std::string what = "a of " + std::to_string(c.a) + (c.pause_alone ? " s, paused alone" : " s") + ", y in over " +
                             std::to_string(c.fade_ms) + " ms";
    ShowDriver d(R"({"media": {"a": {"path": "m0.png", "duration": )" + std::to_string(c.a) + R"(},
        "short": {"path": "m1.png", "duration": 1}, "q": {"path": "m0.png", "duration": 2.5},
        "long": {"path": "m0.png", "duration": 8}, "r": {"path": "m2.png", "duration": 1.5}},
      "playlists": [{"id": "P", "layer": 2, "items": [{"id": "a", "media": "a", "group": "S"},
          {"id": "b", "media": "short", "group": "S"}], "stacks": [{"id": "S", "after": "longest", "loops": 1}]},
        {"id": "Q", "layer": 3, "items": [{"id": "q", "media": "q"}, {"id": "x", "media": "long", "group": "T"},
          {"id": "y", "media": "long", "group": "T", "transition": {"type": "fade", "ms": )" +
                     std::to_string(c.fade_ms) + R"(}}], "stacks": [{"id": "T", "after": "longest", "loops": 1}]},
        {"id": "R", "layer": 1, "items": [{"id": "r", "media": "r"}]}]})");
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.3);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.play_playlist("R", 1, t, When::after_playlist)) << what;
    if (c.pause_alone) {
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t, true)) << what;
    }
    ASSERT_TRUE(d.play_playlist("Q", 3, t)) << what;
    d.run(t, 2.7);
    ASSERT_EQ(d.shows(1), "b") << what << ": held past its own end";
    bool shown = false;
    d.run_checking(t, 3.9, [&](double) {
      shown = shown || d.shows(1) == "r";
      return !shown || d.shows(1) == "r";
    });
    EXPECT_TRUE(shown && d.shows(1) == "r") << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\"";
    d.run(t, 4.8);
    EXPECT_EQ(d.shows(1), "") << what << ": R over";
  }
}

// R on layer 1 runs rounds of its own stack T every second; SP on layer 2 comes in at 1.995 (handed
// over from Q, or the client's play landing after its lead) and its clip b takes layer 1, a hair
// before R's next round, queued ahead for 2.0. Whether a frame falls between the two moments or one
// frame finds both due, b holds layer 1 with its leader: R's round belonged to the pass b replaced.
TEST(ShowLayersClips, AnotherStacksClipTakingALayerJustBeforeItsNextRoundKeepsIt) {
  struct Case {
    const char* what;
    bool hand_over;
    double frame_offset;  // frames at k/60 + offset
  };
  for (const Case c : {Case{"handed over, both due in one frame", true, 0.0},
                       Case{"handed over, a frame between", true, 0.0137},
                       Case{"the client's play, both due in one frame", false, 0.0},
                       Case{"the client's play, a frame between", false, 0.0137}}) {
    ShowDriver d(R"({"media": {"five": {"path": "five.png", "duration": 5},
        "q": {"path": "q.png", "duration": 1.995}},
      "playlists": [{"id": "SP", "layer": 2, "items": [{"id": "a", "media": "five", "group": "S"},
          {"id": "b", "media": "five", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
        {"id": "Q", "layer": 2, "next": "SP", "items": [{"id": "q", "media": "q"}]},
        {"id": "R", "layer": 1, "items": [{"id": "r", "media": "five", "group": "T"}],
          "stacks": [{"id": "T", "after": "seconds", "seconds": 1, "loops": 0}]}]})");
    ASSERT_TRUE(d.play_playlist("R", 1, 0.0)) << c.what;
    if (c.hand_over) {
      ASSERT_TRUE(d.play_playlist("Q", 2, 0.0)) << c.what;
    }
    bool asked = c.hand_over;
    for (int f = 0; f < 210; ++f) {
      const double t = f / 60.0 + c.frame_offset;
      if (!asked && t >= 1.9) {
        d.layers.set_command_lead(1.995 - t);
        ASSERT_TRUE(d.play_playlist("SP", 2, t)) << c.what;
        asked = true;
      }
      d.layers.tick(t);
      if (t < 2.01) continue;
      if (d.shows(2) + d.shows(1) != "ab") {
        ADD_FAILURE() << c.what << ": at " << t << " layers 2 and 1 show \"" << d.shows(2) << d.shows(1) << "\"";
        break;
      }
    }
  }
}

namespace {

// P on layer 2 runs one round of its stack S (a, and b on clip layer 1) of 1 s, then c comes in over
// 0.3 s from 0.7 s: the stack lets b go, fading it out with its leader. Played again at 0.85 s, inside
// that fade (by the client, cut or faded in, or by the schedule's switch), P's new round takes layer
// 1 for b again: its leader is in the stack, and the fade that let the old round's b go is not the
// new one's. Carried on over the new b, it ended it a frame or two after it came in.
TEST(ShowLayersClips, ANewRoundTakesItsClipBackFromTheFadeThatLetTheOldOneGo) {
  struct Case {
    const char* what;
    double lead;
    bool fade;
    bool scheduled;
  };
  for (const Case c : {Case{"the client's play, cut", 0.0, false, false},
                       Case{"the client's play, faded in", 0.0, true, false},
                       Case{"the client's play after a lead of 0.05 s", 0.05, false, false},
                       Case{"the schedule's switch", 0.05, false, true}}) {
    ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}, "five": {"path": "five.png", "duration": 5}},
      "playlists": [{"id": "P", "layer": 2, "items": [{"id": "a", "media": "one", "group": "S"},
          {"id": "b", "media": "five", "group": "S"},
          {"id": "c", "media": "five", "transition": {"type": "fade", "ms": 300}}],
        "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})",
                 c.lead);
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << c.what;
    if (c.scheduled) {
      ScheduledSwitch sw;
      sw.id = "again";
      sw.time = 0.85;
      sw.target = PlayTarget{TargetKind::playlist, "P", ""};
      d.layers.schedule({sw});
    }
    const double again = 0.85 + (c.scheduled ? 0.0 : c.lead);
    for (int f = 0; f < 90; ++f) {
      const double t = f / 60.0;
      if (f == 51 && !c.scheduled) {
        PlayCommand cmd;
        cmd.target = PlayTarget{TargetKind::playlist, "P", ""};
        cmd.has_transition = c.fade;
        cmd.transition = Transition{true, 0.3, false};
        std::string error;
        ASSERT_TRUE(d.layers.play(cmd, t, error)) << c.what << ": " << error;
      }
      d.layers.tick(t);
      if (t < again + 1.5 / 60) continue;
      bool fading = false;
      d.player(1)->black_status(t, &fading, nullptr);
      if (d.shows(1) != "b" || fading) {
        ADD_FAILURE() << c.what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\""
                      << (fading ? ", fading to black" : "");
        break;
      }
    }
  }
}

}  // namespace
