/*
 * Picks the live-frame code for a mode, judges frame geometry against that code and words the
 * status lines. The code from delivery_format is what default_stride and pads_planar_lines take; a
 * mode whose text is listed in `ordinary_modes` gets RGBA whatever the mask says. Results depend
 * on the arguments alone.
 */
#include "capture/pass_rules.h"

#include <cstdio>

#include "capture/live_frame_writer.h"

uint32_t delivery_format(const CaptureMode& mode, uint32_t mask, const std::set<std::string>& ordinary_modes) {
  if (!mode.format || ordinary_modes.count(mode_text(mode))) return live::kCodeRgba;
  const std::string name = mode.format->name;
  // Bit n of the mask accepts one layout, except that bit 5 covers both I420 and YV12. With mask
  // 0x14 (bits 2 and 4) YUY2 and NV12 go out as they are, while UYVY falls through to RGBA.
  auto bit = [&](int n) { return (mask >> n) & 1u; };
  if (name == "YUY2" && bit(2)) return live::kCodeYuy2;
  if (name == "UYVY" && bit(3)) return live::kCodeUyvy;
  if (name == "NV12" && bit(4)) return live::kCodeNv12;
  if ((name == "I420" || name == "IYUV") && bit(5)) return live::kCodeI420;
  if (name == "YV12" && bit(5)) return live::kCodeYv12;
  return live::kCodeRgba;
}

bool is_planar_code(uint32_t code) {
  return code == live::kCodeNv12 || code == live::kCodeI420 || code == live::kCodeYv12;
}

int32_t default_stride(uint32_t code, uint32_t width) {
  // Widths are bounded by size_acceptable before any copy; the arithmetic saturates meanwhile.
  const int64_t w = width;
  // For a width of 1920 this gives -7680 for RGBA, 3840 for YUY2 or UYVY, and 1920 for the planar
  // codes, where it is the stride of the luma plane.
  int64_t stride = 0;
  if (code == live::kCodeRgba) stride = -4 * w;
  else if (code == live::kCodeYuy2 || code == live::kCodeUyvy) stride = 2 * w;
  else stride = w;
  if (stride > INT32_MAX) return INT32_MAX;
  if (stride < INT32_MIN) return INT32_MIN;
  return int32_t(stride);
}

bool size_acceptable(const FrameSize& size) {
  // The product is taken in 64 bits; in 32 bits 65536x65536 would wrap to 0 and pass.
  return size.width != 0 && size.height != 0 && uint64_t(size.width) * size.height <= kMaxFramePixels;
}

bool pads_planar_lines(uint32_t code, const FrameSize& size) {
  // A negative stride counts as padded too: for a width of 1920, both 2048 and -1920 give true.
  return is_planar_code(code) && int64_t(size.stride) != int64_t(size.width);
}

std::string failure_at(const std::string& what, unsigned hour, unsigned minute, unsigned second) {
  char text[32];
  std::snprintf(text, sizeof text, " at %02u:%02u:%02u", hour, minute, second);
  return what + text;
}

std::string error_code_at(uint32_t hresult, unsigned hour, unsigned minute, unsigned second) {
  char text[32];
  std::snprintf(text, sizeof text, "error 0x%08lX", (unsigned long)hresult);
  return failure_at(text, hour, minute, second);
}

std::string receiving_text(const CaptureMode& mode) { return "receiving " + mode_text(mode); }

std::string cannot_convert_text(const CaptureMode& mode) {
  return "cannot turn " + mode_text(mode) + " into pictures";
}

std::string padded_lines_text(const FrameSize& size, const CaptureMode& mode) {
  return "the card pads its lines (" + std::to_string(size.stride) + " bytes for " + std::to_string(size.width) +
         " pixels): taking " + mode_text(mode) + " the ordinary way";
}

std::string format_change_text(uint32_t new_code, const CaptureMode& mode) {
  return std::string("the engine takes ") + (new_code != live::kCodeRgba ? "the card's own picture" : "RGB") +
         " now: opening " + mode_text(mode) + " again";
}
