/*
 * Reads the nested sections of a HAP frame into textures made of chunks, and unpacks single chunks
 * into place. Parsing comes first: it checks the headers and tables and records where each chunk
 * lies, counted from the start of the frame, and how large it becomes. unpack_hap_chunk then
 * handles one chunk at a time from those records. The parser gets its bytes through a fetch
 * callback, so it can work from a frame in memory or read only the parts it needs.
 */
#include "video/hap.h"

#include <snappy-c.h>

#include <algorithm>
#include <cstring>

namespace {

uint32_t le24(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16); }
uint32_t le32(const uint8_t* p) { return le24(p) | (uint32_t(p[3]) << 24); }

bool known_format(uint8_t format) {
  return format == kHapFormatRgtc1 || format == kHapFormatDxt1 || format == kHapFormatDxt5 ||
         format == kHapFormatYCoCg;
}

}  // namespace

// A section starts with a 24-bit little-endian size and a type byte; a size of 0 means the real
// size follows as 32 bits. The bytes 10 00 00 AB at start 0 give size 16, type 0xAB and a payload
// at 4. On failure the type may already be written, so use the outputs only after true.
bool read_hap_section(const uint8_t* frame, uint64_t start, uint64_t end, uint64_t& payload_size,
                      uint8_t& type, uint64_t& payload_start, std::string& error) {
  // The order is tested first because the unsigned difference would wrap to a huge number.
  if (end < start || end - start < 4) {
    error = "truncated HAP section header";
    return false;
  }
  const uint64_t remaining = end - start;
  uint64_t size = le24(frame + start);
  type = frame[start + 3];
  uint64_t header = 4;
  if (size == 0) {
    if (remaining < 8) {
      error = "truncated HAP section header";
      return false;
    }
    size = le32(frame + start + 4);
    header = 8;
  }
  // Compared by subtraction so that nothing can overflow; remaining is at least as large as header
  // by now.
  if (size > remaining - header) {
    error = "HAP section runs past the end of the frame";
    return false;
  }
  payload_size = size;
  payload_start = start + header;
  return true;
}

// Sizes are rounded up to whole 4x4 blocks: 1918x1080 is 480 by 270 blocks, 1,036,800 bytes at 8
// bytes a block or 2,073,600 at 16. Widening before adding 3 keeps the largest widths from
// wrapping.
uint64_t hap_texture_bytes(uint8_t format, uint32_t width, uint32_t height) {
  const uint64_t block = (format == kHapFormatDxt5 || format == kHapFormatYCoCg) ? 16 : 8;
  return block * ((uint64_t(width) + 3) / 4) * ((uint64_t(height) + 3) / 4);
}

namespace {

// Enough bytes for any section header (4, or 8 with the 32-bit size) and for a Snappy chunk's
// length, a varint of at most 5 bytes.
constexpr uint64_t kSectionHeaderBytes = 8;
constexpr uint64_t kSnappyLengthBytes = 5;

const uint8_t* fetch_or_fail(const HapFetch& fetch, uint64_t offset, uint64_t length, std::string& error) {
  const uint8_t* p = fetch(offset, length);
  if (!p) error = "the frame cannot be read";
  return p;
}

// read_hap_section over fetched bytes: offsets stay those of the whole frame.
bool fetch_section(const HapFetch& fetch, uint64_t start, uint64_t end, uint64_t& payload_size, uint8_t& type,
                   uint64_t& payload_start, std::string& error) {
  if (end < start || end - start < 4) {
    error = "truncated HAP section header";
    return false;
  }
  // Near the end of a range fewer than 8 bytes may be left, and only those are asked for. The
  // section's size is still checked against the full range, although just its header was fetched.
  const uint8_t* header = fetch_or_fail(fetch, start, std::min(end - start, kSectionHeaderBytes), error);
  if (!header || !read_hap_section(header, 0, end - start, payload_size, type, payload_start, error)) return false;
  payload_start += start;
  return true;
}

// The low half of the type byte is the format and the high half the compressor: 0xAB means format
// 0xB, stored. Compressors 0xA and 0xB yield one chunk covering the payload, 0xC a chunk list from
// tables. A false return can leave the texture partly filled.
bool parse_texture(const HapFetch& fetch, uint64_t frame_length, uint8_t type, uint64_t payload_start,
                   uint64_t payload_size, HapTexture& out, std::string& error) {
  out = HapTexture();
  out.format = type & 0x0F;
  out.compressor = type >> 4;
  if (!known_format(out.format)) {
    error = "texture format is none of HAP, HAP Alpha, HAP Q or HAP Q Alpha";
    return false;
  }
  if (out.compressor == 0xA || out.compressor == 0xB) {
    out.chunks.push_back({out.compressor == 0xA ? kHapStored : kHapSnappy, payload_start, payload_size, 0});
  } else if (out.compressor == 0xC) {
    // A chunked payload opens with a container of tables, and the chunk data is addressed from
    // that container's end.
    const uint64_t payload_end = payload_start + payload_size;
    uint64_t container_size = 0, inner = 0;
    uint8_t inner_type = 0;
    if (!fetch_section(fetch, payload_start, payload_end, container_size, inner_type, inner, error)) return false;
    if (inner_type != 0x01) {
      error = "chunked HAP frame without decode instructions";
      return false;
    }
    const uint64_t container_end = inner + container_size;
    // The decode instructions are small and read as one piece; `base` holds the frame's byte `inner`.
    const uint8_t* base = fetch_or_fail(fetch, inner, container_size, error);
    if (!base) return false;
    const uint8_t* compressors = nullptr;
    const uint8_t* sizes = nullptr;
    const uint8_t* offsets = nullptr;
    uint64_t compressor_count = 0, size_count = 0, offset_count = 0;
    // Sections of other types are skipped, and a repeated table replaces the earlier one. Each
    // header is at least 4 bytes, so the loop moves on even past empty sections.
    for (uint64_t at = 0; at < container_size;) {
      uint64_t length = 0, start = 0;
      uint8_t t = 0;
      if (!read_hap_section(base, at, container_size, length, t, start, error)) return false;
      if (t == 0x02) {
        compressors = base + start;
        compressor_count = length;
      } else if (t == 0x03) {
        sizes = base + start;
        size_count = length / 4;
      } else if (t == 0x04) {
        offsets = base + start;
        offset_count = length / 4;
      }
      at = start + length;
    }
    if (!compressors || !sizes) {
      error = "chunked HAP frame without compressor or size table";
      return false;
    }
    // The compressor table has one byte per chunk, the others four. The counts must agree before
    // the loop below indexes all tables with the same i.
    if (compressor_count != size_count || (offsets && offset_count != compressor_count)) {
      error = "chunked HAP frame whose tables disagree on the chunk count";
      return false;
    }
    out.chunks.resize(compressor_count);
    // Without an offset table the chunks lie back to back: sizes 100, 50 and 30 start at 0, 100
    // and 150 after the container.
    uint64_t running = 0;
    for (uint64_t i = 0; i < compressor_count; ++i) {
      HapChunk& c = out.chunks[i];
      c.compressor = compressors[i];
      if (c.compressor != kHapStored && c.compressor != kHapSnappy) {
        error = "HAP chunk with unknown compressor";
        return false;
      }
      c.size = le32(sizes + 4 * i);
      c.offset = container_end + (offsets ? le32(offsets + 4 * i) : running);
      running += c.size;
      // Testing the offset first keeps the subtraction from wrapping.
      if (c.offset > frame_length || c.size > frame_length - c.offset) {
        error = "HAP chunk runs past the end of the frame";
        return false;
      }
    }
  } else {
    error = "HAP section with unknown compressor";
    return false;
  }
  // Works out unpacked sizes without unpacking. Stored chunks keep their size; a Snappy chunk
  // states its length in its first bytes, so a large chunk costs a fetch of only 5. An empty
  // Snappy chunk has no length and fails. The tables behind `base` are used up before this loop,
  // so no earlier pointer has to survive these fetches.
  for (HapChunk& c : out.chunks) {
    if (c.compressor == kHapStored) {
      c.unpacked = c.size;
    } else {
      const uint64_t head = std::min(c.size, kSnappyLengthBytes);
      const uint8_t* p = fetch_or_fail(fetch, c.offset, head, error);
      if (!p) return false;
      size_t length = 0;
      if (snappy_uncompressed_length(reinterpret_cast<const char*>(p), size_t(head), &length) != SNAPPY_OK) {
        error = "damaged Snappy chunk";
        return false;
      }
      c.unpacked = length;
    }
    out.unpacked_bytes += c.unpacked;
  }
  return true;
}

// The lambda keeps only the pointer and ignores the length, so the frame must outlive it and the
// callers' range checks are what bound the access.
HapFetch in_memory(const uint8_t* frame) {
  return [frame](uint64_t offset, uint64_t) { return frame + offset; };
}

}  // namespace

bool parse_hap_texture(const uint8_t* frame, uint64_t frame_length, uint8_t type, uint64_t payload_start,
                       uint64_t payload_size, HapTexture& out, std::string& error) {
  return parse_texture(in_memory(frame), frame_length, type, payload_start, payload_size, out, error);
}

// Types 0x0D and 0xAD hold several textures in a row, each with its own section; another type is
// itself the single texture. If a later texture fails, the earlier ones stay in `out`, so the
// return value decides whether the list may be used.
bool parse_hap_frame(const HapFetch& fetch, uint64_t frame_length, std::vector<HapTexture>& out,
                     std::string& error) {
  out.clear();
  uint64_t size = 0, start = 0;
  uint8_t type = 0;
  if (!fetch_section(fetch, 0, frame_length, size, type, start, error)) return false;
  if (type == 0x0D || type == 0xAD) {
    const uint64_t end = start + size;
    for (uint64_t at = start; at < end;) {
      uint64_t inner_size = 0, inner_start = 0;
      uint8_t inner_type = 0;
      if (!fetch_section(fetch, at, end, inner_size, inner_type, inner_start, error)) return false;
      HapTexture texture;
      if (!parse_texture(fetch, frame_length, inner_type, inner_start, inner_size, texture, error)) return false;
      out.push_back(std::move(texture));
      // Steps to the section after this payload, wherever the texture's chunks were found.
      at = inner_start + inner_size;
    }
    if (out.empty()) {
      error = "HAP frame holds no texture";
      return false;
    }
    return true;
  }
  HapTexture texture;
  if (!parse_texture(fetch, frame_length, type, start, size, texture, error)) return false;
  out.push_back(std::move(texture));
  return true;
}

bool parse_hap_frame(const uint8_t* frame, uint64_t frame_length, std::vector<HapTexture>& out, std::string& error) {
  return parse_hap_frame(in_memory(frame), frame_length, out, error);
}

// Writes only to `dest` and `error`, so chunks with separate places and error strings can be
// unpacked at the same time. `error` may be null. The place must match the parsed size exactly; a
// smaller or larger one is refused before anything is written.
bool unpack_hap_chunk(const uint8_t* frame, const HapChunk& chunk, uint8_t* dest, uint64_t place_size,
                      std::string* error) {
  if (place_size != chunk.unpacked) {
    if (error) *error = "HAP chunk does not fit its place in the texture";
    return false;
  }
  if (chunk.compressor == kHapStored) {
    if (chunk.size != place_size) {
      if (error) *error = "HAP chunk does not fit its place in the texture";
      return false;
    }
    // memcpy must not be given a null pointer even for zero bytes, so an empty chunk skips it.
    if (place_size) std::memcpy(dest, frame + chunk.offset, size_t(place_size));
    return true;
  }
  // Goes in as the room available and comes back as the bytes written. Snappy reads the length
  // from the chunk again, so a value that no longer agrees with the parsed one is caught here.
  size_t produced = size_t(place_size);
  if (snappy_uncompress(reinterpret_cast<const char*>(frame + chunk.offset), size_t(chunk.size),
                        reinterpret_cast<char*>(dest), &produced) != SNAPPY_OK ||
      produced != place_size) {
    if (error) *error = "damaged Snappy chunk";
    return false;
  }
  return true;
}
