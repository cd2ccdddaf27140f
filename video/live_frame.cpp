#include "video/live_frame.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace {

// Control words live in memory another process writes; atomic_ref gives them defined ordering.
// (The const_cast only serves the load: atomic_ref of a const type is not offered before C++26.)
template <class T>
T load(const T& word, std::memory_order order) {
  return std::atomic_ref<T>(const_cast<T&>(word)).load(order);
}

template <class T>
void store(T& word, T value, std::memory_order order) {
  std::atomic_ref<T>(word).store(value, order);
}

}  // namespace

uint32_t live_accepted_mask(bool bgrx_sampled) { return bgrx_sampled ? 254u : 188u; }

uint8_t* live_slot_pixels(uint8_t* memory, uint32_t slot) {
  return memory + kLiveHeaderBytes + static_cast<uint64_t>(slot) * kLiveSlotPixelBytes;
}

const uint8_t* live_slot_pixels(const uint8_t* memory, uint32_t slot) {
  return memory + kLiveHeaderBytes + static_cast<uint64_t>(slot) * kLiveSlotPixelBytes;
}

uint64_t live_frame_bytes(uint32_t code, uint32_t width, uint32_t height) {
  const uint64_t w = width, h = height;
  const uint64_t half_w = (w + 1) / 2, half_h = (h + 1) / 2;
  switch (code) {
    case LIVE_YUY2:
    case LIVE_UYVY:
      return 2 * w * h;
    case LIVE_NV12:
      return w * h + half_h * w;
    case LIVE_I420:
    case LIVE_YV12:
      return w * h + 2 * half_w * half_h;
    case LIVE_UYVA:
      return 3 * w * h;
    default:
      return 4 * w * h;
  }
}

void live_store_reader_stamp(LiveHeader& header, uint64_t tick_ms) {
  store(header.reader_stamp, tick_ms, std::memory_order_release);
}

void live_store_accepted(LiveHeader& header, uint32_t mask) {
  store(header.accepted_formats, mask, std::memory_order_release);
}

bool live_writer_present(const LiveHeader& header) {
  // The writer stores the magic before it releases the version.
  const uint32_t version = load(header.version, std::memory_order_acquire);
  return version == kLiveVersion && std::memcmp(header.magic, "NPNI", 4) == 0;
}

double live_frame_period(const LiveHeader& header) {
  const uint32_t num = load(header.rate_num, std::memory_order_relaxed);
  const uint32_t den = load(header.rate_den, std::memory_order_relaxed);
  if (num == 0 || den == 0) return 1.0 / 60.0;
  const double period = static_cast<double>(den) / static_cast<double>(num);
  return std::fmin(std::fmax(period, 1.0 / 240.0), 0.1);
}

int64_t live_deadline(int64_t now, int64_t frequency, double period) {
  const int64_t margin = static_cast<int64_t>(std::trunc((0.004 + period) * static_cast<double>(frequency)));
  const int64_t deadline = now - margin;
  return deadline < 0 ? 0 : deadline;
}

int live_choose_slot(const LiveHeader& header, int64_t deadline) {
  int newest_old = -1, oldest = -1;
  uint64_t newest_old_number = 0, oldest_number = 0;
  for (uint32_t i = 0; i < kLiveSlotCount; ++i) {
    const LiveSlot& slot = header.slots[i];
    const uint64_t sequence = load(slot.sequence, std::memory_order_acquire);
    const uint64_t number = load(slot.frame_number, std::memory_order_relaxed);
    const int64_t qpc = load(slot.qpc, std::memory_order_relaxed);
    if (number == 0 || (sequence & 1) != 0) continue;
    // Strict comparisons keep the lower slot index on equal frame numbers.
    if (qpc <= deadline && (newest_old < 0 || number > newest_old_number)) {
      newest_old = static_cast<int>(i);
      newest_old_number = number;
    }
    if (oldest < 0 || number < oldest_number) {
      oldest = static_cast<int>(i);
      oldest_number = number;
    }
  }
  return newest_old >= 0 ? newest_old : oldest;
}

uint32_t live_current_format(const LiveHeader& header) {
  return load(header.format, std::memory_order_relaxed);
}

bool live_frame_is_new(const LiveHeader& header, const LiveFrameInfo& frame, const LiveTaken& last) {
  if (frame.frame_number == 0) return false;
  if (last.frame_number == 0 || last.slot >= kLiveSlotCount) return true;
  if (frame.slot == last.slot && frame.sequence == last.sequence) return false;  // the frame taken itself
  // A writer changes a slot only under a new sequence. Every slot it keeps is newer than the one it
  // overwrites, and when its count starts again it retires the others, so once the slot of the frame
  // taken has moved on, nothing older than that frame is left.
  const LiveSlot& taken = header.slots[last.slot];
  if (load(taken.sequence, std::memory_order_acquire) != last.sequence) return true;
  return frame.frame_number > load(taken.frame_number, std::memory_order_relaxed);
}

bool live_begin_read(const LiveHeader& header, uint32_t slot_index, const LiveTaken& last, uint32_t max_side,
                     LiveFrameInfo& info) {
  if (slot_index >= kLiveSlotCount) return false;
  const LiveSlot& slot = header.slots[slot_index];
  // Acquire: what the writer stored before making the sequence even is visible from here on.
  info.slot = slot_index;
  info.sequence = load(slot.sequence, std::memory_order_acquire);
  info.frame_number = load(slot.frame_number, std::memory_order_relaxed);
  info.width = load(slot.width, std::memory_order_relaxed);
  info.height = load(slot.height, std::memory_order_relaxed);
  if ((info.sequence & 1) != 0) return false;
  if (!live_frame_is_new(header, info, last)) return false;
  if (info.width == 0 || info.height == 0) return false;
  if (info.width > max_side || info.height > max_side) return false;
  if (static_cast<uint64_t>(info.width) * info.height > kLiveMaxPixels) return false;
  return true;
}

bool live_end_read(const LiveHeader& header, const LiveFrameInfo& info) {
  if (info.slot >= kLiveSlotCount) return false;
  // The fence keeps the pixel copy (plain loads) from moving below the second sequence read.
  std::atomic_thread_fence(std::memory_order_acquire);
  return load(header.slots[info.slot].sequence, std::memory_order_relaxed) == info.sequence;
}

LiveRoute live_route(uint32_t format, bool bgrx_sampled) {
  switch (format) {
    case LIVE_YUY2:
    case LIVE_UYVY:
    case LIVE_NV12:
    case LIVE_I420:
    case LIVE_YV12:
    case LIVE_UYVA:
      return {LivePath::converted, format};
    case LIVE_BGRX:
      return bgrx_sampled ? LiveRoute{LivePath::bgrx, LIVE_BGRX} : LiveRoute{LivePath::rgba, LIVE_RGBA};
    case LIVE_BGRA:
      return bgrx_sampled ? LiveRoute{LivePath::bgra, LIVE_BGRA} : LiveRoute{LivePath::rgba, LIVE_RGBA};
    default:
      return {LivePath::rgba, LIVE_RGBA};
  }
}

void live_writer_start(LiveHeader& header, uint32_t pid) {
  store(header.state, 0u, std::memory_order_relaxed);
  store(header.writer_pid, pid, std::memory_order_relaxed);
  std::memcpy(header.magic, "NPNI", 4);
  // Version last: a reader that sees it also sees the magic.
  store(header.version, kLiveVersion, std::memory_order_release);
}

LiveWrite live_begin_write(LiveHeader& header) {
  LiveWrite write;
  uint64_t largest = 0, smallest = 0;
  for (uint32_t i = 0; i < kLiveSlotCount; ++i) {
    const uint64_t number = load(header.slots[i].frame_number, std::memory_order_relaxed);
    if (number > largest) largest = number;
    if (i == 0 || number < smallest) {
      smallest = number;
      write.slot = i;
    }
  }
  if (largest == UINT64_MAX) {
    // The count has run out (a memory left by another program may hold any number): it starts again
    // at 1, and the other slots are retired, or their numbers would stay the newest for good.
    for (uint32_t i = 0; i < kLiveSlotCount; ++i) {
      if (i == write.slot) continue;
      LiveSlot& other = header.slots[i];
      const uint64_t sequence = load(other.sequence, std::memory_order_relaxed);
      store(other.sequence, sequence | 1, std::memory_order_relaxed);
      store(other.frame_number, uint64_t{0}, std::memory_order_relaxed);
    }
    largest = 0;
  }
  write.frame_number = largest + 1;
  LiveSlot& slot = header.slots[write.slot];
  const uint64_t sequence = load(slot.sequence, std::memory_order_relaxed);
  store(slot.sequence, sequence + (sequence & 1) + 1, std::memory_order_relaxed);
  // The odd sequence must be visible before any pixel of the new frame is.
  std::atomic_thread_fence(std::memory_order_release);
  return write;
}

void live_end_write(LiveHeader& header, const LiveWrite& write, uint32_t format, uint32_t width,
                    uint32_t height, int64_t qpc, uint32_t rate_num, uint32_t rate_den) {
  LiveSlot& slot = header.slots[write.slot];
  store(header.format, format, std::memory_order_relaxed);
  store(slot.width, width, std::memory_order_relaxed);
  store(slot.height, height, std::memory_order_relaxed);
  store(slot.qpc, qpc, std::memory_order_relaxed);
  store(slot.frame_number, write.frame_number, std::memory_order_relaxed);
  const uint64_t sequence = load(slot.sequence, std::memory_order_relaxed);
  // Release: pixels and slot fields are published together with the even sequence.
  store(slot.sequence, sequence + 1, std::memory_order_release);
  store(header.newest_slot, write.slot, std::memory_order_relaxed);
  store(header.width, width, std::memory_order_relaxed);
  store(header.height, height, std::memory_order_relaxed);
  store(header.published, load(header.published, std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  store(header.rate_num, rate_num, std::memory_order_relaxed);
  store(header.rate_den, rate_den, std::memory_order_relaxed);
  store(header.state, 1u, std::memory_order_release);
}
