/*
 * Checks the cross-fade opacity curve and the percentile figures with their JSON text, against
 * values worked out by hand.
 */
#include "app/play_math.h"

#include <gtest/gtest.h>

TEST(CrossfadeOpacity, TriangleWave) {
  struct Case {
    double t, half, want;
  };
  const Case cases[] = {
      {0.0, 4.0, 0.0}, {2.0, 4.0, 0.5}, {4.0, 4.0, 1.0}, {6.0, 4.0, 0.5}, {8.0, 4.0, 0.0}, {9.0, 4.0, 0.25},
      // Half periods below 0.1 s count as 0.1 s.
      {0.05, 0.0, 0.5}, {0.1, -3.0, 1.0}, {0.2, 0.0, 0.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(crossfade_opacity(c.t, c.half), c.want, 1e-5) << c.t << " " << c.half;
}

TEST(Percentiles, NearestRankAndJson) {
  EXPECT_EQ(percentile({}, 0.99), 0.0f);
  EXPECT_EQ(percentile({5.0f}, 0.5), 5.0f);
  std::vector<float> ms;
  for (int i = 100; i >= 1; --i) ms.push_back(static_cast<float>(i));  // unsorted on purpose
  EXPECT_EQ(percentile(ms, 0.5), 51.0f);   // element round(99 * 0.5) = 50 of 1..100
  EXPECT_EQ(percentile(ms, 0.99), 99.0f);  // element round(99 * 0.99) = 98
  std::string out;
  percentile_json(out, "decode_ms", {});
  EXPECT_EQ(out, "\"decode_ms\": {\"p50\": 0.000, \"p99\": 0.000, \"max\": 0.000, \"n\": 0}");
  out.clear();
  // Sorted, these are 1, 2.5 and 7.25: p50 takes element round(2 * 0.5) = 1, p99 element
  // round(1.98) = 2.
  percentile_json(out, "x", {2.5f, 1.0f, 7.25f});
  EXPECT_EQ(out, "\"x\": {\"p50\": 2.500, \"p99\": 7.250, \"max\": 7.250, \"n\": 3}");
}
