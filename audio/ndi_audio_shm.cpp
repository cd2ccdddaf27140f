#include "audio/ndi_audio_shm.h"

#include <atomic>
#include <cstring>

#include "base/shared_words.h"

namespace {

// Shared with another process: every field is a typed store at its offset, the sequence and stamp
// identities with release order so the words before them are visible first.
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
  std::atomic_thread_fence(std::memory_order_release);
  std::memcpy(p_ + npna::kMagic, "NPNA", 4);
}

void NpnaRing::clear_magic() {
  std::atomic_thread_fence(std::memory_order_release);
  put<uint32_t>(p_, npna::kMagic, 0);
}

void NpnaRing::set_flag(bool on) { put<uint32_t>(p_, npna::kFlag, on ? 1u : 0u); }

bool NpnaRing::flag() const { return get<uint32_t>(p_, npna::kFlag) != 0; }

void NpnaRing::push_frame_time(uint64_t identity, double time) {
  uint32_t i = get<uint32_t>(p_, npna::kNextStamp) % kNpnaStamps;
  const size_t at = npna::kStamps + 16 * i;
  shared_word(p_, at).store(0, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  put<double>(p_, at + 8, time);
  shared_word(p_, at).store(identity, std::memory_order_release);
  put<uint32_t>(p_, npna::kNextStamp, (i + 1) % kNpnaStamps);
}

void NpnaRing::write(const float* frames, uint32_t n, double t) {
  if (n == 0) return;
  const uint64_t s = shared_word(p_, npna::kSequence).load(std::memory_order_relaxed);
  shared_word(p_, npna::kSequence).store(s | 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  uint64_t total = get<uint64_t>(p_, npna::kTotal);
  // Only the newest 96000 frames of an oversized block can be held; the rest would overrun the view.
  uint32_t skip = n > kNpnaFrames ? n - kNpnaFrames : 0;
  const float* src = frames + static_cast<size_t>(skip) * 2;
  uint32_t left = n - skip;
  uint64_t at = total + skip;
  while (left > 0) {
    const uint32_t slot = static_cast<uint32_t>(at % kNpnaFrames);
    const uint32_t piece = left < kNpnaFrames - slot ? left : kNpnaFrames - slot;
    std::memcpy(p_ + npna::kRing + static_cast<size_t>(slot) * 8, src, static_cast<size_t>(piece) * 8);
    src += static_cast<size_t>(piece) * 2;
    at += piece;
    left -= piece;
  }
  total += n;
  put<uint64_t>(p_, npna::kTotal, total);
  put<double>(p_, npna::kTime, t + n / 48000.0);
  shared_word(p_, npna::kSequence).store((s | 1) + 1, std::memory_order_release);
}

double NpnaRing::time() const { return get<double>(p_, npna::kTime); }
uint64_t NpnaRing::total() const { return get<uint64_t>(p_, npna::kTotal); }
uint64_t NpnaRing::sequence() const { return get<uint64_t>(p_, npna::kSequence); }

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
