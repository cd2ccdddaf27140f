/*
 * Turns the native types a card reports into modes and picks the one to open. Each type is looked
 * up by subtype in a fixed table, and its packed size and rate are split into fields; types
 * outside the table are only reported by name. The choice then filters the modes by the request
 * and ranks what is left, with a second try that ignores the request. A mode points at its table
 * row, which stays valid because the table is static and constant.
 */
#include "capture/capture_modes.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr uint8_t kBaseTail[8] = {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// MFVideoFormat_RGB24, _RGB32 and _ARGB32 carry Direct3D format numbers, not FourCCs.
constexpr uint32_t kRgb32Code = 22;
constexpr uint32_t kRgb24Code = 20;
constexpr uint32_t kArgb32Code = 21;

// True when `a` should replace `b` as the best mode so far.
bool beats(const CaptureMode& a, const CaptureMode& b) {
  double fa = a.fps(), fb = b.fps();
  // Smoothness outranks size: 1280x720 at 60 beats 1920x1080 at 5. The limit lies just under 24 so
  // that 24000/1001, about 23.98, still counts as smooth.
  bool a_smooth = fa >= 23.9, b_smooth = fb >= 23.9;
  if (a_smooth != b_smooth) return a_smooth;
  uint64_t pa = uint64_t(a.width) * a.height, pb = uint64_t(b.width) * b.height;
  if (pa != pb) return pa > pb;
  // Rates within 0.01 count as equal and leave the choice to the format; 29.97 and 30 differ by
  // more, so 30 wins.
  if (std::fabs(fa - fb) > 0.01) return fa > fb;
  bool a_packed = a.format && a.format->compressed, b_packed = b.format && b.format->compressed;
  if (a_packed != b_packed) return !a_packed;
  int ra = format_rank(a.format ? a.format->name : ""), rb = format_rank(b.format ? b.format->name : "");
  return ra > rb;
}

// A rate fits when it is less than 0.5 away: asking for 60 accepts 59.94. A mode without a rate
// has 0 fps and so fails a request for, say, 30.
bool fits_request(const CaptureMode& m, const ModeRequest& r) {
  if (r.width != 0 && r.width != m.width) return false;
  if (r.height != 0 && r.height != m.height) return false;
  if (r.fps > 0 && !(std::fabs(r.fps - m.fps()) < 0.5)) return false;
  if (!r.format.empty() && (!m.format || r.format != m.format->name)) return false;
  return true;
}

}  // namespace

SubtypeId subtype_from_code(uint32_t code) {
  SubtypeId id;
  id.data1 = code;
  id.data2 = 0x0000;
  id.data3 = 0x0010;
  for (int i = 0; i < 8; ++i) id.data4[i] = kBaseTail[i];
  return id;
}

bool subtype_has_base_form(const SubtypeId& id) {
  if (id.data2 != 0x0000 || id.data3 != 0x0010) return false;
  for (int i = 0; i < 8; ++i)
    if (id.data4[i] != kBaseTail[i]) return false;
  return true;
}

const std::vector<KnownFormat>& known_formats() {
  static const std::vector<KnownFormat> table = {
      {fourcc("YUY2"), "YUY2", false}, {fourcc("UYVY"), "UYVY", false}, {fourcc("NV12"), "NV12", false},
      {fourcc("I420"), "I420", false}, {fourcc("IYUV"), "IYUV", false}, {fourcc("YV12"), "YV12", false},
      {kRgb32Code, "RGB32", false},    {kRgb24Code, "RGB24", false},    {kArgb32Code, "ARGB32", false},
      {fourcc("MJPG"), "MJPG", true},
  };
  return table;
}

const KnownFormat* find_known_format(const SubtypeId& id) {
  if (!subtype_has_base_form(id)) return nullptr;
  for (const KnownFormat& f : known_formats())
    if (f.code == id.data1) return &f;
  return nullptr;
}

// Reads the characters from the lowest byte up: 0x34363248 gives "H264". One unprintable byte
// discards the text, so code 8 comes out as "00000008".
std::string subtype_name(const SubtypeId& id) {
  if (const KnownFormat* f = find_known_format(id)) return f->name;
  if (subtype_has_base_form(id)) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
      unsigned c = (id.data1 >> (8 * i)) & 0xFF;
      if (c < 32 || c > 126) {
        text.clear();
        break;
      }
      text += char(c);
    }
    if (!text.empty()) return text;
  }
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08lx", (unsigned long)id.data1);
  return hex;
}

int format_rank(const std::string& name) {
  if (name == "YUY2" || name == "UYVY") return 2;
  if (name == "I420" || name == "NV12" || name == "YV12" || name == "IYUV") return 1;
  return 0;
}

// The rate is rounded to two decimals, so modes that differ only beyond that share one text, and
// with it one key.
std::string mode_text(const CaptureMode& mode) {
  char text[96];
  std::snprintf(text, sizeof text, "%ux%u %.2f fps %s", mode.width, mode.height, mode.fps(),
                mode.format ? mode.format->name : "?");
  return text;
}

int choose_mode(const std::vector<CaptureMode>& modes, const ModeRequest& request) {
  for (int pass = 0; pass < 2; ++pass) {
    // The second pass drops the whole request, format included, but only if a size or rate was
    // asked for. A request for a format alone that no mode has ends in -1 instead of another
    // format.
    if (pass == 1 && request.width == 0 && request.height == 0 && !(request.fps > 0)) return -1;
    int best = -1;
    for (size_t i = 0; i < modes.size(); ++i) {
      const CaptureMode& m = modes[i];
      // Holds in both passes. The limit is on the area, so 2160x3840 passes as well as 3840x2160.
      if (m.width == 0 || m.height == 0 || uint64_t(m.width) * m.height > kMaxFramePixels) continue;
      if (pass == 0 && !fits_request(m, request)) continue;
      // Only a strictly better mode replaces the best, so the earlier of two equals stays. The
      // result is a position in `modes`, not the mode's native type index.
      if (best < 0 || beats(m, modes[size_t(best)])) best = int(i);
    }
    if (best >= 0) return best;
  }
  return -1;
}

bool mode_from_native_type(const NativeType& type, std::set<std::string>& refused, CaptureMode& mode) {
  const KnownFormat* format = find_known_format(type.subtype);
  if (!format) {
    refused.insert(subtype_name(type.subtype));
    return false;
  }
  mode = CaptureMode();
  mode.index = type.index;
  // 1920x1080 arrives as 0x0000078000000438: 0x780 is 1920, 0x438 is 1080.
  mode.width = uint32_t(type.frame_size >> 32);
  mode.height = uint32_t(type.frame_size & 0xFFFFFFFFu);
  if (type.has_rate) {
    mode.rate_num = uint32_t(type.frame_rate >> 32);
    mode.rate_den = uint32_t(type.frame_rate & 0xFFFFFFFFu);
  }
  mode.format = format;
  return true;
}
