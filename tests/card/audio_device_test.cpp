// The sound card through Wine's PulseAudio driver (the null sink): the audio clock takes over from
// the system clock and hands back without a jump, runs at real-time rate, never goes backwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "base/clock.h"

namespace {

// How long the card may take to start: the wait ends as soon as it plays, and on a busy machine
// Wine's driver takes seconds to open a stream.
constexpr double kPatience = 30.0;

template <class F>
bool wait_until(double seconds, F condition) {
  const double until = now_seconds() + seconds;
  while (now_seconds() < until) {
    if (condition()) return true;
    Sleep(5);
  }
  return condition();
}

// Engine time sampled against the system clock, with the card's state read just before.
struct Sample {
  double clock;
  double now;
  bool running;
};

struct ClockWatch {
  AudioDevice& dev;
  std::vector<Sample> samples;

  // A sample whose clock read was preempted would show a leap that the clock never made: the read
  // is bracketed by the system clock and taken again when the bracket is wide.
  void sample() {
    bool r = false;
    double c = 0.0, before = 0.0, after = 0.0;
    for (int attempt = 0; attempt < 20; ++attempt) {
      r = dev.running.load();
      before = now_seconds();
      c = dev.clock();
      after = now_seconds();
      if (after - before < 0.0003) break;
    }
    samples.push_back({c, 0.5 * (before + after), r});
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
  bool monotonic() const {
    for (size_t i = 1; i < samples.size(); ++i)
      if (samples[i].clock < samples[i - 1].clock) return false;
    return true;
  }
  // How far the clock gained on the system clock from sample i - 1 to i.
  double leap(size_t i) const {
    return (samples[i].clock - samples[i - 1].clock) - (samples[i].now - samples[i - 1].now);
  }
  // How long the clock stood still from sample i on: a step back that the never-backwards rule hides.
  double hold(size_t i) const {
    size_t j = i;
    while (j + 1 < samples.size() && samples[j + 1].clock == samples[i].clock) ++j;
    return samples[j].now - samples[i].now;
  }
  // The largest leap and hold next to every change of `running` (the state is read just before the
  // clock, so the change may show one sample late).
  void around_changes(double* max_leap, double* max_hold, int* changes) const {
    *max_leap = *max_hold = 0.0;
    *changes = 0;
    for (size_t i = 1; i < samples.size(); ++i) {
      if (samples[i].running == samples[i - 1].running) continue;
      ++*changes;
      for (size_t k = i > 2 ? i - 2 : 1; k <= i + 1 && k < samples.size(); ++k) {
        *max_leap = std::max(*max_leap, leap(k));
        *max_hold = std::max(*max_hold, hold(k));
      }
    }
  }
};

// At a hand-over the clock may differ from the one it replaces by the time the card thread takes
// between its reads; Wine's driver reports positions a period at a time.
constexpr double kMaxLeap = 0.003;
constexpr double kMaxHold = 0.008;

TEST(Card, AudioClockTakesOverAndHandsBackWithoutJumps) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  ClockWatch w{dev, {}};
  w.sample();
  dev.start("");
  ASSERT_TRUE(w.watch(kPatience, [&] { return dev.running.load(); })) << dev.message();
  w.watch(0.05, [] { return false; });
  EXPECT_GT(dev.rate(), 0u);
  EXPECT_EQ(dev.channels(), 2u);
  EXPECT_FALSE(dev.device_label().empty());

  // Rate while the card plays, between two bracketed samples.
  const size_t first = w.samples.size() - 1;
  w.watch(2.0, [] { return false; });
  const Sample& a = w.samples[first];
  const Sample& b = w.samples.back();
  // Wine's driver advances its position one period per timer tick, and the ticks slip on a busy
  // machine (measured 0.78 to 0.97 of real time); a wrong unit would be off by a factor of 8 or more.
  const double rate = (b.clock - a.clock) / (b.now - a.now);
  EXPECT_GT(rate, 0.6);
  EXPECT_LT(rate, 1.02);
  const double latency = dev.stream_clock() - dev.clock();
  EXPECT_GT(latency, 0.0);
  EXPECT_LT(latency, 0.2);

  // Restart on the same output: handed back to the system clock and taken over again.
  dev.start("");
  ASSERT_TRUE(w.watch(kPatience, [&] { return dev.running.load(); }));
  w.watch(0.05, [] { return false; });
  // Stop: the system clock goes on from the audio clock's value (stop() waits for the thread, so the
  // change lies between two samples).
  dev.stop();
  EXPECT_FALSE(dev.running.load());
  w.watch(0.1, [] { return false; });

  double leap = 0.0, hold = 0.0;
  int changes = 0;
  w.around_changes(&leap, &hold, &changes);
  EXPECT_EQ(changes, 4);  // start, restart (off and on), stop
  EXPECT_LT(leap, kMaxLeap) << "the clock jumped ahead at a hand-over";
  EXPECT_LT(hold, kMaxHold) << "the clock stood still after a hand-over (it would have gone back)";
  EXPECT_TRUE(w.monotonic());
  EXPECT_EQ(dev.message(), "");
}

TEST(Card, OutputIsFoundByNameInAnyLetterCase) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  dev.start("");
  ASSERT_TRUE(wait_until(kPatience, [&] { return dev.running.load(); })) << dev.message();
  const std::string label = dev.device_label();
  std::string upper = label, lower = label;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const std::string& name : {upper, lower}) {
    dev.start(name);
    EXPECT_TRUE(wait_until(kPatience, [&] { return dev.running.load(); })) << name;
    EXPECT_EQ(dev.device_label(), label) << name;
  }
  dev.start("No Such Output");
  std::string m;
  wait_until(kPatience, [&] { return !(m = dev.message()).empty(); });
  EXPECT_EQ(m, "The audio output \"No Such Output\" is not connected: playing without sound");
  EXPECT_FALSE(dev.running.load());
}

}  // namespace
