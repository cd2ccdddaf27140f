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

  // What the engine does each tick: choose, check, copy, re-check; the frame taken becomes `last`.
  // False when it takes nothing.
  bool engine_takes(int64_t deadline, LiveTaken& last, uint32_t& code, uint8_t& mark) {
    int slot = live_choose_slot(header(), deadline);
    if (slot < 0) return false;
    LiveFrameInfo info;
    if (!live_begin_read(header(), uint32_t(slot), last, 16384, info)) return false;
    code = live_current_format(header());
    mark = live_slot_pixels(bytes(), info.slot)[0];
    if (!live_end_read(header(), info)) return false;
    last = {info.frame_number, info.slot, info.sequence};
    return true;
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
  LiveTaken last;
  ASSERT_TRUE(engine_takes(1000, last, code, mark));
  EXPECT_EQ(code, live::kCodeYuy2);
  EXPECT_EQ(mark, 2);
  EXPECT_EQ(last.frame_number, 2u);
  EXPECT_FALSE(engine_takes(1000, last, code, mark));  // nothing new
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
    LiveTaken last;
    if (!engine_takes(deadline, last, code, mark)) continue;
    EXPECT_EQ(code, live::kCodeYuy2) << deadline;
    EXPECT_EQ(mark, 20) << "deadline " << deadline << ": pixels of frame " << last.frame_number
                        << " under the new code";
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
      // The engine had shown the stale slot itself, a frame already gone, or nothing.
      LiveTaken last;
      if (last_shown == most) last = {most, stale, 0};
      if (last_shown == most - 1) last = {most - 1, (stale + 1) % 3, 1000};
      for (uint8_t mark = 1; mark <= 4; ++mark) {
        publish(live::kCodeYuy2, mark, 10 * mark);
        uint32_t code = 0;
        uint8_t got = 0;
        ASSERT_TRUE(engine_takes(1000, last, code, got)) << "stale slot " << stale << ", frame " << int(mark);
        EXPECT_EQ(got, mark);
        EXPECT_NE(last.frame_number, 0u);
      }
    }
  }
}

// The capture writer against the engine's reader when another program leaves a number of its own in
// one slot: the engine takes the program's newest frame again within three frames, then every frame
// in order, whatever the number and whether or not it looks before the next frame; a count that ran
// out and starts again is followed at once.
TEST_F(Interop, ANumberLeftByAnotherProgramHoldsThePictureBackAtMostThreeFrames) {
  struct Shown {
    uint8_t header[256];
    LiveTaken last;
  };
  // The frame just published: its slot, number and mark.
  struct Published {
    uint32_t slot;
    uint64_t number;
    uint8_t mark;
  };
  uint8_t marks = 0;
  auto publish_next = [&](int64_t qpc) {
    ++marks;
    publish(live::kCodeYuy2, marks, qpc);
    const uint32_t slot = header().newest_slot;
    return Published{slot, header().slots[slot].frame_number, marks};
  };
  auto show = [&](int frames) {
    std::memset(bytes(), 0, 256);
    writer_.stamp(99);
    LiveTaken last;
    for (int i = 0; i < frames; ++i) {
      const Published p = publish_next(i);
      uint32_t code = 0;
      uint8_t mark = 0;
      EXPECT_TRUE(engine_takes(INT64_MAX, last, code, mark) && last.slot == p.slot && last.frame_number == p.number)
          << "frame " << i;
    }
    Shown s;
    std::memcpy(s.header, bytes(), 256);
    s.last = last;
    return s;
  };
  const Shown after[] = {show(10), show(100000)};
  for (const Shown& before : after) {
    for (const uint64_t left : {~uint64_t{0}, ~uint64_t{0} - 1, uint64_t{0xF000000000000000}, uint64_t{1} << 62}) {
      for (uint32_t slot = 0; slot < 3; ++slot) {
        for (const bool looks_between : {false, true}) {
          SCOPED_TRACE(testing::Message() << "after frame " << before.last.frame_number << ", " << left
                                          << " left in slot " << slot << (looks_between ? ", engine looks" : ""));
          std::memcpy(bytes(), before.header, 256);
          LiveTaken last = before.last;
          std::memcpy(bytes() + 128 + 32 * slot + 24, &left, 8);
          uint32_t code = 0;
          uint8_t mark = 0;
          if (looks_between) engine_takes(INT64_MAX, last, code, mark);
          int first_taken = -1;
          for (int i = 0; i < 12; ++i) {
            const Published p = publish_next(1000000 + i);
            EXPECT_NE(p.number, 0u);
            const bool taken =
                engine_takes(INT64_MAX, last, code, mark) && last.slot == p.slot && last.frame_number == p.number;
            if (taken && first_taken < 0) first_taken = i;
            if (first_taken >= 0 || p.number == 1) {
              EXPECT_TRUE(taken && mark == p.mark) << "frame " << i << " (" << p.number << ")";
            }
          }
          EXPECT_TRUE(first_taken >= 0 && first_taken < 3) << "first taken: frame " << first_taken;
        }
      }
    }
  }
}

}  // namespace
