// The tick's portable arithmetic: the frame-period estimate, the snapshot's grid of averages and
// which outputs a target list addresses.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "server/frame_period.h"
#include "server/output_targets.h"
#include "server/snapshot_grid.h"

namespace {

struct Ticks {
  double last = 0.0, interval = 0.0, estimate = 0.0;
  std::deque<double> times;
  void at(double now) { note_tick_end(now, last, interval, times, estimate); }
};

TEST(FramePeriod, SteadyTicksGiveThePeriodAfterNineTicks) {
  Ticks k;
  const double p = 1.0 / 60.0;
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(k.estimate, 0.0) << "tick " << i;
    k.at(10.0 + i * p);
  }
  EXPECT_NEAR(k.estimate, p, 1e-9);
}

TEST(FramePeriod, AMissedRefreshCountsAsTwoPeriods) {
  Ticks k;
  const double p = 1.0 / 60.0;
  double t = 5.0;
  for (int i = 0; i < 30; ++i) {
    t += (i == 20) ? 2 * p : p;
    k.at(t);
  }
  EXPECT_NEAR(k.estimate, p, 1e-6);
  EXPECT_EQ(k.times.size(), 30u);
  for (int i = 0; i < 100; ++i) k.at(t += p);
  EXPECT_EQ(k.times.size(), 65u);  // bounded
}

TEST(FramePeriod, AGapOrAChangedPaceStartsAfresh) {
  const double p = 1.0 / 60.0;
  {
    Ticks k;
    double t = 1.0;
    for (int i = 0; i < 20; ++i) k.at(t += p);
    ASSERT_GT(k.estimate, 0.0);
    k.at(t += 0.3);
    EXPECT_EQ(k.estimate, 0.0);
    EXPECT_EQ(k.times.size(), 1u);
    // The tick after the gap starts the new series; its ninth tick gives an estimate again.
    for (int i = 0; i < 7; ++i) {
      k.at(t += p);
      EXPECT_EQ(k.estimate, 0.0) << "tick " << i << " after the gap";
    }
    k.at(t += p);
    EXPECT_NEAR(k.estimate, p, 1e-3);
  }
  {
    // The pace drops from 60 to 30 Hz: the smoothed interval drifts away and the estimate restarts,
    // then settles on the new period.
    Ticks k;
    double t = 1.0;
    for (int i = 0; i < 20; ++i) k.at(t += p);
    bool restarted = false;
    for (int i = 0; i < 200; ++i) {
      k.at(t += 2 * p);
      restarted = restarted || k.estimate == 0.0;
    }
    EXPECT_TRUE(restarted);
    EXPECT_NEAR(k.estimate, 2 * p, 1e-6);
  }
}

TEST(SnapshotGrid, CellsAverageTheMiddleHalf) {
  struct Case {
    uint32_t i, n, size, begin, end;
  } cases[] = {
      {0, 2, 1080, 135, 405}, {0, 2, 1920, 240, 720}, {1, 2, 1920, 1200, 1680},
      {0, 64, 10, 0, 1},      {63, 64, 10, 9, 10},    {5, 7, 100, 74, 82},
  };
  for (const Case& c : cases) {
    const CellSpan s = cell_span(c.i, c.n, c.size);
    EXPECT_EQ(s.begin, c.begin) << c.i << "/" << c.n << " of " << c.size;
    EXPECT_EQ(s.end, c.end) << c.i << "/" << c.n << " of " << c.size;
  }
}

TEST(SnapshotGrid, AveragesRoundToOneDecimalAndGridsAreClamped) {
  // 8 x 4 pixels with a pitch wider than the row: left half red 255, right half red 0 / 100;
  // one odd pixel lifts an average to a fraction.
  const uint32_t w = 8, h = 4, pitch = 40;
  std::vector<uint8_t> px(pitch * h, 0xEE);  // padding that must never be read
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &px[y * pitch + x * 4];
      p[0] = x < 4 ? 255 : 0;
      p[1] = x < 4 ? 0 : 100;
      p[2] = 7;
      p[3] = 255;
    }
  px[1 * pitch + 5 * 4 + 2] = 8;  // one of the right cell's four pixels has blue 8
  auto cells = snapshot_cells(px.data(), pitch, w, h, 1, 2);
  ASSERT_EQ(cells.size(), 2u);
  EXPECT_EQ(cells[0], (std::array<double, 3>{255.0, 0.0, 7.0}));
  EXPECT_EQ(cells[1], (std::array<double, 3>{0.0, 100.0, 7.3}));  // 7.25 rounds away from zero

  EXPECT_EQ(snapshot_cells(px.data(), pitch, w, h, 0, 100).size(), 64u);
  EXPECT_EQ(snapshot_cells(px.data(), pitch, w, h, -3, 1).size(), 1u);
  EXPECT_EQ(snapshot_cells(px.data(), pitch, w, h, 500, 500).size(), 64u * 64u);
}

TEST(OutputTargets, OverlapOfTargetLists) {
  using L = std::vector<std::string>;
  struct Case {
    L a, b;
    bool overlap;
  } cases[] = {
      {{}, {}, true},
      {{}, {"o:A"}, true},
      {{"-"}, {}, false},
      {{}, {"-"}, false},
      {{"o:A"}, {"o:A"}, true},
      {{"o:A"}, {"o:B"}, false},
      {{"s:A/left"}, {"o:A"}, true},
      {{"s:AB/x"}, {"o:A"}, false},
      {{"o:B", "s:A/1"}, {"s:A/2"}, true},
      {{"-", "o:A"}, {"o:A"}, true},  // "-" beside other names is only skipped
      {{"-", "o:A"}, {"-", "o:B"}, false},
      {{"o:"}, {"xy"}, true},  // both name the empty output
  };
  for (const Case& c : cases) {
    EXPECT_EQ(targets_overlap(c.a, c.b), c.overlap) << ::testing::PrintToString(c.a) << " vs "
                                                    << ::testing::PrintToString(c.b);
  }
  EXPECT_EQ(target_output("s:out-1/slice/2"), "out-1");
  EXPECT_EQ(target_output("o:x"), "x");
}

}  // namespace
