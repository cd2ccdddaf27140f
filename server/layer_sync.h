#pragma once
// Decisions of the per-tick coordination between layers: handing a playlist over to its next
// playlist on another layer, carrying a stack's playlist on, the clips a stack asks of the layers
// below its playlist, and what the clip layers take over from the layer that leads them. Portable.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "show/layer_records.h"
#include "show/program.h"

// What follows a layer (a hand-over, a stack's next round) is queued at most this long ahead.
inline constexpr double kQueueAhead = 0.75;

// The playlist that `playlist_id` hands over to when it runs out: its "next", when it does not
// loop and the next one exists and is another playlist; null otherwise.
const Playlist* hand_over_next(const Program& program, const std::string& playlist_id);

// When to queue what follows a layer that runs out in `remaining` seconds and is entered with
// `entry`, so that its fade ends where the layer runs out: an engine time not before t. Nothing
// while that moment is more than 0.75 s ahead, and never for a negative or endless `remaining`.
std::optional<double> queue_moment(double t, double remaining, const Transition& entry);
// The first moment queue_moment gives anything for a layer that runs out at engine time `end`.
double first_queue_moment(double end, const Transition& entry);

// A hand-over that a higher layer blocks starts with a cut.
Transition hand_over_transition(const Transition& entry, bool blocked);

std::string hand_over_log(const std::string& from, const std::string& to, double remaining, int32_t layer);

// The assignments the stack requests of layer `layer` make for the layers below it: the i-th item
// of a request goes to layer - i; layers below 1 are not used.
void add_stack_assignments(int32_t layer, const std::vector<StackRequest>& requests,
                           std::map<int32_t, std::vector<StackAssignment>>& lists);

// A stack's round end as its playlist's own layer last knew it.
struct RoundEnd {
  bool known = false;
  std::string stack;
  double time = 0.0;  // engine seconds
};

// The fade with which a clip layer whose assignment went away ends: the leader's running
// transition, else, around the end of the clip's stack's last round, the fade that enters the
// clip's item (`entry`).
double gone_clip_fade(double t, double leader_incoming_remaining, const RoundEnd& round_end,
                      const std::string& clip_stack, const Transition& entry);

// Whether the layer that plays a clip's playlist has left the stack the clip belongs to: it shows
// no item of that stack of that playlist. `leader_playlist` and `leader_stack` name what that layer
// shows (its playlist and its item's stack); a clip of no stack never loses its place this way.
bool leader_left_stack(const std::string& leader_playlist, const std::string& leader_stack,
                       const std::string& clip_playlist, const std::string& clip_stack);

// Whether the leader started what it shows after the clip started (engine times; below 0: none),
// so the clip layer ends also a clip it was asked to play by hand.
bool gone_clip_ends_requested(double leader_start, double clip_start);

// What a follower does about its leader's pause this tick.
struct FollowerPause {
  bool pause = false;
  bool resume = false;
};
// `last_passed` is the pause state last passed on to this follower (none: never).
FollowerPause follower_pause(bool leader_paused, bool follower_paused, bool follower_plays,
                             std::optional<bool> last_passed);

// How a follower goes black with its leader.
struct FollowerBlack {
  enum class Kind { none, black_at, stop_after } kind = Kind::none;
  double at = 0.0;      // black_at: engine time
  double length = 0.0;  // black_at: the fade; stop_after: the delay
};
// `leader_black` and `follower_black` are the seconds until each goes black, negative when not.
FollowerBlack follower_black(double t, double leader_black, bool leader_fading, double leader_fade_length,
                             double follower_black);
