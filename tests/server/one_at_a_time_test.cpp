// Schedule arming and one-at-a-time: which switches become cuts, which layers a starting playlist
// ends and how, per output or as a whole.
#include "server/one_at_a_time.h"
#include "server/layer_targets.h"
#include "server/switch_arming.h"
#include "show/program_lookups.h"
#include "show/program_player.h"
#include "tests/player/player_test_util.h"
#include "tests/server/show_driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>
#include "tests/cpu_time.h"

namespace {

LayerView showing(int32_t number, const std::string& playlist, const std::string& item,
                  std::vector<std::string> targets = {}) {
  LayerView l;
  l.number = number;
  l.plays = true;
  l.target = PlayTarget{TargetKind::playlist, playlist, ""};
  l.shown_item = item;
  l.shown_playlist = playlist;
  l.targets = std::move(targets);
  return l;
}

// P on layer 2 (a plain picture), the chain C (a missing playlist, then P); Q on layer 5 and R on
// layer 3 each show a plain item and a zoomed one; Z on layer 2 starts with a zoomed item; S on
// layer 2 starts a stack whose second member is moved.
const char* kArmShow = R"({
  "media": {"m": {"path": "m.png", "duration": 30}},
  "playlists": [
    {"id": "P", "layer": 2, "items": [{"id": "p", "media": "m"}]},
    {"id": "Q", "layer": 5, "items": [{"id": "q", "media": "m"}, {"id": "qz", "media": "m", "effects": {"zoom": 2}}]},
    {"id": "R", "layer": 3, "items": [{"id": "r", "media": "m"}, {"id": "rz", "media": "m", "effects": {"pos_x": 4}}]},
    {"id": "Z", "layer": 2, "items": [{"id": "off", "media": "m", "enabled": false, "effects": {"zoom": 3}},
                                      {"id": "z", "media": "m", "effects": {"scale_x": 0.5}}]},
    {"id": "S", "layer": 2, "items": [{"id": "s1", "media": "m", "group": "st"},
                                      {"id": "s2", "media": "m", "group": "st", "effects": {"pos_y": 8}}],
     "stacks": [{"id": "st"}]},
    {"id": "LOW", "layer": 1, "items": [{"id": "low", "media": "m"}]}],
  "chains": [{"id": "C", "playlists": ["gone", "P"]}]
})";

ScheduledSwitch fade_to(TargetKind kind, const std::string& id, double time) {
  ScheduledSwitch s;
  s.id = "in-" + id;
  s.time = time;
  s.target = PlayTarget{kind, id, ""};
  s.has_transition = true;
  s.transition = Transition{true, 2.0, false};
  return s;
}

ScheduledSwitch end_of(const std::string& playlist, double time) {
  ScheduledSwitch e;
  e.id = "end-" + playlist;
  e.time = time;
  e.target = PlayTarget{TargetKind::end, playlist, "playlist"};
  e.has_transition = true;
  e.transition = Transition{true, 2.0, true};
  return e;
}

TEST(SwitchArming, AFadeBesideTheEndOfAHigherPlayingLayer) {
  const Program program = program_from(kArmShow);
  const std::vector<LayerView> q_plays = {showing(5, "Q", "q")};
  struct Case {
    const char* what;
    ScheduledSwitch in;
    ScheduledSwitch end;
    std::vector<LayerView> layers;
    double t;
    bool cut;       // the fade became a cut
    bool over_off;  // the end lost its "over"
  };
  const std::vector<Case> cases = {
      {"same moment, all plain", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), q_plays, 99.0, true, true},
      {"within 0.01 s", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.009), q_plays, 99.0, true, true},
      {"0.02 s apart", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.02), q_plays, 99.0, false, false},
      {"the ended layer plays nothing", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), {}, 99.0, false, false},
      {"3 s ahead", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), q_plays, 97.0, false, false},
      {"2 s ahead", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), q_plays, 98.0, true, true},
      {"1 s late", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), q_plays, 101.0, true, true},
      {"more than 1 s late", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), q_plays, 101.1, false, false},
      {"the end is on a lower layer", fade_to(TargetKind::playlist, "P", 100.0), end_of("LOW", 100.0),
       {showing(1, "LOW", "low")}, 99.0, false, false},
      {"a chain's first existing playlist", fade_to(TargetKind::chain, "C", 100.0), end_of("Q", 100.0), q_plays, 99.0, true, true},
      {"incoming picture zoomed: only the over goes", fade_to(TargetKind::playlist, "Z", 100.0), end_of("Q", 100.0), q_plays,
       99.0, false, true},
      {"a moved member of the incoming stack", fade_to(TargetKind::playlist, "S", 100.0), end_of("Q", 100.0), q_plays, 99.0,
       false, true},
      {"outgoing picture zoomed", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0), {showing(5, "Q", "qz")}, 99.0,
       false, true},
      {"a moved picture shown below the end", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0),
       {showing(3, "R", "rz"), showing(5, "Q", "q")}, 99.0, false, true},
      {"a plain picture shown below the end", fade_to(TargetKind::playlist, "P", 100.0), end_of("Q", 100.0),
       {showing(3, "R", "r"), showing(5, "Q", "q")}, 99.0, true, true},
      {"a missing playlist", fade_to(TargetKind::playlist, "nope", 100.0), end_of("Q", 100.0), q_plays, 99.0, false, true},
  };
  for (const Case& c : cases) {
    std::vector<ScheduledSwitch> list = {c.in, c.end};
    const bool changed = arm_switches(list, c.t, program, c.layers);
    EXPECT_EQ(changed, c.cut || c.over_off) << c.what;
    EXPECT_EQ(!list[0].transition.fade, c.cut) << c.what;
    if (c.cut) {
      EXPECT_TRUE(list[0].has_transition) << c.what;
      EXPECT_EQ(list[0].transition.seconds, 0.0) << c.what;
      EXPECT_FALSE(list[0].transition.over) << c.what;
    }
    EXPECT_EQ(!list[1].transition.over, c.over_off) << c.what;
    // Each switch is adjusted once: the next tick finds nothing more to change.
    EXPECT_FALSE(arm_switches(list, c.t + 0.02, program, c.layers)) << c.what;
  }
}

// Every fade in the window against every switch, as the arming was first written: the reference the
// sweep must agree with on any schedule.
bool arm_pair_by_pair(std::vector<ScheduledSwitch>& switches, double t, const Program& program,
                      const std::vector<LayerView>& layers) {
  bool changed = false;
  for (ScheduledSwitch& s : switches) {
    const bool fades = (s.target.kind == TargetKind::playlist || s.target.kind == TargetKind::chain) &&
                       s.has_transition && s.transition.fade;
    if (!fades || s.time < t - 1.0 || s.time > t + 2.0) continue;
    const int32_t own = layer_of(program, s.target);
    std::vector<ScheduledSwitch*> partners;
    std::vector<int32_t> partner_layers;
    bool playing_partner = false;
    for (ScheduledSwitch& e : switches) {
      if (e.target.kind != TargetKind::end || std::fabs(e.time - s.time) > 0.01) continue;
      const int32_t ended = layer_of(program, e.target);
      if (ended <= own) continue;
      partners.push_back(&e);
      partner_layers.push_back(ended);
      for (const LayerView& l : layers)
        if (l.number == ended) {
          playing_partner = playing_partner || l.plays;
          break;
        }
    }
    if (!playing_partner) continue;
    const bool plain = change_is_plain(program, s, partner_layers, layers);
    for (ScheduledSwitch* e : partners)
      if (e->transition.over) {
        e->transition.over = false;
        changed = true;
      }
    if (plain) {
      s.transition = Transition{};
      s.has_transition = true;
      changed = true;
    }
  }
  return changed;
}

TEST(SwitchArming, AgreesWithTakingEveryPairOnRandomSchedules) {
  const Program program = program_from(kArmShow);
  const std::vector<LayerView> shows[] = {
      {showing(5, "Q", "q")}, {showing(3, "R", "r"), showing(5, "Q", "q")}, {showing(3, "R", "rz"), showing(5, "Q", "qz")},
      {showing(1, "LOW", "low"), showing(2, "P", "p"), showing(3, "R", "r")}, {}};
  const char* incoming[] = {"P", "Z", "S", "C", "nope"};
  const char* ending[] = {"Q", "R", "LOW", "P"};
  const double moments[] = {100.0, 100.004, 100.009, 100.012, 100.02, 99.5, 97.2, 101.5};
  std::mt19937 random(7);
  auto pick = [&random](size_t n) { return static_cast<size_t>(random() % n); };
  for (int round = 0; round < 400; ++round) {
    std::vector<ScheduledSwitch> list;
    const size_t count = 1 + pick(12);
    for (size_t i = 0; i < count; ++i) {
      const double at = moments[pick(8)];
      if (pick(2)) {
        ScheduledSwitch in = fade_to(pick(4) ? TargetKind::playlist : TargetKind::chain, incoming[pick(5)], at);
        if (!pick(5)) in.transition.fade = false;
        list.push_back(in);
      } else {
        ScheduledSwitch e = end_of(ending[pick(4)], at);
        e.transition.over = pick(4) != 0;
        list.push_back(e);
      }
    }
    const std::vector<LayerView>& layers = shows[pick(5)];
    std::vector<ScheduledSwitch> swept = list, reference = list;
    const double t = 99.0 + 0.5 * static_cast<double>(pick(6));
    ASSERT_EQ(arm_switches(swept, t, program, layers), arm_pair_by_pair(reference, t, program, layers)) << round;
    for (size_t i = 0; i < list.size(); ++i) {
      ASSERT_EQ(swept[i].has_transition, reference[i].has_transition) << round << " switch " << i;
      ASSERT_EQ(swept[i].transition.fade, reference[i].transition.fade) << round << " switch " << i;
      ASSERT_EQ(swept[i].transition.over, reference[i].transition.over) << round << " switch " << i;
      ASSERT_EQ(swept[i].transition.seconds, reference[i].transition.seconds) << round << " switch " << i;
    }
  }
}

// Arming runs every tick: 20,000 fades at the moment of 20,000 ends cost about what 100 fades among 39,900 ends
// cost, not the square of the schedule. Best of three interleaved runs of processor time each. A fade costs more
// than an end (under Wine, whose heap is slow, up to seven times what the ends' share of the work would say), so the
// schedule is large enough that taking every pair is a hundred times slower than the factor allowed. Once armed, the
// schedule arms again with the same work (no fade here is cut): each run arms it ten times, tens of milliseconds
// that a processor clock of 10 ms steps measures.
TEST(SwitchArming, ThousandsOfFadesAndEndsAtOneMomentArmInLinearTime) {
  keep_freed_memory();
  const Program program = program_from(kArmShow);
  const std::vector<LayerView> layers = {showing(5, "Q", "qz")};  // zoomed: each end loses its over, no fade is cut
  auto schedule = [](size_t fades, size_t ends) {
    std::vector<ScheduledSwitch> list;
    for (size_t i = 0; i < fades; ++i) list.push_back(fade_to(TargetKind::playlist, "P", 100.0));
    for (size_t i = 0; i < ends; ++i) list.push_back(end_of("Q", 100.0));
    return list;
  };
  auto seconds_to_arm = [&](size_t fades, size_t ends) {
    std::vector<ScheduledSwitch> list = schedule(fades, ends);
    const double start = cpu_seconds();
    EXPECT_TRUE(arm_switches(list, 99.5, program, layers));
    for (int again = 1; again < 10; ++again) arm_switches(list, 99.5, program, layers);
    const double seconds = cpu_seconds() - start;
    EXPECT_FALSE(list.back().transition.over);
    return seconds;
  };
  double many_best = 1e9, few_best = 1e9;
  for (int run = 0; run < 3; ++run) {
    few_best = std::min(few_best, seconds_to_arm(100, 39900));
    many_best = std::min(many_best, seconds_to_arm(20000, 20000));
  }
  EXPECT_LT(many_best, 20.0 * few_best) << "20,000 fades " << many_best << " s, 100 fades " << few_best << " s";
}

// The schedule's part of the engine's frame: the layers' players step to t, then the switches
// around t are armed and each layer holding a changed switch takes it. `handed_whole` hands every
// layer its whole list again after a change, with every pair taken, as the engine first did: the
// reference the layers must agree with.
class ScheduleLayers {
 public:
  ScheduleLayers(const Program& program, std::vector<ScheduledSwitch> switches, bool handed_whole)
      : program_(program), whole_(handed_whole), list_(handed_whole ? switches : std::vector<ScheduledSwitch>()) {
    schedule_.replace(std::move(switches), program_);
    for (int32_t n : schedule_.distribution().placed_layers()) players_[n].set_program(program_, -1.0);
    for (auto& [n, p] : players_) p.set_switches(schedule_.distribution().for_layer(n));
  }

  void frame(double t) {
    for (auto& [n, p] : players_) {
      Step s;
      p.step_frame(t, s.pictures, s.master, s.preloads);
      p.take_messages();
    }
    if (whole_) {
      if (!arm_pair_by_pair(list_, t, program_, views())) return;
      const SwitchDistribution distribution(program_, list_);
      for (auto& [n, p] : players_) p.set_switches(distribution.for_layer(n));
      return;
    }
    if (!schedule_.fade_near(t)) return;
    for (const ScheduledSwitch* changed : schedule_.arm(t, program_, views())) {
      auto holder = players_.find(layer_of(program_, changed->target));
      if (holder != players_.end()) holder->second.update_switch(*changed);
    }
  }

  // What each layer holds and queues of its switches, and its status.
  std::string text(double t) {
    std::string out;
    for (auto& [n, p] : players_) {
      out += "layer " + std::to_string(n) + ":";
      for (const ScheduledSwitch& s : p.held_switches())
        out += " " + s.id + "@" + std::to_string(s.time) + (s.has_transition ? "" : " own") +
               (s.transition.fade ? " fade" : "") + (s.transition.over ? " over" : "");
      out += " | queued:";
      for (const QueuedCommand& c : p.queued_commands())
        out += " " + c.switch_id + "/" + std::to_string(static_cast<int>(c.type)) + "@" + std::to_string(c.time) +
               (c.has_transition && c.transition.fade ? " fade" : "") + (c.end_over ? " over" : "");
      out += " | status " + p.layer_status(t).to_string() + "\n";
    }
    return out;
  }

 private:
  std::vector<LayerView> views() const {
    std::vector<LayerView> list;
    for (const auto& [n, p] : players_) {
      LayerView v;
      v.number = n;
      v.plays = p.plays() && p.current_target(v.target);
      v.shown_item = p.current_item_id();
      if (const PlayState* shown = p.shown()) v.shown_playlist = shown->playlist;
      list.push_back(std::move(v));
    }
    return list;
  }

  struct Step {
    std::vector<Picture> pictures;
    std::vector<PreloadRequest> preloads;
    float master = 1.0f;
  };

  const Program& program_;
  const bool whole_;
  std::vector<ScheduledSwitch> list_;  // the reference's own list
  SwitchSchedule schedule_;
  std::map<int32_t, ProgramPlayer> players_;
};

ScheduledSwitch play_of(const std::string& playlist, double time) {
  ScheduledSwitch s;
  s.id = "play-" + playlist;
  s.time = time;
  s.target = PlayTarget{TargetKind::playlist, playlist, ""};
  return s;
}

ScheduledSwitch named(ScheduledSwitch s, const std::string& id) {
  s.id = id;
  return s;
}

// Each layer takes only the switches arming changed, yet holds, queues, shows and reports frame by
// frame what it would hold had the whole list been handed out again after each change.
TEST(SwitchSchedule, LayersTakeTheArmedSwitchesAsIfHandedTheWholeListAgain) {
  const Program program = program_from(kArmShow);
  struct Case {
    const char* what;
    std::vector<ScheduledSwitch> switches;
  };
  std::vector<ScheduledSwitch> far_ends;
  for (int i = 0; i < 300; ++i) far_ends.push_back(named(end_of(i % 2 ? "Q" : "R", 500.0 + 5 * i), "far" + std::to_string(i)));
  auto with_far_ends = [&](std::vector<ScheduledSwitch> list) {
    list.insert(list.begin() + 1, far_ends.begin(), far_ends.end());
    return list;
  };
  const std::vector<Case> cases = {
      {"a fade beside the end of the playing layer above becomes a cut",
       {play_of("Q", 10.0), fade_to(TargetKind::playlist, "P", 20.0), end_of("Q", 20.0)}},
      {"a zoomed incoming picture: only the end's over goes",
       {play_of("Q", 10.0), fade_to(TargetKind::playlist, "Z", 20.0), end_of("Q", 20.004)}},
      {"pairs 0.02 s apart, on a lower layer, and after the end layer stopped are left alone",
       {play_of("Q", 10.0), play_of("LOW", 10.0), fade_to(TargetKind::playlist, "P", 15.0), end_of("Q", 15.02),
        fade_to(TargetKind::playlist, "R", 18.0), end_of("LOW", 18.0), named(end_of("Q", 21.0), "stop-q"),
        named(fade_to(TargetKind::playlist, "P", 25.0), "late"), named(end_of("Q", 25.0), "end-late")}},
      {"the same ids again later, among a long schedule",
       with_far_ends({play_of("Q", 10.0), fade_to(TargetKind::playlist, "P", 14.0), end_of("Q", 14.0),
                      play_of("R", 14.5), named(play_of("Q", 17.0), "again"), fade_to(TargetKind::chain, "C", 24.0),
                      fade_to(TargetKind::playlist, "P", 30.0), end_of("Q", 30.0)})},
  };
  for (const Case& c : cases) {
    ScheduleLayers taken(program, c.switches, false), reference(program, c.switches, true);
    for (int frame = 0; frame < 40 * 30; ++frame) {
      const double t = 8.0 + frame / 30.0;
      taken.frame(t);
      reference.frame(t);
      ASSERT_EQ(taken.text(t), reference.text(t)) << c.what << " at " << t;
    }
  }
}

// Three looping playlists on layers 2, 3 and 5.
const char* kLoopShow = R"({
  "media": {"m": {"path": "m.png", "duration": 30}},
  "playlists": [
    {"id": "P", "layer": 2, "loop": true, "items": [{"id": "p", "media": "m"}]},
    {"id": "R", "layer": 3, "loop": true, "items": [{"id": "r", "media": "m"}]},
    {"id": "Q", "layer": 5, "loop": true, "items": [{"id": "q", "media": "m"}]}]
})";

constexpr int kCostFrames = 60000;  // 1000 s of show at 60 frames a second

// The frames of a show that plays P, Q and R, fades into P again each second from `fades_from`, and
// holds `ends` ends of Q and R from a day ahead; the processor time used, or more than `budget` once
// the frames use more: the comparison has failed by then and the rest would only make it slower.
double seconds_for_frames(const Program& program, size_t ends, double fades_from, double budget) {
  std::vector<ScheduledSwitch> list = {play_of("P", 99.0), play_of("Q", 99.0), play_of("R", 99.0)};
  for (int k = 0; k < kCostFrames / 60 + 10; ++k)
    list.push_back(named(fade_to(TargetKind::playlist, "P", fades_from + k), "in" + std::to_string(k)));
  for (size_t i = 0; i < ends; ++i)
    list.push_back(named(end_of(i % 2 ? "Q" : "R", 86400.0 + 5.0 * static_cast<double>(i)), "end" + std::to_string(i)));
  ScheduleLayers layers(program, std::move(list), false);
  const double start = cpu_seconds();
  for (int frame = 0; frame < kCostFrames; ++frame) {
    layers.frame(99.0 + frame / 60.0);
    if (frame % 64 == 0 && cpu_seconds() - start > budget) break;
  }
  return cpu_seconds() - start;
}

// A frame touches only the switches near its own time: with 100,000 switches it costs about what it
// costs with 100, whether a fade is near (each frame looks for the ends beside it) or not. Best of
// three interleaved runs of processor time each; walking the whole schedule each frame is hundreds
// of times slower.
TEST(SwitchSchedule, AFrameCostsAboutTheSameWithAHundredOrAHundredThousandSwitches) {
  const Program program = program_from(kLoopShow);
  struct Case {
    const char* what;
    double fades_from;
  };
  const Case cases[] = {{"a fade near every frame", 100.0}, {"no fade near", 10000.0}};
  constexpr double kFactor = 3.0;
  for (const Case& c : cases) {
    double few_best = 1e9, many_best = 1e9;
    for (int run = 0; run < 3; ++run) {
      few_best = std::min(few_best, seconds_for_frames(program, 100, c.fades_from, 1e9));
      many_best = std::min(many_best, seconds_for_frames(program, 100000, c.fades_from, kFactor * few_best));
    }
    EXPECT_LT(many_best, kFactor * few_best)
        << c.what << ": 100,000 switches " << many_best << " s, 100 switches " << few_best << " s";
  }
}

TEST(SwitchDistribution, BlackAndStopGoEverywhereTheRestToTheirTargetsLayerInScheduleOrder) {
  const Program program = program_from(kArmShow);
  auto named = [](const char* id, TargetKind kind, const std::string& target, const std::string& item = "") {
    ScheduledSwitch s;
    s.id = id;
    s.target = PlayTarget{kind, target, item};
    return s;
  };
  const std::vector<ScheduledSwitch> schedule = {
      named("q", TargetKind::playlist, "Q"),       named("black", TargetKind::black, ""),
      named("c", TargetKind::chain, "C"),          named("end-q", TargetKind::end, "Q", "playlist"),
      named("s2", TargetKind::clip, "S", "s2"),    named("stop", TargetKind::stop, ""),
      named("gone", TargetKind::playlist, "nope"), named("p", TargetKind::playlist, "P"),
      named("r", TargetKind::playlist, "R")};
  const SwitchDistribution distribution(program, schedule);
  // Placed by playlists and chains only, in the order first named; a missing playlist is on layer 1.
  EXPECT_EQ(distribution.placed_layers(), (std::vector<int32_t>{5, 2, 1, 3}));
  struct Case {
    int32_t layer;
    std::vector<std::string> ids;
  } cases[] = {
      {5, {"q", "black", "end-q", "stop"}}, {2, {"black", "c", "stop", "p"}}, {1, {"black", "s2", "stop", "gone"}},
      {3, {"black", "stop", "r"}},          {9, {"black", "stop"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> ids;
    for (const ScheduledSwitch& s : distribution.for_layer(c.layer)) ids.push_back(s.id);
    EXPECT_EQ(ids, c.ids) << "layer " << c.layer;
  }
}

TEST(SwitchArming, SwitchesWithoutAFadeInAreLeftAlone) {
  const Program program = program_from(kArmShow);
  ScheduledSwitch cut = fade_to(TargetKind::playlist, "P", 100.0);
  cut.transition = Transition{};
  ScheduledSwitch own = fade_to(TargetKind::playlist, "P", 100.0);
  own.has_transition = false;  // its playlist's own transition applies
  ScheduledSwitch black = fade_to(TargetKind::black, "", 100.0);
  for (const ScheduledSwitch& s : {cut, own, black}) {
    std::vector<ScheduledSwitch> list = {s, end_of("Q", 100.0)};
    EXPECT_FALSE(arm_switches(list, 99.0, program, {showing(5, "Q", "q")})) << target_kind_name(s.target.kind);
    EXPECT_TRUE(list[1].transition.over);
  }
}

TEST(SwitchArming, FirstPlaylistOnALayer) {
  const Program program = program_from(kArmShow);
  ASSERT_NE(first_playlist_on_layer(program, 2), nullptr);
  EXPECT_EQ(first_playlist_on_layer(program, 2)->id, "P");
  EXPECT_EQ(first_playlist_on_layer(program, 4), nullptr);
}

TEST(OneAtATime, OutputsAddressedByATargetList) {
  const std::vector<std::string> outputs = {"A", "B", "AB"};
  struct Case {
    std::vector<std::string> targets;
    std::set<std::string> want;
  };
  const std::vector<Case> cases = {
      {{}, {"A", "B", "AB"}},
      {{"-"}, {}},
      {{"o:A"}, {"A"}},
      {{"s:A/left", "o:AB"}, {"A", "AB"}},
      {{"o:C"}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(outputs_addressed(c.targets, outputs), c.want) << c.targets.size();
}

// N on layer 2 starts; H on layer 6 and O (an "over" playlist) on layer 7 play above it.
const char* kBlockShow = R"({
  "one_at_a_time": true,
  "media": {"m": {"path": "m.png", "duration": 30}},
  "playlists": [
    {"id": "N", "layer": 2, "targets": ["o:A"], "items": [{"id": "n", "media": "m"}]},
    {"id": "NS", "layer": 2, "targets": ["o:A"], "solo_everywhere": true, "items": [{"id": "ns", "media": "m"}]},
    {"id": "NO", "layer": 2, "over": true, "items": [{"id": "no", "media": "m"}]},
    {"id": "H", "layer": 6, "items": [{"id": "h", "media": "m"}]},
    {"id": "O", "layer": 7, "over": true, "items": [{"id": "o", "media": "m"}]},
    {"id": "LOW", "layer": 1, "items": [{"id": "low", "media": "m"}]}]})";

TEST(OneAtATime, BlockedByAHigherLayer) {
  Program program = program_from(kBlockShow);
  const Transition over{true, 1.0, true};
  const Transition fade{true, 1.0, false};
  const Transition no_length{true, 0.0, true};
  struct Case {
    const char* what;
    std::string playlist;
    Transition transition;
    std::vector<LayerView> layers;
    bool per_output;
    bool want;
  };
  const std::vector<Case> cases = {
      {"a higher layer on the same output", "N", over, {showing(6, "H", "h", {"o:A"})}, true, true},
      {"a higher layer on all outputs", "N", over, {showing(6, "H", "h")}, true, true},
      {"a higher layer on another output", "N", over, {showing(6, "H", "h", {"o:B"})}, true, false},
      {"another output, not per output", "N", over, {showing(6, "H", "h", {"o:B"})}, false, true},
      {"another output, solo everywhere", "NS", over, {showing(6, "H", "h", {"o:B"})}, true, true},
      {"only an over playlist above", "N", over, {showing(7, "O", "o")}, true, false},
      {"only a lower layer", "N", over, {showing(1, "LOW", "low")}, true, false},
      {"the same playlist above", "N", over, {showing(6, "N", "n")}, true, false},
      {"a fade that is not over", "N", fade, {showing(6, "H", "h")}, true, false},
      {"an over without length", "N", no_length, {showing(6, "H", "h")}, true, false},
      {"the starting playlist plays over", "NO", over, {showing(6, "H", "h")}, true, false},
  };
  for (const Case& c : cases) {
    program.one_at_a_time_per_output = c.per_output;
    EXPECT_EQ(blocked_by_higher_layer(program, *find_playlist(program, c.playlist), c.transition, c.layers), c.want)
        << c.what;
  }
  program.one_at_a_time = false;
  EXPECT_FALSE(blocked_by_higher_layer(program, *find_playlist(program, "N"), over, {showing(6, "H", "h")}));
}

TEST(OneAtATime, SplitAndWholeLayerEndings) {
  const OutputSplit split = split_outputs({"B", "A", "C"}, {"A", "C", "D"});
  EXPECT_EQ(split.common, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(split.rest, (std::vector<std::string>{"B"}));
  struct Case {
    double fade;
    bool hold, covered;
    LayerEnding want;
  };
  const std::vector<Case> cases = {
      {0.0, true, true, LayerEnding::stop},        {2.0, true, true, LayerEnding::stop_after},
      {2.0, true, false, LayerEnding::black},      {2.0, false, true, LayerEnding::black},
      {-1.0, false, false, LayerEnding::stop},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_layer_ending(c.fade, c.hold, c.covered), c.want) << c.fade;
}

// New on layer 9 starts over Old on layer 1 (a plain item and a shrunk one) and Left (on outputs A
// and B); Top plays over everything; Clear clears it.
const char* kEnforceShow = R"({
  "one_at_a_time": true,
  "media": {"m": {"path": "m.png", "duration": 30}},
  "playlists": [
    {"id": "New", "layer": 9, "items": [{"id": "new", "media": "m"}]},
    {"id": "NewA", "layer": 9, "targets": ["o:A"], "items": [{"id": "na", "media": "m"}]},
    {"id": "NewAB", "layer": 9, "targets": ["o:A", "s:B/left"], "items": [{"id": "nab", "media": "m"}]},
    {"id": "NewSoloA", "layer": 9, "targets": ["o:A"], "solo_everywhere": true, "items": [{"id": "nsa", "media": "m"}]},
    {"id": "Small", "layer": 9, "items": [{"id": "small", "media": "m", "effects": {"scale_x": 0.3, "scale_y": 0.3}}]},
    {"id": "Big", "layer": 9, "items": [{"id": "big", "media": "m", "effects": {"zoom": 1.5, "pos_x": 10}}]},
    {"id": "Old", "layer": 1, "items": [{"id": "plain", "media": "m"},
                                        {"id": "shrunk", "media": "m", "effects": {"zoom": 0.5}}]},
    {"id": "Left", "layer": 2, "targets": ["o:A", "o:B"], "items": [{"id": "left", "media": "m"}]},
    {"id": "Top", "layer": 3, "over": true, "items": [{"id": "top", "media": "m"}]},
    {"id": "TopNew", "layer": 9, "over": true, "items": [{"id": "tn", "media": "m"}]},
    {"id": "Clear", "layer": 9, "over": true, "clears_over": true, "items": [{"id": "cl", "media": "m"}]}]})";

TEST(OneAtATime, WhatStartingPlaylistsEnd) {
  const Program program = program_from(kEnforceShow);
  const std::vector<std::string> outputs = {"A", "B"};
  const Transition cut;
  const Transition over2{true, 2.0, true};
  const Transition fade2{true, 2.0, false};
  LayerView left = showing(2, "Left", "left", {"o:A", "o:B"});
  LayerView left_ending_b = showing(2, "Left", "left", {"o:A"});
  left_ending_b.ended_outputs = {"B"};
  using E = LayerEnding;
  struct Want {
    int32_t layer;
    LayerEnding ending;
    double fade;
    std::vector<std::string> outputs;
    bool over;
  };
  struct Case {
    const char* what;
    std::vector<std::string> ids;
    Transition transition;
    bool blocked;
    std::vector<LayerView> layers;
    bool per_output;
    bool applies;
    std::vector<Want> want;
  };
  const std::vector<Case> cases = {
      {"a cut ends the other layers at once", {"New"}, cut, false,
       {showing(1, "Old", "plain"), showing(9, "New", "new")}, true, true, {{1, E::stop, 0.0, {}, false}}},
      {"a plain picture held under the new one until it has faded in", {"New"}, over2, false,
       {showing(1, "Old", "plain")}, true, true, {{1, E::stop_after, 2.0, {}, false}}},
      {"a shrunk new picture leaves a plain old one showing: it fades to black", {"Small"}, over2, false,
       {showing(1, "Old", "plain")}, true, true, {{1, E::black, 2.0, {}, false}}},
      {"a moved new picture that still contains a shrunk old one", {"Big"}, over2, false,
       {showing(1, "Old", "shrunk")}, true, true, {{1, E::stop_after, 2.0, {}, false}}},
      {"blocked by a higher layer: faded, not held", {"New"}, over2, true, {showing(1, "Old", "plain")}, true, true,
       {{1, E::black, 2.0, {}, false}}},
      {"a fade that is not over", {"New"}, fade2, false, {showing(1, "Old", "plain")}, true, true,
       {{1, E::black, 2.0, {}, false}}},
      {"per output: A of A and B goes off", {"NewA"}, cut, false, {left}, true, true, {{2, E::off, 0.0, {"A"}, false}}},
      {"per output, held over", {"NewA"}, over2, false, {left}, true, true, {{2, E::off, 2.0, {"A"}, true}}},
      {"per output: taking A and B ends the layer", {"NewAB"}, cut, false, {left}, true, true,
       {{2, E::stop, 0.0, {}, false}}},
      {"an output being ended still counts as the layer's", {"NewA"}, cut, false, {left_ending_b}, true, true,
       {{2, E::off, 0.0, {"A"}, false}}},
      {"no common output: left alone", {"NewA"}, cut, false, {showing(2, "Left", "left", {"o:B"})}, true, true, {}},
      {"solo everywhere ends the whole layer", {"NewSoloA"}, cut, false, {left}, true, true,
       {{2, E::stop, 0.0, {}, false}}},
      {"not per output ends the whole layer", {"NewA"}, cut, false, {left}, false, true,
       {{2, E::stop, 0.0, {}, false}}},
      {"an over playlist is not ended", {"New"}, cut, false, {showing(3, "Top", "top")}, true, true, {}},
      {"starting an over playlist ends nothing", {"TopNew"}, cut, false, {showing(1, "Old", "plain")}, true, false, {}},
      {"unless one started with it clears", {"TopNew", "Clear"}, cut, false,
       {showing(1, "Old", "plain"), showing(3, "Top", "top")}, true, true,
       {{1, E::stop, 0.0, {}, false}, {3, E::stop, 0.0, {}, false}}},
      {"nothing known starts", {"nope"}, cut, false, {showing(1, "Old", "plain")}, true, true, {}},
  };
  for (const Case& c : cases) {
    Program p = program;
    p.one_at_a_time_per_output = c.per_output;
    const OneAtATimePlan plan = enforce_one_at_a_time(p, c.ids, c.transition, c.blocked, c.layers, outputs, Pictures{});
    EXPECT_EQ(plan.applies, c.applies) << c.what;
    ASSERT_EQ(plan.actions.size(), c.want.size()) << c.what;
    for (size_t i = 0; i < c.want.size(); ++i) {
      const LayerEndAction& got = plan.actions[i];
      EXPECT_EQ(got.layer, c.want[i].layer) << c.what;
      EXPECT_EQ(got.ending, c.want[i].ending) << c.what;
      EXPECT_DOUBLE_EQ(got.fade, c.want[i].fade) << c.what;
      EXPECT_EQ(got.outputs, c.want[i].outputs) << c.what;
      EXPECT_EQ(got.over, c.want[i].over) << c.what;
    }
  }
  Program off = program;
  off.one_at_a_time = false;
  const OneAtATimePlan none = enforce_one_at_a_time(off, {"New"}, cut, false, {showing(1, "Old", "plain")}, outputs, {});
  EXPECT_FALSE(none.applies);
  EXPECT_TRUE(none.actions.empty());
  EXPECT_FALSE(enforce_one_at_a_time(program, {}, cut, false, {showing(1, "Old", "plain")}, outputs, {}).applies);
}

TEST(OneAtATime, CoverageUsesThePicturesOwnSizes) {
  const Program program = program_from(kEnforceShow);
  const std::vector<const Playlist*> big = {find_playlist(program, "Big")};
  const Playlist& old = *find_playlist(program, "Old");
  // The shrunk old picture is a tall 600 x 1200 picture: half of it is 540 high in 1920 x 1080,
  // inside the zoomed and moved new one when that fills the frame.
  LayerView tall = showing(1, "Old", "shrunk");
  tall.picture_width = 600;
  tall.picture_height = 1200;
  Pictures pictures;
  EXPECT_TRUE(new_picture_covers(big, old, tall, pictures));
  // The new picture, a narrow strip once open, no longer contains it.
  pictures.media["m"] = {100, 1000};
  EXPECT_FALSE(new_picture_covers(big, old, tall, pictures));
  // What the layer shows is not an item of its playlist any more: nothing of it stays to see.
  EXPECT_TRUE(new_picture_covers(big, old, showing(1, "Old", "gone"), pictures));
}

// One at a time on the whole show. O plays on layer 1 under what follows; N and K run out at 2 s
// into M on their own layer 3 or L on layer 2; A has nothing after it; R follows itself; F and H
// run out into G and J, which fade in over 0.5 s on layer 3 and on layer 2.
const char* kFollowShow = R"({
  "one_at_a_time": true, "one_at_a_time_per_output": false,
  "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 30}},
  "playlists": [
    {"id": "N", "layer": 3, "next": "M", "items": [{"id": "n", "media": "red"}]},
    {"id": "M", "layer": 3, "items": [{"id": "m", "media": "green"}]},
    {"id": "K", "layer": 3, "next": "L", "items": [{"id": "k", "media": "red"}]},
    {"id": "L", "layer": 2, "items": [{"id": "l", "media": "green"}]},
    {"id": "A", "layer": 3, "items": [{"id": "a", "media": "red"}]},
    {"id": "R", "layer": 3, "next": "R", "items": [{"id": "r", "media": "red"}]},
    {"id": "F", "layer": 3, "next": "G", "items": [{"id": "f", "media": "red"}]},
    {"id": "G", "layer": 3, "transition": {"type": "over", "ms": 500}, "items": [{"id": "g", "media": "green"}]},
    {"id": "H", "layer": 3, "next": "J", "items": [{"id": "h", "media": "red"}]},
    {"id": "J", "layer": 2, "transition": {"type": "fade", "ms": 500}, "items": [{"id": "j", "media": "green"}]},
    {"id": "O", "layer": 1, "items": [{"id": "o", "media": "blue"}]}]})";

// What follows a playlist on its own layer or another one takes over at the playlist's end, as
// without one at a time: the first one plays to that end, and the layers the new one ends go at
// that moment, not as it is queued ahead, and never the layer the new one plays on.
TEST(OneAtATime, WhatFollowsAPlaylistTakesOverAtItsEnd) {
  struct Case {
    const char* what;
    const char* first;  // on layer 3
    const char* after;  // asked after_playlist on layer 3 at 1.0, when not empty
    bool ends_o;        // the layers start what follows, which ends O on layer 1
  };
  const Case cases[] = {
      {"next on the same layer", "N", "", true},
      {"next on another layer", "K", "", true},
      {"after_playlist request", "A", "M", false},
      {"next is itself", "R", "", true},
      {"next on the same layer fading in over it", "F", "", true},
      {"next on another layer fading in", "H", "", true},
  };
  std::string alone = kFollowShow;
  alone.replace(alone.find("\"one_at_a_time\": true"), 21, "\"one_at_a_time\": false");
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(c.what) + ", lead " + std::to_string(lead) + (late ? ", late frame" : "");
        ShowDriver d(kFollowShow, lead), plain(alone, lead);
        const double end = lead + 2.0;  // the first playlist's end
        for (ShowDriver* s : {&d, &plain}) {
          ASSERT_TRUE(s->play_playlist("O", 1, 0.0)) << what;
          ASSERT_TRUE(s->play_playlist(c.first, 3, 0.0)) << what;
          // A late frame carries the layers from just before that end to just after it.
          if (late) s->missed = [end](double t) { return t > end - 0.4 && t < end + 0.3; };
        }
        double t = 0.0, u = 0.0;
        d.run(t, 1.0);
        plain.run(u, 1.0);
        if (*c.after) {
          PlayCommand cmd;
          cmd.target = PlayTarget{TargetKind::playlist, c.after, ""};
          cmd.layer = 3;
          cmd.when = When::after_playlist;
          std::string error;
          ASSERT_TRUE(d.layers.play(cmd, t, error)) << what << ": " << error;
          ASSERT_TRUE(plain.layers.play(cmd, u, error)) << what << ": " << error;
        }
        std::string found;
        const bool fine = d.run_checking(t, end + 1.5, [&](double now) {
          plain.run(u, now + 1e-9);
          if (d.shows(3) != plain.shows(3) || d.shows(2) != plain.shows(2))
            found = "layers 3 and 2 show '" + d.shows(3) + "', '" + d.shows(2) + "', without one at a time '" +
                    plain.shows(3) + "', '" + plain.shows(2) + "'";
          // O goes with the moment what follows shows; a late frame that finds the end past starts
          // that in the next frame, and O goes with it.
          const bool follows = now > end + lead + 1e-6 && (!d.shows(3).empty() || !d.shows(2).empty());
          const char* o = now < end - 1e-6 || !c.ends_o ? "o" : follows ? "" : nullptr;
          if (found.empty() && o && d.shows(1) != o) found = "layer 1 shows '" + d.shows(1) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

}  // namespace
