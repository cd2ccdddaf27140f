#pragma once
// The "NPPV" memory: one small RGBA picture of the engine (its preview or a named view) in shared
// memory for the controlling client. No lock and no event: an odd sequence says a picture is being
// written, an even one that it is whole, and the tick-count stamp whether the engine still writes.
#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t kViewMaxWidth = 640;
constexpr uint32_t kViewMaxHeight = 360;
constexpr uint32_t kViewMinSide = 16;
constexpr uint64_t kViewBytes = 32 + uint64_t{kViewMaxWidth} * kViewMaxHeight * 4;  // 921,632

// Byte offsets of the header fields (little-endian).
namespace nppv {
constexpr size_t kMagic = 0, kVersion = 4, kWidth = 8, kHeight = 12, kSequence = 16, kTick = 24, kPixels = 32;
}  // namespace nppv

// A picture as a reader takes it.
struct ViewPicture {
  uint32_t version = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t sequence = 0;
  uint64_t tick_ms = 0;
  std::vector<uint8_t> rgba;  // width x height x 4, top row first
};

// The memory's logic on a plain view of kViewBytes bytes, 8-byte aligned (a mapped view is page aligned).
class ViewMemory {
 public:
  explicit ViewMemory(uint8_t* view) : p_(view) {}

  // Writes one picture of width x height (16..640 x 16..360; anything else is refused) whose rows
  // start `pitch` bytes apart; alpha is written as 255 whatever the source holds.
  bool publish(const uint8_t* rows, uint32_t pitch, uint32_t width, uint32_t height, uint64_t tick_ms);
  uint64_t sequence() const;

 private:
  uint8_t* p_;
};

// Takes one whole picture: false while one is being written, when the writer changed it during the
// copy, or when the header holds no valid picture (yet).
bool read_view(const uint8_t* view, ViewPicture& out);

// One named mapping of kViewBytes bytes; made when missing, opened when it exists. Closing it leaves
// the last picture for readers that still map it.
class ViewMapping {
 public:
  ViewMapping() = default;
  ~ViewMapping();
  ViewMapping(const ViewMapping&) = delete;
  ViewMapping& operator=(const ViewMapping&) = delete;

  bool open(const std::wstring& name);
  bool is_open() const { return view_ != nullptr; }
  uint8_t* view() const { return view_; }

 private:
  void* mapping_ = nullptr;
  uint8_t* view_ = nullptr;
};
