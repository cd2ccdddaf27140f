// The layer map: layers made on demand, the front layer, re-seating after a new program, the layers
// of a stack or of a transport, the scheduled switches each layer holds, and what follows the
// playlists that ended by themselves.
#include "server/show_layers.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

#include "server/layer_seating.h"
#include "server/layer_sync.h"
#include "server/layer_targets.h"
#include "server/one_at_a_time.h"
#include "show/program_lookups.h"

namespace {

// Passes of a tick through what follows playlists that ended before its moment (the longest late
// frame holds many short playlists); a bound, so that playlists of no length cannot hold the tick.
constexpr int kMaxPassesATick = 64;
constexpr double kBeforeFadedOut = 1e-6;
constexpr double kPastRunOut = 1e-6;
constexpr double kBeforeClip = 1e-6;
// Moments this close are one moment in a player's queue.
constexpr double kQueueMoment = 1e-6;
// Ends and starts this close are one moment to one playlist at a time.
constexpr double kSameMoment = 0.002;

// The serial of what a layer shows: the incoming state's when one comes in, else the current one's.
int64_t shown_serial(const ProgramPlayer& p) {
  const PlayState* s = p.shown();
  return s ? s->serial : 0;
}

// Layer `number`'s switches from the schedule in place as a new program prepared it beside the loop:
// moved to engine time as the schedule was, with what arming changed in the schedule since.
std::deque<ScheduledSwitch> prepared_list(PreparedSchedule& prepared, int32_t number, ScheduleClocks clocks,
                                          const std::vector<ScheduledSwitch>& in_place) {
  auto own = prepared.layer_lists.find(number);
  PreparedSchedule::LayerList everywhere;
  PreparedSchedule::LayerList& list = own != prepared.layer_lists.end() ? own->second : (everywhere = prepared.everywhere);
  shift_to_engine_time(list, clocks.engine_now, clocks.unix_now);
  for (size_t i = 0; i < list.switches.size() && i < list.order.size(); ++i) {
    if (list.order[i] >= in_place.size()) continue;
    const ScheduledSwitch& armed = in_place[list.order[i]];
    list.switches[i].has_transition = armed.has_transition;
    list.switches[i].transition = armed.transition;
  }
  return std::move(list.switches);
}

}  // namespace

ShowLayers::ShowLayers(Sink send_error, Sink log, MakeLayer make_layer)
    : send_error_(std::move(send_error)), log_(std::move(log)), make_layer_(std::move(make_layer)) {
  if (!make_layer_) make_layer_ = [] { return std::make_unique<ShowLayer>(); };
}

ShowLayer& ShowLayers::layer(long long n) {
  const int32_t number = clamp_layer(n);
  auto found = layers_.find(number);
  if (found != layers_.end()) return *found->second;
  ShowLayer& made = make_layer(number);
  if (!share_prepared_switches(made)) made.player.set_switches(schedule_.distribution().for_layer(number));
  return made;
}

bool ShowLayers::share_prepared_switches(ShowLayer& made) {
  auto own = prepared_orders_.find(made.number);
  std::shared_ptr<const std::vector<uint32_t>> order;
  if (own != prepared_orders_.end() && unchecked_orders_.count(made.number)) {
    // Placed against the client's times: the shift to the engine's may have put two on one moment.
    if (!in_held_order(schedule_.switches(), *own->second)) {
      prepared_orders_.erase(own);
      unchecked_orders_.erase(made.number);
      return false;
    }
    unchecked_orders_.erase(made.number);
  }
  if (own != prepared_orders_.end())
    order = own->second;
  else if (!schedule_.distribution().has_own(made.number))
    order = prepared_everywhere_;
  if (!order) return false;
  made.player.share_switches(schedule_.switches(), std::move(order));
  return true;
}

ShowLayer& ShowLayers::make_layer(int32_t number) {
  std::unique_ptr<ShowLayer> made = make_layer_();
  made->serial = next_layer_serial(layer_serial_);
  made->number = number;
  made->player.set_program(SharedProgram(program_), -1.0);
  made->player.set_command_lead(std::max(command_lead_, 0.0));
  made->player.share_request_count(requests_);
  ShowLayer& result = *made;
  layers_.emplace(number, std::move(made));
  return result;
}

bool ShowLayers::any_layer_plays() const {
  for (const auto& [number, l] : layers_)
    if (l->plays()) return true;
  return false;
}

ShowLayer& ShowLayers::front_layer() {
  for (const auto& [number, l] : layers_)
    if (l->plays() && !l->player.plays_clip()) return *l;
  for (const auto& [number, l] : layers_)
    if (l->plays()) return *l;
  return layer(1);
}

std::vector<ShowLayer*> ShowLayers::all() {
  std::vector<ShowLayer*> out;
  out.reserve(layers_.size());
  for (auto& [number, l] : layers_) out.push_back(l.get());
  return out;
}

std::string ShowLayers::stack_of(const PlayTarget& target) const { return ::stack_of(program_, target.id, target.item); }

int32_t ShowLayers::layer_of(const PlayTarget& target) const { return ::layer_of(program_, target); }

void ShowLayers::take_new_program(Program program, double now) {
  std::vector<std::shared_ptr<const void>> replaced;
  take_new_program(std::move(program), now, replaced);
}

void ShowLayers::take_new_program(Program program, double now, std::vector<std::shared_ptr<const void>>& replaced,
                                  PreparedSchedule* placed, ScheduleClocks clocks) {
  const std::shared_ptr<const Program> old_program = program_.handle();
  replaced.push_back(old_program);
  program_ = SharedProgram(std::move(program));
  for (auto& [number, l] : layers_) {
    // A layer where a medium failed held a copy of its own: that goes too.
    const SharedProgram old = l->player.set_program(SharedProgram(program_), now);
    if (old.handle() != old_program) replaced.push_back(old.handle());
  }
  std::map<int32_t, int32_t> held_on;  // the number each layer was handed its switches for, by serial
  for (const auto& [number, l] : layers_) held_on[l->serial] = number;
  reseat_layers();
  // The program places the layers' own switches anew.
  for (auto& [number, order] : prepared_orders_) replaced.push_back(std::move(order));
  prepared_orders_.clear();
  unchecked_orders_.clear();
  std::shared_ptr<const SwitchDistribution> before =
      placed ? schedule_.take_program(std::move(placed->placement)) : schedule_.take_program(program_);
  prepare_switch_layers(replaced, before.get(), held_on, placed, clocks);
  replaced.push_back(std::move(before));
  // A layer made later shares its own switches as this program placed them.
  if (placed)
    for (auto& [number, list] : placed->layer_lists) {
      prepared_orders_.emplace(number, std::make_shared<const std::vector<uint32_t>>(std::move(list.order)));
      unchecked_orders_.insert(number);
    }
}

void ShowLayers::reseat_layers() {
  std::vector<std::unique_ptr<ShowLayer>> moving;
  std::vector<SeatRequest> requests;
  for (auto& [number, l] : layers_) {
    PlayTarget target;
    const int32_t asked = l->player.current_target(target) ? clamp_layer(layer_of(target)) : 0;
    requests.push_back(SeatRequest{l->number, asked});
    moving.push_back(std::move(l));
  }
  layers_.clear();
  const std::vector<int32_t> seats = reseat_numbers(requests);
  for (size_t i = 0; i < moving.size(); ++i) {
    moving[i]->number = seats[i];
    layers_.emplace(seats[i], std::move(moving[i]));
  }
}

std::vector<ShowLayer*> ShowLayers::stack_layers(long long n) {
  std::vector<LayerContent> contents;
  for (const auto& [number, l] : layers_) {
    LayerContent c;
    c.number = number;
    c.plays = l->player.current_target(c.target);
    contents.push_back(std::move(c));
  }
  const int32_t asked = static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
  std::vector<ShowLayer*> out;
  for (int32_t number : stack_layer_numbers(program_, asked, contents)) out.push_back(layers_.at(number).get());
  return out;
}

std::vector<ShowLayer*> ShowLayers::transport_layers(long long n, bool alone) {
  if (n > 0 && alone) {
    ShowLayer& l = layer(n);
    alone_layers_[l.number] = shown_serial(l.player);
    return {&l};
  }
  if (n > 0) {
    std::vector<ShowLayer*> listed = stack_layers(n);
    if (n <= kMaxLayer) alone_layers_.erase(static_cast<int32_t>(n));
    return listed;
  }
  return all();
}

void ShowLayers::prepare_switch_layers(std::vector<std::shared_ptr<const void>>& replaced,
                                       const SwitchDistribution* before, const std::map<int32_t, int32_t>& held_on,
                                       PreparedSchedule* placed, ScheduleClocks clocks) {
  // Every layer the schedule plays on is made first, then the switches are handed out once.
  const SwitchDistribution& distribution = schedule_.distribution();
  for (int32_t n : distribution.placed_layers()) {
    const int32_t number = clamp_layer(n);
    if (layers_.find(number) == layers_.end()) make_layer(number);
  }
  for (auto& [number, l] : layers_) {
    // A program that leaves a layer's switches where they were costs it nothing: what it holds is
    // what it would be handed again, less the switches it has fired since.
    auto was = held_on.find(l->serial);
    if (before && was != held_on.end() && was->second == number && distribution.same_for_layer(*before, number))
      continue;
    std::shared_ptr<std::deque<ScheduledSwitch>> held;
    if (placed) {
      held = std::make_shared<std::deque<ScheduledSwitch>>(prepared_list(*placed, number, clocks, schedule_.switches()));
    } else {
      std::vector<ScheduledSwitch> list = distribution.for_layer(number);
      held = std::make_shared<std::deque<ScheduledSwitch>>(std::make_move_iterator(list.begin()),
                                                           std::make_move_iterator(list.end()));
    }
    l->player.take_switches(*held);
    replaced.push_back(std::move(held));
  }
}

size_t ShowLayers::schedule(std::vector<ScheduledSwitch> switches) {
  prepared_orders_.clear();
  unchecked_orders_.clear();
  prepared_everywhere_.reset();
  schedule_.replace(std::move(switches), program_);
  std::vector<std::shared_ptr<const void>> replaced;
  prepare_switch_layers(replaced);
  size_t held = 0;
  for (const auto& [number, l] : layers_) held += l->player.held_switches().size();
  return std::min(schedule_.size(), held);
}

size_t ShowLayers::take_schedule(PreparedSchedule& prepared, bool placed_by_this_program,
                                 std::vector<std::shared_ptr<const void>>* replaced) {
  if (!placed_by_this_program) return schedule(std::move(prepared.switches));
  schedule_.take_prepared(prepared, replaced);
  if (replaced) {
    for (auto& [number, order] : prepared_orders_) replaced->push_back(std::move(order));
    replaced->push_back(std::move(prepared_everywhere_));
  }
  prepared_orders_.clear();
  unchecked_orders_.clear();
  for (auto& [number, list] : prepared.layer_lists)
    prepared_orders_.emplace(number, std::make_shared<const std::vector<uint32_t>>(std::move(list.order)));
  prepared_everywhere_ = std::make_shared<const std::vector<uint32_t>>(std::move(prepared.everywhere.order));
  for (int32_t n : schedule_.distribution().placed_layers()) {
    const int32_t number = clamp_layer(n);
    if (layers_.find(number) == layers_.end()) make_layer(number);
  }
  size_t held = 0;
  for (auto& [number, l] : layers_) {
    // Each layer shares the list in place, also one that fired or queued switches of it already.
    auto own = prepared_orders_.find(number);
    share_switches(*l, own != prepared_orders_.end() ? own->second : prepared_everywhere_, replaced);
    held += l->player.held_switches().size();
  }
  return std::min(schedule_.size(), held);
}

void ShowLayers::share_switches(ShowLayer& l, const std::shared_ptr<const std::vector<uint32_t>>& order,
                                std::vector<std::shared_ptr<const void>>* replaced) {
  auto before = std::make_shared<std::deque<ScheduledSwitch>>();
  l.player.share_switches(schedule_.switches(), order, before.get());
  if (replaced && !before->empty()) replaced->push_back(std::move(before));
}

size_t ShowLayers::armed_count() const {
  size_t armed = 0;
  for (const auto& [number, l] : layers_) armed += l->player.armed_count();
  return armed;
}

void ShowLayers::set_command_lead(double lead) {
  command_lead_ = lead;
  for (auto& [number, l] : layers_) l->player.set_command_lead(std::max(lead, 0.0));
}

JsonValue ShowLayers::layer_one_resume_point(double t) { return layer(1).player.resume_point(t); }

JsonValue ShowLayers::layer_points_json(double t) {
  JsonValue out = JsonValue::make_array();
  for (const auto& [number, l] : layers_) {
    JsonValue entry = JsonValue::make_object();
    entry.set("layer", JsonValue::make_number(number));
    entry.set("point", l->player.resume_point(t));
    out.push(std::move(entry));
  }
  return out;
}

void ShowLayers::set_outputs(std::vector<std::string> ids, int32_t width, int32_t height) {
  output_ids_ = std::move(ids);
  width_ = width;
  height_ = height;
}

void ShowLayers::note_views(std::map<int32_t, std::pair<LayerView, double>>& views) const {
  views.clear();
  // Only one playlist at a time reads what the layers showed at a moment of the tick.
  if (!program_->one_at_a_time) return;
  for (const LayerView& v : layer_views()) {
    const PlayState* shown = layers_.at(v.number)->player.shown();
    views[v.number] = {v, shown ? shown->start_engine : -ProgramPlayer::kInfinity};
  }
}

void ShowLayers::note_stepped_shows() {
  stepped_shows_.clear();
  for (const auto& [number, l] : layers_) {
    SteppedShow& noted = stepped_shows_.emplace_back();
    noted.number = number;
    const PlayState* shown = l->player.shown();
    noted.plays = shown && l->plays();
    if (shown) noted.id = ProgramPlayer::target_of(*shown).id;
    noted.began = shown ? shown->start_engine : -ProgramPlayer::kInfinity;
  }
}

void ShowLayers::tick(double t) {
  // A step again asked for by a command's catch-up since the last tick is this tick's own first step.
  step_again_ = false;
  note_views(views_before_step_);
  for (auto& [number, seen] : caught_up_views_) views_before_step_[number] = std::move(seen);
  caught_up_views_.clear();
  // A pause with no lead steps its layer to its moment ahead of the tick, maybe past a run-out. One
  // playlist at a time, that run-out waits for the pass that reaches its moment, as the layer's own
  // end would: what an earlier end in the frame starts ends that layer first, and then it brings
  // nothing. Taken in the first pass, what follows it came in after that start and ended it.
  if (program_->one_at_a_time)
    for (auto& [number, l] : layers_)
      for (EndedPlaylist& e : l->player.take_ended_playlists())
        caught_up_ends_.push_back(CaughtUpEnd{number, std::move(e), false});
  // A stack's leader that one playlist at a time fades out within the frame ran its rounds until the
  // fade's end on time, each taking its clip layers again: stepped at once to the frame's moment, it
  // would stand stopped and run none, and what those clips replaced would play on unseen. So the
  // tick first goes to just before each such end.
  // So with a stack's clip queued ahead on a layer where an after switch, asked before the clip's
  // moment, waits behind it: on time the tick after the request, before that moment, found the switch
  // holding the layer (when asked once the stack played) and took the clip back. Stepped at once to the
  // frame's moment, the clip came in first and the switch was armed over it.
  // These steps go in time order: a step back would undo what an earlier one was for.
  // So with a hand-over onto a stack's clip layer within the frame: on time each round was queued
  // as the one before it began, and the round due once the hand-over came in took the layer back
  // before what was handed over ran out. Stepped at once to the frame's moment, the layer held only
  // the one round queued before the frame, and what was handed over ran out and started its next.
  // So with a stack's last round ending within the frame, its leader going on out of the stack, where
  // an after switch is armed on a clip layer of the round, or is armed there before its end: on time the
  // stack let the clip go at the round's end and the switch came in then, before the next pass took
  // the layer back. Stepped at once to the frame's moment, the next pass found the clip still there and
  // kept it as its own, and the switch stayed armed over it, to come a round later.
  // So with an after switch armed within the frame on a stack's leader, over the item whose end
  // begins the next round: on time the round's clips, queued on the layers below, were taken back as
  // the switch was armed, for the switch replaces that pass. The layers step one by one, so stepped at
  // once to the frame's moment the clips came in first, took their layers from what played there, and
  // then went with the pass the switch replaced, leaving those layers empty.
  double faded = ticked_to_, stepped = ticked_to_, rounded = ticked_to_, left = ticked_to_, armed = ticked_to_;
  double clip = clip_with_switch_behind(t);
  for (int pass = 0; pass < kMaxPassesATick; ++pass) {
    const double fade = stack_faded_out_between(faded, t);
    const double round = round_over_hand_over_between(rounded, t);
    const double leave = stack_left_under_switch_between(left, t);
    const double arm = switch_armed_before_clips_between(armed, t);
    if (arm < t && arm < clip && arm < fade && arm < round && arm < leave) {
      armed = arm;
      if (arm > stepped) {
        run_passes(arm);
        stepped = arm;
      }
      continue;
    }
    const bool clip_first = clip < t && clip <= fade && clip <= round && clip <= leave;
    const bool round_first = !clip_first && round < t && round < fade && round <= leave;
    const bool leave_first = !clip_first && !round_first && leave < t && leave < fade;
    if (!clip_first && !round_first && !leave_first && !(fade < t)) break;
    const double at = clip_first    ? clip - kBeforeClip
                      : round_first ? round + kPastRunOut
                      : leave_first ? leave + kPastRunOut
                                    : fade - kBeforeFadedOut;
    if (clip_first)
      clip = ProgramPlayer::kInfinity;
    else if (round_first)
      rounded = round;
    else if (leave_first)
      left = leave;
    else
      faded = fade;
    if (at > stepped) {
      run_passes(at);
      stepped = at;
    }
  }
  // So with a playlist that runs out within the frame before a pause lands on its layer, and what
  // follows it there (its next playlist, its group going on): on time that began at the end and the
  // pause held it. Stepped at once to the frame's moment, the pause found the layer empty, and what
  // came in after it played on. So too, one playlist at a time, with another playlist running out later
  // in the frame: what the first end starts ends that one before it runs out, and it brings nothing.
  double ended = ticked_to_;
  for (int pass = 0; pass < kMaxPassesATick; ++pass) {
    const double before = ended;
    ended = run_out_to_step_past(ended, t);
    if (!(ended < t)) break;
    run_passes(ended + kPastRunOut);
    // On time the clips of a pass begun there came in at its start, and the pass's hand-over onto a
    // clip layer was decided over them a frame later: stepped on at once, the clip layer still showed
    // the last pass's hand-over, and no hand-over of this pass came.
    if (clip_given_out_by(before, ended + kPastRunOut)) run_passes(ended + 2 * kPastRunOut);
  }
  run_passes(t);
  stepped_views_.clear();
  stepped_shows_.clear();
  views_before_step_.clear();
  emptied_in_tick_.clear();
  handed_over_now_.clear();
  tick_before_ = ticked_to_;
  ticked_to_ = t;
  const double frame = std::isfinite(tick_before_) ? ticked_to_ - tick_before_ : ProgramPlayer::kInfinity;
  for (auto& [number, l] : layers_) l->player.set_frames(ticked_to_, frame);
}

void ShowLayers::run_passes(double t) {
  // A tick can find a playlist over whose next one (or next group) starts at a moment already past:
  // on time that one played from then, handed over in its turn and ran its stack's rounds before this
  // frame. So the tick goes on from there, through as many of them as the frame held.
  for (int pass = 0; pass < kMaxPassesATick; ++pass) {
    step_players(t);
    sync_layers(t);
    arm_switches(t);
    const bool again = std::exchange(step_again_, false);
    if (!start_after_ended_playlists(t) && !again) break;
    for (auto& [number, l] : layers_) l->player.tick_goes_on();
  }
}

bool ShowLayers::clip_given_out_by(double after, double t) const {
  for (const auto& [number, l] : layers_) {
    const PlayState* s = l->player.shown();
    if (s && s->kind == TargetKind::clip && !s->requested && s->start_engine > after && s->start_engine <= t)
      return true;
    for (const QueuedCommand& c : l->player.queued_commands()) {
      if (c.time > t) break;  // the queue is in time order
      if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested)
        return true;
    }
  }
  return false;
}

double ShowLayers::clip_with_switch_behind(double t) const {
  double at = ProgramPlayer::kInfinity;
  for (const auto& [number, l] : layers_) {
    const ProgramPlayer& p = l->player;
    const QueuedCommand* waiting = p.waiting_switch();
    if (p.is_paused() || !p.shown() || !waiting) continue;
    for (const QueuedCommand& c : p.queued_commands()) {
      if (c.time >= t) break;  // the queue is in time order
      // Only a switch asked before the clip's moment: asked after it, on time it found the clip in and
      // waited behind it.
      if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested &&
          c.time > ticked_to_ && waiting->asked_at < c.time) {
        at = std::min(at, c.time);
        break;
      }
    }
  }
  return at;
}

double ShowLayers::round_over_hand_over_between(double after, double t) const {
  double at = ProgramPlayer::kInfinity;
  for (const auto& [number, l] : layers_) {
    const ProgramPlayer& p = l->player;
    if (p.is_paused()) continue;
    // What a hand-over queued ahead brought in within the frame, or is to bring.
    PlayTarget target;
    bool handed = p.shown() && p.current_target(target) && target.kind != TargetKind::clip &&
                  p.shown()->start_engine > ticked_to_;
    double round = ProgramPlayer::kInfinity;
    for (const QueuedCommand& c : p.queued_commands()) {
      if (c.time >= t) break;  // the queue is in time order
      if (c.type != CommandType::play || !c.by_layers) continue;
      if (c.state.kind != TargetKind::clip)
        handed = handed || (!c.handed_from.empty() && c.time > ticked_to_);
      else if (c.time > after)
        round = std::min(round, c.time);
    }
    if (handed) at = std::min(at, round);
  }
  return at;
}

double ShowLayers::stack_left_under_switch_between(double after, double t) const {
  double at = ProgramPlayer::kInfinity;
  for (const auto& [number, rounds] : stack_rounds_) {
    // A round ending a hair before the frame's moment is for the frame's own pass: a step past its end
    // would go past the frame.
    if (!rounds.has_round_end || !(rounds.round_end > after && rounds.round_end + kPastRunOut < t)) continue;
    const auto leader = layers_.find(number);
    if (leader == layers_.end() || leader->second->player.is_paused()) continue;
    PlayTarget target;
    const ProgramPlayer& lp = leader->second->player;
    const PlayState* shown = lp.current_target(target) && target.kind != TargetKind::clip ? lp.shown() : nullptr;
    if (!shown || rounds.playlist != shown->playlist || rounds.end_stack != shown->item.group ||
        shown->item.group.empty())
      continue;
    // Only a round's end that falls within the frame gets here: the clip layers are looked at rarely.
    for (const auto& [n, l] : layers_) {
      const ProgramPlayer& p = l->player;
      const PlayState* clip = p.shown();
      if (n == number || p.is_paused() || !clip || clip->kind != TargetKind::clip || clip->requested ||
          clip->playlist != rounds.playlist)
        continue;
      if ((clip->group.empty() ? clip->item.group : clip->group) != rounds.end_stack) continue;
      // Only a switch asked before the round's end came in there on time: one asked later (a client's
      // request the late frame brings) found the next pass on the layer, and a step to the round's end
      // would carry it out before it was asked, for the next pass to take the layer back from it.
      const bool armed = p.armed_switch() && p.armed_switch()->asked_at < rounds.round_end;
      const bool waiting = p.waiting_switch() && p.waiting_switch()->asked_at < rounds.round_end;
      bool switch_on = armed || waiting ||
                       (!p.held_switches().empty() && p.held_switches().front().time < rounds.round_end);
      for (const QueuedCommand& c : p.queued_commands()) {
        if (switch_on || c.time >= rounds.round_end) break;  // the queue is in time order
        switch_on = c.type == CommandType::arm_switch;
      }
      // A client's stop or play of the clip layer landing by the frame's moment ends what the switch
      // brings there, as it ends the clip: the frame shows the layer stopped, or the play, either way,
      // and a step would only start, for a moment no frame shows, a playlist the client then replaces.
      for (const QueuedCommand& c : p.queued_commands()) {
        if (!switch_on || c.time > t) break;
        const bool replaces = c.type == CommandType::stop || (c.type == CommandType::play && c.when == When::now);
        switch_on = !(replaces && !c.by_layers);
      }
      if (switch_on) at = std::min(at, rounds.round_end);
    }
  }
  return at;
}

double ShowLayers::switch_armed_before_clips_between(double after, double t) const {
  double at = ProgramPlayer::kInfinity;
  for (const auto& [number, l] : layers_) {
    const ProgramPlayer& p = l->player;
    PlayTarget target;
    const PlayState* shown = p.current_target(target) && target.kind != TargetKind::clip ? p.shown() : nullptr;
    if (!shown || p.is_paused()) continue;
    double arming = ProgramPlayer::kInfinity;
    for (const QueuedCommand& c : p.queued_commands()) {
      if (c.time >= t) break;  // the queue is in time order
      if (c.type == CommandType::arm_switch && !c.waits_behind_play && c.time > after) {
        arming = c.time;
        break;
      }
    }
    if (!(arming < at)) continue;
    for (const auto& [n, x] : layers_) {
      if (n == number) continue;
      for (const QueuedCommand& c : x->player.queued_commands()) {
        if (c.time >= t) break;  // the queue is in time order
        if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested &&
            c.state.playlist == shown->playlist && c.time > arming) {
          at = arming;
          break;
        }
      }
    }
  }
  return at;
}

double ShowLayers::stack_faded_out_between(double after, double t) const {
  double at = ProgramPlayer::kInfinity;
  if (!program_->one_at_a_time) return at;
  for (const auto& [number, l] : layers_) {
    const ProgramPlayer& p = l->player;
    const auto rounds = stack_rounds_.find(number);
    PlayTarget target;
    const PlayState* shown = p.current_target(target) && target.kind != TargetKind::clip ? p.shown() : nullptr;
    if (!shown || p.is_paused() || rounds == stack_rounds_.end() || rounds->second.playlist != shown->playlist ||
        rounds->second.stack != shown->item.group || shown->item.group.empty())
      continue;
    for (const QueuedCommand& c : p.queued_commands()) {
      if (c.time >= t) break;  // the queue is in time order
      // Per output the end takes the layer off the start's outputs rather than to black; its fade ends
      // at the same moment, where the rounds take their clip layers back from what was handed over.
      const bool ends = c.type == CommandType::black || c.type == CommandType::end_outputs;
      if (ends && c.by_course && c.fade_seconds > 0 && c.time + c.fade_seconds > after && c.time + c.fade_seconds < t)
        at = std::min(at, c.time + c.fade_seconds);
    }
  }
  return at;
}

double ShowLayers::run_out_to_step_past(double after, double t) {
  // Each layer's playlist that runs out within the frame, and when.
  std::vector<std::pair<double, double>> ends;  // the end, and the first pause due after it there
  // A group that goes on as its member runs out plays its members again from that end: what the layers'
  // own course brought there meanwhile (the next playlist handed over to, running into its stack's round
  // and taking a clip layer) never ran on time.
  double group_goes_on = ProgramPlayer::kInfinity;
  // One playlist at a time, the first item end within the frame of a playlist that goes on to its next
  // item: its run-out, later in the frame, shows only once the step reaches its last item.
  double item_ends = ProgramPlayer::kInfinity;
  for (auto& [number, l] : layers_) {
    ProgramPlayer& p = l->player;
    PlayTarget target;
    if (p.is_paused() || !p.current_target(target) || target.kind != TargetKind::playlist) continue;
    if (program_->one_at_a_time) {
      const double item_end = ticked_to_ + p.time_to_item_end(ticked_to_);
      if (item_end > after && item_end < t && p.time_to_hand_over(ticked_to_) < 0)
        item_ends = std::min(item_ends, item_end);
    }
    // Whatever follows it there (its next playlist, its group going on) is the layers' to start at the
    // end; with nothing, the layer empties there either way.
    const double left = p.time_to_hand_over(ticked_to_);
    if (left < 0) continue;
    const double end = ticked_to_ + left;
    if (!(end > after && end < t)) continue;
    // Only where it hands over to a next playlist: with none, nothing ran on there before the group's play.
    const Group* group = p.group_id().empty() ? nullptr : find_group(program_, p.group_id());
    const Playlist* member = group ? find_playlist(program_, target.id) : nullptr;
    if (member && !member->next.empty() && (group->loop || !group->next.empty()))
      group_goes_on = std::min(group_goes_on, end);
    // Without one playlist at a time only an end a pause follows splits the tick: most frames have none.
    const double pause = p.pause_due(t);
    if (!program_->one_at_a_time && !(pause <= t)) continue;
    ends.emplace_back(end, pause);
  }
  // The layer a pause's catch-up carried past its run-out stands paused, and holds no pause to come.
  for (const CaughtUpEnd& c : caught_up_ends_)
    if (!c.ended_first && c.record.time > after && c.record.time < t)
      ends.emplace_back(c.record.time, ProgramPlayer::kInfinity);
  double at = ProgramPlayer::kInfinity;
  for (const std::pair<double, double>& run_out : ends) {
    const double end = run_out.first, pause = run_out.second;
    // A pause landing at the frame's very moment comes after the end as much as one within the frame.
    const bool paused_after = end + kPastRunOut < pause && pause <= t;
    // One playlist at a time: what the earlier end starts ends the later one's layer before it runs out.
    const bool ends_after = program_->one_at_a_time && std::any_of(ends.begin(), ends.end(), [&](const auto& e) {
                              return e.first > end + kSameMoment;
                            });
    if (paused_after || ends_after) at = std::min(at, end);
  }
  // Stepped past such an item end, the look finds whether that playlist runs out after an earlier end.
  if (!ends.empty() && item_ends < t) at = std::min(at, item_ends);
  return std::min(at, group_goes_on);
}

void ShowLayers::step_players(double t) {
  withdraw_clips_a_leaders_play_replaces(t);
  take_back_hand_overs_before_pauses(t);
  take_back_hand_overs_plays_replace(t);
  take_back_hand_overs_clips_replace(t);
  run_rounds_before_pauses(t);
  for (auto& [number, l] : layers_) {
    l->player.step_frame(t, l->pictures, l->opacity, l->preloads);
    send_player_messages(l->player);
  }
  // A switch of the schedule, or one that waited behind a play, is armed while its layer steps: the
  // hand-overs queued on other layers for the playlist it follows give way, as for the client's.
  for (auto& [number, l] : layers_) {
    if (l->switches_armed_seen == l->player.switches_armed()) continue;
    l->switches_armed_seen = l->player.switches_armed();
    withdraw_replaced_hand_over(*l, t, t);
  }
}

void ShowLayers::withdraw_clips_a_leaders_play_replaces(double t) {
  // The layers step one by one: a late tick would let a clip layer take a round's clip that a play on
  // its leader, due earlier in the same tick, replaces. On time that play lands first and the round
  // is planned again from it, so the clip never comes.
  // So with a pause of the leader due earlier in the tick: on time its rounds stand still from the
  // pause on, and the clip of the round after it is taken back while the leader stands paused.
  // A pause that lands on an empty leader holds nothing: the stack's pass queued on it for later
  // starts running, clips and all, as it does on time.
  auto holds_nothing = [](const ProgramPlayer& p, double at) {
    if (p.plays()) return false;
    for (const QueuedCommand& c : p.queued_commands()) {
      if (c.time > at + 1e-6) break;  // the queue is in time order
      if (c.type == CommandType::play) return false;
    }
    return true;
  };
  // So with another stack's clip taking the leader's layer earlier in the tick: the leader leaves its
  // stack as that clip comes, and on time the round's clips are taken back in that clip's tick.
  for (auto& [number, leader] : layers_) {
    const double paused_at = leader->player.pause_due(t);
    const bool pause_holds = paused_at <= t && !holds_nothing(leader->player, paused_at);
    const double at = std::min(leader->player.course_play_due(t), pause_holds ? paused_at : ProgramPlayer::kInfinity);
    const PlayState* s = leader->player.shown();
    const std::string led = s && (s->kind != TargetKind::clip || s->requested) ? s->playlist : std::string();
    const Playlist* next = led.empty() ? nullptr : hand_over_next(program_, led);
    const double taken_at = !led.empty() && !leader->player.is_paused()
                                ? stack_clip_takes_at(*leader, led, next ? next->id : std::string(), t)
                                : ProgramPlayer::kInfinity;
    // The play that replaces the leader's playlist: the last queued for the first play's moment, which
    // lands over the others, or one that landed with no lead since the last tick.
    double replaced_at = leader->player.course_play_due(t);
    std::string brings;
    for (const QueuedCommand& c : leader->player.queued_commands()) {
      if (!(replaced_at <= t) || c.time > replaced_at + kQueueMoment) break;  // the queue is in time order
      if (c.type == CommandType::play && c.time >= replaced_at - kQueueMoment) brings = c.state.playlist;
    }
    if (!(replaced_at <= t) && s && s->start_engine > ticked_to_ && s->start_engine <= t &&
        std::fabs(s->start_engine - leader->player.last_play_at()) < kQueueMoment) {
      replaced_at = s->start_engine;
      brings = s->playlist;
    }
    if (!(at <= t) && !(taken_at <= t) && !(replaced_at <= t)) continue;
    for (auto& [other, l] : layers_) {
      if (other == number) continue;
      std::vector<std::pair<std::string, double>> replaced;
      for (const QueuedCommand& c : l->player.queued_commands()) {
        if (c.time > t) break;  // the queue is in time order
        const Playlist* p =
            c.by_layers && c.state.kind == TargetKind::clip ? find_playlist(program_, c.state.playlist) : nullptr;
        if (!p || p->layer != number) continue;
        // A round due at the very moment another stack's clip takes the leader's layer is no round of
        // the leader's: what brings that clip came before the step that brings the round.
        double from = p->id == led ? std::min(at, taken_at - 2 * kQueueMoment) : at;
        // So is a round of another playlist than the play brings due at that play's very moment: on
        // time the round, queued first, is replaced as the play lands. The play's own clips stand.
        if (p->id != brings) from = std::min(from, replaced_at - 2 * kQueueMoment);
        if (c.time > from + kQueueMoment) replaced.push_back({p->id, from});
      }
      for (const auto& [id, from] : replaced) l->player.withdraw_stack_clips(id, from, t);
    }
  }
}

void ShowLayers::take_back_hand_overs_before_pauses(double t) {
  // The layers step one by one: a late tick would carry out the ends one playlist at a time queued
  // for a next playlist whose hand-over a pause due earlier in the same tick holds. On time the pause
  // lands first, and those ends go with the hand-over until the resume.
  // So with a pause that landed at once (no lead) since the last tick: the layers have not stepped
  // since, and stepping them carries out those ends before this tick's hand-over look takes them back.
  for (auto& [number, l] : layers_) {
    const bool landed = l->player.is_paused() && l->player.paused_since() > ticked_to_;
    const double at = landed ? l->player.paused_since() : l->player.pause_due(t);
    PlayTarget target;
    if (!(at <= t) || (l->player.is_paused() && !landed) || !l->plays() || !l->player.current_target(target) ||
        target.kind != TargetKind::playlist)
      continue;
    const Playlist* next = hand_over_next(program_, target.id);
    if (!next) continue;
    // The paused playlist does not run out: a start due at the pause's own moment is held as a later
    // one is, ends and all.
    const double before = at - 1e-6;
    for (auto& [other, x] : layers_) x->player.withdraw_hand_over_ends(target.id, before);
    layer(next->layer).player.withdraw_hand_over(target.id, ProgramPlayer::kInfinity, before);
  }
}

void ShowLayers::take_back_hand_overs_plays_replace(double t) {
  // A hand-over may be queued while a client's play on the handing layer is still within its lead.
  // With no lead the play lands first and the playlist no longer runs out: as the play lands, its
  // hand-over goes, with the ends one playlist at a time queued for it, as for an after switch.
  for (auto& [number, l] : layers_) {
    const double at = l->player.course_play_due(t);
    PlayTarget target;
    if (!(at <= t) || !l->plays() || l->player.plays_clip() || !l->player.current_target(target) ||
        target.kind != TargetKind::playlist || !hand_over_next(program_, target.id))
      continue;
    for (auto& [other, x] : layers_) x->player.withdraw_hand_over(target.id, ProgramPlayer::kInfinity, at);
  }
}

double ShowLayers::stack_clip_takes_at(const ShowLayer& x, const std::string& playlist, const std::string& next,
                                       double t) const {
  auto reaches = [&](int32_t leader, const std::string& of_playlist, const std::string& stack) {
    const Playlist* of = find_playlist(program_, of_playlist);
    return of && of->layer == leader && leader > x.number && !stack.empty() &&
           leader - static_cast<int32_t>(stack_members(program_, *of, stack).size()) < x.number;
  };
  const PlayState* own = x.player.shown();
  const double own_start = own ? own->start_engine : -ProgramPlayer::kInfinity;
  double at = ProgramPlayer::kInfinity;
  for (const auto& [number, l] : layers_) {
    // The client's play of the stack landed with no lead since the last tick, its clips not given out.
    const PlayState* s = l->player.shown();
    if (s && s->kind == TargetKind::playlist && s->playlist != playlist && s->playlist != next &&
        s->start_engine <= t && s->start_engine > ticked_to_ &&
        std::fabs(s->start_engine - l->player.last_play_at()) < 1e-6 &&
        s->start_engine > own_start && l->player.last_play_at() > x.player.last_play_at() &&
        reaches(number, s->playlist, s->item.group))
      at = std::min(at, s->start_engine);
    for (const QueuedCommand& queued : l->player.queued_commands()) {
      if (queued.time > t) break;  // the queue is in time order
      // A switch armed on an empty layer is a play at its moment: the stack it starts takes its layers then.
      QueuedCommand at_once;
      std::string error;
      const QueuedCommand& c = queued.type == CommandType::arm_switch && l->player.switch_at_once(queued, at_once, error)
                                   ? at_once
                                   : queued;
      if (c.type != CommandType::play || c.state.playlist == playlist || c.state.playlist == next) continue;
      const bool clip = number == x.number && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested;
      const bool leads =
          !c.by_layers && c.state.kind == TargetKind::playlist && reaches(number, c.state.playlist, c.state.item.group);
      if (clip || leads) at = std::min(at, c.time);
    }
  }
  return at;
}

void ShowLayers::take_back_hand_overs_clips_replace(double t) {
  // A stack's clip of another playlist taking the handing layer replaces its playlist as a play does:
  // the hand-over goes, with its ends. Left queued, the next playlist came in beside the one whose
  // stack took the layer, and its ends, decided before that one began, left it playing.
  for (auto& [number, l] : layers_) {
    PlayTarget target;
    if (!l->plays() || !l->player.current_target(target) || target.kind != TargetKind::playlist) continue;
    const Playlist* next = hand_over_next(program_, target.id);
    const double at = next ? stack_clip_takes_at(*l, target.id, next->id, t) : ProgramPlayer::kInfinity;
    if (!(at <= t)) continue;
    for (auto& [other, x] : layers_) x->player.withdraw_hand_over(target.id, ProgramPlayer::kInfinity, at);
  }
}

void ShowLayers::send_player_messages(ProgramPlayer& player) {
  for (const std::string& message : player.take_messages())
    if (media_failures_.first_report(FailureSide::picture, message)) send_error_(message);
}

bool ShowLayers::start_after_ended_playlists(double t) {
  bool began = false;
  std::vector<EndedPlaylist> ended;
  std::vector<int32_t> ended_on;  // the layer of each
  for (auto& [number, l] : layers_)
    for (EndedPlaylist& e : l->player.take_ended_playlists()) {
      ended.push_back(std::move(e));
      ended_on.push_back(number);
    }
  for (auto c = caught_up_ends_.begin(); c != caught_up_ends_.end();) {
    if (c->record.time > t + 1e-6) {
      ++c;
      continue;
    }
    if (!c->ended_first) {
      ended.push_back(std::move(c->record));
      ended_on.push_back(c->layer);
    }
    c = caught_up_ends_.erase(c);
  }
  std::vector<std::string> groups_handled;
  for (size_t i = 0; i < ended.size(); ++i) {
    const EndedPlaylist& record = ended[i];
    const Playlist* p = find_playlist(program_, record.playlist);
    // A stack's clip of another playlist that took the layer before this end replaced the playlist
    // there, as a play does: on time it never ran out, and its hand-over went as the clip came in. A
    // late tick gives out the clip only after the players stepped past the end.
    const PlayState* taken = layer(ended_on[i]).player.shown();
    if (taken && taken->kind == TargetKind::clip && taken->playlist != record.playlist &&
        !(p && taken->playlist == p->next) && taken->start_engine < record.time - 1e-6)
      continue;
    const bool has_next = p && !p->loop && !p->next.empty();
    std::string line = "playlist " + record.playlist + " ended by itself";
    if (!record.group.empty()) line += " (group " + record.group + ")";
    if (has_next) line += ": next playlist " + p->next;
    log_(line);
    const double s = std::max(t - 1.0, record.time);
    // A late frame can carry the layers through the next playlist too, handed over ahead: started
    // again now, it would play a second time what was already over. A run of it the client played
    // before this one ended is not that one.
    const Playlist* n = has_next ? find_playlist(program_, p->next) : nullptr;
    const double handed_from = record.time - (n && n->transition.fade ? n->transition.seconds : 0.0) - 1e-6;
    const bool next_over = has_next && std::any_of(ended.begin(), ended.end(), [&](const EndedPlaylist& e) {
                             return &e != &record && e.playlist == p->next && e.time >= record.time &&
                                    e.began >= handed_from;
                           });
    // A run of it the client played before, ending later in this tick, still played at this end's
    // moment: a frame apart it was not started again, and its own end brings what follows it. Started
    // again, that pass came a hair before the run's next, which was taken for the same moment, ended
    // nothing one playlist at a time and played on beside it.
    const bool still_playing = has_next && std::any_of(ended.begin(), ended.end(), [&](const EndedPlaylist& e) {
                                 return &e != &record && e.playlist == p->next && e.time > record.time + 1e-6 &&
                                        e.began < handed_from;
                               });
    // An after switch over a clip of this playlist on the next one's layer took that layer: it
    // follows the playlist there, as it keeps the hand-over off.
    const auto on_next = n ? layers_.find(n->layer) : layers_.end();
    const bool switched =
        on_next != layers_.end() && on_next->second->player.switch_takes_layer_by(p->id, record.time, t);
    // Its hand-over came in and another start's end, later in this tick, took it off again: a frame
    // apart it played at this end's moment and was not started again. Started again now, it played on
    // beside the playlist whose start had ended it.
    const double handed_at = on_next != layers_.end() && n->id != p->id
                                 ? on_next->second->player.layers_started_at_by(n->id, s)
                                 : -ProgramPlayer::kInfinity;
    const bool ended_since = handed_at >= handed_from && handed_at <= s + 1e-6 &&
                             on_next->second->player.last_emptied_at() > s + 1e-6;
    // A late tick finds it only now; on time a frame the late one skipped handed it over ahead, as
    // soon as it could (see hand_over), and its pass is as new as that. The playlist that is its own
    // next is not handed over: that pass is decided at the end.
    const double frame = std::isfinite(tick_before_) ? ticked_to_ - tick_before_ : ProgramPlayer::kInfinity;
    const double decided = hand_over_next(program_, p->id)
                               ? std::max(ticked_to_, first_queue_moment(record.time, n->transition)) + frame
                               : ProgramPlayer::kInfinity;
    if (has_next && !next_over && !still_playing && !ended_since && !switched)
      began = (queue_next_playlist(p->next, s, decided) && s <= t) || began;

    const std::string& g = record.group;
    if (g.empty() || std::find(groups_handled.begin(), groups_handled.end(), g) != groups_handled.end())
      continue;
    const Group* group = find_group(program_, g);
    if (!group || group_still_playing(*group)) continue;
    groups_handled.push_back(g);
    began = (queue_next_group(*group, s) && s <= t) || began;
  }
  return began;
}

void ShowLayers::take_back_hand_overs_ended_before(double s) {
  // A late tick queues its hand-overs before the next playlists of those that ended within it. On
  // time an end before a hand-over's first queueing moment came first: a stop or fade to black it
  // queued on the layer handing over, landing before that playlist runs out, kept the hand-over from
  // coming at all.
  for (auto it = handed_over_now_.begin(); it != handed_over_now_.end();) {
    const ShowLayer& from = layer(it->layer);
    PlayTarget shown;
    // With no command lead a stop due already landed at once.
    bool ends_first = !(from.plays() && from.player.current_target(shown) && shown.id == it->playlist);
    for (const QueuedCommand& c : from.player.queued_commands()) {
      if (c.time > it->end + 1e-9) break;  // the queue is in time order
      ends_first = ends_first || (!c.by_layers && c.handed_from != it->playlist &&
                                  (c.type == CommandType::stop || c.type == CommandType::black));
    }
    if (!ends_first || it->queued_from <= s + 1e-6) {
      ++it;
      continue;
    }
    for (auto& [number, l] : layers_) l->player.withdraw_hand_over(it->playlist, ProgramPlayer::kInfinity);
    log_("playlist " + it->playlist + " takes back its hand-over to " + it->next);
    it = handed_over_now_.erase(it);
  }
}

void ShowLayers::end_clip_a_hand_over_missed(ShowLayer& follower, double t) {
  // The hand-overs come before the stacks give out their clips: one queued in this tick looked for
  // what to end on a layer its clip had not reached yet, as did one queued ahead in an earlier tick.
  // Its leader's end reaches the clip, but a pause of the clip layer alone holds a fade, and the clip
  // stood on beside the next playlist; ended as one playlist at a time ends any layer, a paused one
  // runs again to fade out.
  constexpr double kSameStart = 0.002;
  const PlayState* shown = follower.player.shown();
  PlayTarget clip;
  if (!program_->one_at_a_time || hand_overs_to_come_.empty() || !shown || !follower.player.plays_clip() ||
      !follower.player.current_target(clip) || clip.kind != TargetKind::clip)
    return;
  const auto stepped = stepped_views_.find(follower.number);
  // It stood there as this tick's hand-overs looked.
  const bool stood = stepped != stepped_views_.end() && stepped->second.first.plays &&
                     std::fabs(stepped->second.second - shown->start_engine) < kSameStart;
  const Playlist* own = find_playlist(program_, clip.id);
  const auto leader = own ? layers_.find(own->layer) : layers_.end();
  const auto& queue = follower.player.queued_commands();
  for (const HandedOver& h : hand_overs_to_come_) {
    const Playlist* next = find_playlist(program_, h.next);
    if (!next || next->id == clip.id || !(h.at > t - kSameStart)) continue;
    const auto ends_for = [&](const QueuedCommand& c) { return c.by_course && c.handed_from == h.playlist; };
    if (h.tick < t) {
      // Queued in an earlier tick, it settled what stood then; a clip come since follows its leader's
      // end, passed on, unless a pause of its own holds that.
      if (!follower.player.is_paused() || shown->start_engine < h.tick + kSameStart || leader == layers_.end())
        continue;
      const auto& led = leader->second->player.queued_commands();
      if (std::none_of(led.begin(), led.end(), ends_for)) continue;
    } else if (stood) {
      continue;
    }
    // A layer the next playlist (or its stack's clip) takes at its moment is left to it.
    std::set<int32_t> taken;
    add_layers_taken(program_, *next, taken);
    if (taken.count(follower.number)) continue;
    if (std::any_of(queue.begin(), queue.end(), ends_for)) continue;  // its end for that start is queued already
    // Taken back since (a play that replaces it, or a pause, which queues it again for later), the
    // hand-over's ends went with it.
    const auto m = layers_.find(next->layer);
    if (m == layers_.end()) continue;
    const auto& queued = m->second->player.queued_commands();
    if (std::none_of(queued.begin(), queued.end(), [&](const QueuedCommand& c) {
          return c.type == CommandType::play && c.by_layers && c.handed_from == h.playlist &&
                 std::fabs(c.time - h.at) < kSameStart;
        }))
      continue;
    enforce_one_at_a_time({next->id}, next->transition, h.blocked, h.at, t, h.playlist, follower.number, h.decided);
  }
}

void ShowLayers::end_switches_a_hand_over_missed(double t) {
  // A hand-over queued ahead settled then what would stand on each layer at its moment. An after
  // switch the client asked before that, waiting behind a stack's clip that goes with its leader, was
  // left out: its stack can let the clip go before the moment, and the switch takes the layer then.
  // The leader's end, passed on, is for the clip alone, and what the switch brought played on beside
  // the next playlist. Carried out before the moment, it stood there then and ends as the others do.
  constexpr double kSameStart = 0.002;
  if (!program_->one_at_a_time || hand_overs_to_come_.empty()) return;
  for (auto& [number, l] : layers_) {
    double took = 0.0, asked = 0.0;
    PlayTarget brought;
    if (!l->player.shown_from_switch(took, asked) || took < ticked_to_ - kSameStart ||
        !l->player.current_target(brought))
      continue;
    const Playlist* shown = find_playlist(program_, brought.id);
    if (!shown) continue;  // a chain, which the rule leaves be
    const auto& queue = l->player.queued_commands();
    for (const HandedOver& h : hand_overs_to_come_) {
      const Playlist* next = find_playlist(program_, h.next);
      if (!next || next->id == shown->id || !(h.at > t - kSameStart) || !(took < h.at - kSameStart) ||
          asked > h.decided + 1e-6)
        continue;
      // Its end for that start queued already: the layer showed something then.
      if (std::any_of(queue.begin(), queue.end(),
                      [&](const QueuedCommand& c) { return c.by_course && c.handed_from == h.playlist; }))
        continue;
      std::set<int32_t> taken;
      add_layers_taken(program_, *next, taken);
      if (taken.count(number)) continue;
      // Taken back since, the hand-over ends nothing.
      const auto m = layers_.find(next->layer);
      if (m == layers_.end()) continue;
      const auto& queued = m->second->player.queued_commands();
      if (std::none_of(queued.begin(), queued.end(), [&](const QueuedCommand& c) {
            return c.type == CommandType::play && c.by_layers && c.handed_from == h.playlist &&
                   std::fabs(c.time - h.at) < kSameStart;
          }))
        continue;
      enforce_one_at_a_time({next->id}, next->transition, h.blocked, h.at, t, h.playlist, number, h.decided);
    }
  }
}

bool ShowLayers::queue_next_playlist(const std::string& next, double s, double decided) {
  const Playlist* n = find_playlist(program_, next);
  if (!n) return false;
  const std::string next_id = n->id;
  const Transition transition = n->transition;
  ShowLayer& target_layer = layer(n->layer);
  PlayTarget current;
  // An after switch a late frame's tick carried out at once on the layer the end left empty is not
  // the next playlist, though it names the same: on time that began first, ending the others one
  // playlist at a time, and the switch armed over it.
  const bool played_since = target_layer.player.switch_at_once_at() > s + 1e-6;
  // A play of the client or the schedule a late frame's tick carried out since waited in the queue
  // at that moment: on time it kept the next playlist off, as one still queued does.
  const bool waited_then = target_layer.player.last_play_at() > s + 1e-6 &&
                           target_layer.player.last_play_queued_at() <= s + 1e-6;
  // So did the next round of the stack it plays, queued ahead of its start: a late frame's tick ran
  // that round before it came to the end.
  const auto rounds = stack_rounds_.find(n->layer);
  const PlayState* round = target_layer.player.shown();
  const bool round_waited = rounds != stack_rounds_.end() && round && round->start_engine > s + 1e-6 &&
                            rounds->second.round_queued_at <= s + 1e-6 && rounds->second.playlist == round->playlist &&
                            rounds->second.stack == round->item.group &&
                            std::fabs(rounds->second.round_start - round->start) < 1e-6;
  // So did the next playlist itself, handed over ahead, where this tick's coordination gave its layer
  // another stack's clip after the end: it played there at the end's moment, and started again it
  // would replace that clip and play beside the playlist whose stack took the layer.
  const auto stepped = std::lower_bound(stepped_shows_.begin(), stepped_shows_.end(), n->layer,
                                        [](const SteppedShow& a, int32_t number) { return a.number < number; });
  const bool replaced_since = stepped != stepped_shows_.end() && stepped->number == n->layer && stepped->plays &&
                              stepped->id == next_id && stepped->began <= s + 1e-6 && round &&
                              round->start_engine > s + 1e-6;
  // So did a pass of it the step left there, which an end one playlist at a time queued in this tick
  // took off no earlier than this end's moment (with no lead, the end for a start at that very moment
  // lands at once): a hair earlier this end found it playing. Started again, it played on beside the
  // start that had ended it.
  const bool taken_off_since = stepped != stepped_shows_.end() && stepped->number == n->layer && stepped->plays &&
                               stepped->id == next_id && stepped->began <= s + 1e-6 && !target_layer.plays() &&
                               emptied_in_tick_.count(n->layer) &&
                               target_layer.player.last_emptied_at() >= s - kSameMoment;
  // So did one that such a stop, queued in an earlier tick (for a hand-over queued ahead), took off in
  // this tick's step, no earlier than this end's moment: a hair earlier, or on time, this end found it
  // playing.
  double took_off_began = 0.0, took_off_emptied = 0.0;
  const bool course_took_off = !target_layer.plays() &&
                               target_layer.player.course_took_off(next_id, took_off_began, took_off_emptied) &&
                               took_off_began <= s + 1e-6 && took_off_emptied >= s - kSameMoment;
  const bool already = target_layer.player.has_queued_play() || waited_then || round_waited || replaced_since ||
                       taken_off_since || course_took_off ||
                       (target_layer.plays() && !played_since && target_layer.player.current_target(current) &&
                        current.id == next_id);
  if (already) return false;
  const bool blocked = blocked_by_higher_layer(*n, transition);
  // Like a hand-over, a next playlist that a higher layer hides cuts in; the layers it ends still
  // go with its own transition.
  const Transition starts_with = hand_over_transition(transition, blocked);
  std::string error;
  if (target_layer.player.queue_play(PlayTarget{TargetKind::playlist, next_id, ""}, &starts_with, s, "", error,
                                     decided)) {
    enforce_one_at_a_time({next_id}, transition, blocked, s, s);
    take_back_hand_overs_ended_before(s);
    return true;
  }
  send_error_("Next playlist: " + error);
  return false;
}

bool ShowLayers::group_still_playing(const Group& group) const {
  for (const std::string& id : group.playlists) {
    const Playlist* member = find_playlist(program_, id);
    if (!member) continue;
    auto found = layers_.find(member->layer);
    if (found == layers_.end()) continue;
    if (found->second->player.keeps_group(group.id)) return true;
  }
  return false;
}

bool ShowLayers::queue_next_group(const Group& group, double s) {
  const Group* start = group.loop ? &group : (group.next.empty() ? nullptr : find_group(program_, group.next));
  if (!start) return false;
  const std::string start_id = start->id;
  const Transition transition = start->transition;
  const std::vector<std::string> members = start->playlists;
  std::vector<std::string> started;
  for (const std::string& id : members) {
    const Playlist* member = find_playlist(program_, id);
    if (!member) continue;
    std::string error;
    if (layer(member->layer).player.queue_play(PlayTarget{TargetKind::playlist, id, ""}, &transition, s, start_id, error))
      started.push_back(id);
    else
      send_error_("Next group: " + error);
  }
  enforce_one_at_a_time(started, transition, false, s, s);
  return !started.empty();
}
