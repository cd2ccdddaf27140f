// Stacks played through the whole layer logic, frame by frame as the engine steps it: a stack in any
// playlist of a layer, a switch between two playlists of one layer during a round, and a looping
// stack that keeps the show's time whatever the frame times.
#include "server/show_layers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "show/json.h"
#include "show/program.h"
#include "tests/player/player_test_util.h"

namespace {

// What a layer started to show, and when (engine time).
struct Start {
  int32_t layer = 0;
  std::string playlist;
  std::string item;
  double at = 0.0;
};

std::string describe(const Start& s) {
  return "layer " + std::to_string(s.layer) + " " + s.playlist + "/" + s.item + " at " + std::to_string(s.at);
}

struct Show {
  std::vector<std::string> logs;
  std::vector<std::string> errors;
  ShowLayers layers{[this](const std::string& e) { errors.push_back(e); },
                    [this](const std::string& l) { logs.push_back(l); }};
  std::vector<Start> starts;
  std::map<int32_t, int64_t> serials;

  explicit Show(const std::string& program) { layers.take_new_program(program_from(program), 0.0); }

  void play(const std::string& playlist, double now, bool fade = false) {
    PlayCommand cmd;
    cmd.target = PlayTarget{TargetKind::playlist, playlist, ""};
    cmd.has_transition = fade;
    cmd.transition = Transition{true, 0.3, false};
    std::string error;
    EXPECT_TRUE(layers.play(cmd, now, error)) << error;
    record();
  }

  void tick(double t) {
    layers.tick(t);
    record();
  }

  void record() {
    for (const auto& [number, l] : layers.layers()) {
      const PlayState* s = l->player.shown();
      const int64_t serial = s ? s->serial : 0;
      if (serials[number] == serial) continue;
      serials[number] = serial;
      if (s) starts.push_back(Start{number, s->playlist, s->item.id, s->start_engine});
    }
  }

  std::vector<Start> starts_on(int32_t layer, double from, double until) const {
    std::vector<Start> out;
    for (const Start& s : starts)
      if (s.layer == layer && s.at >= from - 1e-9 && s.at < until) out.push_back(s);
    return out;
  }
};

// a and b (5 s pictures) form the stack, 2 rounds of 1 s, then c (1 s).
std::string stack_playlist(const std::string& id, const std::string& stack, bool loop) {
  return R"({"id": ")" + id + R"(", "layer": 4, "loop": )" + (loop ? "true" : "false") +
         R"(, "items": [{"id": "a", "media": "five", "group": ")" + stack +
         R"("}, {"id": "b", "media": "five", "group": ")" + stack + R"("}, {"id": "c", "media": "one"}],
          "stacks": [{"id": ")" + stack + R"(", "after": "seconds", "seconds": 1, "loops": 2}]})";
}

std::string two_playlists(const std::string& loop_stack) {
  return R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
             "playlists": [)" +
         stack_playlist("ONCE", "S", false) + ", " + stack_playlist("LOOP", loop_stack, true) + "]}";
}

void expect_starts(const std::vector<Start>& got, const std::vector<Start>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what << ": first " << (got.empty() ? "none" : describe(got.front()));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].playlist + "/" + got[i].item, want[i].playlist + "/" + want[i].item) << what << " " << i;
    EXPECT_NEAR(got[i].at, want[i].at, 1e-6) << what << " " << describe(got[i]);
  }
}

// What layer 4 starts from `from` on when playlist `id` (looping or not) with its stack starts at
// `from` and plays until `until`.
std::vector<Start> pass_starts(const std::string& id, bool loop, double from, double until) {
  std::vector<Start> out;
  for (double pass = from; pass < until; pass += 3.0) {
    for (const auto& [item, offset] : std::vector<std::pair<std::string, double>>{{"a", 0}, {"a", 1}, {"c", 2}})
      if (pass + offset < until) out.push_back(Start{4, id, item, pass + offset});
    if (!loop) break;
  }
  return out;
}

// ONCE is the first playlist on layer 4, LOOP the second; each has its own stack, or both one named
// S. A play of one of them, then maybe of the other during a round: the layer plays the rounds of
// the playlist it plays, c after them, and LOOP keeps looping; no round of the other comes back.
TEST(ShowLayersStacks, AStackRunsInWhicheverPlaylistOfItsLayerPlays) {
  struct Case {
    const char* what;
    std::string loop_stack;
    std::string first;
    std::string then;  // empty: none
    double switch_at;
  };
  const std::vector<Case> cases = {
      {"LOOP, its own stack T", "T", "LOOP", "", 0.0},
      {"LOOP, both stacks S", "S", "LOOP", "", 0.0},
      {"ONCE, then LOOP in the first round", "T", "ONCE", "LOOP", 0.5},
      {"ONCE, then LOOP in the first round, both S", "S", "ONCE", "LOOP", 0.5},
      {"ONCE, then LOOP in the second round, both S", "S", "ONCE", "LOOP", 1.5},
      {"LOOP, then ONCE in the second round, both S", "S", "LOOP", "ONCE", 1.5},
      {"LOOP, then ONCE in the first round", "T", "LOOP", "ONCE", 0.5},
  };
  const double until = 10.0;
  for (const Case& c : cases) {
    Show show(two_playlists(c.loop_stack));
    show.play(c.first, 0.0);
    size_t logs_before_switch = 0;
    for (int k = 1; k <= static_cast<int>(until * 30); ++k) {
      const double t = k / 30.0;
      if (!c.then.empty() && t > c.switch_at - 1e-9 && (k - 1) / 30.0 < c.switch_at - 1e-9) {
        logs_before_switch = show.logs.size();
        show.play(c.then, c.switch_at);
      }
      show.tick(t);
    }
    std::vector<Start> want;
    const double second_from = c.then.empty() ? until : c.switch_at;
    for (const Start& s : pass_starts(c.first, c.first == "LOOP", 0.0, second_from)) want.push_back(s);
    if (!c.then.empty())
      for (const Start& s : pass_starts(c.then, c.then == "LOOP", c.switch_at, until)) want.push_back(s);
    expect_starts(show.starts_on(4, 0.0, until), want, c.what);

    // The rounds of the playlist played last are logged, counted from the first.
    std::vector<std::string> rounds;
    for (size_t i = logs_before_switch; i < show.logs.size(); ++i)
      if (show.logs[i].rfind("stack ", 0) == 0) rounds.push_back(show.logs[i]);
    ASSERT_GE(rounds.size(), 2u) << c.what;
    const std::string& last = c.then.empty() ? c.first : c.then;
    const std::string stack = last == "LOOP" ? c.loop_stack : "S";
    EXPECT_EQ(rounds[0], "stack " + stack + " on layer 4 lasts 1.000000 s (round 1 of 2)") << c.what;
    EXPECT_EQ(rounds[1], "stack " + stack + " on layer 4 lasts 1.000000 s (round 2 of 2)") << c.what;
    EXPECT_TRUE(show.errors.empty()) << c.what << ": " << (show.errors.empty() ? "" : show.errors.front());
  }
}

// ONCE's stack (a on layer 4, b on layer 3, one round of 1 s) hands over to c with a 0.3 s fade.
// Early in that fade the client plays LOOP on layer 4, or HIGH on layer 5 whose stack takes layer 4
// for its clip y; either stack has ONCE's id or another. The stack ONCE's layer left is not asked
// for again: b is not started over, and only LOOP's own b comes to layer 3.
TEST(ShowLayersStacks, AStackItsLayerLeftIsNotAskedForAgainWhenAnotherComesIn) {
  struct Case {
    const char* what;
    std::string then;
    std::string stack;  // of LOOP or HIGH
    bool fade;
  };
  const std::vector<Case> cases = {
      {"HIGH's stack S takes layer 4", "HIGH", "S", true},
      {"HIGH's stack T takes layer 4", "HIGH", "T", true},
      {"LOOP's stack S fades in", "LOOP", "S", true},
      {"LOOP's stack S cuts in", "LOOP", "S", false},
      {"LOOP's stack T fades in", "LOOP", "T", true},
  };
  for (const Case& c : cases) {
    const std::string once =
        R"({"id": "ONCE", "layer": 4, "items": [{"id": "a", "media": "five", "group": "S"},
            {"id": "b", "media": "five", "group": "S"},
            {"id": "c", "media": "one", "transition": {"type": "fade", "ms": 300}}],
            "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]})";
    const std::string high = R"({"id": "HIGH", "layer": 5, "items": [{"id": "x", "media": "five", "group": ")" +
                             c.stack + R"("}, {"id": "y", "media": "five", "group": ")" + c.stack +
                             R"("}], "stacks": [{"id": ")" + c.stack + R"(", "after": "seconds", "seconds": 3}]})";
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
                  "playlists": [)" + once + ", " + stack_playlist("LOOP", c.stack, true) + ", " + high + "]}");
    show.play("ONCE", 0.0);
    for (int k = 1; k <= 90; ++k) {
      const double t = k / 60.0;
      if (k == 45) show.play(c.then, t, c.fade);
      show.tick(t);
    }
    std::vector<Start> want = {Start{3, "ONCE", "b", 0.0}};
    if (c.then == "LOOP") want.push_back(Start{3, "LOOP", "b", 0.75});
    expect_starts(show.starts_on(3, 0.0, 1.5), want, c.what);
    if (c.then == "HIGH") { EXPECT_EQ(show.layers.layer(3).player.shown(), nullptr) << c.what; }
  }
}

// ST loops (a and b in stack S, 2 rounds of 1 s, then c). A client's play, queued 0.05 s ahead as
// the engine does, starts a new pass: the round the layers queued ahead for the old pass's round end
// must not cut it short, also when a late frame finds both due.
TEST(ShowLayersStacks, AClientPlayDuringARoundTakesBackTheRoundQueuedAhead) {
  struct Case {
    const char* what;
    TargetKind kind;
    const char* target;
    double asked;
    bool late;  // the frame after the play is 0.15 s late, past the old round's end
  };
  const std::vector<Case> cases = {
      {"ST played anew", TargetKind::playlist, "ST", 0.5, false},
      {"ST anew, then a late frame", TargetKind::playlist, "ST", 0.9, true},
  };
  for (const Case& c : cases) {
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
                  "playlists": [)" + stack_playlist("ST", "S", true) + R"(], "chains": [{"id": "C", "playlists": ["ST"]}]})");
    show.layers.set_command_lead(0.05);
    show.play("ST", 0.0);
    const double starts = c.asked + 0.05;
    bool asked = false;
    for (double t = 1 / 60.0; t < starts + 1.9; t += 1 / 60.0) {
      if (!asked && t >= c.asked - 1e-9) {
        PlayCommand cmd;
        cmd.target = PlayTarget{c.kind, c.target, ""};
        std::string error;
        EXPECT_TRUE(show.layers.play(cmd, t, error)) << error;
        asked = true;
        if (c.late) t += 0.15;
      }
      show.tick(t);
      PlayTarget shown;
      if (t > starts + 0.1 && show.layers.layer(4).player.current_target(shown)) {
        ASSERT_EQ(shown.id, c.target) << c.what << " at " << t;
      }
    }
    const std::vector<Start> want = {Start{4, "ST", "a", starts}, Start{4, "ST", "a", starts + 1.0}};
    expect_starts(show.starts_on(4, 0.1, starts + 1.9), want, c.what);
  }
}

// ST loops: a and b in stack S (2 rounds of 1 s), then c (1 s): a pass every 3 s. Stepped at 30
// frames a second and at irregular frame times (some frames late by up to 0.75 s), every round on
// both layers of the stack and every c start on the 3 s grid, pass after pass.
TEST(ShowLayersStacks, ALoopingStackKeepsTheShowsTime) {
  struct Case {
    const char* what;
    bool irregular;
  };
  for (const Case& c : {Case{"30 frames a second", false}, Case{"irregular frames, some late", true}}) {
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
                  "playlists": [)" + stack_playlist("ST", "S", true) + "]}");
    const double t0 = 0.25;
    show.play("ST", t0);
    std::mt19937 random(38);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const int passes = 40;
    const double until = t0 + 3.0 * passes;
    double t = t0;
    int k = 0;
    while (t < until + 0.5) {
      if (c.irregular) {
        t += 1.0 / 60 + unit(random) / 60;
        if (unit(random) < 0.1) t += 0.75 * unit(random);
      } else {
        t = t0 + (++k) / 30.0;
      }
      show.tick(t);
    }
    expect_starts(show.starts_on(4, t0, until), pass_starts("ST", true, t0, until), c.what);
    std::vector<Start> clips;
    for (int pass = 0; pass < passes; ++pass)
      for (double offset : {0.0, 1.0}) clips.push_back(Start{3, "ST", "b", t0 + 3.0 * pass + offset});
    expect_starts(show.starts_on(3, t0, until), clips, std::string(c.what) + ", clip layer");

    std::vector<std::string> rounds;
    for (const std::string& line : show.logs)
      if (line.rfind("stack ", 0) == 0) rounds.push_back(line);
    ASSERT_GE(rounds.size(), 2u * passes) << c.what;
    for (int i = 0; i < 2 * passes; ++i)
      EXPECT_EQ(rounds[i], "stack S on layer 4 lasts 1.000000 s (round " + std::to_string(i % 2 + 1) + " of 2)")
          << c.what << " " << i;
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

// ST (a and b in stack S, 2 rounds of 1 s, then c of 1 s) played as the first playlist of chain C
// (then N on the same layer) or of group G: the rounds go on inside the chain or group, so the
// chain goes on to N after c, and ST's end is the group's.
TEST(ShowLayersStacks, AStacksRoundsGoOnInsideTheChainOrGroupThatPlaysIt) {
  struct Case {
    const char* what;
    TargetKind kind;
  };
  for (const Case& c : {Case{"chain", TargetKind::chain}, Case{"group", TargetKind::group}}) {
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
                  "playlists": [)" + stack_playlist("ST", "S", false) + R"(,
                    {"id": "N", "layer": 4, "items": [{"id": "n", "media": "one"}]}],
                  "chains": [{"id": "C", "playlists": ["ST", "N"]}],
                  "groups": [{"id": "G", "playlists": ["ST"]}]})");
    PlayCommand cmd;
    // A group plays each of its playlists on its layer, marked with the group.
    cmd.target = c.kind == TargetKind::chain ? PlayTarget{TargetKind::chain, "C", ""} : PlayTarget{TargetKind::playlist, "ST", ""};
    if (c.kind == TargetKind::group) cmd.group = "G";
    std::string error;
    ASSERT_TRUE(show.layers.play(cmd, 0.0, error)) << c.what << ": " << error;
    show.record();
    for (int k = 1; k <= 5 * 60; ++k) show.tick(k / 60.0);
    std::vector<Start> want = pass_starts("ST", false, 0.0, 3.0);
    if (c.kind == TargetKind::chain) want.push_back(Start{4, "N", "n", 3.0});
    expect_starts(show.starts_on(4, 0.0, 5.0), want, c.what);
    if (c.kind == TargetKind::group) {
      bool ended_in_group = false;
      for (const std::string& line : show.logs)
        if (line == "playlist ST ended by itself (group G)") ended_in_group = true;
      EXPECT_TRUE(ended_in_group) << c.what;
    }
    EXPECT_TRUE(show.errors.empty()) << c.what << ": " << (show.errors.empty() ? "" : show.errors.front());
  }
}

}  // namespace

// Layer 4 runs stack S of ST (a with b on layer 3, then c); P (one 5 s picture) is layer 3's own.
// The client plays P for the very moment a round begins: the round was queued ahead of the play (on
// time), so the play, asked after it, wins and holds layer 3 until the next round. So also when the
// two moments differ by rounding alone, and when a late frame left the rounds behind and the layers
// queue them one a frame to catch up, finding that round only after the play began.
TEST(ShowLayersStacks, AClientPlayAtTheMomentARoundBeginsHoldsTheClipLayer) {
  struct Case {
    const char* what;
    const char* rounds;  // stack S: its seconds and loops; the first member fades in 0.3 s when short
    double asked;        // engine time the play is asked, due 0.05 later (ST began at 0.05)
    double late_from;    // frames from here on jump to `late_to`; none when negative
    double late_to;
    double holds_until;  // the next round, which takes layer 3 back
  };
  const std::vector<Case> cases = {
      {"due a rounding before the round", R"("seconds": 1, "loops": 2)", 1.0 - 1e-12, -1, 0, 2.05},
      {"due a rounding after the round", R"("seconds": 1, "loops": 2)", 1.0 + 1e-12, -1, 0, 2.05},
      // Rounds of 0.2 s (0.5 less the fade), late from 0.1 to 1.5: they catch up from 0.75 on.
      {"a round found late", R"("seconds": 0.5, "loops": 0)", 1.5, 0.1, 1.5, 1.75},
  };
  for (const Case& c : cases) {
    const bool fades = c.late_from >= 0;
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
                  "playlists": [{"id": "ST", "layer": 4, "items": [{"id": "a", "media": "five", "group": "S")" +
              std::string(fades ? R"(, "transition": {"type": "fade", "ms": 300})" : "") +
              R"(}, {"id": "b", "media": "five", "group": "S"}, {"id": "c", "media": "one"}],
                    "stacks": [{"id": "S", "after": "seconds", )" + c.rounds + R"(}]},
                    {"id": "P", "layer": 3, "items": [{"id": "p", "media": "five"}]}]})");
    show.layers.set_command_lead(0.05);
    show.play("ST", 0.0);
    bool asked = false;
    for (int k = 1; k <= 150; ++k) {
      const double t = k / 60.0;
      if (c.late_from >= 0 && t > c.late_from && t < c.late_to - 1e-9) continue;
      if (!asked && t >= c.asked - 1e-9) {
        show.play("P", c.asked);
        asked = true;
      }
      show.tick(t);
      if (t > c.asked + 0.05 + 0.02 && t < c.holds_until - 0.02) {
        ASSERT_EQ(show.layers.layer(3).player.current_item_id(), "p") << c.what << " at " << t;
      }
    }
    EXPECT_TRUE(asked) << c.what;
  }
}

// A (layer 2) has its own stack SA; B (layer 3) a stack SB whose b2 plays on layer 2. Both are asked
// in one frame, A first, so that A starts on layer 2 in the very tick in which B's stack takes that
// layer, at once or, with a command lead, in the players' step. B, asked later, takes layer 2 and A
// never shows there: no round of SA is logged for layer 2 or queued to come back.
TEST(ShowLayersStacks, APlaylistAHigherStackTakesInItsFirstTickRunsNoRound) {
  struct Ask {
    double at;
    const char* playlist;
    When when;
  };
  struct Case {
    const char* what;
    double lead;
    std::vector<Ask> asks;
    double b2_at;  // a moment at which B's stack holds layer 2
  };
  const std::vector<Case> cases = {
      {"no command lead", 0.0, {{0.0, "A", When::now}, {0.0, "B", When::now}}, 0.5},
      {"both landing in a later frame", 0.05, {{0.0, "A", When::now}, {0.0, "B", When::now}}, 0.5},
  };
  for (const Case& c : cases) {
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}},
      "playlists": [
        {"id": "A", "layer": 2, "items": [{"id": "a1", "media": "five", "group": "SA"},
                                          {"id": "a2", "media": "five", "group": "SA"}],
         "stacks": [{"id": "SA", "after": "seconds", "seconds": 0.5, "loops": 0}]},
        {"id": "B", "layer": 3, "items": [{"id": "b1", "media": "five", "group": "SB"},
                                          {"id": "b2", "media": "five", "group": "SB"}],
         "stacks": [{"id": "SB", "after": "seconds", "seconds": 1, "loops": 1}]}]})");
    show.layers.set_command_lead(c.lead);
    size_t next = 0;
    for (int k = 0; k <= 90; ++k) {
      const double t = k / 60.0;
      for (; next < c.asks.size() && c.asks[next].at <= t + 1e-9; ++next) {
        PlayCommand cmd;
        cmd.target = PlayTarget{TargetKind::playlist, c.asks[next].playlist, ""};
        cmd.when = c.asks[next].when;
        std::string error;
        EXPECT_TRUE(show.layers.play(cmd, t, error)) << c.what << ": " << error;
      }
      show.tick(t);
      if (std::fabs(t - c.b2_at) < 1e-9) {
        EXPECT_EQ(show.layers.layer(2).player.current_item_id(), "b2") << c.what;
      }
    }
    for (const std::string& line : show.logs) EXPECT_NE(line.rfind("stack SA on layer 2", 0), 0u) << c.what;
    for (const QueuedCommand& q : show.layers.layer(2).player.queued_commands())
      EXPECT_NE(q.state.playlist, "A") << c.what << ": a round of A queued at " << q.time;
  }
}

// A (layer 2) leads an endless stack SA with a2 on layer 1; an after_clip switch to A is asked on
// layer 2, then B (layer 3, looping, fading in) is played, and its stack SB takes layer 2 for b2. The
// switch, asked before B, waits behind B's rounds: at b2's end it comes in for a moment in the
// players' step, and B's next pass takes layer 2 back in the same tick. A showed there for no frame,
// so its stack asks no clip of layer 1: a2 must not come back there while B holds layer 2.
TEST(ShowLayersStacks, AnAfterSwitchAHigherStackTakesBackInTheSameTickAsksNoClip) {
  struct Case {
    const char* what;
    double lead;
    int switch_at;  // frames
    int b_at;
  } cases[] = {
      {"switch asked in A's second round", 0.0, 158, 176},
      {"switch asked in A's first round", 0.0, 60, 100},
      {"with a command lead", 0.05, 158, 176},
  };
  for (const Case& c : cases) {
    Show show(R"({"media": {"m0": {"path": "m0.png", "duration": 0.6}, "m2": {"path": "m2.png", "duration": 2.4}},
      "playlists": [
        {"id": "A", "layer": 2, "transition": {"type": "fade", "ms": 300},
         "items": [{"id": "a1", "media": "m2", "group": "SA"}, {"id": "a2", "media": "m2", "group": "SA"}],
         "stacks": [{"id": "SA", "after": "longest", "loops": 0}]},
        {"id": "B", "layer": 3, "loop": true, "transition": {"type": "fade", "ms": 300},
         "items": [{"id": "b1", "media": "m0", "group": "SB"}, {"id": "b2", "media": "m0", "group": "SB"}],
         "stacks": [{"id": "SB", "after": "shortest", "loops": 1}]}]})");
    show.layers.set_command_lead(c.lead);
    for (int k = 0; k <= c.b_at + 60; ++k) {
      const double t = k / 60.0;
      if (k == 0) show.play("A", t);
      if (k == c.switch_at) {
        PlayCommand cmd;
        cmd.target = PlayTarget{TargetKind::playlist, "A", ""};
        cmd.when = When::after_clip;
        cmd.has_transition = true;
        cmd.transition = Transition{true, 0.3, false};
        std::string error;
        EXPECT_TRUE(show.layers.play(cmd, t, error)) << c.what << ": " << error;
      }
      if (k == c.b_at) show.play("B", t);
      show.tick(t);
      // From a moment after B took layer 2 and a2 had its fade to end.
      if (k >= c.b_at + 24 && show.layers.layer(2).player.current_item_id() == "b2") {
        EXPECT_EQ(show.layers.layer(1).player.current_item_id(), "") << c.what << " at " << t;
      }
    }
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}

namespace {

// What each layer shows: playlist/item from when (engine time), "" for an empty layer.
std::map<int32_t, std::string> showing(const ShowLayers& layers) {
  std::map<int32_t, std::string> out;
  for (const auto& [number, l] : layers.layers()) {
    const PlayState* s = l->player.shown();
    out[number] = s ? s->playlist + "/" + s->item.id + " from " + std::to_string(s->start_engine) : "";
  }
  return out;
}

size_t rounds_logged(const Show& show) {
  return size_t(std::count_if(show.logs.begin(), show.logs.end(),
                              [](const std::string& line) { return line.rfind("stack ", 0) == 0; }));
}

// A play of `target` at 0, in a show stepped every frame and in one that misses the frames after
// `late_from` up to its late frame at `late_to`.
struct LateCase {
  const char* what;
  TargetKind kind;
  const char* target;
  double late_from;
  double late_to;
};

// After the late tick every layer shows what it shows on time, and the rounds of the stack passes
// the frame held are logged; so at the end, when the log is the same all through with `same_log`.
void expect_late_frame_as_on_time(const std::string& program, const LateCase& c, bool same_log) {
  Show on_time(program), late(program);
  for (Show* show : {&on_time, &late}) {
    PlayCommand cmd;
    cmd.target = PlayTarget{c.kind, c.target, ""};
    std::string error;
    ASSERT_TRUE(show->layers.play(cmd, 0.0, error)) << c.what << ": " << error;
  }
  // Frames on a 1/100 s grid keep every moment of the show clear of a frame.
  bool checked = false;
  for (int k = 1; k <= 150; ++k) {
    const double t = k / 100.0 + 0.005;
    on_time.tick(t);
    if (t > c.late_from && t < c.late_to) continue;
    late.tick(t);
    if (t > c.late_to && !checked) {
      checked = true;
      EXPECT_EQ(showing(late.layers), showing(on_time.layers)) << c.what << ", after the late frame at " << t;
      EXPECT_EQ(rounds_logged(late), rounds_logged(on_time)) << c.what << ", after the late frame at " << t;
    }
  }
  EXPECT_EQ(showing(late.layers), showing(on_time.layers)) << c.what << ", at the end";
  if (same_log) { EXPECT_EQ(late.logs, on_time.logs) << c.what; }
}

// Layer 2 plays stack S (q on layer 2, r on clip layer 1, which LOW places) for one round of 0.2 s,
// then what follows it: P after Q in chain C, or the item p after the stack in the looping playlist
// L; and then the stack again, a pass every 0.4 s. A late frame finds the round over: the layer
// leaves the stack from the round's end and goes on as on time, through what follows and into the
// stack's next pass, however many of them the frame held.
TEST(ShowLayersStacks, ALayerLeavingAStackInALateFrameGoesOnAsOnTime) {
  const std::vector<LateCase> cases = {
      {"chain, into its next playlist", TargetKind::chain, "C", 0.1, 0.5},
      {"chain, into the stack's next pass", TargetKind::chain, "C", 0.1, 0.7},
      {"chain, over a whole pass", TargetKind::chain, "C", 0.1, 0.85},
      {"looping playlist, into the item after the stack", TargetKind::playlist, "L", 0.3, 0.7},
      {"looping playlist, into the stack's next pass", TargetKind::playlist, "L", 0.3, 0.9},
      {"looping playlist, over a whole pass", TargetKind::playlist, "L", 0.3, 1.05},
  };
  const std::string program = R"({"media": {"five": {"path": "five.png", "duration": 5},
                                            "fifth": {"path": "fifth.png", "duration": 0.2}},
    "playlists": [
      {"id": "P", "layer": 2, "items": [{"id": "p", "media": "fifth"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "five", "group": "S"},
                                        {"id": "r", "media": "five", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.2, "loops": 1}]},
      {"id": "L", "layer": 2, "loop": true,
       "items": [{"id": "q", "media": "five", "group": "S"}, {"id": "r", "media": "five", "group": "S"},
                 {"id": "p", "media": "fifth"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.2, "loops": 1}]},
      {"id": "LOW", "layer": 1, "items": [{"id": "low", "media": "five"}]}],
    "chains": [{"id": "C", "playlists": ["P", "Q"], "loop": true}]})";
  for (const LateCase& c : cases) expect_late_frame_as_on_time(program, c, true);
}

// What each layer shows, as `showing` does, and whether it stands paused.
std::map<int32_t, std::string> showing_paused(const ShowLayers& layers) {
  std::map<int32_t, std::string> out = showing(layers);
  for (const auto& [number, l] : layers.layers())
    if (l->player.is_paused()) out[number] += " paused";
  return out;
}

// P3's stack S (P3i0 on layer 3, P3i1 on clip layer 2) ends at 2.15 and hands over to P0 on layer 1,
// whose own hand-over queues P3's next pass (from 2.65) in the same tick. A late frame at 2.225 finds
// the stack over; the operator, who saw it still playing, pauses layer 3's stack in that frame, which
// lands at 2.275, and the next frame comes late again. On time the clip ended with its leader, so the
// pause found both layers empty and holds nothing: the next pass plays on both layers. Late, the clip
// waited a tick for its end (the next pass, ahead, asked for its layer), and the pause held it there;
// nor may the pause, landing on an empty leader, take the next pass's clip back.
TEST(ShowLayersStacks, AClipLetGoInALateFrameIsNotHeldByAPauseLandingAfter) {
  const std::string program = R"({"media": {"m1": {"path": "m1.png", "duration": 0.8}},
    "playlists": [
      {"id": "P0", "layer": 1, "next": "P3", "items": [{"id": "P0i0", "media": "m1"}]},
      {"id": "P3", "layer": 3, "next": "P0", "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "P3i0", "media": "m1", "group": "S"}, {"id": "P3i1", "media": "m1", "loops": 2, "group": "S"}],
       "stacks": [{"id": "S", "after": "longest", "loops": 1}]}]})";
  struct Case {
    const char* what;
    double late_to;  // the second late frame, after the pause landed
  } cases[] = {{"before the next pass", 2.6}, {"in the next pass's fade", 2.735}, {"after it", 2.995}};
  for (const Case& c : cases) {
    Show on_time(program), late(program);
    for (Show* show : {&on_time, &late}) {
      show->layers.set_command_lead(0.05);
      show->play("P0", 0.0);
    }
    for (int k = 1; k <= 320; ++k) {
      const double t = k / 100.0 + 0.005;
      const bool skipped = (t > 1.5 && t < 2.22) || (t > 2.23 && t < c.late_to);
      for (Show* show : {&on_time, &late}) {
        if (show == &late && skipped) continue;
        if (k == 222) {  // 2.225
          TransportCommand pause;
          pause.action = TransportAction::pause;
          pause.layer = 3;
          std::string error;
          EXPECT_TRUE(show->layers.transport(pause, t, error)) << error;
        }
        show->tick(t);
      }
      if (!skipped && k > 222) {
        ASSERT_EQ(showing_paused(late.layers), showing_paused(on_time.layers)) << c.what << " at " << t;
      }
    }
    EXPECT_EQ(on_time.layers.layers().at(2)->player.current_item_id(), "P3i1") << c.what;
  }
}

// The same rule where a next playlist follows: NQ's stack S (one round of 0.2 s) is all of NQ, whose
// next playlist is NP (p, 0.2 s), whose next is NQ again. A late frame finds the round over: NQ ends
// from the round's end, and its next playlist, queued for then, plays in the same tick, on through
// every pass the frame held, as on time: not taken only in the tick after, leaving the layer empty
// in the frame after the late one, and every pass the frame held a tick late.
TEST(ShowLayersStacks, ANextPlaylistAfterAStackFoundOverInALateFrameComesAsOnTime) {
  const std::vector<LateCase> cases = {
      {"into the next playlist", TargetKind::playlist, "NP", 0.1, 0.5},
      {"into the stack's next pass", TargetKind::playlist, "NP", 0.1, 0.7},
      {"over a whole pass", TargetKind::playlist, "NP", 0.1, 0.85},
  };
  const std::string program = R"({"media": {"five": {"path": "five.png", "duration": 5},
                                            "fifth": {"path": "fifth.png", "duration": 0.2}},
    "playlists": [
      {"id": "NP", "layer": 2, "next": "NQ", "items": [{"id": "p", "media": "fifth"}]},
      {"id": "NQ", "layer": 2, "next": "NP", "items": [{"id": "q", "media": "five", "group": "S"},
                                                       {"id": "r", "media": "five", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.2, "loops": 1}]},
      {"id": "LOW", "layer": 1, "items": [{"id": "low", "media": "five"}]}]})";
  // On time the next playlist is handed over ahead of the round's end, in a late frame it follows
  // the end: the log may differ in that.
  for (const LateCase& c : cases) expect_late_frame_as_on_time(program, c, false);
}

}  // namespace

// P loops; its items a and b form stack S (b on layer 5) and a fades in over 0.3 s. With one round,
// each pass of P runs it once; with endless rounds, P's first pass runs them. The next pass or round
// fades in so as to end with the round, but a pass does not fade out before it has come in, and what
// follows a round no longer than the fade begins at its end: they follow each other every `every`
// seconds, the pictures moving in each, and each round is logged once. A round no longer than the
// fade used to begin the next pass where it began itself, in every frame, or its next round never.
TEST(ShowLayersStacks, ARoundNoLongerThanTheFadeIntoItsStackGoesOnRoundAfterRound) {
  struct Case {
    const char* what;
    double seconds;  // the round
    int loops;       // 1: one round a pass; 0: endless rounds
    double every;    // one round after another
  };
  const std::vector<Case> cases = {
      {"pass: round shorter than the fade", 0.2, 1, 0.2},
      {"pass: round as long as the fade", 0.3, 1, 0.3},
      {"pass: round longer than the fade, shorter than two", 0.4, 1, 0.3},
      {"pass: round longer than two fades", 0.8, 1, 0.5},
      {"rounds: shorter than the fade", 0.2, 0, 0.2},
      {"rounds: as long as the fade", 0.3, 0, 0.3},
      // A round queued ahead comes in over one still fading in, as a play would.
      {"rounds: longer than the fade", 0.4, 0, 0.1},
      {"rounds: longer than two fades", 0.8, 0, 0.5},
  };
  for (const Case& c : cases) {
    for (const int frames : {60, 30, 0}) {  // 0: irregular frames, some late by up to 0.75 s
      const std::string what = std::string(c.what) + ", " +
                               (frames ? std::to_string(frames) + " frames a second" : "irregular frames");
      Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}},
                    "playlists": [{"id": "P", "layer": 6, "loop": true, "items": [
                      {"id": "a", "media": "five", "group": "S", "transition": {"type": "fade", "ms": 300}},
                      {"id": "b", "media": "five", "group": "S"}],
                      "stacks": [{"id": "S", "after": "seconds", "seconds": )" +
                std::to_string(c.seconds) + R"(, "loops": )" + std::to_string(c.loops) + R"(}]}]})");
      show.play("P", 0.0);
      std::mt19937 random(17);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      const double until = 6.0;
      for (double t = 0.0, before = 0.0; t < until; before = t) {
        if (frames) {
          t = std::round(t * frames + 1) / frames;
        } else {
          t += 1.0 / 60 + unit(random) / 60;
          if (unit(random) < 0.1) t += 0.75 * unit(random);
        }
        show.tick(t);
        // The pass begun last is the one shown, its picture where its start puts it. The layers
        // find a round over after the players' step, so the frame in which a pass begins may still
        // show the one before it.
        const double begun = std::floor(t / c.every) * c.every;
        if (before < begun + 1e-3 || begun + c.every - t < 1e-3) continue;
        const PlayState* s = show.layers.layer(6).player.shown();
        const std::vector<Picture>& pictures = show.layers.layer(6).pictures;
        if (!s || std::fabs(s->start_engine - begun) > 1e-6 || pictures.empty() ||
            std::fabs(pictures.back().position - (t - begun)) > 1e-6) {
          ADD_FAILURE() << what << " at " << t << ": shows the pass begun at " << (s ? s->start_engine : -1.0)
                        << ", its picture at " << (pictures.empty() ? -1.0 : pictures.back().position);
          break;
        }
      }
      std::vector<Start> leader, clips;
      const double last = until - 0.01;  // a pass due at `until` may begin in its frame or not
      for (int pass = 0; pass * c.every < last; ++pass) {
        leader.push_back(Start{6, "P", "a", pass * c.every});
        clips.push_back(Start{5, "P", "b", pass * c.every});
      }
      if (frames) {
        expect_starts(show.starts_on(6, 0.0, last), leader, what);
        expect_starts(show.starts_on(5, 0.0, last), clips, what + ", clip layer");
      } else {
        // A late frame shows only the last of the passes it finds begun: each one seen is on time.
        for (const int32_t layer : {6, 5})
          for (const Start& s : show.starts_on(layer, 0.0, last)) {
            const double k = std::round(s.at / c.every);
            EXPECT_NEAR(s.at, k * c.every, 1e-6) << what << ": " << describe(s);
          }
      }
      std::vector<std::string> rounds;
      for (const std::string& line : show.logs)
        if (line.rfind("stack S", 0) == 0) rounds.push_back(line);
      if (frames) {
        EXPECT_EQ(rounds.size(), show.starts_on(6, 0.0, until + 1.0).size()) << what;
      }
      for (size_t i = 0; i < rounds.size(); ++i)
        EXPECT_EQ(rounds[i], "stack S on layer 6 lasts " + std::to_string(c.seconds) + " s (round " +
                                 (c.loops == 1 ? std::string("1 of 1") : std::to_string(i + 1) + " of many") + ")")
            << what;
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}

namespace {

// P loops; its items a and b form stack S (one round of 0.3 s, b on layer 5) and a fades in over 0.3 s,
// as long as the round. A late frame that finds the first pass's round over goes on pass after pass
// from there, every 0.3 s as on time: the pass after it, its fade begun where the round began, used to
// be taken for that round, and the layer stood in it for good.
TEST(ShowLayersStacks, ALateFrameFindingARoundAsLongAsItsFadeOverGoesOnPassAfterPass) {
  for (const double late : {0.7, 0.8, 0.95}) {
    const std::string what = "late frame to " + std::to_string(late);
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "short": {"path": "short.png", "duration": 0.4}},
                  "playlists": [{"id": "Q", "layer": 6, "next": "P", "items": [{"id": "q", "media": "short"}]},
                    {"id": "P", "layer": 6, "loop": true, "items": [
                    {"id": "a", "media": "five", "group": "S", "transition": {"type": "fade", "ms": 300}},
                    {"id": "b", "media": "five", "group": "S"}],
                    "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3, "loops": 1}]}]})");
    show.play("Q", 0.0);
    for (int k = 1; k / 60.0 < 0.3; ++k) show.tick(k / 60.0);
    show.tick(late);
    for (int k = 1; late + k / 60.0 < 2.5; ++k) show.tick(late + k / 60.0);
    const PlayState* s = show.layers.layer(6).player.shown();
    EXPECT_TRUE(s && s->playlist == "P" && s->start_engine > 2.0 && s->start_engine < 2.5 + 1e-6)
        << what << ": shows the pass begun at " << (s ? s->start_engine : -1.0);
  }
}

// Layer 4's playlists, each played twice by a chain: its stack S (a, with b on clip layer 3) runs one
// or two rounds of 0.5 s, alone, first or in the middle of the playlist (x and c are 0.5 s each); in
// OUT a fades out over 0.2 s at its end. ALSO is ONE under another id, its stack of the same id.
// N (n, 0.5 s) follows ONE twice in C_ONE_N. Each item cuts in, or fades in over 0.3 s.
std::string twice_show(bool fade) {
  const std::string pl = std::string(R"("layer": 4)") + (fade ? R"(, "transition": {"type": "fade", "ms": 300})" : "");
  auto stack = [](int loops) {
    return R"("stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": )" + std::to_string(loops) + "}]";
  };
  const std::string a = R"({"id": "a", "media": "five", "group": "S"}, {"id": "b", "media": "five", "group": "S"})";
  return R"({"media": {"five": {"path": "five.png", "duration": 5}, "half": {"path": "half.png", "duration": 0.5}},
    "playlists": [
      {"id": "ONE", )" + pl + R"(, "items": [)" + a + "], " + stack(1) + R"(},
      {"id": "ALSO", )" + pl + R"(, "items": [)" + a + "], " + stack(1) + R"(},
      {"id": "TWO", )" + pl + R"(, "items": [)" + a + "], " + stack(2) + R"(},
      {"id": "FIRST", )" + pl + R"(, "items": [)" + a + R"(, {"id": "c", "media": "half"}], )" + stack(1) + R"(},
      {"id": "MID", )" + pl + R"(, "items": [{"id": "x", "media": "half"}, )" + a +
         R"(, {"id": "c", "media": "half"}], )" + stack(1) + R"(},
      {"id": "OUT", )" + pl + R"(, "items": [{"id": "a", "media": "five", "group": "S", "end": "fade_out", "end_fade_ms": 200},
         {"id": "b", "media": "five", "group": "S"}], )" + stack(1) + R"(},
      {"id": "N", )" + pl + R"(, "items": [{"id": "n", "media": "half"}]}],
    "chains": [{"id": "C_ONE", "playlists": ["ONE", "ONE"]}, {"id": "C_TWO", "playlists": ["TWO", "TWO"]},
               {"id": "C_FIRST", "playlists": ["FIRST", "FIRST"]}, {"id": "C_MID", "playlists": ["MID", "MID"]},
               {"id": "C_ONE_N", "playlists": ["ONE", "ONE", "N"]}, {"id": "C_OUT", "playlists": ["OUT", "OUT"]},
               {"id": "C_ALSO", "playlists": ["ONE", "ALSO"]}]})";
}

// A chain of one playlist twice plays the whole playlist, every round of its stack included, then
// the whole playlist again, then what follows the chain: N, or nothing, and the layer ends. The
// second member's stack runs rounds of its own, not ended by the first member's last round end. A
// fade into each item begins so as to be in by the item's moment, but never before the item it
// leaves has come in. A late frame over the step from one member to the next leaves the layers as on
// time from then on.
TEST(ShowLayersStacks, AChainPlayingOnePlaylistTwiceRunsEveryRoundOfBothMembers) {
  struct Course {
    std::vector<std::pair<std::string, double>> leader;  // playlist/item on layer 4, and when
    std::vector<double> rounds;                          // b on layer 3
    double end;                                          // the chain's end: layer 4 stands empty
    double step;                                         // the second member's start
  };
  struct Case {
    const char* chain;
    Course cut, fading;
  };
  const std::vector<Case> cases = {
      {"C_ONE",
       {{{"ONE/a", 0.0}, {"ONE/a", 0.5}}, {0.0, 0.5}, 1.0, 0.5},
       {{{"ONE/a", 0.0}, {"ONE/a", 0.3}}, {0.0, 0.3}, 0.8, 0.3}},
      {"C_TWO",
       {{{"TWO/a", 0.0}, {"TWO/a", 0.5}, {"TWO/a", 1.0}, {"TWO/a", 1.5}}, {0.0, 0.5, 1.0, 1.5}, 2.0, 1.0},
       {{{"TWO/a", 0.0}, {"TWO/a", 0.2}, {"TWO/a", 0.5}, {"TWO/a", 0.7}}, {0.0, 0.2, 0.5, 0.7}, 1.2, 0.5}},
      {"C_FIRST",
       {{{"FIRST/a", 0.0}, {"FIRST/c", 0.5}, {"FIRST/a", 1.0}, {"FIRST/c", 1.5}}, {0.0, 1.0}, 2.0, 1.0},
       {{{"FIRST/a", 0.0}, {"FIRST/c", 0.3}, {"FIRST/a", 0.5}, {"FIRST/c", 0.8}}, {0.0, 0.5}, 1.3, 0.5}},
      {"C_MID",
       {{{"MID/x", 0.0}, {"MID/a", 0.5}, {"MID/c", 1.0}, {"MID/x", 1.5}, {"MID/a", 2.0}, {"MID/c", 2.5}},
        {0.5, 2.0}, 3.0, 1.5},
       {{{"MID/x", 0.0}, {"MID/a", 0.2}, {"MID/c", 0.5}, {"MID/x", 0.7}, {"MID/a", 0.9}, {"MID/c", 1.2}},
        {0.2, 0.9}, 1.7, 0.7}},
      {"C_ONE_N",
       {{{"ONE/a", 0.0}, {"ONE/a", 0.5}, {"N/n", 1.0}}, {0.0, 0.5}, 1.5, 0.5},
       {{{"ONE/a", 0.0}, {"ONE/a", 0.3}, {"N/n", 0.6}}, {0.0, 0.3}, 1.1, 0.3}},
      {"C_OUT",
       {{{"OUT/a", 0.0}, {"OUT/a", 0.5}}, {0.0, 0.5}, 1.0, 0.5},
       {{{"OUT/a", 0.0}, {"OUT/a", 0.3}}, {0.0, 0.3}, 0.8, 0.3}},
      {"C_ALSO",
       {{{"ONE/a", 0.0}, {"ALSO/a", 0.5}}, {0.0, 0.5}, 1.0, 0.5},
       {{{"ONE/a", 0.0}, {"ALSO/a", 0.3}}, {0.0, 0.3}, 0.8, 0.3}},
  };
  for (const Case& c : cases) {
    for (const bool fade : {false, true}) {
      const Course& course = fade ? c.fading : c.cut;
      const std::string what = std::string(c.chain) + (fade ? ", fading" : ", cut");
      Show on_time(twice_show(fade)), late(twice_show(fade));
      for (Show* show : {&on_time, &late}) {
        PlayCommand cmd;
        cmd.target = PlayTarget{TargetKind::chain, c.chain, ""};
        std::string error;
        ASSERT_TRUE(show->layers.play(cmd, 0.0, error)) << what << ": " << error;
        show->record();
      }
      // Frames on a 1/100 s grid keep every moment of the show clear of a frame; the late show misses
      // those from 0.1 s before the step to 0.1 s after it.
      bool told = false;
      for (int k = 1; k / 100.0 < course.end + 0.5; ++k) {
        const double t = k / 100.0 + 0.005;
        on_time.tick(t);
        const bool plays = on_time.layers.layer(4).player.shown() != nullptr;
        if (plays != (t < course.end) && !told) {
          told = true;
          ADD_FAILURE() << what << ": at " << t << (plays ? " layer 4 plays on after the chain" : " layer 4 stands empty");
        }
        if (t > course.step - 0.1 && t < course.step + 0.1) continue;
        late.tick(t);
        if (t > course.step) {
          ASSERT_EQ(showing(late.layers), showing(on_time.layers)) << what << ", late, at " << t;
        }
      }
      // Each round's b comes with its a, from the same playlist.
      std::vector<Start> leader, clips;
      for (const auto& [item, at] : course.leader) {
        leader.push_back(Start{4, item.substr(0, item.find('/')), item.substr(item.find('/') + 1), at});
        if (std::count(course.rounds.begin(), course.rounds.end(), at)) clips.push_back(Start{3, leader.back().playlist, "b", at});
      }
      expect_starts(on_time.starts_on(4, 0.0, course.end + 1.0), leader, what);
      expect_starts(on_time.starts_on(3, 0.0, course.end + 1.0), clips, what + ", clip layer");
      for (Show* show : {&on_time, &late}) {
        EXPECT_EQ(show->layers.layer(4).player.shown(), nullptr) << what << ": the chain ended";
        EXPECT_EQ(show->layers.layer(3).player.shown(), nullptr) << what << ": the clip ended with it";
        EXPECT_TRUE(show->errors.empty()) << what << ": " << (show->errors.empty() ? "" : show->errors.front());
      }
      EXPECT_EQ(rounds_logged(on_time), course.rounds.size()) << what;
      EXPECT_EQ(rounds_logged(late), rounds_logged(on_time)) << what;
    }
  }
}

}  // namespace

// LOOP on layer 5 leads stack L, whose clip takes layer 4; ONCE, played on layer 4 during L's round,
// leads stack S there (2 rounds of 1 s). A clip LOOP's next pass asks of layer 4, queued for after
// ONCE's rounds, keeps none of them off: ONCE's second round begins 1 s after its first and c after
// that, whenever LOOP's round ends.
TEST(ShowLayersStacks, APlayQueuedForAfterARoundKeepsNoRoundOff) {
  for (const double round : {4.0, 6.0}) {
    const std::string loop_round = std::to_string(round);
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "nine": {"path": "nine.png", "duration": 9},
                            "one": {"path": "one.png", "duration": 1}},
                  "playlists": [{"id": "LOOP", "layer": 5, "loop": true,
                                 "items": [{"id": "x", "media": "nine", "group": "L"}, {"id": "y", "media": "nine", "group": "L"}],
                                 "stacks": [{"id": "L", "after": "seconds", "seconds": )" + loop_round + R"(, "loops": 1}]},
                                )" + stack_playlist("ONCE", "S", false) + R"(]})");
    show.play("LOOP", 0.0);
    for (double t = 1 / 60.0; t < 3.4; t += 1 / 60.0) {
      if (std::fabs(t - 0.5) < 1 / 120.0) show.play("ONCE", t);
      show.tick(t);
    }
    const double played = 30 / 60.0;
    const std::vector<Start> want = {Start{4, "ONCE", "a", played}, Start{4, "ONCE", "a", played + 1.0},
                                     Start{4, "ONCE", "c", played + 2.0}};
    expect_starts(show.starts_on(4, 0.1, 3.4), want, "LOOP's round of " + loop_round + " s");
  }
}

// P on layer 3 goes from p0 into its stack S at 1 s, whose clip p2 is asked of layer 2, where M plays;
// or P runs S round after round from the start, its next round queued for 1 s, and M is played on
// layer 2 as K comes. K's stack takes layer 3 for its clip k1 before that moment, so P leaves there
// and p2 never comes again: M plays on. Where K came in within the tick that brought its clip in
// (played with no lead, or switched in by the schedule) and that tick was the last before 1 s (a
// frame before it, or a late frame over K's moment), the tick still asked p2 of layer 2 for what layer
// 3 no longer plays; the next step brought p2 in over M and the stack P had left let it go at once.
TEST(ShowLayersStacks, AStackALayerWasToGoOnIntoAsksNoClipOnceAHigherStackTakesTheLayer) {
  struct Case {
    const char* what;
    bool rounds;     // P runs its stack's rounds, else goes on into it
    bool scheduled;  // K switched in by the schedule at `at`, else played then
    double lead;
    double at;
    double late_from;  // the frames after it are missed up to the one before 1 s; none when 0
  } cases[] = {
      {"played a frame before, no lead", false, false, 0.0, 0.995, 0.0},
      {"switched in a frame before", false, true, 0.0, 0.99, 0.0},
      {"switched in within a late frame", false, true, 0.0, 0.7, 0.6},
      {"played in a late frame, landing after a lead", false, false, 0.05, 0.605, 0.6},
      {"next round, played a frame before, no lead", true, false, 0.0, 0.995, 0.0},
      {"next round, switched in within a late frame", true, true, 0.0, 0.7, 0.6},
  };
  for (const Case& c : cases) {
    const std::string p = c.rounds ? R"({"id": "P", "layer": 3, "items": [{"id": "p1", "media": "five", "group": "S"},
                                          {"id": "p2", "media": "five", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": 0}]})"
                                   : R"({"id": "P", "layer": 3, "items": [{"id": "p0", "media": "one"},
                                          {"id": "p1", "media": "five", "group": "S"},
                                          {"id": "p2", "media": "five", "group": "S"}],
         "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]})";
    Show show(R"({"media": {"five": {"path": "five.png", "duration": 5}, "one": {"path": "one.png", "duration": 1}},
      "playlists": [
        {"id": "M", "layer": 2, "items": [{"id": "m", "media": "five"}]}, )" + p + R"(,
        {"id": "K", "layer": 4, "items": [{"id": "k0", "media": "five", "group": "SK"},
                                          {"id": "k1", "media": "five", "group": "SK"}],
         "stacks": [{"id": "SK", "after": "seconds", "seconds": 2, "loops": 1}]}]})");
    if (!c.rounds) show.play("M", 0.0);
    show.play("P", 0.0);
    show.layers.set_command_lead(c.lead);
    if (c.scheduled) {
      ScheduledSwitch k;
      k.id = "k";
      k.time = c.at;
      k.target = PlayTarget{TargetKind::playlist, "K", ""};
      k.when = When::after_clip;  // on its empty layer, a play at its moment
      show.layers.schedule({k});
    }
    std::string fault;
    for (int f = 0; f <= 160 && fault.empty(); ++f) {
      const double t = f / 100.0 + 0.005;
      if (!c.scheduled && std::fabs(t - c.at) < 1e-9) show.play("K", t);
      if (c.rounds && f == 99) show.play("M", t);
      if (t > c.late_from + 1e-9 && t < 0.99 && c.late_from > 0) continue;
      show.tick(t);
      const std::string two = show.layers.layer(2).player.current_item_id();
      const std::string three = show.layers.layer(3).player.current_item_id();
      if ((two != "m" && (!c.rounds || f >= 99)) || (t > 0.99 && three != "k1"))
        fault = "at " + std::to_string(t) + " layer 2 shows \"" + two + "\", layer 3 \"" + three + "\"";
    }
    EXPECT_EQ(fault, "") << c.what;
    EXPECT_TRUE(show.errors.empty()) << c.what;
  }
}
