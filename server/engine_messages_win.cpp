// The commands that come read and indexed beside the run loop: a show program and a schedule.
#include "server/engine.h"

#include <windows.h>

#include "server/commands.h"
#include "server/engine_layers_win.h"
#include "server/message_intake.h"
#include "server/unix_time.h"

bool Engine::command_prepared_program(const JsonValue&, double now, JsonValue&, std::string& error) {
  PreparedMessage& m = *prepared_;
  if (!m.read_ok) {
    error = m.read_error;
    return false;
  }
  program_serial_ = m.program_serial;
  // Placed again beside the loop when it was placed for the schedule in place.
  PreparedSchedule* placed = m.schedule_serial == schedule_serial_ ? &m.held_schedule : nullptr;
  layers->take_new_program(std::move(m.program.program), now, m.replaced, placed,
                           ScheduleClocks{schedule_engine_now_, schedule_unix_now_});
  return true;
}

bool Engine::command_prepared_schedule(const JsonValue&, double now, JsonValue& reply, std::string& error) {
  PreparedMessage& m = *prepared_;
  if (!m.read_ok) {
    error = m.read_error;
    return false;
  }
  // One reading of the wall clock for the whole list, so all switches share one offset.
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const double unix_now = filetime_to_unix_seconds((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
  shift_to_engine_time(m.schedule, now, unix_now);
  // Placed by another program than the one in place (one the engine refused): placed again here.
  const size_t armed =
      layers->show().take_schedule(m.schedule, m.schedule.program_serial == program_serial_, &m.replaced);
  schedule_serial_ = m.schedule_serial;
  schedule_engine_now_ = now;
  schedule_unix_now_ = unix_now;
  reply.set("armed", JsonValue::make_number(static_cast<double>(armed)));
  return true;
}
