// The layers of the show and their players.
#include "server/engine.h"

bool Engine::any_layer_plays() const { return false; }

void Engine::set_layers_command_lead(double lead) {}

void Engine::take_new_program(double now) {}

JsonValue Engine::layer_one_resume_point(double t) { return JsonValue(); }

JsonValue Engine::layer_points_json(double t) { return JsonValue::make_array(); }

void Engine::update_audio_plan(double now) {}

void Engine::tick(double t) {}

// Fails for every command and leaves the reply untouched; the error quotes the name, as in "play"
// is not available in this engine yet.
bool Engine::command_playback(const std::string& cmd, const JsonValue& message, double now, JsonValue& reply,
                              std::string& error) {
  error = "\"" + cmd + "\" is not available in this engine yet";
  return false;
}

// Sent as an event, so it carries no message id; the instance id tells which engine it came from.
void Engine::send_status() {
  JsonValue event = JsonValue::make_object();
  event.set("event", JsonValue::make_string("status"));
  event.set("instance", JsonValue::make_string(instance_id));
  event.set("time", JsonValue::make_number(clock_now()));
  send_event(event);
}
