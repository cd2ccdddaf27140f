#pragma once
// The log file's line: "YYYY-MM-DD hh:mm:ss [engine PID] text".
#include <cstdint>
#include <string>

struct LogStamp {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Control bytes (and DEL) become "\xNN", so text from a client can never start a line of its own in
// the log.
std::string escape_log_text(const std::string& text);

std::string format_log_line(const LogStamp& stamp, unsigned long pid, const std::string& text);
