#pragma once
// 64-bit words of memory shared with other processes, read and written atomically in place. The
// layouts put every word at a multiple of 8 bytes.
//
// A block guarded by an odd/even sequence (a seqlock) is written with release stores and read with
// acquire loads, word by word: a reader that sees any byte of a newer block then also sees the odd
// sequence stored before it, so its second look at the sequence cannot match. This keeps the order
// on the accesses themselves, where a thread checker sees it, and costs no more than a plain copy
// on x86-64, where such loads and stores are ordinary moves.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

inline std::atomic_ref<uint64_t> shared_word(uint8_t* p, size_t at) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(p + at));
}
inline std::atomic_ref<uint64_t> shared_word(const uint8_t* p, size_t at) {
  return shared_word(const_cast<uint8_t*>(p), at);
}
inline std::atomic_ref<uint32_t> shared_half(uint8_t* p, size_t at) {
  return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p + at));
}
inline std::atomic_ref<uint32_t> shared_half(const uint8_t* p, size_t at) {
  return shared_half(const_cast<uint8_t*>(p), at);
}

// Two 32-bit fields of one word, the first in its low half.
inline uint64_t word_pair(uint32_t low, uint32_t high) { return uint64_t{low} | (uint64_t{high} << 32); }

// A double kept in a shared word, by its bits.
inline uint64_t double_bits(double v) {
  uint64_t w;
  std::memcpy(&w, &v, sizeof w);
  return w;
}
inline double bits_double(uint64_t w) {
  double v;
  std::memcpy(&v, &w, sizeof v);
  return v;
}

// n bytes from private memory into shared memory, each a release store.
inline void shared_store_bytes(uint8_t* shared, const void* from, size_t n) {
  const uint8_t* src = static_cast<const uint8_t*>(from);
  size_t i = 0;
  for (; i < n && (reinterpret_cast<uintptr_t>(shared + i) & 7) != 0; ++i)
    std::atomic_ref<uint8_t>(shared[i]).store(src[i], std::memory_order_release);
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, src + i, 8);
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(shared + i)).store(w, std::memory_order_release);
  }
  for (; i < n; ++i) std::atomic_ref<uint8_t>(shared[i]).store(src[i], std::memory_order_release);
}

// n bytes from shared memory into private memory, each an acquire load.
inline void shared_load_bytes(void* to, const uint8_t* shared, size_t n) {
  uint8_t* dst = static_cast<uint8_t*>(to);
  uint8_t* s = const_cast<uint8_t*>(shared);
  size_t i = 0;
  for (; i < n && (reinterpret_cast<uintptr_t>(s + i) & 7) != 0; ++i)
    dst[i] = std::atomic_ref<uint8_t>(s[i]).load(std::memory_order_acquire);
  for (; i + 8 <= n; i += 8) {
    const uint64_t w = std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(s + i)).load(std::memory_order_acquire);
    std::memcpy(dst + i, &w, 8);
  }
  for (; i < n; ++i) dst[i] = std::atomic_ref<uint8_t>(s[i]).load(std::memory_order_acquire);
}

// The odd value that marks a block being rewritten after the sequence `current`, and the even value
// that completes it. 0 means "nothing written yet" to the readers, so when the count wraps the even
// value skips it; the memory may come from an earlier run or another program with any count in it.
inline uint64_t sequence_odd_after(uint64_t current) { return (current + 1) | 1; }
inline uint64_t sequence_even_after(uint64_t odd) { return odd + 1 == 0 ? 2 : odd + 1; }
