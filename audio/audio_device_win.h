#pragma once
// The sound card: plays the mixer's route "card" on a Windows output through WASAPI (shared mode,
// event-driven) on a thread of its own, and keeps the audio clock, the engine's time base. While no
// card plays, the clock runs on now_seconds plus an offset; the two hand over without a jump.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

class Mixer;
struct tWAVEFORMATEX;

// How the card wants its samples: 32-bit float, or signed little-endian integers of `bits`.
struct CardSampleFormat {
  bool is_float = true;
  unsigned bits = 32;
};

// True when the device's mix format is one we write (float 32, PCM 16/24/32, also extensible).
bool card_sample_format(const tWAVEFORMATEX& format, CardSampleFormat* out);

// Float samples to integers of 16, 24 or 32 bits: clamped to [-1, 1], scaled by the largest positive
// value and rounded half away from zero, so -1.0 becomes -32767, not -32768.
void float_to_pcm(const float* in, size_t count, unsigned bits, uint8_t* out);

class AudioDevice {
 public:
  explicit AudioDevice(Mixer* mixer);
  ~AudioDevice();
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;

  // Plays on the output of that friendly name (any letter case); empty: the default output.
  // Restarts the output when it already plays.
  void start(const std::string& name);
  void stop();

  // Engine time now; never smaller than a value it returned before.
  double clock();
  // Engine time at which the last frame handed to the card will be heard (the clock while not running).
  double stream_clock();
  std::string device_label();
  unsigned rate();
  unsigned channels();
  // Takes the pending operator message (each text once); empty when there is none.
  std::string message();

  std::atomic<bool> running{false};  // the clock follows the card
  std::atomic<uint64_t> underruns{0};

 private:
  void output_main();
  void set_message(const std::string& text);
  // The stream ended: the clock goes on from its current value at the system clock's rate.
  void hand_over_to_system_clock();
  // Waits on stop_event_; true when a stop was asked for.
  bool pause(unsigned ms);

  Mixer* mixer_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  void* stop_event_ = nullptr;  // manual-reset event: every stop request, reset by start
  std::string wanted_;          // set only while no thread runs

  std::mutex lock_;  // the fields below
  double stream_base_ = 0.0;    // engine time of frame 0 of the current stream
  double system_offset_ = 0.0;  // clock = now_seconds + this while not running
  double position_ = 0.0;       // last device play position, seconds
  double position_time_ = 0.0;  // now_seconds time of that position
  double written_ = 0.0;        // seconds handed to the card since the stream started
  double last_clock_ = -std::numeric_limits<double>::infinity();
  std::string label_;
  unsigned rate_ = 0;
  unsigned channels_ = 0;
  std::string message_;
  std::string last_message_;
};
