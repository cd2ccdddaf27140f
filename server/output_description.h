#pragma once
// What an "outputs" document asks for, read without touching any device: the signatures that decide
// whether an open output may stay open, the composition's pace and size, and the place and size of
// each kind of output. Wrong types take defaults and numbers are clamped; nothing here fails.
#include <cstdint>
#include <string>
#include <vector>

#include "show/json.h"

// The fields of one output description that decide whether its open output can stay open, joined by
// "|": id, kind, monitor (JSON), device, rect (JSON), size (JSON), hz (JSON), shm.
std::string output_signature(const JsonValue& description);

// The elements of an "outputs" value: an array's items, an object's member values, else none.
const std::vector<JsonValue>& output_elements(const JsonValue& outputs);

// Every element's signature followed by a line feed: equal texts mean an unchanged list.
std::string outputs_list_signature(const JsonValue& outputs);

struct CompositionRequest {
  double rate = 0.0;  // frames per second; 0: the first screen paces
  int32_t width = 1920;
  int32_t height = 1080;
};

// "composition": "pace" "fps" takes "fps" (60 when not a number) clamped to 1..240; anything else
// paces by the first screen. "width" and "height" keep the current size when absent, 16..16384.
CompositionRequest read_composition(const JsonValue& composition, int32_t current_width, int32_t current_height);

// A window's client area: "rect" [x, y, width, height].
struct WindowRect {
  int32_t x = 80;
  int32_t y = 80;
  int32_t width = 960;
  int32_t height = 540;
};
WindowRect read_window_rect(const JsonValue& description);

// An offscreen target's "size" [width, height] and "hz".
struct OffscreenSize {
  uint32_t width = 640;
  uint32_t height = 360;
  double hz = 60.0;
};
OffscreenSize read_offscreen_size(const JsonValue& description);

// An "ndi" or "spout" output's "size" (1920 x 1080 by default) and "hz", at most 240. A rate of 0 or
// below is left for the presenter to replace with its own.
OffscreenSize read_shared_output_size(const JsonValue& description);

// The monitor a "monitor" description asks for, among monitors with these device names (UTF-8):
// the first whose name is "device" or "\\.\" + "device", else the index "monitor"; -1 when that
// screen is not connected.
int64_t choose_monitor(const JsonValue& description, const std::vector<std::string>& device_names);
