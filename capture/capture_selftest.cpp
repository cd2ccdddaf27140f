/*
 * Runs fixed inputs through the hash, the sound pairing, the format table and the mode choice, and
 * prints a line for each expectation. A miss only raises the shared failure count, so the later
 * checks still run; the count is cleared at the start and becomes the exit code at the end.
 * Expected modes are given as positions in small hand-made lists, so reordering a list changes the
 * right answers.
 */
#include "capture/capture_selftest.h"

#include <cstdio>
#include <string>
#include <vector>

#include "capture/capture_modes.h"
#include "capture/capture_text.h"
#include "capture/sound_pairing.h"

namespace {

int failures = 0;

void check(bool passed, const std::string& sentence) {
  if (!passed) ++failures;
  std::printf("%s %s\n", passed ? "ok:" : "FAIL:", sentence.c_str());
}

// Null when no entry has that name, so a misspelt name in a list below would give a mode without a
// format.
const KnownFormat* format_named(const char* name) {
  for (const KnownFormat& f : known_formats())
    if (std::string(f.name) == name) return &f;
  return nullptr;
}

CaptureMode mode(uint32_t w, uint32_t h, uint32_t fps, const char* format) {
  CaptureMode m;
  m.width = w;
  m.height = h;
  m.rate_num = fps;
  m.rate_den = 1;
  m.format = format_named(format);
  return m;
}

// Gives each mode its place in the list as its index, starting at 0, so the lists look like a
// card's own numbered modes.
std::vector<CaptureMode> numbered(std::vector<CaptureMode> modes) {
  for (size_t i = 0; i < modes.size(); ++i) modes[i].index = uint32_t(i);
  return modes;
}

std::string chosen(const std::vector<CaptureMode>& modes, int index) {
  // choose_mode answers -1 when nothing fits, and that must not reach the subscript.
  return index < 0 ? "none" : mode_text(modes[size_t(index)]);
}

bool has_row(uint32_t code) { return find_known_format(subtype_from_code(code)) != nullptr; }

}  // namespace

int run_capture_selftest() {
  failures = 0;
  const std::vector<AudioInput> inputs = {
      {"Microphone (Realtek Audio)", ""},
      {"Line (Magewell Pro Capture)", "{11111111-2222-3333-4444-555555555555}"},
      {"Digital Audio Interface (USB3.0 Capture)", ""},
  };
  const auto list_a = numbered({mode(1920, 1080, 5, "YUY2"), mode(1920, 1080, 30, "MJPG"), mode(1280, 720, 60, "MJPG"),
                                mode(640, 480, 30, "YUY2"), mode(1920, 1080, 30, "YUY2"), mode(4096, 2160, 30, "NV12")});
  const auto list_b = numbered({mode(1920, 1080, 60, "NV12"), mode(1920, 1080, 60, "YUY2"), mode(1920, 1080, 60, "MJPG")});
  const auto list_c = numbered({mode(3840, 2160, 60, "MJPG"), mode(3840, 2160, 60, "NV12")});
  const auto list_d = numbered({mode(4096, 2160, 30, "NV12")});

  // The customary check input for CRCs; the length 9 leaves out the terminating zero.
  const char digits[] = "123456789";
  check(crc32(digits, 9) == 0xcbf43926u, "the name hash is CRC-32, as Python's zlib.crc32");

  check(find_sound("Magewell 00:01", "{11111111-2222-3333-4444-555555555555}", inputs) == "Line (Magewell Pro Capture)",
        "a capture card's sound: the audio input in its container");
  check(find_sound("USB3.0 Capture", "", inputs) == "Digital Audio Interface (USB3.0 Capture)",
        "no container match: the input named after the device");
  bool nothing = find_sound("HD Webcam", "", inputs).empty();
  // The second case, a container that none of the inputs has, is tried only if the first passed,
  // so both share one printed line.
  if (nothing) nothing = find_sound("Cam", "{99999999-2222-3333-4444-555555555555}", inputs).empty();
  check(nothing, "nothing of its own: no sound (never a microphone that merely happens to be there)");

  const std::string device_bytes = "USB Capture HDMI";
  char expected[16];
  std::snprintf(expected, sizeof expected, "%08x", (unsigned)crc32(device_bytes.data(), device_bytes.size()));
  // The first comparison alone would still hold if crc32 went wrong, as both sides use it; the
  // literal pins the actual digits.
  check(name_hash(L"USB Capture HDMI") == expected && std::string(expected) == "3a0ce1d5",
        "a device name hashes from its UTF-8 bytes");

  // 22 is no four-character code but the number RGB32 goes by, as the naming check below confirms.
  check(has_row(fourcc("NV12")) && has_row(22) && has_row(fourcc("MJPG")) && has_row(fourcc("I420")),
        "uncompressed modes and MJPEG may be opened");
  check(!has_row(fourcc("H264")) && !has_row(fourcc("HEVC")), "H.264 and HEVC modes are refused");

  const std::string h264 = subtype_name(subtype_from_code(fourcc("H264")));
  check(h264 == "H264" && subtype_name(subtype_from_code(22)) == "RGB32",
        "formats are named as a person reads them (" + h264 + ")");

  check(format_rank("YUY2") == 2 && format_rank("UYVY") == 2 && format_rank("NV12") == 1 && format_rank("MJPG") == 0 &&
            format_rank("RGB32") == 0,
        "YUY2, UYVY and NV12 go to the GPU as they are; the rest goes through Windows first");

  const ModeRequest any;
  // Size and rate are equal throughout list_b, so the format rank decides: YUY2 has 2, NV12 has 1
  // and MJPG has 0. NV12 stands first in the list, which shows that order does not win.
  int b = choose_mode(list_b, any);
  check(b == 1, "at the same size and rate, YUY2 is picked: it keeps the colour of every line (" + chosen(list_b, b) + ")");
  int c = choose_mode(list_c, any);
  check(c == 1, "and where a card only offers NV12 beside MJPEG, NV12 wins: no JPEG to decode a frame (" +
                    chosen(list_c, c) + ")");
  // Index 0 is too slow at 5 fps, 5 is too wide at 4096, and 2 and 3 have fewer pixels. That
  // leaves 1 and 4, both 1920x1080 at 30, and YUY2 at 4 outranks MJPG at 1.
  int a = choose_mode(list_a, any);
  check(a == 4, "the best mode: 24 fps or more, the most pixels that fit 4K, uncompressed before MJPEG (" +
                    chosen(list_a, a) + ")");
  ModeRequest hd;
  hd.width = 1280;
  hd.height = 720;
  // The only 1280x720 entry is MJPG, so a requested size counts for more than pixels or an
  // uncompressed format.
  check(choose_mode(list_a, hd) == 2, "a chosen size is taken when the device has it");
  ModeRequest uhd;
  uhd.width = 3840;
  uhd.height = 2160;
  check(choose_mode(list_a, uhd) == 4, "a size the device lacks falls back to the best mode");
  // The height of 2160 fits but the width of 4096 exceeds 3840, and the list holds nothing else to
  // fall back on.
  check(choose_mode(list_d, any) == -1, "nothing larger than a 4K frame is opened");

  std::printf("\n%s\n", failures == 0 ? "ALL PASSED" : "FAILURES");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
