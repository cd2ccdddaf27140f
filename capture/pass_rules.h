#pragma once
// What one capture pass decides without touching the card: the format a mode is delivered in, the
// frame geometry it accepts, and the words it reports. Portable, so every rule has a table test.
#include <cstdint>
#include <set>
#include <string>

#include "capture/capture_modes.h"

// Live-frame code a mode is sent in, for the engine's accepted-format mask. 0 stands for RGB32
// made by Windows from whatever the card sends (published as code 1 or 0 frame by frame); it is
// also the answer for modes whose planar lines the card pads (`ordinary_modes`).
uint32_t delivery_format(const CaptureMode& mode, uint32_t accepted_formats,
                         const std::set<std::string>& ordinary_modes);

bool is_planar_code(uint32_t code);

// The reader's current frame geometry. `stride` is the distance between rows in bytes, negative
// when rows are stored bottom-up.
struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t stride = 0;
};

// The stride to assume when the media type does not state one: Windows' RGB32 is stored bottom-up.
int32_t default_stride(uint32_t code, uint32_t width);

// A frame the live-frame memory can hold.
bool size_acceptable(const FrameSize& size);

// Planar frames are copied in one piece, which only works when lines are exactly `width` apart.
bool pads_planar_lines(uint32_t code, const FrameSize& size);

// "end of stream at 14:03:09": a failure with the local time it happened.
std::string failure_at(const std::string& what, unsigned hour, unsigned minute, unsigned second);
// "error 0x80070005 at 14:03:09".
std::string error_code_at(uint32_t hresult, unsigned hour, unsigned minute, unsigned second);

// Status texts of a capture pass.
std::string receiving_text(const CaptureMode& mode);
std::string cannot_convert_text(const CaptureMode& mode);
std::string padded_lines_text(const FrameSize& size, const CaptureMode& mode);
std::string format_change_text(uint32_t new_code, const CaptureMode& mode);
