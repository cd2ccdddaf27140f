#pragma once
// The "NPND" memory: one NDI output's frames in shared memory for the NDI sender program. A 32-byte
// header (magic, format, size, an odd/even sequence, the frame rate as a fraction), then either RGBA
// rows or UYVY rows followed by an alpha plane. No lock and no event: an odd sequence says a frame is
// being written, an even one that it is whole.
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kNdiRgba = 1;  // width x 4 bytes a row
constexpr uint32_t kNdiUyvy = 2;  // width x 2 bytes of UYVY a row, then a plane of width bytes of alpha a row

// Byte offsets of the header fields (little-endian).
namespace npnd {
constexpr size_t kMagic = 0, kFormat = 4, kWidth = 8, kHeight = 12, kSequence = 16, kRate = 24, kPixels = 32;
}  // namespace npnd

// The mapping's size: width x height x 4 + 32 whichever the format, in 64 bits (16384 x 16384 RGBA
// alone is 1 GiB).
uint64_t ndi_memory_bytes(uint32_t width, uint32_t height);

// The frame rate as the header writes it. Receivers know 29.97 and 59.94 only by their exact
// fractions; every other rate is kept to a thousandth of a frame.
struct NdiRate {
  uint32_t num = 60000;
  uint32_t den = 1000;
};
NdiRate ndi_frame_rate(double hz);

// RGBA when the width cannot be packed four pixels at a time, or when `rgba_setting` (the value of
// NUVRAPLAYER_NDI_RGBA, null when it is not set) begins with "1"; otherwise UYVY with alpha.
uint32_t ndi_format(uint32_t width, const char* rgba_setting);

// The bytes of one format's rows: colour rows of `colour_row` bytes, then (UYVY) alpha rows. All in
// 64 bits: a header written by another program may claim any width.
struct NdiPlanes {
  uint64_t colour_row = 0;
  uint64_t alpha_row = 0;  // 0 for RGBA
  uint64_t alpha_at = 0;   // offset of the alpha plane from the start of the memory
  uint64_t end = 0;        // one past the last byte a frame uses
};
NdiPlanes ndi_planes(uint32_t format, uint32_t width, uint32_t height);

// Where a frame's rows come from: GPU read-back rows that start `pitch` bytes apart.
struct NdiSourceRows {
  const uint8_t* colour = nullptr;
  uint32_t colour_pitch = 0;
  const uint8_t* alpha = nullptr;  // UYVY only
  uint32_t alpha_pitch = 0;
};

// The writer's side on a plain view of `size` bytes, 8-byte aligned (a mapped view is page aligned).
class NdiMemory {
 public:
  NdiMemory(uint8_t* view, uint64_t size) : p_(view), size_(size) {}

  // Writes one frame and returns the even sequence it was published under, never 0, also when the
  // count wraps; 0 when the frame does not fit the view or its rows are too short (nothing is
  // written then).
  uint64_t write_frame(uint32_t format, uint32_t width, uint32_t height, NdiRate rate, const NdiSourceRows& rows);
  // The engine closed the output: readers see the magic go, the last frame stays.
  void clear_magic();
  uint64_t sequence() const;

 private:
  uint8_t* p_;
  uint64_t size_;
};

// A frame as a reader takes it.
struct NdiFrame {
  uint32_t format = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t sequence = 0;
  NdiRate rate;
  std::vector<uint8_t> colour;  // the colour rows without padding
  std::vector<uint8_t> alpha;   // UYVY only: the alpha plane
};

// The header's magic reads "NPND".
bool ndi_memory_open(const uint8_t* view);

// Takes one whole frame from a view of `size` bytes: false while one is being written, when the
// writer changed it during the copy, or when the header holds no frame that fits the view.
bool read_ndi_frame(const uint8_t* view, uint64_t size, NdiFrame& out);
