// Any bytes as a HAP frame: never a crash; every chunk lies inside the frame, and every chunk whose
// unpacked size is modest unpacks (or refuses) without touching memory outside its place.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "video/hap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<HapTexture> textures;
  std::string error;
  if (!parse_hap_frame(data, size, textures, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (textures.empty()) std::abort();
  std::vector<uint8_t> place;
  for (const HapTexture& t : textures) {
    uint64_t sum = 0;
    for (const HapChunk& c : t.chunks) {
      if (c.offset > size || c.size > size - c.offset) std::abort();
      sum += c.unpacked;
      // A Snappy length is only a claim; a deck compares it with the picture's size before unpacking.
      if (c.unpacked > (uint64_t(1) << 24)) continue;
      place.assign(size_t(c.unpacked), 0);
      unpack_hap_chunk(data, c, place.data(), c.unpacked, &error);
    }
    if (sum != t.unpacked_bytes) std::abort();
  }
  return 0;
}
