// The NPND memory of an NDI output (its size, rate fraction, format choice, frames written and read
// back by their sequence) and the NDI-audio feeder's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "server/ndi_audio_feed.h"
#include "server/ndi_memory.h"

namespace {

TEST(NdiMemory, SizeIsComputedIn64Bits) {
  EXPECT_EQ(ndi_memory_bytes(1920, 1080), 8294432u);
  EXPECT_EQ(ndi_memory_bytes(16384, 16384), 1073741856u);
  // The largest a JSON size could ask for before clamping would wrap a 32-bit product.
  EXPECT_EQ(ndi_memory_bytes(65536, 32768), 8589934624ull);
}

TEST(NdiMemory, FrameRateFractions) {
  struct Case {
    double hz;
    uint32_t num, den;
  };
  const std::vector<Case> cases = {
      {59.94, 60000, 1001}, {59.945, 60000, 1001}, {59.935, 60000, 1001}, {59.96, 59960, 1000},
      {29.97, 30000, 1001}, {29.975, 30000, 1001}, {29.9, 29900, 1000},  {50, 50000, 1000},
      {60, 60000, 1000},    {23.976, 23976, 1000}, {0.0004, 1000, 1000}, {0, 1000, 1000},
      {-5, 1000, 1000},     {1000, 240000, 1000},  {23.9765625, 23977, 1000},  // to the nearest thousandth
  };
  for (const Case& c : cases) {
    const NdiRate r = ndi_frame_rate(c.hz);
    EXPECT_EQ(r.num, c.num) << c.hz;
    EXPECT_EQ(r.den, c.den) << c.hz;
  }
}

TEST(NdiMemory, FormatByWidthAndSetting) {
  struct Case {
    uint32_t width;
    const char* setting;
    uint32_t format;
  };
  const std::vector<Case> cases = {
      {1920, nullptr, kNdiUyvy}, {1918, nullptr, kNdiRgba}, {1922, nullptr, kNdiRgba}, {16, nullptr, kNdiUyvy},
      {1920, "1", kNdiRgba},     {1920, "1yes", kNdiRgba},  {1920, "0", kNdiUyvy},     {1920, "", kNdiUyvy},
      {1920, "true", kNdiUyvy},  {1918, "0", kNdiRgba},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ndi_format(c.width, c.setting), c.format) << c.width << " " << (c.setting ? c.setting : "(unset)");
}

TEST(NdiMemory, UyvyFrameWithItsAlphaPlaneFromPaddedRows) {
  const uint32_t w = 8, h = 3;
  std::vector<uint64_t> storage((ndi_memory_bytes(w, h) + 7) / 8 + 8);
  uint8_t* view = reinterpret_cast<uint8_t*>(storage.data());
  std::memset(view, 0xEE, storage.size() * 8);
  std::memset(view, 0, npnd::kPixels);  // a new mapping's header
  // Read-back rows come with a pitch wider than the picture; the padding must not reach the memory.
  const uint32_t colour_pitch = 32, alpha_pitch = 16;
  std::vector<uint8_t> colour(colour_pitch * h, 0x55), alpha(alpha_pitch * h, 0x66);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w * 2; ++x) colour[y * colour_pitch + x] = static_cast<uint8_t>(y * 40 + x);
    for (uint32_t x = 0; x < w; ++x) alpha[y * alpha_pitch + x] = static_cast<uint8_t>(200 + y * 10 + x);
  }
  NdiMemory memory(view, ndi_memory_bytes(w, h));
  const uint64_t s1 = memory.write_frame(kNdiUyvy, w, h, ndi_frame_rate(59.94),
                                         {colour.data(), colour_pitch, alpha.data(), alpha_pitch});
  EXPECT_EQ(s1, 2u);
  EXPECT_EQ(std::memcmp(view, "NPND", 4), 0);
  NdiFrame f;
  ASSERT_TRUE(read_ndi_frame(view, ndi_memory_bytes(w, h), f));
  EXPECT_EQ(f.format, kNdiUyvy);
  EXPECT_EQ(f.width, w);
  EXPECT_EQ(f.height, h);
  EXPECT_EQ(f.sequence, s1);
  EXPECT_EQ(f.rate.num, 60000u);
  EXPECT_EQ(f.rate.den, 1001u);
  ASSERT_EQ(f.colour.size(), size_t{w} * 2 * h);
  ASSERT_EQ(f.alpha.size(), size_t{w} * h);
  for (uint32_t y = 0; y < h; ++y) {
    EXPECT_EQ(f.colour[y * w * 2], y * 40) << y;
    EXPECT_EQ(f.colour[y * w * 2 + 15], y * 40 + 15) << y;
    EXPECT_EQ(f.alpha[y * w], 200 + y * 10) << y;
    EXPECT_EQ(f.alpha[y * w + 7], 207 + y * 10) << y;
  }
  // The alpha plane starts right after the UYVY rows; nothing is written past the frame's end.
  EXPECT_EQ(view[32 + w * 2 * h], 200);
  EXPECT_EQ(view[32 + w * 3 * h], 0xEE);
  // A second frame moves the sequence on by two.
  EXPECT_EQ(memory.write_frame(kNdiUyvy, w, h, ndi_frame_rate(50), {colour.data(), colour_pitch, alpha.data(), alpha_pitch}), 4u);
}

TEST(NdiMemory, RefusesFramesThatDoNotFitTheView) {
  const uint32_t w = 8, h = 4;
  std::vector<uint64_t> storage(ndi_memory_bytes(w, h) / 8 + 1);
  uint8_t* view = reinterpret_cast<uint8_t*>(storage.data());
  std::vector<uint8_t> colour(64 * 64, 1), alpha(64 * 64, 2);
  NdiMemory memory(view, ndi_memory_bytes(w, h));
  struct Case {
    uint32_t format, width, height, colour_pitch, alpha_pitch;
    bool written;
  };
  const std::vector<Case> cases = {
      {kNdiRgba, w, h, w * 4, 0, true},
      {kNdiRgba, w, h + 1, w * 4, 0, false},     // taller than the view
      {kNdiRgba, w * 2, h, w * 8, 0, false},     // wider than the view
      {kNdiRgba, w, h, w * 4 - 1, 0, false},     // rows shorter than a picture row
      {kNdiUyvy, w, h, w * 2, w, true},
      {kNdiUyvy, w, h, w * 2, w - 1, false},
      {kNdiUyvy, w, h, w * 2, 0, false},
      {3, w, h, w * 4, w, false},
      {kNdiRgba, 0, h, w * 4, 0, false},
  };
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    const uint64_t s = memory.write_frame(c.format, c.width, c.height, {}, {colour.data(), c.colour_pitch,
                                                                          c.alpha_pitch ? alpha.data() : nullptr, c.alpha_pitch});
    EXPECT_EQ(s != 0, c.written) << c.format << " " << c.width << "x" << c.height;
    if (s) sequence = s;
    EXPECT_EQ(memory.sequence(), sequence) << "a refused frame leaves the sequence";
  }
}

TEST(NdiMemory, ReaderTakesOnlyWholeFramesAndSeesTheMagicGo) {
  const uint32_t w = 4, h = 2;
  std::vector<uint64_t> storage(ndi_memory_bytes(w, h) / 8 + 1);
  uint8_t* view = reinterpret_cast<uint8_t*>(storage.data());
  NdiFrame f;
  EXPECT_FALSE(read_ndi_frame(view, ndi_memory_bytes(w, h), f)) << "nothing written yet";
  std::vector<uint8_t> rgba(w * 4 * h, 9);
  NdiMemory memory(view, ndi_memory_bytes(w, h));
  ASSERT_EQ(memory.write_frame(kNdiRgba, w, h, ndi_frame_rate(25), {rgba.data(), w * 4, nullptr, 0}), 2u);
  EXPECT_FALSE(read_ndi_frame(view, ndi_memory_bytes(w, h) - 1, f)) << "a view smaller than the frame";
  storage[2] = 3;  // the sequence, odd: a frame is being written
  EXPECT_FALSE(read_ndi_frame(view, ndi_memory_bytes(w, h), f));
  storage[2] = 4;
  ASSERT_TRUE(read_ndi_frame(view, ndi_memory_bytes(w, h), f));
  EXPECT_EQ(f.format, kNdiRgba);
  EXPECT_TRUE(f.alpha.empty());
  EXPECT_EQ(f.colour, rgba);
  EXPECT_TRUE(ndi_memory_open(view));
  memory.clear_magic();
  EXPECT_FALSE(ndi_memory_open(view));
  EXPECT_FALSE(read_ndi_frame(view, ndi_memory_bytes(w, h), f));
  EXPECT_EQ(view[npnd::kPixels], 9) << "the last frame stays";
}

// A header written by another program is read against the memory it came in: the planes of its size,
// counted in 64 bits, must lie inside the mapping, and what is taken is all of them.
TEST(NdiMemory, ReaderChecksTheHeaderSizeAgainstTheMapping) {
  const uint64_t size = ndi_memory_bytes(64, 16);  // 4,128 bytes
  struct Case {
    uint32_t format, width, height;
    bool taken;
  };
  const Case cases[] = {
      {kNdiRgba, 64, 16, true},
      {kNdiRgba, 64, 17, false},            // one row past the mapping
      {kNdiUyvy, 64, 21, true},             // 3 bytes a pixel: 4,032 bytes
      {kNdiUyvy, 64, 22, false},
      {kNdiRgba, 1u << 30, 1, false},       // 4 x width wraps 32 bits to 0
      {kNdiRgba, 1u << 30, 4, false},
      {kNdiUyvy, 1u << 31, 1, false},       // 2 x width wraps 32 bits to 0
      {kNdiRgba, 1u << 31, 1u << 31, false},  // 4 x width x height wraps 64 bits to 0
      {kNdiUyvy, 0xFFFFFFFFu, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    std::vector<uint64_t> storage(size / 8 + 1, 0);
    uint8_t* view = reinterpret_cast<uint8_t*>(storage.data());
    std::memcpy(view, "NPND", 4);
    std::memcpy(view + npnd::kFormat, &c.format, 4);
    std::memcpy(view + npnd::kWidth, &c.width, 4);
    std::memcpy(view + npnd::kHeight, &c.height, 4);
    storage[2] = 2;  // the sequence: a whole frame
    NdiFrame f;
    ASSERT_EQ(read_ndi_frame(view, size, f), c.taken) << c.format << ": " << c.width << " x " << c.height;
    if (!c.taken) continue;
    const uint64_t pixels = uint64_t{c.width} * c.height;
    EXPECT_EQ(f.colour.size(), pixels * (c.format == kNdiRgba ? 4 : 2));
    EXPECT_EQ(f.alpha.size(), c.format == kNdiRgba ? 0 : pixels);
  }
}

// A memory kept from an earlier run may hold any count: the next frame is still published under an
// even value other than 0, and that value is what the sound ring's stamp is given.
TEST(NdiMemory, SequenceStaysEvenAndNonZeroAcrossTheWrap) {
  const uint64_t found[] = {0, 6, ~uint64_t{0} - 2, ~uint64_t{0} - 1, ~uint64_t{0}};
  const uint32_t w = 4, h = 2;
  const std::vector<uint8_t> rgba(w * 4 * h, 9);
  for (const uint64_t before : found) {
    std::vector<uint64_t> storage(ndi_memory_bytes(w, h) / 8 + 1, 0);
    uint8_t* view = reinterpret_cast<uint8_t*>(storage.data());
    storage[2] = before;
    NdiMemory memory(view, ndi_memory_bytes(w, h));
    const uint64_t s = memory.write_frame(kNdiRgba, w, h, {}, {rgba.data(), w * 4, nullptr, 0});
    EXPECT_TRUE(s != 0 && s % 2 == 0 && s != before) << before << " became " << s;
    EXPECT_EQ(memory.sequence(), s);
    NdiFrame f;
    ASSERT_TRUE(read_ndi_frame(view, ndi_memory_bytes(w, h), f)) << before;
    EXPECT_EQ(f.sequence, s);
  }
}

TEST(NdiAudioFeed, LongestPeriodNeverBelowOneTwentyFourth) {
  struct Case {
    std::vector<double> rates;
    double period;
  };
  const std::vector<Case> cases = {
      {{}, 1.0 / 24}, {{60}, 1.0 / 24}, {{50, 10}, 0.1}, {{0.5}, 1.0}, {{0, 30}, 1.0 / 24}, {{20, 25}, 0.05},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(longest_ndi_period(c.rates), c.period) << c.rates.size();
}

TEST(NdiAudioFeed, TargetRestartAndBlocks) {
  // 50 Hz with the picture 40 ms ahead: 40 + 41.7 (never below 1/24) + 20 ms past the clock.
  EXPECT_NEAR(ndi_feed_target(0.040, 10.0, longest_ndi_period({50})) - 10.0, 0.1016667, 1e-6);
  EXPECT_NEAR(ndi_feed_target(-0.5, 10.0, 0.1) - 10.0, 0.12, 1e-12) << "a picture behind the clock adds nothing";

  struct Case {
    double position, clock, target, want;
  };
  const double on_sample = std::floor(10.00001 * 48000.0) / 48000.0;
  const std::vector<Case> cases = {
      {-1.0, 10.00001, 10.1, on_sample},  // no position yet
      {9.80, 10.00001, 10.1, 9.80},       // 0.2 s behind: caught up from there
      {9.70, 10.00001, 10.1, on_sample},  // more than 0.25 s behind: given up
      {11.05, 10.00001, 10.1, 11.05},
      {11.2, 10.00001, 10.1, on_sample},  // more than 1 s past the target (a clock that jumped back)
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(ndi_feed_position(c.position, c.clock, c.target), c.want) << c.position;

  EXPECT_TRUE(ndi_feed_blocks(10.2, 10.1).empty());
  EXPECT_TRUE(ndi_feed_blocks(10.1, 10.1).empty());
  const std::vector<double> few = ndi_feed_blocks(10.0, 10.025);
  ASSERT_EQ(few.size(), 3u);
  EXPECT_DOUBLE_EQ(few[0], 10.0);
  EXPECT_NEAR(few[2], 10.02, 1e-9);
  const std::vector<double> many = ndi_feed_blocks(10.0, 12.0);
  ASSERT_EQ(many.size(), static_cast<size_t>(kNdiBlocksPerPass)) << "half a second at most per pass";
  EXPECT_NEAR(many.back(), 10.49, 1e-9);
}

}  // namespace
