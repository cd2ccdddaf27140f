// One playlist at a time and the operator's pause, stepped frame by frame as the engine does: what
// the layers end by themselves as a next playlist comes in waits for that playlist.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/server/show_driver.h"

namespace {

// A playlist hands over to N (blue, fading in) when it runs out at 2 s: H on `from_layer`, or a stack
// S of a (red) and b (green, on clip layer 1) for one round of 2 s on layer 2. One at a time queues
// ahead, with the hand-over, the end of the other layers for N's start. N plays on layer 2, or with
// `n_stack` on layer 2 as the leader of a stack T of n and m (green), m on clip layer 1: H's own
// layer when H plays there, where T's clip is queued ahead with the hand-over.
std::string hands_over(int from_layer, bool stack, bool n_stack = false) {
  const std::string from =
      stack ? R"({"id": "H", "layer": 2, "next": "N", "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]})"
            : R"({"id": "H", "layer": )" + std::to_string(from_layer) +
                  R"(, "next": "N", "items": [{"id": "h", "media": "red"}]})";
  const std::string n =
      n_stack ? R"({"id": "N", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
        {"id": "n", "media": "blue", "group": "T"}, {"id": "m", "media": "green", "group": "T"}],
       "stacks": [{"id": "T", "after": "seconds", "seconds": 2, "loops": 1}]})"
              : R"({"id": "N", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "blue"}]})";
  return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [)" +
         from + ",\n    " + n + "]}";
}

// The operator pauses the playlist that hands over after the hand-over was queued ahead, before its
// moment: N does not come while it stands, and neither does the end one at a time queued for N's
// start, on its own layer (the playlist itself) or on the stack's clip layer. Ended then, a paused
// layer ran again to fade out for a playlist that did not come. After the resume N comes in as the
// playlist runs out, and ends the other layers then.
// Also when N's stack has its clip queued ahead on H's own layer: that queued clip made the paused
// layer count as one that plays a clip, whose hand-over the pause did not take back, so N came in.
TEST(ShowLayersOneAtATimePause, APauseOfThePlaylistThatHandsOverHoldsTheEndsQueuedForItsNext) {
  struct Case {
    const char* name;
    int from_layer;
    bool stack;
    int paused;  // the layer the pause is asked on, with its stack
    int held;    // a layer the queued end was for
    std::string shows;
    bool n_stack;
    const char* after;  // what the held layer shows once N came in after the resume; null: not asked here
  };
  const Case cases[] = {
      {"to another layer, the playlist itself", 1, false, 1, 1, "h", false, ""},
      {"on its own layer, the stack's clip layer", 2, true, 2, 1, "b", false, ""},
      {"to a stack whose clip takes its layer", 1, false, 1, 1, "h", true, nullptr},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(c.name) + ", lead " + std::to_string(lead) + (late ? ", late" : "");
        ShowDriver d(hands_over(c.from_layer, c.stack, c.n_stack), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("H", c.from_layer, 0.0)) << what;
        d.run(t, 1.5);
        ASSERT_TRUE(d.transport(TransportAction::pause, c.paused, t)) << what;
        // A late frame from the pause's frame to past N's moment: the pause lands inside it, before
        // the ends it holds.
        const double asked = t;
        if (late) d.missed = [asked](double now) { return now > asked + 0.01 && now < 2.2; };
        std::string found;
        const bool held = d.run_checking(t, 3.5, [&](double now) {
          const ProgramPlayer* p = d.player(c.held);
          if (now > 1.5 + lead + 0.02 && !(p && p->is_paused() && d.shows(c.held) == c.shows))
            found = "layer " + std::to_string(c.held) + " shows '" + d.shows(c.held) + "'" +
                    (p && p->is_paused() ? " paused" : "");
          if (c.from_layer != 2 && !d.shows(2).empty()) found = "N came in while the playlist stood";
          return found.empty();
        });
        EXPECT_TRUE(held) << what << ": at " << t << " " << found;
        if (!held) continue;
        ASSERT_TRUE(d.transport(TransportAction::resume, c.paused, t)) << what;
        // About 0.5 s of the playlist was left, then N's fade of 0.3 s.
        d.run(t, 4.6);
        EXPECT_EQ(d.shows(2), "n") << what;
        if (c.after) {
          EXPECT_EQ(d.shows(c.held), c.after) << what;
        }
      }
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N, fading in or cutting in, on layer 2. On layer 3 plays L, a
// stack S of a and b (green, on clip layer 2) for one round of 4 s. One at a time queues ahead, with
// the hand-over, the end of layer 3 for N's start: a fade to black, or a stop. Layer 2 it leaves to
// N, which takes it over at its moment.
std::string stack_under_a_hand_over(bool fade) {
  return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
    {"id": "L", "layer": 3, "items": [
      {"id": "a", "media": "green", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 4, "loops": 1}]},
    {"id": "N", "layer": 2)" +
         std::string(fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") +
         R"(, "items": [{"id": "n", "media": "blue"}]}]})";
}

// The operator pauses the stack (leader and clip layer) while H plays on; H runs out and one at a
// time ends the paused leader for N's start, by the show's own course: its fade to black runs on a
// running clock, its stop empties it. That is no turn of the leader by its operator, so the clip
// layer paused with it stays paused on its clip, N held back there, until the operator resumes it.
// Passed on as a resume, the clip ran again and N came in with no resume asked.
TEST(ShowLayersOneAtATimePause, ALeaderOneAtATimeEndsLeavesItsPausedClipLayerPaused) {
  struct Case {
    const char* name;
    bool fade;
    double pause_at;  // before or after the hand-over is queued ahead
  };
  const Case cases[] = {
      {"N fades in, the leader fades to black", true, 0.5},
      {"N fades in, paused after the hand-over was queued", true, 1.3},
      {"N cuts in, the leader stops", false, 0.5},
      {"N cuts in, paused after the hand-over was queued", false, 1.5},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(stack_under_a_hand_over(c.fade), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      d.run(t, c.pause_at);
      ASSERT_TRUE(d.transport(TransportAction::pause, 3, t)) << what;
      std::string found;
      const bool held = d.run_checking(t, 3.5, [&](double now) {
        const ProgramPlayer* p = d.player(2);
        if (now > c.pause_at + lead + 0.02 && !(p && p->is_paused() && d.shows(2) == "b"))
          found = "layer 2 shows '" + d.shows(2) + "'" + (p && p->is_paused() ? " paused" : "");
        return found.empty();
      });
      EXPECT_TRUE(held) << what << ": at " << t << " " << found;
      if (!held) continue;
      // The leader went with N's start.
      EXPECT_EQ(d.shows(3), "") << what;
      ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << what;
      d.run(t, 4.5);
      // N, held back, comes in as the layer runs again.
      EXPECT_EQ(d.shows(2), "n") << what;
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N (fading in) on layer 2 or on its own; X (green) plays on
// layer 1 too. The operator plays X over H about when the hand-over is queued ahead, maybe pausing it
// after. With no command lead X lands first: H no longer runs out, N never comes, and X plays on, or
// stands paused. With a lead the hand-over could be queued while X was on its way: it stayed, N came,
// and one at a time faded out X, paused or not. Asked in any frame, the show is the same.
std::string hands_over_under_a_play(int next_layer) {
  return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
    {"id": "X", "layer": 1, "items": [{"id": "x", "media": "green"}]},
    {"id": "N", "layer": )" +
         std::to_string(next_layer) + R"(, "transition": {"type": "fade", "ms": 300},
     "items": [{"id": "n", "media": "blue"}]}]})";
}

TEST(ShowLayersOneAtATimePause, APlayOverThePlaylistThatHandsOverTakesBackItsHandOver) {
  for (const int next_layer : {2, 1}) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool pause : {false, true}) {
        // Every frame from well before the hand-over is queued ahead to after it.
        for (int frame = 30; frame <= 90; ++frame) {
          const std::string what = "N on layer " + std::to_string(next_layer) + ", lead " + std::to_string(lead) +
                                   (pause ? ", paused" : "") + ", X asked in frame " + std::to_string(frame);
          ShowDriver d(hands_over_under_a_play(next_layer), lead);
          double t = 0.0;
          ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
          d.run(t, frame / 60.0 - 1e-6);
          ASSERT_TRUE(d.play_playlist("X", 1, t)) << what;
          d.run(t, t + 0.1);
          if (pause) {
            ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
          }
          const double landed = t + lead + 0.02;
          std::string found;
          const bool kept = d.run_checking(t, 3.5, [&](double now) {
            const ProgramPlayer* p = d.player(1);
            if (d.shows(1) != "x" || !p || (now > landed && p->is_paused() != pause) ||
                d.layers.layers().at(1)->opacity < 1.0f)
              found = "layer 1 shows '" + d.shows(1) + "'";
            if (!d.shows(2).empty()) found = "N came in";
            return found.empty();
          });
          EXPECT_TRUE(kept) << what << ": at " << t << " " << found;
        }
      }
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N (fading in from 1.7 s) on layer 2, maybe as the leader of a
// stack T whose clip m takes layer 1. One at a time queues ahead, with the hand-over, the end of layer
// 1 for N's start. The operator then plays N now (or its item as a clip), before that moment, maybe
// pausing every layer after: N's pass is the client's, the hand-over never comes, and neither does the
// end queued for it. Layer 1 plays on (or stands paused) as it would had N been played before the
// hand-over was queued: H to its end, or T's clip. Left queued, that end faded out the layer, and ran
// it again when paused.
TEST(ShowLayersOneAtATimePause, APlayOfTheNextPlaylistTakesBackTheEndsQueuedForItsHandOver) {
  struct Case {
    const char* name;
    bool n_stack;
    bool clip;          // the client plays N's item n as a clip
    const char* shows;  // on layer 1 once the play landed
  };
  const Case cases[] = {
      {"N alone", false, false, "h"},
      {"N leads a stack on layer 1", true, false, "m"},
      {"N's item as a clip", false, true, "h"},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool pause : {false, true}) {
        const std::string what = std::string(c.name) + ", lead " + std::to_string(lead) + (pause ? ", paused" : "");
        ShowDriver d(hands_over(1, false, c.n_stack), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
        d.run(t, 1.4);
        ASSERT_TRUE(d.player(2) && d.player(2)->has_queued_play()) << what << ": no hand-over queued ahead";
        PlayCommand play;
        play.target = c.clip ? PlayTarget{TargetKind::clip, "N", "n"} : PlayTarget{TargetKind::playlist, "N", ""};
        play.layer = 2;
        std::string error;
        ASSERT_TRUE(d.layers.play(play, t, error)) << what << ": " << error;
        d.run(t, 1.5);
        if (pause) {
          ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
        }
        const double landed = t + lead + 0.02;
        std::string found;
        // Up to H's own end, or past N's moment where H is held or replaced.
        const bool kept = d.run_checking(t, c.n_stack || pause ? 2.5 : 1.95, [&](double now) {
          const ProgramPlayer* p = d.player(1);
          if (now > landed && (d.shows(1) != c.shows || p->is_paused() != pause ||
                               d.layers.layers().at(1)->opacity < 1.0f))
            found = "layer 1 shows '" + d.shows(1) + "'" + (p->is_paused() ? " paused" : "") + " at opacity " +
                    std::to_string(d.layers.layers().at(1)->opacity);
          return found.empty();
        });
        EXPECT_TRUE(kept) << what << ": at " << t << " " << found;
      }
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N (fading in from 1.7 s) on layer 2; Z (blue, long) or W
// (green, 0.5 s) plays on layer 3, and Y (blue) is to follow it there. One at a time fades layer 3 to
// black for N's start, running it again when paused. The operator pauses layer 3 at 0.3 s and asks Y
// after its playlist while it stands. Asked before that fade was queued, Y is replaced by it, as on a
// running layer: the layer goes dark and stays so, also where W's end falls inside the fade. Asked
// once the fade was queued, Y follows the dark layer. The paused clock stood still since 0.3 s, where
// the fade runs the layer from, so a switch armed early in the pause counted as asked with the fade:
// Y came after it, or at W's end took the layer out of the fade, and played on beside N.
std::string paused_under_a_hand_over() {
  return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 0.5},
            "blue": {"path": "blue.png", "duration": 30}},
  "playlists": [
    {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
    {"id": "N", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "blue"}]},
    {"id": "Z", "layer": 3, "items": [{"id": "z", "media": "blue"}]},
    {"id": "W", "layer": 3, "items": [{"id": "w", "media": "green"}]},
    {"id": "Y", "layer": 3, "items": [{"id": "y", "media": "blue"}]}]})";
}

TEST(ShowLayersOneAtATimePause, AFadeToBlackReplacesAnAfterSwitchArmedEarlierInThePause) {
  struct Case {
    const char* played;
    const char* shows;  // its item
    double asked;
    const char* then;  // layer 3 once the fade is over
  };
  const Case cases[] = {
      {"Z", "z", 0.5, ""},
      {"W", "w", 0.5, ""},
      {"Z", "z", 1.6, "y"},
      {"W", "w", 1.6, "y"},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.played) + ", asked at " + std::to_string(c.asked) + ", lead " +
                               std::to_string(lead);
      ShowDriver d(paused_under_a_hand_over(), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist(c.played, 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      d.run(t, 0.3);
      ASSERT_TRUE(d.transport(TransportAction::pause, 3, t)) << what;
      d.run(t, c.asked);
      ASSERT_TRUE(d.play_playlist("Y", 3, t, When::after_playlist)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        // The fade runs from N's start (1.7 s, later by the command lead) for 0.3 s.
        if (now < 1.7 && d.shows(3) != c.shows) found = "layer 3 shows '" + d.shows(3) + "' before the fade";
        if (now > 2.2 && d.shows(3) != c.then) found = "layer 3 shows '" + d.shows(3) + "' once the fade is over";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(2), "n") << what;
      const ProgramPlayer* p = d.player(3);
      EXPECT_FALSE(p && p->armed_switch()) << what << ": Y still waits";
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N on layer 2 as it runs out, and one at a time queues ahead
// the stop of Z on layer 3 for N's start. The operator pauses layer 3, early on or landing a hair
// before that stop, and asks Y after Z once the stop is queued: the later request, Y follows Z as Z
// ends, as on a layer that runs (and as after the fade to black a fading N brings). The stop found
// the layer paused and took Y with it: layer 3 stood empty, the request answered ok and gone.
TEST(ShowLayersOneAtATimePause, AnAfterSwitchAskedInAPauseOnceTheShowsOwnStopIsQueuedFollowsIt) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
  "playlists": [
    {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
    {"id": "N", "layer": 2, "items": [{"id": "n", "media": "blue"}]},
    {"id": "Z", "layer": 3, "items": [{"id": "z", "media": "blue"}]},
    {"id": "Y", "layer": 3, "items": [{"id": "y", "media": "blue"}]}]})";
  struct Case {
    const char* name;
    double pause_at;  // the pause lands a command lead later; the stop lands at 2 s and two leads
    double asked;     // Y; the hand-over and its stop are queued 0.75 s ahead of N's start
  };
  const Case cases[] = {{"paused early on", 0.3, 1.6}, {"paused a hair before the stop", 1.99, 1.99}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("Z", 3, 0.0)) << what;
      d.run(t, c.pause_at + lead);
      ASSERT_TRUE(d.transport(TransportAction::pause, 3, c.pause_at + lead)) << what;
      d.run(t, c.asked + lead);
      ASSERT_TRUE(d.play_playlist("Y", 3, c.asked + lead, When::after_playlist)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        if (now < 2.0 + 2 * lead + 0.02) return true;  // N's start and Z's stop have landed
        if (d.shows(2) != "n" || d.shows(3) != "y")
          found = "layers 2 and 3 show '" + d.shows(2) + "' and '" + d.shows(3) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// P plays on layer 1; the schedule starts K on empty layer 2 at 1.2 s, whose stack gives k1 to clip
// layer 1. In the frame whose tick is that moment, on time or at the end of a late frame, the operator
// pauses layer 1 alone and asks X after P: both land a command lead later, with the stop of P that
// one at a time places before X. X comes in after P's end and holds the layer against the clip, as
// on a layer that runs. The stop found the layer paused and took X with it: layer 1 stood empty.
TEST(ShowLayersOneAtATimePause, AnAfterRequestAskedWithAPauseAtTheMomentAStartTakesItsLayerComesInAfterTheEnd) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 30}, "blue": {"path": "blue.png", "duration": 30},
              "green": {"path": "green.png", "duration": 30}},
    "playlists": [
      {"id": "P", "layer": 1, "items": [{"id": "p", "media": "red"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "green"}]},
      {"id": "K", "layer": 2, "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "blue", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]}]})";
  for (const double frame : {1.0 / 60, 0.4}) {  // the one that ends at the start's moment
    const std::string what = "a frame of " + std::to_string(frame) + " s";
    ShowDriver d(show, 0.05);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
    d.run(t, 0.5);
    ScheduledSwitch k;
    k.id = "k";
    k.time = 1.2;
    k.target = PlayTarget{TargetKind::playlist, "K", ""};
    k.when = When::after_clip;
    d.layers.schedule({k});
    d.run(t, 1.2 - frame - 0.001);
    d.run(t, 1.2 - 0.001, frame);
    t = 1.2;  // the tick at the start's moment
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
    ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_playlist)) << what;
    std::string found;
    const bool fine = d.run_checking(t, 2.0, [&](double now) {
      if (now > 1.3 && (d.shows(2) != "k0" || d.shows(1) != "x"))
        found = "layers 1 and 2 show '" + d.shows(1) + "' and '" + d.shows(2) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}

// H (red, 2 s) on layer 1 hands over to N (blue, fading in over 0.3 s) on layer 2, so N starts at
// 1.75 s; L plays on layer 3, and one at a time queues its end for N's start, landing a command lead
// after it. The operator pauses H: landing before N's moment it holds the hand-over and the end with
// it; landing after that moment, N has come in, and the end queued for it stays. Taken back alone,
// L played on beside N.
TEST(ShowLayersOneAtATimePause, APauseLandingAfterTheHandOversMomentLeavesItsEnds) {
  const std::string program = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
    {"id": "N", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "blue"}]},
    {"id": "L", "layer": 3, "items": [{"id": "l", "media": "green"}]}]})";
  struct Case {
    const char* name;
    double pause_at;  // the frame the pause is asked in; it lands a command lead of 0.05 s later
    const char* layer2;
    const char* layer3;
  };
  const Case cases[] = {
      {"before N's moment", 1.65, "", "l"},
      {"after N's moment, before its end on L lands", 1.72, "n", ""},
  };
  for (const Case& c : cases) {
    ShowDriver d(program, 0.05);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("H", 1, t)) << c.name;
    ASSERT_TRUE(d.play_playlist("L", 3, t)) << c.name;
    d.run(t, c.pause_at);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << c.name;
    d.run(t, 2.6);
    EXPECT_EQ(d.shows(2), c.layer2) << c.name;
    EXPECT_EQ(d.shows(3), c.layer3) << c.name;
  }
}

// H (red, 2 s) on layer 1 hands over to N on layer 2 or on its own; X plays on layer 3. The operator
// pauses layer 1 so that the pause lands just before H runs out, or just after, in the frame that
// carries the hand-over out. Before, H stands paused, N never comes, and X plays on. After, N came
// and one at a time ended X at that moment, though the pause came in the same tick: it ended X as
// it would with a frame between the two.
TEST(ShowLayersOneAtATimePause, APauseLandingAfterTheHandOverInItsTickLeavesItsEnds) {
  auto show = [](int next_layer) {
    return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "X", "layer": 3, "items": [{"id": "x", "media": "green"}]},
      {"id": "N", "layer": )" +
           std::to_string(next_layer) + R"(, "items": [{"id": "n", "media": "blue"}]}]})";
  };
  for (const int next_layer : {2, 1}) {
    for (const double lead : {0.05, 0.1}) {
      for (const bool after : {false, true}) {
        const std::string what = "N on layer " + std::to_string(next_layer) + ", lead " + std::to_string(lead) +
                                 (after ? ", the pause lands after H's end" : ", the pause lands before H's end");
        ShowDriver d(show(next_layer), lead);
        double t = 0.007;  // frames either side of H's end: the pause lands with the frame after it
        ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("X", 3, 0.0)) << what;
        d.run(t, (after ? 2.007 : 1.98) - 1e-6);  // H began a lead in, and so ends
        ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
        std::string found;
        const bool fine = d.run_checking(t, 3.5, [&](double now) {
          if (now < 2.0 + 2 * lead + 0.05) return true;
          const std::string want_x = after ? "" : "x", want_n = after ? "n" : "";
          if (d.shows(3) != want_x || d.shows(next_layer) != (after ? want_n : next_layer == 1 ? "h" : ""))
            found = "layers 3 and " + std::to_string(next_layer) + " show '" + d.shows(3) + "' and '" +
                    d.shows(next_layer) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N on layer 2, fading in; X plays on layer 3.
// The operator pauses layer 1 a command lead before N's start, so that the pause lands at the very
// moment the hand-over was queued for. The pause came first: it holds H, N does not come, and X plays
// on. Before, N came in, and the end one at a time queued for its start ran the paused layer on.
TEST(ShowLayersOneAtATimePause, APauseLandingAtTheHandOversMomentHoldsItsEnds) {
  auto show = [](int fade_ms) {
    return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "X", "layer": 3, "items": [{"id": "x", "media": "green"}]},
      {"id": "N", "layer": 2, "transition": {"type": "fade", "ms": )" +
           std::to_string(fade_ms) + R"(}, "items": [{"id": "n", "media": "blue"}]}]})";
  };
  for (const int fade_ms : {300, 500}) {
    for (const double lead : {0.05, 0.1}) {
      const std::string what = "N fades in " + std::to_string(fade_ms) + " ms, lead " + std::to_string(lead);
      ShowDriver d(show(fade_ms), lead);
      double t = 0.007;  // frames off the moments the commands land at
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("X", 3, 0.0)) << what;
      const double asked = 2.0 - fade_ms / 1000.0;  // H began a lead in: the pause lands at N's start
      d.run(t, asked);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, asked, true)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        if (now < asked + lead + 0.02) return true;  // the pause has landed
        if (d.shows(1) != "h" || !d.player(1)->is_paused() || d.shows(2) != "" || d.shows(3) != "x")
          found = "layers 1, 2 and 3 show '" + d.shows(1) + "' (paused " + std::to_string(d.player(1)->is_paused()) +
                  "), '" + d.shows(2) + "' and '" + d.shows(3) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// L on layer 3 runs one round of its stack S (a, and b on clip layer 2) for `round` seconds and hands
// over to N (blue, fading in over 0.3 s) on layer 4. One at a time ends layer 2 at N's start. The
// operator pauses layer 2 alone before that moment: the end runs the paused layer again to fade out
// with N's fade, as on any paused layer it ends. Where the hand-over was queued in the very tick the
// stack gave layer 2 its clip, one at a time saw that layer still empty, and only the leader's fade
// reached the clip: held by the pause, the clip stood on beside N.
TEST(ShowLayersOneAtATimePause, AClipLayerPausedAloneBeforeAStartEndsWithTheOthers) {
  struct Case {
    const char* name;
    double round;     // the hand-over is queued 1.05 s before the round ends
    double pause_at;  // before N's start, at round - 0.3
  };
  const Case cases[] = {
      {"hand-over queued as the clip comes in", 1.0, 0.5},
      {"hand-over queued after the clip came in", 2.0, 1.5},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
                "blue": {"path": "blue.png", "duration": 5}},
      "playlists": [
        {"id": "L", "layer": 3, "next": "N", "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": )" +
                       std::to_string(c.round) + R"(, "loops": 1}]},
        {"id": "N", "layer": 4, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "blue"}]}]})",
                   lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 3, 0.0)) << what;
      d.run(t, c.pause_at);
      ASSERT_EQ(d.shows(2), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t, true)) << what;
      d.run(t, c.round + 2 * lead + 0.1);
      EXPECT_EQ(d.shows(4), "n") << what;
      EXPECT_EQ(d.shows(3), "") << what;
      const ProgramPlayer* p = d.player(2);
      EXPECT_EQ(d.shows(2), "") << what << (p && p->is_paused() ? ": paused" : "");
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N on layer 4, cutting in or fading in; one at a time queues
// ahead, at 1.25 s (0.95 s with the fade), the end of layer 3 for N's start. L on layer 3 plays x
// (1.5 s) and then a stack S of a and b (green, on clip layer 2): the clip comes in after that end was
// queued, on a layer one at a time found empty, and goes with its leader. The operator pauses layer 2
// alone before N's moment: N's start ends it all the same, as any paused layer it ends. The leader's
// stop passed on to it was held by the pause as if N waited there, and so was its fade, which only a
// hand-over queued in the clip's own tick made up for: the clip stood paused beside N, leader gone.
TEST(ShowLayersOneAtATimePause, AClipComingInAfterAStartWasQueuedEndsWithItsLeaderThoughPaused) {
  for (const char* transition : {"", R"(, "transition": {"type": "fade", "ms": 300})"}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(*transition ? "N fades in" : "N cuts in") + ", lead " + std::to_string(lead);
      ShowDriver d(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}, "x": {"path": "x.png", "duration": 1.5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "L", "layer": 3, "items": [{"id": "x", "media": "x"},
        {"id": "a", "media": "green", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 4, "loops": 1}]},
      {"id": "N", "layer": 4)" + std::string(transition) + R"(, "items": [{"id": "n", "media": "blue"}]}]})",
                   lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      d.run(t, 1.6);
      ASSERT_EQ(d.shows(2), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t, true)) << what;
      d.run(t, 2.0 + 2 * lead + 0.1);
      EXPECT_EQ(d.shows(4), "n") << what;
      EXPECT_EQ(d.shows(3), "") << what;
      const ProgramPlayer* p = d.player(2);
      EXPECT_EQ(d.shows(2), "") << what << (p && p->is_paused() ? ": paused" : "");
    }
  }
}

// L (layer 2) leads a stack S of a and b (green, on clip layer 1) for one round of 2 s, and hands over
// to N on layer 3 as it runs out. The operator pauses clip layer 1 at 0.5 s and asks Z there after
// the clip (or after the playlist), before or after the hand-over was queued ahead. The paused clip
// never ends by itself, but L runs out all the same: N comes in, and one at a time ends layer 1 with
// it. An after switch asked once the end was queued took that end back as if the hand-over were
// withdrawn, and L's clip stood paused beside N.
TEST(ShowLayersOneAtATimePause, AnAfterSwitchOnAPausedClipLayerLeavesTheEndQueuedForTheHandOver) {
  const char* json = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "L", "layer": 2, "next": "N", "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]},
    {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "blue"}]},
    {"id": "N", "layer": 3, "items": [{"id": "n", "media": "blue"}]}]})";
  struct Case {
    const char* name;
    double asked;  // the hand-over is queued ahead at 1.25 s
    When when;
  } cases[] = {
      {"after the clip, asked before the hand-over was queued", 0.8, When::after_clip},
      {"after the clip, asked after the hand-over was queued", 1.5, When::after_clip},
      {"after the playlist, asked after the hand-over was queued", 1.5, When::after_playlist},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(json, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 2, 0.0)) << what;
      d.run(t, 0.5);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
      d.run(t, c.asked);
      ASSERT_TRUE(d.play_playlist("Z", 1, t, c.when)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        if (now < 2.0 + lead + 0.05) return true;  // N's start and the end with it have landed
        if (d.shows(3) != "n" || d.shows(1) == "b")
          found = "layers 1 and 3 show '" + d.shows(1) + "' and '" + d.shows(3) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// L (layer 2) leads a stack S of a and b (green, on clip layer 1) in rounds of 1 s, fading in (its
// next round begins 0.3 s sooner) or cutting in. The operator plays P on layer 1 over the clip, and
// asks X there after P once the next round's clip is queued ahead: the later request holds the layer
// against that clip. A pause of every layer lands before the round's moment and holds layer 1 on P
// until the resume: the round is no start, and ends nothing there, held or not. Taken for a start,
// it queued an end of P that ran paused layer 1 again to fade out, or emptied it.
TEST(ShowLayersOneAtATimePause, APauseOfEveryLayerHoldsAClipLayerAnAfterRequestHoldsAgainstTheNextRound) {
  for (const bool fade : {true, false}) {
    const std::string json = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 30}, "green": {"path": "green.png", "duration": 30},
              "blue": {"path": "blue.png", "duration": 30}},
    "playlists": [
      {"id": "L", "layer": 2)") + (fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "") +
                             R"(, "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
      {"id": "P", "layer": 1, "items": [{"id": "p", "media": "blue"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "green"}]}]})";
    const double round = fade ? 0.7 : 1.0;  // the next round's moment
    for (const double lead : {0.0, 0.05}) {
      for (const double ahead : {0.25, 0.15}) {
        const std::string what = std::string(fade ? "fading in" : "cutting in") + ", lead " + std::to_string(lead) +
                                 ", X asked " + std::to_string(ahead) + " s ahead";
        ShowDriver d(json, lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("L", 2, 0.0)) << what;
        d.run(t, 0.3);
        ASSERT_TRUE(d.play_playlist("P", 1, t)) << what;
        d.run(t, round - ahead);
        ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_playlist)) << what;
        d.run(t, t + 0.02);
        ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
        const double landed = t + lead + 0.02;
        ASSERT_LT(landed, round) << what;
        std::string found;
        const bool held = d.run_checking(t, 2.5, [&](double now) {
          const ProgramPlayer* p = d.player(1);
          if (now > landed && !(p && p->is_paused() && d.shows(1) == "p" && d.layers.layers().at(1)->opacity == 1.0f))
            found = "layer 1 shows '" + d.shows(1) + "'" + (p && p->is_paused() ? " paused" : "");
          return found.empty();
        });
        EXPECT_TRUE(held) << what << ": at " << t << " " << found;
        ASSERT_TRUE(d.transport(TransportAction::resume, 0, t)) << what;
        d.run(t, 3.5);
        const ProgramPlayer* p = d.player(1);
        EXPECT_TRUE(d.shows(1) == "p" && p && !p->is_paused()) << what << ": layer 1 shows '" << d.shows(1) << "'";
        EXPECT_EQ(d.shows(2), "a") << what;
      }
    }
  }
}

// L on layer 2: a stack S of a and b (on clip layer 1) for one round as long as a's fade in, then c.
// The operator pauses every layer at the round's very end, so the round is over only once the layer
// runs again. H, played after the pause on layer 5, hands over to N (fading in); one at a time fades
// the paused stack out for N's start, on a running clock, which ends the round: L goes on to c,
// faded on with the rest of the layer. Started as a play of its own, c lit the layer again and L
// played on beside N for good. So too with the pause a little before the round's end, or none.
TEST(ShowLayersOneAtATimePause, WhatFollowsAStackHeldOverItsRoundsEndFadesOnWithOneAtATimesFade) {
  struct Case {
    const char* name;
    bool c_fades;
    double pause_at;  // < 0: no pause
  };
  const Case cases[] = {
      {"paused at the round's end, c fades in", true, 0.3},
      {"paused at the round's end, c cuts in", false, 0.3},
      {"paused just before the round's end", true, 0.29},
      {"not paused", true, -1.0},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1.5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "L", "layer": 2, "items": [
        {"id": "a", "media": "green", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "green", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "c", "media": "green")") +
                             (c.c_fades ? R"(, "transition": {"type": "fade", "ms": 300})" : "") + R"(}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3, "loops": 1}]},
      {"id": "H", "layer": 5, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "N", "layer": 5, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "blue"}]}]})";
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(json, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 2, 0.0)) << what;
      if (c.pause_at >= 0) {
        d.run(t, c.pause_at - lead);
        ASSERT_TRUE(d.transport(TransportAction::pause, 0, c.pause_at - lead)) << what;
      }
      d.run(t, 0.55);
      ASSERT_TRUE(d.play_playlist("H", 5, t)) << what;
      // H runs out at 2.05 + lead; N fades in over its last 0.3 s, and L fades out with it.
      const double n_starts = 0.55 + lead + 1.5 - 0.3;
      std::string found;
      const bool ended = d.run_checking(t, 3.0, [&](double now) {
        bool fading = false;
        const ProgramPlayer* p = d.player(2);
        if (p) p->black_status(now, &fading, nullptr);
        if (now > n_starts + lead + 0.02 && !d.shows(2).empty() && !fading)
          found = "layer 2 shows '" + d.shows(2) + "' at full light";
        if (now > n_starts + lead + 0.3 + 0.05 && (!d.shows(1).empty() || !d.shows(2).empty()))
          found = "layer 1 shows '" + d.shows(1) + "', layer 2 '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(ended) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(5), "n") << what;
    }
  }
}

// H on layer 6 (2 s) hands over to K on layer 5, fading in from 1.7 s, alone or leading a stack whose
// clip k1 takes layer 4; one at a time fades P out there with K's start. A late frame carries the
// layers from 0.9 s to past that moment, and the operator asks X after P on layer 4 as it ends: the
// later request holds the layer against the clip, and P fades out as on a layer no clip was to take.
// The operator pauses layer 4 (or every layer) while P fades: it stands, half dark, until the resume,
// and X follows the fade. The stack asked layer 4 for its clip again in every tick, and one at a time
// ended P for K's start once more each time: that end, found on the paused layer, ran it again.
// Or pauses it in the very tick that found K's start, the pause landing as P's fade begins: P stands
// there as K alone leaves it. The stack's end of P waited for K's play, queued in that tick, to come
// in a tick later: queued behind the pause, it ran the paused layer and X came in unpaused.
TEST(ShowLayersOneAtATimePause, APauseOfALayerFadingOutForAStartFoundLateHolds) {
  for (const bool stack : {false, true}) {
    for (const int paused : {4, 0}) {
      for (const bool with_start : {false, true}) {
        for (const double lead : {0.05, 0.0}) {
          const std::string what = std::string(stack ? "K leads a stack" : "K alone") +
                                   (paused ? ", layer 4 paused" : ", every layer paused") +
                                   (with_start ? " as K's start is found" : " in P's fade") + ", lead " +
                                   std::to_string(lead);
          const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30},
                "green": {"path": "green.png", "duration": 30}},
      "playlists": [
        {"id": "H", "layer": 6, "next": "K", "items": [{"id": "h", "media": "red"}]},
        {"id": "K", "layer": 5, "transition": {"type": "fade", "ms": 300}, )") +
                                   (stack ? R"("items": [{"id": "k0", "media": "blue", "group": "S"},
          {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]},)"
                                          : R"("items": [{"id": "k0", "media": "blue"}]},)") +
                                   R"(
        {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
        {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
          ShowDriver d(show, lead);
          double t = 0.0;
          ASSERT_TRUE(d.play_playlist("P", 4, 0.0)) << what;
          ASSERT_TRUE(d.play_playlist("H", 6, 0.0)) << what;
          d.missed = [](double now) { return now > 0.9 && now < 1.85; };
          d.run(t, 1.85);
          ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_playlist)) << what;
          const double frame = 1.0 / 60;
          if (with_start) {
            d.layers.tick(t);  // the late frame's tick, which finds K's start
          } else {
            d.run(t, 1.95);
            ASSERT_EQ(d.shows(5), "k0") << what;
            bool fading = false;
            d.player(4)->black_status(t, &fading, nullptr);
            ASSERT_TRUE(d.shows(4) == "p" && fading) << what << ": layer 4 shows '" << d.shows(4) << "'";
          }
          ASSERT_TRUE(d.transport(TransportAction::pause, paused, t)) << what;
          const double landed = t + lead + 0.02;
          if (with_start) t += frame;
          float stood = -1.0f;  // the layer's light once the pause landed
          std::string found;
          const bool held = d.run_checking(t, 3.0, [&](double now) {
            if (now <= landed) return true;
            const ProgramPlayer* p = d.player(4);
            const float light = d.layers.layers().at(4)->opacity;
            if (stood < 0) stood = light;
            if (!(p && p->is_paused() && d.shows(4) == "p" && light == stood && light > 0.0f &&
                  (with_start || light < 1.0f)))
              found = "layer 4 shows '" + d.shows(4) + "'" + (p && p->is_paused() ? " paused" : "") +
                      " at opacity " + std::to_string(light);
            return found.empty();
          }, frame);
          EXPECT_TRUE(held) << what << ": at " << t << " " << found;
          ASSERT_TRUE(d.transport(TransportAction::resume, paused, t)) << what;
          d.run(t, 3.6);
          EXPECT_EQ(d.shows(4), "x") << what;
        }
      }
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N, which takes layer 3 as it starts: played there itself, or
// leading a stack T from layer 4 whose clip m comes in there. L on layer 3 plays x (1.5 s) and then a
// stack S of a and b (green, on clip layer 2): b is queued ahead before the hand-over is, and comes in
// after it on a layer one at a time found empty. The operator pauses the stack (or layer 2 alone)
// before N's moment (a paused layer 3 would hold N itself there). N's start takes L's layer, ending no leader there to take b with it, and ends
// layer 2 as it would have had b stood there when the hand-over was queued. Left to its stack, the
// paused clip held its end for a resume and stood beside N.
TEST(ShowLayersOneAtATimePause, AClipComingInAfterAStartWasQueuedEndsWhereTheStartTakesItsLeadersLayer) {
  struct Case {
    const char* name;
    bool n_stack;  // N leads T from layer 4, its clip taking layer 3; else N plays on layer 3
    int paused;    // the layer the operator pauses: 3 the stack, 2 the clip layer alone
  };
  const Case cases[] = {
      {"N's clip takes L's layer, the stack paused", true, 3},
      {"N's clip takes L's layer, the clip layer paused alone", true, 2},
      {"N plays on L's layer, the clip layer paused alone", false, 2},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      const std::string n =
          c.n_stack ? R"({"id": "N", "layer": 4, "items": [{"id": "n", "media": "blue", "group": "T"},
          {"id": "m", "media": "blue", "group": "T"}], "stacks": [{"id": "T", "after": "seconds", "seconds": 4, "loops": 1}]})"
                    : R"({"id": "N", "layer": 3, "items": [{"id": "m", "media": "blue"}]})";
      ShowDriver d(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}, "x": {"path": "x.png", "duration": 1.5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "L", "layer": 3, "items": [{"id": "x", "media": "x"},
        {"id": "a", "media": "green", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 4, "loops": 1}]},
      )" + n + "]}",
                   lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      d.run(t, 1.6);
      ASSERT_EQ(d.shows(2), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, c.paused, t, c.paused == 2)) << what;
      d.run(t, 2.0 + 2 * lead + 0.1);
      EXPECT_EQ(d.shows(3), "m") << what;
      const ProgramPlayer* p = d.player(2);
      EXPECT_EQ(d.shows(2), "") << what << (p && p->is_paused() ? ": paused" : "");
    }
  }
}

// H (red, 2 s) on layer 1 hands over to N, cutting in or fading in; N leads a stack T from layer 4
// whose clip m takes layer 3. There L plays a stack S of a and b (green, on clip layer 2), which its
// operator pauses before or after the hand-over was queued. N's start takes L's layer for m and ends
// layer 2: its fade to black runs the paused clip layer again, on a running clock, to its end. The
// leader, still paused as the fade began, passed its pause on to the clip layer once more, and that
// held the fade: b stood half dark beside N until the operator resumed it.
TEST(ShowLayersOneAtATimePause, AClipLayerFadingOutForAStartThatTakesItsPausedLeadersLayerRunsToBlack) {
  struct Case {
    const char* name;
    const char* transition;  // N's
    double pause_at;         // the hand-over is queued about 1 s before H's end
  };
  const Case cases[] = {
      {"N fades in, paused before the hand-over was queued", R"(, "transition": {"type": "fade", "ms": 300})", 0.5},
      {"N fades in, paused after the hand-over was queued", R"(, "transition": {"type": "fade", "ms": 300})", 1.5},
      {"N cuts in, paused before the hand-over was queued", "", 0.5},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "L", "layer": 3, "items": [
        {"id": "a", "media": "green", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 4, "loops": 1}]},
      {"id": "N", "layer": 4)" + std::string(c.transition) + R"(, "items": [{"id": "n", "media": "blue", "group": "T"},
        {"id": "m", "media": "blue", "group": "T"}], "stacks": [{"id": "T", "after": "seconds", "seconds": 4, "loops": 1}]}]})",
                   lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      d.run(t, c.pause_at);
      ASSERT_EQ(d.shows(2), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 3, t)) << what;
      d.run(t, 2.0 + 0.3 + 2 * lead + 0.1);
      EXPECT_EQ(d.shows(4), "n") << what;
      EXPECT_EQ(d.shows(3), "m") << what;
      const ProgramPlayer* p = d.player(2);
      EXPECT_EQ(d.shows(2), "") << what << (p && p->is_paused() ? ": paused" : "");
    }
  }
}

// A on layer 1 and B on layer 2, each of two items (the last of 0.25 s), run out at 1 s and 1.3 s,
// either first, one at a time everywhere, each going on to its next playlist (A2, B2, handed over
// ahead) or to itself: on time the first end's start ends the other, which brings nothing. The
// operator pauses layer 1, layer 2 or every layer with no lead before, between or after the two ends
// (or not at all), and one late frame of 0.75 s holds the pause and both ends: what each layer shows,
// whether it stands paused and where in its item are what frames on time give. Before, the ends queued
// ahead for a hand-over the pause holds landed as the layers stepped, before the tick took them back;
// the pause's catch-up carried its layer past its item's end or its run-out ahead of the tick, which
// then took that layer for empty at the other start, or started what followed the run-out after it;
// and the late tick saw no run-out of a playlist not yet on its last item, and so did not step to the
// earlier end first.
TEST(ShowLayersOneAtATimePause, ALateFrameHoldingTwoRunOutsAndANoLeadPauseGivesWhatOnTimeFramesGive) {
  auto show = [](bool own_next, bool a_first) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"a": {"path": "a.png", "duration": )") +
           (a_first ? "0.75" : "1.05") + R"(}, "b": {"path": "b.png", "duration": )" + (a_first ? "1.05" : "0.75") +
           R"(},
              "last": {"path": "last.png", "duration": 0.25}, "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 1, "next": ")" +
           (own_next ? "A" : "A2") + R"(", "items": [{"id": "a", "media": "a"}, {"id": "a'", "media": "last"}]},
      {"id": "B", "layer": 2, "next": ")" + (own_next ? "B" : "B2") +
           R"(", "items": [{"id": "b", "media": "b"}, {"id": "b'", "media": "last"}]},
      {"id": "A2", "layer": 1, "items": [{"id": "a2", "media": "long"}]},
      {"id": "B2", "layer": 2, "items": [{"id": "b2", "media": "long"}]}]})";
  };
  const int late_from = 54, late_to = 99;  // frames of 1/60 s: the tick at 0.9 s, then none until 1.65 s
  auto state = [](const ShowDriver& d, double at) {
    std::string out;
    for (const int n : {1, 2}) {
      const ProgramPlayer* p = d.player(n);
      const bool plays = p && p->plays();
      out += "layer " + std::to_string(n) + " '" + d.shows(n) + "'";
      if (plays && p->is_paused()) out += " paused";
      if (plays) out += " at " + std::to_string(std::round((p->play_clock(at) - p->shown()->start) * 50) / 50);
      out += "; ";
    }
    return out;
  };
  for (const bool own_next : {false, true}) {
    for (const bool a_first : {true, false}) {
      for (const int paused : {1, 2, 0, -1}) {  // -1: no pause
        for (const int pause_frame : {57, 69, 87}) {  // before, between and after the ends at 1 s and 1.3 s
          if (paused < 0 && pause_frame != 57) continue;
          const std::string what = std::string(own_next ? "own next" : "next playlist") +
                                   (a_first ? ", A first" : ", B first") +
                                   (paused < 0 ? std::string(", no pause")
                                               : ", layer " + std::to_string(paused) + " paused at " +
                                                     std::to_string(pause_frame / 60.0));
          std::vector<std::string> seen[2];
          for (const bool late : {false, true}) {
            ShowDriver d(show(own_next, a_first));
            ASSERT_TRUE(d.play_playlist("A", 1, 0.0)) << what;
            ASSERT_TRUE(d.play_playlist("B", 2, 0.0)) << what;
            for (int k = 0; k <= 180; ++k) {
              const double at = k / 60.0;
              if (k == pause_frame && paused >= 0) {
                ASSERT_TRUE(d.transport(TransportAction::pause, paused, at)) << what;
              }
              if (late && k > late_from && k < late_to) continue;
              d.layers.tick(at);
              if (k >= late_to) seen[late].push_back(state(d, at));
            }
          }
          for (size_t i = 0; i < seen[0].size(); ++i)
            if (seen[0][i] != seen[1][i]) {
              ADD_FAILURE() << what << ": at " << (late_to + i) / 60.0 << " on time " << seen[0][i] << " late "
                            << seen[1][i];
              break;
            }
        }
      }
    }
  }
}

// L on layer 2 leads a stack S of a and b (on clip layer 1) for one round of 1 s, and ends. The
// operator plays Z on layer 1 after b, then a late frame, past the round's end, brings a pause of
// layer 1: on time Z took over from b at 1 s and the pause held Z, which after the resume plays
// out the rest of its 1.5 s. The late frame paused the layer before it found b let go, and the
// switch, carried out only after the resume, began Z at 1 s over the pause: it ended too soon.
TEST(ShowLayersOneAtATimePause, ASwitchOnAClipLetGoBeforeALatePauseSkipsThePausedSpan) {
  const char* json = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 1.5}},
  "playlists": [
    {"id": "L", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
    {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "blue"}]}]})";
  struct Case {
    When when;
    double frame_at;  // the late frame, and the pause in it
  } cases[] = {{When::after_clip, 1.3}, {When::after_playlist, 1.3}, {When::after_clip, 1.6}};
  for (const Case& c : cases) {
    const std::string what = "when " + std::to_string(static_cast<int>(c.when)) + ", frame at " + std::to_string(c.frame_at);
    ShowDriver d(json);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("L", 2, 0.0)) << what;
    d.run(t, 0.5);
    ASSERT_TRUE(d.play_playlist("Z", 1, t, c.when)) << what;
    d.run(t, 0.9);
    t = c.frame_at;
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
    d.run(t, 2.0);
    ASSERT_TRUE(d.transport(TransportAction::resume, 1, t)) << what;
    const double resumed = t;
    const double ends = resumed + 1.5 - (c.frame_at - 1.0);  // on time
    std::string found;
    const bool plays = d.run_checking(t, ends - 0.1, [&](double now) {
      if (now > resumed + 0.02 && d.shows(1) != "z") found = "layer 1 shows '" + d.shows(1) + "'";
      return found.empty();
    });
    EXPECT_TRUE(plays) << what << ": at " << t << " " << found;
  }
}

}  // namespace

// L on layer 1 leads a stack R of itself alone, in rounds of 1.5 s. P plays on layer 2, where the
// schedule arms at 4.5 s a switch to N after P's clip: N fades in from 4.7 s (4.75 s with the lead),
// leading a stack T of n and m (green, on clip layer 1) in rounds of `t_round` s, `t_loops` of them
// (0: for ever), and one at a time ends L.
std::string rounds_beside_a_switched_stack(double t_round, int t_loops) {
  return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "L", "layer": 1, "items": [{"id": "a", "media": "red", "group": "R"}],
     "stacks": [{"id": "R", "after": "seconds", "seconds": 1.5, "loops": 0}]},
    {"id": "P", "layer": 2, "items": [{"id": "p", "media": "red"}]},
    {"id": "N", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
      {"id": "n", "media": "blue", "group": "T"}, {"id": "m", "media": "green", "group": "T"}],
     "stacks": [{"id": "T", "after": "seconds", "seconds": )" +
         std::to_string(t_round) + R"(, "loops": )" + std::to_string(t_loops) + R"(}]}]})";
}

// At 4.8 s the operator asks L again after its clip on layer 1 and pauses layer 1. The after request
// is the later one, so N's clip leaves layer 1 to it, and one at a time ends L there for N's start.
// Late, a frame from 4.1 to 4.8 s ran R's round of 4.55 s and found N's start: the request waited
// behind that round, and with a command lead its arming lands with the pause, after the start's
// moment. The end was asked only once the switch was armed, after the pause had landed, and its fade,
// due before that pause, ran the paused layer again. The pause holds from its moment in every case.
// Also with T's next round queued ahead on layer 1 by the late frame, before the switch's moment (L's
// clip ends at 6.05 s): the switch, waiting for its lead alone, held the layer only up to its arming,
// so that clip stood queued and the end was left to it. Armed as it landed, paused, the switch waited
// behind it: the clip took the paused layer as T's leader ran on. With every layer paused the stack
// let it go, and the end was asked only then, after the pause, and its fade ran the layer again.
TEST(ShowLayersOneAtATimePause, APauseAskedWithARequestThatHoldsOffAStartsClipHolds) {
  struct Case {
    const char* name;
    double t_round;
    int t_loops;
    int paused;  // the layer paused, 0: every layer
  };
  const Case cases[] = {
      {"one round of T", 2.0, 1, 1},
      {"T's next round due before the switch's moment", 0.7, 0, 1},
      {"T's next round due before the switch's moment, every layer paused", 0.7, 0, 0},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool late : {false, true}) {
        const std::string what =
            std::string(c.name) + ", lead " + std::to_string(lead) + (late ? ", late" : ", on time");
        ShowDriver d(rounds_beside_a_switched_stack(c.t_round, c.t_loops), lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("L", 1, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
        ScheduledSwitch to_n;
        to_n.id = "w";
        to_n.when = When::after_clip;
        to_n.time = 4.5;
        to_n.target = PlayTarget{TargetKind::playlist, "N", ""};
        d.layers.schedule({to_n});
        if (late) d.missed = [](double now) { return now > 4.1 && now < 4.8; };
        d.run(t, 4.8);
        ASSERT_TRUE(d.play_playlist("L", 1, t, When::after_clip)) << what;
        ASSERT_TRUE(d.transport(TransportAction::pause, c.paused, t)) << what;
        const double landed = t + lead;
        double clock = -1.0;
        std::string found;
        const bool held = d.run_checking(t, 5.6, [&](double now) {
          const ProgramPlayer* p = d.player(1);
          if (!(now > landed + 1e-9) || !p || !p->plays()) return true;
          if (!p->is_paused()) found = "layer 1 shows '" + d.shows(1) + "' running";
          if (clock >= 0 && p->play_clock(now) != clock) found = "layer 1's play clock moves while paused";
          clock = p->play_clock(now);
          return found.empty();
        });
        EXPECT_TRUE(held) << what << ": at " << t << " " << found;
        EXPECT_EQ(d.shows(2), "n") << what;
      }
    }
  }
}

namespace {

// One playlist at a time per output, outputs A and B. L (on A) plays on layer 2, leading a stack S
// whose clip b takes layer 1; the operator plays Q there (on A and B) over b, pauses layer 1 alone,
// plays L again, whose new clip the pause holds back, and asks X after Q's clip. L runs out and hands
// over to N (on A), which ends layer 1 on A only. Layer 1 stands paused on Q, which it still shows on
// B, X waiting. The held-back clip was taken for what the layer showed at N's start: L's, on A alone,
// so the whole layer faded to black, running the paused layer again, and X went with the fade.
TEST(ShowLayersOneAtATimePause, AClipAPauseHoldsBackIsNotWhatTheLayerShowsForAStart) {
  for (const double lead : {0.0, 0.05}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(R"({"one_at_a_time": true,
    "media": {"red": {"path": "red.png", "duration": 10}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "red"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]},
      {"id": "L", "layer": 2, "next": "N", "targets": ["o:A"], "items": [
        {"id": "a", "media": "green", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "N", "layer": 2, "targets": ["o:A"], "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "n", "media": "blue"}]}]})",
                 lead);
    d.layers.set_outputs({"A", "B"}, 1920, 1080);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("L", 2, 0.0)) << what;
    d.run(t, 0.2);
    ASSERT_TRUE(d.play_playlist("Q", 1, t)) << what;
    d.run(t, 0.3);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
    d.run(t, 0.4);
    ASSERT_TRUE(d.play_playlist("L", 2, t)) << what;
    d.run(t, 0.5);
    ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_clip)) << what;
    std::string found;
    const bool held = d.run_checking(t, 2.5, [&](double now) {
      const ProgramPlayer* p = d.player(1);
      if (now > 0.5 + lead + 0.02 && !(p && p->is_paused() && d.shows(1) == "q" &&
                                       (p->armed_switch() || p->waiting_switch())))
        found = "layer 1 shows '" + d.shows(1) + "'" + (p && p->is_paused() ? " paused" : "") +
                (p && (p->armed_switch() || p->waiting_switch()) ? ", X waiting" : ", X gone");
      return found.empty();
    });
    EXPECT_TRUE(held) << what << ": at " << t << " " << found;
    EXPECT_EQ(d.shows(2), "n") << what;
  }
}

// One playlist at a time per output, outputs A, B and C. OWN (on A) stands paused on layer 1. H (on
// B, 2 s) on layer 6 hands over to K (on B) on layer 1, which the pause holds back; M (on C, 2.2 s) on
// layer 2 hands over to N (on B) on layer 5. N's start ends what shows on B, which is not layer 1:
// OWN stands paused there, K held. When one late frame decides both hand-overs, N's first (its
// layer is the lower), K's start was taken to stand on layer 1 by N's moment, and the end N's
// hand-over calls for on it ended the paused OWN.
TEST(ShowLayersOneAtATimePause, AStartThePauseHoldsBackIsNotEndedForALaterStartOfItsOutput) {
  struct Row {
    const char* what;
    double late_from, late_to;  // the frames between are missed; none when equal
  };
  const Row rows[] = {{"on time", 0.0, 0.0}, {"a late frame over both hand-overs' decisions", 1.2, 1.5}};
  for (const Row& row : rows)
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(row.what) + ", lead " + std::to_string(lead);
      ShowDriver d(R"({"one_at_a_time": true,
      "media": {"long": {"path": "long.png", "duration": 20}, "two": {"path": "two.png", "duration": 2},
                "more": {"path": "more.png", "duration": 2.2}},
      "playlists": [
        {"id": "OWN", "layer": 1, "targets": ["o:A"], "items": [{"id": "o", "media": "long"}]},
        {"id": "K", "layer": 1, "targets": ["o:B"], "items": [{"id": "k", "media": "long"}]},
        {"id": "M", "layer": 2, "next": "N", "targets": ["o:C"], "items": [{"id": "m", "media": "more"}]},
        {"id": "N", "layer": 5, "targets": ["o:B"], "items": [{"id": "n", "media": "long"}]},
        {"id": "H", "layer": 6, "next": "K", "targets": ["o:B"], "items": [{"id": "h", "media": "two"}]}]})",
                   lead);
      d.layers.set_outputs({"A", "B", "C"}, 1920, 1080);
      if (row.late_to > row.late_from)
        d.missed = [&row](double now) { return now > row.late_from && now < row.late_to; };
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("OWN", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 6, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("M", 2, 0.0)) << what;
      d.run(t, 0.5);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
      std::string found;
      const bool held = d.run_checking(t, 3.5, [&](double now) {
        if (now > 0.5 + lead + 0.02 && !(d.shows(1) == "o" && d.player(1)->is_paused()))
          found = "layer 1 shows '" + d.shows(1) + "'" + (d.player(1)->is_paused() ? " paused" : "");
        return found.empty();
      });
      EXPECT_TRUE(held) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(5), "n") << what;
    }
}

}  // namespace

// H (red, 2 s) on layer 3 hands over to K on layer 2, where P plays (or chain C of P), paused at 0.5
// s: the pause holds K back. The operator asks X after P there, before the hand-over, after it, or
// once M, played on layer 5 at 2.5 s, has its hand-over to N on layer 4 queued (N cutting in or
// fading in over 0.3 s; a cut is decided later, by 3.85 s with the lead). One at a time ends layer 2
// for N's start, aimed at K. P is a playlist it ends: the layer goes dark and stays so, K never comes,
// and X asked before the end was decided goes with it; asked after, X follows the dark layer. The fade
// ran the paused layer again and let the held K in at full light beside N; the stop took X asked after
// it with K. The rule leaves a chain be: C stands paused, K never comes, and X stays pending. The end
// ran the chain out and let K in, or stopped it, and X went with it.
TEST(ShowLayersOneAtATimePause, AnEndForAStartTakesBackAHandOverThePauseHeldOnItsLayer) {
  struct Case {
    bool chain;
    bool fade;
    double asked;
    const char* then;  // layer 2 once N is in
  };
  const Case cases[] = {{false, true, 1.0, ""},  {false, true, 2.6, ""},  {false, true, 3.8, "x"},
                        {false, false, 1.0, ""}, {false, false, 2.6, ""}, {false, false, 3.9, "x"},
                        {true, true, 1.0, "p"},  {true, true, 2.6, "p"},  {true, true, 3.8, "p"},
                        {true, false, 1.0, "p"}, {true, false, 2.6, "p"}, {true, false, 3.8, "p"}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.chain ? "chain" : "playlist") + (c.fade ? ", N fades in" : ", N cuts in") +
                               ", X asked at " + std::to_string(c.asked) + ", lead " + std::to_string(lead);
      const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30},
                "green": {"path": "green.png", "duration": 30}},
      "playlists": [
        {"id": "P", "layer": 2, "items": [{"id": "p", "media": "blue"}]},
        {"id": "X", "layer": 2, "items": [{"id": "x", "media": "green"}]},
        {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "red"}]},
        {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]},
        {"id": "M", "layer": 5, "next": "N", "items": [{"id": "m", "media": "red"}]},
        {"id": "N", "layer": 4, )") +
                               (c.fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                               R"("items": [{"id": "n", "media": "blue"}]}],
      "chains": [{"id": "C", "playlists": ["P"]}]})";
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(c.chain ? d.play_chain("C", 2, 0.0) : d.play_playlist("P", 2, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
      d.run(t, 0.5);
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
      for (const double at : {std::min(c.asked, 2.5), std::max(c.asked, 2.5)}) {
        d.run(t, at);
        if (at == c.asked) {
          ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_playlist)) << what;
        } else {
          ASSERT_TRUE(d.play_playlist("M", 5, t)) << what;
        }
      }
      std::string found;
      const bool fine = d.run_checking(t, 6.0, [&](double now) {
        if (d.shows(2) == "k") found = "layer 2 shows K";
        // N is in from 4.2 s, the fade to black over by 4.6 s with the lead.
        if (now > 4.7 && (d.shows(2) != c.then || d.shows(4) != "n"))
          found = "layers 2 and 4 show '" + d.shows(2) + "' and '" + d.shows(4) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      if (!c.chain) continue;
      ProgramPlayer* p = const_cast<ProgramPlayer*>(d.player(2));
      ASSERT_TRUE(p) << what;
      EXPECT_TRUE(p->is_paused()) << what;
      EXPECT_NE(p->layer_status(t).get("pending").kind, JsonKind::null) << what << ": X is not pending";
      // Resumed, the chain goes on: K was taken back.
      ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << what;
      d.run(t, 7.0);
      EXPECT_EQ(d.shows(2), "p") << what;
    }
  }
}
