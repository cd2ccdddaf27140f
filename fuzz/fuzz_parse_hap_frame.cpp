// Any bytes as a HAP frame: never a crash; every chunk lies inside the frame, and every chunk whose
// unpacked size is modest unpacks (or refuses) without touching memory outside its place. Parsed
// again from a buffer that holds only the bytes the parser fetched (as a deck reads a frame from its
// file), it asks only for bytes inside the frame and comes to the same chunks or the same error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "video/hap.h"

namespace {

void compare_with_fetched_parse(const uint8_t* data, size_t size, bool ok, const std::vector<HapTexture>& textures,
                                const std::string& error) {
  std::vector<uint8_t> partial(size, 0xA5);  // bytes never fetched hold something else
  const HapFetch fetch = [&](uint64_t offset, uint64_t length) -> const uint8_t* {
    if (offset > size || length > size - offset) std::abort();
    if (length) std::memcpy(partial.data() + offset, data + offset, size_t(length));
    return partial.data() + offset;
  };
  std::vector<HapTexture> fetched;
  std::string fetched_error;
  if (parse_hap_frame(fetch, size, fetched, fetched_error) != ok || fetched_error != error) std::abort();
  if (!ok) return;
  if (fetched.size() != textures.size()) std::abort();
  for (size_t t = 0; t < textures.size(); ++t) {
    if (fetched[t].chunks.size() != textures[t].chunks.size()) std::abort();
    for (size_t k = 0; k < textures[t].chunks.size(); ++k) {
      const HapChunk& a = fetched[t].chunks[k];
      const HapChunk& b = textures[t].chunks[k];
      if (a.offset != b.offset || a.size != b.size || a.unpacked != b.unpacked || a.compressor != b.compressor)
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<HapTexture> textures;
  std::string error;
  const bool ok = parse_hap_frame(data, size, textures, error);
  compare_with_fetched_parse(data, size, ok, textures, error);
  if (!ok) {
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
