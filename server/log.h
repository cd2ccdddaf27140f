#pragma once
// The log file of server mode.
#include <string>

// Set once before any server thread starts.
void set_log_path(const std::wstring& path);
// Appends one line to the log file (main thread only); nothing when there is no log.
void log_line(const std::string& text);
