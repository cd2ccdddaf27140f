// Layers that work together, once per tick: stack rounds, hand-over to the next playlist on another
// layer, a stack played as clips carrying its playlist on, the clips a stack asks of the layers below
// its playlist and what those follow of their leader; schedule arming; one playlist at a time. The
// single decisions are in stack_rounds, layer_sync, switch_arming and one_at_a_time.
#include <algorithm>
#include <cmath>
#include <deque>
#include <iterator>
#include <set>
#include <utility>

#include "server/show_layers.h"
#include "server/layer_sync.h"
#include "server/layer_targets.h"
#include "server/one_at_a_time.h"
#include "server/stack_rounds.h"
#include "server/switch_arming.h"
#include "show/program_lookups.h"

namespace {

// Rounds a late tick can find over on one layer and run at once (the longest late frame holds many
// short rounds); a bound, so that a round of no length cannot hold the tick.
constexpr int kMaxRoundsATick = 64;
// The rounds a pause inside a late tick finds over are run this much before the pause's moment.
constexpr double kBeforePause = 1e-6;

// The round the layers just queued is all that is due on the layer by `t`, and no switch waits on
// it: stepping into it then changes nothing but the round. A request due with it (an after switch
// waiting behind the round) keeps the order the next tick gives it.
bool only_round_due(const ProgramPlayer& p, double t) {
  if (p.armed_switch()) return false;
  int due = 0;
  for (const QueuedCommand& c : p.queued_commands()) {
    if (c.time > t) break;  // the queue is in time order
    if (++due > 1 || c.type != CommandType::play || !c.by_layers) return false;
  }
  return due == 1;
}

// A late tick's step can bring a layer into its stack's last round before the round's end is given:
// the player then stepped on as if the round had none. What follows the stack fading in over that
// end (a chain's next playlist, say) began before `t` on time, and the layer showed it by now.
bool goes_on_before(ProgramPlayer& p, double t) {
  const PlayState* shown = p.shown();
  const double left = p.time_to_item_end(t);
  if (!shown || p.is_paused() || left < 0) return false;
  const FollowOn& follow = p.follow_on(*shown);
  return follow.valid && !follow.ends && left < p.clamp_transition(*shown, follow);
}

// The leader's stop (as its black status finds it) is followed, at the same moment, by a play the
// client asked after it: the leader starts again there, and what its clip layers play from then is
// the new pass's to decide, not the stop's.
bool stop_replaced_by_play(const ProgramPlayer& leader, double t) {
  const std::deque<QueuedCommand>& queue = leader.queued_commands();
  for (auto c = queue.begin(); c != queue.end(); ++c) {
    if (c->time - t > 2.5) break;  // the queue is in time order
    if (c->type != CommandType::stop && c->type != CommandType::black) continue;
    if (c->time - t < -0.5) continue;
    if (c->type != CommandType::stop) return false;
    for (auto next = std::next(c); next != queue.end() && next->time <= c->time + 1e-6; ++next)
      if (next->type == CommandType::play && !next->by_layers) return true;
    return false;
  }
  return false;
}

// The leader's stop (as its black status finds it) lands just after another stack's clip that the
// layers queued on the leader's layer at or before it: that clip takes the layer from the leader's
// own stack first, and the stop (passed on by that other stack's leader) ends that clip, not the
// pass whose clips follow this leader.
bool stop_ends_another_stacks_clip(const Program& program, const ShowLayer& leader, double t) {
  const std::deque<QueuedCommand>& queue = leader.player.queued_commands();
  bool taken = false;
  for (const QueuedCommand& c : queue) {
    if (c.time - t > 2.5) break;  // the queue is in time order
    if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip) {
      const Playlist* of = find_playlist(program, c.state.playlist);
      taken = of && of->layer != leader.number;
      continue;
    }
    if (c.type != CommandType::stop && c.type != CommandType::black) continue;
    if (c.time - t < -0.5) continue;
    return taken && c.type == CommandType::stop;
  }
  return false;
}

// Whether a clip layer stands paused at `at`: its operator's pause, or its leader's passed on, still
// on its way by then counts; a resume, a play or a stop landing by then undoes it.
bool paused_at(const ProgramPlayer& player, double at) {
  bool paused = player.is_paused(), stopped = false;
  for (const QueuedCommand& c : player.queued_commands()) {
    if (c.time > at) break;  // the queue is in time order
    if (c.type == CommandType::stop) stopped = true;
    if (c.type == CommandType::play && !c.by_layers) stopped = false;
    if (c.type == CommandType::pause)
      paused = !stopped;
    else if (c.type == CommandType::resume || (c.type == CommandType::play && !c.by_layers) || stopped)
      paused = false;
  }
  return paused;
}

// The client's stop of the leader that its black status runs to, queued still: the stop passed on
// to its clip layers takes its place among the client's requests.
const QueuedCommand* leaders_stop(const ProgramPlayer& leader, double t) {
  for (const QueuedCommand& c : leader.queued_commands()) {
    if (c.time - t > 2.5) break;  // the queue is in time order
    if (c.type == CommandType::stop && !c.by_layers && c.asked_order > 0 && c.time - t >= -0.5) return &c;
  }
  return nullptr;
}

// The playlist whose hand-over one playlist at a time queued the leader's coming end for (the one its
// black status runs to). Passed on to a clip layer (the one the next playlist comes in on, which one
// at a time leaves to that playlist), the end goes with the hand-over when it is taken back, as the
// leader's own does.
std::string leaders_end_handed_from(const ProgramPlayer& leader, double t) {
  for (const QueuedCommand& c : leader.queued_commands()) {
    if (c.time - t > 2.5) break;  // the queue is in time order
    if ((c.type == CommandType::stop || c.type == CommandType::black) && c.time - t >= -0.5) return c.handed_from;
  }
  return "";
}

int64_t shown_serial(const ProgramPlayer& p) {
  const PlayState* s = p.shown();
  return s ? s->serial : 0;
}

// Engine time at which what the layer shows started; -1 when it shows nothing.
double shown_start(const ProgramPlayer& p) {
  const PlayState* s = p.shown();
  return s ? s->start_engine : -1.0;
}

bool plays_clip_target(const ShowLayer& l, PlayTarget& target) {
  return l.plays() && l.player.plays_clip() && l.player.current_target(target) && target.kind == TargetKind::clip;
}

// A stack's clip the layers queued for a round ahead.
bool queues_stack_clip(const ProgramPlayer& p) {
  for (const QueuedCommand& c : p.queued_commands())
    if (c.type == CommandType::play && c.state.kind == TargetKind::clip && !c.state.requested) return true;
  return false;
}

// An after switch the client asked by `t` that is still within its command lead, not armed yet.
bool switch_on_its_way(const ProgramPlayer& p, double t) {
  return std::any_of(p.queued_commands().begin(), p.queued_commands().end(), [&](const QueuedCommand& c) {
    return c.type == CommandType::arm_switch && c.asked_order > 0 && c.asked_at <= t;
  });
}

// Another stack took the leader's layer for its clip.
bool leader_taken(const Program& program, const ShowLayer& leader) {
  const PlayState* leads = leader.player.shown();
  const Playlist* leads_for = leads && leads->kind == TargetKind::clip ? find_playlist(program, leads->playlist) : nullptr;
  return leads_for && leads_for->layer != leader.number;
}

// The layer shows something else than a clip of a playlist of the leader's layer, and no such clip
// is due on it yet.
bool plays_own_show(const Program& program, const ShowLayer& follower, const ShowLayer& leader, double t) {
  if (!follower.plays()) return false;
  auto of_leader = [&](const PlayTarget& target) {
    const Playlist* playlist = find_playlist(program, target.id);
    return target.kind == TargetKind::clip && playlist && playlist->layer == leader.number;
  };
  // A clip of a stack whose leader's layer another stack took for its clip ends on its own: the
  // pause or resume of that other stack's clip is not for it.
  PlayTarget clip;
  if (plays_clip_target(follower, clip) && of_leader(clip) && !leader_taken(program, leader)) return false;
  for (const QueuedCommand& c : follower.player.queued_commands())
    if (c.type == CommandType::play && c.time <= t && of_leader(PlayTarget{c.state.kind, c.state.playlist, ""}))
      return false;
  return true;
}

// Whether the layer's pause holds `c` back until after `at`: no resume lands by then.
bool held_past(const ProgramPlayer& player, const QueuedCommand& c, double at) {
  const auto& queue = player.queued_commands();
  return player.held_by_pause(c) && std::none_of(queue.begin(), queue.end(), [&](const QueuedCommand& q) {
           return q.type == CommandType::resume && q.time < at;
         });
}

}  // namespace

std::vector<LayerView> ShowLayers::layer_views() const {
  std::vector<LayerView> views;
  views.reserve(layers_.size());
  for (const auto& [number, l] : layers_) {
    LayerView v;
    v.number = number;
    v.plays = l->plays() && l->player.current_target(v.target);
    v.shown_item = l->player.current_item_id();
    if (const PlayState* shown = l->player.shown()) v.shown_playlist = shown->playlist;
    l->describe_outputs(v);
    views.push_back(std::move(v));
  }
  return views;
}

void ShowLayers::sync_layers(double t) {
  note_views(stepped_views_);
  note_stepped_shows();
  note_taken_leaders(t);
  run_stacks(t);
  hand_over(t);
  carry_stacks_on(t);
  check_layer_clips(t);
  assign_stacks(t);
  end_switches_a_hand_over_missed(t);
  // A clip that took its layer in the assignments just made ends with its stack from now on: a
  // request asked before the next tick would otherwise take the clip's own length as its end.
  check_layer_clips(t);
}

void ShowLayers::run_stacks(double t) {
  // A stack takes the layers below its own, so what each layer runs rounds of is settled from the top
  // down: a layer that a higher stack, with its rounds queued already, takes in this tick shows for no
  // frame what it started in the players' step, and runs no round of it. The log keeps the layers'
  // order.
  std::map<int32_t, std::vector<StackAssignment>> lists;
  std::map<int32_t, std::vector<std::pair<Sink*, std::string>>> said;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    const int32_t number = it->first;
    ProgramPlayer& p = it->second->player;
    PlayTarget target;
    // The layer's rounds are those of the playlist it plays, whichever of its layer's playlists that is.
    const PlayState* shown = p.current_target(target) && target.kind != TargetKind::clip ? p.shown() : nullptr;
    const auto rounds = stack_rounds_.find(number);
    if (rounds != stack_rounds_.end() &&
        take_back_stack_restart(rounds->second, shown ? shown->playlist : std::string(),
                                shown ? shown->item.group : std::string(), shown ? shown->start : -1.0, p.is_paused(),
                                rounds->second.restart_pending && p.holds_stack_round(rounds->second.playlist)))
      p.withdraw_stack_round(rounds->second.playlist, rounds->second.restart_at);
    run_rounds_due(number, t, lists, said[number]);
    add_stack_assignments(number, led_stack_requests(number, t), lists);
  }
  for (const auto& [number, lines] : said)
    for (const auto& [sink, line] : lines) (*sink)(line);
  clips_asked_ = std::move(lists);
}

void ShowLayers::run_rounds_due(int32_t number, double t, const std::map<int32_t, std::vector<StackAssignment>>& lists,
                                std::vector<std::pair<Sink*, std::string>>& said) {
  ShowLayer& l = *layers_.at(number);
  ProgramPlayer& p = l.player;
  // A late tick can find several rounds over: each one that began already is stepped into and run
  // in this tick, as on time, so the show is where its time says (a pause landing next finds the
  // stack over, not still in a round the clock left behind).
  for (int round = 0; round < kMaxRoundsATick; ++round) {
    PlayTarget target;
    const PlayState* shown = p.current_target(target) && target.kind != TargetKind::clip ? p.shown() : nullptr;
    const Playlist* playlist = shown ? find_playlist(program_, shown->playlist) : nullptr;
    const Stack* stack = playlist && !shown->item.group.empty() ? find_stack(program_, playlist->id, shown->item.group) : nullptr;
    if (!stack || !stack_ends(program_, playlist->id, shown->item.group) || taken_by_higher_stack(number, lists, t))
      return;
    const RoundGoesOn on = run_stack_round(number, *playlist, *stack, *shown, t, said);
    if (on == RoundGoesOn::no) return;
    // A layer that left the stack ran on to the tick's moment already, maybe into the stack's next
    // pass, whose round is run next.
    if (on == RoundGoesOn::left) continue;
    p.step_frame(t, l.pictures, l.opacity, l.preloads);
    send_player_messages(p);
  }
}

void ShowLayers::run_rounds_before_pauses(double t) {
  for (auto& [number, l] : layers_) {
    const double at = l->player.pause_due(t);
    if (at < t) run_rounds_before_pause(*l, at);
  }
}

void ShowLayers::run_rounds_before_pause(ShowLayer& l, double at) {
  ProgramPlayer& p = l.player;
  const auto rounds = stack_rounds_.find(l.number);
  PlayTarget target;
  const PlayState* shown = p.current_target(target) && target.kind != TargetKind::clip ? p.shown() : nullptr;
  if (p.is_paused() || !shown || rounds == stack_rounds_.end()) return;
  const StackRoundState& state = rounds->second;
  if (state.stack != shown->item.group || state.playlist != shown->playlist) return;
  const Playlist* playlist = find_playlist(program_, shown->playlist);
  const Stack* stack = playlist ? find_stack(program_, playlist->id, shown->item.group) : nullptr;
  if (!stack) return;
  const double length = stack_round_length(*stack, stack_member_spans(program_, *playlist, shown->item.group));
  // Only a round that ended before the pause landed (the one queued already, if any): on time its
  // next round, or the stack's end, came before the pause, which then held what followed. A late
  // frame would pause the layer in a round the clock left behind, and hold it there.
  const double round_start = state.restart_pending ? state.restart_start : shown->start;
  if (!(round_start + length <= p.play_clock(at))) return;
  const double before = at - kBeforePause;
  step_layer_to(l, before);
}

void ShowLayers::step_layer_to(ShowLayer& l, double before) {
  // What lands on the way is taken with what it replaces, as in a tick's step: a play due by then
  // takes back the hand-over of the playlist it replaces and the clips of its stack's rounds.
  withdraw_clips_a_leaders_play_replaces(before);
  take_back_hand_overs_plays_replace(before);
  take_back_hand_overs_clips_replace(before);
  l.player.step_frame(before, l.pictures, l.opacity, l.preloads);
  send_player_messages(l.player);
  std::vector<std::pair<Sink*, std::string>> said;
  run_rounds_due(l.number, before, {}, said);
  for (const auto& [sink, line] : said) (*sink)(line);
}

void ShowLayers::catch_up_before_pause(ShowLayer& l, double at) {
  // A late frame's tick has not yet taken the layer to the pause's moment: on time it had gone on,
  // or run out, by then, and the pause holds that, not what the last tick left.
  // So with a stack's rounds, also of a stack it came to in the frames the tick missed. A play that
  // landed in this frame already put the layer where it stands now.
  ProgramPlayer& p = l.player;
  const double before = at - kBeforePause;
  if (p.is_paused() || p.stepped_to() >= before || p.last_play_at() > p.stepped_to()) {
    run_rounds_before_pause(l, at);
    return;
  }
  if (program_->one_at_a_time && !caught_up_views_.count(l.number)) {
    std::map<int32_t, std::pair<LayerView, double>> seen;
    note_views(seen);
    if (seen.count(l.number)) caught_up_views_.insert(*seen.find(l.number));
  }
  step_layer_to(l, before);
}

void ShowLayers::bring_in_course_due(ShowLayer& l, double now) {
  // A hand-over a late tick found after the layers had stepped queued its play for a moment already
  // past, to come in with the next step. On time it had begun, and the request acts on what it began.
  ProgramPlayer& p = l.player;
  if (p.command_lead_seconds() > 0 || p.is_paused()) return;
  const std::deque<QueuedCommand>& queued = p.queued_commands();
  const bool due = std::any_of(queued.begin(), queued.end(), [&](const QueuedCommand& c) {
    return c.time <= now && c.by_layers && c.type == CommandType::play;
  });
  if (due) step_layer_to(l, now);
}

std::vector<StackRequest> ShowLayers::led_stack_requests(int32_t number, double t) {
  // A layer leads the stacks of the playlists placed on it, whichever of them it plays or has queued.
  std::vector<StackRequest> requests = layers_.at(number)->player.stack_requests(t);
  requests.erase(std::remove_if(requests.begin(), requests.end(),
                                [&](const StackRequest& r) {
                                  const Playlist* own = find_playlist(program_, r.playlist);
                                  return !own || own->layer != number;
                                }),
                 requests.end());
  return requests;
}

bool ShowLayers::taken_by_higher_stack(int32_t number, const std::map<int32_t, std::vector<StackAssignment>>& lists,
                                       double t) const {
  const auto found = lists.find(number);
  if (found == lists.end()) return false;
  std::map<int32_t, std::vector<StackAssignment>> list{*found};
  drop_stacks_asked_before_plays(list);
  if (list.empty()) return false;
  note_leaders_plays(list.begin()->second);
  return layers_.at(number)->player.stack_clip_takes_layer(list.begin()->second, t);
}

void ShowLayers::note_leaders_plays(std::vector<StackAssignment>& list) const {
  // The play that began a stack's rounds is its leader's latest due by their start, not one after it.
  // A layer can be the clip layer of stacks led from different layers at once (a playlist's round
  // still running as the next one's stack comes in): each is set against its own leader.
  auto leader_of = [&](const StackAssignment& a) -> const ProgramPlayer* {
    const Playlist* playlist = find_playlist(program_, a.playlist);
    const auto own = playlist ? layers_.find(playlist->layer) : layers_.end();
    return own == layers_.end() ? nullptr : &own->second->player;
  };
  for (StackAssignment& a : list) {
    const ProgramPlayer* leader = leader_of(a);
    if (!leader) continue;
    double by = -ProgramPlayer::kInfinity;
    for (const StackAssignment& b : list)
      if (leader_of(b) == leader) by = std::max(by, b.start);
    a.played_at = leader->last_play_asked_at(by);
    a.played_order = leader->last_play_asked_order(by);
    a.play_landed_at = leader->last_play_at();
    a.leader_fades = leader->fades_over(a.start);
    a.leader_started_at = leader->layers_started_at_by(a.playlist, by);
  }
}

ShowLayers::RoundGoesOn ShowLayers::run_stack_round(int32_t number, const Playlist& playlist, const Stack& stack, const PlayState& shown,
                                 double t, std::vector<std::pair<Sink*, std::string>>& said) {
  ProgramPlayer& p = layers_.at(number)->player;
  RoundInput in;
  in.playlist = playlist.id;
  in.stack = shown.item.group;
  in.layer = number;
  in.start = shown.start;
  in.pass = shown.serial;
  in.length = stack_round_length(stack, stack_member_spans(program_, playlist, shown.item.group));
  in.loops = stack.loops;
  in.play_clock = p.play_clock(t);
  in.t = t;
  in.paused = p.is_paused();
  const std::vector<int32_t> members = stack_members(program_, playlist, shown.item.group);
  in.first_member = !members.empty();
  const std::string first = in.first_member ? playlist.items[static_cast<size_t>(members[0])].id : std::string();
  const Transition entry = in.first_member ? p.entry_transition(playlist.id, first) : Transition{};
  in.first_fade = entry.fade ? std::max(entry.seconds, 0.0) : 0.0;
  // Only a play that comes in by the round's end keeps the next round off: one queued for later (a
  // clip of another stack's next pass, say) lands after that round as it would after this one.
  in.queued_play = p.has_queued_play_by(t + (in.start + in.length - in.play_clock));

  StackRoundState& state = stack_rounds_[number];
  const RoundStep step = step_stack_round(state, in);
  if (!step.log.empty()) said.emplace_back(&log_, step.log);
  if (step.set_round_end) p.set_stack_round_end(step.round_end);
  bool begun = false;
  if (step.restart) {
    std::string error;
    const bool queued = p.queue_stack_round(playlist.id, first, &entry, step.restart_at, error);
    const std::string report = note_stack_restart(state, queued, error, t);
    if (!report.empty()) said.emplace_back(&send_error_, report);
    begun = queued && step.restart_at <= t && only_round_due(p, t);
  }
  if (step.status_now) status_now_ = true;
  if (!step.leave) {
    if (!begun && step.set_round_end && std::isfinite(step.round_end) && goes_on_before(p, t)) step_again_ = true;
    return begun ? RoundGoesOn::begun : RoundGoesOn::no;
  }
  const bool plays = p.leave_stack(t, step.leave_from);
  note_stack_left(state, plays);
  if (plays) status_now_ = true;
  return plays ? RoundGoesOn::left : RoundGoesOn::no;
}

void ShowLayers::hand_over(double t) {
  handed_over_now_.clear();
  std::erase_if(hand_overs_to_come_, [t](const HandedOver& h) { return h.at < t - 0.002; });
  // In the order on-time frames decide them, by the first moment each could be: a late tick decides
  // several at once, and what one brings (a next playlist on a layer, the ends one at a time) is what
  // those decided after it find there.
  std::vector<std::pair<double, ShowLayer*>> order;
  for (auto& [number, l] : layers_) {
    double first = -ProgramPlayer::kInfinity;
    PlayTarget target;
    if (l->plays() && !l->player.is_paused() && l->player.current_target(target) &&
        target.kind == TargetKind::playlist)
      if (const Playlist* next = hand_over_next(program_, target.id))
        if (const double h = l->player.time_to_hand_over(t); h >= 0)
          first = first_queue_moment(t + h, next->transition);
    order.emplace_back(first, l.get());
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [first, lp] : order) {
    ShowLayer* const l = lp;
    const int32_t number = l->number;
    if (!l->player.is_paused()) hand_overs_taken_back_.erase(number);
    PlayTarget target;
    if (!l->plays() || !l->player.current_target(target) || target.kind != TargetKind::playlist) continue;
    const Playlist* next = hand_over_next(program_, target.id);
    if (!next) continue;
    // A paused playlist does not run out: the hand-over queued ahead of its end, due after the
    // pause, goes once as the pause lands (none is queued while it stands, as it has no end then);
    // the resume finds it again as the end comes near, and the next pause takes that back in turn.
    // The layers one playlist at a time was to end as the next playlist came in stand as they are
    // with it: ended now, a layer the operator paused would fade out for a playlist that does not
    // come. On its own layer the pause held the hand-over back; taken back as well, it is queued
    // again, ends and all, as the end comes near after the resume. A clip queued on the layer (the
    // next playlist's stack's, queued with the hand-over) does not change that: the pause holds it.
    if (l->player.is_paused()) {
      std::pair<double, std::string> pause{l->player.paused_since(), target.id};
      const auto taken = hand_overs_taken_back_.find(number);
      if (taken == hand_overs_taken_back_.end() || taken->second != pause) {
        // With it go the ends one playlist at a time queued on every layer for its start.
        for (auto& [k, other] : layers_) other->player.withdraw_hand_over(target.id, ProgramPlayer::kInfinity, pause.first);
        hand_overs_taken_back_[number] = std::move(pause);
      }
    }
    if (l->player.plays_clip()) continue;
    ShowLayer& m = layer(next->layer);
    PlayTarget shown;
    if (m.player.has_queued_play() || (m.plays() && m.player.current_target(shown) && shown.id == next->id)) continue;
    const double h = l->player.time_to_hand_over(t);
    // The client's or the schedule's after switch over a clip of this playlist's stack on the next
    // playlist's layer takes that layer when this playlist ends: it takes the hand-over's place there,
    // as one asked over the playlist itself does. One over another show there waits behind the hand-over.
    if (h >= 0 && m.player.switch_takes_layer_by(target.id, t + h, t)) continue;
    // Nor when another stack's clip takes this layer already, given out later in the tick. So with
    // the clip of a round a late tick's step brought in on a higher layer: on time it was queued here
    // ahead and nothing was handed over; found only now, it is given out after this.
    if (stack_clip_takes_at(*l, target.id, next->id, t) <= t || taken_by_higher_stack(number, clips_asked_, t))
      continue;
    const std::optional<double> at = queue_moment(t, h, next->transition);
    if (!at) continue;
    const bool blocked = blocked_by_higher_layer(*next, next->transition);
    const Transition transition = hand_over_transition(next->transition, blocked);
    std::string error;
    if (!m.player.queue_hand_over(target.id, PlayTarget{TargetKind::playlist, next->id, ""}, &transition, *at, error,
                                  t)) {
      send_error_("Next playlist: " + error);
      continue;
    }
    // A late tick decides on it now; on time a frame the late one skipped did, as soon as it could:
    // by a frame (as long as the last) after the last tick or the first moment it could, which is no
    // sooner than the playlist's item had faded in.
    const double frame = std::isfinite(tick_before_) ? ticked_to_ - tick_before_ : ProgramPlayer::kInfinity;
    const double decided =
        std::max({ticked_to_, first_queue_moment(t + h, next->transition), l->player.faded_in_at()}) + frame;
    enforce_one_at_a_time({next->id}, next->transition, blocked, *at, t, target.id, 0, decided);
    handed_over_now_.push_back(
        {number, target.id, next->id, t + h, first_queue_moment(t + h, next->transition), *at, decided, blocked, t});
    hand_overs_to_come_.push_back(handed_over_now_.back());
    log_(hand_over_log(target.id, next->id, h, next->layer));
    status_now_ = true;
  }
}

void ShowLayers::carry_stacks_on(double t) {
  std::set<std::pair<std::string, std::string>> carried;
  for (auto& [number, l] : layers_) {
    PlayTarget target;
    if (l->player.is_paused() || !plays_clip_target(*l, target)) continue;
    const Playlist* playlist = find_playlist(program_, target.id);
    if (!playlist) continue;
    const std::string stack = ::stack_of(program_, playlist->id, l->player.current_item_id());
    if (stack.empty() || !carried.insert({playlist->id, stack}).second) continue;
    ShowLayer& own = layer(playlist->layer);
    if ((own.plays() && !own.player.plays_clip()) || own.player.has_queued_play()) continue;

    double r = -1.0;
    for (auto& [k, clip] : layers_) {
      PlayTarget kt;
      if (clip->player.is_paused() || !plays_clip_target(*clip, kt) || kt.id != playlist->id) continue;
      const int32_t index = item_index(*playlist, clip->player.current_item_id());
      if (index < 0 || playlist->items[static_cast<size_t>(index)].group != stack) continue;
      if (playlist->items[static_cast<size_t>(index)].end != ItemEnd::go_on) continue;  // it holds or fades by itself
      r = std::max(r, clip->player.current_remaining(t));
    }
    const Stack* s = find_stack(program_, playlist->id, stack);
    if (s && s->ends) continue;  // its rounds end it
    const std::string next = own.player.item_after_stack(playlist->id, stack);
    if (next.empty()) continue;
    const Transition entry = own.player.entry_transition(playlist->id, next);
    const std::optional<double> at = queue_moment(t, r, entry);
    if (!at) continue;
    std::string error;
    if (own.player.queue_play(PlayTarget{TargetKind::playlist, playlist->id, next}, &entry, *at, "", error))
      log_("one clip of a stack takes playlist " + playlist->id + " on to " + next + " (layer " +
               std::to_string(playlist->layer) + ")");
    else
      send_error_("Next playlist: " + error);
  }
}

void ShowLayers::check_layer_clips(double t) {
  for (auto& [number, l] : layers_) {
    bool follower = false;
    PlayTarget target;
    const Playlist* playlist = plays_clip_target(*l, target) ? find_playlist(program_, target.id) : nullptr;
    const int32_t index = playlist ? item_index(*playlist, l->player.current_item_id()) : -1;
    if (index >= 0 && playlist->items[static_cast<size_t>(index)].end == ItemEnd::go_on) {
      const std::string& stack = playlist->items[static_cast<size_t>(index)].group;
      const auto own = layers_.find(playlist->layer);
      if (!stack.empty() && own != layers_.end() && own->second.get() != l.get()) {
        // Another playlist of that layer may hold a stack of the same id: only its own playlist leads.
        const PlayState* leads = own->second->player.shown();
        follower = leads && leads->playlist == playlist->id && leads->item.group == stack;
      }
    }
    l->player.set_clip_ends_with_stack(follower, t);
  }
}

void ShowLayers::assign_stacks(double t) {
  // As with the rounds, from the top down: a layer that a higher stack takes in this tick showed for
  // no frame what it started in the players' step (an after switch carried out at its clip's end,
  // say), so that asks no clips of the layers below; what it has queued for later still does.
  // Nor does the stack its playlist was to go on into, nor that stack's next round queued ahead: the
  // clip ends that playlist. Still asked for in this tick, that stack's clip came in over what the
  // layer below shows once the next step passed its moment (the take a frame before it, or found in a
  // late frame), and went at once, its stack left already.
  std::map<int32_t, std::vector<StackRequest>> requests;
  std::map<int32_t, std::vector<StackAssignment>> lists;
  for (auto it = layers_.rbegin(); it != layers_.rend(); ++it) {
    std::vector<StackRequest>& led = requests[it->first] = led_stack_requests(it->first, t);
    constexpr double kSameStart = 0.002;  // assignments pair with starts this close
    if (!led.empty() && taken_by_higher_stack(it->first, lists, t))
      led.erase(std::remove_if(led.begin(), led.end(),
                               [&](const StackRequest& r) { return r.start <= t + kSameStart || !r.queued; }),
                led.end());
    add_stack_assignments(it->first, led, lists);
  }
  lists.clear();
  for (const auto& [number, led] : requests) add_stack_assignments(number, led, lists);
  drop_stacks_asked_before_plays(lists);

  // Clip layers that no stack asks for any more end with their leader.
  double fade = 0.0;
  bool requested = false;
  PlayTarget target;
  for (auto& [number, x] : layers_) {
    if (lists.count(number)) continue;
    note_leader_left(*x);
    if (clip_loses_place(*x, false, t, fade, requested)) {
      const bool ended = !(fade > 0) && let_go_before_pause(*x) && x->player.end_clip_let_go_before_pause(t, requested);
      if (!ended)
        x->player.take_stack_assignments({}, t, fade, requested, false, leader_left_at(*x, t));
    } else if (!plays_clip_target(*x, target) && queues_stack_clip(x->player))
      x->player.take_stack_assignments({}, t, 0.0, false);  // a round no stack will run any more
  }

  for (auto& [number, list] : lists) {
    ShowLayer& follower = layer(number);
    const Playlist* playlist = find_playlist(program_, list.front().playlist);
    const auto own = playlist ? layers_.find(playlist->layer) : layers_.end();
    ShowLayer* leader = own == layers_.end() ? nullptr : own->second.get();
    bool alone = false;
    const bool paused = leader_paused(leader, alone, t);
    PlayTarget was;
    const bool played = follower.plays() && follower.player.current_target(was) && was.kind == TargetKind::playlist;
    std::vector<QueuedCommand> clips_before;
    for (const QueuedCommand& c : follower.player.queued_commands())
      if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested)
        clips_before.push_back(c);
    note_leaders_plays(list);
    follower.player.take_stack_assignments(list, t, leader ? leader->player.incoming_remaining(t) : 0.0, false, paused);
    // A later round or pass that asks for the layer already does not keep the clip of a stack its
    // leader has left: that one starts the clip again at its own start.
    if (clip_loses_place(follower, true, t, fade, requested)) follower.player.end_stack_clip(t, fade, requested);
    follow_leader(follower, leader, paused, alone, t);
    // A clip queued now shows its first frame in this tick.
    follower.player.step_frame(t, follower.pictures, follower.opacity, follower.preloads);
    send_player_messages(follower.player);
    if (played) take_back_hand_over_of_taken(follower, was.id, shown_start(follower.player), t);
    end_layer_a_start_left(follower, clips_before, list, t);
    end_clip_a_hand_over_missed(follower, t);
  }
}

void ShowLayers::end_layer_a_start_left(ShowLayer& follower, const std::vector<QueuedCommand>& clips_before,
                                        const std::vector<StackAssignment>& asked, double t) {
  // One playlist at a time leaves the layers a start's stack takes to its clips. An after switch
  // asked there since holds the layer against the clip (the later request wins), so the playlist
  // the layer shows was left playing beside the start: it ends as the others do, at the start's
  // moment, and the switch comes in after it, as on a layer no clip was to take.
  constexpr double kSameStart = 0.002;
  PlayTarget shows;
  // A switch still waiting behind a play holds the layer as an armed one does (asked in a late frame
  // within its command lead, behind a round that frame ran): the end is asked in the tick that found
  // the start. Asked only once the switch was armed, a pause asked with it had landed first, and the
  // end's fade, due before that pause, ran the paused layer again.
  const std::optional<PendingSwitch>& armed = follower.player.armed_switch();
  const QueuedCommand* waiting = armed ? nullptr : follower.player.waiting_switch();
  // A clip still fading out under the play that replaced it is on its way out: the layer shows that
  // play. One queued to come by the start's moment is another stack's to settle; one due only later
  // (a stack's whose leader the start replaces) leaves the layer to what stands there until then.
  if (!program_->one_at_a_time || (!armed && !waiting) || !follower.plays() ||
      !follower.player.current_target(shows) || shows.kind != TargetKind::playlist)
    return;
  // The switch's place among the requests: when it was asked, its order, and when it was queued.
  const double switch_asked = armed ? armed->asked_at : waiting->asked_at;
  const uint64_t switch_order = armed ? armed->asked_order : waiting->asked_order;
  const double switch_queued = armed ? armed->queued_at : waiting->queued_at;
  // The schedule's switch counts as asked when it was set.
  const double held_asked = std::isfinite(switch_queued) ? std::min(switch_asked, switch_queued) : switch_asked;
  const auto& queue = follower.player.queued_commands();
  const auto clip_by = [&](double at) {
    return std::any_of(queue.begin(), queue.end(), [&](const QueuedCommand& c) {
      return c.type == CommandType::play && c.state.kind == TargetKind::clip && c.time < at + kSameStart;
    });
  };
  // The clips dropped now, and those of a start decided in this very tick: a switch taken in with
  // it, as late as the start, held the layer before its clip was ever queued.
  struct Left {
    std::string playlist;
    double at;
    bool decided_now;
  };
  std::vector<Left> left;
  for (const QueuedCommand& clip : clips_before) left.push_back({clip.state.playlist, clip.time, false});
  for (const StackAssignment& a : asked) left.push_back({a.playlist, a.start, true});
  for (const Left& clip : left) {
    const bool kept = std::any_of(queue.begin(), queue.end(), [&](const QueuedCommand& c) {
      return c.type == CommandType::play && c.state.kind == TargetKind::clip && c.state.playlist == clip.playlist &&
             std::fabs(c.time - clip.at) < kSameStart;
    });
    // Its end queued already (an earlier pass of this tick) is not asked again, nor one carried out
    // in an earlier tick: the stack asks the layer for its clip in every tick the switch holds it,
    // and a fade that end runs is then the layer's own (an operator's pause holds it), not a new end
    // that runs the paused layer again.
    const auto asked_before = ended_for_start_left_.find(follower.number);
    const bool ended = clip.decided_now &&
                       (std::any_of(queue.begin(), queue.end(),
                                    [&](const QueuedCommand& c) {
                                      return c.by_course && std::fabs(c.course_moment - clip.at) < kSameStart;
                                    }) ||
                        (asked_before != ended_for_start_left_.end() && asked_before->second.first == clip.playlist &&
                         std::fabs(asked_before->second.second - clip.at) < kSameStart));
    const Playlist* started = find_playlist(program_, clip.playlist);
    if (kept || ended || !started || started->id == shows.id || clip_by(clip.at)) continue;
    const auto own = layers_.find(started->layer);
    if (own == layers_.end()) continue;
    if (!(clip.at > t)) {
      // A start this tick found only once its moment had passed began at once, its play no longer
      // queued: a switch asked since that moment holds the layer against its clip all the same. A
      // client's play taken in at once is no such start: its ends were queued as it came in, before
      // the switch (an after switch taking over, the layers' own start, queued none).
      const PlayState* began = own->second->player.shown();
      double began_at = began ? began->start_engine : -ProgramPlayer::kInfinity;
      // Its play, queued at that moment by the hand-over that found it after the layers stepped, comes
      // in with the next step: ended only then, a tick later, its end came after what the operator
      // asked in between, a pause that the fade then ran over.
      if (!began || began->playlist != started->id)
        for (const QueuedCommand& c : own->second->player.queued_commands()) {
          if (c.time > t + kSameStart) break;  // the queue is in time order
          if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::playlist &&
              c.state.playlist == started->id && std::fabs(c.time - clip.at) < kSameStart) {
            began = &c.state;
            began_at = c.time;
          }
        }
      // A late frame can carry that start on to a later round of its stack in the same tick: the clip
      // asked is that round's, and the start is where its pass began, since the last tick. Only for a
      // frame no longer than rounds are queued ahead: a longer one leaves them behind the show's time,
      // and where a pass began is no longer where it would have on time.
      const double pass_at = own->second->player.last_play_asked_at(t);
      const bool carried = pass_at < clip.at - kSameStart && pass_at > ticked_to_ + kSameStart &&
                           t - ticked_to_ <= kQueueAhead + kSameStart;
      const double at = carried ? pass_at : clip.at;
      const auto asked = asked_plays_.find(started->layer);
      if (!clip.decided_now || !began || began->playlist != started->id || held_asked < at - kSameStart ||
          std::fabs(began_at - clip.at) > kSameStart || pass_at < at - kSameStart ||
          (asked != asked_plays_.end() && std::fabs(asked->second.at - at) < kSameStart))
        continue;
      const bool blocked = blocked_by_higher_layer(*started, started->transition);
      // Its moment has passed: with no command lead the ends land as they are asked, so they take
      // their place before the switch as they are asked; placed after, the stop had taken the
      // switch with it and the layer stood empty.
      follower.player.hold_course_ends_before(at, switch_order, held_asked);
      enforce_one_at_a_time({started->id}, started->transition, blocked, at, t, "", follower.number);
      ended_for_start_left_[follower.number] = {clip.playlist, clip.at};
      follower.player.release_course_ends();
      // So are ends queued for that moment before this one.
      if (follower.player.armed_switch() || follower.player.waiting_switch())
        follower.player.place_course_ends_before(at, switch_order, held_asked);
      return;
    }
    // A stack's next round is no start: its playlist plays on, and what it left be stays.
    for (const QueuedCommand& c : own->second->player.queued_commands())
      if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::playlist &&
          c.pass_decided_at > -ProgramPlayer::kInfinity && c.state.playlist == started->id &&
          std::fabs(c.time - clip.at) < kSameStart && (!clip.decided_now || c.pass_decided_at >= t - kSameStart)) {
        const bool blocked = blocked_by_higher_layer(*started, started->transition);
        enforce_one_at_a_time({started->id}, started->transition, blocked, c.time, t, c.handed_from, follower.number,
                              c.pass_decided_at);
        // The schedule's is asked as it was set, the moment spending it weighs it by.
        follower.player.place_course_ends_before(c.time, switch_order, held_asked);
        return;
      }
  }
}

void ShowLayers::drop_stacks_asked_before_plays(std::map<int32_t, std::vector<StackAssignment>>& lists) const {
  constexpr double kSameStart = 0.002;  // a stack's start this close to a play's is the same moment
  auto asked_at = [&](int32_t number, double start) -> uint64_t {
    const auto found = asked_plays_.find(number);
    return found != asked_plays_.end() && std::fabs(found->second.at - start) < kSameStart ? found->second.order : 0;
  };
  for (auto it = lists.begin(); it != lists.end();) {
    const int32_t number = it->first;
    std::vector<StackAssignment>& list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const StackAssignment& a) {
                                const Playlist* own = find_playlist(program_, a.playlist);
                                const uint64_t stack = own ? asked_at(own->layer, a.start) : 0;
                                return stack > 0 && asked_at(number, a.start) > stack;
                              }),
               list.end());
    it = list.empty() ? lists.erase(it) : std::next(it);
  }
}

bool ShowLayers::clip_loses_place(ShowLayer& x, bool asked, double t, double& fade, bool& requested) {
  PlayTarget target;
  if (!plays_clip_target(x, target)) return false;
  const Playlist* playlist = find_playlist(program_, target.id);
  if (!playlist) return false;
  const auto own = layers_.find(playlist->layer);
  if (own == layers_.end() || own->second.get() == &x) return false;
  // A stack's clips end with the layer that led them, also when it stopped; a clip played by hand
  // stays (see gone_clip_ends_requested).
  if (asked && !own->second->plays()) return false;
  const ProgramPlayer& leader = own->second->player;
  if (asked) {
    const PlayState* clip = x.player.shown();
    const PlayState* leads = leader.shown();
    if (!clip || !leads) return false;
    const std::string& clip_stack = clip->group.empty() ? clip->item.group : clip->group;
    if (!leader_left_stack(leads->playlist, leads->item.group, clip->playlist, clip_stack)) return false;
  }
  const std::string item = x.player.current_item_id();
  RoundEnd round_end;
  const auto rounds = stack_rounds_.find(own->first);
  if (rounds != stack_rounds_.end() && rounds->second.has_round_end)
    round_end = RoundEnd{true, rounds->second.end_stack, rounds->second.round_end};
  fade = gone_clip_fade(t, leader.incoming_remaining(t), round_end, ::stack_of(program_, playlist->id, item),
                        leader.entry_transition(playlist->id, item));
  // A late tick that finds the leader's fade into what follows the stack over already: on time the
  // clip went out with that fade and was gone at its end. A fade of its own begun now held it past
  // that, where a pause landing meanwhile took it in and the layer stood paused on a clip its stack
  // had let go.
  const PlayState* leads = leader.shown();
  const PlayState* clip = x.player.shown();
  if (fade > 0 && leads && clip && leads->start_engine > clip->start_engine && !(leader.incoming_remaining(t) > 0) &&
      leader.crossfade_seconds() > 0 && std::fabs(leader.crossfade_from() - leads->start) < 1e-6 &&
      leader.crossfade_from() + leader.crossfade_seconds() <= leader.play_clock(t) + 1e-6)
    fade = 0.0;
  requested = gone_clip_ends_requested(shown_start(leader), shown_start(x.player));
  return true;
}

double ShowLayers::leader_left_at(const ShowLayer& x, double t) const {
  const PlayState* clip = x.player.shown();
  PlayTarget target;
  if (!clip || !plays_clip_target(x, target)) return t;
  const Playlist* playlist = find_playlist(program_, target.id);
  const auto own = playlist ? layers_.find(playlist->layer) : layers_.end();
  if (own == layers_.end() || own->second.get() == &x) return t;
  // What the leader shows began as it left the clip's stack; an empty leader left it as it emptied
  // (its playlist's end, a stop), which a late frame finds only now.
  const double at = own->second->plays() ? shown_start(own->second->player) : own->second->player.last_emptied_at();
  return at > clip->start_engine && at <= t ? at : t;
}

bool ShowLayers::clip_left_by_leader(const ShowLayer& x) const {
  const PlayState* clip = x.player.shown();
  PlayTarget target;
  if (x.player.is_paused() || !clip || !plays_clip_target(x, target)) return false;
  const Playlist* playlist = find_playlist(program_, target.id);
  const auto own = playlist ? layers_.find(playlist->layer) : layers_.end();
  if (own == layers_.end() || own->second.get() == &x) return false;
  const std::string& clip_stack = clip->group.empty() ? clip->item.group : clip->group;
  if (clip_stack.empty()) return false;
  const PlayState* leads = own->second->plays() ? own->second->player.shown() : nullptr;
  return !leads || leader_left_stack(leads->playlist, leads->item.group, clip->playlist, clip_stack);
}

bool ShowLayers::let_go_before_pause(const ShowLayer& x) const {
  const PlayState* clip = x.player.shown();
  PlayTarget target;
  if (!x.player.is_paused() || !clip || !plays_clip_target(x, target)) return false;
  const Playlist* playlist = find_playlist(program_, target.id);
  const auto own = playlist ? layers_.find(playlist->layer) : layers_.end();
  if (own == layers_.end() || own->second.get() == &x) return false;
  // The leader went on from the stack (its next item) before this layer's pause landed: a late tick
  // finds both, and on time the pause found the layer already empty.
  // The clip goes out with the leader's fade into what it shows: one still running as the pause landed
  // had the clip on the layer then, and the pause holds its end.
  const ProgramPlayer& lp = own->second->player;
  const PlayState* leads = lp.shown();
  const std::string& clip_stack = clip->group.empty() ? clip->item.group : clip->group;
  const double faded_in = leads && std::fabs(lp.crossfade_from() - leads->start) < 1e-6 ? lp.crossfade_seconds() : 0.0;
  return leads && leads->playlist == clip->playlist &&
         leader_left_stack(leads->playlist, leads->item.group, clip->playlist, clip_stack) &&
         leads->start_engine >= 0 && leads->start_engine + faded_in < x.player.paused_since() - 1e-6;
}

bool ShowLayers::played_out_of_stack_by(const ShowLayer& follower, const ShowLayer& leader, double at) const {
  if (!leader.player.is_paused()) return false;
  const PlayState* clip = follower.player.shown();
  PlayTarget target;
  if (!clip || !plays_clip_target(follower, target)) {
    // A layer that still shows its own show (it came in on the paused layer) has the stack's clip
    // only queued, held for the resume: the play is measured against that clip's stack.
    clip = nullptr;
    for (const QueuedCommand& c : follower.player.queued_commands()) {
      if (c.time > at) break;  // the queue is in time order
      const Playlist* own = c.type == CommandType::play && c.state.kind == TargetKind::clip
                                ? find_playlist(program_, c.state.playlist)
                                : nullptr;
      if (own && own->layer == leader.number) {
        clip = &c.state;
        break;
      }
    }
    if (!clip) return false;
  }
  const QueuedCommand* turn = nullptr;
  for (const QueuedCommand& c : leader.player.queued_commands()) {
    if (c.time > at) break;  // the queue is in time order
    if (c.from_leader) continue;
    if (c.type == CommandType::pause || c.type == CommandType::resume || c.type == CommandType::stop ||
        (c.type == CommandType::play && !c.by_layers))
      turn = &c;
  }
  // A play that starts the stack again takes its clip layers with it, as a resume of the stack.
  const std::string& clip_stack = clip->group.empty() ? clip->item.group : clip->group;
  return turn && turn->type == CommandType::play &&
         leader_left_stack(turn->state.playlist, turn->state.item.group, clip->playlist, clip_stack);
}

bool ShowLayers::stopped_alone(const ShowLayer& leader) const {
  const auto stopped = stopped_alone_.find(leader.number);
  return stopped != stopped_alone_.end() && leader.player.last_play_asked_at() < stopped->second;
}

bool ShowLayers::leader_paused(ShowLayer* leader, bool& alone, double t) {
  alone = false;
  if (!leader) return false;
  const auto mark = alone_layers_.find(leader->number);
  if (mark != alone_layers_.end()) {
    // A late tick can step the leader into what it started before the transport was asked (its
    // stack's next round): on time the mark was taken on that, so it holds for it.
    const auto asked = alone_asked_.find(leader->number);
    const double start = shown_start(leader->player);
    if (mark->second != shown_serial(leader->player) && asked != alone_asked_.end() && start >= 0 &&
        start <= asked->second + 1e-6)
      mark->second = shown_serial(leader->player);
    if (mark->second == shown_serial(leader->player)) {
      alone = true;
      return false;
    }
    alone_layers_.erase(mark);
    // What the leader was turned to alone was never passed on: its clip layers stand as their
    // operator left them, and only a later turn of the leader is passed on to them. That includes
    // the turn asked alone and still on its way: landing after this, it is no turn of the leader's.
    const bool turned = leader->player.paused_by(t + leader->player.command_lead_seconds());
    for (ShowLayer* x : stack_layers(leader->number))
      if (x != leader) passed_pause_[x->number] = {turned, leader->number, shown_serial(x->player)};
    // So do the layers its pause was passed on to that show another show by now (an after switch
    // carried out there as the pause was on its way): the pause named them with the stack, and the
    // stack asking them for its clip again, its leader running, is no turn of the leader's.
    if (!turned)
      for (auto& [number, passed] : passed_pause_) {
        const auto x = layers_.find(number);
        if (passed.leader == leader->number && passed.paused && x != layers_.end()) {
          set_apart_[number] = {passed, x->second->player.paused_since()};
          passed = {false, leader->number, shown_serial(x->second->player)};
        }
      }
  }
  return leader->player.is_paused();
}

void ShowLayers::take_back_set_apart(int32_t leader, bool resumed) {
  for (auto it = set_apart_.begin(); it != set_apart_.end();) {
    if (it->second.first.leader != leader) {
      ++it;
      continue;
    }
    // Only while it stands in that very pause: one its operator turned since is the operator's.
    const auto x = layers_.find(it->first);
    if (resumed && x != layers_.end() && x->second->player.is_paused() &&
        x->second->player.paused_since() == it->second.second)
      passed_pause_[it->first] = it->second.first;
    it = set_apart_.erase(it);
  }
}

void ShowLayers::note_leader_left(ShowLayer& x) {
  PlayTarget target;
  if (!plays_clip_target(x, target)) return;
  const Playlist* playlist = find_playlist(program_, target.id);
  const auto own = playlist ? layers_.find(playlist->layer) : layers_.end();
  if (own == layers_.end() || own->second.get() == &x) return;
  const PlayState* clip = x.player.shown();
  const PlayState* leads = own->second->player.shown();
  if (!clip) return;
  const std::string& clip_stack = clip->group.empty() ? clip->item.group : clip->group;
  // A clip layer no stack asks for while its leader shows something else (another stack's clip, an
  // item of its own playlist outside the stack) is passed nothing: when the leader's stack comes back
  // to it by the layers' own course (a hand-over, a next playlist), only a later turn of the leader
  // is passed on. A clip layer its operator paused is not resumed by the leader coming back running.
  if (!leads || leader_left_stack(leads->playlist, leads->item.group, clip->playlist, clip_stack))
    passed_pause_[x.number] = {own->second->player.is_paused(), own->first, shown_serial(x.player)};
}

// A leader's layer another stack took in the players' step is seen as taken by its clip layers even
// when no round of theirs asks for them in this tick: its own playlist can come back there in the
// same tick (a hand-over, a next playlist), and that return is no turn of the leader to pass on.
void ShowLayers::note_taken_leaders(double t) {
  for (auto& [number, l] : layers_) {
    if (!leader_taken(program_, *l)) continue;
    for (auto& [n, f] : layers_) {
      PlayTarget clip;
      if (f.get() == l.get() || !plays_clip_target(*f, clip)) continue;
      const Playlist* playlist = find_playlist(program_, clip.id);
      if (playlist && playlist->layer == number && plays_own_show(program_, *f, *l, t))
        passed_pause_[n] = {l->player.is_paused(), number, shown_serial(f->player)};
    }
  }
}

void ShowLayers::follow_leader(ShowLayer& follower, ShowLayer* leader, bool paused, bool alone, double t) {
  // A layer whose clip of the stack is only queued ahead still plays its own show, paused or not as
  // its operator left it: the leader's pause or resume is for the clip, from the moment it is due.
  if (leader && plays_own_show(program_, follower, *leader, t)) {
    // While another stack holds the leader's layer, what the leader does is that stack's: the clip
    // layer stands as its operator left it, and when the leader's own playlist comes back there (the
    // layers' own course, a hand-over say) only a later turn of it is passed on. A clip layer the
    // operator paused is not resumed by the leader's layer coming back running.
    if (leader_taken(program_, *leader))
      passed_pause_[follower.number] = {leader->player.is_paused(), leader->number, shown_serial(follower.player)};
    return;
  }
  // What is passed on lands a command lead from now: the leader's pause or resume asked already and
  // landing by then is what the clip is to follow, not the state it leaves.
  uint64_t changed_order = 0;
  if (leader && !alone) paused = leader->player.paused_by(t + leader->player.command_lead_seconds(), &changed_order);
  const auto passed = passed_pause_.find(follower.number);
  std::optional<bool> last = passed == passed_pause_.end() ? std::nullopt : std::optional<bool>(passed->second.paused);
  // A clip layer another stack took from the leader that passed its state (a late tick can bring the
  // new stack's clip in just before the operator's pause lands) has seen no turn of its new leader:
  // a leader that kept playing does not resume the pause the layer's operator asked.
  if (!paused && passed != passed_pause_.end() && passed->second.leader != (leader ? leader->number : 0)) last = paused;
  // So on a layer whose operator's pause landed on the clip it shows, a clip no leader passed anything
  // to yet (a late tick steps both in before the layers look): on time the clip was seen running first,
  // and the pause is the later command. What was passed to the layer before that clip, in an earlier
  // round of the stack it left since, is no turn of the leader. A clip that came in on the paused layer
  // takes that pause over.
  if (!paused && leader && follower.player.paused_on_serial() >= 0 &&
      follower.player.paused_on_serial() == shown_serial(follower.player) &&
      (passed == passed_pause_.end() || passed->second.serial != follower.player.paused_on_serial())) {
    PlayTarget shown_clip;
    const Playlist* shown_of = plays_clip_target(follower, shown_clip) ? find_playlist(program_, shown_clip.id) : nullptr;
    if (shown_of && shown_of->layer == leader->number) last = paused;
  }
  // A pause or resume of the leader alone is not for its clip layers, whichever way it went.
  FollowerPause step =
      alone ? FollowerPause{} : follower_pause(paused, follower.player.is_paused(), follower.plays(), last);
  // A layer that shows nothing and has no clip of the stack queued is no clip layer of it (a later
  // play took it from the paused stack and ended within the tick): the pause, passed on, would land
  // on whatever the layers start there next.
  if (step.pause && leader && !follower.plays() &&
      std::none_of(follower.player.queued_commands().begin(), follower.player.queued_commands().end(),
                   [&](const QueuedCommand& c) {
                     const Playlist* own = c.type == CommandType::play && c.state.kind == TargetKind::clip
                                               ? find_playlist(program_, c.state.playlist)
                                               : nullptr;
                     return own && own->layer == leader->number;
                   }))
    step.pause = false;
  // A clip layer paused with its leader that the show's own course runs again to fade out (one
  // playlist at a time, for a start elsewhere) fades on a running clock: the leader's pause, passed on
  // already, is no new turn, and passed again it held the fade with the clip half dark beside the start.
  if (step.pause && last == true && follower.player.resumed_unturned_only()) step.pause = false;
  // A leader another stack took out of its operator's pause for its clip runs for that stack: its own
  // playlist coming back there by the layers' own course is no resume of the clip layers it paused with.
  // Nor is the show's own course ending it (one playlist at a time, as another playlist comes in): its
  // fade to black runs on a running clock, its stop empties it, and the clip layers paused with it
  // stand as their operator left them, their end held for the resume.
  // Nor is a play of the leader's layer that takes it out of the stack: it is for that layer, and
  // the clip its stack lets go stands paused, its end held for the resume.
  const double lands = t + (leader ? leader->player.command_lead_seconds() : 0.0);
  if (leader && (leader->player.resumed_unturned_only() || leader->player.course_ends_pause_by(lands) ||
                 played_out_of_stack_by(follower, *leader, lands)))
    step.resume = false;
  // The leader's state passed on earlier and still on its way is taken back when the leader has
  // turned back since: landing after the newer state, it would hold the clip against its leader.
  if (!alone) follower.player.follow_leader_pause(paused, step.pause || step.resume, t, changed_order);
  if (step.pause && leader) follower.player.follow_positions(leader->player.sources_in_use(t));
  passed_pause_[follower.number] = {paused, leader ? leader->number : 0, shown_serial(follower.player)};
  if (!leader || alone) return;
  // A layer whose clip of the stack is only queued ahead still plays its own show: the leader's stop
  // or fade to black is not for it.
  PlayTarget clip;
  const Playlist* clip_playlist = plays_clip_target(follower, clip) ? find_playlist(program_, clip.id) : nullptr;
  if (follower.plays() && !(clip_playlist && clip_playlist->layer == leader->number)) return;

  bool fading = false;
  double length = 0.0;
  const double x = leader->player.black_status(t, &fading, &length);
  const FollowerBlack black = follower_black(t, x, fading, length, follower.player.black_status(t, nullptr, nullptr));
  // The clip is not faded with its leader when that would end what its operator asked: an after
  // switch armed on it takes the place of the fade, as of an item's own fade out at its end, and a
  // pause holds (a fade runs on a running clock). The stack ends the clip as the leader goes, where
  // the switch takes over or the end waits for the resume; faded out, the clip took the switch with
  // it, or came out of its pause.
  // So does a switch asked before the leader's fade began that has yet to land: it is the earlier
  // command all the same, and the fade would take it with the clip.
  const auto keeps_its_end = [&] {
    return follower.player.armed_switch() || follower.player.is_paused() || switch_on_its_way(follower.player, t);
  };
  // A stop of the leader alone is not for its clip layers: one its operator paused stands, its end
  // held by the pause as the stack lets it go; only a stop of the leader with its stack ends it.
  // The pause may still be on its way as the stop is passed on ahead: it stands if paused by the time
  // the leader's stop lands, as it would be seen then.
  const bool stands_paused = stopped_alone(*leader) && paused_at(follower.player, t + black.length + 1e-6);
  if (black.kind == FollowerBlack::Kind::black_at && !keeps_its_end())
    follower.player.request_black_at(black.at, black.length, t, leaders_end_handed_from(leader->player, t));
  else if (black.kind == FollowerBlack::Kind::stop_after && !stop_replaced_by_play(leader->player, t) &&
           !stop_ends_another_stacks_clip(program_, *leader, t) && !stands_paused) {
    const QueuedCommand* stop = leaders_stop(leader->player, t);
    follower.player.request_leader_stop(black.length, t, stop ? stop->asked_at : t, stop ? stop->asked_order : 0,
                                        leaders_end_handed_from(leader->player, t));
  }
}

void ShowLayers::arm_switches(double t) {
  if (!schedule_.fade_near(t)) return;
  // Only the layer holding a changed switch takes it again, and only that switch.
  for (const ScheduledSwitch* changed : schedule_.arm(t, program_, layer_views())) {
    auto holder = layers_.find(::layer_of(program_, changed->target));
    if (holder != layers_.end()) holder->second->player.update_switch(*changed);
  }
}

bool ShowLayers::blocked_by_higher_layer(const Playlist& playlist, const Transition& transition) const {
  return ::blocked_by_higher_layer(program_, playlist, transition, layer_views());
}

void ShowLayers::enforce_one_at_a_time(const std::vector<std::string>& ids, const Transition& transition,
                                         bool blocked, double start, double now, const std::string& handed_from,
                                         int32_t released, double decided) {
  if (!program_->one_at_a_time) return;
  Pictures pictures;
  pictures.composition_width = static_cast<uint32_t>(width_);
  pictures.composition_height = static_cast<uint32_t>(height_);
  // The layers as they stood at `start`: an after switch carried out since (in a late tick, or at that
  // very moment, as the end that starts them ended the clip it followed) came after what it followed,
  // and what that pass played is what stood there: a chain's is no playlist this ends.
  // So is a show that began since (a clip a client's play later in a late tick gave the layer): on
  // time it came after the end, and what the layer showed before the tick's coordination stood there.
  constexpr double kSameMoment = 0.002;
  std::vector<LayerView> views = layer_views();
  for (LayerView& v : views) {
    const ProgramPlayer& p = layers_.at(v.number)->player;
    const PlayState* shown = p.shown();
    const auto stepped = stepped_views_.find(v.number);
    if (p.followed_by_switch_since(start, v.target, v.shown_playlist, v.shown_item)) continue;
    if (shown && shown->start_engine > start + kSameMoment && stepped != stepped_views_.end() &&
        stepped->second.second <= start + kSameMoment)
      v = stepped->second.first;
    else if (shown && shown->start_engine > start + kSameMoment && stepped != stepped_views_.end()) {
      // The step itself brought it (a hand-over, a next playlist's clip): what stood at the moment is
      // what the tick found there, if it stood by then and was not over before it, else nothing.
      const auto before = views_before_step_.find(v.number);
      const auto gone = emptied_in_tick_.find(v.number);
      const auto over_by_then = [&](double emptied) {
        return emptied > before->second.second && emptied < start - kSameMoment;
      };
      if (before != views_before_step_.end() && before->second.second <= start + kSameMoment &&
          !over_by_then(p.last_emptied_at()) && !(gone != emptied_in_tick_.end() && over_by_then(gone->second)))
        v = before->second.first;
      else
        v.plays = false;
    }
  }
  // A layer a pause's catch-up carried past its playlist's run-out, later than the moment, still
  // played that playlist then: its last item had begun, or the tick found the playlist there.
  std::vector<std::pair<int32_t, CaughtUpEnd*>> caught_up;
  for (LayerView& v : views) {
    if (v.plays) continue;
    const auto found = views_before_step_.find(v.number);
    for (CaughtUpEnd& c : caught_up_ends_) {
      const Playlist* p = find_playlist(program_, c.record.playlist);
      const bool stood = c.record.began <= start + kSameMoment ||
                         (found != views_before_step_.end() && found->second.first.plays &&
                          found->second.first.shown_playlist == c.record.playlist &&
                          found->second.second <= start + kSameMoment);
      if (c.layer != v.number || c.ended_first || !p || !stood || !(c.record.time > start + kSameMoment)) continue;
      v.plays = true;
      v.target = PlayTarget{TargetKind::playlist, p->id, ""};
      v.shown_item = c.record.item;
      v.shown_playlist = p->id;
      v.targets = p->targets;
      v.ended_outputs.clear();
      caught_up.emplace_back(v.number, &c);
      break;
    }
  }
  // Queued ahead, they end what plays at their moment: also a play the client asked already that
  // comes in on an empty layer by then, or another start the layers queued ahead that comes in before
  // that moment (a stack's clip goes with its leader), or an after switch carried out by then over what
  // the rule leaves be (a chain). Left out, it played on beside them.
  // So does a switch the schedule (or client) armed there by then: on an empty layer it plays at once.
  // A layer that plays what the rule leaves be (a chain) is as good as empty to a play queued there:
  // what it begins by then is what stands at the moment.
  std::set<int32_t> taken;
  for (const std::string& id : ids)
    if (const Playlist* p = find_playlist(program_, id)) add_layers_taken(program_, *p, taken);
  taken.erase(released);
  const auto clip_leader_taken = [&](const std::string& playlist) {
    const Playlist* of = find_playlist(program_, playlist);
    const auto leader = of && taken.count(of->layer) ? layers_.find(of->layer) : layers_.end();
    PlayTarget led;
    // A chain's clip is the chain's, which the rule leaves be.
    return leader != layers_.end() &&
           !(leader->second->player.current_target(led) && led.kind == TargetKind::chain);
  };
  // Only while its leader still asks for that stack: one stopped or gone on since the round was queued
  // lets the clip go in this tick's assignments, and what the layer shows stands there at the moment.
  const auto round_asked = [&](const PlayState& clip) {
    const Playlist* of = find_playlist(program_, clip.playlist);
    if (!of || !layers_.count(of->layer)) return false;
    const std::vector<StackRequest> asked = led_stack_requests(of->layer, now);
    return std::any_of(asked.begin(), asked.end(), [&](const StackRequest& r) {
      return r.playlist == clip.playlist && r.stack == clip.group;
    });
  };
  for (LayerView& v : views) {
    PlayTarget next;
    double due = 0.0;
    const bool left_be = v.plays && !find_playlist(program_, v.target.id);
    if (left_be && start > now && layers_.at(v.number)->player.armed_switch_due(now, next, due) && due <= start &&
        next.kind == TargetKind::playlist && find_playlist(program_, next.id)) {
      v.target = next;
      v.shown_item = next.item;
      v.shown_playlist = next.id;
      continue;
    }
    // So does an after switch armed on a stack's clip that its leader left before the start: the stack
    // lets the clip go in this tick and the switch comes in then. Taken for the clip, it was spared as
    // a pass of the starting playlist's own (that playlist starting again) and played on beside it.
    if (v.plays && start > now) {
      const ShowLayer& x = *layers_.at(v.number);
      const std::optional<PendingSwitch>& sw = x.player.armed_switch();
      if (sw && sw->asked_at <= decided + 1e-6 &&
          (sw->target.kind == TargetKind::playlist || sw->target.kind == TargetKind::clip) &&
          find_playlist(program_, sw->target.id) && clip_left_by_leader(x) &&
          leader_left_at(x, now) < start - kSameMoment) {
        v.target = sw->target;
        v.shown_item = sw->target.item;
        v.shown_playlist = sw->target.id;
        continue;
      }
    }
    // So does a play the client (or schedule) asked before the start was decided that comes in over a
    // playlist by then: an end aimed at the playlist it replaced took its next clip, begun before the
    // end landed, for a pass begun since, and it played on beside them.
    const bool plays_own = v.plays && !left_be;
    // A late tick looks at the ends it found one by one: a next playlist an earlier end queued on a
    // layer that end left empty comes in before this start's moment and stood there then. Taken for
    // nothing, it played on beside this start.
    if (!v.plays && !(start > now) && !layers_.at(v.number)->player.is_paused())
      for (const QueuedCommand& c : layers_.at(v.number)->player.queued_commands()) {
        if (c.time > start - kSameMoment) break;  // the queue is in time order
        const Playlist* p = c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::playlist
                                ? find_playlist(program_, c.state.playlist)
                                : nullptr;
        if (!p) continue;
        v.plays = true;
        v.target = ProgramPlayer::target_of(c.state);
        v.shown_item = c.state.item.id;
        v.shown_playlist = c.state.playlist;
        v.targets = p->targets;
        v.ended_outputs.clear();
      }
    if (!(start > now)) continue;
    bool play_ahead = false;
    for (const QueuedCommand& c : layers_.at(v.number)->player.queued_commands()) {
      if (c.time > start) break;  // the queue is in time order
      // One that waited behind a play of the layers taken back since (a hand-over the operator
      // withdrew) waits behind nothing: on an empty layer it, too, plays at once at its moment.
      const bool waits_for_nothing = c.by_layers && c.waits_behind_play && !v.plays && !play_ahead;
      if (c.type == CommandType::arm_switch && (!c.by_layers || waits_for_nothing) &&
          (c.target.kind == TargetKind::playlist || c.target.kind == TargetKind::clip)) {
        // Over a chain it is armed by then and due at the end it follows: when that comes before the
        // moment, what it starts stands there.
        double queued_due = 0.0;
        if (v.plays && left_be && c.when != When::now && c.target.kind == TargetKind::playlist &&
            layers_.at(v.number)->player.queued_switch_due(c, now, queued_due) && queued_due <= start) {
          v.target = c.target;
          v.shown_item = c.target.item;
          v.shown_playlist = c.target.id;
          continue;
        }
        if (v.plays) continue;  // over what plays it waits for its clip's end, as armed above
        v.plays = true;
        v.target = c.target;
        v.shown_item = c.target.item;
        v.shown_playlist = c.target.id;
        continue;
      }
      if (c.type == CommandType::play) play_ahead = true;
      if (c.type != CommandType::play || (c.state.kind != TargetKind::playlist && c.state.kind != TargetKind::clip))
        continue;
      // A stack's clip goes with its leader, but not where these take the leader's layer: no end of
      // theirs lands there to take the clip with it, and a pause holds the clip, let go by its stack,
      // for the resume. It stands there at the moment, as it would had it come in before the decision.
      // Not one the layer's pause holds back past the moment: what the layer stands paused on stays.
      if (c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested && c.time < start - kSameMoment &&
          clip_leader_taken(c.state.playlist) && round_asked(c.state) &&
          !held_past(layers_.at(v.number)->player, c, start - kSameMoment)) {
        v.plays = true;
        v.target = ProgramPlayer::target_of(c.state);
        v.shown_item = c.state.item.id;
        v.shown_playlist = c.state.playlist;
        v.targets = find_playlist(program_, c.state.playlist)->targets;
        v.ended_outputs.clear();
        continue;
      }
      // One the layers queued over a playing layer counts only when it brings another playlist there
      // (a hand-over, a next playlist); a play of what the layer plays (a stack taking it on) replaces
      // nothing.
      if (c.by_layers && (c.state.kind != TargetKind::playlist || c.time > start - kSameMoment ||
                          (plays_own && c.state.playlist == v.target.id)))
        continue;
      // The client asked for it after the start was decided: the later command, it stays.
      if (!c.by_layers && c.queued_at > decided + 1e-6) continue;
      v.plays = true;
      v.target = ProgramPlayer::target_of(c.state);
      v.shown_item = c.state.item.id;
      v.shown_playlist = c.state.playlist;
    }
  }
  OneAtATimePlan plan =
      ::enforce_one_at_a_time(program_, ids, transition, blocked, views, output_ids_, pictures, released);
  // Such a layer stands empty already: its run-out, ended first, brings nothing, and no end lands there.
  std::erase_if(plan.actions, [&](const LayerEndAction& action) {
    for (const auto& [number, c] : caught_up)
      if (number == action.layer) {
        c->ended_first = true;
        return true;
      }
    return false;
  });
  queue_ends(plan, views, start, now, handed_from, released, "", decided);
  if (released == 0) end_for_starts_queued_after(ids, start, now, pictures, handed_from);
  if (plan.applies) status_now_ = true;
}

void ShowLayers::end_for_starts_queued_after(const std::vector<std::string>& ids, double start, double now,
                                             const Pictures& pictures, const std::string& handed_from) {
  constexpr double kSameMoment = 0.002;
  // What these show from their moment, on the layers they start on and the outputs they address.
  std::vector<LayerView> started;
  std::set<int32_t> their_layers;
  for (const std::string& id : ids) {
    const Playlist* p = find_playlist(program_, id);
    if (!p || !layers_.count(p->layer) || !their_layers.insert(p->layer).second) continue;
    LayerView v;
    v.number = p->layer;
    v.plays = true;
    v.target = PlayTarget{TargetKind::playlist, id, ""};
    v.shown_playlist = id;
    for (const Item& item : p->items)
      if (item.enabled && item_playable(program_, item)) {
        v.shown_item = item.id;
        break;
      }
    v.targets = p->targets;
    started.push_back(std::move(v));
  }
  if (started.empty()) return;
  // Those a layer's pause holds back past a later moment (a hand-over to a paused layer's playlist)
  // do not stand there then: the layer stands paused on what it shows, which no end for them takes.
  const auto standing_at = [&](double at) {
    std::vector<LayerView> standing;
    for (const LayerView& v : started) {
      const ProgramPlayer& x = layers_.at(v.number)->player;
      const auto& queue = x.queued_commands();
      if (std::none_of(queue.begin(), queue.end(), [&](const QueuedCommand& q) {
            return q.type == CommandType::play && q.by_layers && q.state.kind == TargetKind::playlist &&
                   q.state.playlist == v.shown_playlist && std::fabs(q.time - start) < kSameMoment &&
                   held_past(x, q, at);
          }))
        standing.push_back(v);
    }
    return standing;
  };
  // A hand-over the layers queued ahead before these were known, coming in after them, ends them as
  // it ends whatever plays at its moment: its ends, decided without them, left them playing beside it.
  for (const auto& [number, l] : layers_) {
    if (their_layers.count(number)) continue;  // replaced there by that start itself
    for (const QueuedCommand& c : l->player.queued_commands()) {
      if (c.type != CommandType::play || !c.by_layers || c.handed_from.empty() ||
          c.state.kind != TargetKind::playlist || !(c.time > start + kSameMoment) ||
          std::find(ids.begin(), ids.end(), c.state.playlist) != ids.end())
        continue;
      const Playlist* next = find_playlist(program_, c.state.playlist);
      if (!next) continue;
      // A higher layer that blocked its fade queued it with a cut.
      const bool blocked = next->transition.fade && !(c.has_transition && c.transition.fade);
      const std::vector<LayerView> standing = standing_at(c.time);
      if (standing.empty()) continue;
      const OneAtATimePlan plan = ::enforce_one_at_a_time(program_, {next->id}, next->transition, blocked, standing,
                                                          output_ids_, pictures);
      // These may not come after all (their hand-over taken back): the ends go with them then.
      queue_ends(plan, standing, c.time, now, c.handed_from, 0, handed_from);
    }
  }
  // So does one this tick decided only once their layer's run-out had left it empty, whose play came
  // in already (a clip layer its stack's assignments stepped): its ends found nothing there to end.
  for (const HandedOver& h : handed_over_now_) {
    const Playlist* next = find_playlist(program_, h.next);
    const auto m = next ? layers_.find(next->layer) : layers_.end();
    if (m == layers_.end() || their_layers.count(next->layer) || !(h.at > start + kSameMoment) ||
        std::find(ids.begin(), ids.end(), next->id) != ids.end())
      continue;
    const ProgramPlayer& x = m->second->player;
    const PlayState* shown = x.shown();
    // Still queued, it was looked at above; taken off since, it ends nothing.
    const auto& queue = x.queued_commands();
    const bool queued = std::any_of(queue.begin(), queue.end(), [&](const QueuedCommand& c) {
      return c.type == CommandType::play && c.by_layers && c.handed_from == h.playlist && c.state.playlist == h.next;
    });
    if (queued || !shown || shown->playlist != next->id ||
        !(std::fabs(x.layers_started_at_by(next->id, h.at) - h.at) < kSameMoment))
      continue;
    const std::vector<LayerView> standing = standing_at(h.at);
    if (standing.empty()) continue;
    const OneAtATimePlan plan =
        ::enforce_one_at_a_time(program_, {next->id}, next->transition, h.blocked, standing, output_ids_, pictures);
    queue_ends(plan, standing, h.at, now, h.playlist, 0, handed_from);
  }
}

void ShowLayers::queue_ends(const OneAtATimePlan& plan, const std::vector<LayerView>& views, double start, double now,
                            const std::string& handed_from, int32_t released, const std::string& serves,
                            double decided) {
  // Queued ahead, an end spares what the schedule was set to play since it was decided.
  const double decided_at = start > now ? std::min(now, decided) : -ProgramPlayer::kInfinity;
  for (const LayerEndAction& action : plan.actions) {
    if (released != 0 && action.layer != released) continue;  // the others' ends are queued already
    ProgramPlayer& p = layers_.at(action.layer)->player;
    std::string ends;
    for (const LayerView& v : views)
      if (v.number == action.layer) ends = v.target.id;
    // Lands a command lead after its moment; a fade leaves the layer empty once it is over.
    const double lead = std::max(p.command_lead_seconds(), 0.0);
    const double emptied = action.ending == LayerEnding::stop         ? start + lead
                           : action.ending == LayerEnding::stop_after ? start + std::max(action.fade, lead)
                           : action.ending == LayerEnding::black      ? start + lead + action.fade
                                                                      : ProgramPlayer::kInfinity;
    auto noted = emptied_in_tick_.emplace(action.layer, emptied).first;
    noted->second = std::min(noted->second, emptied);
    switch (action.ending) {
      case LayerEnding::stop:
        p.request_course_stop(start, now, handed_from, ends, serves, decided_at);
        break;
      case LayerEnding::stop_after:
        p.request_stop_after(action.fade, start, handed_from, true, ends, serves);
        break;
      case LayerEnding::black:
        p.request_black(action.fade, start, now, handed_from, ends, serves, decided_at);
        break;
      case LayerEnding::off:
        p.request_off(action.outputs, action.fade, action.over, start + std::max(p.command_lead_seconds(), 0.0),
                      handed_from, serves, ends, start, decided_at);
        break;
    }
  }
}
