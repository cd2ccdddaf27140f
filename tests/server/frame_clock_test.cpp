// The engine's frame clock: picture-time smoothing, refreshes adding up to frames, pacing choice,
// picture lead and period.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/frame_clock.h"

namespace {

constexpr double P = 1.0 / 60.0;

TEST(SmoothPictureTime, KeepsFramesWholePeriodsApartAndCorrectsTwoPercent) {
  const double p = 100.0;
  struct Case {
    const char* what;
    double t;
    double want;
  };
  const std::vector<Case> cases = {
      {"on the grid", p + P, p + P},
      {"0.3 periods late", p + 1.3 * P, p + P + 0.02 * 0.3 * P},
      {"0.3 periods early", p + 0.7 * P, p + P - 0.02 * 0.3 * P},
      {"0.49 periods late", p + 1.49 * P, p + P + 0.02 * 0.49 * P},
      {"2.1 periods after", p + 2.1 * P, p + 2 * P + 0.02 * 0.1 * P},
      {"one frame missed, a bit early", p + 1.8 * P, p + 2 * P - 0.02 * 0.2 * P},
      {"8.2 periods after", p + 8.2 * P, p + 8 * P + 0.02 * 0.2 * P},
      {"8.6 periods: beyond eight", p + 8.6 * P, p + 8.6 * P},
      {"a jump of 30 periods", p + 30 * P, p + 30 * P},
      {"0.2 periods after: no whole period", p + 0.2 * P, p + 0.2 * P},
      {"a little backwards: held", p - 3 * P, p},
      {"eight periods back: held", p - 8 * P, p},
      {"the clock starting over", p - 9 * P, p - 9 * P},
      {"a jump back of a minute", p - 60.0, p - 60.0},
  };
  for (const Case& c : cases) EXPECT_NEAR(smooth_picture_time(c.t, p, P), c.want, 1e-9) << c.what;
}

TEST(SmoothPictureTime, PicturesNeverStepBackWhenFramesBunch) {
  // Raw times of ticks that bunch up on a busy machine: the second frame is pulled forward onto the
  // grid, the third comes before that. Any period, any start, any bunching: no picture earlier
  // than the one before it.
  for (double period : {1.0 / 24, 1.0 / 30, 1.0 / 60, 1.0 / 144}) {
    for (double first : {0.1, 0.3, 0.5}) {
      for (double second : {0.05, 0.1, 0.2, 0.45}) {
        const double raw[] = {10.0, 10.0 + first * period, 10.0 + (first + second) * period,
                              10.0 + (first + second + 1.0) * period};
        double previous = 0.0;
        for (double r : raw) {
          const double t = smooth_picture_time(r, previous, period);
          EXPECT_GE(t, previous) << period << " " << first << " " << second << " at " << r;
          previous = t;
        }
      }
    }
  }
}

TEST(SmoothPictureTime, LeavesTimesAloneWithoutAUsablePeriodOrPreviousFrame) {
  const double t = 50.0 + 1.3 * P;
  EXPECT_EQ(smooth_picture_time(t, 0.0, P), t) << "first frame";
  EXPECT_EQ(smooth_picture_time(t, -1.0, P), t);
  for (double period : {0.0, 0.001, 0.002, 0.2, 0.5, -P})
    EXPECT_EQ(smooth_picture_time(t, 50.0, period), t) << period;
}

TEST(SmoothPictureTime, JitteryClockGivesEvenlySpacedPictures) {
  // A clock that jitters by up to a fifth of a period, with one dropped frame: the pictures stay
  // whole periods apart within 1 % and never drift from the clock by more than half a period.
  double previous = 0.0;
  double raw_previous = 0.0;
  const double start = 10.0;
  int frame = 0;
  for (int n = 0; n < 600; ++n) {
    frame += n == 300 ? 2 : 1;
    const double noise = 0.2 * P * std::sin(n * 1.7) * std::cos(n * 0.31);
    const double raw = start + frame * P + noise;
    const double t = smooth_picture_time(raw, previous, P);
    if (n > 0) {
      const double whole = std::round((raw - raw_previous) / P);
      EXPECT_NEAR(t - previous, whole * P, 0.01 * P) << n;
      EXPECT_LT(std::fabs(t - raw), 0.5 * P) << n;
    }
    previous = t;
    raw_previous = raw;
  }
}

// Refreshes seen before each of `frames` frames, one refresh per wait, as the screen-paced loop
// counts them (the accumulator starts full).
std::vector<int> refreshes_per_frame(double hz, double rate, int frames) {
  double accumulator = 1.0;
  const double step = refresh_step(rate, hz);
  std::vector<int> out;
  int waited = 0;
  while (static_cast<int>(out.size()) < frames) {
    ++waited;
    if (add_refreshes(accumulator, 1, step)) {
      out.push_back(waited);
      waited = 0;
    }
  }
  return out;
}

TEST(RefreshAccumulator, ScreenRefreshesMakeFramesAtThePaceRate) {
  struct Case {
    double hz;
    double rate;
    std::vector<int> steady;  // refreshes per frame once under way, repeating
  };
  const std::vector<Case> cases = {
      {60, 60, {1}}, {60, 30, {2}}, {60, 24, {3, 2}}, {60, 120, {1}}, {50, 25, {2}}, {60, 20, {3}},
  };
  for (const Case& c : cases) {
    const std::vector<int> got = refreshes_per_frame(c.hz, c.rate, 40);
    // From the fourth frame on, the pattern repeats.
    for (size_t i = 3; i < got.size(); ++i) {
      const size_t phase = (i - 3) % c.steady.size();
      EXPECT_EQ(got[i], c.steady[phase]) << c.hz << " Hz at " << c.rate << " fps, frame " << i;
    }
  }
  // Whatever the ratio, a second of refreshes makes a second of frames.
  for (const auto& [hz, rate] : std::vector<std::pair<double, double>>{{144, 60}, {60, 24}, {75, 50}, {59.94, 25}}) {
    double accumulator = 1.0;
    int frames = 0;
    const double step = refresh_step(rate, hz);
    for (int i = 0; i < static_cast<int>(std::round(hz * 10)); ++i) frames += add_refreshes(accumulator, 1, step);
    EXPECT_NEAR(frames, rate * 10, 1.0) << hz << " Hz at " << rate << " fps";
  }
}

TEST(RefreshAccumulator, UnobservedRefreshesCountAtOnceButMakeOneFrame) {
  double accumulator = 0.2;
  EXPECT_FALSE(add_refreshes(accumulator, 0, 0.4));
  EXPECT_DOUBLE_EQ(accumulator, 0.2);
  EXPECT_TRUE(add_refreshes(accumulator, 3, 0.4));  // 1.4: one frame now, 0.4 left
  EXPECT_NEAR(accumulator, 0.4, 1e-12);
  // Far behind: one frame now and at most one frame's worth kept, not a burst.
  accumulator = 0.0;
  EXPECT_TRUE(add_refreshes(accumulator, 10, 1.0));
  EXPECT_DOUBLE_EQ(accumulator, 1.0);
  // Rounding just short of a whole frame still makes it.
  accumulator = 0.9999995;
  EXPECT_TRUE(add_refreshes(accumulator, 0, 0.5));
  EXPECT_LT(accumulator, 0.0 + 1e-6);
}

TEST(RefreshAccumulator, StepAndTimeOutForUnknownAndSlowScreens) {
  struct Case {
    double hz;
    double rate;
    double step;
    uint32_t timeout;
  };
  const std::vector<Case> cases = {
      {60, 24, 0.4, 50}, {30, 24, 0.8, 100}, {24, 60, 1.0, 125}, {144, 60, 60.0 / 144, 50},
      {0, 24, 1.0, 3000},  // not known: 1 Hz
      {0.5, 0.25, 0.25, 3000},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(refresh_step(c.rate, c.hz), c.step, 1e-12) << c.hz;
    EXPECT_EQ(refresh_timeout_ms(c.hz), c.timeout) << c.hz;
  }
}

TEST(PaceMode, WhoPacesTheLoop) {
  struct Case {
    const char* what;
    PaceInputs in;
    PaceMode want;
  };
  auto in = [](bool refresh_paced, bool hidden, bool fallback, bool window, bool has_output, double rate) {
    PaceInputs p;
    p.refresh_paced = refresh_paced;
    p.outputs_hidden = hidden;
    p.fallback = fallback;
    p.first_is_window = window;
    p.first_has_output = has_output;
    p.composition_rate = rate;
    return p;
  };
  const std::vector<Case> cases = {
      {"no outputs", in(false, false, false, false, false, 0), PaceMode::pacer},
      {"offscreen first", in(false, false, false, false, true, 0), PaceMode::first_output},
      {"offscreen first, rate asked", in(false, false, false, false, true, 30), PaceMode::pacer},
      {"offscreen first, hidden", in(false, true, false, false, true, 0), PaceMode::pacer},
      {"window without refreshes", in(false, false, false, true, true, 0), PaceMode::pacer},
      {"window with refreshes", in(true, false, false, true, true, 0), PaceMode::screen},
      {"window with refreshes, rate asked", in(true, false, false, true, true, 24), PaceMode::screen},
      {"window that stopped refreshing", in(true, false, true, true, true, 0), PaceMode::fallback},
      {"window hidden", in(true, true, false, true, true, 0), PaceMode::pacer},
      {"hidden during a fallback", in(true, true, true, true, true, 0), PaceMode::pacer},
  };
  for (const Case& c : cases) EXPECT_EQ(pace_mode(c.in), c.want) << c.what;
}

TEST(PictureLead, PresentLatencyThenRefreshPeriodThenFrameInterval) {
  auto in = [](bool window, double latency, double age, bool refresh_paced, bool hidden, double hz) {
    LeadInputs l;
    l.first_is_window = window;
    l.present_latency = latency;
    l.present_latency_age = age;
    l.refresh_paced = refresh_paced;
    l.outputs_hidden = hidden;
    l.screen_hz = hz;
    l.frame_interval = 0.025;
    return l;
  };
  struct Case {
    const char* what;
    LeadInputs in;
    double want;
  };
  const std::vector<Case> cases = {
      {"no window first", in(false, 0.03, 0.1, true, false, 60), 0.0},
      {"fresh latency", in(true, 0.03, 1.9, true, false, 60), 0.03},
      {"stale latency", in(true, 0.03, 2.0, true, false, 60), 1.0 / 60},
      {"not measured, paced by 50 Hz", in(true, 0.0, 0.0, true, false, 50), 0.02},
      {"refreshes not counted", in(true, 0.0, 0.0, false, false, 60), 0.025},
      {"hidden", in(true, 0.0, 0.0, true, true, 60), 0.025},
      {"screen rate unknown", in(true, 0.0, 0.0, true, false, 1.0), 0.025},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(picture_lead_of(c.in), c.want) << c.what;
}

TEST(PicturePeriod, ScreenRateWhileItPacesElseTheTicksEstimate) {
  EXPECT_DOUBLE_EQ(picture_period(0.0, 0.017, false, false, 60), 0.017);
  EXPECT_DOUBLE_EQ(picture_period(0.0166, 0.017, false, false, 60), 0.0166);
  EXPECT_DOUBLE_EQ(picture_period(0.0166, 0.017, true, false, 24), 1.0 / 24);
  EXPECT_DOUBLE_EQ(picture_period(0.0166, 0.017, true, true, 24), 0.0166);
  EXPECT_DOUBLE_EQ(picture_period(0.0166, 0.017, true, false, 0), 0.0166);
}

}  // namespace
