#pragma once
// The engine's command line: the option records, the usage text and the small parsers the modes
// share. Portable so it is tested natively; wmain (main_win.cpp) only dispatches.
#include <cstdint>
#include <string>
#include <vector>

#include "server/serve_options.h"

struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};

struct OffscreenSize {
  int32_t width = 0;
  int32_t height = 0;
  double hz = 60.0;
};

struct PlayOptions {
  std::wstring deck_a;
  std::wstring deck_b;
  std::vector<int32_t> monitors;
  std::vector<WindowSize> windows;
  std::vector<OffscreenSize> offscreens;
  bool loop = false;
  bool stats = false;
  bool bench = false;
  bool checker = true;
  bool point = false;
  bool waitable = true;
  double seconds = 0.0;
  double xfade = 4.0;
  double start_b = 0.0;
  int32_t threads = 0;
  int32_t ahead = 6;
};

const char* usage_text();
void print_usage();

std::vector<std::wstring> split_list(const std::wstring& text);
bool parse_size_spec(const std::wstring& piece, int32_t& width, uint32_t& height, double& hz);

// Read the options after "--serve" / after the deck path of "--play" (args holds argv[2..] resp.
// argv[3..]). False means the command line is refused: the caller prints the usage text.
bool parse_serve_options(const std::vector<std::wstring>& args, ServeOptions& out);
bool parse_play_options(const std::vector<std::wstring>& args, PlayOptions& out);
