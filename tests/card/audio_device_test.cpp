// The sound card through Wine's PulseAudio driver (the null sink): the audio clock takes over from
// the system clock and hands back without a jump, runs at real-time rate, never goes backwards.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "base/clock.h"
#include "tests/card/wait_until.h"

namespace {

// Engine time against the system clock, and the card's state the clock was read in.
struct Sample {
  double clock;
  double now;
  bool running;
};

// A hand-over changes `running` and the clock's source under one lock, and both sources give the
// same value at that moment: across it the clock neither leaps ahead of the system clock nor stands
// still. Wine's driver moves the card's position a period at a time and, on a busy machine, late by
// tens of milliseconds, so the clock also steps while the card plays (measured up to 18 ms next to a
// hand-over and 147 ms elsewhere, at a load of 20 on 8 cores). So a change is judged only where this
// thread took the samples around it less than kClose apart: the card thread takes its next step a
// period after a take-over and none once it has seen a stop, so the change is alone there. Where this
// thread was held up across a change, that change proves nothing and the card is restarted for more.
// Judged so, changes measured under 0.1 ms at that load, and once 1.5 ms on a quiet machine (a step
// the card thread took as the stop came); a clock that skips the position's offset leaps a period (10 ms),
// one that carries the wrong offset over leaps by it, and one that goes back stands still.
constexpr double kClose = 0.001;
constexpr double kMaxLeap = 0.003;
constexpr double kMaxHold = 0.001;

struct ClockWatch {
  AudioDevice& dev;
  struct Change {
    bool to_card;
    double gap;        // between the samples around it
    double leap;       // how far the clock gained on the system clock across it
    double hold;       // how long the clock then stood still (a step back the never-backwards rule hides)
    double gap_after;  // to the sample after
  };
  std::vector<Change> changes;
  bool monotonic = true;
  Sample last{};
  bool have_last = false;
  Sample held{};       // first sample after the newest change, while the clock still shows its value
  bool holding = false;
  bool after_next = false;

  // A bracketed read: taken again when the system clock's reads around it are far apart (this
  // thread was preempted) or the card's state changed during it.
  Sample take() {
    Sample s{};
    for (int attempt = 0; attempt < 100; ++attempt) {
      const bool r = dev.running.load();
      const double before = now_seconds();
      s.clock = dev.clock();
      const double after = now_seconds();
      s.now = 0.5 * (before + after);
      s.running = r;
      if (after - before < 0.0003 && dev.running.load() == r) break;
    }
    return s;
  }
  void sample() {
    const Sample s = take();
    if (have_last) {
      if (s.clock < last.clock) monotonic = false;
      if (after_next) {
        changes.back().gap_after = s.now - last.now;
        after_next = false;
      }
      if (s.running != last.running) {
        changes.push_back({s.running, s.now - last.now, (s.clock - last.clock) - (s.now - last.now), 0.0, 1.0});
        held = s;
        holding = after_next = true;
      } else if (holding) {
        if (s.clock == held.clock)
          changes.back().hold = s.now - held.now;
        else
          holding = false;
      }
    }
    last = s;
    have_last = true;
  }
  // Samples back to back until `until` holds or the time is up; true when it held.
  template <class F>
  bool watch(double seconds, F until) {
    const double end = now_seconds() + seconds;
    while (now_seconds() < end) {
      sample();
      if (until()) return true;
    }
    return false;
  }
  void watch_for(double seconds) {
    watch(seconds, [] { return false; });
  }
  // Samples back to back while another thread runs `action` (which blocks while the card thread ends).
  template <class F>
  void watch_during(F action) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      action();
      done.store(true);
    });
    watch(kPatience, [&] { return done.load(); });
    t.join();
  }
  static bool close(const Change& c) { return c.gap < kClose && c.gap_after < kClose; }
  // The changes of that direction from the `first` on that were sampled closely enough to judge.
  int close_changes(bool to_card, size_t first = 0) const {
    int n = 0;
    for (size_t i = first; i < changes.size(); ++i) n += changes[i].to_card == to_card && close(changes[i]);
    return n;
  }
};

TEST(Card, AudioClockTakesOverAndHandsBackWithoutJumps) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  ClockWatch w{dev, {}};
  w.sample();
  dev.start("");
  ASSERT_TRUE(w.watch(kPatience, [&] { return dev.running.load(); })) << dev.message();
  w.watch_for(0.02);
  EXPECT_GT(dev.rate(), 0u);
  EXPECT_EQ(dev.channels(), 2u);
  EXPECT_FALSE(dev.device_label().empty());

  // Rate while the card plays, between two bracketed samples; samples every millisecond between
  // them would show the card stopping on its own.
  const Sample a = w.take();
  const double until = now_seconds() + 2.0;
  while (now_seconds() < until) {
    w.sample();
    Sleep(1);
  }
  const Sample b = w.take();
  // Wine's driver advances its position one period per timer tick, and the ticks slip on a busy
  // machine: measured 0.89 to 0.95 of real time on a quiet one, down to 0.61 at a load of 20 on
  // 8 cores. A wrong unit (bytes for frames) would be off by a factor of 8 or more.
  const double rate = (b.clock - a.clock) / (b.now - a.now);
  EXPECT_GT(rate, 0.3);
  EXPECT_LT(rate, 1.02);
  // The last frame handed to the card is heard after now, by about the buffer (20 to 30 ms). On a
  // busy machine the card thread runs late: the clock then passes what it has handed over (the
  // median of 21 readings measured -44 ms at a load of 20) or stands while Wine's position lags. So
  // the largest of bracketed readings over a quarter of a second is ahead of the clock (a stream
  // clock that is the clock never is), and their median is not far ahead (one in the wrong unit is).
  std::vector<double> latencies;
  while (latencies.size() < 41) {
    const double before = now_seconds();
    const double heard = dev.stream_clock();
    const double now = dev.clock();
    if (now_seconds() - before < 0.0003) latencies.push_back(heard - now);
    Sleep(5);
  }
  std::nth_element(latencies.begin(), latencies.begin() + 20, latencies.end());
  EXPECT_GT(*std::max_element(latencies.begin(), latencies.end()), 0.0);
  EXPECT_LT(latencies[20], 0.2);

  // Restart on the same output: handed back to the system clock and taken over again, as often as it
  // takes to watch both closely (at a load of 20 on 8 cores about one change in five is; the first
  // take-over had no offset to carry over).
  int restarts = 0;
  while (restarts < 100 && (w.close_changes(true, 1) < 1 || w.close_changes(false) < 1)) {
    w.watch_during([&] { dev.start(""); });
    ASSERT_TRUE(w.watch(kPatience, [&] { return dev.running.load(); }));
    w.watch_for(0.02);
    ++restarts;
  }
  // Stop: the system clock goes on from the audio clock's value.
  w.watch_during([&] { dev.stop(); });
  EXPECT_FALSE(dev.running.load());
  w.watch_for(0.02);

  EXPECT_EQ(w.changes.size(), 2u * restarts + 2);  // start, each restart off and on, stop
  EXPECT_GE(w.close_changes(true, 1), 1);
  EXPECT_GE(w.close_changes(false), 1);
  for (size_t i = 0; i < w.changes.size(); ++i) {
    const ClockWatch::Change& c = w.changes[i];
    if (!ClockWatch::close(c)) continue;
    const char* what = c.to_card ? "taking over" : "handing back";
    EXPECT_LT(c.leap, kMaxLeap) << "the clock jumped ahead " << what << " (change " << i << ")";
    EXPECT_LT(c.hold, kMaxHold) << "the clock stood still after " << what << " (change " << i << ")";
  }
  EXPECT_TRUE(w.monotonic);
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
