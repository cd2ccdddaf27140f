// After requests on the show's layers, stepped frame by frame as the engine does: what the layers
// queue by themselves (hand-overs, a stack's next pass) never swallows a switch the client or the
// schedule asked for, and the status says that such a switch waits.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../player/player_test_util.h"
#include "server/show_layers.h"
#include "tests/server/show_layers_show.h"

namespace {

constexpr double kFrame = 0.05;

// What layer `n` shows at a moment: its item ("" when dark) and the newest picture's position.
struct Seen {
  double t;
  const char* item;
  double position;
};

// Ticks from t in frames of kFrame, running `before` ahead of each tick, and checks each moment.
void expect_seen(Show& show, int32_t n, double t, const std::vector<Seen>& seen, const std::string& what,
                 const std::function<void(double)>& before) {
  auto frame = [&](double at) {
    before(at);
    show.layers.tick(at);
  };
  for (const Seen& s : seen) {
    for (; t < s.t - 1e-9; t += kFrame) frame(t);
    frame(s.t);
    t = s.t + kFrame;
    EXPECT_EQ(show.player(n).current_item_id(), s.item) << what << " at " << s.t;
    const std::vector<Picture>& pictures = show.pictures(n);
    if (!*s.item) {
      EXPECT_TRUE(pictures.empty()) << what << " at " << s.t;
      continue;
    }
    ASSERT_FALSE(pictures.empty()) << what << " at " << s.t;
    EXPECT_NEAR(pictures.back().position, s.position, 1e-5) << what << " at " << s.t;
  }
}

std::string hand_over_show(int32_t h2_layer) {
  return R"({"rev": 1, "media": {"B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "H1", "next": "H2", "items": [{"id": "h1", "media": "B"}]},
                  {"id": "H2", "layer": )" +
         std::to_string(h2_layer) + R"(, "items": [{"id": "h2", "media": "B"}]},
                  {"id": "H3", "items": [{"id": "h3", "media": "B"}]}]})";
}

// A command the client asks ahead of the first frame from `at`, and again ahead of the next frames
// until it goes through. Copies share whether it went through, so one can be handed to several runs.
struct Asked {
  double at;
  std::function<bool(double)> command;
  std::shared_ptr<bool> done = std::make_shared<bool>(false);

  void operator()(double t) const {
    if (!*done && t >= at - 1e-9) *done = command(t);
  }
};

// H3 asked for after the playlist at `at`: by the schedule's switch, or by the client on `layer`.
Asked h3_after_playlist(Show& show, bool scheduled, double at, long long layer) {
  if (scheduled) {
    show.layers.schedule(
        {scheduled_switch("to-h3", at, PlayTarget{TargetKind::playlist, "H3", ""}, When::after_playlist)});
  }
  return Asked{scheduled ? std::numeric_limits<double>::infinity() : at,
               [&show, layer](double t) { return show.play("H3", When::after_playlist, layer, t); }};
}

// H1 (2 s) hands over to H2, queued 0.75 s ahead, on H1's layer or another. H3 is asked for after
// the playlist by the client, or by the schedule, before or after the hand-over was queued: H3
// follows H1 every time and H2 never plays.
TEST(ShowLayersAfter, EveryAfterSwitchTakesTheHandOversPlace) {
  struct Case {
    const char* what;
    bool scheduled;
    double at;  // when the client asks, or when the schedule's switch is due
    int32_t h2_layer;
  } cases[] = {
      {"the client, after the hand-over was queued", false, 1.5, 1},
      {"the schedule, before the hand-over was queued", true, 0.9, 1},
      {"the schedule, after the hand-over was queued", true, 1.5, 1},
      {"the client, after the hand-over to another layer was queued", false, 1.5, 2},
      {"the schedule, before the hand-over to another layer was queued", true, 0.9, 2},
      {"the schedule, after the hand-over to another layer was queued", true, 1.5, 2},
  };
  for (const Case& c : cases) {
    Show show(hand_over_show(c.h2_layer));
    ASSERT_TRUE(show.play("H1", When::now, 0, 0.0)) << c.what;
    const Asked h3 = h3_after_playlist(show, c.scheduled, c.at, 0);
    auto before = [&](double t) {
      h3(t);
      if (c.h2_layer != 1) { EXPECT_EQ(show.player(c.h2_layer).current_item_id(), "") << c.what << " at " << t; }
    };
    expect_seen(show, 1, 0.0, {{1.95, "h1", 1.95}, {2.05, "h3", 0.05}, {3.95, "h3", 1.95}, {4.2, "", 0}}, c.what,
                before);
    EXPECT_EQ(show.player(c.h2_layer).current_item_id(), "") << c.what;
    EXPECT_TRUE(show.player(1).queued_commands().empty()) << c.what;
    EXPECT_TRUE(show.player(c.h2_layer).queued_commands().empty()) << c.what;
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// H1 (2 s) on layer 1 hands over to H2 on layer 3, whose stack also puts a clip on layer 2. H3, asked
// for after H1 before or after the hand-over was queued, takes its place: neither H2 nor its stack's
// clip on layer 2 plays.
TEST(ShowLayersAfter, AHandOverThatGivesWayTakesItsStacksClipsWithIt) {
  const std::string json = R"({"rev": 1, "media": {"B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "H1", "next": "H2", "items": [{"id": "h1", "media": "B"}]},
                  {"id": "H2", "layer": 3, "transition": {"type": "fade", "ms": 300}, "stacks": [{"id": "S", "after": "longest"}],
                   "items": [{"id": "h2a", "media": "B", "group": "S"}, {"id": "h2b", "media": "B", "group": "S"}]},
                  {"id": "H3", "items": [{"id": "h3", "media": "B"}]}]})";
  for (const double at : {0.9, 1.5}) {
    Show show(json);
    ASSERT_TRUE(show.play("H1", When::now, 0, 0.0)) << "asked at " << at;
    const Asked h3 = h3_after_playlist(show, false, at, 0);
    auto before = [&](double t) {
      h3(t);
      for (int32_t n : {2, 3}) { EXPECT_EQ(show.player(n).current_item_id(), "") << "layer " << n << " at " << t; }
    };
    expect_seen(show, 1, 0.0, {{1.95, "h1", 1.95}, {2.05, "h3", 0.05}, {3.0, "h3", 1.0}}, "", before);
    for (int32_t n : {2, 3}) { EXPECT_TRUE(show.player(n).queued_commands().empty()) << "layer " << n; }
    EXPECT_TRUE(show.errors.empty());
  }
}

// H1 (2 s) on layer 1 hands over to H2 on layer 2, whose stack puts its clip on layer 1 itself. H3
// (on layer 1), asked for after H1 by the client or the schedule before or after the hand-over and
// its clip were queued, takes their place: H3 follows H1, and neither H2 nor its clip plays.
TEST(ShowLayersAfter, AHandOverWhoseClipIsQueuedOnTheSwitchsLayerGivesWay) {
  const std::string json = R"({"rev": 1, "media": {"B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "H1", "next": "H2", "items": [{"id": "h1", "media": "B"}]},
                  {"id": "H2", "layer": 2, "stacks": [{"id": "S", "after": "longest"}],
                   "items": [{"id": "h2a", "media": "B", "group": "S"}, {"id": "h2b", "media": "B", "group": "S"}]},
                  {"id": "H3", "items": [{"id": "h3", "media": "B"}]}]})";
  struct Case {
    const char* what;
    bool scheduled;
    double at;
  } cases[] = {{"the client, before", false, 0.9},
               {"the client, after", false, 1.5},
               {"the schedule, after", true, 1.5}};
  for (const Case& c : cases) {
    Show show(json);
    ASSERT_TRUE(show.play("H1", When::now, 0, 0.0)) << c.what;
    const Asked h3 = h3_after_playlist(show, c.scheduled, c.at, 1);
    auto before = [&](double t) {
      h3(t);
      EXPECT_EQ(show.player(2).current_item_id(), "") << c.what << " at " << t;
    };
    expect_seen(show, 1, 0.0, {{1.95, "h1", 1.95}, {2.05, "h3", 0.05}, {3.95, "h3", 1.95}}, c.what, before);
    for (int32_t n : {1, 2}) { EXPECT_TRUE(show.player(n).queued_commands().empty()) << c.what << ", layer " << n; }
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// A looping playlist on layer 2: stack G (g1 4 s, g2 2 s on layer 1) that ends after `seconds`,
// then a 1 s item; P3 on layer 1.
std::string stack_show(double seconds) {
  return R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
              "D": {"path": "d.mov", "duration": 1, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "loop": true,
                   "stacks": [{"id": "G", "after": "seconds", "seconds": )" +
         std::to_string(seconds) + R"(}],
                   "items": [{"id": "g1", "media": "A", "group": "G"}, {"id": "g2", "media": "B", "group": "G"},
                             {"id": "short", "media": "D"}]},
                  {"id": "P3", "items": [{"id": "b3", "media": "B"}]}]})";
}

// The stack ends g2 at 1.5, before its own end, while the next pass already gave g2 to layer 1
// again from 2.5. P3, asked for after the clip at 0.5, takes over at 1.5 with its own transition:
// no dark gap, no replay of g2 first. The next pass then takes the layer as it asked.
TEST(ShowLayersAfter, AStackClipEndedEarlyHandsOverToTheSwitchArmedAfterIt) {
  struct Case {
    const char* what;
    double fade;  // the switch's own, 0 for a cut
  } cases[] = {{"a cut", 0.0}, {"a fade", 0.5}};
  for (const Case& c : cases) {
    Show show(stack_show(1.5));
    ASSERT_TRUE(show.play("L", When::now, 0, 0.0)) << c.what;
    const Transition transition{c.fade > 0, c.fade, false};
    const Asked before{0.5, [&](double t) { return show.play("P3", When::after_clip, 1, t, &transition); }};
    expect_seen(show, 1, 0.0, {{1.45, "g2", 1.45}}, c.what, before);
    EXPECT_TRUE(show.player(1).armed_switch().has_value()) << c.what;
    expect_seen(show, 1, 1.5, {{1.55, "b3", 0.05}}, c.what, before);
    // With a fade, the clip fades out under P3 from where it stood.
    const std::vector<Picture>& during = show.pictures(1);
    ASSERT_EQ(during.size(), c.fade > 0 ? 2u : 1u) << c.what;
    if (c.fade > 0) { EXPECT_NEAR(during.front().position, 1.55, 1e-5) << c.what; }
    expect_seen(show, 1, 1.6, {{2.45, "b3", 0.95}, {2.55, "g2", 0.05}}, c.what, before);
    EXPECT_FALSE(show.player(1).armed_switch().has_value()) << c.what << ": the switch is spent";
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// The stack ends g2 at 4.0 and the next pass gives it to layer 1 again from 5.0. P3, asked for after
// the clip at 4.5 while layer 1 is dark, waits behind that pass and follows it at 7.0: all that time
// layer 1's status shows it pending.
TEST(ShowLayersAfter, ASwitchWaitingBehindAQueuedPlayShowsAsPending) {
  Show show(stack_show(4.0));
  ASSERT_TRUE(show.play("L", When::now, 0, 0.0));
  const Asked p3{4.5, [&](double t) { return show.play("P3", When::after_clip, 1, t); }};
  auto before = [&](double t) {
    p3(t);
    const JsonValue pending = show.player(1).layer_status(t).get("pending");
    if (*p3.done && show.player(1).current_item_id() != "b3") {
      EXPECT_EQ(pending.get("kind").as_string(), "playlist") << "at " << t;
      EXPECT_EQ(pending.get("id").as_string(), "P3") << "at " << t;
      EXPECT_EQ(pending.get("when").as_string(), "after_clip") << "at " << t;
    } else {
      EXPECT_NE(pending.kind, JsonKind::object) << "at " << t;
    }
  };
  expect_seen(show, 1, 0.0, {{3.95, "g2", 2.0}, {4.45, "", 0}, {4.95, "", 0}, {5.05, "g2", 0.05}, {6.95, "g2", 1.95},
                             {7.05, "b3", 0.05}},
              "", before);
  EXPECT_TRUE(*p3.done);
  EXPECT_TRUE(show.errors.empty());
}

// P (2 s) plays on layer 1 with a command lead of 0.05 s. The client stops the layer at 1.0 and
// asks for Q after the clip or the playlist at 1.0 or 1.05, before the stop, still in its lead,
// applies: once stopped nothing plays, so Q starts as soon as its own lead is over.
TEST(ShowLayersAfter, AnAfterRequestBehindAStopInItsLeadPlaysOnceStopped) {
  const char* json = R"({"rev": 1, "media": {"B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "P", "items": [{"id": "p", "media": "B"}]},
                  {"id": "Q", "items": [{"id": "q", "media": "B"}]}]})";
  struct Case {
    When when;
    double asked;
  };
  for (const Case c : {Case{When::after_clip, 1.0}, Case{When::after_clip, 1.05}, Case{When::after_playlist, 1.0},
                       Case{When::after_playlist, 1.05}}) {
    const std::string what = std::string(c.when == When::after_clip ? "after_clip" : "after_playlist") +
                             " asked at " + std::to_string(c.asked);
    Show show(json);
    show.layers.set_command_lead(0.05);
    ASSERT_TRUE(show.play("P", When::now, 0, 0.0)) << what;
    const Asked stop{1.0, [&](double t) {
                       TransportCommand cmd;
                       cmd.action = TransportAction::stop;
                       cmd.layer = 1;
                       std::string error;
                       return show.layers.transport(cmd, t, error);
                     }};
    const Asked q{c.asked, [&](double t) { return show.play("Q", c.when, 0, t); }};
    auto before = [&](double t) {
      stop(t);
      q(t);
    };
    expect_seen(show, 1, 0.0, {{0.95, "p", 0.9}, {1.2, "q", 1.2 - c.asked - 0.05}, {2.0, "q", 2.0 - c.asked - 0.05}},
                what, before);
    EXPECT_TRUE(show.errors.empty()) << what;
  }
}

// L on layer 2 runs stack S for ever: a on layer 2, b on layer 1, rounds of 1 s that end with b.
// P3 is asked for after the clip on layer 1. Asked once the stack plays, it is the later request: it
// comes when b ends at 1.0, with its own transition, and the round due then leaves layer 1 to it;
// the round after takes the layer again. Asked before the stack was played (over Q), the stack takes
// the layer and the switch waits behind its clip, pending.
TEST(ShowLayersAfter, AnAfterClipSwitchHoldsTheLayerAgainstAStackPlayedBeforeIt) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "B": {"path": "b.mov", "duration": 1, "fps": 25},
              "C": {"path": "c.mov", "duration": 4, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "S", "after": "longest", "loops": 0}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "B", "group": "S"}]},
                  {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "C"}]},
                  {"id": "P3", "layer": 1, "items": [{"id": "b3", "media": "C"}]}]})";
  struct Case {
    const char* what;
    double stack_at;  // L played
    double asked;     // P3 after the clip
    double late_to;   // a late frame from 0.9 to here; 0: none
    std::vector<Seen> seen;
    bool pending;  // at the end
    double fade = 0.0;  // the switch's own, 0 for a cut
  };
  const Case cases[] = {
      {"the stack played before", 0.0, 0.5, 0.0,
       {{0.95, "b", 0.95}, {1.05, "b3", 0.05}, {1.95, "b3", 0.95}, {2.05, "b", 0.05}}, false},
      {"the same, a late frame over the clip's end", 0.0, 0.5, 1.2,
       {{1.2, "b3", 0.2}, {1.95, "b3", 0.95}, {2.05, "b", 0.05}}, false},
      {"the stack played after", 0.5, 0.3, 0.0,
       {{0.55, "b", 0.05}, {1.45, "b", 0.95}, {1.55, "b", 0.05}, {2.55, "b", 0.05}}, true},
      {"the stack played before, a fade from 0.5", 0.0, 0.5, 0.0,
       {{0.95, "b3", 0.45}, {1.05, "b3", 0.55}, {1.95, "b3", 1.45}, {2.05, "b", 0.05}}, false, 0.5},
  };
  for (const Case& c : cases) {
    Show show(json);
    if (c.stack_at > 0) { ASSERT_TRUE(show.play("Q", When::now, 0, 0.0)) << c.what; }
    const Asked stack{c.stack_at, [&](double t) { return show.play("L", When::now, 0, t); }};
    const Transition transition{c.fade > 0, c.fade, false};
    const Transition* given = c.fade > 0 ? &transition : nullptr;
    const Asked p3{c.asked, [&](double t) { return show.play("P3", When::after_clip, 1, t, given); }};
    auto before = [&](double t) {
      stack(t);
      p3(t);
    };
    double t = 0.0;
    if (c.late_to > 0) {
      expect_seen(show, 1, t, {{0.9, "b", 0.9}}, c.what, before);
      t = c.late_to;
    }
    expect_seen(show, 1, t, c.seen, c.what, before);
    const JsonValue pending = show.player(1).layer_status(c.seen.back().t).get("pending");
    EXPECT_EQ(pending.kind == JsonKind::object, c.pending) << c.what;
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// L on layer 2 runs stack S for ever, rounds of 1 s, its clip b on layer 1. K (stack T of its own,
// two rounds of 2 s) is played on layer 1 at 0.5 and Z is asked after its clip at 0.6: asked once S
// plays, the switch holds layer 1 until K's stack is done at 4.5, then Z plays until S's next round
// takes the layer. K's next round, queued ahead, moves the switch behind it; it holds the layer all
// the same. A late frame that finds S's round due and queues K's next round in one tick shows the
// same as on time, not b from that frame on.
TEST(ShowLayersAfter, AnAfterSwitchBehindItsLayersNextRoundStillHoldsTheLayer) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "C": {"path": "c.mov", "duration": 4, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "A", "group": "S"}]},
                  {"id": "K", "layer": 1, "stacks": [{"id": "T", "after": "seconds", "seconds": 2, "loops": 2}],
                   "items": [{"id": "k", "media": "C", "group": "T"}]},
                  {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "C"}]}]})";
  const struct Case {
    const char* what;
    double late_to;  // a late frame from 1.2 to here; 0: none
  } cases[] = {{"on time", 0.0}, {"a late frame over S's round", 2.1}, {"a late frame to just before K's round", 2.45}};
  for (const Case& c : cases) {
    Show show(json);
    const Asked stack{0.0, [&](double t) { return show.play("L", When::now, 0, t); }};
    const Asked k{0.5, [&](double t) { return show.play("K", When::now, 1, t); }};
    const Asked z{0.6, [&](double t) { return show.play("Z", When::after_clip, 1, t); }};
    auto before = [&](double t) {
      stack(t);
      k(t);
      z(t);
    };
    double t = 0.0;
    if (c.late_to > 0) {
      expect_seen(show, 1, t, {{1.2, "k", 0.7}}, c.what, before);
      t = c.late_to;
    }
    std::vector<Seen> seen = {{2.45, "k", 1.95}, {2.55, "k", 0.05}, {4.45, "k", 1.95},
                              {4.55, "z", 0.05},  {4.95, "z", 0.45},  {5.05, "b", 0.05}};
    if (t < 2.4) seen.insert(seen.begin(), Seen{std::max(t, 1.2), "k", std::max(t, 1.2) - 0.5});
    expect_seen(show, 1, t, seen, c.what, before);
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// L on layer 2 plays l for 3 s, then stack S, its clip b on layer 1 queued from the start for 3.0.
// Q on layer 1 fades from q0 into q1 from 1.3 to 1.6; R is asked after the clip at 1.35, once S
// played. On time it follows q1, to 3.7, and holds layer 1 against b. A late frame from 1.25 asks it
// over q0, whose end lies before b's moment, and finds q1 coming in since 1.3: the switch follows q1
// all the same, past the clip queued before it, and holds the layer as on time, until S's next round.
TEST(ShowLayersAfter, AnAfterSwitchThatFollowsTheNextItemPastAQueuedClipHoldsTheLayer) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "C": {"path": "c.mov", "duration": 1.6, "fps": 25},
              "D": {"path": "d.mov", "duration": 2.4, "fps": 25}, "X": {"path": "x.mov", "duration": 3, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "S", "after": "longest", "loops": 0}],
                   "items": [{"id": "l", "media": "X"}, {"id": "a", "media": "A", "group": "S"},
                             {"id": "b", "media": "A", "group": "S"}]},
                  {"id": "Q", "layer": 1, "items": [{"id": "q0", "media": "C"},
                             {"id": "q1", "media": "D", "transition": {"type": "fade", "ms": 300}}]},
                  {"id": "R", "layer": 1, "items": [{"id": "r", "media": "X"}]}]})";
  const struct Case {
    const char* what;
    double late_to;  // a late frame from 1.25 to here; 0: none
  } cases[] = {{"on time", 0.0}, {"a late frame over q1's fade in", 1.4}};
  for (const Case& c : cases) {
    Show show(json);
    ASSERT_TRUE(show.play("L", When::now, 0, 0.0)) << c.what;
    ASSERT_TRUE(show.play("Q", When::now, 0, 0.0)) << c.what;
    const Asked r{1.35, [&](double t) { return show.play("R", When::after_clip, 1, t); }};
    double t = 0.0;
    if (c.late_to > 0) {
      expect_seen(show, 1, t, {{1.25, "q0", 1.25}}, c.what, r);
      t = c.late_to;
    }
    expect_seen(show, 1, t, {{3.05, "q1", 1.75}, {3.65, "q1", 2.35}, {3.75, "r", 0.05}, {3.95, "r", 0.25}, {4.05, "b", 0.05}},
                c.what, r);
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// Stack S on layer 2 plays one round of 0.3 s, and its playlist goes on to itself. L, which fades
// in for 0.3 s, is asked for again after the clip late in that round, inside the span of its fade:
// the new pass starts from the request, not where the old round did, and the round's end leaves it
// on screen instead of ending it as the old round.
TEST(ShowLayersAfter, AnAfterClipSwitchInTheLastRoundOfAStackIsCarriedOutAtItsEnd) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 2, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "next": "L", "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3,
                   "loops": 1}], "items": [{"id": "a", "media": "A", "group": "S", "transition": {"type": "fade", "ms": 300}},
                   {"id": "b", "media": "B", "group": "S"}]}]})";
  Show show(json);
  ASSERT_TRUE(show.play("L", When::now, 0, 0.0));
  double t = 0.0;
  for (; t < 0.45; t += 1.0 / 60) {
    if (t > 0.24 && t < 0.25) {
      ASSERT_TRUE(show.play("L", When::after_clip, 0, t));
    }
    show.layers.tick(t);
    const bool shows = show.player(2).shown() != nullptr;
    EXPECT_TRUE(shows) << "layer 2 shows nothing at " << t;
    if (!shows) break;
  }
  EXPECT_TRUE(show.errors.empty());
}

// Stack S leads from layer 2 with its clip b on layer 1, where Q's long clip plays. In one frame the
// client plays the stack and asks for P3 after the clip on layer 1, in either order: the later
// request wins, whatever the command lead. Asked after the stack's play, the switch holds layer 1
// until Q's clip ends; asked before it, the stack takes the layer and the switch stays pending
// behind its rounds.
TEST(ShowLayersAfter, ASwitchAndAStackPlayAskedInOneFrameGiveTheSameShowWithAnyCommandLead) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "B": {"path": "b.mov", "duration": 1, "fps": 25},
              "C": {"path": "c.mov", "duration": 4, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "S", "after": "longest", "loops": 0}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "B", "group": "S"}]},
                  {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "C"}]},
                  {"id": "P3", "layer": 1, "items": [{"id": "b3", "media": "C"}]}]})";
  struct Case {
    const char* what;
    bool switch_first;
    std::vector<std::string> seen;  // on layer 1 at 1.2, 2.0, 3.9 and 4.2 s
    bool pending;                   // at the end
  };
  const Case cases[] = {
      {"the stack played, then the switch asked", false, {"q", "q", "q", "b3"}, false},
      {"the switch asked, then the stack played", true, {"b", "b", "b", "b"}, true},
  };
  const double checks[] = {1.2, 2.0, 3.9, 4.2};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      Show show(json);
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("Q", When::now, 0, 0.0)) << what;
      std::vector<std::string> seen;
      size_t next = 0;
      for (int frame = 0; frame <= 60 * 5; ++frame) {
        const double t = frame / 60.0;
        if (frame == 30) {
          if (c.switch_first) {
            ASSERT_TRUE(show.play("P3", When::after_clip, 1, t)) << what;
          }
          ASSERT_TRUE(show.play("L", When::now, 0, t)) << what;
          if (!c.switch_first) {
            ASSERT_TRUE(show.play("P3", When::after_clip, 1, t)) << what;
          }
        }
        show.layers.tick(t);
        if (next < std::size(checks) && t >= checks[next] - 1e-9) {
          seen.push_back(show.player(1).current_item_id());
          next += 1;
        }
      }
      EXPECT_EQ(seen, c.seen) << what;
      const JsonValue pending = show.player(1).layer_status(5.0).get("pending");
      EXPECT_EQ(pending.kind == JsonKind::object, c.pending) << what;
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}

// A request of the client, asked at a frame of 1/60 s.
struct Ask {
  int frame;
  const char* playlist;
  When when;
  int layer;
};

// Ticks frames of 1/60 s from 0 up to `frames`, asking each request at its frame; what layer `n`
// shows at each of `checks`, ascending.
std::vector<std::string> items_at(Show& show, const std::vector<Ask>& asks, int frames, int32_t n,
                                  const std::vector<double>& checks) {
  std::vector<std::string> seen;
  size_t next = 0;
  for (int frame = 0; frame <= frames; ++frame) {
    const double t = frame / 60.0;
    for (const Ask& a : asks)
      if (a.frame == frame) show.play(a.playlist, a.when, a.layer, t);
    show.layers.tick(t);
    if (next < checks.size() && t >= checks[next] - 1e-9) {
      seen.push_back(show.player(n).current_item_id());
      next += 1;
    }
  }
  return seen;
}

// Stack S on layer 2 runs rounds of 1 s, each queued ahead of its start. X is asked after the playlist
// while the next round is queued, so it waits behind that round; Y is played at once, and Z is asked
// after Y's clip. Y replaced the pass X was asked for: Z follows Y, and X never plays.
TEST(ShowLayersAfter, APlayTakesAwayTheSwitchThatWaitedBehindTheRoundItReplaces) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "C": {"path": "c.mov", "duration": 4, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "A", "group": "S"}]},
                  {"id": "X", "layer": 2, "items": [{"id": "x", "media": "C"}]},
                  {"id": "Y", "layer": 2, "items": [{"id": "y", "media": "C"}]},
                  {"id": "Z", "layer": 2, "items": [{"id": "z", "media": "C"}]}]})";
  for (const double lead : {0.0, 0.05}) {
    Show show(json);
    show.layers.set_command_lead(lead);
    const std::vector<std::string> seen = items_at(
        show,
        {{0, "L", When::now, 0}, {30, "X", When::after_playlist, 2}, {42, "Y", When::now, 2}, {48, "Z", When::after_clip, 2}},
        60 * 5, 2, {0.6, 1.2, 4.6, 4.9});
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "y", "y", "z"})) << "lead " << lead;
    EXPECT_TRUE(show.errors.empty()) << "lead " << lead;
  }
}

// M on layer 2 leads stack T in rounds of 1 s, each queued ahead. X, asked after the clip on layer 2
// while the next round is queued, waits behind it; then N, whose stack U takes layer 2 for a clip of
// 3 s, is played on layer 3, and Z is asked after that clip. Z, the later request, follows the clip;
// X is gone.
TEST(ShowLayersAfter, ALaterAfterSwitchReplacesOneStillWaitingBehindAQueuedPlay) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "C": {"path": "c.mov", "duration": 3, "fps": 25}},
    "playlists": [{"id": "M", "layer": 2, "stacks": [{"id": "T", "after": "seconds", "seconds": 1, "loops": 0}],
                   "items": [{"id": "m1", "media": "A", "group": "T"}, {"id": "m2", "media": "A", "group": "T"}]},
                  {"id": "N", "layer": 3, "stacks": [{"id": "U", "after": "longest", "loops": 1}],
                   "items": [{"id": "n1", "media": "C", "group": "U"}, {"id": "n2", "media": "C", "group": "U"}]},
                  {"id": "X", "layer": 2, "items": [{"id": "x", "media": "C"}]},
                  {"id": "Z", "layer": 2, "items": [{"id": "z", "media": "C"}]}]})";
  for (const double lead : {0.0, 0.05}) {
    Show show(json);
    show.layers.set_command_lead(lead);
    const std::vector<std::string> seen = items_at(
        show,
        {{0, "M", When::now, 0}, {30, "X", When::after_clip, 2}, {36, "N", When::now, 3}, {42, "Z", When::after_clip, 2}},
        60 * 4, 2, {0.5, 0.8, 2.0, 3.5, 3.9});
    EXPECT_EQ(seen, (std::vector<std::string>{"m1", "n2", "n2", "n2", "z"})) << "lead " << lead;
    EXPECT_TRUE(show.errors.empty()) << "lead " << lead;
  }
}

// L on layer 2 leads stack S, whose clip b plays on layer 1; L's next playlist, N, is on layer 1
// too. Z is asked after b on layer 1, before or after the hand-over to N was queued: at b's end Z
// takes layer 1, and N never plays there.
TEST(ShowLayersAfter, AnAfterSwitchOverAStacksClipTakesTheHandOverToItsLayer) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "C": {"path": "c.mov", "duration": 3, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "next": "N", "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "A", "group": "S"}]},
                  {"id": "N", "layer": 1, "items": [{"id": "n", "media": "C"}]},
                  {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "C"}]}]})";
  struct Case {
    const char* what;
    int asked;  // frame
  } cases[] = {{"before the hand-over was queued", 6}, {"after the hand-over was queued", 42}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      Show show(json);
      show.layers.set_command_lead(lead);
      std::vector<std::string> seen;
      for (int frame = 0; frame <= 60 * 3; ++frame) {
        const double t = frame / 60.0;
        if (frame == 0) {
          ASSERT_TRUE(show.play("L", When::now, 0, t));
        }
        if (frame == c.asked) {
          ASSERT_TRUE(show.play("Z", When::after_clip, 1, t));
        }
        show.layers.tick(t);
        if (t < lead) continue;  // L is on its way
        if (seen.empty() || seen.back() != show.player(1).current_item_id())
          seen.push_back(show.player(1).current_item_id());
      }
      EXPECT_EQ(seen, (std::vector<std::string>{"b", "z"})) << what;
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}

// H1 (5 s) on layer 2 hands over to H2 on layer 1, where Q plays on its own, no clip of H1's stack;
// X is asked after Q's clip. Q ends before H1 or with it: the hand-over still brings H2 at 5.0, and
// X comes before it or follows it, never in its place.
TEST(ShowLayersAfter, AnAfterSwitchOverAnotherShowOnTheNextLayerLeavesTheHandOverBe) {
  struct Case {
    const char* q_ends;
    std::vector<std::string> seen;  // layer 1, each change
  };
  for (const Case& c : {Case{"4.7", {"q", "x", "h2"}}, Case{"4.9", {"q", "x", "h2"}}, Case{"5", {"q", "h2", "x"}}}) {
    const std::string json = std::string(R"({"rev": 1,
      "media": {"m5": {"path": "m5.png", "duration": 5}, "q": {"path": "q.png", "duration": )") +
                             c.q_ends + R"(}, "m3": {"path": "m3.png", "duration": 3}},
      "playlists": [{"id": "H1", "layer": 2, "next": "H2", "items": [{"id": "h1", "media": "m5"}]},
                    {"id": "H2", "layer": 1, "items": [{"id": "h2", "media": "m3"}]},
                    {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "q"}]},
                    {"id": "X", "layer": 1, "items": [{"id": "x", "media": "m3"}]}]})";
    Show show(json);
    std::vector<std::string> seen;
    for (int frame = 0; frame <= 60 * 9; ++frame) {
      const double t = frame / 60.0;
      if (frame == 0) {
        ASSERT_TRUE(show.play("H1", When::now, 2, t));
        ASSERT_TRUE(show.play("Q", When::now, 1, t));
      }
      if (frame == 60) {
        ASSERT_TRUE(show.play("X", When::after_clip, 1, t));
      }
      show.layers.tick(t);
      const std::string item = show.player(1).current_item_id();
      if (!item.empty() && (seen.empty() || seen.back() != item)) seen.push_back(item);
    }
    EXPECT_EQ(seen, c.seen) << "Q ends at " << c.q_ends;
  }
}

// A stack of one round of 0.3 s whose first item fades in over 0.3 s, asked for again after its clip
// with a fade of 0.3 s: the clip is still fading in when its round ends, so the new pass fades in
// from that end and runs a round of its own; it must not begin where the first pass did, be taken
// for its round and end with it, leaving the layer dark. A longer round, over which the first pass
// has come in, goes the same way.
TEST(ShowLayersAfter, AFadingAfterSwitchOverAPassStillFadingInRunsItsOwnRound) {
  struct Case {
    const char* what;
    const char* seconds;  // the stack's round
    bool play_fades;      // the play itself fades in as well as the item
    double first_end;     // the first round's end, when the new pass comes in
  } cases[] = {
      {"a round as long as the fade-in", "0.3", false, 0.3},
      {"a round as long as the fade-in, the play fading too", "0.3", true, 0.3},
      {"a round longer than the fade-in", "0.6", false, 0.6},
  };
  for (const Case& c : cases) {
    Show show(std::string(R"({"rev": 1, "media": {"M": {"path": "m.mov", "duration": 1, "fps": 25}},
      "playlists": [{"id": "P", "layer": 1, "stacks": [{"id": "S", "after": "seconds", "seconds": )") +
              c.seconds + R"(, "loops": 1}],
                     "items": [{"id": "p", "media": "M", "group": "S", "transition": {"type": "fade", "ms": 300}}]}]})");
    const Transition fade{true, 0.3, false};
    ASSERT_TRUE(show.play("P", When::now, 0, 0.0, c.play_fades ? &fade : nullptr)) << c.what;
    ASSERT_TRUE(show.play("P", When::after_clip, 0, 0.0, &fade)) << c.what;
    double t = 0.0;
    for (; t < c.first_end + 0.25; t += kFrame) {
      show.layers.tick(t);
      EXPECT_EQ(show.player(1).current_item_id(), "p") << c.what << " at " << t;
    }
    // The new pass's round, begun at the first one's end, is over by then.
    for (; t < 2 * c.first_end + 0.3; t += kFrame) show.layers.tick(t);
    EXPECT_EQ(show.player(1).current_item_id(), "") << c.what;
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

}  // namespace

// Stack S on layer 2 runs rounds of 1 s, each queued ahead of its start. X, asked after the clip or
// the playlist while the next round is queued, waits behind that round; the client then stops the
// layer and its stack, in the same frame or later. The stop replaces X: the layers stay dark.
TEST(ShowLayersAfter, AStopTakesAwayTheSwitchThatWaitedBehindTheNextRound) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "C": {"path": "c.mov", "duration": 4, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "A", "group": "S"}]},
                  {"id": "X", "layer": 2, "items": [{"id": "x", "media": "C"}]}]})";
  struct Case {
    double lead;
    When when;
    int stop_frame;  // X is asked in frame 30
  };
  for (const Case c : {Case{0.0, When::after_clip, 30}, Case{0.05, When::after_clip, 30},
                       Case{0.0, When::after_playlist, 30}, Case{0.05, When::after_playlist, 30},
                       Case{0.0, When::after_clip, 40}, Case{0.05, When::after_playlist, 40}}) {
    const std::string what = "lead " + std::to_string(c.lead) + ", when " + std::to_string(int(c.when)) +
                             ", stop in frame " + std::to_string(c.stop_frame);
    Show show(json);
    show.layers.set_command_lead(c.lead);
    for (int frame = 0; frame <= 60 * 3; ++frame) {
      const double t = frame / 60.0;
      if (frame == 0) show.play("L", When::now, 0, t);
      if (frame == 30) show.play("X", c.when, 2, t);
      if (frame == c.stop_frame) {
        TransportCommand stop;
        stop.action = TransportAction::stop;
        stop.layer = 2;
        std::string error;
        ASSERT_TRUE(show.layers.transport(stop, t, error)) << what << ": " << error;
      }
      show.layers.tick(t);
      if (frame > c.stop_frame + 6) {
        ASSERT_EQ(show.player(2).current_item_id(), "") << what << " at " << t;
        ASSERT_EQ(show.player(1).current_item_id(), "") << what << " at " << t;
      }
    }
    EXPECT_TRUE(show.errors.empty()) << what;
  }
}

// L on layer 2 opens with i (0.5 s), then leads stack G, a (3 s) and its clip b (1 s) on layer 1,
// and closes with z. b stands on its last picture from 1.5. At 2.0 the client plays L again with a
// fade of 0.5 s: b is left without its stack, its own end half a second past, and stands until the
// fade is over. The next frame comes late, at 2.3, with X asked after the playlist or the clip on
// layer 1: X starts from the request on, as on time, never from b's end.
TEST(ShowLayersAfter, AnAfterSwitchOverAClipLeftByItsStackStartsWhenAsked) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 3, "fps": 25}, "B": {"path": "b.mov", "duration": 1, "fps": 25},
              "C": {"path": "c.mov", "duration": 4, "fps": 25}, "I": {"path": "i.mov", "duration": 0.5, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "stacks": [{"id": "G", "after": "longest"}],
                   "items": [{"id": "i", "media": "I"}, {"id": "a", "media": "A", "group": "G"},
                             {"id": "b", "media": "B", "group": "G"}, {"id": "z", "media": "I"}]},
                  {"id": "X", "layer": 1, "items": [{"id": "x", "media": "C"}]}]})";
  for (const When when : {When::after_playlist, When::after_clip}) {
    const std::string what = when == When::after_playlist ? "after the playlist" : "after the clip";
    Show show(json);
    ASSERT_TRUE(show.play("L", When::now, 0, 0.0)) << what;
    double t = 0.0;
    for (; t < 2.0 - 1e-9; t += kFrame) show.layers.tick(t);
    ASSERT_EQ(show.player(1).current_item_id(), "b") << what;
    const Transition fade{true, 0.5, false};
    ASSERT_TRUE(show.play("L", When::now, 2, 2.0, &fade)) << what;
    show.layers.tick(2.0);
    ASSERT_EQ(show.player(1).current_item_id(), "b") << what;
    ASSERT_TRUE(show.play("X", when, 1, 2.3)) << what;
    expect_seen(show, 1, 2.3, {{2.3, "x", 0.0}, {2.4, "x", 0.1}}, what, [](double) {});
    EXPECT_TRUE(show.errors.empty()) << what;
  }
}
namespace {

// L on layer 2 leads stack S, whose clip b plays on layer 1 and ends before L does; L's next
// playlist, N, is on layer 1 too. Z is asked after b on layer 1: at b's end Z takes layer 1, and L's
// end does not bring N over it. A play asked on layer 1 after that replaces Z, and N then follows L
// as the program says.
TEST(ShowLayersAfter, AnAfterSwitchCarriedOutBeforeItsClipsPlaylistEndsKeepsTheHandOverOff) {
  struct Case {
    const char* what;
    const char* after_stack;  // L's items after its stack
    const char* b_media;
    int asked;     // frame of Z's request
    int replaced;  // frame of a play of Y on layer 1 (0: none)
    std::vector<std::string> seen;
  } cases[] = {
      {"L goes on after its stack", R"(, {"id": "c", "media": "A"})", "A", 6, 0, {"b", "z"}},
      {"L goes on after its stack, Z asked as b plays", R"(, {"id": "c", "media": "A"})", "A", 42, 0, {"b", "z"}},
      {"b shorter than the stack's round", "", "H", 6, 0, {"b", "z"}},
      {"Y played over Z", R"(, {"id": "c", "media": "A"})", "A", 6, 80, {"b", "z", "y", "n"}},
      // N's hand-over is queued ahead of L's end (2 s) from 1.3 s; b (1.5 s) is still on.
      {"Z asked once the hand-over was queued", "", "D", 84, 0, {"b", "z"}},
      {"Z asked once the hand-over was queued, Y played over Z", "", "D", 84, 100, {"b", "z", "y", "n"}},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      Show show(std::string(R"({"rev": 1,
        "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "H": {"path": "h.mov", "duration": 0.5, "fps": 25},
                  "C": {"path": "c.mov", "duration": 3, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
                  "D": {"path": "d.mov", "duration": 1.5, "fps": 25}},
        "playlists": [{"id": "L", "layer": 2, "next": "N", "stacks": [{"id": "S", "after": "longest", "loops": 1}],
                       "items": [{"id": "a", "media": "B", "group": "S"}, {"id": "b", "media": ")") +
                c.b_media + R"(", "group": "S"})" + c.after_stack + R"(]},
                      {"id": "N", "layer": 1, "items": [{"id": "n", "media": "C"}]},
                      {"id": "Y", "layer": 1, "items": [{"id": "y", "media": "A"}]},
                      {"id": "Z", "layer": 1, "items": [{"id": "z", "media": "C"}]}]})");
      show.layers.set_command_lead(lead);
      std::vector<std::string> seen;
      for (int frame = 0; frame <= 60 * 5; ++frame) {
        const double t = frame / 60.0;
        if (frame == 0) {
          ASSERT_TRUE(show.play("L", When::now, 0, t)) << what;
        }
        if (frame == c.asked) {
          ASSERT_TRUE(show.play("Z", When::after_clip, 1, t)) << what;
        }
        if (c.replaced > 0 && frame == c.replaced) {
          ASSERT_TRUE(show.play("Y", When::now, 1, t)) << what;
        }
        show.layers.tick(t);
        const std::string item = show.player(1).current_item_id();
        if (!item.empty() && (seen.empty() || seen.back() != item)) seen.push_back(item);
      }
      EXPECT_EQ(seen, c.seen) << what;
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}

// L on layer 1 loops two rounds of 1 s of stack S, whose leader a runs endless within them. X, asked
// after the playlist with a fade (the request's own, or X's), fades in over the last round's last
// 0.3 s from 1.7 s and takes the layer as the stack ends at 2 s; also when a late frame runs over the
// fade's start. The endless leader's own loop, 2 s long, ends only later: it is not where L's pass ends.
TEST(ShowLayersAfter, AnAfterPlaylistSwitchOverAnEndlessLeaderFadesInOverItsLastRound) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 2, "fps": 25}, "B": {"path": "b.mov", "duration": 1, "fps": 25}},
    "playlists": [{"id": "L", "layer": 1, "loop": true, "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 2}],
                   "items": [{"id": "a", "media": "A", "loops": 0, "group": "S"}]},
                  {"id": "X", "layer": 1, "items": [{"id": "x", "media": "B"}]},
                  {"id": "Y", "layer": 1, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "y", "media": "B"}]}]})";
  const Transition fade{true, 0.3, false};
  struct Case {
    const char* what;
    const char* target;
    const char* item;
    bool asks_fade;
    double skipped_from, skipped_to;  // no frame between
  } cases[] = {
      {"the request's fade, every frame", "X", "x", true, 0.0, 0.0},
      {"the playlist's own fade, every frame", "Y", "y", false, 0.0, 0.0},
      {"the request's fade, a late frame over the fade's start", "X", "x", true, 1.6, 1.8},
      {"the playlist's own fade, a late frame over the fade's start", "Y", "y", false, 1.6, 1.8},
  };
  for (const Case& c : cases) {
    Show show(json);
    ASSERT_TRUE(show.play("L", When::now, 0, 0.0)) << c.what;
    bool asked = false;
    for (double t = 0.0; t < 2.2; t += 1.0 / 60) {
      if (!asked && t > 1.2) {
        ASSERT_TRUE(show.play(c.target, When::after_playlist, 1, t, c.asks_fade ? &fade : nullptr)) << c.what;
        asked = true;
      }
      if (t > c.skipped_from && t < c.skipped_to) continue;
      show.layers.tick(t);
      if (t < 1.8) continue;
      // Fading in from 1.7 s, the newest picture is the switch's, as far into it as it has run.
      const std::vector<Picture>& pictures = show.pictures(1);
      ASSERT_FALSE(pictures.empty()) << c.what << " at " << t;
      if (pictures.back().media != "B" || std::fabs(pictures.back().position - (t - 1.7)) > 1e-5) {
        ADD_FAILURE() << c.what << ": layer 1 shows " << pictures.back().media << " at "
                      << pictures.back().position << " at " << t;
        break;
      }
      if (t < 1.98) { EXPECT_EQ(pictures.size(), 2u) << c.what << ": the round fades out under it at " << t; }
    }
    EXPECT_EQ(show.player(1).current_item_id(), c.item) << c.what;
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}


}  // namespace

// SP on layer 2 loops over its one-round stack S of a second: a (2 s) on layer 2, b (0.6 s) as a clip
// on layer 1, where it stands until its stack lets it go; the next pass's clip is queued a pass
// ahead. An after_playlist switch to X over b waits for that: asked in the frame right after the
// stack gave layer 1 its clip, or half a second later, it stays pending through the next passes, and
// is not dropped by the next pass's clip.
TEST(ShowLayersAfter, ASwitchOverAClipGivenInTheFrameBeforeWaitsForItsStack) {
  for (const int asked_frame : {1, 30}) {
    const std::string what = "asked at frame " + std::to_string(asked_frame);
    Show show(R"({"rev": 1,
      "media": {"A": {"path": "a.png", "duration": 2}, "B": {"path": "b.png", "duration": 0.6},
                "C": {"path": "c.png", "duration": 3}},
      "playlists": [{"id": "SP", "layer": 2, "loop": true, "items": [{"id": "a", "media": "A", "group": "S"},
                       {"id": "b", "media": "B", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
                    {"id": "X", "layer": 1, "items": [{"id": "x", "media": "C"}]}]})");
    ASSERT_TRUE(show.play("SP", When::now, 2, 0.0)) << what;
    for (int frame = 0; frame <= 60 * 3; ++frame) {
      const double t = frame / 60.0;
      if (frame == asked_frame) {
        ASSERT_TRUE(show.play("X", When::after_playlist, 1, t)) << what;
      }
      show.layers.tick(t);
      if (frame < asked_frame) continue;
      const JsonValue pending = show.player(1).layer_status(t).get("pending");
      ASSERT_EQ(show.player(1).current_item_id(), "b") << what << " at " << t;
      ASSERT_EQ(pending.kind, JsonKind::object) << what << " at " << t;
      EXPECT_EQ(pending.get("id").as_string(), "X") << what << " at " << t;
    }
    EXPECT_TRUE(show.errors.empty()) << what;
  }
}

// L on layer 2 loops over stack S alone (a, and b as a clip on layer 1): three rounds of 0.4 s, each
// next one fading in over 0.3 s, so the last round, from 0.2, comes in only at 0.5, a tenth before
// its end. Asked after the clip or the playlist at 0.45, in that last round, X follows that round,
// not L's next pass: it cuts in at the round's end, 0.6, and chain C, which starts with L's fade,
// comes in from 0.5, as the round has come in. H on layer 3 hands over to N on layer 2 at 1.0, queued
// before the request: N then replaces what the switch began.
TEST(ShowLayersAfter, AnAfterSwitchInAStacksLastRoundStillFadingInFollowsThatRound) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25}},
    "playlists": [{"id": "L", "layer": 2, "loop": true, "transition": {"type": "fade", "ms": 300},
                   "stacks": [{"id": "S", "after": "seconds", "seconds": 0.4, "loops": 3}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "A", "group": "S"}]},
                  {"id": "X", "layer": 2, "items": [{"id": "x", "media": "B"}]},
                  {"id": "H", "layer": 3, "next": "N", "items": [{"id": "h", "media": "A"}]},
                  {"id": "N", "layer": 2, "items": [{"id": "n", "media": "B"}]}],
    "chains": [{"id": "C", "playlists": ["L", "X"]}]})";
  struct Case {
    const char* what;
    TargetKind kind;
    const char* target;
    When when;
    bool hand_over;
    const char* first;  // what the switch starts on layer 2
    double from;        // when it takes over
  } cases[] = {
      {"X after the clip", TargetKind::playlist, "X", When::after_clip, false, "x", 0.6},
      {"X after the playlist", TargetKind::playlist, "X", When::after_playlist, false, "x", 0.6},
      {"C after the clip", TargetKind::chain, "C", When::after_clip, false, "a", 0.5},
      {"X after the clip, a hand-over queued", TargetKind::playlist, "X", When::after_clip, true, "x", 0.6},
      {"X after the playlist, a hand-over queued", TargetKind::playlist, "X", When::after_playlist, true, "x", 0.6},
      {"C after the clip, a hand-over queued", TargetKind::chain, "C", When::after_clip, true, "a", 0.5},
  };
  for (const Case& c : cases) {
    Show show(json);
    ASSERT_TRUE(show.play("L", When::now, 0, 0.0)) << c.what;
    if (c.hand_over) { ASSERT_TRUE(show.play("H", When::now, 0, 0.0)) << c.what; }
    const Asked ask{0.45, [&](double t) {
                      PlayCommand cmd;
                      cmd.target = PlayTarget{c.kind, c.target, ""};
                      cmd.when = c.when;
                      std::string error;
                      const bool ok = show.layers.play(cmd, t, error);
                      EXPECT_TRUE(ok) << c.what << ": " << error;
                      return ok;
                    }};
    auto pending = [&](double t) { return show.player(2).layer_status(t).get("pending").kind == JsonKind::object; };
    expect_seen(show, 2, 0.0, {{c.from - 0.05, "a", c.from - 0.25}}, c.what, ask);
    EXPECT_TRUE(pending(c.from - 0.05)) << c.what;
    expect_seen(show, 2, c.from, {{c.from + 0.05, c.first, 0.05}}, c.what, ask);
    auto shows_switch = [&](double t) {
      PlayTarget shown;
      EXPECT_TRUE(show.player(2).current_target(shown) && shown.kind == c.kind && shown.id == c.target)
          << c.what << " at " << t;
      EXPECT_FALSE(pending(t)) << c.what << " at " << t;
    };
    shows_switch(c.from + 0.05);
    double t = c.from + 0.1;
    for (; t < 0.95 + 1e-9; t += kFrame) show.layers.tick(t);
    shows_switch(0.95);
    if (c.hand_over) { expect_seen(show, 2, t, {{1.05, "n", 0.05}}, c.what, ask); }
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// SP on layer 3 runs one round of 0.3 s of stack S (a, and b on clip layer 2, fading in over the whole
// round) and goes on to itself. X, a stack of its own (x0 on layer 2, x1 on clip layer 1), is asked
// after b or after the playlist on layer 2 late in a round: at the round's end X takes layer 2, and in
// the same tick SP starts its next pass. That pass is no later request than X: it leaves layer 2 to X,
// whose clip x1 plays only beside it, whether a frame lands on the end or the end falls between frames.
TEST(ShowLayersAfter, AnAfterSwitchCarriedOutAsItsPlaylistStartsAgainKeepsTheLayerFromThatPass) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 2, "fps": 25}, "B": {"path": "b.mov", "duration": 0.4, "fps": 25},
              "C": {"path": "c.mov", "duration": 2.2, "fps": 25}, "D": {"path": "d.mov", "duration": 0.8, "fps": 25}},
    "playlists": [{"id": "SP", "layer": 3, "next": "SP", "transition": {"type": "fade", "ms": 300},
                   "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3, "loops": 1}],
                   "items": [{"id": "a", "media": "A", "group": "S"},
                             {"id": "b", "media": "B", "loops": 0, "group": "S", "transition": {"type": "fade", "ms": 300}}]},
                  {"id": "X", "layer": 2, "stacks": [{"id": "T", "after": "seconds", "seconds": 0.9, "loops": 1}],
                   "items": [{"id": "x0", "media": "C", "loops": 2, "group": "T", "transition": {"type": "fade", "ms": 300}},
                             {"id": "x1", "media": "D", "group": "T", "transition": {"type": "fade", "ms": 300}}]}]})";
  struct Case {
    const char* what;
    When when;
    double first;  // the first frame after SP's start; frames of 1/60 s from there
  } cases[] = {
      {"after the playlist, a frame on the round's end", When::after_playlist, 0.0},
      {"after the playlist, the round's end between frames", When::after_playlist, 1.0 / 60 - 0.0025},
      {"after the clip, a frame on the round's end", When::after_clip, 0.0},
      {"after the clip, the round's end between frames", When::after_clip, 1.0 / 60 - 0.0025},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const double end = 2.1 + lead;  // the seventh round's end; SP starts a lead after its play
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      Show show(json);
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("SP", When::now, 0, 0.0)) << what;
      show.layers.tick(0.0);
      bool asked = false;
      for (double t = c.first; t < end + 0.25; t += 1.0 / 60) {
        if (!asked && t > end - 0.07) {
          ASSERT_EQ(show.player(2).current_item_id(), "b") << what << " at " << t;
          ASSERT_TRUE(show.play("X", c.when, 2, t)) << what;
          asked = true;
        }
        show.layers.tick(t);
        if (t < end + 0.02) continue;
        const std::string seen = show.player(2).current_item_id() + "/" + show.player(1).current_item_id();
        if (seen != "x0/x1") {
          ADD_FAILURE() << what << ": layers 2 and 1 show " << seen << " at " << t;
          break;
        }
      }
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}

// L on layer 4 runs one round of 2 s of stack S (a, and b and c on clip layers 3 and 2) and hands over
// to P on layer 3, whose stack T takes layer 2 for its clip p1 at L's end, the moment c runs out. X,
// asked after c on layer 2 long before, is the earlier request: P's stack, decided ahead of its start,
// takes layer 2 and X waits behind p1. A late frame that finds the hand-over only past L's end decides
// on it as late as the frame, but the frames it skipped would have decided on it ahead: p1 takes the
// layer all the same.
TEST(ShowLayersAfter, AStackAHandOverBringsTakesTheLayerFromAnAfterSwitchAskedBeforeItWasDecided) {
  const char* json = R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 2, "fps": 25}, "B": {"path": "b.mov", "duration": 5, "fps": 25}},
    "playlists": [{"id": "L", "layer": 4, "next": "P",
                   "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}],
                   "items": [{"id": "a", "media": "A", "group": "S"}, {"id": "b", "media": "B", "group": "S"},
                             {"id": "c", "media": "A", "group": "S"}]},
                  {"id": "P", "layer": 3, "stacks": [{"id": "T", "after": "seconds", "seconds": 3, "loops": 1}],
                   "items": [{"id": "p0", "media": "B", "group": "T"}, {"id": "p1", "media": "B", "group": "T"}]},
                  {"id": "X", "layer": 2, "items": [{"id": "x", "media": "B"}]}]})";
  struct Case {
    const char* what;
    double skipped_from, skipped_to;  // no frame between (L's end: a lead after 2 s)
  } cases[] = {
      {"every frame", 0.0, 0.0},
      {"a late frame after the hand-over was decided", 1.7, 2.02},
      {"a late frame over the moment the hand-over is decided, before L's end", 0.9, 1.9},
      {"a late frame over the moment the hand-over is decided and L's end", 0.9, 2.02},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      const double end = 2.0 + lead;
      Show show(json);
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("L", When::now, 0, 0.0)) << what;
      show.layers.tick(0.0);
      bool asked = false;
      for (double t = 1.0 / 60; t < end + 0.2; t += 1.0 / 60) {
        if (!asked && t > 0.3) {
          ASSERT_EQ(show.player(2).current_item_id(), "c") << what;
          ASSERT_TRUE(show.play("X", When::after_clip, 2, t)) << what;
          asked = true;
        }
        if (t > c.skipped_from && t < c.skipped_to + lead) continue;
        show.layers.tick(t);
        if (t < end + 0.05) continue;
        const std::string seen = show.player(3).current_item_id() + "/" + show.player(2).current_item_id();
        if (seen != "p0/p1") {
          ADD_FAILURE() << what << ": layers 3 and 2 show " << seen << " at " << t;
          break;
        }
      }
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}
