#pragma once
// Pixel formats a card may offer, the modes it lists, and which mode the program opens.
// Portable: subtype identifiers are carried in our own record so the choice is testable anywhere.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// A Media Foundation subtype identifier, laid out like a GUID.
struct SubtypeId {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

// The four characters read as a little-endian number, first character in the lowest byte.
constexpr uint32_t fourcc(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
         uint32_t(uint8_t(text[3])) << 24;
}

// {code-0000-0010-8000-00AA00389B71}: the form every video subtype of the table has.
SubtypeId subtype_from_code(uint32_t code);
bool subtype_has_base_form(const SubtypeId& id);

struct KnownFormat {
  uint32_t code = 0;
  const char* name = "";
  bool compressed = false;
};

// The formats the program can take from a card, in their fixed order.
const std::vector<KnownFormat>& known_formats();
// The table's row for a subtype, or null when the subtype is not one the program takes.
const KnownFormat* find_known_format(const SubtypeId& id);

// "YUY2", "H264", or eight hexadecimal digits for identifiers of another form.
std::string subtype_name(const SubtypeId& id);

// 2: goes to the GPU packed, 1: planar, 0: needs Windows to turn it into RGB first.
int format_rank(const std::string& name);

struct ModeRequest {
  uint32_t width = 0;  // 0 = any
  uint32_t height = 0;  // 0 = any
  double fps = 0.0;  // 0 or less = any
  std::string format;  // empty = any
};

struct CaptureMode {
  uint32_t index = 0;  // position of the native media type on the first video stream
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t rate_num = 0;
  uint32_t rate_den = 0;  // 0/0 when the type carries no frame rate
  const KnownFormat* format = nullptr;

  double fps() const { return rate_den == 0 ? 0.0 : double(rate_num) / double(rate_den); }
};

// "1920x1080 30.00 fps YUY2": what the operator reads, and the key of a mode in sets and lists.
std::string mode_text(const CaptureMode& mode);

// The largest frame a slot of the live-frame memory holds.
constexpr uint64_t kMaxFramePixels = 3840ull * 2160ull;

// Index of the mode to open for the request, or -1.
int choose_mode(const std::vector<CaptureMode>& modes, const ModeRequest& request);

// A card is asked for its native types one index after another until it says there are no more;
// a driver that never says so must not keep the program asking forever.
constexpr uint32_t kMaxNativeTypes = 1024;

// One native media type as the card describes it: its subtype, MF_MT_FRAME_SIZE (width in the upper
// half) and MF_MT_FRAME_RATE (numerator in the upper half; absent on some cards).
struct NativeType {
  uint32_t index = 0;
  SubtypeId subtype;
  uint64_t frame_size = 0;
  bool has_rate = false;
  uint64_t frame_rate = 0;
};

// The mode a native type offers; false, with the subtype's name added to `refused`, when the
// program cannot take its format.
bool mode_from_native_type(const NativeType& type, std::set<std::string>& refused, CaptureMode& mode);
