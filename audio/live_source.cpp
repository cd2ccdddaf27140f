/*
 * Keeps one live sound's ring and the mapping from time to ring position that lets a reader on
 * another clock follow it. The constructor starts a thread that picks a back-end by name; the
 * back-end hands stamped blocks to write, which places them and updates the mapping. A reader
 * takes sync_state once, then calls read for each time it wants, lagging by an amount worked out
 * with delay and hold_delay. The samples and the head are atomics, while the mapping and the
 * status text share a mutex.
 */
#include "audio/live_source.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/clock.h"

namespace {

bool starts_with(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

LiveSource::LiveSource(std::string n) : name(std::move(n)), ring_(new std::atomic<float>[kLiveRingFrames * 2]) {
  for (int64_t i = 0; i < kLiveRingFrames * 2; ++i) ring_[i].store(0.0f, std::memory_order_relaxed);
  // Started last, once the ring is zeroed and every member exists, because the thread uses them at
  // once.
  thread_ = std::thread([this] { capture_main(); });
}

LiveSource::~LiveSource() {
  // The flag is set before the signal, so a thread woken by it finds the stop request.
  stop_.store(true);
  wake.signal();
  if (thread_.joinable()) thread_.join();
}

bool LiveSource::pause(unsigned ms) {
  if (stop_.load()) return true;
  wake.wait(ms);
  return stop_.load();
}

void LiveSource::capture_main() {
  if (starts_with(name, "app:") || starts_with(name, "in:") || starts_with(name, "ndi:")) {
    run_capture();
  } else if (name == "test:tone") {
    run_tone(false);
  } else if (name == "test:tone-drift") {
    run_tone(true);
  } else {
    set_status("unknown live sound " + name);
  }
}

// Waits until a block's 10 ms have passed before writing it, as a real capture would deliver it.
// The phase comes from the frame count k and not from t, so the 1000 Hz wave stays unbroken across
// blocks in the drifting case too, where 480 frames per 10.01 ms make about 47952 a second.
void LiveSource::run_tone(bool drift) {
  set_status("capturing");
  float block[480 * 2];
  double t = now_seconds();
  uint64_t k = 0;
  while (!stopping()) {
    const double next = t + 0.01;
    const double now = now_seconds();
    if (next > now && pause(static_cast<unsigned>((next - now) * 1000.0))) return;
    for (int i = 0; i < 480; ++i) {
      const double phase = 2.0 * 3.14159265358979323846 * 1000.0 * static_cast<double>(k + i) / 48000.0;
      const float v = 0.5f * static_cast<float>(std::sin(phase));
      block[2 * i] = v;
      block[2 * i + 1] = v;
    }
    write(block, 480, t);
    k += 480;
    // The drifting tone claims 10.01 ms for every 10 ms of sound, like a source whose clock runs slow.
    t = drift ? t + 0.01001 : next;
  }
}

// Blocks are appended without resampling; only the mapping bends. The error is how far the real
// write position lies from the one the mapping predicts for t, in frames, and its size picks
// between filling a gap, jumping and steering gently.
void LiveSource::write(const float* frames, uint32_t n, double t) {
  if (!live_time_usable(t)) return;
  int64_t b = head_.load(std::memory_order_relaxed);
  LiveSyncState s = sync_state();
  const double h = 48000.0 * t;
  double offset = 0.0, rate = 0.0;
  if (b == kNoFrame || !s.valid) {
    // The first block settles where the ring starts: t = 2.00001 gives h = 96000.48, so b = 96000
    // and the offset is -0.48.
    b = std::llround(h);
    offset = static_cast<double>(b) - h;
  } else {
    double actual = static_cast<double>(b) - h;
    const double predicted = s.offset + (t - s.time) * s.rate;
    double error = actual - predicted;
    // More than 20 ms too late. If 2400 frames were lost, the error is about -2400, 2400 silent
    // frames go in and the error falls to nearly zero. The fill stops at one full ring.
    if (error < -960.0) {
      // Frames were lost: the block was heard later than what is written accounts for.
      const int64_t z = std::min<int64_t>(std::llround(-error), kLiveRingFrames);
      for (int64_t i = 0; i < z; ++i) {
        // The second modulo keeps the slot in range for negative positions: -1 becomes 95999.
        const int64_t slot = ((b + i) % kLiveRingFrames + kLiveRingFrames) % kLiveRingFrames;
        ring_[2 * slot].store(0.0f, std::memory_order_relaxed);
        ring_[2 * slot + 1].store(0.0f, std::memory_order_relaxed);
      }
      b += z;
      actual = static_cast<double>(b) - h;
      error = actual - predicted;
    }
    // Beyond 100 ms the mapping jumps to the real position.
    if (std::fabs(error) > 4800.0) {
      offset = actual;
    } else {
      // Going on from the predicted offset avoids a step in what is heard. The rate would remove
      // the error in one second: 48 frames give 48 a second. The limit of 96 a second is 0.2 % of
      // the speed, so an error of 480 takes about five seconds.
      offset = predicted;
      rate = std::clamp(error, -96.0, 96.0);
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t slot = ((b + i) % kLiveRingFrames + kLiveRingFrames) % kLiveRingFrames;
    ring_[2 * slot].store(frames[2 * i], std::memory_order_relaxed);
    ring_[2 * slot + 1].store(frames[2 * i + 1], std::memory_order_relaxed);
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    sync_ = LiveSyncState{t, offset, rate, true};
  }
  // Released after the samples are stored, so a reader that sees the new head also sees the frames
  // below it.
  head_.store(b + n, std::memory_order_release);
}

LiveSyncState LiveSource::sync_state() {
  std::lock_guard<std::mutex> hold(lock_);
  return sync_;
}

void LiveSource::read(const LiveSyncState& sync, double t, unsigned channels, float* frame, float gain) const {
  const int64_t head = head_.load(std::memory_order_acquire);
  if (head == kNoFrame || !sync.valid || channels == 0) return;
  const double pos = (t - sync.time) * sync.rate + sync.offset + 48000.0 * t;
  const double fl = std::floor(pos);
  // The interpolation touches frames fl - 1 to fl + 2, and all four must lie between the oldest
  // kept frame and the head. The negated first test also turns away a position that is not a
  // number.
  if (!(fl + 2 < static_cast<double>(head)) || fl < static_cast<double>(head - (kLiveRingFrames - 2))) return;
  const int64_t i = static_cast<int64_t>(fl);
  const float f = static_cast<float>(pos - fl);
  const unsigned outs = channels < 2 ? 1 : 2;
  for (unsigned c = 0; c < outs; ++c) {
    float p[4];
    for (int k = 0; k < 4; ++k) {
      const int64_t slot = ((i - 1 + k) % kLiveRingFrames + kLiveRingFrames) % kLiveRingFrames;
      p[k] = ring_[2 * slot + c].load(std::memory_order_relaxed);
    }
    // A cubic through four neighbours: f = 0 gives exactly p[1], and f = 0.5 gives (9 (p[1] +
    // p[2]) - p[0] - p[3]) / 16.
    const float y = p[1] + 0.5f * f *
                               (p[2] - p[0] +
                                f * (2.0f * p[0] - 5.0f * p[1] + 4.0f * p[2] - p[3] +
                                     f * (3.0f * (p[1] - p[2]) + p[3] - p[0])));
    frame[c] += y * gain;
  }
}

// With ahead = 0 and pictures 1/30 s apart the result is 0.05 + 0.004 = 0.054 s. When neither
// jitter nor interval is known, a flat 60 ms is used and ahead plays no part.
double LiveSource::delay(double ahead, double interval) const {
  const double j = jitter.load();
  const double y = j > 0 ? j : interval > 0 ? interval : 0.0;
  if (!(y > 0)) return 0.06;
  return std::clamp(ahead + 1.5 * y + 0.004, 0.01, 0.5);
}

double LiveSource::hold_delay(double wanted) {
  double held = held_delay_.load();
  // A negative held value means none has been chosen yet. A wanted 0.054 gives 6.4 steps, rounded
  // up to 0.07; after that 0.03 changes nothing, while 0.015 lowers it to 0.03.
  if (held < 0 || wanted > held || wanted < held - 0.05) {
    // Whole 10 ms steps: a wanted value on an exact step must not gain a step from rounding noise.
    double steps = (wanted + 0.01) / 0.01;
    const double nearest = std::round(steps);
    if (std::fabs(steps - nearest) < 1e-6) steps = nearest;
    held = std::ceil(steps) / 100.0;
    held_delay_.store(held);
  }
  return held;
}

std::string LiveSource::status() {
  std::lock_guard<std::mutex> hold(lock_);
  return status_;
}

void LiveSource::set_status(const std::string& text) {
  std::lock_guard<std::mutex> hold(lock_);
  status_ = text;
}
