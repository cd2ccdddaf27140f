#pragma once
// The offline show renderer: a script of timed commands played by one ProgramPlayer against simulated
// engine time, its sound mixed into a 32-bit float WAV file and its pictures written to a JSON log with
// one entry per refresh. No GPU and no sound card; the core is portable and only naming files differs
// per platform (render_show_win.cpp, render_show_posix.cpp).
#include <cstdio>
#include <string>

#include "show/json.h"

class ProgramPlayer;

// A file name as the platform's C library opens it: UTF-16 on Windows, bytes elsewhere.
#ifdef _WIN32
using NativePath = std::wstring;
#else
using NativePath = std::string;
#endif

FILE* open_native(const NativePath& path, const char* mode);
std::string native_to_utf8(const NativePath& path);

// Appends the whole file to out; false when it cannot be opened.
bool read_file(const NativePath& path, std::string& out);

// Runs one script command at engine time now and prints its error line, if any. True when the
// command took effect (only then does the caller print its "effect" line).
bool run_script_command(ProgramPlayer& player, const JsonValue& command, double now);

// The --render-show mode; returns the exit code, 0 or 2.
int render_show(const NativePath& script, const NativePath& wav, const NativePath& log);
