// Picture sizes taken from a file's header are judged before anything is allocated for them.
#include "video/picture_limits.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace {

// Both limits are inclusive: 65536 a side, and 268435456 pixels in all, which is 16384 x 16384.
// One more row, 16384 x 16385, is refused. Where both limits are broken, as in the last case, the
// message about the side is the one expected.
TEST(PictureLimits, RefusesSidesAndAreasBeyondWhatIsShown) {
  struct Case {
    uint32_t width, height;
    const char* error;  // null: allowed
  };
  const Case cases[] = {
      {1, 1, nullptr},
      {20000, 100, nullptr},
      {65536, 1, nullptr},
      {16384, 16384, nullptr},
      {65537, 1, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
      {1, 65537, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
      // 4 x 65536 x 65536 bytes is 16 GiB, and 0 when computed in 32 bits.
      {65536, 65536, "the picture is larger than Nuvra Player shows (268435456 pixels in all)"},
      {16384, 16385, "the picture is larger than Nuvra Player shows (268435456 pixels in all)"},
      {0xffffffffu, 0xffffffffu, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(picture_size_allowed(c.width, c.height, error), c.error == nullptr) << c.width << "x" << c.height;
    // An allowed size must leave the error text empty.
    EXPECT_EQ(error, c.error ? c.error : "") << c.width << "x" << c.height;
  }
}

}  // namespace

namespace {

// The first 29 bytes of a PNG: signature, IHDR length 13 and type, then width and height with the
// high byte first, so 65536 becomes 00 01 00 00. No checksum follows, so the size must be found
// without one.
std::vector<uint8_t> png_head(uint32_t w, uint32_t h) {
  std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (uint32_t v : {w, h})
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace methods 0.
  b.insert(b.end(), {8, 6, 0, 0, 0});
  return b;
}

// A JPEG start: SOI, the given segments, then SOS.
std::vector<uint8_t> jpeg(std::initializer_list<std::vector<uint8_t>> segments) {
  std::vector<uint8_t> b = {0xFF, 0xD8};
  for (const auto& s : segments) b.insert(b.end(), s.begin(), s.end());
  // The SOS length of 2 covers only the length field itself. A frame header has to come before
  // this marker to count.
  b.insert(b.end(), {0xFF, 0xDA, 0x00, 0x02});
  return b;
}
// A frame header for one component. Its length 0x0B is 11: 2 for the length, 1 for the precision,
// 2 each for height and width, 1 for the count and 3 for the component. Height comes before width,
// so 1920 x 1080 is written 04 38 07 80.
std::vector<uint8_t> sof(uint8_t marker, uint16_t w, uint16_t h) {
  return {0xFF, marker, 0x00, 0x0B, 8, uint8_t(h >> 8), uint8_t(h), uint8_t(w >> 8), uint8_t(w), 1, 1, 0x11, 0};
}
const std::vector<uint8_t> kApp0 = {0xFF, 0xE0, 0x00, 0x06, 'J', 'F', 'I', 'F'};
// 0xC4 lies among the frame header markers 0xC0 to 0xCF but is a Huffman table, so a reader that
// accepts the whole range would take a size from the wrong bytes.
const std::vector<uint8_t> kDht = {0xFF, 0xC4, 0x00, 0x03, 0x00};

TEST(PictureLimits, HeaderSizeOfPngAndJpegWithoutDecoding) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    bool known;
    uint32_t width, height;
  };
  std::vector<uint8_t> truncated = png_head(10, 20);
  // 20 bytes end just after the width (16 + 4), before any byte of the height.
  truncated.resize(20);
  // The broken segment claims length 1, less than the two bytes its own length field takes.
  const Case cases[] = {
      {"png", png_head(65536, 65536), true, 65536, 65536},
      {"png beyond 32-bit products", png_head(0xffffffffu, 3), true, 0xffffffffu, 3},
      {"png cut short", truncated, false, 0, 0},
      {"baseline jpeg after APP0", jpeg({kApp0, sof(0xC0, 1920, 1080)}), true, 1920, 1080},
      {"progressive jpeg after a Huffman table", jpeg({kDht, sof(0xC2, 640, 480)}), true, 640, 480},
      {"fill bytes between segments", jpeg({{0xFF, 0xFF}, sof(0xC1, 7, 9)}), true, 7, 9},
      {"height given later (DNL)", jpeg({sof(0xC0, 100, 0)}), false, 0, 0},
      {"image data before any frame header", jpeg({kApp0}), false, 0, 0},
      {"broken segment length", jpeg({{0xFF, 0xE1, 0x00, 0x01}}), false, 0, 0},
      {"not a picture", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, false, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0;
    EXPECT_EQ(picture_header_size(c.bytes.data(), c.bytes.size(), w, h), c.known) << c.what;
    if (c.known) {
      EXPECT_EQ(w, c.width) << c.what;
      EXPECT_EQ(h, c.height) << c.what;
    }
  }
}

}  // namespace
