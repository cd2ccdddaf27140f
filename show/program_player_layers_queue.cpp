// Plays the layers queue themselves (rounds, hand-overs, next playlists, stacks' clips) and the
// ways they are taken back: a client's command, a stop, a switch that replaces their pass.
#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

#include "show/program_player.h"

namespace {
constexpr double kSameMoment = 1e-6;  // seconds: closer moments are one moment in the queue
}  // namespace

bool ProgramPlayer::queue_play(const PlayTarget& target, const Transition* transition, double at,
                               const std::string& play_group, std::string& error, double decided_at) {
  return queue_layers_play(target, transition, at, play_group, "", error, decided_at);
}

bool ProgramPlayer::queue_hand_over(const std::string& from, const PlayTarget& target, const Transition* transition,
                                    double at, std::string& error, double decided_at) {
  return queue_layers_play(target, transition, at, "", from, error, decided_at);
}

bool ProgramPlayer::queue_layers_play(const PlayTarget& target, const Transition* transition, double at,
                                      const std::string& play_group, const std::string& handed_from,
                                      std::string& error, double decided_at) {
  QueuedCommand c;
  c.type = CommandType::play;
  if (!start_target(target, c.state, error)) return false;
  // A late frame can find a next playlist, a hand-over or a round due before a play the client asked
  // in that frame: on time it would have begun first and been replaced. One for the very moment of
  // that play belongs to what the play replaced.
  if (at <= client_play_at + kSameMoment) return true;
  c.has_transition = transition != nullptr;
  if (transition) c.transition = *transition;
  c.time = at;
  c.group = play_group;
  c.handed_from = handed_from;
  if (target.kind == TargetKind::playlist && target.item.empty()) c.pass_decided_at = std::min(at, decided_at);
  queue_layers_command(std::move(c));
  // A tick that goes on to a next playlist due before an end of the show's own course already landed
  // here on the empty layer: on time that playlist stood there at the end's moment, and the end took it.
  for (auto e = course_ends_landed_empty.begin(); e != course_ends_landed_empty.end();) {
    if (target.kind != TargetKind::playlist || e->course_ends != target.id || !(e->course_moment > at + kSameMoment)) {
      ++e;
      continue;
    }
    queue_command(std::move(*e));
    e = course_ends_landed_empty.erase(e);
  }
  return true;
}

bool ProgramPlayer::queue_stack_round(const std::string& playlist_id, const std::string& first,
                                      const Transition* transition, double at, std::string& error) {
  // A round due once the running fade to black has emptied the layer would start the stack again
  // after its end: it goes with the stack, as under a stop.
  if (to_black && black_length >= 0 && !paused && at - clock_offset >= black_start + black_length - kSameMoment)
    return true;
  QueuedCommand c;
  c.type = CommandType::play;
  if (!start_target(PlayTarget{TargetKind::playlist, playlist_id, first}, c.state, error)) return false;
  // The next round is still part of what the operator played: inside a chain the chain goes on
  // after this playlist, and in a group the group ends with it.
  const PlayState* s = shown();
  if (s && s->kind == TargetKind::chain && s->playlist == playlist_id) {
    c.state.kind = TargetKind::chain;
    c.state.chain = s->chain;
    c.state.chain_pos = s->chain_pos;
  }
  c.has_transition = transition != nullptr;
  if (transition) c.transition = *transition;
  c.time = at;
  c.group = group;
  queue_layers_command(std::move(c));
  return true;
}

void ProgramPlayer::queue_layers_command(QueuedCommand c) {
  const double at = c.time;
  c.by_layers = true;
  queue_command(std::move(c));
  hold_switch_behind(at);
}

void ProgramPlayer::drop_course_due(double by, bool schedule, uint64_t kept_from_order) {
  const size_t before = queue.size();
  const auto due_by = std::upper_bound(queue.begin(), queue.end(), by,
                                       [](double t, const QueuedCommand& c) { return t < c.time; });
  queue.erase(std::remove_if(queue.begin(), due_by,
                             [&](const QueuedCommand& c) {
                               if (kept_from_order > 0 && c.type == CommandType::arm_switch &&
                                   c.asked_order >= kept_from_order)
                                 return false;
                               // So is an end the show's own course asked for that moment (one playlist at
                               // a time ending the layer): on time it came before the play, which
                               // replaces what it ended.
                               return layers_course(c) ||
                                      (schedule && (c.type == CommandType::play || c.type == CommandType::stop ||
                                                    c.type == CommandType::black));
                             }),
              due_by);
  if (queue.size() != before) change_counter += 1;
}

void ProgramPlayer::drop_course_plays_due(double by) {
  const size_t before = queue.size();
  const auto due_by = std::upper_bound(queue.begin(), queue.end(), by,
                                       [](double t, const QueuedCommand& c) { return t < c.time; });
  queue.erase(std::remove_if(queue.begin(), due_by,
                             [](const QueuedCommand& c) { return c.by_layers && c.type == CommandType::play; }),
              due_by);
  if (queue.size() == before) return;
  change_counter += 1;
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
}

void ProgramPlayer::drop_schedule_armings_due(double now) {
  const size_t before = queue.size();
  const auto due_by = std::upper_bound(queue.begin(), queue.end(), now + kSameMoment,
                                       [](double t, const QueuedCommand& c) { return t < c.time; });
  queue.erase(std::remove_if(queue.begin(), due_by,
                             [](const QueuedCommand& c) {
                               return c.type == CommandType::arm_switch && !c.waits_behind_play && !c.by_layers;
                             }),
              due_by);
  if (queue.size() != before) change_counter += 1;
}

bool ProgramPlayer::round_again_of(const QueuedCommand& c, const std::string& playlist, const std::string& stack) {
  // A stack's clip on this layer belongs to its leader's pass, not to the one replaced here.
  return c.by_layers && c.type == CommandType::play && c.state.kind != TargetKind::clip && !stack.empty() &&
         c.state.playlist == playlist && c.state.item.group == stack;
}

void ProgramPlayer::drop_stack_course(const std::string& playlist, const std::string& stack, uint64_t stop_order) {
  if (stack.empty()) return;
  // A round an after switch held back goes as a queued one does: it does not come back once the
  // switch is gone with what the layer played.
  for (TakenAssignment& t : taken_assignments)
    if (t.held && t.stack == stack && t.playlist == playlist) t.held = false;
  const size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               return c.by_layers && c.type == CommandType::play && c.state.playlist == playlist &&
                                      c.state.item.group == stack && (stop_order == 0 || c.led_by_order < stop_order);
                             }),
              queue.end());
  if (queue.size() == before) return;
  change_counter += 1;
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
}

void ProgramPlayer::drop_round_again_after(double at, const std::string& playlist, const std::string& stack) {
  const size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               return c.time > at + kSameMoment && round_again_of(c, playlist, stack);
                             }),
              queue.end());
  if (queue.size() == before) return;
  change_counter += 1;
  // Taken back while the step applies due commands: its count of the plays still queued no longer holds.
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
}

void ProgramPlayer::withdraw_hand_over(const std::string& from, double until, double after, bool ends) {
  const size_t before = queue.size();
  // The queue is in time order: only the commands due after `after` and by `until` are looked at.
  const auto due_by = std::upper_bound(queue.begin(), queue.end(), until + kSameMoment,
                                       [](double t, const QueuedCommand& c) { return t < c.time; });
  const auto due_from = std::upper_bound(queue.begin(), due_by, after,
                                         [](double t, const QueuedCommand& c) { return t < c.time; });
  queue.erase(std::remove_if(due_from, due_by,
                             // With the hand-over go the ends one playlist at a time queued for its
                             // start: the next playlist no longer comes, and ends nothing. An end lands
                             // a command lead after that start: one for a hand-over due by `after`,
                             // which stays, stays with it.
                             // So do those queued for its start by a hand-over due after it.
                             [&](const QueuedCommand& c) {
                               const double moment = c.course_moment > -kInfinity ? c.course_moment : c.time;
                               const bool handed = !c.handed_from.empty() && c.handed_from == from &&
                                                   (ends || c.type == CommandType::play);
                               const bool serves = ends && c.type != CommandType::play && !c.serves_from.empty() &&
                                                   c.serves_from == from;
                               return (handed || serves) && moment > after;
                             }),
              due_by);
  if (queue.size() == before) return;
  change_counter += 1;
  // Withdrawn while the step applies due commands: its count of the plays still queued no longer
  // holds, and a size the queue never has makes every reader count again.
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
}

bool ProgramPlayer::withdraw_hand_over_ends(const std::string& from, double after) {
  const auto due_from = std::upper_bound(queue.begin(), queue.end(), after,
                                         [](double t, const QueuedCommand& c) { return t < c.time; });
  // An end lands a command lead after the start it was queued for: a start due by `after` has
  // begun, and its ends stay with it.
  const auto kept = std::remove_if(due_from, queue.end(), [&](const QueuedCommand& c) {
    const double moment = c.course_moment > -kInfinity ? c.course_moment : c.time;
    return c.type != CommandType::play && moment > after &&
           ((!c.handed_from.empty() && c.handed_from == from) || (!c.serves_from.empty() && c.serves_from == from));
  });
  if (kept == queue.end()) return false;
  queue.erase(kept, queue.end());
  change_counter += 1;
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
  return true;
}
