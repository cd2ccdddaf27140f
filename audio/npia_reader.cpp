#include "audio/npia_reader.h"

#include <algorithm>
#include <cstring>

#include "base/shared_words.h"

namespace {

bool header_valid(const uint8_t* view) {
  uint32_t magic;
  std::memcpy(&magic, "NPIA", 4);
  // Acquire on the magic: a writer that stores it last has its other header fields seen with it.
  return shared_half(view, npia::kMagic).load(std::memory_order_acquire) == magic &&
         shared_half(view, npia::kVersion).load(std::memory_order_relaxed) == 1 &&
         shared_half(view, npia::kRate).load(std::memory_order_relaxed) == kLiveRate &&
         shared_half(view, npia::kChannels).load(std::memory_order_relaxed) == 2 &&
         shared_half(view, npia::kCapacity).load(std::memory_order_relaxed) == static_cast<uint32_t>(kLiveRingFrames);
}

// Frames first .. first + n - 1 (n at most the ring) into out, interleaved stereo, with acquire loads:
// a frame the writer has since rewritten shows in the sequence looked at after the copy.
void copy_frames(const uint8_t* view, uint64_t first, uint32_t n, std::vector<float>& out) {
  if (out.size() < static_cast<size_t>(n) * 2) out.resize(static_cast<size_t>(n) * 2);
  const uint64_t capacity = static_cast<uint64_t>(kLiveRingFrames);
  uint32_t done = 0;
  while (done < n) {
    const uint64_t slot = (first + done) % capacity;
    const uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n - done, capacity - slot));
    shared_load_bytes(out.data() + static_cast<size_t>(done) * 2, view + kNpiaHeader + slot * 8,
                      static_cast<size_t>(piece) * 8);
    done += piece;
  }
}

}  // namespace

NpiaTurn npia_turn(const uint8_t* view, NpiaCursor& cursor, std::vector<float>& frames) {
  NpiaTurn turn;
  if (!header_valid(view)) return turn;
  const uint64_t seq = shared_word(view, npia::kSequence).load(std::memory_order_acquire);
  if (seq & 1) {
    turn.kind = NpiaTurnKind::writing;
    return turn;
  }
  const uint64_t total = shared_word(view, npia::kTotal).load(std::memory_order_acquire);
  const double time = bits_double(shared_word(view, npia::kTime).load(std::memory_order_acquire));
  const double j = bits_double(shared_word(view, npia::kJitter).load(std::memory_order_acquire));
  turn.jitter = j > 0.0 && j < 0.2 ? j : 0.02;
  turn.kind = NpiaTurnKind::nothing_new;
  if (!cursor.have_last || total < cursor.last || total - cursor.last > kLiveRate) {
    // First contact, a restarted writer or more than a second behind: start at the writer.
    cursor.last = total;
    cursor.have_last = true;
    return turn;
  }
  if (total == cursor.last) return turn;
  const uint32_t n = static_cast<uint32_t>(total - cursor.last);
  copy_frames(view, cursor.last, n, frames);
  if (shared_word(view, npia::kSequence).load(std::memory_order_relaxed) != seq) {
    turn.kind = NpiaTurnKind::torn;
    return turn;
  }
  const double start = time - static_cast<double>(n) / kLiveRate;
  if (!live_time_usable(start)) {
    // A stamp no clock gives (not a number, or ages away): the frames cannot be placed, so they go
    // the way of lost ones and the next good block is heard after a gap.
    cursor.last = total;
    turn.kind = NpiaTurnKind::dropped;
    return turn;
  }
  cursor.last = total;
  turn.kind = NpiaTurnKind::block;
  turn.frames = n;
  turn.start = start;
  return turn;
}
