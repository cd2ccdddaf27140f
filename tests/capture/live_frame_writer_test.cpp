// The writer's side of the live-frame memory, checked with an independent reader on a plain buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/live_frame_writer.h"
#include "tests/capture/live_reader.h"

namespace {

using test_reader::get32;
using test_reader::get64;
using test_reader::put32;
using test_reader::put64;

// Every test gets its own zeroed block, so slot numbers, frame numbers and states start from 0
// unless the test writes them first.
class LiveMemory : public testing::Test {
 protected:
  // calloc: the untouched pages of the 95 MB cost nothing.
  LiveMemory() : words_(static_cast<uint64_t*>(std::calloc(live::kMemoryBytes / 8, 8))), writer_(words_.get()) {}
  uint8_t* base() { return reinterpret_cast<uint8_t*>(words_.get()); }

  // Publishes a w x h RGBA frame whose bytes all equal `fill`.
  bool publish(uint8_t fill, uint32_t code = live::kCodeRgba, uint32_t w = 4, uint32_t h = 2, uint32_t num = 30,
               uint32_t den = 1, bool rate_and_state = true) {
    live::FrameInfo f;
    f.code = code;
    f.width = w;
    f.height = h;
    f.qpc = 1000 + fill;
    f.rate_num = num;
    f.rate_den = den;
    f.rate_and_state = rate_and_state;
    // A refused size must be turned down before the callback runs: for 65536x65536 RGBA this is
    // 2^34 bytes, and the memset would run far past the block.
    uint64_t bytes = live::frame_bytes(code, w, h);
    return writer_.publish(f, [&](uint8_t* pixels) { std::memset(pixels, fill, size_t(bytes)); });
  }

  // Memory from calloc has to go back through free; the default deleter would call delete on it.
  struct Free {
    void operator()(uint64_t* p) const { std::free(p); }
  };
  // Must stay declared before writer_: members are built in this order, and writer_ takes its
  // pointer from words_.
  std::unique_ptr<uint64_t, Free> words_;
  live::Writer writer_;
};

// The fields at 32 and 72 belong to readers, who may arrive before the writer, so stamp() must not
// clear the block. The state at 40 is reset to 0.
TEST_F(LiveMemory, StampKeepsWhatAReaderWroteFirst) {
  put32(base(), 72, 188);
  put64(base(), 32, 12345);
  put32(base(), 40, 7);
  writer_.stamp(4242);
  EXPECT_EQ(std::memcmp(base(), "NPNI", 4), 0);
  EXPECT_EQ(get32(base(), 4), 3u);
  EXPECT_EQ(get32(base(), 40), 0u);
  EXPECT_EQ(get32(base(), 44), 4242u);
  EXPECT_EQ(get32(base(), 72), 188u);
  EXPECT_EQ(get64(base(), 32), 12345u);
}

TEST_F(LiveMemory, SlotsRotateOldestFirstAndFramesCountUp) {
  const uint32_t want_slot[] = {0, 1, 2, 0, 1, 2, 0};
  // Seven frames make two full rounds of the three slots and one step into a third.
  for (uint32_t i = 0; i < 7; ++i) {
    ASSERT_TRUE(publish(uint8_t(10 + i)));
    EXPECT_EQ(get32(base(), 64), want_slot[i]) << i;
    test_reader::SlotRecord r = test_reader::slot_record(base(), want_slot[i]);
    // Numbering starts at 1, because an unused slot holds 0 and must count as older than any
    // frame.
    EXPECT_EQ(r.frame_number, i + 1);
    EXPECT_EQ(r.sequence % 2, 0u);
    EXPECT_EQ(r.width, 4u);
    EXPECT_EQ(r.height, 2u);
    EXPECT_EQ(r.qpc, 1010 + int64_t(i));
    EXPECT_EQ(get64(base(), 16), i + 1);
    test_reader::Frame frame;
    // 32 bytes is 4 x 2 pixels of 4 bytes each.
    ASSERT_TRUE(test_reader::take_newest(base(), 32, frame));
    EXPECT_EQ(frame.slot, want_slot[i]);
    EXPECT_EQ(frame.pixels, std::vector<uint8_t>(32, uint8_t(10 + i)));
  }
  EXPECT_EQ(get32(base(), 8), 4u);
  EXPECT_EQ(get32(base(), 12), 2u);
  EXPECT_EQ(get32(base(), 40), 1u);
}

TEST_F(LiveMemory, FrameNumbersContinueFromAnEarlierWriter) {
  // Slots left by another writer: 7, 9, 8; the next frame replaces 7 as number 10.
  put64(base(), 128 + 24, 7);
  // Slot records are 32 bytes apart from 128, with the frame number at +24. The writer must take
  // the highest number found, 9, plus one, and not restart at 1.
  put64(base(), 160 + 24, 9);
  put64(base(), 192 + 24, 8);
  ASSERT_TRUE(publish(1));
  EXPECT_EQ(get64(base(), 128 + 24), 10u);
  EXPECT_EQ(get32(base(), 64), 0u);
  ASSERT_TRUE(publish(2));
  EXPECT_EQ(get32(base(), 64), 2u);  // 8 is now the oldest
  EXPECT_EQ(get64(base(), 192 + 24), 11u);
}

// An odd sequence marks a slot being written. Adding only 1 to the leftover 5 would give 6, and a
// reader would take the half-written slot as finished.
TEST_F(LiveMemory, ASlotLeftOddByADeadWriterEndsEven) {
  put64(base(), 128 + 8, 5);  // slot 0 odd: its writer died mid-frame
  ASSERT_TRUE(publish(1));
  EXPECT_EQ(get64(base(), 128 + 8), 8u);  // 5 + 2 while written, + 1 when done
}

// A zero numerator gives 60/1 whatever the denominator, as 0/5 shows; a zero denominator alone
// becomes 1, so 30/0 is 30/1.
TEST_F(LiveMemory, RateRules) {
  struct Case {
    uint32_t num, den, want_num, want_den;
  } cases[] = {{30, 1, 30, 1}, {0, 0, 60, 1}, {30, 0, 30, 1}, {0, 5, 60, 1}, {60000, 1001, 60000, 1001}};
  for (const Case& c : cases) {
    ASSERT_TRUE(publish(1, live::kCodeRgba, 4, 2, c.num, c.den));
    EXPECT_EQ(get32(base(), 24), c.want_num) << c.num << "/" << c.den;
    EXPECT_EQ(get32(base(), 28), c.want_den) << c.num << "/" << c.den;
  }
}

TEST_F(LiveMemory, RefusalPictureLeavesRateAndStateAlone) {
  ASSERT_TRUE(publish(1, live::kCodeRgba, 4, 2, 25, 1));
  writer_.set_state(live::kStateRefused);
  // The last argument turns off rate_and_state. Otherwise 0/0 would be stored as 60/1 and the
  // state would go back to 1; the size still changes.
  ASSERT_TRUE(publish(0, live::kCodeRgba, 16, 9, 0, 0, false));
  EXPECT_EQ(get32(base(), 40), 10u);
  EXPECT_EQ(get32(base(), 24), 25u);
  EXPECT_EQ(get32(base(), 8), 16u);
  EXPECT_EQ(get32(base(), 12), 9u);
}

TEST_F(LiveMemory, FormatChangeNeverLeavesOldPixelsUnderTheNewCode) {
  // Fills all three slots with RGBA, so the next frame replaces slot 0, the oldest, and leaves two
  // slots with old pixels.
  for (uint8_t i = 1; i <= 3; ++i) ASSERT_TRUE(publish(i, live::kCodeRgba, 4, 2));
  ASSERT_TRUE(publish(9, live::kCodeYuy2, 4, 2));  // slot 0
  EXPECT_EQ(get32(base(), 68), 2u);
  EXPECT_EQ(get32(base(), 84), 2u);
  // Slots 1 and 2 still hold RGBA pixels: no reader may take them as YUY2.
  EXPECT_EQ(test_reader::slot_record(base(), 1).sequence % 2, 1u);
  EXPECT_EQ(test_reader::slot_record(base(), 2).sequence % 2, 1u);
  test_reader::Frame frame;
  // YUY2 takes 2 bytes a pixel, so this frame is 4 x 2 x 2 = 16 bytes.
  ASSERT_TRUE(test_reader::take_newest(base(), 16, frame));
  EXPECT_EQ(frame.slot, 0u);
  // The next frames reuse the invalidated slots and make them readable again.
  ASSERT_TRUE(publish(10, live::kCodeYuy2, 4, 2));
  ASSERT_TRUE(publish(11, live::kCodeYuy2, 4, 2));
  for (uint32_t s = 0; s < 3; ++s) {
    EXPECT_EQ(test_reader::slot_record(base(), s).sequence % 2, 0u) << s;
    EXPECT_EQ(get32(base(), 84 + 4 * s), 2u) << s;
  }
  // Numbers run on across the format change: 4 in slot 0, 5 in slot 1, 6 in slot 2.
  EXPECT_EQ(test_reader::slot_record(base(), 2).frame_number, 6u);
}

// The counterpart of the format change: frame 4 overwrites slot 0, while slots 1 and 2 keep even
// sequences and stay readable.
TEST_F(LiveMemory, SameFormatKeepsTheOlderFramesReadable) {
  for (uint8_t i = 1; i <= 4; ++i) ASSERT_TRUE(publish(i, live::kCodeNv12, 4, 2));
  for (uint32_t s = 0; s < 3; ++s) EXPECT_EQ(test_reader::slot_record(base(), s).sequence % 2, 0u);
}

TEST_F(LiveMemory, FramesThatDoNotFitASlotAreRefused) {
  EXPECT_TRUE(publish(1, live::kCodeRgba, 3840, 2160));
  EXPECT_FALSE(publish(1, live::kCodeRgba, 3840, 2161));
  EXPECT_FALSE(publish(1, live::kCodeRgba, 65536, 65536));  // 2^34 bytes: no 32-bit wrap to 0
  EXPECT_FALSE(publish(1, 7, 4, 2));  // a code this program never writes
  // Only the first frame counted: a refused one uses up no frame number.
  EXPECT_EQ(get64(base(), 16), 1u);
}

// The 5x3 rows show odd sizes rounding up: 25 is 15 + 5 x 2, and 27 is 15 + 2 x (3 x 2). An
// unknown code gives 0.
TEST(LiveFrameBytes, PerFormat) {
  struct Case {
    uint32_t code, w, h;
    uint64_t bytes;
  } cases[] = {
      {0, 320, 180, 230400},     {1, 320, 180, 230400},  {2, 320, 180, 115200}, {3, 5, 3, 30},
      {4, 320, 180, 86400},      {4, 5, 3, 25},          {5, 320, 180, 86400},  {5, 5, 3, 27},
      {6, 5, 3, 27},             {8, 4, 4, 0},           {0, 65536, 65536, 17179869184ull},
  };
  for (const Case& c : cases) EXPECT_EQ(live::frame_bytes(c.code, c.w, c.h), c.bytes) << c.code << " " << c.w;
}

TEST_F(LiveMemory, Watchdog) {
  using V = live::WatchdogVerdict;
  // Times are in milliseconds, idle and grace in seconds: 22000 - 2000 is exactly the 20 s grace,
  // which already counts as over. A stamp 14999 ms old is fresh and one 15000 ms old is not. A
  // stamp later than now counts as fresh, so an unsigned difference must not wrap into a huge age.
  struct Case {
    const char* what;
    uint64_t stamp_a, stamp_b;
    uint32_t stop, stop_pid;
    uint64_t now, start;
    double idle, grace;
    V want;
  } cases[] = {
      {"nobody, within grace", 0, 0, 0, 0, 21000, 2000, 15, 20, V::keep_running},
      {"nobody, grace over", 0, 0, 0, 0, 22000, 2000, 15, 20, V::nobody_wants},
      {"fresh stamp A", 50000, 0, 0, 0, 64999, 0, 15, 20, V::keep_running},
      {"stamp exactly idle_exit old", 50000, 0, 0, 0, 65000, 0, 15, 20, V::nobody_wants},
      {"fresh stamp B", 0, 50000, 0, 0, 60000, 0, 15, 20, V::keep_running},
      {"stamp from the future", 90000, 0, 0, 0, 60000, 0, 15, 20, V::keep_running},
      {"idle-exit 0: no stamp counts", 60000, 60000, 0, 0, 60000, 0, 0, 20, V::nobody_wants},
      {"stale stamp but inside grace", 1000, 0, 0, 0, 30000, 20000, 15, 20, V::keep_running},
      {"stop for us", 60000, 0, live::kStopWord, 77, 60000, 0, 15, 20, V::stop_requested},
      {"stop for another process", 60000, 0, live::kStopWord, 78, 60000, 0, 15, 20, V::keep_running},
      {"wrong stop word", 60000, 0, 0x504F5453, 77, 60000, 0, 15, 20, V::keep_running},
  };
  // All four fields are rewritten for each row, so no stamp or stop request carries over. 77 is
  // our own process id, and a stop naming it wins even over a fresh stamp.
  for (const Case& c : cases) {
    put64(base(), 32, c.stamp_a);
    put64(base(), 56, c.stamp_b);
    put32(base(), 76, c.stop);
    put32(base(), 80, c.stop_pid);
    EXPECT_EQ(live::watchdog_verdict(writer_, 77, c.now, c.start, c.idle, c.grace), c.want) << c.what;
  }
}

}  // namespace
