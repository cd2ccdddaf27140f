// The playback commands: "play", "transport" and "resume" ("schedule" comes prepared, in
// engine_messages_win.cpp). Each asks the layers'
// players, which validate at once and queue for now plus their command lead.
#include <algorithm>

#include "server/engine.h"
#include "server/commands.h"

#include <windows.h>
#include "server/engine_layers_win.h"
#include "server/layer_targets.h"
#include "server/log.h"

namespace {

// A switch armed after what a layer plays follows its playlist instead of the hand-over the layers
// queued for it, on whichever layer that waits.
void withdraw_replaced_hand_over(EngineLayers& layers, const Layer& armed, double now) {
  std::string playlist;
  double at = 0.0;
  if (!armed.player.switch_over_playlist(now, playlist, at)) return;
  for (Layer* l : layers.all())
    if (l != &armed) l->player.withdraw_hand_over(playlist, at);
}

}  // namespace

bool Engine::command_play(const PlayCommand& cmd, double now, JsonValue&, std::string& error) {
  const PlayTarget& target = cmd.target;
  const When when = cmd.when;
  const Transition& transition = cmd.transition;
  const Transition* given = cmd.has_transition ? &transition : nullptr;
  long long n = cmd.layer;

  if (target.kind == TargetKind::clip) {
    if (n < 1) n = layers->layer_of(target);
    Layer& chosen = layers->layer(n);
    if (!chosen.player.request_play_clip(target.id, target.item, given, now, error)) return false;
    // The clip takes over from whatever other layers show of the same playlist, except the other
    // clips of its own stack.
    const std::string stack = layers->stack_of(target);
    const Transition ending = given ? transition : chosen.player.entry_transition(target.id, target.item);
    const double fade = ending.fade ? ending.seconds : 0.0;
    for (Layer* l : layers->all()) {
      if (l->number == chosen.number || !l->plays()) continue;
      PlayTarget shown;
      if (!l->player.current_target(shown) || shown.id != target.id) continue;
      if (!stack.empty() && ::stack_of(layers->program(), shown.id, l->player.current_item_id()) == stack) continue;
      if (fade > 0 && ending.over)
        l->player.request_stop_after(fade, now);
      else if (fade > 0)
        l->player.request_black(fade, now);
      else
        l->player.request_stop(now);
    }
    return true;
  }
  if ((target.kind == TargetKind::black || target.kind == TargetKind::stop) && n < 1) {
    for (Layer* l : layers->all()) {
      std::string ignored;
      l->player.request_switch(target, when, given, now, ignored, std::string());
    }
    if (when != When::now)
      for (Layer* l : layers->all()) withdraw_replaced_hand_over(*layers, *l, now);
    return true;
  }
  if (n < 1) n = layers->layer_of(target);
  Layer& chosen = layers->layer(n);
  if (!chosen.player.request_switch(target, when, given, now, error, cmd.group)) return false;
  if (when != When::now) withdraw_replaced_hand_over(*layers, chosen, now);
  return true;
}

bool Engine::command_transport(const TransportCommand& cmd, double now, JsonValue&, std::string& error) {
  const long long n = cmd.layer;
  const std::vector<Layer*> listed = layers->transport_layers(n, cmd.alone);

  TransportAction action = cmd.action;
  if (action == TransportAction::toggle) {
    bool any_running = false;
    for (Layer* l : listed) any_running = any_running || (l->plays() && !l->player.is_paused());
    action = any_running ? TransportAction::pause : TransportAction::resume;
  }
  std::string numbers;
  for (Layer* l : listed) numbers += (numbers.empty() ? "" : ",") + std::to_string(l->number);
  // An action the engine does not know is logged as the client sent it.
  const std::string named = action == TransportAction::unknown ? cmd.text : transport_action_name(action);
  log_line("transport " + named + " layer=" + std::to_string(n) + (cmd.alone ? " alone" : "") + " -> " +
           (numbers.empty() ? std::string("nothing") : numbers));

  switch (action) {
    case TransportAction::pause:
      for (Layer* l : listed) l->player.request_pause(now);
      return true;
    case TransportAction::resume:
      for (Layer* l : listed) l->player.request_resume(now);
      return true;
    case TransportAction::stop:
      for (Layer* l : listed) l->player.request_stop(now);
      return true;
    case TransportAction::black:
      for (Layer* l : listed) {
        if (cmd.over)
          l->player.request_stop_after(cmd.fade, now);
        else
          l->player.request_black(cmd.fade, now);
      }
      return true;
    case TransportAction::off:
      for (Layer* l : listed)
        l->player.request_off(cmd.outputs, cmd.fade, cmd.over, now + std::max(l->player.command_lead_seconds(), 0.0));
      return true;
    case TransportAction::next:
    case TransportAction::previous: {
      const Transition* given = cmd.has_transition ? &cmd.transition : nullptr;
      Layer& l = n < 1 ? layers->front_layer() : layers->layer(n);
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

bool Engine::command_resume(const ResumeCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->layer(cmd.layer).player.request_resume_point(cmd.point, now, error);
}
