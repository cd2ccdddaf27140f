// The sound card through Wine's PulseAudio driver (the null sink): the audio clock takes over from
// the system clock and hands back without a jump, runs at real-time rate, never goes backwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "audio/audio_device.h"
#include "audio/mixer.h"
#include "show/process_helpers.h"

namespace {

// tools/test runs these with PulseAudio's null sink unless told there is none.
bool no_pulse() {
  const char* v = std::getenv("NUVRA_NO_PULSE");
  return v && std::string(v) == "1";
}

// Samples the clock about every millisecond; notes how far it ever leapt ahead of the system clock
// between two samples and the longest real time during which it stood still (a step back that the
// never-backwards rule hides).
struct ClockWatch {
  AudioDevice& dev;
  double last_clock = NAN;
  double last_now = NAN;
  double still_since = NAN;
  double max_leap = 0.0;
  double max_hold = 0.0;
  bool backwards = false;

  void reset() {
    max_leap = max_hold = 0.0;
    last_clock = NAN;
  }
  void sample() {
    const double c = dev.clock();
    const double n = now_seconds();
    if (!std::isnan(last_clock)) {
      if (c < last_clock) backwards = true;
      max_leap = std::max(max_leap, (c - last_clock) - (n - last_now));
      if (c == last_clock) {
        max_hold = std::max(max_hold, n - still_since);
      } else {
        still_since = n;
      }
    } else {
      still_since = n;
    }
    last_clock = c;
    last_now = n;
  }
  template <class F>
  bool watch(double seconds, F until) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
      sample();
      if (until()) return true;
      Sleep(1);
    }
    return false;
  }
};

// Wine's driver reports its position one 10 ms period at a time, so between two reports the
// extrapolated clock may run ahead of the next one by part of a period and then wait for it.
constexpr double kMaxLeap = 0.003;
constexpr double kMaxHold = 0.015;

TEST(Card, AudioClockTakesOverAndHandsBackWithoutJumps) {
  if (no_pulse()) GTEST_SKIP() << "no PulseAudio";
  Mixer mixer;
  AudioDevice dev(&mixer);
  ClockWatch w{dev};
  w.sample();
  dev.start("");
  ASSERT_TRUE(w.watch(3.0, [&] { return dev.running.load(); })) << dev.message();
  EXPECT_LT(w.max_leap, kMaxLeap) << "leap when the card started";
  EXPECT_LT(w.max_hold, kMaxHold) << "held when the card started";
  EXPECT_GT(dev.rate(), 0u);
  EXPECT_EQ(dev.channels(), 2u);
  EXPECT_FALSE(dev.device_label().empty());

  // Real-time rate while the card plays.
  const double c0 = dev.clock(), n0 = now_seconds();
  w.reset();
  w.watch(2.0, [] { return false; });
  const double c1 = dev.clock(), n1 = now_seconds();
  // Wine's driver advances its position one period per timer tick, and the ticks slip on a busy
  // machine (measured 0.78 to 0.97 of real time); a wrong unit would be off by a factor of 8 or more.
  const double rate = (c1 - c0) / (n1 - n0);
  EXPECT_GT(rate, 0.6);
  EXPECT_LT(rate, 1.02);
  EXPECT_LT(w.max_leap, kMaxLeap) << "leap while playing";
  const double latency = dev.stream_clock() - dev.clock();
  EXPECT_GT(latency, 0.0);
  EXPECT_LT(latency, 0.2);

  // Restart on the same output: handed back to the system clock and taken over again.
  w.reset();
  dev.start("");
  ASSERT_TRUE(w.watch(3.0, [&] { return dev.running.load(); }));
  w.watch(0.3, [] { return false; });
  EXPECT_LT(w.max_leap, kMaxLeap) << "leap at a restart";
  EXPECT_LT(w.max_hold, kMaxHold) << "held at a restart";

  // Stop: the system clock goes on from the audio clock's value.
  w.reset();
  w.sample();
  dev.stop();
  EXPECT_FALSE(dev.running.load());
  w.watch(0.3, [] { return false; });
  EXPECT_LT(w.max_leap, kMaxLeap) << "leap at the stop";
  EXPECT_LT(w.max_hold, kMaxHold) << "held at the stop";
  EXPECT_FALSE(w.backwards);
  EXPECT_EQ(dev.message(), "");
}

TEST(Card, OutputIsFoundByNameInAnyLetterCase) {
  if (no_pulse()) GTEST_SKIP() << "no PulseAudio";
  Mixer mixer;
  AudioDevice dev(&mixer);
  dev.start("");
  const double until = now_seconds() + 3.0;
  while (!dev.running.load() && now_seconds() < until) Sleep(5);
  ASSERT_TRUE(dev.running.load());
  const std::string label = dev.device_label();
  std::string upper = label, lower = label;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& name : {upper, lower}) {
    dev.start(name);
    const double end = now_seconds() + 3.0;
    while (!dev.running.load() && now_seconds() < end) Sleep(5);
    EXPECT_TRUE(dev.running.load()) << name;
    EXPECT_EQ(dev.device_label(), label) << name;
  }
  dev.start("No Such Output");
  std::string m;
  const double end = now_seconds() + 2.0;
  while (m.empty() && now_seconds() < end) {
    m = dev.message();
    Sleep(5);
  }
  EXPECT_EQ(m, "The audio output \"No Such Output\" is not connected: playing without sound");
  EXPECT_FALSE(dev.running.load());
}

}  // namespace
