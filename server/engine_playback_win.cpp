// The playback commands: "play", "transport" and "resume" go to the show's layers; "schedule" turns
// the client's Unix times into engine times first.
#include "server/engine.h"
#include "server/commands.h"

#include <windows.h>
#include "server/engine_layers_win.h"
#include "server/unix_time.h"

bool Engine::command_play(const PlayCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->show().play(cmd, now, error);
}

bool Engine::command_transport(const TransportCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->show().transport(cmd, now, error);
}

bool Engine::command_resume(const ResumeCommand& cmd, double now, JsonValue&, std::string& error) {
  return layers->show().resume(cmd, now, error);
}

bool Engine::command_schedule(ScheduleCommand cmd, double now, JsonValue& reply, std::string&) {
  // One reading of the wall clock for the whole list, so all switches share one offset.
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const double unix_now = filetime_to_unix_seconds((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  for (ScheduledSwitch& s : cmd.switches) s.time = unix_to_engine_time(s.time, now, unix_now);
  const size_t armed = layers->show().schedule(std::move(cmd.switches));
  reply.set("armed", JsonValue::make_number(static_cast<double>(armed)));
  return true;
}
