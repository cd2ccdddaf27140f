// The capture program's writer against the engine's reader on one buffer: both sides must agree on
// the layout, and the engine's one format word must never describe pixels of another format.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/live_frame_writer.h"
#include "video/live_frame.h"

namespace {

struct Free {
  void operator()(void* p) const { std::free(p); }
};

class Interop : public testing::Test {
 protected:
  Interop() : memory_(std::calloc(live::kMemoryBytes / 8, 8)), writer_(memory_.get()) { writer_.stamp(99); }
  LiveHeader& header() { return *static_cast<LiveHeader*>(memory_.get()); }
  uint8_t* bytes() { return static_cast<uint8_t*>(memory_.get()); }

  // A 4 x 2 frame whose bytes all carry `mark`, published at counter value `qpc`.
  void publish(uint32_t code, uint8_t mark, int64_t qpc) {
    live::FrameInfo f;
    f.code = code;
    f.width = 4;
    f.height = 2;
    f.qpc = qpc;
    f.rate_num = 50;
    f.rate_den = 1;
    const size_t size = size_t(live::frame_bytes(code, 4, 2));
    ASSERT_TRUE(writer_.publish(f, [&](uint8_t* p) { std::memset(p, mark, size); }));
  }

  // What the engine does each tick: choose, check, copy, re-check. False when it takes nothing.
  bool engine_takes(int64_t deadline, uint64_t last_frame, uint32_t& code, uint8_t& mark, uint64_t& number) {
    int slot = live_choose_slot(header(), deadline);
    if (slot < 0) return false;
    LiveFrameInfo info;
    if (!live_begin_read(header(), uint32_t(slot), last_frame, 16384, info)) return false;
    code = live_current_format(header());
    mark = live_slot_pixels(bytes(), info.slot)[0];
    number = info.frame_number;
    return live_end_read(header(), info);
  }

  std::unique_ptr<void, Free> memory_;
  live::Writer writer_;
};

TEST_F(Interop, EngineSeesOurStampRateAndNewestFrame) {
  EXPECT_TRUE(live_writer_present(header()));
  EXPECT_EQ(header().writer_pid, 99u);
  publish(live::kCodeYuy2, 1, 100);
  publish(live::kCodeYuy2, 2, 200);
  EXPECT_DOUBLE_EQ(live_frame_period(header()), 1.0 / 50);
  uint32_t code = 0;
  uint8_t mark = 0;
  uint64_t number = 0;
  ASSERT_TRUE(engine_takes(1000, 0, code, mark, number));
  EXPECT_EQ(code, live::kCodeYuy2);
  EXPECT_EQ(mark, 2);
  EXPECT_EQ(number, 2u);
  EXPECT_FALSE(engine_takes(1000, 2, code, mark, number));  // nothing new
}

TEST_F(Interop, AfterAFormatChangeTheEngineNeverReadsOldPixelsUnderTheNewCode) {
  // Three RGBA frames, then a switch to YUY2 published so recently that the engine would fall back
  // to an older slot if it could.
  publish(live::kCodeRgba, 10, 100);
  publish(live::kCodeRgba, 11, 200);
  publish(live::kCodeRgba, 12, 300);
  publish(live::kCodeYuy2, 20, 5000);
  for (int64_t deadline : {0, 350, 10000}) {
    uint32_t code = 0;
    uint8_t mark = 0;
    uint64_t number = 0;
    if (!engine_takes(deadline, 0, code, mark, number)) continue;
    EXPECT_EQ(code, live::kCodeYuy2) << deadline;
    EXPECT_EQ(mark, 20) << "deadline " << deadline << ": pixels of frame " << number << " under the new code";
  }
}

// A memory left by another program may hold a slot numbered 2^64 - 1: the capture writer starts its
// count again and the engine takes every new frame, whether or not it had shown that slot.
TEST_F(Interop, FrameNumberAtItsLimitDoesNotStopThePicture) {
  for (const uint64_t last_shown : {uint64_t{0}, ~uint64_t{0}, ~uint64_t{0} - 1}) {
    for (uint32_t stale = 0; stale < 3; ++stale) {
      std::memset(bytes() + 128, 0, 96);
      const uint64_t most = ~uint64_t{0};
      std::memcpy(bytes() + 128 + 32 * stale + 24, &most, 8);
      uint64_t last = last_shown;
      for (uint8_t mark = 1; mark <= 4; ++mark) {
        publish(live::kCodeYuy2, mark, 10 * mark);
        uint32_t code = 0;
        uint8_t got = 0;
        uint64_t number = 0;
        ASSERT_TRUE(engine_takes(1000, last, code, got, number)) << "stale slot " << stale << ", frame " << int(mark);
        EXPECT_EQ(got, mark);
        EXPECT_NE(number, 0u);
        last = number;
      }
    }
  }
}

}  // namespace
