// The playback commands "play", "transport" and "resume". Each asks the layers' players, which
// validate at once and queue for now plus their command lead.
#include <algorithm>

#include "server/layer_seating.h"
#include "server/layer_sync.h"
#include "server/layer_targets.h"
#include "server/show_layers.h"

void ShowLayers::withdraw_replaced_hand_over(const ShowLayer& armed, double now, double after) {
  std::string playlist;
  double at = 0.0;
  if (!armed.player.switch_over_playlist(now, playlist, at)) return;
  // The switch ends the playlist's pass, also one taken before its end: it no longer runs out. A
  // hand-over due by now has begun, and the ends queued for it stand.
  for (auto& [number, l] : layers_)
    if (l.get() != &armed) l->player.withdraw_hand_over(playlist, ProgramPlayer::kInfinity, after);
}

void ShowLayers::withdraw_asked_switchs_hand_over(ShowLayer& armed, double now) {
  // A hand-over due before the switch lands has begun by then, as for a play: the ends one at a time
  // queued for its start (a command lead after it) stand. Seen as armed in the tick after, the switch
  // would take them back after all.
  withdraw_replaced_hand_over(armed, now, now + std::max(command_lead_, 0.0));
  armed.switches_armed_seen = armed.player.switches_armed();
}

void ShowLayers::withdraw_hand_overs_of_ended(const ShowLayer& l, double at) {
  PlayTarget target;
  if (!l.plays() || !l.player.current_target(target) || target.kind != TargetKind::playlist) return;
  // Its own layer's as well: a next playlist on the same layer is handed over there.
  for (auto& [number, m] : layers_) m->player.withdraw_hand_over(target.id, ProgramPlayer::kInfinity, at);
}

void ShowLayers::take_back_hand_over_of_taken(const ShowLayer& x, const std::string& was, double at, double t) {
  const Playlist* next = hand_over_next(program_, was);
  const PlayState* s = x.player.shown();
  // The next playlist's own stack takes the layer with the hand-over, at its moment.
  if (!next || !s || s->kind != TargetKind::clip || s->requested || s->playlist == was || s->playlist == next->id)
    return;
  // The clip is dated where its round began on the play clock, which can lie before the tick that
  // gave it out (its leader's item waited for the leader's own fade in). A hand-over whose playlist
  // came in by this tick, while the handing playlist still stood here, has begun: the ends queued
  // for its start stand with it, or it played on beside the stack it ends.
  double after = at;
  if (const auto m = layers_.find(next->layer); m != layers_.end()) {
    const PlayState* n = m->second->player.shown();
    const double began = m->second->player.layers_started_at_by(next->id, t);
    if (n && n->playlist == next->id && began <= t) after = std::max(after, began);
  }
  for (auto& [number, l] : layers_) l->player.withdraw_hand_over(was, ProgramPlayer::kInfinity, after);
}

std::vector<std::string> ShowLayers::hand_overs_a_play_replaces(const ShowLayer& chosen, double now) const {
  // The client's play on the layer a hand-over is queued for takes the layers' plays queued there as
  // it lands: the next playlist no longer comes by that hand-over, and ends nothing. Should the
  // hand-over still be due (the play shows another playlist), it is queued again, with the ends the
  // layers call for then. One due before the play lands has begun by then, and its ends stand.
  const double lands = now + std::max(chosen.player.command_lead_seconds(), 0.0);
  std::vector<std::string> handing;
  for (const QueuedCommand& c : chosen.player.queued_commands())
    if (c.by_layers && c.type == CommandType::play && !c.handed_from.empty() && c.time > lands + 1e-6)
      handing.push_back(c.handed_from);
  return handing;
}

void ShowLayers::take_back_hand_overs(const std::vector<std::string>& handing, const ShowLayer& chosen, double now) {
  const double lands = now + std::max(chosen.player.command_lead_seconds(), 0.0);
  for (const std::string& from : handing)
    for (auto& [number, l] : layers_) l->player.withdraw_hand_over(from, ProgramPlayer::kInfinity, lands);
}

bool ShowLayers::play(const PlayCommand& cmd, double now, std::string& error) {
  const PlayTarget& target = cmd.target;
  const When when = cmd.when;
  const Transition& transition = cmd.transition;
  const Transition* given = cmd.has_transition ? &transition : nullptr;
  long long n = cmd.layer;

  if (target.kind == TargetKind::clip) {
    if (n < 1) n = layer_of(target);
    ShowLayer& chosen = layer(n);
    const std::vector<std::string> handing = hand_overs_a_play_replaces(chosen, now);
    PlayTarget replaced;
    const bool replaces = chosen.plays() && !chosen.player.plays_clip() && chosen.player.current_target(replaced) &&
                          replaced.kind == TargetKind::playlist;
    if (!chosen.player.request_play_clip(target.id, target.item, given, now, error)) return false;
    take_back_hand_overs(handing, chosen, now);
    // The playlist the clip replaces no longer runs out, as with a play of a playlist there: its
    // hand-over queued ahead goes, with the ends one at a time queued for it.
    const double lands = now + std::max(command_lead_, 0.0);
    if (replaces)
      for (auto& [number, l] : layers_)
        if (l.get() != &chosen) l->player.withdraw_hand_over(replaced.id, ProgramPlayer::kInfinity, lands);
    // The clip takes over from whatever other layers show of the same playlist, except the other
    // clips of its own stack.
    const std::string stack = stack_of(target);
    const Transition ending = given ? transition : chosen.player.entry_transition(target.id, target.item);
    const double fade = ending.fade ? ending.seconds : 0.0;
    for (auto& [number, l] : layers_) {
      if (number == chosen.number || !l->plays()) continue;
      PlayTarget shown;
      if (!l->player.current_target(shown) || shown.id != target.id) continue;
      if (!stack.empty() && ::stack_of(program_, shown.id, l->player.current_item_id()) == stack) continue;
      // Ended by the client's play, that pass no longer runs out: it hands over to nothing, as after a stop.
      withdraw_hand_overs_of_ended(*l, now + std::max(l->player.command_lead_seconds(), 0.0));
      if (fade > 0 && ending.over)
        l->player.request_stop_after(fade, now);
      else if (fade > 0)
        l->player.request_black(fade, now);
      else
        l->player.request_course_stop(now);
    }
    return true;
  }
  if ((target.kind == TargetKind::black || target.kind == TargetKind::stop) && n < 1) {
    for (auto& [number, l] : layers_) {
      std::string ignored;
      l->player.request_switch(target, when, given, now, ignored, std::string());
    }
    if (when != When::now)
      for (auto& [number, l] : layers_) withdraw_asked_switchs_hand_over(*l, now);
    return true;
  }
  if (n < 1) n = layer_of(target);
  ShowLayer& chosen = layer(n);
  bool starts_at_once = when == When::now || !chosen.plays();
  PlayTarget replaced;
  const bool replaces = when == When::now && chosen.plays() && !chosen.player.plays_clip() &&
                        chosen.player.current_target(replaced) && replaced.kind == TargetKind::playlist;
  // A stop or fade to black asked on the layer leaves its queued plays be.
  const bool plays_now = when == When::now && target.kind != TargetKind::black && target.kind != TargetKind::stop;
  const std::vector<std::string> handing =
      plays_now ? hand_overs_a_play_replaces(chosen, now) : std::vector<std::string>{};
  if (!chosen.player.request_switch(target, when, given, now, error, cmd.group)) return false;
  take_back_hand_overs(handing, chosen, now);
  // The playlist the play replaces no longer runs out: its hand-over queued ahead goes, with the ends
  // one at a time queued for it, as for an after switch over it.
  if (replaces)
    for (auto& [number, l] : layers_)
      if (l.get() != &chosen)
        l->player.withdraw_hand_over(replaced.id, ProgramPlayer::kInfinity, now + std::max(command_lead_, 0.0));
  // A late frame can find the clip or playlist an after switch waits for already over: it takes
  // over at once, as a play does, and a play asked after it in that frame still wins.
  const std::optional<PendingSwitch>& armed = chosen.player.armed_switch();
  const PlayState* shown = chosen.player.shown();
  if (armed && shown && !chosen.player.is_paused()) {
    // Asked inside the span of the fade it enters with, it fades in from the request: at once too.
    const FollowOn& follow = chosen.player.follow_on(*shown);
    const double fade = follow.from_switch && !follow.ends ? chosen.player.clamp_transition(*shown, follow) : 0.0;
    if (chosen.player.item_end(*shown) - fade <= armed->armed_at + 1e-9) starts_at_once = true;
  }
  if (starts_at_once) asked_plays_[chosen.number] = AskedPlay{now + std::max(command_lead_, 0.0), ++plays_asked_};
  if (when != When::now) withdraw_asked_switchs_hand_over(chosen, now);
  return true;
}

bool ShowLayers::transport(const TransportCommand& cmd, double now, std::string& error) {
  const long long n = cmd.layer;
  // An end, or a step to another item, acts on what plays when it lands: what the layers' own course
  // began by then is on the layers first, with the stack's clips it brings, before they are listed.
  const bool acts_on_shown = cmd.action == TransportAction::stop || cmd.action == TransportAction::black ||
                             cmd.action == TransportAction::next || cmd.action == TransportAction::previous;
  if (acts_on_shown) {
    const auto asked = n > 0 ? layers_.find(clamp_layer(n)) : layers_.end();
    if (asked != layers_.end()) bring_in_course_due(*asked->second, now);
    if (n < 1)
      for (auto& [number, l] : layers_) bring_in_course_due(*l, now);
  }
  const std::vector<ShowLayer*> listed = transport_layers(n, cmd.alone);
  if (acts_on_shown)
    for (ShowLayer* l : listed) bring_in_course_due(*l, now);
  if (n > 0 && cmd.alone && !listed.empty()) alone_asked_[listed.front()->number] = now;

  TransportAction action = cmd.action;
  if (action == TransportAction::toggle) {
    bool any_running = false;
    for (ShowLayer* l : listed) any_running = any_running || (l->plays() && !l->player.is_paused());
    action = any_running ? TransportAction::pause : TransportAction::resume;
  }
  if (n > 0 && n <= kMaxLayer && !cmd.alone)
    take_back_set_apart(static_cast<int32_t>(n), action == TransportAction::resume);
  std::string numbers;
  for (ShowLayer* l : listed) numbers += (numbers.empty() ? "" : ",") + std::to_string(l->number);
  // An action the engine does not know is logged as the client sent it.
  const std::string named = action == TransportAction::unknown ? cmd.text : transport_action_name(action);
  log_("transport " + named + " layer=" + std::to_string(n) + (cmd.alone ? " alone" : "") + " -> " +
       (numbers.empty() ? std::string("nothing") : numbers));

  if (action == TransportAction::stop || action == TransportAction::black) {
    if (n > 0 && cmd.alone && !listed.empty())
      stopped_alone_[listed.front()->number] = now;
    else
      for (ShowLayer* l : listed) stopped_alone_.erase(l->number);
  }

  switch (action) {
    case TransportAction::pause:
      for (ShowLayer* l : listed) {
        // With no lead the pause lands at once, on a layer where the last tick left it.
        if (l->player.command_lead_seconds() <= 0) catch_up_before_pause(*l, now);
        l->player.request_pause(now);
      }
      return true;
    case TransportAction::resume:
      for (ShowLayer* l : listed) l->player.request_resume(now);
      return true;
    case TransportAction::stop:
      for (ShowLayer* l : listed) {
        withdraw_hand_overs_of_ended(*l, now + std::max(l->player.command_lead_seconds(), 0.0));
        l->player.request_stop(now);
      }
      return true;
    case TransportAction::black:
      for (ShowLayer* l : listed) {
        withdraw_hand_overs_of_ended(*l, now + std::max(l->player.command_lead_seconds(), 0.0));
        if (cmd.over)
          l->player.request_stop_after(cmd.fade, now);
        else
          l->player.request_black(cmd.fade, now);
      }
      return true;
    case TransportAction::off:
      for (ShowLayer* l : listed)
        l->player.request_off(cmd.outputs, cmd.fade, cmd.over, now + std::max(l->player.command_lead_seconds(), 0.0));
      return true;
    case TransportAction::next:
    case TransportAction::previous: {
      const Transition* given = cmd.has_transition ? &cmd.transition : nullptr;
      ShowLayer& l = n < 1 ? front_layer() : layer(n);
      return action == TransportAction::next ? l.player.request_next(now, error, given)
                                             : l.player.request_previous(now, error, given);
    }
    case TransportAction::toggle:
    case TransportAction::unknown:
      break;
  }
  error = "unknown transport action";
  return false;
}

bool ShowLayers::resume(const ResumeCommand& cmd, double now, std::string& error) {
  return layer(cmd.layer).player.request_resume_point(cmd.point, now, error);
}
