#pragma once
// The options of server mode, filled from the command line after "--serve".
#include <cstdint>
#include <string>

struct ServeOptions {
  std::wstring pipe;        // --pipe, the full pipe path
  std::wstring key_file;    // --key-file
  std::wstring preview;     // --preview, the engine preview mapping; empty: none
  std::wstring log;         // --log; empty: no log
  int32_t threads = 0;      // --threads; 0: the server chooses
  double idle_exit = 30.0;  // --idle-exit seconds; 0 or less: never
};
