// Switches asked for after the clip or the playlist while the layers queue plays of their own on the
// same layer: hand-overs, the next round of a stack, a clip a stack gives a layer below it. A switch
// accepted while the layer plays is carried out, whichever came first, the request or the play.
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "player_test_util.h"

namespace {

// What the layer shows at a moment: its item ("" once it has stopped) and the picture's position.
struct Seen {
  double t;
  const char* item;
  double position;
};

// Frames of 0.05 s from t on; `before` runs ahead of each frame as the engine's share of a tick does.
void expect_seen(ProgramPlayer& p, double t, const std::vector<Seen>& seen, const std::string& what,
                 const std::function<void(double)>& before = nullptr) {
  auto frame = [&](double at) {
    if (before) before(at);
    return step(p, at);
  };
  for (const Seen& s : seen) {
    for (; t < s.t - 1e-9; t += 0.05) frame(t);
    Step shown = frame(s.t);
    EXPECT_EQ(p.current_item_id(), s.item) << what << " at " << s.t;
    ASSERT_EQ(shown.pictures.size(), *s.item ? 1u : 0u) << what << " at " << s.t;
    if (*s.item) { EXPECT_NEAR(shown.pictures[0].position, s.position, 1e-5) << what << " at " << s.t; }
  }
}

bool ask(ProgramPlayer& p, const char* playlist, When when, double t) {
  std::string error;
  const bool ok = p.request_switch({TargetKind::playlist, playlist, ""}, when, nullptr, t, error, "");
  EXPECT_TRUE(ok) << error;
  return ok;
}

// P2 (b2, 2 s, for ever) or P1 (a1 4 s twice, b1 2 s, c1 3 s faded in over 1 s: it ends at 12) plays
// from 0; the layers queue P1/c1 or P2 for a moment, before or after the client asks for P3 (its b3
// plays). A play due by the switch's moment holds the switch, which then follows what that play
// starts; a play due later leaves the pass that plays to end with the switch.
TEST(AfterSwitch, WaitsBehindAPlayTheLayersQueueBeforeItsMomentAndOnlyThat) {
  struct Case {
    const char* what;
    const char* plays;   // from 0
    When when;           // asked for at 0.5
    const char* queued;  // "P1" (its c1) or "P2"
    double due;
    double queued_at;  // < 0.5: before the request
    std::vector<Seen> seen;
  } cases[] = {
      {"a clip looping for ever, a play due within its pass", "P2", When::after_clip, "P1", 1.0, 0.0,
       {{0.95, "b2", 0.95}, {1.05, "c1", 0.05}, {3.95, "c1", 2.95}, {4.05, "b3", 0.05}}},
      {"the same play queued after the request", "P2", When::after_clip, "P1", 1.0, 0.7,
       {{0.95, "b2", 0.95}, {1.05, "c1", 0.05}, {3.95, "c1", 2.95}, {4.05, "b3", 0.05}}},
      {"a play due at the very end of the pass", "P2", When::after_clip, "P1", 2.0, 0.0,
       {{1.95, "b2", 1.95}, {2.05, "c1", 0.05}, {4.95, "c1", 2.95}, {5.05, "b3", 0.05}}},
      {"the same, queued after the request", "P2", When::after_clip, "P1", 2.0, 0.7,
       {{1.95, "b2", 1.95}, {2.05, "c1", 0.05}, {4.95, "c1", 2.95}, {5.05, "b3", 0.05}}},
      {"a play due after the pass", "P2", When::after_clip, "P1", 5.0, 0.0,
       {{1.95, "b2", 1.95}, {2.05, "b3", 0.05}, {3.95, "b3", 1.95}, {4.5, "", 0}, {5.05, "c1", 0.05}}},
      {"the same, queued after the request", "P2", When::after_clip, "P1", 5.0, 0.7,
       {{1.95, "b2", 1.95}, {2.05, "b3", 0.05}, {4.5, "", 0}, {5.05, "c1", 0.05}}},
      {"after the playlist, a play due before its end", "P1", When::after_playlist, "P2", 11.0, 0.0,
       {{10.95, "c1", 1.95}, {11.05, "b2", 0.05}, {12.95, "b2", 1.95}, {13.05, "b3", 0.05}}},
      {"the same, queued after the request", "P1", When::after_playlist, "P2", 11.0, 9.5,
       {{10.95, "c1", 1.95}, {11.05, "b2", 0.05}, {12.95, "b2", 1.95}, {13.05, "b3", 0.05}}},
      {"after the playlist, a play due after its end", "P1", When::after_playlist, "P2", 12.5, 0.0,
       {{11.95, "c1", 2.95}, {12.05, "b3", 0.05}, {12.45, "b3", 0.45}, {12.55, "b2", 0.05}}},
      {"the same, queued after the request", "P1", When::after_playlist, "P2", 12.5, 9.5,
       {{11.95, "c1", 2.95}, {12.05, "b3", 0.05}, {12.45, "b3", 0.45}, {12.55, "b2", 0.05}}},
  };
  const Transition cut{};
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    ASSERT_TRUE(ask(p, c.plays, When::now, 0));
    bool queued = false;
    auto queue_it = [&](double t) {
      if (queued || t < c.queued_at) return;
      queued = true;
      std::string error;
      const PlayTarget target{TargetKind::playlist, c.queued, std::string(c.queued) == "P1" ? "c1" : ""};
      EXPECT_TRUE(p.queue_play(target, &cut, c.due, "", error)) << error;
    };
    expect_seen(p, 0, {{0.5, std::string(c.plays) == "P1" ? "a1" : "b2", 0.5}}, c.what, queue_it);
    ASSERT_TRUE(ask(p, "P3", c.when, 0.5)) << c.what;
    expect_seen(p, 0.55, c.seen, c.what, queue_it);
    EXPECT_TRUE(queued) << c.what;
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what << ": the switch is spent";
    EXPECT_TRUE(p.take_messages().empty()) << c.what;
  }
}

// P2 (b2, 2 s, for ever) plays from 0 and the layer is paused at 1.0; the layers queue P1/c1 for 3.5,
// and the layer is resumed. The client asks for P3 after the clip before the pause, or while paused
// before or after the play was queued. A paused pass has no end, so a play queued while it stands
// comes first and P3 follows c1; resumed before that play, the pass ends at 3.0 with P3 and c1
// comes after, as when the play was queued after the resume. Until P3 plays the status shows the
// request as pending.
TEST(AfterSwitch, OnAPausedLayerWaitsBehindThePlayQueuedWhilePaused) {
  const std::vector<Seen> after_c1 = {{0.95, "b2", 0.95}, {2.0, "b2", 1.0},   {3.25, "b2", 1.0}, {3.45, "b2", 1.15},
                                      {3.55, "c1", 0.05}, {6.45, "c1", 2.95}, {6.55, "b3", 0.05}};
  const std::vector<Seen> before_c1 = {{0.95, "b2", 0.95}, {1.95, "b2", 1.0}, {2.95, "b2", 1.95},
                                       {3.05, "b3", 0.05}, {3.45, "b3", 0.45}, {3.55, "c1", 0.05}};
  struct Case {
    const char* what;
    double asked;
    double queued;
    double resumed;
    const std::vector<Seen>& seen;
  } cases[] = {
      {"asked before the pause", 0.5, 2.75, 3.3, after_c1},
      {"asked while paused, before the play was queued", 1.5, 2.75, 3.3, after_c1},
      {"asked while paused, after the play was queued", 3.2, 2.75, 3.3, after_c1},
      {"resumed before the play, which was queued while paused", 0.5, 1.5, 2.0, before_c1},
      {"resumed before the play, which was queued after the resume", 0.5, 2.75, 2.0, before_c1},
      {"asked and resumed before the play, both while it was queued", 1.6, 1.5, 2.0, before_c1},
  };
  const Transition cut{};
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    ASSERT_TRUE(ask(p, "P2", When::now, 0));
    bool paused = false, queued = false, asked = false, resumed = false;
    auto tick = [&](double t) {
      const double at = t + 1e-9;  // frame times add up in steps of 0.05
      if (!paused && at >= 1.0) {
        p.request_pause(t);
        paused = true;
      }
      if (!queued && at >= c.queued) {
        std::string error;
        EXPECT_TRUE(p.queue_play({TargetKind::playlist, "P1", "c1"}, &cut, 3.5, "", error)) << error;
        queued = true;
      }
      if (!asked && at >= c.asked) asked = ask(p, "P3", When::after_clip, t);
      if (!resumed && at >= c.resumed) {
        p.request_resume(t);
        resumed = true;
      }
      // The request waits, armed or behind the play, until P3 plays.
      const JsonValue pending = p.layer_status(t).get("pending");
      if (asked && p.current_item_id() != "b3") {
        EXPECT_EQ(pending.get("id").as_string(), "P3") << c.what << " at " << t;
        EXPECT_EQ(pending.get("when").as_string(), "after_clip") << c.what << " at " << t;
      } else {
        EXPECT_NE(pending.kind, JsonKind::object) << c.what << " at " << t;
      }
    };
    expect_seen(p, 0, c.seen, c.what, tick);
    EXPECT_TRUE(asked) << c.what;
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what << ": the switch is spent";
    EXPECT_TRUE(p.queued_commands().empty()) << c.what;
    EXPECT_TRUE(p.take_messages().empty()) << c.what;
  }
}

Program hand_over_program() {
  return program_from(R"({"rev": 1, "media": {"B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "H1", "items": [{"id": "h1", "media": "B"}]},
                  {"id": "H2", "items": [{"id": "h2", "media": "B"}]},
                  {"id": "H3", "items": [{"id": "h3", "media": "B"}]}]})");
}

// H1 (one 2 s item) hands over to H2 when it runs out: the engine queues H2 0.75 s ahead, on H1's
// layer or on another. The client asks for H3 after H1's clip or playlist, before or after the
// hand-over was queued: H3 follows H1 either way, and H2 does not play.
TEST(AfterSwitch, AHandOverGivesWayWhetherItWasQueuedBeforeOrAfterTheRequest) {
  struct Case {
    const char* what;
    double asked;  // < 0: never
    When when;
    bool other_layer;  // H2 waits on a layer of its own
  } cases[] = {
      {"no request: the hand-over plays", -1, When::after_clip, false},
      {"after the clip, asked before the hand-over", 1.0, When::after_clip, false},
      {"after the clip, asked after the hand-over", 1.65, When::after_clip, false},
      {"after the playlist, asked before the hand-over", 1.0, When::after_playlist, false},
      {"after the playlist, asked after the hand-over", 1.65, When::after_playlist, false},
      {"after the clip, asked after the hand-over to another layer", 1.65, When::after_clip, true},
      {"after the playlist, asked before the hand-over to another layer", 1.0, When::after_playlist, true},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(hand_over_program());
    ProgramPlayer other = player_for(hand_over_program());
    ProgramPlayer& to = c.other_layer ? other : p;
    ASSERT_TRUE(ask(p, "H1", When::now, 0));
    bool asked = false;
    // The engine's share of a tick: the hand-over, queued once, and the client's request.
    auto tick = [&](double t) {
      const double h = p.time_to_hand_over(t);
      const bool h1 = p.shown() && p.shown()->playlist == "H1";
      const bool h2 = to.shown() && to.shown()->playlist == "H2";
      if (h1 && h >= 0 && h <= 0.75 && !to.has_queued_play() && !h2) {
        std::string error;
        EXPECT_TRUE(to.queue_hand_over("H1", {TargetKind::playlist, "H2", ""}, nullptr, t + h, error)) << error;
      }
      if (c.asked >= 0 && !asked && t >= c.asked) {
        asked = ask(p, "H3", c.when, t);
        std::string playlist;
        double at = 0;
        if (c.other_layer && p.switch_over_playlist(t, playlist, at)) other.withdraw_hand_over(playlist, at);
      }
      if (c.other_layer) step(other, t);
    };
    const char* follows = c.asked < 0 ? "h2" : "h3";
    const char* elsewhere = c.other_layer && c.asked < 0 ? "h2" : "";
    const std::vector<Seen> own = {{1.95, "h1", 1.95}, {2.05, c.other_layer ? (c.asked < 0 ? "" : "h3") : follows, 0.05}};
    expect_seen(p, 0, own, c.what, tick);
    EXPECT_EQ(other.current_item_id(), elsewhere) << c.what;
    expect_seen(p, 2.1, {{3.95, c.other_layer && c.asked < 0 ? "" : follows, 1.95}, {4.05, "", 0}}, c.what, tick);
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what;
    EXPECT_TRUE(p.queued_commands().empty() && other.queued_commands().empty()) << c.what;
  }
}

// A layer below a stack's playlist plays the stack's clip g2 (2 s) round by round: the first round
// from 0, the second from 1.0, announced at 0.6; the stack ends at `stack_ends`. The client asks for
// T after the clip before or after the second round was announced: T follows the second round's
// pass, or comes as soon as the stack ends the clip before that pass is over.
TEST(AfterSwitch, OnAStacksClipLayerWaitsForTheRoundAlreadyGivenToIt) {
  struct Case {
    const char* what;
    double asked;
    double stack_ends;
    std::vector<Seen> seen;
  } cases[] = {
      {"asked before the round was given, the stack ends before the pass", 0.5, 2.0,
       {{0.95, "g2", 0.95}, {1.05, "g2", 0.05}, {1.95, "g2", 0.95}, {2.05, "t1", 0.05}}},
      {"asked after the round was given, the stack ends before the pass", 0.7, 2.0,
       {{0.95, "g2", 0.95}, {1.05, "g2", 0.05}, {1.95, "g2", 0.95}, {2.05, "t1", 0.05}}},
      {"asked before the round was given, the pass ends first", 0.5, 4.0,
       {{1.05, "g2", 0.05}, {2.95, "g2", 1.95}, {3.05, "t1", 0.05}, {4.5, "t1", 1.5}}},
      {"asked after the round was given, the pass ends first", 0.7, 4.0,
       {{1.05, "g2", 0.05}, {2.95, "g2", 1.95}, {3.05, "t1", 0.05}, {4.5, "t1", 1.5}}},
  };
  const Program program = program_from(R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "S", "items": [{"id": "g1", "media": "A", "group": "G"}, {"id": "g2", "media": "B", "group": "G"}]},
                  {"id": "T", "items": [{"id": "t1", "media": "B"}]}]})");
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(program);
    bool asked = false;
    auto tick = [&](double t) {
      std::vector<StackAssignment> rounds;
      if (t < 1.0 - 1e-6) rounds.push_back({"S", "G", "g2", 0.0, false, Transition{}, 0.0});
      if (t >= 0.6 && t < c.stack_ends - 1e-6) rounds.push_back({"S", "G", "g2", 1.0, false, Transition{}, 0.0});
      p.take_stack_assignments(rounds, t, 0.0, false);
      p.set_clip_ends_with_stack(t < c.stack_ends - 1e-6);
      if (!asked && t >= c.asked) asked = ask(p, "T", When::after_clip, t);
    };
    expect_seen(p, 0, c.seen, c.what, tick);
    EXPECT_TRUE(asked) << c.what;
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what;
    EXPECT_TRUE(p.take_messages().empty()) << c.what;
  }
}

// V (v1, 2 s, for ever) plays from 0; T is asked after the clip at 0.5, a stack gives the layer its
// clip g2 for 3.5 from 0.8 (after T's moment then) and the layer is paused at 1.0. The client asks
// for U after the clip at 3.2, behind g2; the resume at 3.3 places T again behind g2 too. The stack
// takes g2 back at 3.4 and both requests are placed over v1 again: the later one stands, and U
// follows v1's pass (at 4.3, the pause having lasted 2.3 s), not T.
TEST(AfterSwitch, PlacedAgainItDoesNotReplaceALaterRequest) {
  const Program program = program_from(R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "S", "items": [{"id": "g1", "media": "A", "group": "G"}, {"id": "g2", "media": "B", "group": "G"}]},
                  {"id": "T", "items": [{"id": "t1", "media": "B"}]}, {"id": "U", "items": [{"id": "u1", "media": "A"}]},
                  {"id": "V", "items": [{"id": "v1", "media": "B", "loops": 0}]}]})");
  ProgramPlayer p = player_for(program);
  ASSERT_TRUE(ask(p, "V", When::now, 0));
  auto tick = [&](double t) {
    const double at = t + 1e-9;  // frame times add up in steps of 0.05
    if (std::fabs(at - 0.5) < 0.01) ask(p, "T", When::after_clip, t);
    if (std::fabs(at - 1.0) < 0.01) p.request_pause(t);
    std::vector<StackAssignment> rounds;
    if (at >= 0.8 && at < 3.4) rounds.push_back({"S", "G", "g2", 3.5, false, Transition{}, 0.0});
    if (at >= 0.8) p.take_stack_assignments(rounds, t, 0.0, false);
    if (std::fabs(at - 3.2) < 0.01) ask(p, "U", When::after_clip, t);
    if (std::fabs(at - 3.3) < 0.01) p.request_resume(t);
  };
  expect_seen(p, 0, {{0.95, "v1", 0.95}, {3.45, "v1", 1.15}, {4.25, "v1", 1.95}, {4.35, "u1", 0.05}},
              "two requests placed again", tick);
  EXPECT_FALSE(p.armed_switch().has_value());
  EXPECT_TRUE(p.take_messages().empty());
}

// L plays a (0.4 s), then b and c, each fading in over 0.3 s: b comes in from 0.1 to 0.4, and c's fade
// would begin at 0.2, before b is in, so it begins only once b has come in. X, asked after the clip
// while b is still coming in, follows b: it fades in over b as b's fade would have, and c never plays.
TEST(AfterSwitch, AskedWhileTheNextItemFadesInItFollowsThatItemNotTheOneAfterIt) {
  const Program program = program_from(R"({"rev": 1,
    "media": {"short": {"path": "short.png", "duration": 0.4}, "long": {"path": "long.png", "duration": 2}},
    "playlists": [{"id": "L", "items": [{"id": "a", "media": "short"},
        {"id": "b", "media": "short", "transition": {"type": "fade", "ms": 300}},
        {"id": "c", "media": "long", "transition": {"type": "fade", "ms": 300}}]},
      {"id": "X", "items": [{"id": "x", "media": "long"}]}]})");
  for (const double asked : {0.25, 0.3, 0.35}) {
    ProgramPlayer p = player_for(program);
    ASSERT_TRUE(ask(p, "L", When::now, 0));
    bool asked_yet = false;
    std::string seen, last;
    for (int f = 0; f <= 60; ++f) {
      const double t = f / 60.0;
      if (!asked_yet && t >= asked) {
        ASSERT_TRUE(ask(p, "X", When::after_clip, t)) << "asked at " << asked;
        asked_yet = true;
      }
      step(p, t);
      if (p.current_item_id() == last) continue;
      last = p.current_item_id();
      seen += (seen.empty() ? "" : " ") + last;
    }
    EXPECT_EQ(seen, "a b x") << "asked at " << asked;
  }
}

// L plays a (0.4 s), then b (0.4 s) fading in from 0.1 to 0.4 s, then c (2 s), whose fade in would
// begin at 0.2 s: it takes over once b is in, its fade reckoned from 0.2 s, so it ends at 2.2 s. X,
// asked after the clip once c is coming in, follows c and plays from 2.2 s, before the play of Q the
// layers queued for a moment after it; so also when the frames between 0.3 s and the asking were missed.
TEST(AfterSwitch, AskedAsTheItemAfterComesInItEndsWithThatItemsOwnFade) {
  const Program program = program_from(R"({"rev": 1,
    "media": {"short": {"path": "short.png", "duration": 0.4}, "long": {"path": "long.png", "duration": 2}},
    "playlists": [{"id": "L", "items": [{"id": "a", "media": "short"},
        {"id": "b", "media": "short", "transition": {"type": "fade", "ms": 300}},
        {"id": "c", "media": "long", "transition": {"type": "fade", "ms": 300}}]},
      {"id": "X", "items": [{"id": "x", "media": "long"}]}, {"id": "Q", "items": [{"id": "q", "media": "long"}]}]})");
  struct Row {
    double asked;
    double last_frame;  // before the asking; the frames after it are missed
  };
  for (const Row row : {Row{0.41, 0.41}, Row{0.45, 0.45}, Row{0.41, 0.3}, Row{0.45, 0.35}, Row{0.45, 0.39}}) {
    const std::string what = "asked at " + std::to_string(row.asked) + ", last frame before at " +
                             std::to_string(row.last_frame);
    ProgramPlayer p = player_for(program);
    ASSERT_TRUE(ask(p, "L", When::now, 0));
    const Transition cut{};
    std::string error;
    ASSERT_TRUE(p.queue_play({TargetKind::playlist, "Q", ""}, &cut, 2.3, "", error)) << error;
    bool asked = false;
    for (int f = 0; f <= 150; ++f) {
      const double t = f / 60.0;
      if (t > row.last_frame + 1e-9 && t < row.asked - 1e-9) continue;
      if (!asked && t >= row.asked - 1e-9) asked = ask(p, "X", When::after_clip, t);
      step(p, t);
      if (t > 2.21 && t < 2.29) { EXPECT_EQ(p.current_item_id(), "x") << what << " at " << t; }
      if (t > 2.31) { EXPECT_EQ(p.current_item_id(), "q") << what << " at " << t; }
    }
  }
}

}  // namespace
