#include "server/view_memory.h"

#include <atomic>
#include <cstring>

#include "base/shared_words.h"

namespace {

constexpr uint32_t kMagic = 'N' | 'P' << 8 | 'P' << 16 | 'V' << 24;  // "NPPV" in memory order

bool size_valid(uint32_t width, uint32_t height) {
  return width >= kViewMinSide && width <= kViewMaxWidth && height >= kViewMinSide && height <= kViewMaxHeight;
}

}  // namespace

bool ViewMemory::publish(const uint8_t* rows, uint32_t pitch, uint32_t width, uint32_t height, uint64_t tick_ms) {
  if (!size_valid(width, height) || pitch < width * 4) return false;
  const uint64_t odd = sequence_odd_after(shared_word(p_, nppv::kSequence).load(std::memory_order_relaxed));
  shared_word(p_, nppv::kSequence).store(odd, std::memory_order_relaxed);
  // Every store after the odd sequence is a release, so a reader that sees any of them also sees the
  // odd sequence. Size and magic each go as one word, so a reader never pairs a new width with an
  // old height.
  shared_word(p_, nppv::kWidth).store(word_pair(width, height), std::memory_order_release);
  shared_word(p_, nppv::kMagic).store(word_pair(kMagic, 1), std::memory_order_release);
  shared_word(p_, nppv::kTick).store(tick_ms, std::memory_order_release);
  const size_t row_bytes = size_t{width} * 4;
  uint8_t row[kViewMaxWidth * 4];
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(row, rows + size_t{y} * pitch, row_bytes);
    for (size_t a = 3; a < row_bytes; a += 4) row[a] = 255;
    shared_store_bytes(p_ + nppv::kPixels + y * row_bytes, row, row_bytes);
  }
  shared_word(p_, nppv::kSequence).store(sequence_even_after(odd), std::memory_order_release);
  return true;
}

uint64_t ViewMemory::sequence() const { return shared_word(p_, nppv::kSequence).load(std::memory_order_acquire); }

bool read_view(const uint8_t* view, ViewPicture& out) {
  const uint64_t before = shared_word(view, nppv::kSequence).load(std::memory_order_acquire);
  if (before == 0 || (before & 1) != 0) return false;
  // Acquire loads from here on: none of them can be answered after the second look at the sequence.
  const uint64_t magic_version = shared_word(view, nppv::kMagic).load(std::memory_order_acquire);
  const uint64_t size = shared_word(view, nppv::kWidth).load(std::memory_order_acquire);
  out.version = static_cast<uint32_t>(magic_version >> 32);
  out.width = static_cast<uint32_t>(size);
  out.height = static_cast<uint32_t>(size >> 32);
  out.tick_ms = shared_word(view, nppv::kTick).load(std::memory_order_acquire);
  if (static_cast<uint32_t>(magic_version) != kMagic || !size_valid(out.width, out.height)) return false;
  out.rgba.resize(size_t{out.width} * out.height * 4);
  shared_load_bytes(out.rgba.data(), view + nppv::kPixels, out.rgba.size());
  out.sequence = shared_word(view, nppv::kSequence).load(std::memory_order_relaxed);
  return out.sequence == before;
}
