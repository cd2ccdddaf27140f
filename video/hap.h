#pragma once
// HAP frames: the section structure around one or two block-compressed textures, each stored whole or
// in chunks that may be Snappy-compressed. Parsing only describes chunks by offsets into the frame;
// each chunk later unpacks straight into its place in the texture buffer, so chunks unpack in parallel.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Chunk compressors.
constexpr uint8_t kHapStored = 0x0A;
constexpr uint8_t kHapSnappy = 0x0B;

// Texture formats (the low nibble of a texture section's type).
constexpr uint8_t kHapFormatRgtc1 = 0x1;   // one channel (alpha), BC4
constexpr uint8_t kHapFormatDxt1 = 0xB;    // BC1
constexpr uint8_t kHapFormatDxt5 = 0xE;    // BC3
constexpr uint8_t kHapFormatYCoCg = 0xF;   // scaled YCoCg in BC3

struct HapChunk {
  uint8_t compressor = 0;  // kHapStored or kHapSnappy
  uint64_t offset = 0;     // position of its stored bytes in the frame
  uint64_t size = 0;       // stored bytes
  uint64_t unpacked = 0;   // bytes it unpacks to
};

struct HapTexture {
  uint8_t format = 0;      // low nibble of the section type
  uint8_t compressor = 0;  // high nibble: 0xA stored, 0xB Snappy, 0xC chunked
  std::vector<HapChunk> chunks;  // unpack one after another into one buffer, in this order
  uint64_t unpacked_bytes = 0;
};

// Reads the section header at `start`, bounded by `end`.
bool read_hap_section(const uint8_t* frame, uint64_t start, uint64_t end, uint64_t& payload_size,
                      uint8_t& type, uint64_t& payload_start, std::string& error);

// Bytes of a texture of this format and picture size: 16 per 4x4 block for DXT5 and YCoCg, else 8.
uint64_t hap_texture_bytes(uint8_t format, uint32_t width, uint32_t height);

bool parse_hap_texture(const uint8_t* frame, uint64_t frame_length, uint8_t type, uint64_t payload_start,
                       uint64_t payload_size, HapTexture& out, std::string& error);

// Every texture of the frame, in order (two for HAP Q Alpha).
bool parse_hap_frame(const uint8_t* frame, uint64_t frame_length, std::vector<HapTexture>& out,
                     std::string& error);

// Hands the parser `length` bytes at `offset` of the frame (the parser keeps both inside the frame),
// as a pointer to that offset of a frame-sized buffer, or null when they cannot be had. The parser
// asks only for section headers, decode instructions and the first bytes of each Snappy chunk, so a
// large frame's chunks can be read later by the workers that unpack them.
using HapFetch = std::function<const uint8_t*(uint64_t offset, uint64_t length)>;
// The same parse over bytes fetched on demand; a failed fetch fails the parse.
bool parse_hap_frame(const HapFetch& fetch, uint64_t frame_length, std::vector<HapTexture>& out,
                     std::string& error);

// Unpacks one chunk into `dest`, which holds exactly `place_size` bytes. Touches nothing but its
// arguments, so distinct chunks unpack on several threads at once. `error`, when given, gets the reason.
bool unpack_hap_chunk(const uint8_t* frame, const HapChunk& chunk, uint8_t* dest, uint64_t place_size,
                      std::string* error = nullptr);
