/*
 * Makes the timing and follow-the-leader decisions between layers as functions of their arguments,
 * with no state kept here. Hand-overs go from finding the next playlist, through the moment to
 * queue it, to the transition used. Stack requests are spread over the lower layers, and the
 * remaining functions decide how those clip layers fade out, pause and go black with their leader.
 */
#include "server/layer_sync.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "show/program_lookups.h"

namespace {
constexpr double kRequestedAfter = 0.05;
}  // namespace

const Playlist* hand_over_next(const Program& program, const std::string& playlist_id) {
  const Playlist* p = find_playlist(program, playlist_id);
  if (!p || p->loop || p->next.empty()) return nullptr;
  const Playlist* n = find_playlist(program, p->next);
  if (!n || n->id == p->id) return nullptr;
  return n;
}

// With t 10, 1.5 s remaining and a 1 s fade the moment is 10.5, within the 0.75 s horizon. With
// 0.4 s remaining it would be 9.4, already past, so t is returned and the fade starts at once.
std::optional<double> queue_moment(double t, double remaining, const Transition& entry) {
  if (!(remaining >= 0) || !std::isfinite(remaining)) return std::nullopt;
  const double lead = entry.fade ? std::max(entry.seconds, 0.0) : 0.0;
  const double s = t + remaining - lead;
  if (s > t + kQueueAhead) return std::nullopt;
  return std::max(t, s);
}

double first_queue_moment(double end, const Transition& entry) {
  return end - (entry.fade ? std::max(entry.seconds, 0.0) : 0.0) - kQueueAhead;
}

Transition hand_over_transition(const Transition& entry, bool blocked) { return blocked ? Transition{} : entry; }

std::string hand_over_log(const std::string& from, const std::string& to, double remaining, int32_t layer) {
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%f", remaining);
  return "playlist " + from + " hands over to " + to + " in " + seconds + " s (layer " + std::to_string(layer) + ")";
}

void add_stack_assignments(int32_t layer, const std::vector<StackRequest>& requests,
                           std::map<int32_t, std::vector<StackAssignment>>& lists) {
  for (const StackRequest& r : requests) {
    // Starts at 1 because item 0 would fall on the requesting layer itself.
    for (size_t i = 1; i < r.items.size(); ++i) {
      const long long target = static_cast<long long>(layer) - static_cast<long long>(i);
      // Targets only go down as i grows, so no later item of this request can fit either.
      if (target < 1) break;
      StackAssignment a;
      a.playlist = r.playlist;
      a.stack = r.stack;
      a.item = r.items[i];
      a.start = r.start;
      a.has_transition = r.has_transition;
      a.transition = r.transition;
      a.exit_fade = r.exit_fade;
      lists[static_cast<int32_t>(target)].push_back(std::move(a));
    }
  }
}

double gone_clip_fade(double t, double leader_incoming_remaining, const RoundEnd& round_end,
                      const std::string& clip_stack, const Transition& entry) {
  // A running leader transition wins. Otherwise the entry fade applies only from 0.1 s before to
  // 0.5 s after the known round end of the same stack; in other cases the value of zero or less is
  // passed back.
  double f = leader_incoming_remaining;
  if (f <= 0 && round_end.known && !clip_stack.empty() && round_end.stack == clip_stack &&
      round_end.time - 0.1 <= t && t <= round_end.time + 0.5 && entry.fade)
    f = entry.seconds;
  return f;
}

bool leader_left_stack(const std::string& leader_playlist, const std::string& leader_stack,
                       const std::string& clip_playlist, const std::string& clip_stack) {
  if (clip_stack.empty()) return false;
  return leader_playlist != clip_playlist || leader_stack != clip_stack;
}

bool gone_clip_ends_requested(double leader_start, double clip_start) {
  // A clip without a start counts as -1, so a leader started at 0 or later passes; the 0.05 s
  // margin keeps near-simultaneous starts from counting as a newer leader.
  return leader_start > (clip_start >= 0 ? clip_start : -1.0) + kRequestedAfter;
}

// Resuming is withheld only when the last state passed on was "not paused" and the follower plays.
// An empty last_passed doesn't equal false, so a follower never told anything does resume.
FollowerPause follower_pause(bool leader_paused, bool follower_paused, bool follower_plays,
                             std::optional<bool> last_passed) {
  FollowerPause out;
  if (leader_paused && !follower_paused) out.pause = true;
  // A follower that paused by itself while its leader kept playing stays paused.
  if (!leader_paused && follower_paused && !(last_passed == false && follower_plays)) out.resume = true;
  return out;
}

FollowerBlack follower_black(double t, double leader_black, bool leader_fading, double leader_fade_length,
                             double follower_black) {
  FollowerBlack out;
  // A follower already going black keeps its own timing.
  if (leader_black < 0 || follower_black >= 0) return out;
  if (leader_fading) {
    out.kind = FollowerBlack::Kind::black_at;
    out.at = t + leader_black;
    out.length = leader_fade_length;
  } else {
    out.kind = FollowerBlack::Kind::stop_after;
    out.length = leader_black;
  }
  return out;
}
