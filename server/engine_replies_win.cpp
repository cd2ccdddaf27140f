// What the server says outside its status events: replies, error events and the log file.
#include <windows.h>

#include <cstdio>

#include "server/engine.h"
#include "server/log.h"
#include "server/log_text.h"
#include "server/pipe_server_win.h"

namespace {

std::wstring g_log_path;

}  // namespace

void set_log_path(const std::wstring& path) { g_log_path = path; }

void log_line(const std::string& text) {
  if (g_log_path.empty()) return;
  // Opened and closed for every line, so the file can be read, moved or deleted while we run.
  FILE* f = _wfopen(g_log_path.c_str(), L"ab");
  if (!f) return;
  SYSTEMTIME t{};
  GetLocalTime(&t);
  const LogStamp stamp{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
  const std::string line = format_log_line(stamp, static_cast<unsigned long>(GetCurrentProcessId()), text);
  fwrite(line.data(), 1, line.size(), f);
  fclose(f);
}

void Engine::send_reply(const JsonValue& id, bool ok, const std::string& error, JsonValue reply) {
  reply.set("event", JsonValue::make_string("reply"));
  reply.set("id", JsonValue(id));
  reply.set("ok", JsonValue::make_bool(ok));
  if (!ok) reply.set("error", JsonValue::make_string(error));
  pipe->send_reply(reply.to_string(), message_connection_);
}

void Engine::send_error(const std::string& message) {
  log_line("error: " + message);
  JsonValue event = JsonValue::make_object();
  event.set("event", JsonValue::make_string("error"));
  event.set("text", JsonValue::make_string(message));
  send_event(event);
}

void Engine::send_event(const JsonValue& event) {
  const uint64_t connection = auth.connection();
  if (connection != 0) pipe->send_event(event.to_string(), connection);
}
