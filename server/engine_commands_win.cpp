// The command dispatcher: one client message in, one action and exactly one reply out.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "audio/audio_lists_win.h"
#include "server/engine.h"

#include <windows.h>
#include "base/clock.h"
#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "server/engine_clock_win.h"
#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/log.h"
#include "server/pipe_server_win.h"
#include "video/gpu_win.h"

namespace {

JsonValue number_rows(const auto& rows) {
  JsonValue out = JsonValue::make_array();
  for (const auto& row : rows) {
    JsonValue a = JsonValue::make_array();
    for (double d : row) a.push(JsonValue::make_number(d));
    out.push(std::move(a));
  }
  return out;
}

}  // namespace

void Engine::handle_message(const std::string& text, uint64_t connection) {
  if (auth.refused(connection)) return;
  message_connection_ = connection;
  const bool authorised = auth.authorised(connection);
  JsonValue message;
  std::string parse_error;
  if (!json_parse(text, message, parse_error)) {
    const std::string problem = "a message the engine cannot read: " + parse_error;
    if (authorised) {
      send_error(problem);
      return;
    }
    // A client that has not said hello hears nothing but the refusal, and is let go.
    log_line("error: " + problem);
    send_reply(JsonValue(), false, "not authorised", JsonValue::make_object());
    auth.refuse(connection);
    pipe->drop_client(connection);
    return;
  }
  const JsonValue id = message.get("id");
  const std::string cmd = message.get("cmd").as_string();

  if (!authorised) {
    if (cmd == "hello" && keys_match(key, message.get("key").as_string())) {
      auth.authorise(connection);
      JsonValue reply = JsonValue::make_object();
      command_hello(reply);
      send_reply(id, true, std::string(), std::move(reply));
      log_line("client connected");
      status_now = true;
    } else {
      send_reply(id, false, "not authorised", JsonValue::make_object());
      auth.refuse(connection);
      pipe->drop_client(connection);
    }
    return;
  }

  const double now = clock_now();
  refresh_command_lead(now);
  JsonValue reply = JsonValue::make_object();
  std::string error;
  bool ok = true;
  if (cmd == "hello") {
    reply.set("instance", JsonValue::make_string(instance_id));
    reply.set("program_rev", JsonValue::make_number(static_cast<double>(layers->program().rev)));
  } else if (cmd == "program") {
    ok = command_program(message, now, reply, error);
  } else if (cmd == "outputs") {
    outputs->configure_outputs(message, reply);
    keep_awake();
  } else if (cmd == "preview_view") {
    ok = command_preview_view(message, error);
  } else if (cmd == "preview_layer") {
    ok = command_preview_layer(message, reply, error);
  } else if (cmd == "play") {
    ok = command_play(message, now, error);
  } else if (cmd == "transport") {
    ok = command_transport(message, now, error);
  } else if (cmd == "resume") {
    ok = command_resume(message, now, error);
  } else if (cmd == "schedule") {
    ok = command_schedule(message, now, reply);
  } else if (cmd == "app_sounds") {
    ok = command_app_sounds(reply);
  } else if (cmd == "audio_inputs") {
    ok = command_audio_inputs(reply);
  } else if (cmd == "record") {
    ok = command_record(message, reply, error);
  } else if (cmd == "audio") {
    ok = command_audio(message, reply, error);
  } else if (cmd == "outputs_visible") {
    ok = command_outputs_visible(message, reply, error);
  } else if (cmd == "freeze") {
    ok = command_freeze(message, reply, error);
  } else if (cmd == "cadence") {
    ok = command_cadence(message, reply, error);
  } else if (cmd == "status") {
    // The status event follows at the end of this turn.
  } else if (cmd == "snapshot") {
    const auto whole = [&](const char* name) {
      return static_cast<int>(std::clamp<long long>(message.get(name).as_int(1), -1000000, 1000000));
    };
    ok = outputs->snapshot(whole("cols"), whole("rows"), message.get("output").as_string(), reply, error);
    if (ok) reply.set("status", layers->front_layer().player.layer_status(clock_now()));
  } else if (cmd == "quit") {
    quit = true;
    log_line("quit by the core");
  } else {
    ok = false;
    error = "unknown command " + cmd;
  }
  send_reply(id, ok, error, std::move(reply));
  if (cmd == "play" || cmd == "transport" || cmd == "resume" || cmd == "program" || cmd == "audio")
    update_audio_plan(now);
  status_now = true;
}

void Engine::refresh_command_lead(double now) {
  // Commands are queued behind the sound the card has already been given, so sound and picture
  // change together.
  // A recording renders every frame at its own time, so nothing may wait for sound already given.
  layers->set_layers_command_lead(outputs->recording() ? 0.0 : std::max(0.0, sound_card->stream_clock() - now));
}

bool Engine::command_hello(JsonValue& reply) {
  const double t = now_seconds();
  reply.set("engine", JsonValue::make_string("Nuvra Player engine"));
  reply.set("protocol", JsonValue::make_number(1));
  reply.set("pid", JsonValue::make_number(static_cast<double>(GetCurrentProcessId())));
  reply.set("instance", JsonValue::make_string(instance_id));
  reply.set("gpu", JsonValue::make_string(gpu->name));
  reply.set("program_rev", JsonValue::make_number(static_cast<double>(layers->program().rev)));
  reply.set("outputs_rev", JsonValue::make_number(static_cast<double>(outputs->revision())));
  reply.set("resume", layers->layer_one_resume_point(t));
  reply.set("resumes", layers->layer_points_json(t));
  return true;
}

bool Engine::command_program(const JsonValue& message, double now, JsonValue& reply, std::string& error) {
  Program parsed;
  if (!parse_program(message.get("program"), parsed, error)) return false;
  layers->take_new_program(std::move(parsed), now);
  return true;
}

bool Engine::command_preview_layer(const JsonValue& message, JsonValue& reply, std::string& error) {
  outputs->set_preview_layers(
      static_cast<int32_t>(std::clamp<long long>(message.get("layer").as_int(0), 0, 1500)),
      static_cast<int32_t>(std::clamp<long long>(message.get("layers").as_int(1), 1, 1500)));
  return true;
}

bool Engine::command_audio(const JsonValue& message, JsonValue& reply, std::string& error) {
  const double gain_db = std::clamp(number_or(message.get("gain_db"), 0.0), -60.0, 12.0);
  mixer->set_gain(std::pow(10.0, gain_db / 20.0));
  clock->set_av_offset(std::clamp(number_or(message.get("av_offset_ms"), 0.0), -500.0, 500.0) / 1000.0);
  const int32_t audio_layer = static_cast<int32_t>(std::clamp<long long>(message.get("layer").as_int(0), 0, 1500));

  std::map<int32_t, std::vector<std::string>> by_hand;
  const JsonValue& routes = message.get("routes");
  if (routes.kind == JsonKind::object) {
    for (size_t i = 0; i < routes.keys().size(); ++i) {
      const int n = atoi(routes.keys()[i].c_str());
      const JsonValue& list = routes.items()[i];
      if (n < 1 || n > 1500 || list.kind != JsonKind::array) continue;
      for (const JsonValue& route : list.items()) {
        if (route.kind != JsonKind::string) continue;
        std::vector<std::string>& names = by_hand[n];
        if (std::find(names.begin(), names.end(), route.text) == names.end()) names.push_back(route.text);
      }
    }
  }

  layers->set_sound_routing(audio_layer, std::move(by_hand));

  const bool enabled = bool_or(message.get("enabled"), true);
  const std::string device = message.get("device").as_string();
  feeder_sound_enabled.exchange(enabled);
  if (enabled == audio_enabled && device == audio_device) return true;
  audio_enabled = enabled;
  audio_device = device;
  if (enabled) {
    sound_card->start(device);
    log_line("audio on " + (device.empty() ? std::string("the default output") : device));
  } else {
    sound_card->stop();
    log_line("audio off");
  }
  return true;
}

bool Engine::command_app_sounds(JsonValue& reply) {
  JsonValue apps = JsonValue::make_array();
  for (const AudioAppEntry& app : list_audio_apps()) {
    JsonValue entry = JsonValue::make_object();
    entry.set("exe", JsonValue::make_string(app.exe));
    entry.set("name", JsonValue::make_string(app.name));
    entry.set("active", JsonValue::make_bool(app.active));
    apps.push(std::move(entry));
  }
  reply.set("apps", std::move(apps));
  return true;
}

bool Engine::command_audio_inputs(JsonValue& reply) {
  JsonValue inputs = JsonValue::make_array();
  for (const std::string& name : list_audio_inputs()) inputs.push(JsonValue::make_string(name));
  reply.set("inputs", std::move(inputs));
  return true;
}

bool Engine::command_outputs_visible(const JsonValue& message, JsonValue& reply, std::string& error) {
  const std::string& action = message.get("action").as_string();
  bool ok = true;
  if (action == "hide" || action == "show") {
    const bool hide = action == "hide";
    if (hide != outputs->hidden()) outputs->set_outputs_visible(!hide);
  } else if (action == "toggle") {
    // The hot key that just hid the outputs often arrives as a toggle too: do not undo it.
    if (outputs->since_hot_key(now_seconds()) >= 0.7) outputs->set_outputs_visible(outputs->hidden());
  } else {
    ok = false;
    error = "outputs_visible needs show, hide or toggle";
  }
  reply.set("hidden", JsonValue::make_bool(outputs->hidden()));
  return ok;
}

bool Engine::command_freeze(const JsonValue& message, JsonValue& reply, std::string& error) {
  std::string action = message.get("action").as_string();
  bool ok = true;
  if (action == "toggle") action = outputs->frozen() ? "off" : "on";
  if (action == "on" || action == "off") {
    outputs->freeze(action == "on");
  } else {
    ok = false;
    error = "freeze needs on, off or toggle";
  }
  reply.set("frozen", JsonValue::make_bool(outputs->frozen_or_asked()));
  return ok;
}

bool Engine::command_cadence(const JsonValue& message, JsonValue& reply, std::string& error) {
  outputs->cadence().set_on(bool_or(message.get("on"), true));
  reply.set("rows", number_rows(outputs->cadence().take_pictures()));
  reply.set("presents", number_rows(outputs->cadence().take_presents()));
  reply.set("shown", number_rows(outputs->cadence().take_shown()));
  return true;
}
