// The playback commands: "play", "transport", "resume" and "schedule". Each asks the layers'
// players, which validate at once and queue for now plus their command lead.
#include <algorithm>

#include "server/engine.h"

#include <windows.h>
#include "server/engine_layers_win.h"
#include "server/layer_targets.h"
#include "server/log.h"
#include "server/unix_time.h"

namespace {

constexpr size_t kMaxOutputNames = 64;

PlayTarget read_target(const JsonValue& v) {
  return PlayTarget{v.get("kind").as_string(), v.get("id").as_string(), v.get("item").as_string()};
}

std::vector<std::string> strings_of(const JsonValue& v) {
  std::vector<std::string> out;
  if (v.kind != JsonKind::array) return out;
  for (const JsonValue& e : v.items()) {
    if (out.size() >= kMaxOutputNames) break;
    if (e.kind == JsonKind::string) out.push_back(e.text);
  }
  return out;
}

}  // namespace

bool Engine::command_play(const JsonValue& message, double now, std::string& error) {
  const PlayTarget target = read_target(message.get("target"));
  When when = When::now;
  if (!parse_when(message.get("when").as_string(), when)) {
    error = "when must be now, after_clip or after_playlist";
    return false;
  }
  const JsonValue& transition_value = message.get("transition");
  const Transition transition = parse_transition(transition_value);
  const Transition* given = transition_value.kind == JsonKind::object ? &transition : nullptr;
  long long n = message.get("layer").as_int(0);

  if (target.kind == "clip") {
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
  if ((target.kind == "black" || target.kind == "stop") && n < 1) {
    for (Layer* l : layers->all()) {
      std::string ignored;
      l->player.request_switch(target, when, given, now, ignored, std::string());
    }
    return true;
  }
  if (n < 1) n = layers->layer_of(target);
  return layers->layer(n).player.request_switch(target, when, given, now, error, message.get("group").as_string());
}

bool Engine::command_transport(const JsonValue& message, double now, std::string& error) {
  std::string action = message.get("action").as_string();
  const long long n = message.get("layer").as_int(0);
  const bool alone = message.get("alone").kind == JsonKind::boolean && message.get("alone").boolean;

  const std::vector<Layer*> listed = layers->transport_layers(n, alone);

  if (action == "toggle") {
    bool any_running = false;
    for (Layer* l : listed) any_running = any_running || (l->plays() && !l->player.paused);
    action = any_running ? "pause" : "resume";
  }
  std::string numbers;
  for (Layer* l : listed) numbers += (numbers.empty() ? "" : ",") + std::to_string(l->number);
  log_line("transport " + action + " layer=" + std::to_string(n) + (alone ? " alone" : "") + " -> " +
           (numbers.empty() ? std::string("nothing") : numbers));

  const double fade = std::max(number_or(message.get("fade_ms"), 0.0), 0.0) / 1000.0;
  const bool over = message.get("over").kind == JsonKind::boolean && message.get("over").boolean;
  if (action == "pause") {
    for (Layer* l : listed) l->player.request_pause(now);
  } else if (action == "resume") {
    for (Layer* l : listed) l->player.request_resume(now);
  } else if (action == "stop") {
    for (Layer* l : listed) l->player.request_stop(now);
  } else if (action == "black") {
    for (Layer* l : listed) {
      if (over)
        l->player.request_stop_after(fade, now);
      else
        l->player.request_black(fade, now);
    }
  } else if (action == "off") {
    const std::vector<std::string> outputs = strings_of(message.get("outputs"));
    for (Layer* l : listed) l->player.request_off(outputs, fade, over, now + std::max(l->player.command_lead, 0.0));
  } else if (action == "next" || action == "previous") {
    const JsonValue& transition_value = message.get("transition");
    const Transition transition = parse_transition(transition_value);
    const Transition* given = transition_value.kind == JsonKind::object ? &transition : nullptr;
    Layer& l = n < 1 ? layers->front_layer() : layers->layer(n);
    return action == "next" ? l.player.request_next(now, error, given) : l.player.request_previous(now, error, given);
  } else {
    error = "unknown transport action";
    return false;
  }
  return true;
}

bool Engine::command_resume(const JsonValue& message, double now, std::string& error) {
  return layers->layer(message.get("layer").as_int(1)).player.request_resume_point(message.get("point"), now, error);
}

bool Engine::command_schedule(const JsonValue& message, double now, JsonValue& reply) {
  // One reading of the wall clock for the whole list, so all switches share one offset.
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const double unix_now = filetime_to_unix_seconds((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);

  std::vector<ScheduledSwitch> list;
  const JsonValue& entries = message.get("switches");
  if (entries.kind == JsonKind::array) {
    for (const JsonValue& e : entries.items()) {
      ScheduledSwitch s;
      s.id = e.get("id").as_string();
      s.time = unix_to_engine_time(number_or(e.get("at"), 0.0), now, unix_now);
      s.target = read_target(e.get("target"));
      if (s.id.empty() || !parse_when(e.get("when").as_string(), s.when)) continue;
      s.has_transition = e.get("transition").kind == JsonKind::object;
      s.transition = parse_transition(e.get("transition"));
      s.group = e.get("group").as_string();
      s.event = e.get("event").as_string();
      s.has_targets = e.get("targets").kind == JsonKind::array;
      s.targets = strings_of(e.get("targets"));
      s.off_outputs = strings_of(e.get("off_outputs"));
      list.push_back(std::move(s));
    }
  }
  const size_t armed = layers->schedule(std::move(list));
  reply.set("armed", JsonValue::make_number(static_cast<double>(armed)));
  return true;
}
