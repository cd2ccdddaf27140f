#pragma once
// Stack rounds: how long one round of a stack lasts, when the next round is queued and when the
// layer leaves the stack after its last round. Portable decisions over one layer's round state; the
// engine reads the players and carries out the steps.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "show/program.h"

// One member of a stack as far as timing goes: its playable span and how often it plays it.
struct MemberSpan {
  int32_t loops = 1;  // 0: for ever
  double span = 0.0;  // play-clock seconds of one pass
};

// The spans of the enabled, playable members of a stack, in playlist order.
std::vector<MemberSpan> stack_member_spans(const Program& program, const Playlist& playlist, const std::string& stack_id);

// Play-clock seconds of one round; +infinity when the stack never ends a round by itself.
double stack_round_length(const Stack& stack, const std::vector<MemberSpan>& members);

// Whether another round follows the one that is done after `count` finished rounds.
bool more_rounds_follow(int32_t loops, int32_t count);

std::string stack_round_log(const std::string& stack, int32_t layer, double length, int32_t count, int32_t loops);

// One layer's round bookkeeping, kept by the engine from tick to tick.
struct StackRoundState {
  // The round the layer's player is in, of the playlist the layer plays. Cleared when the player
  // leaves the stack.
  std::string playlist;
  std::string stack;
  double round_start = -1.0;  // play clock; -1: none
  int32_t count = 0;          // rounds done
  // The round the engine queued last, by the play-clock moment it starts: only that round carries
  // the count on; the stack entered any other way starts counting again.
  // It is queued ahead, as a hand-over is, so that it starts exactly at the round's end: until then
  // the layer still shows the round it follows.
  bool restart_pending = false;
  double restart_start = 0.0;
  double restart_at = 0.0;  // engine time it was queued for
  // From when, on the show's time, it waited in the queue (a late frame queues it later), and the
  // same for the round the layer is in; +infinity for a round the engine did not queue.
  double restart_queued_at = std::numeric_limits<double>::infinity();
  double round_queued_at = std::numeric_limits<double>::infinity();
  // The round start last written to the log; none at first, so a round starting at 0 is logged.
  bool logged = false;
  double logged_start = 0.0;
  // When the last round ends, in engine time (it may lie in the past).
  bool has_round_end = false;
  std::string end_stack;
  double round_end = 0.0;
  // The last round for which the layer was told to leave the stack, and the pass it was in: a play
  // of the playlist landing at that round's very moment is another pass.
  bool has_left = false;
  std::string left_stack;
  double left_start = 0.0;
  int64_t left_pass = 0;
  // A refused restart is tried again at most once a second and reported once per stack and cause
  // until a restart goes through.
  double retry_at = -std::numeric_limits<double>::infinity();
  std::string refusals_stack;
  std::vector<std::string> refusals;
};

// What a layer in a stack that ends is doing this tick.
struct RoundInput {
  std::string playlist;   // the playlist the layer plays
  std::string stack;
  int32_t layer = 1;
  double start = -1.0;    // play clock at which the shown state started
  int64_t pass = 0;       // which start of the playlist the shown state is (its serial)
  double length = 0.0;    // stack_round_length
  int32_t loops = 1;      // the stack's rounds, 0 for ever
  double play_clock = 0.0;
  double t = 0.0;         // the tick's engine time
  bool paused = false;    // the layer is paused: its round stands still
  double first_fade = 0.0;          // seconds of the fade that enters the stack's first member; 0: a cut
  bool first_member = true;         // the stack has a first member to start again with
  bool queued_play = false;         // the player already has a play waiting
};

// What the engine is to do for the layer.
struct RoundStep {
  bool set_round_end = false;  // write `round_end` into the player's round end
  double round_end = std::numeric_limits<double>::infinity();  // play clock
  std::string log;             // a line for the log, empty when none
  bool restart = false;        // queue the stack's first member again at `restart_at` (engine time)
  double restart_at = 0.0;
  bool leave = false;          // tell the player to leave the stack; what follows starts at `leave_from`
  double leave_from = 0.0;     // play clock: the last round's end
  bool status_now = false;
};

RoundStep step_stack_round(StackRoundState& state, const RoundInput& in);

// Whether the round the engine queued ahead must be taken back before it starts: the layer was
// paused (its round stands still, and the round is queued again once it runs on), stopped or went
// on to other content. `playlist`, `stack` and `start` name what the layer shows now (empty and -1
// when it shows no playlist); `queued`: the player still holds the round.
bool take_back_stack_restart(StackRoundState& state, const std::string& playlist, const std::string& stack,
                             double start, bool paused, bool queued);

// Records how the queued restart went; returns the error event to send ("Stack again: ..."), empty
// when none is due. The round was counted when the restart was asked for, refused or not.
std::string note_stack_restart(StackRoundState& state, bool queued, const std::string& refusal, double t);

// The player left the stack after its last round; when it goes on playing, the round entry goes.
void note_stack_left(StackRoundState& state, bool plays);
