// The test pattern's picture, its format choice and its BT.709 conversion.
#include <gtest/gtest.h>

#include <vector>

#include "capture/test_pattern.h"

namespace {

using pattern::kHeight;
using pattern::kWidth;

std::vector<uint8_t> drawn(uint64_t n) {
  std::vector<uint8_t> bgra(size_t(kWidth) * kHeight * 4);
  pattern::draw(n, bgra.data());
  return bgra;
}

enum Colour { kBlue, kGreen, kWhite };

// Names the colour of one pixel. A helper that returns a value cannot use ASSERT, so an unexpected
// colour is recorded as a failure and then returned as green.
Colour colour_at(const std::vector<uint8_t>& bgra, uint32_t x, uint32_t y) {
  const uint8_t* p = &bgra[(size_t(y) * kWidth + x) * 4];
  EXPECT_EQ(p[3], 255);
  if (p[0] == 255 && p[1] == 255 && p[2] == 255) return kWhite;
  if (p[0] == 255 && p[1] == 0 && p[2] == 0) return kBlue;
  EXPECT_TRUE(p[0] == 0 && p[1] == 255 && p[2] == 0) << x;
  return kGreen;
}

TEST(TestPattern, BarMovesFourPixelsAndIsCutAtTheEdge) {
  // The bar starts at 4 * (n mod 80). Frame 79 starts at 316, leaving four of its 16 columns
  // before the edge at 319; frame 80 is back at 0, and 80003 leaves 3, so 12.
  struct Case {
    uint64_t n;
    uint32_t first, last;  // white columns, inclusive
  } cases[] = {{0, 0, 15}, {1, 4, 19}, {40, 160, 175}, {79, 316, 319}, {80, 0, 15}, {80 * 1000 + 3, 12, 27}};
  for (const Case& c : cases) {
    std::vector<uint8_t> bgra = drawn(c.n);
    for (uint32_t x = 0; x < kWidth; ++x) {
      Colour want = (x >= c.first && x <= c.last) ? kWhite : (x < 160 ? kBlue : kGreen);
      ASSERT_EQ(colour_at(bgra, x, 0), want) << "frame " << c.n << " x " << x;
      ASSERT_EQ(colour_at(bgra, x, kHeight - 1), want) << "frame " << c.n << " x " << x;
    }
  }
}

TEST(TestPattern, CodeFromNameAndMask) {
  // Bit n of the mask stands for code n. A name's own bit wins; without it, bit 1 gives code 1,
  // and failing that the answer is 0. Names must match exactly, so "yuy2", "YUY2x" and "IYUV" get
  // 1 from 254.
  struct Case {
    const char* name;
    uint32_t mask, code;
  } cases[] = {
      {"YUY2", 0, 0},     {"YUY2", 1u << 2, 2}, {"YUY2", 2, 1},      {"UYVY", 1u << 3, 3}, {"UYVY", 1u << 2, 0},
      {"NV12", 1u << 4, 4}, {"I420", 1u << 5, 5}, {"IYUV", 254, 1},    {"YV12", 188, 0},     {"yuy2", 254, 1},
      {"YUY2x", 254, 1},  {"NV12", 188, 4},     {"I420", 254, 5},
  };
  for (const Case& c : cases) EXPECT_EQ(pattern::choose_code(c.name, c.mask), c.code) << c.name << " " << c.mask;
}

struct Yuv {
  uint8_t y, u, v;
};
// Frame 0: columns 0-15 white, 16-159 blue, 160-319 green.
const Yuv kWhiteYuv{235, 128, 128}, kBlueYuv{32, 240, 118}, kGreenYuv{173, 42, 26};

TEST(TestPattern, Bt709ValuesOfTheThreeColours) {
  // Limited range runs from 16 to 235: blue weighs 0.0722, so 16 + 219 * 0.0722 = 31.8, rounded to
  // 32.
  EXPECT_EQ(pattern::luma(0, 0, 255), 32);
  EXPECT_EQ(pattern::luma(0, 255, 0), 173);
  EXPECT_EQ(pattern::luma(255, 255, 255), 235);
  EXPECT_EQ(pattern::luma(0, 0, 0), 16);
}

TEST(TestPattern, PackedFormats) {
  std::vector<uint8_t> bgra = drawn(0);
  pattern::Converter conv;
  const uint8_t* yuy2 = conv.convert(bgra.data(), 2);
  // Each x must be even, because four bytes carry two pixels with one shared U and V. The columns
  // are the first and last pairs of each colour, where a shifted picture would show.
  struct Pair {
    uint32_t x;
    Yuv c;
  } pairs[] = {{0, kWhiteYuv}, {14, kWhiteYuv}, {16, kBlueYuv}, {158, kBlueYuv}, {160, kGreenYuv}, {318, kGreenYuv}};
  for (uint32_t y : {0u, 179u}) {
    for (const Pair& p : pairs) {
      const uint8_t* d = yuy2 + size_t(y) * kWidth * 2 + 2 * p.x;
      EXPECT_EQ(d[0], p.c.y) << p.x;
      EXPECT_EQ(d[1], p.c.u) << p.x;
      EXPECT_EQ(d[2], p.c.y) << p.x;
      EXPECT_EQ(d[3], p.c.v) << p.x;
    }
  }
  const uint8_t* uyvy = conv.convert(bgra.data(), 3);
  for (const Pair& p : pairs) {
    const uint8_t* d = uyvy + 2 * p.x;
    EXPECT_EQ(d[0], p.c.u);
    EXPECT_EQ(d[1], p.c.y);
    EXPECT_EQ(d[2], p.c.v);
    EXPECT_EQ(d[3], p.c.y);
  }
}

TEST(TestPattern, MixedPairAveragesItsChroma) {
  // The moving bar never splits a pair, so split one by hand: pixel 16 white, pixel 17 blue.
  std::vector<uint8_t> bgra = drawn(0);
  // Only the three colour bytes change; the fourth is already 255.
  uint8_t* p = &bgra[4 * 16];
  p[0] = p[1] = p[2] = 255;
  pattern::Converter conv;
  const uint8_t* yuy2 = conv.convert(bgra.data(), 2);
  // Average of white (L 255) and blue (L 18.411): B 255, R 127.5, L 136.7055.
  EXPECT_EQ(yuy2[32], 235);
  EXPECT_EQ(yuy2[34], 32);
  // Luma stays separate for each pixel, while the pair shares the chroma of its averaged colour.
  // The formula and the plain number are both checked, so an error inside chroma_u cannot hide.
  EXPECT_EQ(yuy2[33], pattern::chroma_u(255.0, (255.0 + 18.411) / 2));
  EXPECT_EQ(yuy2[33], 184);
  EXPECT_EQ(yuy2[35], pattern::chroma_v(127.5, (255.0 + 18.411) / 2));
  EXPECT_EQ(yuy2[35], 123);
}

TEST(TestPattern, PlanarFormats) {
  std::vector<uint8_t> bgra = drawn(0);
  pattern::Converter conv;
  const uint32_t cw = kWidth / 2, ch = kHeight / 2;
  // `bx` counts 2 x 2 blocks, so block 7 covers columns 14 and 15, the last white ones. Luma is
  // checked at two opposite corners of the block.
  struct Block {
    uint32_t bx;
    Yuv c;
  } blocks[] = {{0, kWhiteYuv}, {7, kWhiteYuv}, {8, kBlueYuv}, {79, kBlueYuv}, {80, kGreenYuv}, {159, kGreenYuv}};
  const uint8_t* nv12 = conv.convert(bgra.data(), 4);
  for (const Block& b : blocks) {
    for (uint32_t row : {0u, ch - 1}) {
      EXPECT_EQ(nv12[size_t(2 * row) * kWidth + 2 * b.bx], b.c.y);
      EXPECT_EQ(nv12[size_t(2 * row + 1) * kWidth + 2 * b.bx + 1], b.c.y);
      // U and V alternate after 320 * 180 = 57600 luma bytes, and a chroma row is as long as a
      // luma row.
      const uint8_t* uv = nv12 + size_t(kWidth) * kHeight + size_t(row) * kWidth + 2 * b.bx;
      EXPECT_EQ(uv[0], b.c.u) << b.bx;
      EXPECT_EQ(uv[1], b.c.v) << b.bx;
    }
  }
  const uint8_t* i420 = conv.convert(bgra.data(), 5);
  for (const Block& b : blocks) {
    for (uint32_t row : {0u, ch - 1}) {
      EXPECT_EQ(i420[size_t(2 * row) * kWidth + 2 * b.bx], b.c.y);
      EXPECT_EQ(i420[size_t(kWidth) * kHeight + size_t(row) * cw + b.bx], b.c.u) << b.bx;
      // The V plane follows a U plane of 160 * 90 bytes, so it starts at 57600 + 14400 = 72000.
      EXPECT_EQ(i420[size_t(kWidth) * kHeight + size_t(cw) * ch + size_t(row) * cw + b.bx], b.c.v) << b.bx;
    }
  }
}

TEST(TestPattern, RgbaAndBgrx) {
  std::vector<uint8_t> bgra = drawn(0);
  pattern::Converter conv;
  const uint8_t* same = conv.convert(bgra.data(), 1);
  // Code 1 hands back the input pointer without a copy, so the result lives only as long as
  // `bgra`.
  EXPECT_EQ(same, bgra.data());
  const uint8_t* rgba = conv.convert(bgra.data(), 0);
  // Only the blue pixel proves that red and blue are swapped; green reads the same in both orders.
  const uint8_t blue_rgba[4] = {0, 0, 255, 255}, green_rgba[4] = {0, 255, 0, 255};
  EXPECT_EQ(std::vector<uint8_t>(rgba + 4 * 16, rgba + 4 * 17), std::vector<uint8_t>(blue_rgba, blue_rgba + 4));
  EXPECT_EQ(std::vector<uint8_t>(rgba + 4 * 200, rgba + 4 * 201), std::vector<uint8_t>(green_rgba, green_rgba + 4));
}

}  // namespace
