// The --list line: every key in its place, duplicates folded, names escaped, and what a card that
// cannot be opened or only sends H.264 looks like.
#include <gtest/gtest.h>

#include "capture/device_list.h"

namespace {

// Matches by text, since each table name is turned into a std::string first. A name the table
// lacks gives null, which mode() stores unchecked as the format.
const KnownFormat* row(const char* name) {
  for (const KnownFormat& f : known_formats())
    if (std::string(f.name) == name) return &f;
  return nullptr;
}

CaptureMode mode(uint32_t index, uint32_t w, uint32_t h, uint32_t num, uint32_t den, const char* format) {
  CaptureMode m;
  m.index = index;
  m.width = w;
  m.height = h;
  m.rate_num = num;
  m.rate_den = den;
  m.format = row(format);
  return m;
}

// The whole text is compared, so key order, spacing and the number of decimals are all fixed by
// these rows.
TEST(CaptureDeviceList, DeviceLines) {
  DeviceReport card;
  card.name = "USB \"Pro\"\tC:\\cap";
  card.link = "\\\\?\\usb#vid_1";
  card.opened = true;
  // Modes 0 and 2 differ only in index, so three modes are listed, not four. 60000/1001 prints as
  // 59.940, and the 0/0 rate must print 0.000 rather than divide by zero.
  card.modes = {mode(0, 1920, 1080, 60000, 1001, "YUY2"), mode(1, 1280, 720, 50, 1, "NV12"),
                mode(2, 1920, 1080, 60000, 1001, "YUY2"), mode(3, 640, 480, 0, 0, "MJPG")};
  // Given in the opposite order to the expected output, which puts H264 before HEVC.
  card.refused = {"HEVC", "H264"};
  // Matches mode 1, so "best" is 1280x720 NV12 although 1920x1080 is on offer: a current signal
  // outweighs a larger picture.
  card.current.width = 1280;
  card.current.height = 720;
  card.current.fps = 50;
  card.sound = "Line (USB \"Pro\")";

  DeviceReport h264_only;
  h264_only.name = "H264 Cam";
  h264_only.opened = true;
  h264_only.refused = {"H264"};

  DeviceReport closed;
  closed.name = "Busy Card";
  closed.link = "link";
  closed.modes = card.modes;  // never shown for a card that did not open
  closed.refused = {"H264"};
  closed.current = card.current;

  // Keeps the modes of card, but a default ModeRequest means no signal: "signal" becomes null and
  // "best" moves to 1920x1080.
  DeviceReport no_signal = card;
  no_signal.current = ModeRequest();
  no_signal.sound.clear();

  struct Case {
    const char* what;
    const DeviceReport* device;
    const char* json;
  } cases[] = {
      {"opened card with its current signal", &card,
       "{\"name\": \"USB \\\"Pro\\\"\\u0009C:\\\\cap\", \"link\": \"\\\\\\\\?\\\\usb#vid_1\", \"opened\": true, "
       "\"modes\": [{\"width\": 1920, \"height\": 1080, \"fps\": 59.940, \"format\": \"YUY2\"}, "
       "{\"width\": 1280, \"height\": 720, \"fps\": 50.000, \"format\": \"NV12\"}, "
       "{\"width\": 640, \"height\": 480, \"fps\": 0.000, \"format\": \"MJPG\"}], "
       "\"refused\": [\"H264\", \"HEVC\"], \"best\": \"1280x720 50.00 fps NV12\", \"signal\": \"1280x720\", "
       "\"sound\": \"Line (USB \\\"Pro\\\")\"}"},
      {"no signal: the best mode of all", &no_signal,
       "{\"name\": \"USB \\\"Pro\\\"\\u0009C:\\\\cap\", \"link\": \"\\\\\\\\?\\\\usb#vid_1\", \"opened\": true, "
       "\"modes\": [{\"width\": 1920, \"height\": 1080, \"fps\": 59.940, \"format\": \"YUY2\"}, "
       "{\"width\": 1280, \"height\": 720, \"fps\": 50.000, \"format\": \"NV12\"}, "
       "{\"width\": 640, \"height\": 480, \"fps\": 0.000, \"format\": \"MJPG\"}], "
       "\"refused\": [\"H264\", \"HEVC\"], \"best\": \"1920x1080 59.94 fps YUY2\", \"signal\": null, \"sound\": \"\"}"},
      {"only H.264", &h264_only,
       "{\"name\": \"H264 Cam\", \"link\": \"\", \"opened\": true, \"modes\": [], \"refused\": [\"H264\"], "
       "\"best\": null, \"signal\": null, \"sound\": \"\"}"},
      {"not opened", &closed,
       "{\"name\": \"Busy Card\", \"link\": \"link\", \"opened\": false, \"modes\": [], \"refused\": [], "
       "\"best\": null, \"signal\": null, \"sound\": \"\"}"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_json(*c.device), c.json) << c.what;
}

TEST(CaptureDeviceList, WholeLine) {
  EXPECT_EQ(device_list_json({}), "{\"ok\": true, \"devices\": []}\n");
  DeviceReport a, b;
  a.name = "A";
  b.name = "B";
  // The expected text uses device_json itself, so only the wrapper is checked here: the order, the
  // separator and the final newline.
  EXPECT_EQ(device_list_json({a, b}), "{\"ok\": true, \"devices\": [" + device_json(a) + ", " + device_json(b) + "]}\n");
}

// Hex digits come back in upper case. The id ending in all F, in either case, gives empty text, as
// does empty input.
TEST(CaptureDeviceList, ContainerText) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"{11111111-2222-3333-4444-555555555555}", "{11111111-2222-3333-4444-555555555555}"},
               {"{8c7ed206-3f8a-4827-b3ab-ae9e1faefc6c}", "{8C7ED206-3F8A-4827-B3AB-AE9E1FAEFC6C}"},
               {"{00000000-0000-0000-ffff-ffffffffffff}", ""},
               {"{00000000-0000-0000-FFFF-FFFFFFFFFFFF}", ""},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(container_text(c.in), c.out) << c.in;
}

}  // namespace
