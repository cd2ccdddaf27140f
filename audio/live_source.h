#pragma once
// One live sound (another program, an audio input, an NDI receiver's ring or a test tone): a capture
// thread writes 48 kHz stereo float blocks into a 2-second ring, stamped with the now_seconds time at
// which they were heard; the mixer reads the ring at any now_seconds time, a chosen delay behind.
// A smoothed mapping from time to ring position absorbs clock drift and fills lost frames with silence.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

constexpr uint32_t kLiveRate = 48000;
constexpr int64_t kLiveRingFrames = 96000;

// A stamp LiveSource::write can place: a finite now_seconds time within about 30 years of the clock's
// start, so that 48000 x t and the ring positions after it stay far inside 64 bits.
constexpr double kLiveLatestTime = 1e9;
inline bool live_time_usable(double t) { return t >= -kLiveLatestTime && t <= kLiveLatestTime; }

// Ring index of time t: 48000 * t + offset + (t - time) * rate.
struct LiveSyncState {
  double time = 0.0;    // now_seconds stamp of the first frame of the last block written
  double offset = 0.0;  // ring index minus 48000 * time, at time
  double rate = 0.0;    // frames per second the offset moves from time on, within +-96
  bool valid = false;   // a block has been written
};

// What the capture thread's pauses wait on; signalled when the source is being destroyed. On Windows it
// is an auto-reset Win32 event, so a back-end can wait on it together with its capture event.
class LiveWake {
 public:
  LiveWake();
  ~LiveWake();
  LiveWake(const LiveWake&) = delete;
  LiveWake& operator=(const LiveWake&) = delete;
  void signal();
  void wait(unsigned ms);  // returns early when signalled, taking the signal
  void* native_handle() const { return event_; }  // the Win32 event; null elsewhere

 private:
  void* event_ = nullptr;
  std::mutex lock_;  // the portable form
  std::condition_variable cv_;
  bool signalled_ = false;
};

class LiveSource {
 public:
  // Starts the capture thread for the back-end the name selects.
  explicit LiveSource(std::string name);
  ~LiveSource();
  LiveSource(const LiveSource&) = delete;
  LiveSource& operator=(const LiveSource&) = delete;

  // Capture thread only: appends `count` (> 0) stereo frames whose first was heard at time t. A block
  // whose time is not usable is dropped: the next good block finds it as a gap.
  void write(const float* frames, uint32_t count, double t);
  LiveSyncState sync_state();
  // Adds the ring's frame at time t, interpolated, times gain, into frame[0] and (for two or more
  // channels) frame[1]. Adds nothing when the frames needed are not in the ring. No lock, no allocation.
  void read(const LiveSyncState& sync, double t, unsigned channels, float* frame, float gain) const;
  // How far behind real time to read: pictures `ahead` of the audio clock plus room for the arrival
  // jitter or the live picture's frame `interval`.
  double delay(double ahead, double interval) const;
  // The delay in 10 ms steps: rises at once, falls only when at least 50 ms less is wanted.
  double hold_delay(double wanted);
  std::string status();
  void set_status(const std::string& text);

  double last_used = 0.0;  // the mixer's last request; only under the mixer's sources lock
  const std::string name;
  std::atomic<double> jitter{0.0};  // arrival jitter an NDI receiver reports; 0 = none

  // For the back-ends on the capture thread: stop was asked for.
  bool stopping() const { return stop_.load(); }
  // Waits up to ms milliseconds or until the source is being destroyed; true when stop was asked for.
  bool pause(unsigned ms);
  LiveWake wake;  // back-ends that wait on their own events too wait on wake.native_handle()

 private:
  static constexpr int64_t kNoFrame = std::numeric_limits<int64_t>::min();

  void capture_main();
  void run_tone(bool drift);
  // The device back-ends ("app:", "in:", "ndi:"), provided by the platform's capture file.
  void run_capture();
  void run_app(const std::wstring& program);
  void run_input(const std::string& device);
  void run_ndi(const std::wstring& mapping);

  // Samples are atomics (relaxed, plain loads and stores on the usual machines) so that a reader lagging
  // nearly the whole ring behind reads an old sample rather than racing with the writer.
  std::unique_ptr<std::atomic<float>[]> ring_;
  std::atomic<int64_t> head_{kNoFrame};  // absolute index one past the newest frame
  std::atomic<double> held_delay_{-1.0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;  // guards sync_ and status_
  LiveSyncState sync_;
  std::string status_ = "starting";
  std::thread thread_;
};
