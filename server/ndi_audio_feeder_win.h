#pragma once
// The NDI-audio feeder: a thread that renders the sound routed to each NDI output in 10 ms blocks,
// a little ahead of the picture, into the output's "-audio" ring, where the NDI sender picks it up
// together with the frames.
//
// Threads: start, stop, set_routes and set_sound_enabled on the main thread; the feeder thread reads
// the routes only under `routes_lock_`, working on its own copy whose shared references keep every
// ring mapped until its pass is over, however the outputs change meanwhile.
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "server/ndi_audio_feed.h"

class AudioDevice;
class EngineClock;
class Mixer;

class NdiAudioFeeder {
 public:
  NdiAudioFeeder(Mixer& mixer, AudioDevice& sound_card, const EngineClock& clock)
      : mixer_(mixer), sound_card_(sound_card), clock_(clock) {}
  ~NdiAudioFeeder() { stop(); }
  NdiAudioFeeder(const NdiAudioFeeder&) = delete;
  NdiAudioFeeder& operator=(const NdiAudioFeeder&) = delete;

  void start();
  // Stops and joins the thread; no block is written after it returns.
  void stop();
  // The NDI outputs that carry sound now; the rings of the old list are let go.
  void set_routes(std::vector<NdiAudioRoute> routes);
  // Sound off: the rings keep receiving blocks, of silence.
  void set_sound_enabled(bool on) { sound_enabled_.exchange(on); }
  // Engine time up to which NDI sound is rendered; -1 while no NDI output carries sound.
  double rendered_to() const { return rendered_to_.load(); }

 private:
  void run();

  Mixer& mixer_;
  AudioDevice& sound_card_;
  const EngineClock& clock_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sound_enabled_{true};
  std::atomic<double> rendered_to_{-1.0};
  std::mutex routes_lock_;
  std::vector<NdiAudioRoute> routes_;  // under routes_lock_
  double longest_period_ = 1.0 / 24.0;  // under routes_lock_
};
