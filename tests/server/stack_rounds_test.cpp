// Stack rounds and the coordination between layers: round lengths and counts, the moments at which
// what follows is queued, the clips a stack asks of the layers below, and what followers take over.
#include "server/layer_sync.h"
#include "server/stack_rounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "tests/player/player_test_util.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

Stack stack_after(StackLength after, double seconds = 10.0) {
  Stack s;
  s.after = after;
  s.seconds = seconds;
  return s;
}

TEST(StackRounds, RoundLengthByAfterMode) {
  struct Case {
    const char* what;
    Stack stack;
    std::vector<MemberSpan> members;
    double want;
  };
  const std::vector<Case> cases = {
      {"longest of 4 s once and 6 s twice", stack_after(StackLength::longest), {{1, 4.0}, {2, 6.0}}, 12.0},
      {"shortest of the same", stack_after(StackLength::shortest), {{1, 4.0}, {2, 6.0}}, 4.0},
      {"seconds, whatever the members", stack_after(StackLength::seconds, 10.0), {{1, 4.0}}, 10.0},
      {"seconds without members", stack_after(StackLength::seconds, 7.5), {}, 7.5},
      {"longest with an endless member never ends", stack_after(StackLength::longest), {{1, 4.0}, {0, 6.0}}, kInf},
      {"shortest passes over the endless member", stack_after(StackLength::shortest), {{0, 1.0}, {3, 2.0}}, 6.0},
      {"only endless members", stack_after(StackLength::shortest), {{0, 4.0}}, kInf},
      {"no playable member", stack_after(StackLength::longest), {}, kInf},
  };
  for (const Case& c : cases) EXPECT_EQ(stack_round_length(c.stack, c.members), c.want) << c.what;
}

TEST(StackRounds, MemberSpansAreTheEnabledPlayableMembers) {
  const Program p = program_from(R"({
    "media": {"four": {"path": "4.png", "duration": 4}, "six": {"path": "6.png", "duration": 6},
              "none": {"path": "x.png", "duration": 0}},
    "playlists": [{"id": "P", "layer": 3, "items": [
      {"id": "a", "media": "four", "group": "S"},
      {"id": "b", "media": "six", "group": "S", "loops": 2},
      {"id": "c", "media": "six", "group": "S", "enabled": false},
      {"id": "d", "media": "none", "group": "S"},
      {"id": "e", "media": "six", "group": "T"},
      {"id": "f", "media": "four", "group": "S", "loops": 0}],
     "stacks": [{"id": "S"}, {"id": "T"}]}]})");
  const std::vector<MemberSpan> spans = stack_member_spans(p, p.playlists[0], "S");
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].loops, 1);
  EXPECT_DOUBLE_EQ(spans[0].span, 4.0);
  EXPECT_EQ(spans[1].loops, 2);
  EXPECT_DOUBLE_EQ(spans[1].span, 6.0);
  EXPECT_EQ(spans[2].loops, 0);
  EXPECT_TRUE(stack_member_spans(p, p.playlists[0], "").empty());
}

TEST(StackRounds, RoundCountsAndLogLines) {
  struct Case {
    int32_t loops;
    int32_t count;
    bool more;
    std::string log;
  };
  const std::vector<Case> cases = {
      {3, 0, true, "stack S on layer 4 lasts 10.000000 s (round 1 of 3)"},
      {3, 1, true, "stack S on layer 4 lasts 10.000000 s (round 2 of 3)"},
      {3, 2, false, "stack S on layer 4 lasts 10.000000 s (round 3 of 3)"},
      {1, 0, false, "stack S on layer 4 lasts 10.000000 s (round 1 of 1)"},
      {-2, 0, false, "stack S on layer 4 lasts 10.000000 s (round 1 of 1)"},
      {0, 0, true, "stack S on layer 4 lasts 10.000000 s (round 1 of many)"},
      {0, 99, true, "stack S on layer 4 lasts 10.000000 s (round 100 of many)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(more_rounds_follow(c.loops, c.count), c.more) << c.loops << " " << c.count;
    EXPECT_EQ(stack_round_log("S", 4, 10.0, c.count, c.loops), c.log);
  }
}

// A layer that plays stack S from play clock 0 at one frame every 0.02 s, with a player that starts
// a queued round at its time (unless `refuse` says no) and leaves the stack when told.
struct RoundRun {
  std::vector<std::string> logs;
  std::vector<double> attempts;  // engine times a next round was asked of the player
  std::vector<double> restarts;  // engine times the next rounds were queued for
  std::vector<double> leaves;    // engine times the layer was told to leave
  std::vector<std::string> errors;
  double round_end_at_25 = 0.0;  // the player's round end at t = 25
  double round_end_last = 0.0;
};

RoundRun run_rounds(int32_t loops, double first_fade, double until,
                    const std::function<std::string(double)>& refuse = [](double) { return std::string(); }) {
  RoundRun run;
  StackRoundState state;
  double start = 0.0;
  double queued = -1.0;
  for (int i = 0; i <= static_cast<int>(until / 0.02); ++i) {
    const double t = i * 0.02;
    if (queued >= 0 && t >= queued - 1e-9) {
      start = queued;
      queued = -1.0;
    }
    RoundInput in;
    in.stack = "S";
    in.layer = 4;
    in.start = start;
    in.length = 10.0;
    in.loops = loops;
    in.play_clock = t;
    in.t = t;
    in.first_fade = first_fade;
    in.queued_play = queued >= 0;
    const RoundStep step = step_stack_round(state, in);
    if (!step.log.empty()) run.logs.push_back(step.log);
    if (step.restart) {
      run.attempts.push_back(t);
      const std::string refusal = refuse(t);
      const std::string error = note_stack_restart(state, refusal.empty(), refusal, t);
      if (!error.empty()) run.errors.push_back(error);
      if (refusal.empty()) {
        run.restarts.push_back(step.restart_at);
        queued = step.restart_at;
      }
    }
    if (step.leave) {
      run.leaves.push_back(t);
      note_stack_left(state, true);
      start = -1.0;  // the layer goes on after the stack
    }
    if (std::fabs(t - 25.0) < 1e-9) run.round_end_at_25 = step.round_end;
    if (step.set_round_end) run.round_end_last = step.round_end;
  }
  return run;
}

TEST(StackRounds, ThreeRoundsOfTenSecondsThenTheLayerLeaves) {
  const RoundRun run = run_rounds(3, 0.0, 40.0);
  EXPECT_EQ(run.logs, (std::vector<std::string>{"stack S on layer 4 lasts 10.000000 s (round 1 of 3)",
                                                "stack S on layer 4 lasts 10.000000 s (round 2 of 3)",
                                                "stack S on layer 4 lasts 10.000000 s (round 3 of 3)"}));
  ASSERT_EQ(run.restarts.size(), 2u);
  EXPECT_NEAR(run.restarts[0], 10.0, 1e-9);
  EXPECT_NEAR(run.restarts[1], 20.0, 1e-9);
  ASSERT_EQ(run.leaves.size(), 1u);
  EXPECT_NEAR(run.leaves[0], 30.0, 0.021);
  // The last round ends by itself at 30; rounds before it are ended by the restart.
  EXPECT_NEAR(run.round_end_at_25, 30.0, 1e-9);
  EXPECT_TRUE(run.errors.empty());
}

TEST(StackRounds, AFadeIntoTheFirstMemberIsQueuedSoItEndsAtTheRoundsEnd) {
  const RoundRun run = run_rounds(3, 1.0, 40.0);
  ASSERT_EQ(run.restarts.size(), 2u);
  EXPECT_NEAR(run.restarts[0], 9.0, 1e-9);
  EXPECT_NEAR(run.restarts[1], 18.0, 1e-9);  // round 2 began as its fade began
  ASSERT_EQ(run.leaves.size(), 1u);
  EXPECT_NEAR(run.leaves[0], 28.0, 0.021);
}

TEST(StackRounds, EndlessRoundsNeverLeave) {
  const RoundRun run = run_rounds(0, 0.0, 55.0);
  EXPECT_EQ(run.restarts.size(), 5u);
  EXPECT_TRUE(run.leaves.empty());
  ASSERT_EQ(run.logs.size(), 6u);
  EXPECT_EQ(run.logs.back(), "stack S on layer 4 lasts 10.000000 s (round 6 of many)");
  EXPECT_EQ(run.round_end_last, kInf);
}

// Times of one run, each within a tick or two of what it should be.
void expect_times(const std::vector<double>& got, const std::vector<double>& want, const char* what,
                  const char* which) {
  ASSERT_EQ(got.size(), want.size()) << what << ": " << which;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 0.041) << what << ": " << which << " " << i;
}

// Rounds of 10 s from 0. A refused restart still uses up its round, so a stack whose first member
// cannot start again ends after its rounds and the playlist goes on; the refusal is tried again at
// most once a second and reported once per cause, unless a restart went through in between.
TEST(StackRounds, ARefusedRestartUsesUpItsRound) {
  using Refuse = std::function<std::string(double)>;
  const Refuse always = [](double) { return std::string("gone"); };
  std::vector<double> every_second_from_9_25;
  for (int i = 9; i <= 34; ++i) every_second_from_9_25.push_back(i + 0.25);
  struct Case {
    const char* what;
    int32_t loops;
    Refuse refuse;
    std::vector<std::string> errors;
    std::vector<double> attempts, restarts, leaves;
    std::string last_log;
  };
  // Each next round is asked for 0.75 s ahead of its end, so that it starts exactly there.
  const std::vector<Case> cases = {
      {"2 rounds, every restart refused", 2, always, {"Stack again: gone"}, {9.25}, {}, {10.0},
       "stack S on layer 4 lasts 10.000000 s (round 1 of 2)"},
      {"3 rounds, every restart refused: tried again a second later", 3, always, {"Stack again: gone"}, {9.25, 10.25},
       {}, {10.28}, "stack S on layer 4 lasts 10.000000 s (round 1 of 3)"},
      {"3 rounds, refused once: the last round is the third", 3,
       [](double t) { return t < 9.75 ? std::string("gone") : std::string(); }, {"Stack again: gone"}, {9.25, 10.25},
       {10.0}, {20.0}, "stack S on layer 4 lasts 10.000000 s (round 3 of 3)"},
      {"endless, two causes before a restart: each reported once", 0,
       [](double t) { return t < 10.75 ? std::string("gone") : t < 11.75 ? std::string("broken") : std::string(); },
       {"Stack again: gone", "Stack again: broken"}, {9.25, 10.25, 11.25, 12.25, 20.75, 30.75}, {11.5, 21.5, 31.5},
       {}, "stack S on layer 4 lasts 10.000000 s (round 7 of many)"},
      {"endless, the same cause again after a restart went through: reported again", 0,
       [](double t) { return t < 9.75 || (t > 18.75 && t < 19.75) ? std::string("gone") : std::string(); },
       {"Stack again: gone", "Stack again: gone"}, {9.25, 10.25, 19.25, 20.25, 29.25}, {10.0, 20.0, 30.0}, {},
       "stack S on layer 4 lasts 10.000000 s (round 6 of many)"},
      {"endless, every restart refused: once a second, reported once", 0, always, {"Stack again: gone"},
       every_second_from_9_25, {}, {}, "stack S on layer 4 lasts 10.000000 s (round 1 of many)"},
  };
  for (const Case& c : cases) {
    const RoundRun run = run_rounds(c.loops, 0.0, 35.0, c.refuse);
    EXPECT_EQ(run.errors, c.errors) << c.what;
    expect_times(run.attempts, c.attempts, c.what, "attempts");
    expect_times(run.restarts, c.restarts, c.what, "restarts");
    expect_times(run.leaves, c.leaves, c.what, "leaves");
    ASSERT_FALSE(run.logs.empty()) << c.what;
    EXPECT_EQ(run.logs.back(), c.last_log) << c.what;
  }
}

// A layer in stack S, entered at play clock 0, in `loops` rounds of `length` s, stepped at `t` (on
// the play clock and the engine's alike).
RoundInput in_stack_s(int32_t loops, double t, double length = 10.0) {
  RoundInput in;
  in.stack = "S";
  in.start = 0.0;
  in.length = length;
  in.loops = loops;
  in.play_clock = in.t = t;
  return in;
}

// Steps the layer where its next round is asked for and lets that restart go through; false when
// no restart was asked.
bool next_round_goes_through(StackRoundState& state, const RoundInput& in) {
  if (!step_stack_round(state, in).restart) return false;
  note_stack_restart(state, true, "", in.t);
  return true;
}

TEST(StackRounds, ARefusalIsReportedAgainWhenTheStackPlaysAgainAfterTheLayerLeftIt) {
  StackRoundState state;
  RoundInput in = in_stack_s(2, 10.0);
  ASSERT_TRUE(step_stack_round(state, in).restart);
  EXPECT_EQ(note_stack_restart(state, false, "gone", in.t), "Stack again: gone");
  in.play_clock = in.t = 10.02;
  ASSERT_TRUE(step_stack_round(state, in).leave);
  note_stack_left(state, true);
  // The playlist comes round to the stack again and its restart is refused for the same cause.
  in.start = 30.0;
  in.play_clock = in.t = 40.0;
  ASSERT_TRUE(step_stack_round(state, in).restart);
  EXPECT_EQ(note_stack_restart(state, false, "gone", in.t), "Stack again: gone");
}

// A late frame carries the layer past its last round before it is told to leave; an item that
// holds its last frame keeps showing that round. The next frames find the round the layer left,
// not a stack entered anew: nothing is logged, queued or left again.
TEST(StackRounds, TheLastRoundHeldAfterLeavingIsNotANewEntry) {
  StackRoundState state;
  RoundInput in = in_stack_s(2, 9.5);
  ASSERT_TRUE(next_round_goes_through(state, in));
  in.start = 10.0;
  in.play_clock = in.t = 20.6;  // the late frame
  const RoundStep last = step_stack_round(state, in);
  ASSERT_TRUE(last.leave);
  note_stack_left(state, true);
  for (double t : {20.62, 20.64, 25.0}) {
    in.play_clock = in.t = t;
    const RoundStep step = step_stack_round(state, in);
    EXPECT_FALSE(step.restart) << t;
    EXPECT_FALSE(step.leave) << t;
    EXPECT_EQ(step.log, "") << t;
  }
}

// The same late tick can start the playlist again as another one's next playlist, from where that
// one ended: a fraction of a millisecond from where the round the layer left began. That is the
// stack entered anew, not the round left: it is logged, timed, and its next round comes at its end.
TEST(StackRounds, TheStackPlayedAgainNearTheLeftRoundsStartRunsItsRounds) {
  StackRoundState state;
  RoundInput in = in_stack_s(2, 9.5);
  ASSERT_TRUE(next_round_goes_through(state, in));
  in.start = 10.0;
  in.play_clock = in.t = 20.6;  // the late frame
  ASSERT_TRUE(step_stack_round(state, in).leave);
  note_stack_left(state, true);
  in.start = 10.0 - 0.0003;
  const RoundStep entered = step_stack_round(state, in);
  EXPECT_EQ(entered.log, "stack S on layer 1 lasts 10.000000 s (round 1 of 2)");
  EXPECT_TRUE(entered.set_round_end);
  ASSERT_TRUE(entered.restart);
  EXPECT_NEAR(entered.restart_at, 20.6 - 0.6003, 1e-9);  // the round's end, as far back as a round is queued
}

// A late frame finds a stack's only round over and the layer leaves it. The pass it left, still shown
// (its item holds its last frame), is no new entry; another pass of the playlist begun at that very
// moment (a looping group starting it again with its hand-over) is: logged, and over already.
TEST(StackRounds, APassBegunAtTheLeftRoundsMomentIsEnteredAnew) {
  struct Case {
    const char* what;
    int64_t pass;
    bool entered;
  };
  const Case cases[] = {{"the pass left", 4, false}, {"another pass", 5, true}};
  for (const Case& c : cases) {
    StackRoundState state;
    RoundInput in = in_stack_s(1, 10.6);
    in.pass = 4;
    ASSERT_TRUE(step_stack_round(state, in).leave) << c.what;
    note_stack_left(state, true);
    in.pass = c.pass;
    in.play_clock = in.t = 10.62;
    const RoundStep step = step_stack_round(state, in);
    EXPECT_EQ(step.log, c.entered ? "stack S on layer 1 lasts 10.000000 s (round 1 of 1)" : "") << c.what;
    EXPECT_EQ(step.leave, c.entered) << c.what;
    if (c.entered) {
      EXPECT_DOUBLE_EQ(step.leave_from, 10.0) << c.what;
    }
    EXPECT_FALSE(step.restart) << c.what;
  }
}

TEST(StackRounds, NothingIsQueuedWhileAPlayWaitsOrBeforeTheRoundStarted) {
  StackRoundState state;
  RoundInput in = in_stack_s(3, 10.5);
  in.queued_play = true;
  EXPECT_FALSE(step_stack_round(state, in).restart);
  in.queued_play = false;
  in.start = -1.0;  // the shown state's start is not known yet
  const RoundStep unknown = step_stack_round(state, in);
  EXPECT_FALSE(unknown.restart);
  EXPECT_FALSE(unknown.set_round_end);
  EXPECT_TRUE(unknown.log.empty());
  in.start = 0.0;
  in.length = kInf;  // a round without a finite member: the player's round end is opened
  const RoundStep endless = step_stack_round(state, in);
  EXPECT_TRUE(endless.set_round_end);
  EXPECT_EQ(endless.round_end, kInf);
  EXPECT_FALSE(endless.restart);
}

TEST(StackRounds, TheCountRestartsOnlyForAnotherStack) {
  StackRoundState state;
  RoundInput in = in_stack_s(3, 5.0, 5.0);
  in.layer = 2;
  ASSERT_TRUE(next_round_goes_through(state, in));
  in.start = 5.0;
  in.play_clock = in.t = 5.1;
  EXPECT_EQ(step_stack_round(state, in).log, "stack S on layer 2 lasts 5.000000 s (round 2 of 3)");
  in.stack = "T";
  in.start = 5.2;
  in.play_clock = in.t = 5.2;
  EXPECT_EQ(step_stack_round(state, in).log, "stack T on layer 2 lasts 5.000000 s (round 1 of 3)");
  // Round end and leaving follow the stack the layer is in.
  StackRoundState last;
  in.loops = 1;
  in.start = 1.0;
  in.play_clock = in.t = 6.0;
  const RoundStep over = step_stack_round(last, in);
  EXPECT_TRUE(over.leave);
  EXPECT_TRUE(last.has_round_end);
  EXPECT_EQ(last.end_stack, "T");
  EXPECT_DOUBLE_EQ(last.round_end, 6.0);
  EXPECT_FALSE(step_stack_round(last, in).leave) << "told once per round";
  note_stack_left(last, false);  // nothing plays after it: the entry stays
  EXPECT_EQ(last.stack, "T");
}

// A layer that plays stack S in rounds of 10 s as the player does, one frame every 0.02 s: it starts
// the rounds the engine queues (a queued play resumes a paused player), goes on after the stack by
// itself when its last round ends (unless it holds there, so that the engine tells it to leave),
// and enters S anew at the moments a case names: a new play, the playlist's next pass, another
// playlist's stack of the same id. While paused its play clock stands still.
struct LayerScript {
  int32_t loops = 2;
  std::vector<double> entries;  // engine times; the first starts the stack
  double pause_at = -1.0;       // engine times; below 0: never
  double resume_at = -1.0;
  bool goes_on_by_itself = true;
  double until = 60.0;
};

struct LayerRun {
  std::vector<std::string> rounds;  // "r/n" of each round's log line
  std::vector<double> restarts;     // engine times the next rounds were queued for and not taken back
  std::vector<double> leaves;
  int paused_asks = 0;  // next rounds asked for while the layer was paused
};

LayerRun run_layer(const LayerScript& script) {
  LayerRun run;
  StackRoundState state;
  double offset = 0.0, paused_at = 0.0;
  bool paused = false, in_stack = false;
  double start = -1.0, queued = -1.0, round_end = kInf;
  size_t next_entry = 0;
  for (int i = 0; i <= static_cast<int>(script.until / 0.02); ++i) {
    const double t = i * 0.02;
    if (!paused && script.pause_at >= 0 && t >= script.pause_at - 1e-9 && script.resume_at > t) {
      paused = true;
      paused_at = script.pause_at;
    }
    if (paused && t >= script.resume_at - 1e-9) {
      paused = false;
      offset += script.resume_at - paused_at;
    }
    auto clock = [&](double at) { return (paused ? paused_at : at) - offset; };
    // As the player does: a round the layers queued waits while the layer is paused.
    if (queued >= 0 && !paused && t >= queued - 1e-9) {
      start = clock(queued);
      in_stack = true;
      queued = -1.0;
      round_end = kInf;
    }
    if (next_entry < script.entries.size() && t >= script.entries[next_entry] - 1e-9) {
      start = clock(t);
      in_stack = true;
      queued = -1.0;
      round_end = kInf;
      ++next_entry;
    }
    const double c = clock(t);
    if (in_stack && script.goes_on_by_itself && c >= round_end - 1e-9) in_stack = false;
    // As the engine does: a round queued ahead is taken back when the layer pauses before it starts.
    if (take_back_stack_restart(state, "", in_stack ? "S" : "", in_stack ? start : -1.0, paused, queued >= 0)) {
      queued = -1.0;
      run.restarts.pop_back();  // only the rounds that were not taken back count
    }
    if (!in_stack) continue;

    RoundInput in;
    in.stack = "S";
    in.layer = 4;
    in.start = start;
    in.length = 10.0;
    in.loops = script.loops;
    in.play_clock = c;
    in.t = t;
    in.paused = paused;
    in.queued_play = queued >= 0;
    const RoundStep step = step_stack_round(state, in);
    if (!step.log.empty()) {
      const size_t open = step.log.find("(round ");
      run.rounds.push_back(step.log.substr(open + 7, step.log.size() - open - 8));
    }
    if (step.set_round_end) round_end = step.round_end;
    if (step.restart) {
      if (paused) run.paused_asks += 1;
      run.restarts.push_back(step.restart_at);
      queued = step.restart_at;
      note_stack_restart(state, true, "", t);
    }
    if (step.leave) {
      run.leaves.push_back(t);
      note_stack_left(state, true);
      in_stack = false;
    }
  }
  return run;
}

// The count runs on only across the rounds the engine queued itself. The player goes on after the
// last round by itself, so the stack entered again must not take up the count where it stopped.
TEST(StackRounds, AStackEnteredAnewCountsItsRoundsFromTheFirst) {
  using Rounds = std::vector<std::string>;
  struct Case {
    const char* what;
    std::vector<double> entries;
    Rounds rounds;
    std::vector<double> restarts;
  };
  const std::vector<Case> cases = {
      {"played once", {0.0}, {"1 of 2", "2 of 2"}, {10.0}},
      {"played again after it ended", {0.0, 40.0}, {"1 of 2", "2 of 2", "1 of 2", "2 of 2"}, {10.0, 50.0}},
      {"the playlist's next pass straight after the last round (a looping stack alone)", {0.0, 20.0, 40.0},
       {"1 of 2", "2 of 2", "1 of 2", "2 of 2", "1 of 2", "2 of 2"}, {10.0, 30.0, 50.0}},
      {"the next pass after a short item", {0.0, 21.0, 42.0},
       {"1 of 2", "2 of 2", "1 of 2", "2 of 2", "1 of 2", "2 of 2"}, {10.0, 31.0, 52.0}},
      {"played anew during its second round", {0.0, 15.0}, {"1 of 2", "2 of 2", "1 of 2", "2 of 2"}, {10.0, 25.0}},
  };
  for (const Case& c : cases) {
    LayerScript script;
    script.entries = c.entries;
    const LayerRun run = run_layer(script);
    EXPECT_EQ(run.rounds, c.rounds) << c.what;
    expect_times(run.restarts, c.restarts, c.what, "restarts");
  }
}

// A pause stops the round where it stands, also when it comes in the last frame before the round
// ends: a next round queued then would start the paused layer, and its clip layers, again. The
// round ends by the play clock once the layer plays on.
TEST(StackRounds, APausedRoundStandsStill) {
  struct Case {
    const char* what;
    int32_t loops;
    double pause_at;
    bool goes_on_by_itself;
    std::vector<double> restarts, leaves;
  };
  const std::vector<Case> cases = {
      {"half-way through the round", 3, 5.0, true, {20.0, 30.0}, {}},
      {"a millisecond before the round ends", 3, 9.9995, true, {20.0, 30.0}, {}},
      {"in the frame the round ends", 3, 10.0, true, {20.0, 30.0}, {}},
      {"in the frame the last round ends, where the layer holds", 1, 10.0, false, {}, {20.0}},
  };
  for (const Case& c : cases) {
    LayerScript script;
    script.loops = c.loops;
    script.entries = {0.0};
    script.pause_at = c.pause_at;
    script.resume_at = c.pause_at + 10.0;
    script.goes_on_by_itself = c.goes_on_by_itself;
    script.until = 45.0;
    const LayerRun run = run_layer(script);
    EXPECT_EQ(run.paused_asks, 0) << c.what;
    expect_times(run.restarts, c.restarts, c.what, "restarts");
    expect_times(run.leaves, c.leaves, c.what, "leaves");
  }
}

TEST(LayerSync, QueueMomentIsAtMostThreeQuartersOfASecondAhead) {
  const Transition cut;
  const Transition fade{true, 0.5, false};
  const Transition fade_flag_off{false, 2.0, false};
  const Transition negative{true, -1.0, false};
  struct Case {
    double remaining;
    Transition entry;
    std::optional<double> want;  // at t = 10
  };
  const std::vector<Case> cases = {
      {3.0, cut, std::nullopt},       {0.76, cut, std::nullopt}, {0.75, cut, 10.75}, {0.5, cut, 10.5},
      {0.0, cut, 10.0},               {1.25, fade, 10.75},       {1.3, fade, std::nullopt},
      {0.2, fade, 10.0},  // the fade is late: it starts now
      {1.0, fade_flag_off, std::nullopt}, {0.7, negative, 10.7},
      {-1.0, cut, std::nullopt},      {kInf, cut, std::nullopt}, {std::nan(""), cut, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<double> got = queue_moment(10.0, c.remaining, c.entry);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.remaining;
    if (got) {
      EXPECT_NEAR(*got, *c.want, 1e-9) << c.remaining;
    }
  }
}

TEST(LayerSync, HandOverGoesToAnotherExistingNextPlaylist) {
  const Program p = program_from(R"({"playlists": [
    {"id": "P1", "layer": 1, "next": "P2"}, {"id": "P2", "layer": 2, "transition": {"type": "fade", "ms": 500}},
    {"id": "L", "loop": true, "next": "P2"}, {"id": "SELF", "next": "SELF"}, {"id": "GONE", "next": "nope"},
    {"id": "END"}]})");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"P1", "P2"}, {"L", ""}, {"SELF", ""}, {"GONE", ""}, {"END", ""}, {"nope", ""}};  // "": none
  for (const auto& [from, to] : cases) {
    const Playlist* n = hand_over_next(p, from);
    EXPECT_EQ(n ? n->id : std::string(), to) << from;
  }
  EXPECT_EQ(hand_over_log("P1", "P2", 0.5, 2), "playlist P1 hands over to P2 in 0.500000 s (layer 2)");
  EXPECT_EQ(hand_over_log("P1", "P2", 0.75, 12), "playlist P1 hands over to P2 in 0.750000 s (layer 12)");
  const Transition over{true, 1.5, true};
  const Transition blocked = hand_over_transition(over, true);
  EXPECT_FALSE(blocked.fade);
  EXPECT_FALSE(blocked.over);
  EXPECT_EQ(blocked.seconds, 0.0);
  EXPECT_TRUE(hand_over_transition(over, false).over);
}

TEST(LayerSync, StackRequestsAssignTheLayersBelowDownToLayerOne) {
  StackRequest four;
  four.playlist = "P";
  four.stack = "S";
  four.items = {"a", "b", "c", "d"};
  four.start = 3.0;
  four.has_transition = true;
  four.transition = Transition{true, 0.5, false};
  four.exit_fade = 0.25;
  StackRequest two = four;
  two.stack = "T";
  two.items = {"x", "y"};
  two.start = 8.0;

  std::map<int32_t, std::vector<StackAssignment>> lists;
  add_stack_assignments(2, {four}, lists);
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[1].size(), 1u);
  EXPECT_EQ(lists[1][0].item, "b");

  lists.clear();
  add_stack_assignments(5, {four, two}, lists);
  ASSERT_EQ(lists.size(), 3u);
  ASSERT_EQ(lists[4].size(), 2u);
  const StackAssignment& first = lists[4][0];
  EXPECT_EQ(first.playlist, "P");
  EXPECT_EQ(first.stack, "S");
  EXPECT_EQ(first.item, "b");
  EXPECT_EQ(first.start, 3.0);
  EXPECT_TRUE(first.has_transition);
  EXPECT_EQ(first.transition.seconds, 0.5);
  EXPECT_EQ(first.exit_fade, 0.25);
  EXPECT_EQ(lists[4][1].item, "y");  // in the order the requests come
  EXPECT_EQ(lists[3][0].item, "c");
  EXPECT_EQ(lists[2][0].item, "d");
}

TEST(LayerSync, GoneClipFadeAndWhetherItEndsClipsPlayedByHand) {
  const Transition fade{true, 0.8, false};
  const Transition cut;
  const RoundEnd end_s{true, "S", 20.0};
  struct Case {
    const char* what;
    double t;
    double leader_incoming;
    RoundEnd end;
    std::string stack;
    Transition entry;
    double want;
  };
  const std::vector<Case> cases = {
      {"the leader's running transition", 20.0, 0.3, end_s, "S", fade, 0.3},
      {"at the last round's end", 20.0, 0.0, end_s, "S", fade, 0.8},
      {"just before it", 19.9, 0.0, end_s, "S", fade, 0.8},
      {"too early", 19.85, 0.0, end_s, "S", fade, 0.0},
      {"just after it", 20.5, 0.0, end_s, "S", fade, 0.8},
      {"too late", 20.55, 0.0, end_s, "S", fade, 0.0},
      {"another stack's end", 20.0, 0.0, end_s, "T", fade, 0.0},
      {"no round end known", 20.0, 0.0, RoundEnd{}, "S", fade, 0.0},
      {"entered by a cut", 20.0, 0.0, end_s, "S", cut, 0.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(gone_clip_fade(c.t, c.leader_incoming, c.end, c.stack, c.entry), c.want) << c.what;

  EXPECT_TRUE(gone_clip_ends_requested(10.0, 9.9));
  EXPECT_FALSE(gone_clip_ends_requested(10.0, 9.96));
  EXPECT_FALSE(gone_clip_ends_requested(9.0, 10.0));
  EXPECT_TRUE(gone_clip_ends_requested(0.0, -1.0));   // the clip layer shows nothing
  EXPECT_FALSE(gone_clip_ends_requested(-1.0, -1.0));  // neither shows anything
}

TEST(LayerSync, AClipLosesItsPlaceWhenItsLeaderLeavesItsStack) {
  struct Case {
    const char* what;
    std::string leader_playlist, leader_stack, clip_playlist, clip_stack;
    bool left;
  };
  const std::vector<Case> cases = {
      {"the leader plays a member of the clip's stack", "P", "S", "P", "S", false},
      {"the leader plays the item after the stack", "P", "", "P", "S", true},
      {"the leader plays another stack", "P", "T", "P", "S", true},
      {"another playlist's stack of the same id", "Q", "S", "P", "S", true},
      {"a clip of no stack", "P", "", "P", "", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(leader_left_stack(c.leader_playlist, c.leader_stack, c.clip_playlist, c.clip_stack), c.left) << c.what;
}

TEST(LayerSync, FollowersPauseAndResumeWithTheirLeader) {
  struct Case {
    const char* what;
    bool leader_paused, follower_paused, follower_plays;
    std::optional<bool> last;
    bool pause, resume;
  };
  const std::vector<Case> cases = {
      {"leader pauses", true, false, true, false, true, false},
      {"leader pauses, first look", true, false, true, std::nullopt, true, false},
      {"both paused", true, true, true, true, false, false},
      {"leader resumes", false, true, true, true, false, true},
      {"paused by itself while the leader plays", false, true, true, false, false, false},
      {"paused by itself, first look", false, true, true, std::nullopt, false, true},
      {"paused and no longer playing", false, true, false, false, false, true},
      {"both play", false, false, true, false, false, false},
  };
  for (const Case& c : cases) {
    const FollowerPause got = follower_pause(c.leader_paused, c.follower_paused, c.follower_plays, c.last);
    EXPECT_EQ(got.pause, c.pause) << c.what;
    EXPECT_EQ(got.resume, c.resume) << c.what;
  }
}

TEST(LayerSync, FollowersGoBlackWithTheirLeader) {
  using Kind = FollowerBlack::Kind;
  struct Case {
    const char* what;
    double leader;
    bool fading;
    double follower;
    Kind kind;
    double at, length;
  };
  const std::vector<Case> cases = {
      {"leader fades to black in 1.5 s", 1.5, true, -1.0, Kind::black_at, 11.5, 2.0},
      {"leader stops in 0.5 s", 0.5, false, -1.0, Kind::stop_after, 0.0, 0.5},
      {"leader does not go black", -1.0, true, -1.0, Kind::none, 0.0, 0.0},
      {"follower already goes black", 1.5, true, 0.2, Kind::none, 0.0, 0.0},
  };
  for (const Case& c : cases) {
    const FollowerBlack got = follower_black(10.0, c.leader, c.fading, 2.0, c.follower);
    EXPECT_EQ(got.kind, c.kind) << c.what;
    if (c.kind == Kind::black_at) {
      EXPECT_DOUBLE_EQ(got.at, c.at) << c.what;
    }
    if (c.kind != Kind::none) {
      EXPECT_DOUBLE_EQ(got.length, c.length) << c.what;
    }
  }
}

// The last round of 10 s from 0, looked at as the layer's clock stands at `clock`. Found over while
// the layer runs, it ends there and the layer leaves the stack. A paused layer's clock stands still:
// its last round, found over only once the pause landed (a late frame left the rounds behind the
// clock), does not end it where it stands; it ends, and the layer leaves, once it plays on.
TEST(StackRounds, APausedLayersLastRoundFoundOverWaitsForTheResume) {
  struct Case {
    const char* what;
    bool paused;
    double clock;
    double round_end;
    bool leave;
  };
  const std::vector<Case> cases = {
      {"running, half-way", false, 5.0, 10.0, false},
      {"running, found over", false, 12.0, 12.0, true},
      {"paused half-way", true, 5.0, 10.0, false},
      {"paused, found over", true, 12.0, kInf, false},
      {"paused where it ends", true, 10.0, kInf, false},
  };
  for (const Case& c : cases) {
    StackRoundState state;
    RoundInput in;
    in.playlist = "P";
    in.stack = "S";
    in.start = 0.0;
    in.length = 10.0;
    in.loops = 1;
    in.play_clock = c.clock;
    in.t = c.clock;
    in.paused = c.paused;
    const RoundStep step = step_stack_round(state, in);
    EXPECT_TRUE(step.set_round_end) << c.what;
    EXPECT_EQ(step.round_end, c.round_end) << c.what;
    EXPECT_EQ(step.leave, c.leave) << c.what;
  }
}

}  // namespace
