#include "server/stack_rounds.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "server/layer_sync.h"
#include "show/program_lookups.h"

namespace {
constexpr double kSameStart = 0.002;  // round starts closer than this are the same round
constexpr double kRetryAfter = 1.0;   // seconds between tries of a refused restart
constexpr double kInfinity = std::numeric_limits<double>::infinity();
}  // namespace

std::vector<MemberSpan> stack_member_spans(const Program& program, const Playlist& playlist, const std::string& stack_id) {
  std::vector<MemberSpan> out;
  if (stack_id.empty()) return out;
  for (const Item& item : playlist.items) {
    double in_point = 0.0, span = 0.0;
    if (item.group == stack_id && item_playable(program, item, in_point, span)) out.push_back(MemberSpan{item.loops, span});
  }
  return out;
}

double stack_round_length(const Stack& stack, const std::vector<MemberSpan>& members) {
  if (stack.after == StackLength::seconds) return stack.seconds;
  bool finite = false, endless = false;
  double shortest = kInfinity, longest = 0.0;
  for (const MemberSpan& m : members) {
    if (m.loops <= 0) {
      endless = true;
      continue;
    }
    const double length = m.loops * m.span;
    finite = true;
    shortest = std::min(shortest, length);
    longest = std::max(longest, length);
  }
  if (!finite) return kInfinity;
  if (stack.after == StackLength::shortest) return shortest;
  return endless ? kInfinity : longest;
}

bool more_rounds_follow(int32_t loops, int32_t count) { return loops == 0 || count + 1 < std::max(loops, 1); }

std::string stack_round_log(const std::string& stack, int32_t layer, double length, int32_t count, int32_t loops) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%f", length);
  const std::string of = loops == 0 ? std::string(" of many") : " of " + std::to_string(std::max(loops, 1));
  return "stack " + stack + " on layer " + std::to_string(layer) + " lasts " + seconds + " s (round " +
         std::to_string(count + 1) + of + ")";
}

RoundStep step_stack_round(StackRoundState& state, const RoundInput& in) {
  RoundStep step;
  if (!std::isfinite(in.length)) {
    step.set_round_end = true;
    return step;
  }
  const double z = in.start;
  if (z < 0) return step;
  // A late frame can carry the layer past its last round before it is told to leave; with nothing
  // after the stack it then holds that round's last frame, which is no new entry into the stack.
  // That is the very state it left: the stack played again, even a fraction of a millisecond from
  // where the left round began (a next playlist the same tick starts back where another ended), or at
  // that very moment (a looping group that starts it again with its hand-over), is entered anew and
  // runs its rounds.
  const bool left_pass = state.has_left && state.left_stack == in.stack && state.left_pass == in.pass;
  if (state.stack.empty() && left_pass && std::fabs(state.left_start - z) < 1e-9) return step;

  if (state.stack != in.stack || state.playlist != in.playlist || std::fabs(state.round_start - z) > kSameStart) {
    // Only the round the engine queued itself carries the count on. The player goes on after a
    // last round by itself, so a stack entered again (played anew, the playlist's next pass, another
    // playlist's stack of the same id) is told apart from a next round by how it began.
    const bool next_round = state.restart_pending && state.stack == in.stack && state.playlist == in.playlist &&
                            std::fabs(state.restart_start - z) < kSameStart;
    state.round_queued_at = next_round ? state.restart_queued_at : kInfinity;
    if (!next_round) {
      state.count = 0;
      state.retry_at = -kInfinity;
      state.refusals.clear();
    }
    state.restart_pending = false;
    state.playlist = in.playlist;
    state.stack = in.stack;
    state.round_start = z;
  }
  step.set_round_end = true;
  // The next round is queued and the layer still shows the one it follows: nothing more to do.
  if (state.restart_pending) return step;
  const double f = std::max(in.length, 0.0);
  const bool more = more_rounds_follow(in.loops, state.count);
  if (!state.logged || std::fabs(state.logged_start - z) > kSameStart) {
    state.logged = true;
    state.logged_start = z;
    step.log = stack_round_log(in.stack, in.layer, f, state.count, in.loops);
  }

  double e = z + f;
  const double c = in.play_clock;
  if (more) {
    step.round_end = kInfinity;
    // The next round's fade ends where this round ends. A fade as long as the round or longer would
    // begin the next round where this one began, taken for it and so never counted: it begins
    // at the round's end instead.
    if (in.first_fade > 0 && f - in.first_fade >= kSameStart) e -= in.first_fade;
    // A paused layer's round stands still: a round queued now would start the layer again.
    if (!in.paused && c >= e - kQueueAhead && !in.queued_play && in.t >= state.retry_at) {
      // The round is over whether or not the next one can start: a stack whose first member
      // cannot start again still ends after its rounds, and the playlist goes on.
      step.status_now = true;
      state.count += 1;
      if (in.first_member) {
        // Exactly at the round's end on the play clock, also when a late frame finds it already
        // over, so that a looping stack keeps the show's time; a restart retried long after
        // starts when it is retried.
        step.restart = true;
        const double ahead = std::max(e - c, -kQueueAhead);
        step.restart_at = in.t + ahead;
        state.restart_pending = true;
        state.restart_start = c + ahead;
        state.restart_at = step.restart_at;
        state.restart_queued_at = in.t - c + std::max(z, e - kQueueAhead);
      }
    }
    return step;
  }

  const double left = std::max(e - c, 0.0);
  step.round_end = std::isfinite(c + left) ? c + left : kInfinity;
  // A paused layer's last round found already over (a late frame left the rounds behind the clock)
  // does not end it where its clock stands: the stack ends with the resume, not while paused.
  if (in.paused && e - c <= 0) step.round_end = kInfinity;
  state.has_round_end = true;
  state.end_stack = in.stack;
  state.round_end = in.t + (e - c);
  if (e - c <= 0 && !in.paused && (!left_pass || std::fabs(state.left_start - z) >= kSameStart)) {
    state.has_left = true;
    state.left_stack = in.stack;
    state.left_start = z;
    state.left_pass = in.pass;
    step.leave = true;
    step.leave_from = e;
  }
  return step;
}

bool take_back_stack_restart(StackRoundState& state, const std::string& playlist, const std::string& stack,
                             double start, bool paused, bool queued) {
  if (!state.restart_pending) return false;
  const bool same = playlist == state.playlist && stack == state.stack;
  if (same && std::fabs(start - state.restart_start) < kSameStart) return false;  // it has begun
  const bool in_round = same && std::fabs(start - state.round_start) <= kSameStart;
  // A client's play of the playlist drops the round queued for the pass it replaces; landing at the
  // very moment that pass began (a second play in one frame), it looks like that pass, and its own
  // round is to be queued all the same.
  if (in_round && !paused && queued) return false;
  state.restart_pending = false;
  // The round is not over after all: it is counted again when it is.
  if (in_round) state.count = std::max(state.count - 1, 0);
  return true;
}

std::string note_stack_restart(StackRoundState& state, bool queued, const std::string& refusal, double t) {
  if (queued) {
    // A cause that comes back after a round that did start is news to the operator again.
    state.retry_at = -kInfinity;
    state.refusals.clear();
    return std::string();
  }
  state.restart_pending = false;
  state.retry_at = t + kRetryAfter;
  if (state.refusals_stack != state.stack) {
    state.refusals_stack = state.stack;
    state.refusals.clear();
  }
  if (std::find(state.refusals.begin(), state.refusals.end(), refusal) != state.refusals.end()) return std::string();
  state.refusals.push_back(refusal);
  return "Stack again: " + refusal;
}

void note_stack_left(StackRoundState& state, bool plays) {
  if (!plays) return;
  // The stack played again later is a new start: its refusals are news again.
  state.refusals.clear();
  state.stack.clear();
  state.round_start = -1.0;
  state.restart_pending = false;
  state.count = 0;
  // Its first round is news even where it begins next to the round left.
  state.logged = false;
}
