#include "audio/ndi_audio_shm.h"

#include <atomic>
#include <cstring>

#include "base/shared_words.h"

namespace {

// Shared with another process: every field is a typed store at its offset. What a reader must see
// whole (the ring, total and time, a stamp) is stored with release order after the odd sequence or
// the zero identity, and the sequence or identity that completes it last, also with release.
template <class T>
void put(uint8_t* p, size_t at, T v) {
  std::memcpy(p + at, &v, sizeof v);
}
template <class T>
T get(const uint8_t* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

}  // namespace

void NpnaRing::init() {
  std::memset(p_, 0, npna::kRing);
  put<uint32_t>(p_, npna::kVersion, 1);
  put<uint32_t>(p_, npna::kRate, 48000);
  put<uint32_t>(p_, npna::kChannels, 2);
  put<uint32_t>(p_, npna::kCapacity, kNpnaFrames);
  put<uint32_t>(p_, npna::kFlag, 1);
  put<double>(p_, npna::kTime, -1.0);
  // The magic last, with release: a reader that sees it sees the fields above.
  uint32_t magic;
  std::memcpy(&magic, "NPNA", 4);
  shared_half(p_, npna::kMagic).store(magic, std::memory_order_release);
}

void NpnaRing::clear_magic() { shared_half(p_, npna::kMagic).store(0, std::memory_order_release); }

// The flag is set on the engine thread and may be read on another.
void NpnaRing::set_flag(bool on) { shared_half(p_, npna::kFlag).store(on ? 1u : 0u, std::memory_order_relaxed); }

bool NpnaRing::flag() const { return shared_half(p_, npna::kFlag).load(std::memory_order_relaxed) != 0; }

void NpnaRing::push_frame_time(uint64_t identity, double time) {
  uint32_t i = get<uint32_t>(p_, npna::kNextStamp) % kNpnaStamps;
  const size_t at = npna::kStamps + 16 * i;
  shared_word(p_, at).store(0, std::memory_order_relaxed);
  shared_word(p_, at + 8).store(double_bits(time), std::memory_order_release);
  shared_word(p_, at).store(identity, std::memory_order_release);
  put<uint32_t>(p_, npna::kNextStamp, (i + 1) % kNpnaStamps);
}

void NpnaRing::write(const float* frames, uint32_t n, double t) {
  if (n == 0) return;
  const uint64_t s = shared_word(p_, npna::kSequence).load(std::memory_order_relaxed);
  shared_word(p_, npna::kSequence).store(s | 1, std::memory_order_relaxed);
  uint64_t total = shared_word(p_, npna::kTotal).load(std::memory_order_relaxed);
  // Only the newest 96000 frames of an oversized block can be held; the rest would overrun the view.
  uint32_t skip = n > kNpnaFrames ? n - kNpnaFrames : 0;
  const float* src = frames + static_cast<size_t>(skip) * 2;
  uint32_t left = n - skip;
  uint64_t at = total + skip;
  while (left > 0) {
    const uint32_t slot = static_cast<uint32_t>(at % kNpnaFrames);
    const uint32_t piece = left < kNpnaFrames - slot ? left : kNpnaFrames - slot;
    shared_store_bytes(p_ + npna::kRing + static_cast<size_t>(slot) * 8, src, static_cast<size_t>(piece) * 8);
    src += static_cast<size_t>(piece) * 2;
    at += piece;
    left -= piece;
  }
  total += n;
  shared_word(p_, npna::kTotal).store(total, std::memory_order_release);
  shared_word(p_, npna::kTime).store(double_bits(t + n / 48000.0), std::memory_order_release);
  shared_word(p_, npna::kSequence).store((s | 1) + 1, std::memory_order_release);
}

double NpnaRing::time() const { return bits_double(shared_word(p_, npna::kTime).load(std::memory_order_acquire)); }
uint64_t NpnaRing::total() const { return shared_word(p_, npna::kTotal).load(std::memory_order_acquire); }
uint64_t NpnaRing::sequence() const { return shared_word(p_, npna::kSequence).load(std::memory_order_acquire); }

void NdiAudioShm::set_flag(bool on) {
  if (header_) NpnaRing(header_).set_flag(on);
}

bool NdiAudioShm::flag() const { return header_ && NpnaRing(header_).flag(); }

void NdiAudioShm::push_frame_time(uint64_t identity, double time) {
  if (header_) NpnaRing(header_).push_frame_time(identity, time);
}

void NdiAudioShm::write(const float* frames, uint32_t n, double t) {
  if (header_ && n > 0) NpnaRing(header_).write(frames, n, t);
}

double NdiAudioShm::time() const { return header_ ? NpnaRing(header_).time() : -1.0; }

std::mutex& NdiAudioShm::registry_lock() {
  static std::mutex lock;
  return lock;
}

std::map<std::wstring, int32_t>& NdiAudioShm::registry() {
  static std::map<std::wstring, int32_t> names;
  return names;
}

void NdiAudioShm::registry_add(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(registry_lock());
  registry()[name] += 1;
}

bool NdiAudioShm::registry_release(const std::wstring& name) {
  std::lock_guard<std::mutex> hold(registry_lock());
  auto it = registry().find(name);
  if (it != registry().end() && it->second >= 2) {
    it->second -= 1;
    return false;
  }
  if (it != registry().end()) registry().erase(it);
  return true;
}
