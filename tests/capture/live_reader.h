#pragma once
// A reader of the live-frame memory written independently of the writer, for the tests: it reads the
// layout byte by byte from its own offsets and keeps a frame only when the slot's sequence was even
// and unchanged around the copy.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

namespace test_reader {

constexpr uint64_t kSlotBytes = 33177600;

inline uint32_t get32(const uint8_t* base, uint32_t off) {
  return std::atomic_ref<uint32_t>(*const_cast<uint32_t*>(reinterpret_cast<const uint32_t*>(base + off)))
      .load(std::memory_order_acquire);
}
inline uint64_t get64(const uint8_t* base, uint32_t off) {
  return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(reinterpret_cast<const uint64_t*>(base + off)))
      .load(std::memory_order_acquire);
}
inline void put32(uint8_t* base, uint32_t off, uint32_t v) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base + off)).store(v, std::memory_order_release);
}
inline void put64(uint8_t* base, uint32_t off, uint64_t v) {
  std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base + off)).store(v, std::memory_order_release);
}

struct SlotRecord {
  uint32_t width = 0, height = 0;
  uint64_t sequence = 0;
  int64_t qpc = 0;
  uint64_t frame_number = 0;
};

inline SlotRecord slot_record(const uint8_t* base, uint32_t i) {
  const uint32_t at = 128 + 32 * i;
  SlotRecord r;
  r.width = get32(base, at);
  r.height = get32(base, at + 4);
  r.sequence = get64(base, at + 8);
  r.qpc = int64_t(get64(base, at + 16));
  r.frame_number = get64(base, at + 24);
  return r;
}

struct Frame {
  uint32_t slot = 0;
  uint32_t code = 0;  // the header's format code, read inside the sequence window
  uint32_t slot_code = 0;  // the slot's own format record
  SlotRecord record;
  std::vector<uint8_t> pixels;
};

// Copies `bytes` of the newest complete slot; false when none is complete or the copy was torn.
inline bool take_newest(const uint8_t* base, uint64_t bytes, Frame& out) {
  int best = -1;
  SlotRecord rec;
  for (uint32_t i = 0; i < 3; ++i) {
    SlotRecord r = slot_record(base, i);
    if (r.frame_number == 0 || (r.sequence & 1)) continue;
    if (best < 0 || r.frame_number > rec.frame_number) best = int(i), rec = r;
  }
  if (best < 0 || bytes > kSlotBytes) return false;
  out.slot = uint32_t(best);
  out.record = rec;
  out.code = get32(base, 68);
  out.slot_code = get32(base, 84 + 4 * out.slot);
  out.pixels.resize(bytes);
  std::memcpy(out.pixels.data(), base + 256 + out.slot * kSlotBytes, bytes);
  std::atomic_thread_fence(std::memory_order_acquire);
  return get64(base, 128 + 32 * out.slot + 8) == rec.sequence;
}

}  // namespace test_reader
