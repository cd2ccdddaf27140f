#include "audio/live_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

namespace {

// A source with no back-end: its thread ends at once, so the test is the only writer of the ring.
struct Ring {
  LiveSource src{"test:no such source"};
  // A block of n frames whose left and right samples are `value` and -`value`.
  void write(uint32_t n, double t, float value = 0.25f) {
    std::vector<float> f(2 * n);
    for (uint32_t i = 0; i < n; ++i) {
      f[2 * i] = value;
      f[2 * i + 1] = -value;
    }
    src.write(f.data(), n, t);
  }
  // The left sample heard at time t (0 when nothing is there).
  float at(double t) {
    float f[2] = {0, 0};
    src.read(src.sync_state(), t, 2, f, 1.0f);
    return f[0];
  }
};

TEST(LiveSource, UnknownNameReportsAndStops) {
  LiveSource src("test:no such source");
  for (int i = 0; i < 500 && src.status() == "starting"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(src.status(), "unknown live sound test:no such source");
}

// Back-ends pause for seconds between retries; destroying the source must not wait that out.
TEST(LiveSource, DestructionWakesAPausingBackEnd) {
  for (const char* name : {"in:no such input", "test:tone", "test:tone-drift"}) {
    auto src = std::make_unique<LiveSource>(name);
    for (int i = 0; i < 500 && src->status() == "starting"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (std::string(name).rfind("test:", 0) == 0) {
      EXPECT_EQ(src->status(), "capturing") << name;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // now inside a pause
    const auto start = std::chrono::steady_clock::now();
    src.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500)) << name;
  }
}

TEST(LiveSource, Delay) {
  const struct {
    double ahead, interval, jitter, want;
  } cases[] = {
      {0.03, 0.0, 0.0, 0.06},          // nothing known: a fixed guess
      {0.03, 1.0 / 30, 0.0, 0.084},    // a 30 fps picture 30 ms ahead
      {0.03, 1.0 / 60, 0.0, 0.059},
      {0.03, 1.0 / 60, 0.02, 0.064},   // jitter, when reported, takes the place of the frame period
      {-1.0, 1.0 / 60, 0.0, 0.01},     // clamped below
      {1.0, 1.0 / 60, 0.0, 0.5},       // and above
  };
  for (const auto& c : cases) {
    LiveSource src("test:no such source");
    src.jitter.store(c.jitter);
    EXPECT_NEAR(src.delay(c.ahead, c.interval), c.want, 1e-12) << c.ahead << " " << c.interval << " " << c.jitter;
  }
}

TEST(LiveSource, HoldDelaySteps) {
  LiveSource src("test:no such source");
  const struct {
    double wanted, held;
  } steps[] = {
      {0.084, 0.10},  // the next 10 ms step with at least 10 ms to spare
      {0.06, 0.10},   // less wanted, but not 50 ms less: held
      {0.049, 0.06},  // 51 ms less: falls
      {0.115, 0.13},  // more wanted: rises at once
      {0.09, 0.13},
      {0.05, 0.06},   // exact 10 ms multiples land on the next step, whatever the binary rounding
      {0.06, 0.06},
      {0.07, 0.08},
      {0.14, 0.15},
      {0.3, 0.31},
      {0.2, 0.21},
      {0.09, 0.10},
  };
  for (const auto& s : steps) EXPECT_NEAR(src.hold_delay(s.wanted), s.held, 1e-12) << "wanted " << s.wanted;
}

TEST(LiveSource, FirstBlockAnchorsAtItsTime) {
  Ring r;
  EXPECT_EQ(r.at(100.0), 0.0f);  // nothing written yet
  r.write(480, 100.0);
  const LiveSyncState s = r.src.sync_state();
  EXPECT_TRUE(s.valid);
  EXPECT_EQ(s.rate, 0.0);
  EXPECT_NEAR(48000.0 * 100.0 + s.offset, 4800000.0, 1e-9);
  EXPECT_EQ(r.at(100.0 + 100.0 / 48000), 0.25f);
  EXPECT_EQ(r.at(100.0 + 477.5 / 48000), 0.25f);  // frames 476..479: all written
  EXPECT_EQ(r.at(100.0 + 478.5 / 48000), 0.0f);   // would need frame 480, not written yet
  // Just before the block the ring's initial silence blends in.
  float f[2] = {0, 0};
  r.src.read(r.src.sync_state(), 100.0 - 0.5 / 48000, 2, f, 1.0f);
  EXPECT_GT(f[0], 0.0f);
  EXPECT_LT(f[0], 0.25f);
}

TEST(LiveSource, LateBlockIsPrecededBySilence) {
  Ring r;
  r.write(96000, 98.0, 0.75f);  // a whole ring of older sound under the slots the gap will take
  r.write(480, 100.0, 0.25f);
  r.write(480, 100.04, 0.5f);  // 30 ms later than the 480 frames before it account for
  // 1,440 silent frames were inserted: the second block sounds where its stamp says.
  EXPECT_EQ(r.at(100.0 + 200.0 / 48000), 0.25f);
  EXPECT_EQ(r.at(100.0 + 1000.0 / 48000), 0.0f);
  EXPECT_EQ(r.at(100.0 + 1900.0 / 48000), 0.0f);
  EXPECT_EQ(r.at(100.04 + 100.0 / 48000), 0.5f);
  const LiveSyncState s = r.src.sync_state();
  EXPECT_NEAR(s.rate, 0.0, 1e-6);  // the gap is filled, not steered
}

TEST(LiveSource, BlockWithAnUnusableTimeIsDroppedAndTheNextIsHeard) {
  const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 1e15, -1e15};
  for (const double t : bad) {
    Ring r;
    r.write(480, 100.0, 0.25f);
    r.write(1440, t, 0.75f);
    const LiveSyncState s = r.src.sync_state();
    EXPECT_EQ(s.time, 100.0) << t;
    EXPECT_TRUE(std::isfinite(s.offset) && std::isfinite(s.rate)) << t;
    // The next good block comes 30 ms after the last one ended: the dropped block is a silent gap.
    r.write(480, 100.04, 0.5f);
    EXPECT_EQ(r.at(100.0 + 200.0 / 48000), 0.25f) << t;
    EXPECT_EQ(r.at(100.0 + 1000.0 / 48000), 0.0f) << t;
    EXPECT_EQ(r.at(100.04 + 100.0 / 48000), 0.5f) << t;
  }
}

TEST(LiveSource, MappingSteersOrReanchors) {
  const struct {
    const char* what;
    double second_stamp;  // of the block after one 480-frame block at 100 s
    double rate;
  } cases[] = {
      {"on time", 100.01, 0.0},
      {"50 ms early: rate +96, offset kept", 99.96, 96.0},
      {"10 ms late: within the slack, steered", 100.02, -96.0},
      {"more than 100 ms early: re-anchored", 99.80, 0.0},
  };
  for (const auto& c : cases) {
    Ring r;
    r.write(480, 100.0);
    const double first = r.src.sync_state().offset;
    r.write(480, c.second_stamp);
    const LiveSyncState s = r.src.sync_state();
    EXPECT_NEAR(s.rate, c.rate, 1e-6) << c.what;
    if (c.rate != 0.0 || c.second_stamp == 100.01) {
      EXPECT_NEAR(s.offset, first, 1e-6) << c.what;
    }
    EXPECT_EQ(s.time, c.second_stamp) << c.what;
  }
  Ring r;  // re-anchoring: the offset jumps to where the frames really are
  r.write(480, 100.0);
  r.write(480, 99.80);
  EXPECT_NEAR(r.src.sync_state().offset, (4800000.0 + 480.0) - 48000.0 * 99.80, 1e-6);
  EXPECT_EQ(r.at(99.80 + 10.0 / 48000), 0.25f);
}

TEST(LiveSource, LongGaps) {
  const struct {
    double gap;  // seconds of lost sound before the second block
    double rate;
    bool anchored;
  } cases[] = {
      {2.2, 0.0, true},  // more than 2.1 s: a ring of silence, then the mapping re-anchors
      {2.05, -96.0, false},  // between 2 and 2.1 s: a ring of silence, the rest is steered
  };
  for (const auto& c : cases) {
    Ring r;
    r.write(480, 100.0);
    const double t2 = 100.01 + c.gap;
    r.write(480, t2, 0.5f);
    const LiveSyncState s = r.src.sync_state();
    EXPECT_NEAR(s.rate, c.rate, 1e-6) << c.gap;
    const double written = 4800000.0 + 480 + 96000;  // index of the second block's first frame
    if (c.anchored)
      EXPECT_NEAR(s.offset, written - 48000.0 * t2, 1e-6) << c.gap;
    else
      EXPECT_NEAR(s.offset, 4800000.0 - 48000.0 * 100.0, 1e-6) << c.gap;
  }
}

TEST(LiveSource, DriftingSourceSettlesWithoutGapsOrJumps) {
  Ring r;
  double t = 1000.0;
  for (int block = 0; block < 1000; ++block) {  // 10 s of sound stamped over 10.01 s
    r.write(480, t);
    if (block == 1) {
      EXPECT_NEAR(r.src.sync_state().rate, -0.48, 1e-6);
    }
    t += 0.01001;
  }
  const LiveSyncState s = r.src.sync_state();
  EXPECT_NEAR(s.rate, -47.95, 0.2);
  // Every frame went to the head: the offset moved only by steering, never by a gap or a re-anchor.
  const double where = 48000.0 * s.time + s.offset;
  // (A steady lag of about one rate's worth of frames is the steering's own.)
  EXPECT_NEAR(where, 48000000.0 + 999 * 480.0, 60.0);
}

TEST(LiveSource, ReadChannels) {
  Ring r;
  r.write(480, 100.0);
  const double t = 100.0 + 100.0 / 48000;
  float mono[2] = {0, 9};
  r.src.read(r.src.sync_state(), t, 1, mono, 1.0f);
  EXPECT_EQ(mono[0], 0.25f);
  EXPECT_EQ(mono[1], 9.0f);
  float six[6] = {0, 0, 9, 9, 9, 9};
  r.src.read(r.src.sync_state(), t, 6, six, 2.0f);
  EXPECT_EQ(six[0], 0.5f);
  EXPECT_EQ(six[1], -0.5f);
  EXPECT_EQ(six[2], 9.0f);
  float none[2] = {0, 0};
  r.src.read(r.src.sync_state(), t, 0, none, 1.0f);
  EXPECT_EQ(none[0], 0.0f);
}

TEST(LiveSource, TestToneIsAHalfScaleKilohertzSine) {
  LiveSource tone("test:tone");
  LiveSyncState s;
  for (int i = 0; i < 2000 && !(s = tone.sync_state()).valid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(s.valid);
  EXPECT_EQ(tone.status(), "capturing");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  s = tone.sync_state();
  // The newest complete block: frames at whole 48 kHz steps follow the 1 kHz sine.
  float peak = 0.0f;
  for (int k = 0; k < 48; ++k) {
    float f[2] = {0, 0};
    tone.read(s, s.time - 0.005 + k / 48000.0, 2, f, 1.0f);
    EXPECT_EQ(f[0], f[1]);
    peak = std::max(peak, std::fabs(f[0]));
  }
  EXPECT_NEAR(peak, 0.5f, 1e-3);
}

}  // namespace
