// The command dispatcher: one client message in, one action and exactly one reply out.
#include <algorithm>
#include <cmath>

#include "audio/audio_lists_win.h"
#include "server/engine.h"
#include "server/commands.h"
#include "server/recording.h"
#include "server/views.h"

#include <windows.h>
#include "base/clock.h"
#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "server/engine_clock_win.h"
#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/log.h"
#include "server/message_intake.h"
#include "server/ndi_audio_feeder_win.h"
#include "server/pipe_server_win.h"
#include "video/gpu_win.h"

namespace {

// Takes any range whose rows are ranges of numbers and keeps both orders: {{1, 2}, {3}} becomes
// [[1,2],[3]], and no rows give an empty array, so the field is still an array.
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

// A message passes three gates in order: a refused connection, an unreadable message, an
// unauthorised client. Only what passes them all reaches the command table, so the handlers there
// need no check of the key.
void Engine::handle_message(PreparedMessage& prepared) {
  const uint64_t connection = prepared.connection;
  // Messages that still arrive from a connection after its refusal end here without a reply; the
  // refusal was its one answer.
  if (auth.refused(connection)) return;
  // Recorded before the first reply or error can go out, because send_reply and send_error are
  // passed no connection.
  message_connection_ = connection;
  const bool authorised = auth.authorised(connection);
  if (!prepared.readable) {
    const std::string problem = "a message the engine cannot read: " + prepared.parse_error;
    if (authorised) {
      send_error(problem);
      return;
    }
    // A client that has not said hello hears nothing but the refusal, and is let go.
    log_line("error: " + problem);
    // The id is empty because a message that did not parse has none to give back.
    send_reply(JsonValue(), false, "not authorised", JsonValue::make_object());
    auth.refuse(connection);
    pipe->drop_client(connection);
    return;
  }
  const JsonValue& message = prepared.message;
  const JsonValue id = message.get("id");
  const std::string cmd = message.get("cmd").as_string();

  if (!authorised) {
    // Hello is the only command taken before authorisation, and the key is compared only for it. A
    // wrong key and a wrong command get the same answer.
    if (cmd == "hello" && keys_match(key, message.get("key").as_string())) {
      // From here on the connection counts as authorised, so a second hello from it goes through
      // the table to command_hello_again.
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

  // One reading of the clock serves the command lead, the handler and the sound plan, so all three
  // work from the same moment.
  const double now = clock_now();
  // Must come before the handler runs, so that what the command queues uses the lead as it is now,
  // not that of an earlier message.
  refresh_command_lead(now);
  JsonValue reply = JsonValue::make_object();
  std::string error;
  bool ok = false;
  const CommandEntry* entry = find_command(cmd);
  if (entry) {
    // Handlers receive only the JSON; command_outputs takes its signature from here. The pointer
    // is valid just while the handler runs, so it is cleared straight after.
    prepared_ = &prepared;
    ok = (this->*entry->run)(message, now, reply, error);
    prepared_ = nullptr;
  } else {
    error = "unknown command " + cmd;
  }
  // What a handler wrote into the reply is passed on even when it failed: a refused freeze still
  // reports "frozen".
  send_reply(id, ok, error, std::move(reply));
  // The sound follows the command before the next tick.
  if (entry && entry->rebuilds_sound_plan) update_audio_plan(now);
  // Set after unknown and failed commands too, which is why command_status has nothing to do
  // itself.
  status_now = true;
}

// Gives handlers that take a typed command the signature the table needs, with command type and
// handler fixed at compile time. When read_command fails, the handler does not run and the error
// goes back as the reply's. The command is moved, so a handler may take it by value or by const
// reference.
template <typename Command, auto act>
bool Engine::read_and_run(const JsonValue& message, double now, JsonValue& reply, std::string& error) {
  Command cmd;
  if (!read_command(message, cmd, error)) return false;
  return (this->*act)(std::move(cmd), now, reply, error);
}

// Looks for an exact, case-sensitive match and returns null when there is none. The flag in each
// entry makes handle_message rebuild the sound plan after the handler, whether or not it
// succeeded.
const Engine::CommandEntry* Engine::find_command(const std::string& name) {
  // Static, so the entry pointer handed out stays valid after the return.
  static const CommandEntry kCommands[] = {
      {"hello", &Engine::command_hello_again, false},
      {"program", &Engine::command_prepared_program, true},
      {"outputs", &Engine::command_outputs, false},
      {"preview_view", &Engine::read_and_run<PreviewViewCommand, &Engine::command_preview_view>, false},
      {"preview_layer", &Engine::read_and_run<PreviewLayerCommand, &Engine::command_preview_layer>, false},
      {"play", &Engine::read_and_run<PlayCommand, &Engine::command_play>, true},
      {"transport", &Engine::read_and_run<TransportCommand, &Engine::command_transport>, true},
      {"resume", &Engine::read_and_run<ResumeCommand, &Engine::command_resume>, true},
      {"schedule", &Engine::command_prepared_schedule, false},
      {"app_sounds", &Engine::command_app_sounds, false},
      {"audio_inputs", &Engine::command_audio_inputs, false},
      {"record", &Engine::read_and_run<RecordCommand, &Engine::command_record>, false},
      {"audio", &Engine::read_and_run<AudioCommand, &Engine::command_audio>, true},
      {"outputs_visible", &Engine::read_and_run<OutputsVisibleCommand, &Engine::command_outputs_visible>, false},
      {"freeze", &Engine::read_and_run<FreezeCommand, &Engine::command_freeze>, false},
      {"cadence", &Engine::read_and_run<CadenceCommand, &Engine::command_cadence>, false},
      {"status", &Engine::command_status, false},
      {"snapshot", &Engine::read_and_run<SnapshotCommand, &Engine::command_snapshot>, false},
      {"quit", &Engine::command_quit, false},
  };
  for (const CommandEntry& entry : kCommands)
    if (name == entry.name) return &entry;
  return nullptr;
}

// The lead is the furthest any sound has been given ahead of now. With now at 100.00, the card at
// 100.08 and NDI rendered to 100.12 it is 0.12 s; while recording it is 0.
void Engine::refresh_command_lead(double now) {
  // Commands are queued behind the sound the card and the NDI outputs' rings have already been
  // given, so sound and picture change together. A recording renders every frame at its own time,
  // so nothing may wait for sound already given.
  double lead = std::max(0.0, sound_card->stream_clock() - now);
  const double ndi_rendered_to = feeder->rendered_to();
  if (ndi_rendered_to > 0.0) lead = std::max(lead, ndi_rendered_to - now);
  layers->show().set_command_lead(outputs->recording() ? 0.0 : lead);
}

// Called directly by handle_message once the key has matched, not through the table. Revisions
// travel as doubles, exact up to 2^53.
bool Engine::command_hello(JsonValue& reply) {
  const double t = now_seconds();
  reply.set("engine", JsonValue::make_string("Nuvra Player engine"));
  reply.set("protocol", JsonValue::make_number(1));
  reply.set("pid", JsonValue::make_number(static_cast<double>(GetCurrentProcessId())));
  reply.set("instance", JsonValue::make_string(instance_id));
  reply.set("gpu", JsonValue::make_string(gpu->name));
  reply.set("program_rev", JsonValue::make_number(static_cast<double>(layers->program().rev)));
  reply.set("outputs_rev", JsonValue::make_number(static_cast<double>(outputs->revision())));
  reply.set("resume", layers->show().layer_one_resume_point(t));
  reply.set("resumes", layers->show().layer_points_json(t));
  return true;
}

bool Engine::command_hello_again(const JsonValue&, double, JsonValue& reply, std::string&) {
  reply.set("instance", JsonValue::make_string(instance_id));
  reply.set("program_rev", JsonValue::make_number(static_cast<double>(layers->program().rev)));
  return true;
}

bool Engine::command_outputs(const JsonValue& message, double, JsonValue& reply, std::string&) {
  outputs->configure_outputs(message, reply, prepared_->outputs_signature);
  // The routes are read after configure_outputs, so the feeder gets those of the new
  // configuration.
  feeder->set_routes(outputs->ndi_audio_routes());
  keep_awake();
  return true;
}

bool Engine::command_preview_layer(const PreviewLayerCommand& cmd, double, JsonValue&, std::string&) {
  outputs->set_preview_layers(cmd.layer, cmd.layers);
  return true;
}

// Taken by value so that the routes can be moved out. Gain, offset and routing apply on every
// call; the sound card is touched only when the switch or the device changes.
bool Engine::command_audio(AudioCommand cmd, double, JsonValue&, std::string&) {
  // Decibels to a linear factor: 0 dB gives 1, -20 dB gives 0.1.
  mixer->set_gain(std::pow(10.0, cmd.gain_db / 20.0));
  clock->set_av_offset(cmd.av_offset);
  layers->set_sound_routing(cmd.layer, std::move(cmd.routes));

  const bool enabled = cmd.enabled;
  const std::string& device = cmd.device;
  feeder->set_sound_enabled(enabled);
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

bool Engine::command_app_sounds(const JsonValue&, double, JsonValue& reply, std::string&) {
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

bool Engine::command_audio_inputs(const JsonValue&, double, JsonValue& reply, std::string&) {
  JsonValue inputs = JsonValue::make_array();
  for (const std::string& name : list_audio_inputs()) inputs.push(JsonValue::make_string(name));
  reply.set("inputs", std::move(inputs));
  return true;
}

bool Engine::command_outputs_visible(const OutputsVisibleCommand& cmd, double, JsonValue& reply, std::string& error) {
  bool ok = true;
  switch (cmd.action) {
    case VisibleAction::show:
    case VisibleAction::hide: {
      const bool hide = cmd.action == VisibleAction::hide;
      // Asking for the state the outputs are already in does nothing, so show and hide can be
      // repeated.
      if (hide != outputs->hidden()) outputs->set_outputs_visible(!hide);
      break;
    }
    case VisibleAction::toggle:
      // The hot key that just hid the outputs often arrives as a toggle too: do not undo it.
      if (outputs->since_hot_key(now_seconds()) >= 0.7) outputs->set_outputs_visible(outputs->hidden());
      break;
    case VisibleAction::unknown:
      ok = false;
      error = "outputs_visible needs show, hide or toggle";
      break;
  }
  // Read after the action, so a toggle ignored within 0.7 s of the hot key reports that the
  // outputs are still hidden.
  reply.set("hidden", JsonValue::make_bool(outputs->hidden()));
  return ok;
}

bool Engine::command_freeze(const FreezeCommand& cmd, double, JsonValue& reply, std::string& error) {
  bool ok = true;
  FreezeAction action = cmd.action;
  // Toggle becomes on or off first; whatever is neither after that is refused below.
  if (action == FreezeAction::toggle) action = outputs->frozen() ? FreezeAction::off : FreezeAction::on;
  if (action == FreezeAction::on || action == FreezeAction::off) {
    outputs->freeze(action == FreezeAction::on);
  } else {
    ok = false;
    error = "freeze needs on, off or toggle";
  }
  reply.set("frozen", JsonValue::make_bool(outputs->frozen_or_asked()));
  return ok;
}

bool Engine::command_cadence(const CadenceCommand& cmd, double, JsonValue& reply, std::string&) {
  outputs->cadence().set_on(cmd.on);
  // EngineLayers::show_frame fills these rows: now_seconds, tick time, layer number, wanted frame,
  // 1 when late, the deck's current frame, picture serial.
  reply.set("rows", number_rows(outputs->cadence().take_pictures()));
  reply.set("presents", number_rows(outputs->cadence().take_presents()));
  reply.set("shown", number_rows(outputs->cadence().take_shown()));
  return true;
}

bool Engine::command_status(const JsonValue&, double, JsonValue&, std::string&) {
  // The status event follows at the end of this turn.
  return true;
}

bool Engine::command_snapshot(const SnapshotCommand& cmd, double, JsonValue& reply, std::string& error) {
  if (!outputs->snapshot(cmd.cols, cmd.rows, cmd.output, reply, error)) return false;
  // Added only once the snapshot succeeded, with the clock read afresh rather than the message's
  // time.
  reply.set("status", layers->front_layer().player.layer_status(clock_now()));
  return true;
}

bool Engine::command_quit(const JsonValue&, double, JsonValue&, std::string&) {
  // Only raises a flag, so handle_message still sends the reply to this command.
  quit = true;
  log_line("quit by the core");
  return true;
}
