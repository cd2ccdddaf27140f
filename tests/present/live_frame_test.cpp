// The live-frame memory protocol: the reader's choice of slot, its refusals, the writer's steps,
// and a writer and a reader racing on one memory.
#include "video/live_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

struct SlotSetup {
  uint64_t frame_number;
  int64_t qpc;
  uint64_t sequence;
};

LiveHeader header_with(const std::vector<SlotSetup>& slots) {
  LiveHeader h;
  for (size_t i = 0; i < slots.size(); ++i) {
    h.slots[i].frame_number = slots[i].frame_number;
    h.slots[i].qpc = slots[i].qpc;
    h.slots[i].sequence = slots[i].sequence;
    h.slots[i].width = 16;
    h.slots[i].height = 9;
  }
  return h;
}

TEST(LiveFrame, ChoosesNewestOldEnoughElseOldestComplete) {
  struct Case {
    const char* what;
    std::vector<SlotSetup> slots;
    int64_t deadline;
    int expected;
  };
  const Case cases[] = {
      {"all old: newest", {{7, 10, 2}, {8, 20, 2}, {9, 30, 2}}, 100, 2},
      {"newest too young: the one before", {{7, 10, 2}, {8, 20, 2}, {9, 300, 2}}, 100, 1},
      {"all young: oldest", {{7, 200, 2}, {8, 250, 2}, {9, 300, 2}}, 100, 0},
      {"slot order does not matter", {{9, 30, 2}, {7, 10, 2}, {8, 20, 2}}, 100, 0},
      {"odd sequence is never chosen", {{7, 10, 2}, {8, 20, 2}, {9, 30, 3}}, 100, 1},
      {"odd sequence not even as the oldest", {{7, 200, 5}, {8, 250, 2}, {9, 300, 2}}, 100, 1},
      {"never written slots are skipped", {{0, 0, 0}, {0, 0, 0}, {4, 50, 2}}, 100, 2},
      {"nothing complete", {{0, 0, 0}, {5, 10, 1}, {0, 0, 0}}, 100, -1},
      {"empty memory", {}, 100, -1},
      {"equal numbers favour the lower index", {{0, 0, 0}, {6, 10, 2}, {6, 10, 2}}, 100, 1},
      {"published exactly at the deadline counts as old", {{7, 10, 2}, {8, 100, 2}, {9, 101, 2}}, 100, 1},
  };
  for (const Case& c : cases) {
    const LiveHeader h = header_with(c.slots);
    EXPECT_EQ(live_choose_slot(h, c.deadline), c.expected) << c.what;
  }
}

TEST(LiveFrame, PeriodAndDeadline) {
  struct Case {
    uint32_t num, den;
    double period;
  };
  const Case cases[] = {
      {0, 1, 1.0 / 60.0}, {30, 0, 1.0 / 60.0}, {1000, 1, 1.0 / 240.0},
      {5, 1, 0.1},        {25, 1, 0.04},       {60000, 1001, 1001.0 / 60000.0},
  };
  for (const Case& c : cases) {
    LiveHeader h;
    h.rate_num = c.num;
    h.rate_den = c.den;
    EXPECT_DOUBLE_EQ(live_frame_period(h), c.period) << c.num << "/" << c.den;
  }
  // 10 MHz counter, 25 fps: 44 ms = 440000 ticks before now.
  EXPECT_EQ(live_deadline(1000000, 10000000, 0.04), 560000);
  EXPECT_EQ(live_deadline(1000, 10000000, 0.04), 0);
}

TEST(LiveFrame, BeginReadRefusesWhatMustNotBeShown) {
  struct Case {
    const char* what;
    uint64_t sequence, frame_number, last_frame;
    uint32_t width, height, max_side;
    bool ok;
  };
  const Case cases[] = {
      {"a new complete frame", 4, 9, 8, 1920, 1080, 16384, true},
      {"being written", 5, 9, 8, 1920, 1080, 16384, false},
      {"shown already", 4, 8, 8, 1920, 1080, 16384, false},
      {"older than shown", 4, 7, 8, 1920, 1080, 16384, false},
      {"zero width", 4, 9, 8, 0, 1080, 16384, false},
      {"zero height", 4, 9, 8, 1920, 0, 16384, false},
      {"3840 x 2160 fits a slot", 4, 9, 8, 3840, 2160, 16384, true},
      {"3840 x 2161 does not", 4, 9, 8, 3840, 2161, 16384, false},
      {"4096 x 2000 on a GPU that takes 4096", 4, 9, 8, 4096, 2000, 4096, true},
      {"4096 x 2000 on a GPU limited to 2048", 4, 9, 8, 4096, 2000, 2048, false},
      {"huge sizes do not wrap", 4, 9, 8, 0x80000000u, 0x80000000u, 0xffffffffu, false},
  };
  for (const Case& c : cases) {
    // The frame taken last is still in slot 0.
    LiveHeader h;
    h.slots[0] = {16, 9, 2, 0, c.last_frame};
    h.slots[1] = {c.width, c.height, c.sequence, 0, c.frame_number};
    LiveFrameInfo info;
    EXPECT_EQ(live_begin_read(h, 1, LiveTaken{c.last_frame, 0, 2}, c.max_side, info), c.ok) << c.what;
  }
  LiveHeader h;
  LiveFrameInfo info;
  EXPECT_FALSE(live_begin_read(h, 3, LiveTaken{}, 16384, info)) << "slot index out of range";
}

// Which frame comes after the one taken last, in the order the writer keeps now. The frame taken
// was number 8 from slot 0 under sequence 2; slot 0 is set up as the writer left it since.
TEST(LiveFrame, AFrameIsNewerThanTheOneTakenInTheWritersOrder) {
  constexpr uint64_t kLeft = 0xF000000000000000;
  struct Case {
    const char* what;
    LiveSlot taken_slot_now;
    uint32_t slot;
    uint64_t sequence, frame_number;
    bool is_new;
  };
  const Case cases[] = {
      {"the frame taken, read again", {16, 9, 2, 0, 8}, 0, 2, 8, false},
      {"a newer frame beside it", {16, 9, 2, 0, 8}, 1, 4, 9, true},
      {"an older frame beside it", {16, 9, 2, 0, 8}, 1, 4, 7, false},
      {"the same number beside it", {16, 9, 2, 0, 8}, 2, 4, 8, false},
      {"a number 0 is never a frame", {16, 9, 2, 0, 8}, 1, 4, 0, false},
      {"its slot written again: a new frame there", {16, 9, 4, 0, 11}, 0, 4, 11, true},
      {"its slot being written: the others are newer", {16, 9, 3, 0, 8}, 1, 4, 7, true},
      {"its slot retired by a count started again", {16, 9, 3, 0, 0}, 1, 6, 1, true},
      {"its slot emptied by a memory made anew", {0, 0, 0, 0, 0}, 1, 2, 1, true},
      {"another program's number in it: a frame below that is older", {16, 9, 2, 0, kLeft}, 1, 4, 9, false},
      {"another program's number in it: the writer counts on from it", {16, 9, 2, 0, kLeft}, 1, 6, kLeft + 1, true},
  };
  for (const Case& c : cases) {
    LiveHeader h;
    h.slots[0] = c.taken_slot_now;
    LiveFrameInfo frame;
    frame.slot = c.slot;
    frame.sequence = c.sequence;
    frame.frame_number = c.frame_number;
    EXPECT_EQ(live_frame_is_new(h, frame, LiveTaken{8, 0, 2}), c.is_new) << c.what;
  }
  LiveHeader h;
  LiveFrameInfo frame;
  frame.frame_number = 1;
  EXPECT_TRUE(live_frame_is_new(h, frame, LiveTaken{})) << "nothing taken yet";
}

TEST(LiveFrame, EndReadSeesAWriterThatCameBetween) {
  LiveHeader h;
  h.slots[0] = {16, 9, 2, 0, 1};
  LiveFrameInfo info;
  ASSERT_TRUE(live_begin_read(h, 0, LiveTaken{}, 16384, info));
  EXPECT_TRUE(live_end_read(h, info));
  h.slots[0].sequence = 3;  // the writer took the slot during our copy
  EXPECT_FALSE(live_end_read(h, info));
  h.slots[0].sequence = 4;  // ... and finished it: still not the frame we began with
  EXPECT_FALSE(live_end_read(h, info));
}

TEST(LiveFrame, RoutesEveryCode) {
  struct Case {
    uint32_t format;
    bool bgrx;
    LivePath path;
    uint32_t code;
  };
  const Case cases[] = {
      {0, true, LivePath::rgba, 0},       {0, false, LivePath::rgba, 0},
      {1, true, LivePath::bgrx, 1},       {1, false, LivePath::rgba, 0},
      {7, true, LivePath::bgra, 7},       {7, false, LivePath::rgba, 0},
      {2, false, LivePath::converted, 2}, {3, false, LivePath::converted, 3},
      {4, true, LivePath::converted, 4},  {5, true, LivePath::converted, 5},
      {6, true, LivePath::converted, 6},  {8, false, LivePath::converted, 8},
      {9, true, LivePath::rgba, 0},       {0xffffffffu, true, LivePath::rgba, 0},
  };
  for (const Case& c : cases) {
    const LiveRoute r = live_route(c.format, c.bgrx);
    EXPECT_EQ(r.path, c.path) << c.format << " " << c.bgrx;
    EXPECT_EQ(r.code, c.code) << c.format << " " << c.bgrx;
  }
  EXPECT_EQ(live_accepted_mask(true), 254u);
  EXPECT_EQ(live_accepted_mask(false), 188u);
}

TEST(LiveFrame, EveryCodeOfTheLargestFrameFitsItsSlot) {
  struct Case {
    uint32_t code, w, h;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0, 3840, 2160, 33177600}, {2, 5, 3, 30}, {4, 5, 3, 15 + 2 * 5},
      {5, 5, 3, 15 + 2 * 3 * 2}, {6, 1, 1, 3}, {8, 4, 2, 24}, {9, 2, 2, 16},
  };
  for (const Case& c : cases) EXPECT_EQ(live_frame_bytes(c.code, c.w, c.h), c.bytes) << c.code;
  for (uint32_t code = 0; code <= 9; ++code) {
    for (uint32_t w : {1u, 3839u, 3840u, 8294400u}) {
      const uint32_t h = static_cast<uint32_t>(kLiveMaxPixels / w);
      EXPECT_LE(live_frame_bytes(code, w, h), kLiveSlotPixelBytes) << code << " " << w << "x" << h;
    }
  }
}

// A memory left by another program may hold a slot numbered 2^64 - 1: the count starts again and
// the engine shows every new frame, whether or not it had shown that slot.
TEST(LiveFrame, FrameNumberAtItsLimitDoesNotStopThePicture) {
  struct Case {
    uint32_t stale_slot;
    uint64_t last_shown;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {0, ~uint64_t{0}}, {2, ~uint64_t{0}}, {1, ~uint64_t{0} - 1}};
  for (const Case& c : cases) {
    LiveHeader h = header_with({{5, 1, 2}, {6, 2, 4}, {7, 3, 6}});
    h.slots[c.stale_slot].frame_number = ~uint64_t{0};
    live_writer_start(h, 77);
    // The engine had shown the stale slot itself, a frame already gone, or nothing.
    LiveTaken last;
    if (c.last_shown == ~uint64_t{0}) last = {c.last_shown, c.stale_slot, h.slots[c.stale_slot].sequence};
    if (c.last_shown == ~uint64_t{0} - 1) last = {c.last_shown, (c.stale_slot + 1) % 3, 1000};
    for (int i = 0; i < 4; ++i) {
      const LiveWrite w = live_begin_write(h);
      EXPECT_NE(w.frame_number, 0u);
      live_end_write(h, w, LIVE_RGBA, 16, 9, 100 + i, 60, 1);
      const int slot = live_choose_slot(h, 1000);
      ASSERT_EQ(slot, static_cast<int>(w.slot)) << "stale slot " << c.stale_slot << ", frame " << i;
      LiveFrameInfo info;
      ASSERT_TRUE(live_begin_read(h, w.slot, last, 16384, info)) << "stale slot " << c.stale_slot << ", frame " << i;
      EXPECT_EQ(info.frame_number, w.frame_number);
      EXPECT_TRUE(live_end_read(h, info));
      last = {info.frame_number, info.slot, info.sequence};
      EXPECT_FALSE(live_begin_read(h, w.slot, last, 16384, info)) << "shown already";
    }
  }
}

// What the engine does each tick: choose a slot, open it, copy, close it; the frame taken becomes
// the last one. False when it takes nothing.
struct EngineTicks {
  LiveTaken last;
  bool tick(const LiveHeader& h, LiveFrameInfo& got) {
    const int slot = live_choose_slot(h, INT64_MAX);
    if (slot < 0 || !live_begin_read(h, static_cast<uint32_t>(slot), last, 16384, got) || !live_end_read(h, got))
      return false;
    last = {got.frame_number, got.slot, got.sequence};
    return true;
  }
};

// A writer's memory and an engine that has taken each of its first `frames` frames.
struct Shown {
  LiveHeader memory;
  EngineTicks engine;
};
Shown show(int frames) {
  Shown s;
  live_writer_start(s.memory, 77);
  for (int i = 0; i < frames; ++i) {
    const LiveWrite w = live_begin_write(s.memory);
    live_end_write(s.memory, w, LIVE_RGBA, 16, 9, i, 60, 1);
    LiveFrameInfo got;
    EXPECT_TRUE(s.engine.tick(s.memory, got) && got.frame_number == w.frame_number) << "frame " << i;
  }
  return s;
}

// Another program leaves a number of its own in one slot while the engine shows a writer's frames.
// Whatever the number, and whether or not the engine looks before the writer's next frame, the
// engine takes the writer's newest frame again within three frames, then every frame in order; a
// count that ran out and starts again is followed at once.
TEST(LiveFrame, ANumberLeftByAnotherProgramHoldsTheWriterBackAtMostThreeFrames) {
  const Shown after[] = {show(10), show(100000)};
  for (const Shown& before : after) {
    for (const uint64_t left : {~uint64_t{0}, ~uint64_t{0} - 1, uint64_t{0xF000000000000000}, uint64_t{1} << 62}) {
      for (uint32_t slot = 0; slot < kLiveSlotCount; ++slot) {
        for (const bool looks_between : {false, true}) {
          SCOPED_TRACE(testing::Message() << "after frame " << before.engine.last.frame_number << ", " << left
                                          << " left in slot " << slot << (looks_between ? ", engine looks" : ""));
          Shown s = before;
          s.memory.slots[slot].frame_number = left;
          LiveFrameInfo got;
          if (looks_between) s.engine.tick(s.memory, got);
          int first_taken = -1;
          for (int i = 0; i < 12; ++i) {
            const LiveWrite w = live_begin_write(s.memory);
            EXPECT_NE(w.frame_number, 0u);
            live_end_write(s.memory, w, LIVE_RGBA, 16, 9, 1000000 + i, 60, 1);
            const bool taken = s.engine.tick(s.memory, got) && got.slot == w.slot && got.frame_number == w.frame_number;
            if (taken && first_taken < 0) first_taken = i;
            if (first_taken >= 0 || w.frame_number == 1) {
              EXPECT_TRUE(taken) << "writer's frame " << i << " (" << w.frame_number << ")";
            }
          }
          EXPECT_TRUE(first_taken >= 0 && first_taken < 3) << "first taken: writer's frame " << first_taken;
        }
      }
    }
  }
}

// A writer that makes the memory anew (every slot record 0) counts again from 1: the engine takes
// its first frame at once, however many frames it had shown before.
TEST(LiveFrame, AWriterStartingAfreshIsFollowedAtOnce) {
  for (const int frames : {10, 100000}) {
    Shown s = show(frames);
    s.memory = LiveHeader{};
    live_writer_start(s.memory, 78);
    for (int i = 0; i < 4; ++i) {
      const LiveWrite w = live_begin_write(s.memory);
      EXPECT_EQ(w.frame_number, uint64_t(i + 1));
      live_end_write(s.memory, w, LIVE_RGBA, 16, 9, i, 60, 1);
      LiveFrameInfo got;
      EXPECT_TRUE(s.engine.tick(s.memory, got) && got.frame_number == w.frame_number)
          << "after " << frames << " frames, new frame " << i + 1;
    }
  }
}

TEST(LiveFrame, WriterPublishesIntoTheOldestSlot) {
  LiveHeader h;
  h.accepted_formats = 188;  // a reader came first
  h.reader_stamp = 1234;
  live_writer_start(h, 77);
  EXPECT_TRUE(live_writer_present(h));
  EXPECT_EQ(h.writer_pid, 77u);
  EXPECT_EQ(h.accepted_formats, 188u);
  EXPECT_EQ(h.reader_stamp, 1234u);

  std::vector<uint32_t> used;
  for (int i = 0; i < 5; ++i) {
    const LiveWrite w = live_begin_write(h);
    EXPECT_EQ(h.slots[w.slot].sequence & 1, 1u) << "odd while written";
    EXPECT_EQ(w.frame_number, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(live_choose_slot(h, 1000), i == 0 ? -1 : static_cast<int>(used.back()))
        << "the slot being written is never taken";
    live_end_write(h, w, LIVE_NV12, 640, 360, 10 * (i + 1), 25, 1);
    EXPECT_EQ(h.slots[w.slot].sequence & 1, 0u);
    EXPECT_EQ(h.newest_slot, w.slot);
    EXPECT_EQ(h.published, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(h.state, 1u);
    used.push_back(w.slot);
  }
  EXPECT_EQ(used, (std::vector<uint32_t>{0, 1, 2, 0, 1}));
  EXPECT_EQ(h.slots[0].frame_number, 4u);
  EXPECT_EQ(h.format, static_cast<uint32_t>(LIVE_NV12));

  LiveHeader stranger;
  std::memcpy(stranger.magic, "NPNI", 4);
  stranger.version = 2;
  EXPECT_FALSE(live_writer_present(stranger));
  LiveHeader blank;
  EXPECT_FALSE(live_writer_present(blank));
}

// A writer publishes frames whose every byte is its frame number while a reader takes frames by the
// reader's rules; any frame the reader accepts must be whole.
TEST(LiveFrame, ReaderNeverAcceptsATornFrame) {
  constexpr uint32_t kW = 64, kH = 64;
  constexpr size_t kBytes = kW * kH * 4;
  auto memory = std::make_unique<uint8_t[]>(kLiveMemoryBytes);
  auto* header = reinterpret_cast<LiveHeader*>(memory.get());
  live_writer_start(*header, 1);

  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int64_t clock = 0;
    while (!stop.load(std::memory_order_relaxed)) {
      const LiveWrite w = live_begin_write(*header);
      uint8_t* pixels = live_slot_pixels(memory.get(), w.slot);
      const auto value = static_cast<uint8_t>(w.frame_number);
      for (size_t i = 0; i < kBytes; ++i) std::atomic_ref<uint8_t>(pixels[i]).store(value, std::memory_order_relaxed);
      live_end_write(*header, w, LIVE_RGBA, kW, kH, ++clock, 60, 1);
      // Bursts that lap the reader alternate with pauses that let it take whole frames.
      if (w.frame_number % 8 >= 6) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });

  LiveTaken last;
  int taken = 0, torn_seen = 0;
  std::vector<uint8_t> copy(kBytes);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (taken < 5000 && std::chrono::steady_clock::now() < give_up) {
    const int slot = live_choose_slot(*header, INT64_MAX);
    if (slot < 0) continue;
    LiveFrameInfo info;
    if (!live_begin_read(*header, static_cast<uint32_t>(slot), last, 16384, info)) continue;
    const uint8_t* pixels = live_slot_pixels(memory.get(), info.slot);
    for (size_t i = 0; i < kBytes; ++i)
      copy[i] = std::atomic_ref<uint8_t>(const_cast<uint8_t&>(pixels[i])).load(std::memory_order_relaxed);
    if (!live_end_read(*header, info)) {
      ++torn_seen;
      continue;
    }
    const auto expected = static_cast<uint8_t>(info.frame_number);
    size_t wrong = 0;
    for (uint8_t b : copy) wrong += b != expected;
    ASSERT_EQ(wrong, 0u) << "frame " << info.frame_number << " accepted while torn";
    ASSERT_GT(info.frame_number, last.frame_number);
    last = {info.frame_number, info.slot, info.sequence};
    ++taken;
  }
  stop = true;
  writer.join();
  EXPECT_GT(taken, 0) << "torn " << torn_seen;
  RecordProperty("torn_copies_refused", torn_seen);
}

}  // namespace
