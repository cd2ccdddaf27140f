/*
 * Runs NpnaRing over plain heap memory and checks the bytes it leaves at the npna offsets, so the
 * shared layout is tested as well as the accessors. Each test hands a zeroed View to a ring and
 * calls init() before it writes or stamps. Expected places follow from running counts: frame n
 * goes to slot n mod 96000, and stamps cycle through 16 entries.
 */
#include "audio/ndi_audio_shm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A view of the ring's size with guard bytes after it, 8-byte aligned like a mapped view.
struct View {
  // The guard has to start as zeros, because guard_untouched() takes any other byte as an overrun.
  static constexpr size_t kGuard = 4096;
  std::vector<uint64_t> words = std::vector<uint64_t>((kNpnaBytes + kGuard) / 8, 0);
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  template <class T>
  T at(size_t offset) {
    T v;
    std::memcpy(&v, bytes() + offset, sizeof v);
    return v;
  }
  // A frame is two floats, left then right, so slots are 8 bytes apart and the right sample sits 4
  // bytes in.
  float left(uint64_t slot) { return at<float>(npna::kRing + 8 * slot); }
  bool guard_untouched() {
    for (size_t i = kNpnaBytes; i < kNpnaBytes + kGuard; ++i)
      if (bytes()[i] != 0) return false;
    return true;
  }
};

// Right is the negative of left, so swapped channels show up as well as shifted frames.
std::vector<float> frames(uint32_t n, float first) {
  std::vector<float> f(2 * static_cast<size_t>(n));
  for (uint32_t i = 0; i < n; ++i) {
    f[2 * i] = first + static_cast<float>(i);
    f[2 * i + 1] = -(first + static_cast<float>(i));
  }
  return f;
}

TEST(NpnaRing, OpenWritesTheHeaderAndKeepsTheRing) {
  View v;
  // Leftovers of an earlier session: init() must keep the ring byte but reset the total.
  v.bytes()[npna::kRing] = 0x55;
  v.bytes()[npna::kTotal] = 9;
  NpnaRing ring(v.bytes());
  ring.init();
  EXPECT_EQ(std::memcmp(v.bytes(), "NPNA", 4), 0);
  EXPECT_EQ(v.at<uint32_t>(npna::kVersion), 1u);
  EXPECT_EQ(v.at<uint32_t>(npna::kRate), 48000u);
  EXPECT_EQ(v.at<uint32_t>(npna::kChannels), 2u);
  EXPECT_EQ(v.at<uint32_t>(npna::kCapacity), 96000u);
  EXPECT_TRUE(ring.flag());
  EXPECT_EQ(ring.total(), 0u);
  EXPECT_EQ(ring.time(), -1.0);
  EXPECT_EQ(ring.sequence(), 0u);
  EXPECT_EQ(v.bytes()[npna::kRing], 0x55);
  ring.set_flag(false);
  EXPECT_FALSE(ring.flag());
  EXPECT_EQ(v.at<uint32_t>(npna::kFlag), 0u);
  ring.clear_magic();
  EXPECT_EQ(v.at<uint32_t>(npna::kMagic), 0u);
}

TEST(NpnaRing, WriteWrapsInTwoPieces) {
  View v;
  NpnaRing ring(v.bytes());
  ring.init();
  for (int i = 0; i < 200; ++i) {  // 200 writes of 479 frames: total 95,800
    const std::vector<float> f = frames(479, 0.0f);
    ring.write(f.data(), 479, i * 0.01);
  }
  ASSERT_EQ(ring.total(), 95800u);
  // The sequence is even between writes, and each write that stores frames raises it by two.
  const uint64_t seq = ring.sequence();
  EXPECT_EQ(seq % 2, 0u);
  const std::vector<float> f = frames(480, 1000.0f);
  ring.write(f.data(), 480, 50.0);
  EXPECT_EQ(ring.total(), 96280u);
  EXPECT_EQ(ring.sequence(), seq + 2);
  // The stored time is the end of the block: 50.0 + 480 / 48000.
  EXPECT_DOUBLE_EQ(ring.time(), 50.01);
  EXPECT_EQ(v.left(95800), 1000.0f);  // 200 frames at the end of the ring
  EXPECT_EQ(v.left(95999), 1199.0f);
  EXPECT_EQ(v.left(0), 1200.0f);      // and 280 at its start
  EXPECT_EQ(v.left(279), 1479.0f);
  EXPECT_EQ(v.at<float>(npna::kRing + 8 * 279 + 4), -1479.0f);
  EXPECT_EQ(v.left(280), 280.0f);     // frame 280 of the first write, untouched
  EXPECT_TRUE(v.guard_untouched());
}

TEST(NpnaRing, ZeroFramesChangeNothing) {
  View v;
  NpnaRing ring(v.bytes());
  ring.init();
  // With zero frames the pointer is never read, so null is allowed here.
  ring.write(nullptr, 0, 5.0);
  EXPECT_EQ(ring.sequence(), 0u);
  EXPECT_EQ(ring.total(), 0u);
  EXPECT_EQ(ring.time(), -1.0);
}

// More frames than the ring holds: only the newest 96,000 can be kept, in their usual slots.
TEST(NpnaRing, OversizedWriteStaysInsideTheView) {
  View v;
  NpnaRing ring(v.bytes());
  ring.init();
  const std::vector<float> first = frames(100, 0.0f);
  // These 100 frames offset the big write, whose frames are then numbered 100 to 100,099.
  ring.write(first.data(), 100, 0.0);
  const std::vector<float> big = frames(100000, 1.0f);
  ring.write(big.data(), 100000, 1.0);
  EXPECT_TRUE(v.guard_untouched());
  EXPECT_EQ(ring.total(), 100100u);
  EXPECT_DOUBLE_EQ(ring.time(), 1.0 + 100000 / 48000.0);
  // Frame n sits at slot n mod 96000: the last frame (n = 100099) at slot 4099.
  EXPECT_EQ(v.left(4099), 1.0f + 99999);
  // Frame 4100 is number 4000 of the big write, counted from 0, so its value is 4001.
  EXPECT_EQ(v.left(4100), 1.0f + 99999 - 95999);  // the oldest frame kept, n = 4100
}

TEST(NpnaRing, SeventeenthStampOverwritesTheFirst) {
  View v;
  NpnaRing ring(v.bytes());
  ring.init();
  for (uint64_t i = 0; i < 17; ++i) ring.push_frame_time(2 * (i + 1), 0.5 * static_cast<double>(i));
  // The seventeenth stamp (i = 16) carries 34 and 8.0 and lands in entry 0; an entry is 16 bytes,
  // number first, then time.
  EXPECT_EQ(v.at<uint64_t>(npna::kStamps), 34u);
  EXPECT_EQ(v.at<double>(npna::kStamps + 8), 8.0);
  EXPECT_EQ(v.at<uint64_t>(npna::kStamps + 16), 4u);
  EXPECT_EQ(v.at<uint64_t>(npna::kStamps + 16 * 15), 32u);
  EXPECT_EQ(v.at<uint32_t>(npna::kNextStamp), 1u);
  // 17 + 15 = 32 stamps, so the next index comes round to 0.
  for (int i = 0; i < 15; ++i) ring.push_frame_time(100, 1.0);
  EXPECT_EQ(v.at<uint32_t>(npna::kNextStamp), 0u);
}

}  // namespace
