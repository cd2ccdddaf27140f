/*
 * Judges a picture's size and finds it in the first bytes of a PNG or JPEG. The parser walks the
 * bytes without decoding and checks each read against the size given. The two functions are
 * independent: a caller passes the parsed width and height on to the limit check.
 */
#include "video/picture_limits.h"

#include <cstring>

bool picture_size_allowed(uint32_t width, uint32_t height, std::string& error) {
  if (width > kPictureMaxSide || height > kPictureMaxSide) {
    error = "the picture is larger than Nuvra Player shows (" + std::to_string(kPictureMaxSide) + " pixels a side)";
    return false;
  }
  // Widened first: 65536 x 65536 passes the side test but would wrap to 0 in 32 bits.
  if (static_cast<uint64_t>(width) * height > kPictureMaxPixels) {
    error = "the picture is larger than Nuvra Player shows (" + std::to_string(kPictureMaxPixels) + " pixels in all)";
    return false;
  }
  return true;
}

namespace {

// The bytes 0x01 0x02 give 258.
uint32_t big_endian(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool picture_header_size(const uint8_t* data, size_t size, uint32_t& width, uint32_t& height) {
  static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 24 && std::memcmp(data, png_signature, 8) == 0 && std::memcmp(data + 12, "IHDR", 4) == 0) {
    width = big_endian(data + 16, 4);
    height = big_endian(data + 20, 4);
    return true;
  }
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  size_t at = 2;
  while (at + 4 <= size) {
    if (data[at] != 0xFF) return false;
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {  // markers without a length
      at += 2;
      continue;
    }
    if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the image data
    const uint32_t length = big_endian(data + at + 2, 2);
    // C4, C8 and CC lie in the same range but are not frame headers.
    const bool frame_header = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame_header) {
      if (length < 7 || at + 9 > size) return false;
      height = big_endian(data + at + 5, 2);
      width = big_endian(data + at + 7, 2);
      return height != 0;  // a height of 0 is given later in the file
    }
    if (length < 2) return false;
    // The length counts its own two bytes but not the marker's: a segment at 2 with length 16
    // leads to 20.
    at += 2 + length;
  }
  return false;
}
