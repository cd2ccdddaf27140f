#include "capture/live_frame_writer.h"

namespace live {

uint64_t frame_bytes(uint32_t code, uint32_t width, uint32_t height) {
  uint64_t w = width, h = height, cw = (w + 1) / 2, ch = (h + 1) / 2;
  switch (code) {
    case kCodeRgba:
    case kCodeBgrx:
      return w * h * 4;
    case kCodeYuy2:
    case kCodeUyvy:
      return w * h * 2;
    case kCodeNv12:
      return w * (h + ch);
    case kCodeI420:
    case kCodeYv12:
      return w * h + 2 * cw * ch;
    default:
      return 0;
  }
}

uint32_t oldest_slot(const uint64_t n[3]) {
  if (n[2] < n[0] && n[2] < n[1]) return 2;
  if (n[1] < n[0]) return 1;
  return 0;
}

void Writer::stamp(uint32_t pid) {
  store32(kOffMagic, kMagic);
  store32(kOffVersion, kVersion);
  store32(kOffState, kStateLooking);
  store32(kOffWriterPid, pid);
}

Writer::Open Writer::open_slot(uint32_t code) {
  uint64_t numbers[3];
  uint64_t newest = 0;
  for (uint32_t i = 0; i < 3; ++i) {
    numbers[i] = load64(slot_field(i, kSlotFrameNumber));
    if (numbers[i] > newest) newest = numbers[i];
  }
  Open open;
  open.slot = oldest_slot(numbers);
  if (newest == UINT64_MAX) {
    // The count has run out (a memory left by another program may hold any number): it starts again
    // at 1, and the other slots are retired, or their numbers would stay the newest for good.
    for (uint32_t i = 0; i < 3; ++i) {
      if (i == open.slot) continue;
      store64(slot_field(i, kSlotSequence), load64(slot_field(i, kSlotSequence)) | 1, std::memory_order_relaxed);
      store64(slot_field(i, kSlotFrameNumber), 0, std::memory_order_relaxed);
      numbers[i] = 0;
    }
    newest = 0;
  }
  open.frame_number = newest + 1;
  open.pixels = base_ + kHeaderBytes + open.slot * kSlotBytes;

  // Complete slots in another format must not be read under the new code: make them odd, as if
  // being written; their next publication makes them even again.
  bool format_changes = load32(kOffFormat) != code;
  for (uint32_t i = 0; i < 3; ++i) {
    if (i == open.slot || numbers[i] == 0) continue;
    uint64_t seq = load64(slot_field(i, kSlotSequence));
    if ((seq & 1) == 0 && (format_changes || load32(kOffSlotFormat + 4 * i) != code))
      store64(slot_field(i, kSlotSequence), seq + 1, std::memory_order_relaxed);
  }
  uint64_t seq = load64(slot_field(open.slot, kSlotSequence));
  open.sequence = seq + (seq & 1) + 1;
  store64(slot_field(open.slot, kSlotSequence), open.sequence, std::memory_order_relaxed);
  // No pixel store may be seen before the slot turned odd.
  std::atomic_thread_fence(std::memory_order_release);
  return open;
}

void Writer::close_slot(const Open& open, const FrameInfo& frame) {
  std::atomic_thread_fence(std::memory_order_release);
  store32(kOffSlotFormat + 4 * open.slot, frame.code);
  store32(kOffFormat, frame.code);
  store32(slot_field(open.slot, kSlotWidth), frame.width);
  store32(slot_field(open.slot, kSlotHeight), frame.height);
  store64(slot_field(open.slot, kSlotQpc), uint64_t(frame.qpc));
  store64(slot_field(open.slot, kSlotFrameNumber), open.frame_number);
  // Release: the pixels and the fields above are visible to whoever sees the even sequence.
  store64(slot_field(open.slot, kSlotSequence), open.sequence + 1);

  store32(kOffNewestSlot, open.slot);
  store32(kOffWidth, frame.width);
  store32(kOffHeight, frame.height);
  store64(kOffPublished, load64(kOffPublished) + 1);
  if (frame.rate_and_state) {
    uint32_t num = frame.rate_num, den = frame.rate_den == 0 ? 1 : frame.rate_den;
    if (num == 0) {
      num = 60;
      den = 1;
    }
    store32(kOffRateNum, num);
    store32(kOffRateDen, den);
    store32(kOffState, kStateDelivering);
  }
}

WatchdogVerdict watchdog_verdict(const Writer& memory, uint32_t pid, uint64_t now_ms, uint64_t start_ms,
                                 double idle_exit, double grace) {
  if (memory.stop_requested(pid)) return WatchdogVerdict::stop_requested;
  auto fresh = [&](uint64_t stamp) {
    if (stamp == 0) return false;
    double age = stamp >= now_ms ? 0.0 : double(now_ms - stamp) / 1000.0;
    return age < idle_exit;
  };
  if (fresh(memory.reader_stamp()) || fresh(memory.other_reader_stamp())) return WatchdogVerdict::keep_running;
  double lived = now_ms >= start_ms ? double(now_ms - start_ms) / 1000.0 : 0.0;
  return lived >= grace ? WatchdogVerdict::nobody_wants : WatchdogVerdict::keep_running;
}

}  // namespace live
