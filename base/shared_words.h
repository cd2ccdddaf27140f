#pragma once
// 64-bit words of memory shared with other processes, read and written atomically in place. The
// layouts put every word at a multiple of 8 bytes.
#include <atomic>
#include <cstddef>
#include <cstdint>

inline std::atomic_ref<uint64_t> shared_word(uint8_t* p, size_t at) {
  return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(p + at));
}
inline std::atomic_ref<uint64_t> shared_word(const uint8_t* p, size_t at) {
  return shared_word(const_cast<uint8_t*>(p), at);
}

// Two 32-bit fields of one word, the first in its low half.
inline uint64_t word_pair(uint32_t low, uint32_t high) { return uint64_t{low} | (uint64_t{high} << 32); }
