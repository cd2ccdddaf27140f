// A pause of a layer and its stack holds on every layer it names, whatever the layers had queued:
// rounds restarted at a round's end, a round queued ahead, a clip queued on a clip layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/player/player_test_util.h"
#include "tests/server/show_driver.h"

namespace {

// Rounds of 0.1 s, for ever: many pauses fall in the last frame of a round.
const char* kShortRounds = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5}},
  "playlists": [{"id": "SP", "layer": 3, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
    "stacks": [{"id": "S", "after": "seconds", "seconds": 0.1, "loops": 0}]}]})";

bool paused_on(const ShowDriver& d, int layer) {
  const ProgramPlayer* p = d.player(layer);
  return p && p->plays() && p->is_paused();
}

TEST(ShowLayersPause, APauseAtARoundsEndHoldsOnTheLayerAndItsStack) {
  struct Case {
    double lead;    // the command lead
    double frame;   // frame period
  };
  for (const Case c : {Case{0.0, 1.0 / 60}, Case{0.05, 1.0 / 60}, Case{0.0, 1.0 / 25}, Case{0.12, 1.0 / 50}}) {
    // Pauses at every offset of a frame around many round ends.
    for (int n = 0; n < 40; ++n) {
      ShowDriver d(kShortRounds, c.lead);
      ASSERT_TRUE(d.play_playlist("SP", 3, 0.0));
      const double pause_at = 0.5 + n * 0.1 - 0.03 + (n % 7) * 0.01;
      double t = 0.0;
      d.run(t, pause_at, c.frame);
      ASSERT_EQ(d.shows(2), "b");
      ASSERT_TRUE(d.transport(TransportAction::pause, 3, t));
      const std::string what = "lead " + std::to_string(c.lead) + ", frame " + std::to_string(c.frame) +
                               ", pause at " + std::to_string(t);
      const double held_from = t + c.lead + c.frame;
      double position3 = -1;
      for (const double until = t + 1.0; t < until; t += c.frame) {
        d.layers.tick(t);
        if (t < held_from) continue;
        ASSERT_TRUE(paused_on(d, 3) && paused_on(d, 2)) << what << ": both paused at " << t;
        const double p = d.player(3)->play_clock(t);
        if (position3 >= 0) {
          ASSERT_DOUBLE_EQ(p, position3) << what << ": the play clock stands at " << t;
        }
        position3 = p;
      }
      ASSERT_TRUE(d.transport(TransportAction::resume, 3, t));
      d.run(t, t + c.lead + 2 * c.frame, c.frame);
      EXPECT_TRUE(!d.player(3)->is_paused() && !d.player(2)->is_paused()) << what << ": resumed";
    }
  }
}

// A stack of 1 s rounds on layer 2 (b on clip layer 1); Q on layer 2 enters with a fade.
const std::string kStackThenFade = stack_rounds_show(
    R"({"id": "Q", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "q", "media": "blue"}]})");

// The clip layer's stack goes away as everything is paused: its fade out waits for the resume.
TEST(ShowLayersPause, AClipWhoseStackWentAwayStaysPausedUntilResumed) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(kStackThenFade, lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 0.5);
    ASSERT_EQ(d.shows(1), "b");
    ASSERT_TRUE(d.play_playlist("Q", 2, t));
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, t));
    const double held_from = t + lead + 1.0 / 60;
    const auto held = [&](double at) {
      const ProgramPlayer* p = d.player(1);
      return at < held_from || !p->plays() || p->is_paused();
    };
    if (!d.run_checking(t, t + 1.0, held)) ADD_FAILURE() << "lead " << lead << ": layer 1 runs at " << t;
    ASSERT_TRUE(d.transport(TransportAction::resume, 0, t));
    d.run(t, t + lead + 0.6);
    EXPECT_FALSE(d.player(1)->plays()) << "lead " << lead << ": the clip ends after the resume";
  }
}

// Layer 1 plays its own long clip; SP on layer 2 opens with x (1 s), then a stack of a and b, so b
// is asked of layer 1 well before the stack begins.
const char* kStackComesBelow = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 1}, "grey": {"path": "grey.png", "duration": 20}},
  "playlists": [
    {"id": "OWN", "layer": 1, "items": [{"id": "o", "media": "grey"}]},
    {"id": "SP", "layer": 2, "items": [{"id": "x", "media": "blue"},
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]}]})";

// The operator paused layer 1's own show, before the stack asked for b or after: a stack that will
// take the layer for its clip later leaves it paused until then, and then its clip runs with its
// leader, at the leader's time.
TEST(ShowLayersPause, APausedLayerStaysPausedWhileAStackIsOnlyComing) {
  for (const bool clip_queued_first : {false, true})
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(clip_queued_first ? "b queued, then paused" : "paused, then b queued") +
                               ", lead " + std::to_string(lead);
      ShowDriver d(kStackComesBelow, lead);
      ASSERT_TRUE(d.play_playlist("OWN", 1, 0.0));
      double t = 0.0;
      d.run(t, 0.3);
      double stack_at = 0.0;
      auto play_stack = [&] {
        stack_at = t + lead + 1.0;  // x's end
        return d.play_playlist("SP", 2, t);
      };
      if (clip_queued_first) { ASSERT_TRUE(play_stack()); }
      d.run(t, t + 0.2);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t));
      d.run(t, t + 0.2);
      if (!clip_queued_first) { ASSERT_TRUE(play_stack()); }
      const double clock = d.player(1)->play_clock(t);
      const auto own_show_stands = [&](double at) {
        return paused_on(d, 1) && d.shows(1) == "o" && d.player(1)->play_clock(at) == clock;
      };
      if (!d.run_checking(t, stack_at - 0.05, own_show_stands))
        ADD_FAILURE() << what << ": layer 1 runs its own show at " << t << " before the stack comes";
      d.run(t, stack_at + lead + 0.1);
      EXPECT_EQ(d.shows(1), "b") << what;
      EXPECT_FALSE(d.player(1)->is_paused()) << what << ": the clip runs with its leader";
    }
}

// Layer 2 and its clip layer are paused together; a resume of layer 2 alone is for it only.
TEST(ShowLayersPause, AResumeOfTheLeaderAloneLeavesItsClipLayerPaused) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(kStackThenFade, lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 0.3);
    ASSERT_EQ(d.shows(1), "b");
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t));
    d.run(t, t + 0.3);
    ASSERT_TRUE(paused_on(d, 2) && paused_on(d, 1));
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t, true));
    const double clock = d.player(1)->play_clock(t);
    // Within the round that was paused, so the stack still asks layer 1 for b.
    const auto stands = [&](double at) { return paused_on(d, 1) && d.player(1)->play_clock(at) == clock; };
    if (!d.run_checking(t, t + 0.4, stands)) ADD_FAILURE() << "lead " << lead << ": layer 1 runs again at " << t;
    EXPECT_FALSE(d.player(2)->is_paused()) << "lead " << lead;
  }
}

// The stack's next round comes in between the leader's resume alone being asked and landing: the
// resume is still the leader's alone, not a turn of the leader for its clip layer to follow.
TEST(ShowLayersPause, AResumeAloneOnItsWayAsANewRoundComesLeavesTheClipLayerPaused) {
  const double lead = 0.05, frame = 1.0 / 60;
  // Ticks at every phase against the round ends, the pause in each frame of a round.
  for (int n = 0; n < 48; ++n) {
    ShowDriver d(kShortRounds, lead);
    ASSERT_TRUE(d.play_playlist("SP", 3, 0.0));
    double t = (n % 8) * frame / 8;
    d.run(t, 0.5 + (n / 8) * frame, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 3, t));
    const double held_from = t + lead + frame;
    d.layers.tick(t += frame);
    ASSERT_TRUE(d.transport(TransportAction::resume, 3, t, true));
    const std::string what = "resume alone asked at " + std::to_string(t);
    for (const double until = t + 0.4; t < until; t += frame) {
      d.layers.tick(t);
      if (t < held_from) continue;
      ASSERT_TRUE(paused_on(d, 2)) << what << ": layer 2 runs again at " << t;
    }
    EXPECT_FALSE(d.player(3)->is_paused()) << what;
  }
}

// H on layer 3 hands over to N on layer 2, which opens with a stack of a and b (b on layer 1).
const char* kHandOverToAStack = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 1}, "grey": {"path": "grey.png", "duration": 20}},
  "playlists": [
    {"id": "H", "layer": 3, "next": "N", "items": [{"id": "h", "media": "blue"}]},
    {"id": "M", "layer": 2, "items": [{"id": "m", "media": "grey"}]},
    {"id": "N", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]}]})";

// Layer 2 stands paused while the hand-over to N, queued during the pause, waits for its resume:
// N's stack has not begun, so layer 1 stays empty until layer 2 goes on, and then plays b with it
// (the round is not lost to a clip asked for too early).
TEST(ShowLayersPause, AStackWhosePlayThePauseHoldsBackDoesNotBeginBelow) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(kHandOverToAStack, lead);
    ASSERT_TRUE(d.play_playlist("M", 2, 0.0));
    ASSERT_TRUE(d.play_playlist("H", 3, 0.0));
    double t = 0.0;
    d.run(t, 0.1);
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t));  // before the hand-over is queued
    if (!d.run_checking(t, 2.0, [&](double) { return d.shows(1) == ""; }))
      ADD_FAILURE() << "lead " << lead << ": layer 1 plays " << d.shows(1) << " at " << t << " while N waits";
    ASSERT_TRUE(paused_on(d, 2));
    ASSERT_EQ(d.shows(2), "m");
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t));
    d.run(t, t + lead + 0.1);
    EXPECT_EQ(d.shows(2), "a") << "lead " << lead;
    EXPECT_EQ(d.shows(1), "b") << "lead " << lead;
  }
}

// P plays on layer 2, paused at 0.5 s; H (2 s) on layer 3 hands over to K on layer 2, which the pause
// holds back. The client fades layer 2 to black at 3.0 s (or stops it): the layer goes dark and stays
// so, with one playlist at a time or without. On time K had come in at 2.0 s and the fade ended it.
// Before, the fade ran the paused layer again and let the held K in at full light, to play on after it.
TEST(ShowLayersPause, AClientsFadeOfAPausedLayerTakesBackTheHandOverThePauseHeld) {
  struct Case {
    TransportAction action;
    double fade;
  };
  for (const Case c : {Case{TransportAction::black, 0.4}, Case{TransportAction::stop, 0.0}})
    for (const bool one_at_a_time : {false, true})
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.action == TransportAction::black ? "fade" : "stop") +
                                 (one_at_a_time ? ", one at a time" : "") + ", lead " + std::to_string(lead);
        ShowDriver d(std::string(R"({"one_at_a_time": )") + (one_at_a_time ? "true" : "false") +
                         R"(, "one_at_a_time_per_output": false,
          "media": {"red": {"path": "red.png", "duration": 2}, "blue": {"path": "blue.png", "duration": 30}},
          "playlists": [
            {"id": "P", "layer": 2, "items": [{"id": "p", "media": "blue"}]},
            {"id": "H", "layer": 3, "next": "K", "items": [{"id": "h", "media": "red"}]},
            {"id": "K", "layer": 2, "items": [{"id": "k", "media": "blue"}]}]})",
                     lead);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
        d.run(t, 0.5);
        ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
        d.run(t, 3.0);
        ASSERT_TRUE(paused_on(d, 2)) << what;
        ASSERT_EQ(d.shows(2), "p") << what;
        TransportCommand end;
        end.action = c.action;
        end.layer = 2;
        end.fade = c.fade;
        std::string error;
        ASSERT_TRUE(d.layers.transport(end, t, error)) << what << ": " << error;
        const double dark_from = t + lead + c.fade + 0.05;
        const bool dark = d.run_checking(t, 6.0, [&](double now) {
          return d.shows(2) != "k" && (now < dark_from || d.shows(2).empty());
        });
        EXPECT_TRUE(dark) << what << ": at " << t << " layer 2 shows '" << d.shows(2) << "'";
        EXPECT_TRUE(d.errors.empty()) << what;
      }
}

// `loops` rounds of a and b (b on layer 1), then c on layer 2 alone; OWN is layer 1's own playlist,
// of one clip `own_seconds` long.
std::string rounds_then_c(int loops, int own_seconds = 20) {
  return R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "grey": {"path": "grey.png", "duration": )" +
         std::to_string(own_seconds) + R"(}},
  "playlists": [
    {"id": "OWN", "layer": 1, "items": [{"id": "o", "media": "grey"}]},
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"},
      {"id": "c", "media": "red"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": )" +
         std::to_string(loops) + "}]}]}";
}

// One round of a and b (b on layer 1), then c on layer 2 alone; OWN is layer 1's own playlist.
const std::string kOneRoundThenC = rounds_then_c(1);

// SP plays on layer 2; at `asked`, as layer 1 shows b, OWN is asked for there after the clip and
// layer 1 is paused. Until `until` layer 1 holds b, paused from `held_from` (plus the lead) on, while
// SP goes on to c; the resume lets the switch take over.
void expect_after_switch_waits_for_resume(const std::string& program, double asked, double held_from, double until) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(program, lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, asked);
    ASSERT_EQ(d.shows(1), "b");
    ASSERT_TRUE(d.play_playlist("OWN", 1, t, When::after_clip));
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t));
    const auto holds_b = [&](double at) { return at <= held_from + lead || (paused_on(d, 1) && d.shows(1) == "b"); };
    if (!d.run_checking(t, until, holds_b))
      ADD_FAILURE() << "lead " << lead << ": layer 1 shows " << d.shows(1) << " running at " << t;
    ASSERT_EQ(d.shows(2), "c");
    ASSERT_TRUE(d.transport(TransportAction::resume, 1, t));
    d.run(t, t + lead + 0.1);
    EXPECT_EQ(d.shows(1), "o") << "lead " << lead;
    EXPECT_FALSE(d.player(1)->is_paused()) << "lead " << lead;
  }
}

// Layer 1's clip b holds an after_clip switch to OWN and is paused when the round ends it: a
// paused clip has no end, so the switch waits for the resume and then takes over.
TEST(ShowLayersPause, AnAfterSwitchOfAPausedClipThatItsStackEndsWaitsForTheResume) {
  expect_after_switch_waits_for_resume(kOneRoundThenC, 0.3, 0.4, 2.0);
}

// Two rounds of a and b (b on layer 1), then c on layer 2 alone.
const std::string kTwoRoundsThenC = rounds_then_c(2);

// As above, but the switch is asked while the second round's clip is already queued on layer 1, so
// it waits behind that clip; the clip layer is paused and the stack runs out. The paused clip
// still has no end: the switch waits for the resume, instead of starting at once on the paused layer.
TEST(ShowLayersPause, AnAfterSwitchWaitingBehindARoundOfAPausedClipWaitsForTheResume) {
  expect_after_switch_waits_for_resume(kTwoRoundsThenC, 0.6, 0.7, 3.0);
}

// The after switch a paused clip held takes over as the resume lets the clip end, not where its stack
// let it go: begun back then, OWN's 1 s clip would be over as it came in, and the layer would go dark
// (or on to a next playlist) at once.
TEST(ShowLayersPause, AnAfterSwitchThePauseHeldPlaysItsWholeClipFromTheResume) {
  struct Case {
    int loops;
    double asked;  // as layer 1 shows b, in the last round
  };
  for (const Case c : {Case{1, 0.3}, Case{2, 0.6}, Case{2, 1.3}}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = "loops " + std::to_string(c.loops) + ", asked " + std::to_string(c.asked) +
                               ", lead " + std::to_string(lead);
      ShowDriver d(rounds_then_c(c.loops, 1), lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
      double t = 0.0;
      d.run(t, c.asked);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.play_playlist("OWN", 1, t, When::after_clip));
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t));
      d.run(t, c.loops + 1.0);
      ASSERT_EQ(d.shows(2), "c") << what;
      ASSERT_TRUE(paused_on(d, 1)) << what;
      const double resumed = t;
      ASSERT_TRUE(d.transport(TransportAction::resume, 1, t));
      if (!d.run_checking(t, resumed + 0.8, [&](double at) { return at < resumed + lead + 0.05 || d.shows(1) == "o"; }))
        ADD_FAILURE() << what << ": layer 1 shows '" << d.shows(1) << "' at " << t << ", resumed at " << resumed;
    }
  }
}

// SP's rounds of a and b (b on layer 1), each as long as b (1 s), for ever; OWN is layer 1's own.
const char* kShortestRounds = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "blue": {"path": "blue.png", "duration": 1},
            "grey": {"path": "grey.png", "duration": 20}},
  "playlists": [
    {"id": "OWN", "layer": 1, "items": [{"id": "o", "media": "grey"}]},
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "blue", "group": "S"}],
     "stacks": [{"id": "S", "after": "shortest", "loops": 0}]}]})";

// OWN is asked on layer 1 after the clip of SP's stack, then layer 2 is paused with its stack in the
// last frames of a round: the pause names layer 1 as it shows b, and lands there once OWN came in at
// the round's end. Layer 2 is then resumed alone. Layer 1 stands paused on OWN as its operator left
// it, while the stack's later rounds ask it for b again, held back by the pause. Before, the first
// such round passed its running leader on to layer 1 as a resume. A later resume of layer 2 with
// its stack reaches layer 1 again.
TEST(ShowLayersPause, AResumeOfTheLeaderAloneLeavesPausedALayerThePauseFoundOnItsOwnShow) {
  struct Case {
    double lead;
    double before;  // the pause is asked this long before the round's end, within the lead
  };
  for (const Case c : {Case{0.05, 0.02}, Case{0.05, 0.04}, Case{0.1, 0.05}}) {
    // SP lands a lead after it is asked, so its first round ends a lead after 1 s.
    const double round_end = 1.0 + c.lead;
    const std::string what =
        "lead " + std::to_string(c.lead) + ", pause asked " + std::to_string(c.before) + " s before the round's end";
    ShowDriver d(kShortestRounds, c.lead);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 0.5);
    ASSERT_TRUE(d.play_playlist("OWN", 1, t, When::after_clip));
    d.run(t, round_end - c.before);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t));
    ASSERT_NE(std::find(d.log.begin(), d.log.end(), "transport pause layer=2 -> 1,2"), d.log.end()) << what;
    d.run(t, 1.5);
    ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2)) << what;
    ASSERT_EQ(d.shows(1), "o") << what;
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t, true));
    const double clock = d.player(1)->play_clock(t);
    const auto stands = [&](double at) {
      return paused_on(d, 1) && d.shows(1) == "o" && d.player(1)->play_clock(at) == clock;
    };
    if (!d.run_checking(t, 4.0, stands))
      ADD_FAILURE() << what << ": layer 1 shows '" << d.shows(1) << "' running at " << t;
    EXPECT_FALSE(d.player(2)->is_paused()) << what;
    // A resume of layer 2 with its stack is for what the stack's pause held: as when asked with no
    // alone turn before it, the next round asking layer 1 for b brings it out of that pause.
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t));
    d.run(t, 5.5);
    const double was = d.player(1)->play_clock(t);
    d.run(t, 5.6);
    EXPECT_TRUE(!d.player(1)->is_paused() && d.player(1)->play_clock(t) > was)
        << what << ": layer 1 shows '" << d.shows(1) << "' " << (d.player(1)->is_paused() ? "paused" : "stood");
  }
}

// SP runs its stack for ever (b on layer 1, rounds of 1 s, b's clip ends at 5 s); P3 is asked after
// the clip on layer 1 at 0.5 s, once the stack plays, so it holds back the rounds due by its moment.
// A round it held back is the stack's again once the switch is in or gone, but not while the clip
// layer is paused (the switch still waits, and the clip plays on from the resume) nor after a stop of
// that layer (the rounds queued there go with it: the stack takes the layer at the round after).
// Decided again while paused, the 1.0 s round came in at the resume, over the clip, and pushed the
// switch behind it; after the stop it came back at once, where without the switch the layer stays
// dark until 2.0 s.
// A round first found while the layer stands paused (2.0 s, announced in a pause from 0.7 s) is held
// as well: it came in at the resume over the clip, the switch waiting behind it. So is the 1.0 s round
// queued before a pause the switch was asked in.
TEST(ShowLayersPause, ARoundAnAfterSwitchHeldBackStaysHeldWhileTheLayerIsPausedAndGoesWithAStop) {
  struct Seen {
    double at;
    const char* shows;
    double began_by;  // what it shows began by then (no new round); 0: not looked at
  };
  struct Case {
    const char* what;
    double pause, resume;  // of layer 1 alone (resume 0: none)
    double stop;           // of layer 1 (0: none)
    std::vector<Seen> seen;
  };
  const Case cases[] = {
      {"paused from 0.7 to 1.5", 0.7, 1.5, 0.0, {{1.6, "b", 0.1}, {5.7, "b", 0.1}, {5.9, "b3", 0.0}}},
      {"paused from 0.95 to 1.6", 0.95, 1.6, 0.0, {{1.7, "b", 0.1}, {5.6, "b", 0.1}, {5.75, "b3", 0.0}}},
      {"stopped at 0.7", 0.0, 0.0, 0.7, {{0.8, "", 0.0}, {1.5, "", 0.0}, {2.1, "b", 0.0}}},
      {"paused from 0.5, before the request, to 1.2", 0.5, 1.2, 0.0,
       {{1.3, "b", 0.1}, {5.6, "b", 0.1}, {5.8, "b3", 0.0}, {6.1, "b", 0.0}}},
      {"paused from 0.7 to 2.5", 0.7, 2.5, 0.0, {{2.6, "b", 0.1}, {6.7, "b", 0.1}, {6.9, "b3", 0.0}, {7.1, "b", 0.0}}},
      {"paused from 0.7 to 3.3", 0.7, 3.3, 0.0, {{3.4, "b", 0.1}, {7.5, "b", 0.1}, {7.7, "b3", 0.0}, {8.1, "b", 0.0}}},
  };
  const std::string show = stack_rounds_show(R"({"id": "P3", "layer": 1, "items": [{"id": "b3", "media": "blue"}]})");
  for (const Case& c : cases) {
    ShowDriver d(show, 0.0);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << c.what;
    d.run(t, 0.5);
    if (c.pause > 0 && c.pause <= t) {
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << c.what;
    }
    ASSERT_TRUE(d.play_playlist("P3", 1, t, When::after_clip)) << c.what;
    for (const Seen& s : c.seen) {
      const bool fine = d.run_checking(t, s.at, [&](double now) {
        if (c.pause > 0 && now >= c.pause - 1e-9 && now < c.pause + 0.016) d.transport(TransportAction::pause, 1, now, true);
        if (c.resume > 0 && now >= c.resume - 1e-9 && now < c.resume + 0.016)
          d.transport(TransportAction::resume, 1, now, true);
        if (c.stop > 0 && now >= c.stop - 1e-9 && now < c.stop + 0.016) d.transport(TransportAction::stop, 1, now);
        return true;
      });
      ASSERT_TRUE(fine);
      EXPECT_EQ(d.shows(1), s.shows) << c.what << ", at " << s.at;
      const PlayState* shown = d.player(1) ? d.player(1)->shown() : nullptr;
      if (s.began_by > 0 && shown) {
        EXPECT_LT(shown->start_engine, s.began_by) << c.what << ", at " << s.at;
      }
    }
  }
}

// SP's stack (a, and b on layer 1, rounds of 3 s); OWN on layer 1; R, fading in, on SP's layer.
const char* const kLetGoShow = R"({
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "grey": {"path": "grey.png", "duration": 20}},
    "playlists": [
      {"id": "OWN", "layer": 1, "items": [{"id": "o", "media": "grey"}]},
      {"id": "SP", "layer": 2, "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]},
      {"id": "R", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "r", "media": "red"}]}]})";

// SP's clip b on layer 1 is let go as R, fading in, takes its leader's layer: the layers queue a fade
// of b ahead, and a pause of every layer, asked just after R, lands before that fade and holds it.
// SP is played again, its stack taking layer 1 back, and in the same frame the client asks for OWN
// there after the clip: a later command than the fade, decided at the let-go, so it is carried out.
// Before, the fade was taken as asked where the resume had moved it, after the request, and the
// request went with the clip that fade ended.
TEST(ShowLayersPause, AnAfterRequestAskedBeforeAHeldFadeOfALetGoClipLandsIsTheLaterCommand) {
  const std::string program = kLetGoShow;
  for (const When when : {When::after_clip, When::after_playlist})
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(when == When::after_clip ? "after the clip" : "after the playlist") +
                               ", lead " + std::to_string(lead);
      ShowDriver d(program, lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.play_playlist("R", 2, t)) << what;
      d.run(t, t + 0.02);
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
      d.run(t, 1.0);
      ASSERT_EQ(d.shows(2), "r") << what;
      ASSERT_TRUE(paused_on(d, 1)) << what;
      ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
      ASSERT_TRUE(d.play_playlist("OWN", 1, t, when)) << what;
      d.run(t, 7.0);
      EXPECT_EQ(d.shows(1), "o") << what;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// SP's clip b on layer 1 is let go as R, fading in, takes its leader's layer, and a pause of every
// layer lands before the fade that ends b has run (still queued within the lead, or under way). SP is
// played again: its new round takes layer 1 back with a clip of its own, which plays its whole round
// (3 s) while its leader plays, and the after request asked on it follows its own end. Before, the
// fade held for b went on over the new clip and ended it a fade's length in.
TEST(ShowLayersPause, AFadeHeldForALetGoClipLeavesTheClipOfTheStacksNewRound) {
  const std::string program = kLetGoShow;
  struct Case {
    double lead;         // the command lead
    double pause_after;  // seconds from R's play to the pause: within the lead the fade is still queued
  };
  for (const Case c : {Case{0.05, 0.02}, Case{0.05, 0.0}, Case{0.1, 0.05}, Case{0.0, 0.02}})
    for (const When when : {When::after_clip, When::after_playlist}) {
      const std::string what = "lead " + std::to_string(c.lead) + ", pause after " + std::to_string(c.pause_after) +
                               (when == When::after_clip ? ", after the clip" : ", after the playlist");
      ShowDriver d(program, c.lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.play_playlist("R", 2, t)) << what;
      d.run(t, t + c.pause_after);
      ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
      d.run(t, 1.0);
      ASSERT_TRUE(paused_on(d, 1)) << what;
      ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
      const double round_from = t + c.lead;
      d.run(t, t + c.lead + 0.1);
      ASSERT_TRUE(d.play_playlist("OWN", 1, t, when)) << what;
      const bool whole =
          d.run_checking(t, round_from + 2.9, [&](double) { return d.shows(1) == "b" && d.shows(2) == "a"; });
      EXPECT_TRUE(whole) << what << ": at " << t << " layer 1 shows '" << d.shows(1) << "'";
      d.run(t, round_from + 3.5);
      EXPECT_EQ(d.shows(1), "o") << what;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// As above with no pause, where the leader was fading to black (the operator's 2 s fade of layer 2,
// passed on to b) as R took its layer: the stack lets b go with R's shorter fade. SP played again
// within that fade brings b back for a whole new round beside a, as it does with no fade before, and
// as it does where SP is played again over its own fade with no R between.
TEST(ShowLayersPause, ALeadersFadePassedToALetGoClipLeavesTheClipOfTheStacksNewRound) {
  const std::string program = R"({
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]},
      {"id": "R", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "r", "media": "red"}]}]})";
  struct Case {
    const char* what;
    bool leader_fading;
    bool r_between;
  } cases[] = {{"no fade before", false, true},
               {"the leader fading to black, R between", true, true},
               {"the leader fading to black, no R", true, false}};
  for (const Case& c : cases)
    for (const double lead : {0.0, 0.05}) {
      const bool leader_fading = c.leader_fading;
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      ShowDriver d(program, lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      ASSERT_EQ(d.shows(1), "b") << what;
      if (leader_fading) {
        TransportCommand black;
        black.action = TransportAction::black;
        black.layer = 2;
        black.fade = 2.0;
        std::string error;
        ASSERT_TRUE(d.layers.transport(black, t, error)) << what << ": " << error;
        d.run(t, t + 0.3);
        ASSERT_EQ(d.shows(1), "b") << what;
      }
      if (c.r_between) {
        ASSERT_TRUE(d.play_playlist("R", 2, t)) << what;
      }
      d.run(t, t + lead + 0.1);
      ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
      const double round_from = t + lead;
      d.run(t, round_from + 0.02);
      const bool whole =
          d.run_checking(t, round_from + 2.9, [&](double) { return d.shows(1) == "b" && d.shows(2) == "a"; });
      EXPECT_TRUE(whole) << what << ": at " << t << " layers 2 and 1 show '" << d.shows(2) << "' and '"
                         << d.shows(1) << "'";
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// The clip layer's own fade to black (the operator's, layer 1 alone, 1.2 s from 0.5) is no fade of its
// leader: the stack's next round, at 1 s, brings b into it and it goes on, black with the fade's end.
// SP played again after the fade was asked is the later request: its round brings b at full light.
TEST(ShowLayersPause, AClipLayersOwnFadeGoesOnOverTheNextRoundUntilItsLeaderIsPlayedAgain) {
  struct Case {
    const char* what;
    bool played_again;
  } cases[] = {{"the stack's next round", false}, {"SP played again", true}};
  for (const Case& c : cases)
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      ShowDriver d(stack_rounds_show(R"({"id": "R", "layer": 3, "items": [{"id": "r", "media": "blue"}]})"), lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      TransportCommand black;
      black.action = TransportAction::black;
      black.layer = 1;
      black.alone = true;
      black.fade = 1.2;
      std::string error;
      ASSERT_TRUE(d.layers.transport(black, t, error)) << what << ": " << error;
      d.run(t, 0.8);
      if (c.played_again) {
        ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
        const double round_from = t + lead;
        d.run(t, round_from + 0.02);
        const bool whole = d.run_checking(t, round_from + 0.95, [&](double) {
          bool fading = false;
          double left = 0.0;
          d.player(1)->black_status(t, &fading, &left);
          return d.shows(1) == "b" && d.shows(2) == "a" && !fading;
        });
        EXPECT_TRUE(whole) << what << ": at " << t << " layers 2 and 1 show '" << d.shows(2) << "' and '"
                           << d.shows(1) << "'";
      } else {
        d.run(t, 1.0 + lead + 0.02);
        const bool fades = d.run_checking(t, 1.65 + lead, [&](double) {
          bool fading = false;
          double left = 0.0;
          d.player(1)->black_status(t, &fading, &left);
          return d.shows(1) == "b" && d.shows(2) == "a" && fading;
        });
        EXPECT_TRUE(fades) << what << ": at " << t << " layers 2 and 1 show '" << d.shows(2) << "' and '"
                           << d.shows(1) << "'";
        d.run(t, 1.8 + lead);
        EXPECT_EQ(d.shows(1), "") << what;
        EXPECT_EQ(d.shows(2), "a") << what;
      }
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

}  // namespace

// P (0.4 s) goes on to its next playlist, itself or Q, as a 0.4 s pass ends. A pause asked around
// that end, 0.05 s ahead as the engine queues it, can find the layer in the frame between the end
// and the next playlist: the next playlist, due before the pause, starts paused as it would have on
// time, and stays so until resumed.
TEST(ShowLayersPause, APauseBetweenAPlaylistsEndAndItsNextPlaylistHolds) {
  struct Case {
    const char* next;
    const char* transition;
  };
  for (const Case c : {Case{"P", ""}, Case{"Q", ""}, Case{"P", R"(, "transition": {"type": "fade", "ms": 300})"}}) {
    const std::string program = std::string(R"({"media": {"m": {"path": "m.png", "duration": 0.4}},
        "playlists": [{"id": "P", "layer": 1, "next": ")") + c.next + "\"" + c.transition +
                                R"(, "items": [{"id": "p", "media": "m"}]},
                      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "m", "loops": 0}]}]})";
    for (int n = 0; n < 30; ++n) {
      ShowDriver d(program, 0.05);
      ASSERT_TRUE(d.play_playlist("P", 1, 0.0));
      const double frame = 1.0 / 60;
      const double pause_at = 0.30 + n * 0.004;
      double t = 0.0;
      d.run(t, pause_at, frame);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t));
      const std::string what = std::string("next ") + c.next + c.transition + ", pause at " + std::to_string(t);
      const double held_from = t + 0.05 + frame;
      ASSERT_TRUE(d.run_checking(t, t + 0.6, [&](double at) { return at < held_from || paused_on(d, 1); }, frame))
          << what << ": paused at " << t;
      ASSERT_TRUE(d.transport(TransportAction::resume, 1, t));
      d.run(t, t + 0.1, frame);
      EXPECT_FALSE(d.player(1)->is_paused()) << what << ": resumed";
    }
  }
}

// P (two items of 0.4 s, from 0.05 s) goes on to what follows it on its layer (its next playlist,
// itself or Q, or its group going on) as its third pass ends at 2.45 s. The pause asked at 2.4367 s
// lands after that end, at 2.4867 s, and Z is asked after the clip there, by the client with the
// pause or by the schedule at 2.741 s. One late frame can hold the end, the pause and the switch: what
// follows began at the end on time and the pause held it, with the switch waiting for the resume.
// Stepped at once to the frame's moment, the pause found the layer empty, and the schedule's switch
// came in there as a play and ran on.
TEST(ShowLayersPause, APauseLandingJustAfterAPlaylistsEndInALateFrameHoldsWhatFollows) {
  struct Case {
    const char* what;
    const char* next;    // P's "next" field, or ""
    const char* groups;  // the program's groups; P is played in G when there are any
    bool scheduled;
  };
  const Case cases[] = {
      {"next P", R"("next": "P", )", "[]", true},
      {"next P", R"("next": "P", )", "[]", false},
      {"next Q", R"("next": "Q", )", "[]", true},
      {"next Q", R"("next": "Q", )", "[]", false},
      {"G = [P] looping", "", R"([{"id": "G", "playlists": ["P"], "loop": true}])", true},
      {"G = [P] looping", "", R"([{"id": "G", "playlists": ["P"], "loop": true}])", false},
      {"G = [P], next group [Q]", "",
       R"([{"id": "G", "playlists": ["P"], "next": "H"}, {"id": "H", "playlists": ["Q"]}])", true},
  };
  const double frame = 1.0 / 60;
  for (const Case& c : cases) {
    const std::string program = std::string(R"({"media": {"m": {"path": "m.png", "duration": 0.4},
                                                          "long": {"path": "long.png", "duration": 3}},
        "playlists": [{"id": "P", "layer": 1, )") + c.next + R"("items": [{"id": "p", "media": "m"}, {"id": "p2", "media": "m"}]},
                      {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "long"}]},
                      {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "long"}]}],
        "groups": )" + c.groups + "}";
    std::string on_time;
    for (const double late : {0.0, 0.3, 0.58}) {
      const std::string what = std::string(c.what) + (c.scheduled ? ", the schedule's Z" : ", the client's Z") +
                               ", late frame " + std::to_string(late);
      ShowDriver d(program, 0.05);
      PlayCommand play;
      play.target = PlayTarget{TargetKind::playlist, "P", ""};
      play.layer = 1;
      if (std::string(c.groups) != "[]") play.group = "G";
      std::string error;
      ASSERT_TRUE(d.layers.play(play, 0.0, error)) << what << ": " << error;
      double t = 0.0;
      d.run(t, 2.42, frame);
      t = 2.4367;
      d.layers.tick(t);
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
      if (c.scheduled)
        d.layers.schedule({scheduled_switch("z", 2.741, PlayTarget{TargetKind::playlist, "Z", ""}, When::after_clip)});
      else
        ASSERT_TRUE(d.play_playlist("Z", 1, t, When::after_clip)) << what;
      if (late > 0) {
        t += late;
        d.layers.tick(t);
      }
      const bool held = d.run_checking(t, 3.5, [&](double at) { return at < 2.4867 + frame || paused_on(d, 1); }, frame);
      EXPECT_TRUE(held) << what << ": layer 1 shows '" << d.shows(1) << "', not paused, at " << t;
      if (late == 0.0) on_time = d.shows(1);
      EXPECT_EQ(d.shows(1), on_time) << what;
    }
  }
}

// L on layer 2 leads a stack S of a (1.01 s) and b (on clip layer 1) for one round, and ends at 1.06 s
// (played with the command lead of 0.05 s); H on layer 3 then hands over to L again, fading it in from
// 1.09 s. The operator pauses L's layer with its stack, landing just after L's end, a hair before the
// next frame or at its very moment. L's end let b go before the pause came: the pause finds both layers
// empty and holds nothing, and L's new pass runs. At the frame's moment, the tick did not step past the
// end first: the pause held b past its leader's end, and L's new pass, coming in running, was passed on
// to layer 1 as its leader's resume, which no one asked.
TEST(ShowLayersPause, APauseLandingAtAFramesMomentJustAfterALeadersEndGivesWhatOneWithinItGives) {
  const double lead = 0.05, frame = 1.0 / 60;
  for (const bool one_at_a_time : {false, true}) {
    std::vector<std::string> seen[2];
    for (const bool at_the_frame : {false, true}) {
      const std::string what = std::string(one_at_a_time ? "one at a time" : "all at once") +
                               (at_the_frame ? ", at the frame's moment" : ", within the frame");
      ShowDriver d(std::string(R"({"one_at_a_time": )") + (one_at_a_time ? "true" : "false") +
                       R"(, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 1.01}, "green": {"path": "green.png", "duration": 5},
                "blue": {"path": "blue.png", "duration": 1.34}},
      "playlists": [
        {"id": "L", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
          {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
         "stacks": [{"id": "S", "after": "shortest", "loops": 1}]},
        {"id": "H", "layer": 3, "next": "L", "items": [{"id": "h", "media": "blue"}]}]})",
                   lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("L", 2, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
      d.run(t, 1.01, frame);
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, at_the_frame ? t : t - 0.002)) << what;
      d.layers.tick(t + lead / 2);
      t += lead;  // the pause's very moment, when asked at the frame
      for (; t < 2.0; t += frame) {
        d.layers.tick(t);
        std::string state;
        for (const int n : {1, 2}) {
          const ProgramPlayer* p = d.player(n);
          state += "layer " + std::to_string(n) + " '" + d.shows(n) + "'" +
                   (p && p->plays() && p->is_paused() ? " paused; " : "; ");
        }
        seen[at_the_frame].push_back(state);
      }
    }
    // L's new pass runs, clip and all.
    EXPECT_EQ(seen[0].back(), "layer 1 'b'; layer 2 'a'; ") << (one_at_a_time ? "one at a time" : "all at once");
    for (size_t i = 0; i < seen[0].size() && i < seen[1].size(); ++i)
      if (seen[0][i] != seen[1][i]) {
        ADD_FAILURE() << (one_at_a_time ? "one at a time" : "all at once") << ", " << i
                      << " frames after the pause: within the frame " << seen[0][i] << "at its moment " << seen[1][i];
        break;
      }
  }
}

namespace {

// O plays on layer 1 by itself; SP on layer 2 opens with a stack of a and b (b on layer 1); Q on
// layer 2 has no stack.
const char* kStackOverAPausedLayer = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}, "grey": {"path": "grey.png", "duration": 20}},
  "playlists": [
    {"id": "O", "layer": 1, "items": [{"id": "o", "media": "grey"}]},
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
    {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]}]})";

// Layer 1 stands paused on its own show when SP's stack, beginning on layer 2, asks it for b: the
// running leader's state is passed on a command lead later, and by then the leader stands paused
// or has left the stack. Layer 1 must not run in between, neither o nor b.
TEST(ShowLayersPause, APausedLayerAStackAsksForStaysPausedWhenItsLeaderTurnsBackWithinTheLead) {
  struct Case {
    bool pause;     // the leader is paused, else Q replaces SP on it
    double frames;  // when, in frames from SP's first, asked before that frame's tick
    const char* what;
  };
  const double lead = 0.05;
  const double frame = 1.0 / 60;
  for (const Case c : {Case{true, 0, "the leader paused in the frame its stack begins"},
                       Case{true, 1, "the leader paused a frame after its stack began"},
                       Case{false, -1, "the leader leaves its stack a frame before it begins"}}) {
    ShowDriver d;
    d.take_program(kStackOverAPausedLayer);
    d.layers.set_command_lead(lead);
    ASSERT_TRUE(d.play_playlist("O", 1, 0.0));
    double t = 0.0;
    for (; t < 0.3; t += frame) d.layers.tick(t);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t));
    for (const double until = t + 0.3; t < until; t += frame) d.layers.tick(t);
    ASSERT_TRUE(paused_on(d, 1)) << c.what;
    ASSERT_TRUE(d.play_playlist("SP", 2, t));
    const double turn_at = t + lead + c.frames * frame;
    bool turned = false;
    bool began = false;
    for (const double until = t + 0.6; t < until; t += frame) {
      if (!turned && t >= turn_at - 1e-9) {
        ASSERT_TRUE(c.pause ? d.transport(TransportAction::pause, 2, t) : d.play_playlist("Q", 2, t));
        turned = true;
      }
      d.layers.tick(t);
      if (d.shows(2) == "a") began = true;
      if (!paused_on(d, 1)) {
        ADD_FAILURE() << c.what << ": layer 1 runs at " << t << " showing " << d.shows(1);
        break;
      }
    }
    EXPECT_TRUE(began) << c.what;
  }
}


// Layer 1 stands paused on its own show O, and SP's stack, played on layer 2, asks it for b: the
// operator pauses the stack a command lead after the play or a frame later, and b stays held there for
// the resume. The operator then plays Q on layer 2: that play is for the leader's layer only and takes
// it out of the stack, whose clip never came in, so layer 1 stands paused on o until it is resumed. SP
// played again takes its clip layer with it, as a resume of the stack, and b comes in running. Before,
// a play out of the stack was told from a resume only on a layer that showed the stack's clip: layer 1
// ran, with no resume asked of it.
TEST(ShowLayersPause, ALayerPausedOnItsOwnShowStaysPausedWhenItsPausedLeaderIsPlayedOutOfTheStack) {
  struct Case {
    const char* play;   // what the operator plays on layer 2
    double frames;      // when the stack is paused, in frames after SP's play landed
    const char* shows;  // what layer 1 shows then
    bool stays_paused;
  } cases[] = {{"Q", 0, "o", true}, {"Q", 1, "o", true}, {"SP", 0, "b", false}};
  const double frame = 1.0 / 60, lead = 0.05;
  for (const Case& c : cases) {
    const std::string what = std::string(c.play) + " played, the stack paused " + std::to_string(c.frames) +
                             " frames after SP's play landed";
    ShowDriver d(kStackOverAPausedLayer, lead);
    ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.3, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
    d.run(t, t + 0.3, frame);
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
    d.run(t, t + lead + c.frames * frame - 1e-9, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
    d.run(t, t + 0.5, frame);
    ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2) && d.shows(1) == "o") << what << ": layer 1 shows " << d.shows(1);
    ASSERT_TRUE(d.play_playlist(c.play, 2, t)) << what;
    d.run(t, t + lead + frame, frame);
    const auto stands = [&](double) { return paused_on(d, 1) == c.stays_paused && d.shows(1) == c.shows; };
    if (!d.run_checking(t, t + 0.25, stands, frame))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t
                    << (paused_on(d, 1) ? ", paused" : ", running");
    EXPECT_TRUE(d.errors.empty()) << what;
  }
}

// Layer 1 plays O by itself; SP is played on layer 2 and, a frame or two later, layer 1 is paused:
// b comes in on layer 1 first, and the pause, the later command, holds it while SP runs on. A late
// frame stepping over both moments in one tick must decide as frames between them do: the leader
// running on is no resume of a pause that landed after its clip.
TEST(ShowLayersPause, AClipLayersPauseLandingAfterItsClipHoldsAlsoOverALateFrame) {
  struct Case {
    double pause_after;  // seconds from SP's play to layer 1's pause
    double late;         // the next tick after the pause is asked, 0 for one a frame
  };
  const double lead = 0.05;
  const double frame = 1.0 / 60;
  for (const Case c : {Case{frame, 0}, Case{frame, 0.5}, Case{frame, 0.2}, Case{2 * frame, 0}, Case{2 * frame, 0.3}}) {
    const std::string what = "pause " + std::to_string(c.pause_after) + " s after the play, late " +
                             std::to_string(c.late);
    ShowDriver d;
    d.take_program(kStackOverAPausedLayer);
    d.layers.set_command_lead(lead);
    ASSERT_TRUE(d.play_playlist("O", 1, 0.0));
    double t = 0.0;
    d.run(t, 0.3, frame);
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << what;
    const double pause_at = t + c.pause_after;
    d.run(t, pause_at - 1e-6, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
    d.layers.tick(t);
    t += c.late > 0 ? c.late : frame;
    d.run(t, t + 0.5, frame);
    ASSERT_EQ(d.shows(2), "a") << what;
    ASSERT_EQ(d.shows(1), "b") << what;
    EXPECT_TRUE(paused_on(d, 1)) << what << ": layer 1 runs";
  }
}

// As above, on a layer that was SP's clip layer before, with SP paused then: that earlier pass is
// no turn of the leader now either. Layer 1 leaves the paused stack (its leader stopped, or O played
// over the clip), plays O, and SP is played again with layer 1's pause a frame later.
TEST(ShowLayersPause, AClipLayersPauseLandingAfterItsClipHoldsOverALateFrameAfterAnEarlierPausedRound) {
  struct Case {
    const char* what;
    bool stop_leader;  // else O is played over the paused clip, then the leader is stopped
    double late;       // the next tick after the pause is asked, 0 for one a frame
  } cases[] = {{"leader stopped, on time", true, 0},     {"leader stopped, late", true, 0.3},
               {"O over the clip, on time", false, 0}, {"O over the clip, late", false, 0.3}};
  const double lead = 0.05;
  const double frame = 1.0 / 60;
  for (const Case& c : cases) {
    ShowDriver d;
    d.take_program(kStackOverAPausedLayer);
    d.layers.set_command_lead(lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << c.what;
    d.run(t, 0.3, frame);
    ASSERT_EQ(d.shows(1), "b") << c.what;
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << c.what;
    d.run(t, t + 0.3, frame);
    ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2)) << c.what;
    if (!c.stop_leader) {
      ASSERT_TRUE(d.play_playlist("O", 1, t)) << c.what;
      d.run(t, t + 0.3, frame);
    }
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t)) << c.what;
    d.run(t, t + 0.3, frame);
    if (c.stop_leader) {
      ASSERT_TRUE(d.play_playlist("O", 1, t)) << c.what;
      d.run(t, t + 0.3, frame);
    }
    ASSERT_EQ(d.shows(1), "o") << c.what;
    ASSERT_FALSE(paused_on(d, 1)) << c.what;
    ASSERT_TRUE(d.play_playlist("SP", 2, t)) << c.what;
    d.run(t, t + frame - 1e-6, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << c.what;
    d.layers.tick(t);
    t += c.late > 0 ? c.late : frame;
    d.run(t, t + 0.5, frame);
    ASSERT_EQ(d.shows(2), "a") << c.what;
    ASSERT_EQ(d.shows(1), "b") << c.what;
    EXPECT_TRUE(paused_on(d, 1)) << c.what << ": layer 1 runs";
  }
}

// SP on layer 2 leads a stack whose clip b plays on layer 1, in rounds of 1 s for ever.
const std::string kClipSwitch =
    stack_rounds_show(R"({"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]})");

// Layer 1, paused by itself on its clip with an after_clip switch to Q asked before, is stopped with
// its stack once the leader's next round has begun: the stop replaces the switch, and Q must not
// start on the layer. Asked early in a round the switch is pending and the paused layer holds it
// back behind the next round; asked once that round is queued ahead it waits behind it already.
TEST(ShowLayersPause, APausedClipsSwitchHeldBehindARoundEndsWithTheStop) {
  const double frame = 1.0 / 60;
  for (const double ask_at : {2.1, 2.4, 2.6, 2.85}) {
    const std::string what = "switch asked at " + std::to_string(ask_at);
    ShowDriver d(kClipSwitch, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, ask_at, frame);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.play_playlist("Q", 1, t, When::after_clip)) << what;
    d.run(t, t + 0.05, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
    d.run(t, 3.1, frame);
    ASSERT_TRUE(paused_on(d, 1)) << what;
    ASSERT_TRUE(d.transport(TransportAction::stop, 2, t)) << what;
    EXPECT_TRUE(d.run_checking(t, t + 2.0, [&](double) { return d.shows(1) != "q"; }, frame))
        << what << ": Q starts on the stopped layer at " << t;
  }
}

// The stack SP on layer 2 stands paused with its clip b on layer 1. In one frame the operator turns
// the leader back on, by a resume of its stack or a new play, and then pauses layer 1: the pause is
// the later request, and layer 1 stands paused from its moment, as a frame apart it would.
TEST(ShowLayersPause, AClipLayersPauseAskedAfterItsLeaderTurnedOnInOneFrameHolds) {
  const double frame = 1.0 / 60;
  for (const double lead : {0.0, 0.05}) {
    for (const bool by_play : {false, true}) {
      const std::string what = std::string(by_play ? "play" : "resume") + ", lead " + std::to_string(lead);
      ShowDriver d(kClipSwitch, lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 1.5, frame);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
      d.run(t, t + 0.3, frame);
      ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2)) << what;
      ASSERT_TRUE(by_play ? d.play_playlist("SP", 2, t) : d.transport(TransportAction::resume, 2, t)) << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
      d.run(t, t + lead + frame, frame);
      EXPECT_TRUE(d.run_checking(t, t + 1.0, [&](double) { return paused_on(d, 1); }, frame))
          << what << ": layer 1 runs at " << t << " showing " << d.shows(1);
      EXPECT_TRUE(d.player(2) && d.player(2)->plays() && !d.player(2)->is_paused()) << what;
    }
  }
}

// SP on layer 2 leads a stack whose clip b plays on layer 1, and hands over to SQ, whose stack takes
// layer 1 as well; OT on layer 3 leads a stack whose clip d fades in on layer 2.
const char* kLeaderTaken = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "next": "SQ", "items": [
      {"id": "a", "media": "red", "group": "S"},
      {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
    {"id": "SQ", "layer": 2, "items": [
      {"id": "e", "media": "red", "group": "Q"}, {"id": "f", "media": "green", "group": "Q"}],
     "stacks": [{"id": "Q", "after": "seconds", "seconds": 1, "loops": 1}]},
    {"id": "OT", "layer": 3, "transition": {"type": "fade", "ms": 300}, "items": [
      {"id": "c", "media": "red", "group": "T"}, {"id": "d", "media": "green", "group": "T"}],
     "stacks": [{"id": "T", "after": "seconds", "seconds": 3, "loops": 1}]}]})";

// Layers 1 and 2 stand paused in SP's stack, its hand-over to SQ queued; OT's clip then takes layer
// 2: SP's clip on layer 1 has lost its leader and fades out with d's fade in; the resume that layer 2
// takes for OT's clip is not for it. It stays paused until it ends (SQ's clip, handed over to, may
// take the layer then).
TEST(ShowLayersPause, AClipWhoseLeadersLayerAnotherStackTookStaysPaused) {
  const double frame = 1.0 / 60;
  for (const double pause_at : {0.7, 0.8, 0.9}) {
    const std::string what = "paused at " + std::to_string(pause_at);
    ShowDriver d(kLeaderTaken, 0.05);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, pause_at, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, t)) << what;
    d.run(t, t + 0.2, frame);
    ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2) && d.shows(1) == "b") << what;
    ASSERT_TRUE(d.play_playlist("OT", 3, t)) << what;
    d.run(t, t + 0.2, frame);
    ASSERT_EQ(d.shows(2), "d") << what;
    EXPECT_TRUE(d.run_checking(t, t + 1.0, [&](double) { return paused_on(d, 1) || d.shows(1) != "b"; }, frame))
        << what << ": layer 1 runs at " << t << " showing " << d.shows(1);
  }
}

// SP's stack (b on layer 1) stands paused with its clip layer, and the operator then plays O on
// layer 2: that play is for the leader's layer only, and takes it out of the stack. The clip its stack
// lets go stands paused on b until layer 1 is resumed, also when an after_clip switch to Q waits on
// it. Before, the play ending the leader's pause was passed on to layer 1 as its leader's resume: b
// ran and ended, and the switch came in, with no resume asked of layer 1.
TEST(ShowLayersPause, AClipStaysPausedWhenItsPausedLeaderIsPlayedOutOfTheStack) {
  const std::string show = stack_rounds_show(R"({"id": "O", "layer": 2, "items": [{"id": "o", "media": "blue"}]},
    {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "blue"}]})");
  struct Case {
    const char* what;
    int paused_layer;  // 0: every layer; 2: the leader with its stack
    bool switch_waits;
  } cases[] = {{"stack paused", 2, false}, {"every layer paused", 0, false},
               {"stack paused, a switch on the clip", 2, true}, {"every layer paused, a switch on the clip", 0, true}};
  const double frame = 1.0 / 60;
  for (const Case& c : cases)
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      ASSERT_TRUE(d.play_playlist("SP", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5, frame);
      ASSERT_EQ(d.shows(1), "b") << what;
      if (c.switch_waits) {
        ASSERT_TRUE(d.play_playlist("Q", 1, t, When::after_clip)) << what;
      }
      ASSERT_TRUE(d.transport(TransportAction::pause, c.paused_layer, t)) << what;
      d.run(t, t + 0.3, frame);
      ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2)) << what;
      ASSERT_TRUE(d.play_playlist("O", 2, t)) << what;
      d.run(t, t + lead + frame, frame);
      ASSERT_EQ(d.shows(2), "o") << what;
      if (!d.run_checking(t, t + 1.0, [&](double) { return paused_on(d, 1) && d.shows(1) == "b"; }, frame))
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t
                      << (paused_on(d, 1) ? ", paused" : ", running") << " with no resume asked of it";
      ASSERT_TRUE(d.transport(TransportAction::resume, 1, t)) << what;
      d.run(t, t + lead + 2 * frame, frame);
      EXPECT_FALSE(paused_on(d, 1)) << what;
      if (c.switch_waits) {
        EXPECT_EQ(d.shows(1), "q") << what;
      }
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// O and P play on layer 1; SP on layer 2 opens with i, 1 s, then a stack of a and b (b on layer 1).
const char* kStackAfterAnOpening = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}, "grey": {"path": "grey.png", "duration": 20},
            "short": {"path": "short.png", "duration": 1}},
  "playlists": [
    {"id": "O", "layer": 1, "items": [{"id": "o", "media": "grey"}]},
    {"id": "P", "layer": 1, "items": [{"id": "p", "media": "blue"}]},
    {"id": "SP", "layer": 2, "items": [{"id": "i", "media": "short"},
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]}]})";

}  // namespace

// Layer 1 stands paused by itself while SP's stack, due at 1.05, has its clip b queued on it ahead.
// A play asked for the layer after that lands with the clip, or after it: the later request wins and
// ends the pause, and the clip the pause held back must not come in over it.
TEST(ShowLayersPause, APlayOnAPausedLayerReplacesTheStackClipThePauseHeldBack) {
  const double lead = 0.05;
  const double frame = 1.0 / 60;
  for (const double ask_at : {1.0, 1.0 + frame, 1.0 + 3 * frame}) {
    const std::string what = "P asked at " + std::to_string(ask_at);
    ShowDriver d(kStackAfterAnOpening, lead);
    ASSERT_TRUE(d.play_playlist("O", 1, 0.0));
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 0.3, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
    d.run(t, ask_at - 1e-9, frame);
    ASSERT_TRUE(paused_on(d, 1)) << what;
    t = ask_at;
    ASSERT_TRUE(d.play_playlist("P", 1, t)) << what;
    const double shown_from = ask_at + lead + frame;
    EXPECT_TRUE(d.run_checking(
        t, ask_at + 0.6, [&](double at) { return at < shown_from || (d.shows(1) == "p" && !paused_on(d, 1)); },
        frame))
        << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
    EXPECT_EQ(d.shows(2), "a") << what;
  }
}

// X plays on layer 1; H (1 s, layer 2) hands over to N on layer 1 at its end. Layer 1 is paused
// before H ends, with the hand-over queued already or not yet, and stopped a second after: on time N
// would have started at H's end and the stop ended it, so N must not come in once the stop has ended
// the pause.
TEST(ShowLayersPause, AStopEndsAPlayThePauseHeldBack) {
  const std::string show = R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
    "playlists": [{"id": "X", "layer": 1, "items": [{"id": "x", "media": "five"}]},
                  {"id": "H", "layer": 2, "next": "N", "items": [{"id": "h", "media": "one"}]},
                  {"id": "N", "layer": 1, "items": [{"id": "n", "media": "five"}]}]})";
  struct Case {
    const char* what;
    double lead;
    double pause_at;
  } cases[] = {
      {"paused before the hand-over is queued", 0.0, 0.1},
      {"paused with the hand-over queued", 0.0, 0.5},
      {"paused with the hand-over queued, a command lead", 0.05, 0.5},
  };
  for (const Case& c : cases) {
    const double frame = 1.0 / 60;
    ShowDriver d(show, c.lead);
    ASSERT_TRUE(d.play_playlist("X", 1, 0.0)) << c.what;
    ASSERT_TRUE(d.play_playlist("H", 2, 0.0)) << c.what;
    double t = 0.0;
    d.run(t, c.pause_at, frame);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << c.what;
    d.run(t, 2.0, frame);
    ASSERT_TRUE(paused_on(d, 1)) << c.what;
    ASSERT_TRUE(d.transport(TransportAction::stop, 1, t)) << c.what;
    EXPECT_TRUE(d.run_checking(t, 4.0, [&](double) { return d.shows(1) != "n"; }, frame))
        << c.what << ": N starts on the stopped layer at " << t;
  }
}
namespace {

// X plays on layer 1; P on layer 2 leads with p for 1.5 s, then stack S puts b on layer 1, queued
// there from the start. In one frame the client pauses layer 1 and asks Z after its clip: the switch
// is armed over x before the pause lands, with b due after x's end. Paused, x has no end: b comes
// first when its stack takes the layer (and resumes it), and Z waits behind b rather than being
// discarded by it.
TEST(ShowLayersPause, ASwitchArmedAsThePauseLandsWaitsBehindWhatThePauseHeldBack) {
  for (const double lead : {0.05, 0.1}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 1.5},
                               "five": {"path": "five.png", "duration": 5}},
      "playlists": [{"id": "P", "layer": 2, "items": [{"id": "p", "media": "long"},
                       {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "one", "group": "S"}],
                     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
                    {"id": "X", "layer": 1, "items": [{"id": "x", "media": "one"}]},
                    {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "five"}]}]})",
                 lead);
    ASSERT_TRUE(d.play_playlist("X", 1, 0.0)) << what;
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.9);
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
    ASSERT_TRUE(d.play_playlist("Z", 1, t, When::after_clip)) << what;
    std::vector<std::string> seen;
    for (; t < 5.0; t += 1.0 / 60) {
      d.layers.tick(t);
      if (!d.shows(1).empty() && (seen.empty() || seen.back() != d.shows(1))) seen.push_back(d.shows(1));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"x", "b", "z"})) << what;
    EXPECT_TRUE(d.errors.empty()) << what;
  }
}

}  // namespace

// P loops on layer 2: p, then stack S whose b plays on layer 1. The client pauses layer 1 on b; the
// leader fades back into p, and b's fade out waits for the resume. A later look at the stack, the
// leader's fade over, stopped b outright: the layer came out of its pause with no resume asked, and
// what the pause held could come in.
TEST(ShowLayersPause, APausedClipWhoseFadeOutWaitsIsNotStoppedByTheNextRound) {
  for (const double lead : {0.0, 0.05}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}},
      "playlists": [{"id": "P", "layer": 2, "loop": true, "items": [
                       {"id": "p", "media": "one", "transition": {"type": "fade", "ms": 300}},
                       {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "one", "group": "S"}],
                     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})",
                 lead);
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 1.3);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
    d.run(t, 1.3 + lead + 1.0 / 30);
    if (!d.run_checking(t, 4.5, [&](double) { return d.shows(1) == "b" && d.player(1)->is_paused(); }))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t
                    << (d.player(1)->is_paused() ? ", paused" : ", running") << " with no resume asked";
    EXPECT_TRUE(d.errors.empty()) << what;
  }
}

// P loops on layer 2: p, then stack S of a and b, b on layer 1. Every layer is paused as p fades
// in, with the pause on its way when the leader last spoke for its clip layers, which it then left:
// b's fade out waits for the resume. The client resumes layer 2 alone, which is not for its clip
// layers. The leader runs on into the stack's next round: that turn is no command, and layer 1
// stays paused on b. Before, the round passed on to layer 1 the pause state last passed, long stale.
TEST(ShowLayersPause, AClipLayerStaysPausedWhenItsLeaderResumedAloneRunsIntoTheNextRound) {
  ShowDriver d(R"({"media": {"short": {"path": "short.png", "duration": 0.4}, "long": {"path": "long.png", "duration": 2.6}},
    "playlists": [{"id": "P", "layer": 2, "loop": true, "transition": {"type": "fade", "ms": 300}, "items": [
                     {"id": "p", "media": "short", "transition": {"type": "fade", "ms": 300}},
                     {"id": "a", "media": "long", "group": "S", "transition": {"type": "fade", "ms": 300}},
                     {"id": "b", "media": "short", "group": "S"}],
                   "stacks": [{"id": "S", "after": "shortest", "seconds": 0.3, "loops": 2}]}]})",
               0.05);
  double t = 0.0;
  d.run(t, 1.19);
  ASSERT_TRUE(d.play_playlist("P", 2, t));
  d.run(t, 4.745);
  ASSERT_TRUE(d.transport(TransportAction::pause, 0, t));
  d.run(t, 6.335);
  ASSERT_TRUE(d.transport(TransportAction::resume, 2, t, true));
  d.run(t, 6.4);
  ASSERT_FALSE(d.player(2)->is_paused());
  const std::string held = d.shows(1);
  EXPECT_EQ(held, "b");
  if (!d.run_checking(t, 9.0, [&](double) { return d.shows(1) == held && d.player(1)->is_paused(); }))
    ADD_FAILURE() << "layer 1 shows \"" << d.shows(1) << "\" at " << t
                  << (d.player(1)->is_paused() ? ", paused" : ", running") << " with no resume asked of it";
  EXPECT_TRUE(d.errors.empty());
}
namespace {

// ST on layer 4 runs stack S (a with b on layer 3, two rounds of 1 s); the client plays P on layer 3
// during the first round, asks Q there after the clip, and plays ST again: its new pass takes layer 3
// back for b, and Q waits for b's end. In one frame the client then stops layer 4 and pauses it: the
// pause lands on a stopped layer and holds nothing, so b ends with its leader's stop and Q follows
// it, running. Passed on to layer 3 ahead of the stop, the pause held b, and the stop took Q away.
TEST(ShowLayersPause, APauseAfterTheLeadersStopIsNotPassedToItsClips) {
  // With a command lead, both on their way as what the leader is to be is passed on.
  for (const double lead : {0.05, 0.1}) {
    ShowDriver d(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
      "playlists": [{"id": "ST", "layer": 4, "items": [{"id": "a", "media": "five", "group": "S"},
          {"id": "b", "media": "five", "group": "S"}, {"id": "c", "media": "one"}],
          "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 2}]},
        {"id": "P", "layer": 3, "items": [{"id": "p", "media": "five"}]},
        {"id": "Q", "layer": 3, "items": [{"id": "q", "media": "five"}]}]})", lead);
    ASSERT_TRUE(d.play_playlist("ST", 4, 0.0));
    for (int k = 1; k <= 120; ++k) {
      const double t = k / 60.0;
      if (k == 18) {
        ASSERT_TRUE(d.play_playlist("P", 3, t));
      }
      if (k == 30) {
        ASSERT_TRUE(d.play_playlist("Q", 3, t, When::after_clip));
      }
      if (k == 58) {
        ASSERT_TRUE(d.play_playlist("ST", 4, t));
      }
      if (k == 61) {
        ASSERT_TRUE(d.transport(TransportAction::stop, 4, t));
        ASSERT_TRUE(d.transport(TransportAction::pause, 4, t));
      }
      d.layers.tick(t);
    }
    EXPECT_EQ(d.shows(4), "") << "lead " << lead;
    EXPECT_EQ(d.shows(3), "q") << "lead " << lead;
    EXPECT_FALSE(d.player(3)->is_paused()) << "lead " << lead;
  }
}

// P loops on layer 2: p, then stack S of a and b, b on layer 1 (one round of 1 s); Q on layer 3 is
// a stack of x and y, y on layer 2. The client pauses layer 1 while b shows, and then the stack lets
// b go: its round ends and the leader moves on to p, or Q, played later, takes the leader's layer.
// Nothing the layers do of themselves resumes a layer the operator paused: b stands paused until
// the resume, and P's next round does not start it either. Before, a paused clip with no fade out
// was stopped as its stack let it go, which ended the pause, and the next round's b came in running.
TEST(ShowLayersPause, APausedClipItsStackLetsGoStaysPausedUntilTheResume) {
  struct Case {
    const char* what;
    const char* p_entry;  // p's own entry; a fade out of b before p starts is another course
    bool q_takes_leader;
  };
  const Case cases[] = {
      {"round ends, no fade", "", false},
      {"round ends, fade", R"(, "transition": {"type": "fade", "ms": 300})", false},
      {"leader taken, no fade", "", true},
      {"leader taken, fade", R"(, "transition": {"type": "fade", "ms": 300})", true},
  };
  for (const Case& c : cases)
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      ShowDriver d(std::string(R"({"media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 6}},
        "playlists": [{"id": "P", "layer": 2, "loop": true, "items": [
                         {"id": "p", "media": "one")") + c.p_entry + R"(},
                         {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "one", "group": "S"}],
                       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
                      {"id": "Q", "layer": 3, "items": [{"id": "x", "media": "long", "group": "T"},
                         {"id": "y", "media": "long", "group": "T"}],
                       "stacks": [{"id": "T", "after": "seconds", "seconds": 6, "loops": 1}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 1.3);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
      d.run(t, 1.3 + lead + 1.0 / 30);
      if (c.q_takes_leader) {
        ASSERT_TRUE(d.play_playlist("Q", 3, t)) << what;
        d.run(t, t + lead + 1.0 / 30);
        ASSERT_EQ(d.shows(2), "y") << what;
      }
      if (!d.run_checking(t, 4.5, [&](double) { return d.shows(1) == "b" && d.player(1)->is_paused(); }))
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t
                      << (d.player(1)->is_paused() ? ", paused" : ", running") << " with no resume asked";
      ASSERT_TRUE(d.transport(TransportAction::resume, 1, t)) << what;
      d.run(t, 4.6 + lead);
      EXPECT_FALSE(d.player(1)->is_paused()) << what;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// P loops on layer 2, a stack S of a with b on layer 1; Q on layer 3 is a stack T of x with y on
// layer 2, and P follows it. The client pauses P's stack, then plays Q: y takes layer 2, a later
// play. As Q ends, P comes back on layer 2 running, the layers' own course: layer 1, paused by the
// operator and named by nothing since, stays paused on b. Before, P's return was passed to layer 1
// as its leader's resume, measured against the pause passed before Q took the leader's layer.
TEST(ShowLayersPause, AClipLayerStaysPausedWhenItsLeadersPlaylistComesBackAfterAnotherStack) {
  struct Case {
    const char* what;
    const char* p_head;  // P's attributes and its items before S
    double from;         // b shows on layer 1 by then
  } cases[] = {{"P loops on S", R"("loop": true, "items": [)", 0.0},
               // P opens with p and S comes after it: no stack names layer 1 while p plays.
               {"P's own p before S", R"("items": [{"id": "p", "media": "one"},)", 1.0}};
  for (const Case& c : cases)
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      ShowDriver d(std::string(R"({"media": {"one": {"path": "one.png", "duration": 1}},
        "playlists": [{"id": "P", "layer": 2, )") + c.p_head + R"(
                         {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "one", "group": "S"}],
                       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
                      {"id": "Q", "layer": 3, "next": "P", "items": [
                         {"id": "x", "media": "one", "group": "T"}, {"id": "y", "media": "one", "group": "T"}],
                       "stacks": [{"id": "T", "after": "seconds", "seconds": 1, "loops": 1}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, c.from + 0.5);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
      d.run(t, c.from + 0.8);
      ASSERT_TRUE(d.player(1)->is_paused()) << what;
      ASSERT_TRUE(d.play_playlist("Q", 3, t)) << what;
      d.run(t, c.from + 0.9 + 2 * lead);
      ASSERT_EQ(d.shows(2), "y") << what;
      if (!d.run_checking(t, 3.0 + 2 * c.from, [&](double) { return d.player(1)->is_paused(); }))
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t << ", running with no resume asked";
      EXPECT_EQ(d.shows(2), "a") << what;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// T on layer 3 leads a stack S of c with d on layer 2 and e on layer 1, in rounds of 1 s; the client
// then plays P on layer 2, whose stack Q takes layer 1 for q. The operator pauses P's stack just
// before S's next round, and a late frame carries both: the round brings d and e back on layers 2
// and 1, and the pause lands on them. Layer 1, paused by its operator, stays paused until resumed.
// Before, its new leader T, running, was measured against the pause P had passed to it as if T had
// turned, and layer 1 was resumed.
TEST(ShowLayersPause, AClipLayerPausedAsAnotherStacksRoundTakesItStaysPaused) {
  const std::string show = R"({"media": {"five": {"path": "five.png", "duration": 5}, "half": {"path": "half.png", "duration": 0.5}},
    "playlists": [{"id": "T", "layer": 3, "items": [{"id": "c", "media": "five", "group": "S"},
                     {"id": "d", "media": "half", "group": "S"}, {"id": "e", "media": "five", "group": "S"}],
                   "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
                  {"id": "P", "layer": 2, "items": [{"id": "p", "media": "five", "group": "Q"},
                     {"id": "q", "media": "five", "group": "Q"}],
                   "stacks": [{"id": "Q", "after": "seconds", "seconds": 5, "loops": 1}]}]})";
  struct Case {
    const char* what;
    double lead;
    When when;  // P's play: at once, or after d's clip
  } cases[] = {{"P at once, lead 0.05", 0.05, When::now},
               {"P after d's clip, lead 0.05", 0.05, When::after_clip},
               {"P at once, lead 0.1", 0.1, When::now},
               {"P after d's clip, lead 0.1", 0.1, When::after_clip}};
  const double frame = 1.0 / 60;
  for (const Case& c : cases) {
    ShowDriver d(show, c.lead);
    ASSERT_TRUE(d.play_playlist("T", 3, 0.0)) << c.what;
    double t = 0.0;
    d.run(t, 0.2, frame);
    ASSERT_TRUE(d.play_playlist("P", 2, t, c.when)) << c.what;
    // S's next round begins a lead past 1 s: the pause asked just after 1 s lands after it.
    d.run(t, 1.01, frame);
    ASSERT_EQ(d.shows(1), "q") << c.what;
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << c.what;
    const double asked = t;
    d.missed = [&](double at) { return at > asked + 1e-9 && at < asked + c.lead + 0.005; };
    d.run(t, asked + c.lead + 0.005 + frame, frame);
    ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2)) << c.what;
    ASSERT_EQ(d.shows(1), "e") << c.what;
    if (!d.run_checking(t, 2.5, [&](double) { return paused_on(d, 1) && paused_on(d, 2); }, frame))
      ADD_FAILURE() << c.what << ": layer " << (paused_on(d, 1) ? 2 : 1) << " runs at " << t
                    << " with no resume asked";
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << c.what;
    d.run(t, t + c.lead + 2 * frame, frame);
    EXPECT_FALSE(d.player(1)->is_paused() || d.player(2)->is_paused()) << c.what;
    EXPECT_TRUE(d.errors.empty()) << c.what;
  }
}

// X plays on layer 2; H (1 s, layer 3) hands over to N on layer 2: n (1 s), then one round of S, a
// with b on layer 1. Layer 2 stands paused across H's end and is resumed at 3 s. A hand-over queued
// while the layer stood was due as it stood: it comes in as the layer runs again, not at H's end on
// the show's time, which went on without layer 2. One queued before the pause keeps its place on the
// layer's clock, after what was left of x. A late frame that carries H's end and a pause with no lead
// in one tick finds N begun at H's end, as on time: the pause holds n where it stood then, and n runs
// on from there. Either way S's round is run as a shows, with b below it.
TEST(ShowLayersPause, AHandOverThePauseHeldComesInWhereTheLayersClockStood) {
  const std::string show = R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
    "playlists": [{"id": "X", "layer": 2, "items": [{"id": "x", "media": "five"}]},
                  {"id": "H", "layer": 3, "next": "N", "items": [{"id": "h", "media": "one"}]},
                  {"id": "N", "layer": 2, "items": [{"id": "n", "media": "one"},
                     {"id": "a", "media": "one", "group": "S"}, {"id": "b", "media": "one", "group": "S"}],
                   "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})";
  struct Case {
    const char* what;
    double lead;
    double pause_at;
    bool late;  // the frames from 0.9 s to the pause's are missed
  } cases[] = {
      {"paused before the hand-over is queued", 0.0, 0.1, false},
      {"paused with the hand-over queued", 0.0, 0.5, false},
      {"paused with the hand-over queued, a command lead", 0.05, 0.5, false},
      {"a late frame carries H's end and the pause", 0.0, 1.2, true},
  };
  for (const Case& c : cases) {
    const double frame = 1.0 / 60;
    ShowDriver d(show, c.lead);
    ASSERT_TRUE(d.play_playlist("X", 2, 0.0)) << c.what;
    ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << c.what;
    if (c.late) d.missed = [&](double at) { return at > 0.9 && at < c.pause_at; };
    double t = 0.0;
    d.run(t, c.pause_at, frame);
    const double paused_at = t + c.lead;
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << c.what;
    d.run(t, 3.0, frame);
    ASSERT_TRUE(paused_on(d, 2)) << c.what;
    ASSERT_EQ(d.shows(2), c.late ? "n" : "x") << c.what;
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << c.what;
    const double resumed_at = t + c.lead;
    // The hand-over is queued 0.75 s ahead of H's end, for a command lead after it.
    const double x_left = paused_at < 0.25 || c.late ? 0.0 : 1.0 + c.lead - paused_at;
    const double n_played = c.late ? paused_at - 1.0 : 0.0;
    const double a_due = resumed_at + x_left + 1.0 - n_played;
    std::string seen;
    size_t logged = d.log.size();
    const bool fine = d.run_checking(t, resumed_at + 3.0, [&](double at) {
      const std::string now = d.shows(2);
      const char item = now.empty() ? '-' : now[0];
      if (at > resumed_at && (seen.empty() || seen.back() != item)) {
        seen += item;
        // a comes at n's end, the first frame from its moment on.
        if (item == 'a' && !(at > a_due - 1e-6 && at < a_due + frame + 1e-6)) return false;
      }
      for (; logged < d.log.size(); ++logged)
        if (d.log[logged].rfind("stack S on layer 2", 0) == 0 && !(now == "a" && d.shows(1) == "b")) return false;
      return true;
    }, frame);
    EXPECT_TRUE(fine) << c.what << ": at " << t << " layer 2 shows '" << d.shows(2) << "', layer 1 '" << d.shows(1)
                      << "', a due at " << a_due;
    EXPECT_EQ(seen, x_left > 0 ? "xna-" : "na-") << c.what << ": what layer 2 showed after the resume";
  }
}

// P on layer 1: x (1 s), then one round of S (0.6 s) of a, fading in over x's last 0.3 s, and the
// playlist ends with the round at 1.3. The frames from 0.5 are missed up to 1.5; that late frame
// brings an after-clip play of Q, and, in one case, a pause after it, which takes the layer to its
// moment first, as on time. Q was asked after S's round was over: it comes in from 1.5 on the layer's clock, with all
// of q (0.4 s) to show, not faded in to end with a round that was over before anyone asked for it;
// and it is carried out once, r fading in over q's last 0.3 s (shown from half-way), q not again.
TEST(ShowLayersPause, AnAfterClipPlayAskedPastARoundsEndInALateFrameStartsWhenAsked) {
  const std::string show = R"({"media": {"one": {"path": "one.png", "duration": 1}, "five": {"path": "five.png", "duration": 5},
      "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [{"id": "P", "layer": 1, "transition": {"type": "fade", "ms": 300},
                   "items": [{"id": "x", "media": "one"}, {"id": "a", "media": "five", "group": "S"}],
                   "stacks": [{"id": "S", "after": "seconds", "seconds": 0.6, "loops": 1}]},
                  {"id": "Q", "layer": 1, "transition": {"type": "fade", "ms": 300},
                   "items": [{"id": "q", "media": "short"}, {"id": "r", "media": "one"}]}]})";
  for (const bool pause : {false, true}) {
    const char* what = pause ? "paused in the late frame, resumed at 3" : "running";
    const double frame = 1.0 / 60;
    ShowDriver d(show);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << what;
    d.missed = [](double at) { return at > 0.5 && at < 1.49; };
    double t = 0.0;
    d.run(t, 1.49, frame);  // t is left at the late frame, its tick still to come
    ASSERT_TRUE(d.play_playlist("Q", 1, t, When::after_clip)) << what;
    if (pause) {
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << what;
    }
    const double asked = t;
    d.run(t, pause ? 3.0 : t + frame, frame);
    double from = asked;
    if (pause) {
      ASSERT_TRUE(d.transport(TransportAction::resume, 1, t)) << what;
      from = t;
    }
    // q stands from the moment asked (the resume, paused) to 0.4 s on, then r.
    std::string seen;
    int64_t q_pass = -1;
    const bool fine = d.run_checking(t, from + 1.0, [&](double at) {
      const std::string now = d.shows(1);
      if (seen.empty() || seen.back() != (now.empty() ? '-' : now[0])) seen += now.empty() ? '-' : now[0];
      if (now == "r" && at < from + 0.1 - 1e-6) return false;
      // One pass of q: a switch carried out twice begins it again.
      if (now == "q" && d.player(1)->shown()->serial != q_pass) {
        if (q_pass >= 0) return false;
        q_pass = d.player(1)->shown()->serial;
      }
      return now != "q" || at < from + 0.4 + frame;
    }, frame);
    EXPECT_TRUE(fine) << what << ": at " << t << " layer 1 shows '" << d.shows(1) << "'";
    EXPECT_EQ(seen.substr(0, 2), "qr") << what << ": what layer 1 showed from the moment Q was asked";
  }
}

// P on layer 1 is one clip x (1 s); Q fades in over 0.3 s. Layer 1 is paused at `paused` and resumed
// at 3; Q is asked after the clip or the playlist at `asked`, before the pause or while the layer
// stands. Asked while it stands, Q is asked at the moment the layer's clock stands at: inside the
// fade's span it fades in from there, as the layer runs again, not from a moment the layer had passed
// before it stood. Asked before, its moment on the layer's clock is not moved by the pause.
TEST(ShowLayersPause, AnAfterSwitchAskedWhileTheLayerStandsFadesInFromWhereItsClockStood) {
  const std::string show = R"({"media": {"one": {"path": "one.png", "duration": 1}, "two": {"path": "two.png", "duration": 5}},
    "playlists": [{"id": "P", "layer": 1, "items": [{"id": "x", "media": "one"}]},
                  {"id": "Q", "layer": 1, "transition": {"type": "fade", "ms": 300},
                   "items": [{"id": "q", "media": "two"}]}]})";
  struct Case {
    const char* what;
    When when;
    double paused, asked;
    double q_from;  // where q's picture stands at the resume
  };
  const Case cases[] = {
      {"after the clip, asked while paused in the fade's span", When::after_clip, 0.8, 1.5, 0.0},
      {"after the playlist, asked while paused in the fade's span", When::after_playlist, 0.8, 1.5, 0.0},
      {"after the clip, asked as the pause landed", When::after_clip, 0.8, 0.8, 0.0},
      {"after the clip, asked while paused before the fade's span", When::after_clip, 0.5, 1.5, -0.2},
      {"after the clip, asked before the pause", When::after_clip, 0.8, 0.5, 0.1},
      {"after the playlist, asked before the pause", When::after_playlist, 0.8, 0.5, 0.1},
  };
  const double frame = 1.0 / 60;
  for (const Case& c : cases) {
    ShowDriver d(show);
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << c.what;
    double t = 0.0;
    // Each request lands on its own moment; the pause first where they share one.
    for (const bool pause : c.paused <= c.asked ? std::vector<bool>{true, false} : std::vector<bool>{false, true}) {
      const double at = pause ? c.paused : c.asked;
      d.run(t, at, frame);
      t = at;
      if (pause) {
        ASSERT_TRUE(d.transport(TransportAction::pause, 1, t)) << c.what;
      }
      if (!pause) {
        ASSERT_TRUE(d.play_playlist("Q", 1, t, c.when)) << c.what;
      }
    }
    // Asked while the layer stands, Q waits armed over x until the resume: begun on the standing clock,
    // it would count as taken when the layer stood still, before it was asked, and a play asked
    // meanwhile, a stack's clip, would win over it.
    const bool waits = c.asked > c.paused;
    const bool stood = d.run_checking(t, 3.0, [&](double) {
      return !waits || (d.player(1)->armed_switch() && !d.player(1)->incoming_slot() && d.shows(1) == "x");
    }, frame);
    EXPECT_TRUE(stood) << c.what << ": at " << t << " layer 1 shows '" << d.shows(1) << "'"
                       << (d.player(1)->armed_switch() ? ", Q armed" : ", Q not armed");
    t = 3.0;
    ASSERT_TRUE(d.transport(TransportAction::resume, 1, t)) << c.what;
    // q's picture runs with the layer's clock from the resume on.
    const bool fine = d.run_checking(t, 3.5, [&](double at) {
      const std::vector<Picture>& pictures = d.layers.layers().at(1)->pictures;
      const auto q = std::find_if(pictures.begin(), pictures.end(), [](const Picture& p) { return p.media == "two"; });
      const double expected = c.q_from + (at - 3.0);
      if (q == pictures.end()) return expected < 1e-6;  // not yet come in
      return std::fabs(q->position - expected) < 1e-6;
    }, frame);
    const std::vector<Picture>& pictures = d.layers.layers().at(1)->pictures;
    std::string seen;
    for (const Picture& p : pictures) seen += " " + p.media + "@" + std::to_string(p.position);
    EXPECT_TRUE(fine) << c.what << ": at " << t << " layer 1 shows" << seen;
  }
}

}  // namespace


namespace {

// SP on layer 2 runs a stack of a and b (b on layer 1) for ever; P on layer 1 is short and goes on
// to N there, which fades in.
const char* kPausedStackOverAShortPlay = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 0.4}, "grey": {"path": "grey.png", "duration": 20}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
    {"id": "P", "layer": 1, "next": "N", "transition": {"type": "fade", "ms": 300},
     "items": [{"id": "p", "media": "blue", "transition": {"type": "fade", "ms": 300}, "end": "fade_out", "end_fade_ms": 500}]},
    {"id": "N", "layer": 1, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "grey"}]}]})";

}  // namespace

// The stack stands paused; a later play took its clip layer from it. That play's end, and the next
// playlist after it, are the layer's own course: a late frame that skipped the hand-over finds the
// end and starts the next playlist in one tick, and the paused stack passes no pause to the layer
// while it stands empty in between.
TEST(ShowLayersPause, ALayerAPlayTookFromAPausedStackRunsOnIntoItsNextPlaylist) {
  struct Case {
    double lead;
    double past;  // how far past P's end the late frame lands
  };
  for (const Case c : {Case{0.0, 0.01}, Case{0.05, 0.01}, Case{0.0, 0.05}, Case{0.05, 0.05}, Case{0.05, 0.2}}) {
    ShowDriver d(kPausedStackOverAShortPlay, c.lead);
    const std::string what = "lead " + std::to_string(c.lead) + ", frame past P's end " + std::to_string(c.past);
    ASSERT_TRUE(d.play_playlist("SP", 2, 0.0));
    double t = 0.0;
    d.run(t, 0.5);
    ASSERT_EQ(d.shows(1), "b") << what;
    ASSERT_TRUE(d.transport(TransportAction::pause, 0, t));
    d.run(t, t + 0.2);
    ASSERT_TRUE(paused_on(d, 1) && paused_on(d, 2)) << what;
    ASSERT_TRUE(d.play_playlist("P", 1, t));
    const double ends = t + c.lead + 0.4;
    d.run(t, t + c.lead + 0.05);
    ASSERT_EQ(d.shows(1), "p") << what;
    // One late frame across the moment N was to be handed over and P's end.
    t = ends + c.past;
    d.layers.tick(t);
    const auto runs_on = [&](double at) {
      const bool shows = d.shows(1) == "n" || (at < ends + 0.05 && d.shows(1) == "p");
      return shows && !d.player(1)->is_paused() && paused_on(d, 2);
    };
    const bool first = runs_on(t);
    t += 1.0 / 60;
    ASSERT_TRUE(first && d.run_checking(t, t + 0.5, runs_on))
        << what << ": layer 1 at " << t << " shows " << d.shows(1) << (d.player(1)->is_paused() ? " paused" : "")
        << ", layer 2 " << d.shows(2) << (paused_on(d, 2) ? " paused" : "");
    EXPECT_EQ(d.shows(1), "n") << what;
  }
}

// P0 is paused on layer 2 with a clip of P1's stack queued there ahead by the layers, and in one frame
// the client stops every layer and asks for P0 after the playlist: the request waits behind that clip,
// which the stop takes away. Asked after the stop it is the later command and starts P0; asked before,
// the stop replaces it. Before, the stop placed itself at its moment less the lead, which does not come
// back to the frame's time exactly: a request asked just after it in that frame went with it.
TEST(ShowLayersPause, AnAfterRequestAskedInTheStopsFrameIsPlacedByItsOrder) {
  const std::string program = R"({
    "media": {"m0": {"path": "m0.png", "duration": 20}, "m3": {"path": "m3.png", "duration": 2.2},
              "m4": {"path": "m4.png", "duration": 2.4},
              "m5": {"path": "m5.png", "duration": 3.8}},
    "playlists": [
      {"id": "P0", "layer": 2, "items": [{"id": "a", "media": "m0"}]},
      {"id": "P1", "layer": 3, "items": [{"id": "i0", "media": "m5"}, {"id": "i1", "media": "m4", "group": "S"},
        {"id": "i2", "media": "m3", "group": "S"}, {"id": "i3", "media": "m3", "group": "S"}],
       "stacks": [{"id": "S", "after": "shortest", "seconds": 1, "loops": 0}]}]})";
  const double lead = 0.05;
  for (const bool after_stop : {true, false}) {
    const std::string what = after_stop ? "asked after the stop" : "asked before the stop";
    ShowDriver d(program, lead);
    ASSERT_TRUE(d.play_playlist("P0", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.5);
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t, true)) << what;
    ASSERT_TRUE(d.play_playlist("P1", 3, t)) << what;
    d.run(t, 3.9);
    ASSERT_TRUE(paused_on(d, 2)) << what;
    const auto& queued = d.player(2)->queued_commands();
    ASSERT_TRUE(std::any_of(queued.begin(), queued.end(), [](const QueuedCommand& q) {
      return q.type == CommandType::play && q.by_layers;
    })) << what;
    // A moment whose lead, added and taken off again, comes out later than it (the sum crosses 4 s).
    double at = t;
    while (!((at + lead) - lead > at)) at += 1e-7;
    if (!after_stop) {
      ASSERT_TRUE(d.play_playlist("P0", 2, at, When::after_playlist)) << what;
    }
    ASSERT_TRUE(d.transport(TransportAction::stop, 0, at)) << what;
    if (after_stop) {
      ASSERT_TRUE(d.play_playlist("P0", 2, at, When::after_playlist)) << what;
    }
    t = at;
    d.run(t, 5.0);
    EXPECT_EQ(d.shows(2), after_stop ? "a" : "") << what;
    EXPECT_TRUE(d.errors.empty()) << what;
  }
}
