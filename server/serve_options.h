#pragma once
// The options of server mode, read from the command line after "--serve".
#include <cstdint>
#include <string>

struct ServeOptions {
  std::wstring pipe;      // --pipe, the full pipe path
  std::wstring key_file;  // --key-file
  std::wstring preview;   // --preview, the engine preview mapping; empty: none
  std::wstring log;       // --log; empty: no log
  int32_t threads = 0;    // --threads; 0: the server chooses
  double idle_exit = 30.0;  // --idle-exit seconds; 0 or less: never
};

// Reads name/value pairs from args[first] on. False (the caller prints the usage text) for an
// unknown name, a name without its value, or a missing pipe or key file.
bool parse_serve_options(int argc, wchar_t** argv, int first, ServeOptions& out);
