/*
 * Runs a thread that keeps the sound rings of the NDI outputs filled slightly ahead of the audio
 * clock. Each pass copies the routes under the lock, works out a target time from the clock and
 * the picture lead, and renders the blocks still lacking into every ring. The main thread swaps
 * routes and switches sound without waiting for a pass to end.
 */
#include "server/ndi_audio_feeder_win.h"

#include <windows.h>
#include <avrt.h>

#include <vector>

#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "audio/ndi_audio_shm.h"
#include "server/engine_clock_win.h"

void NdiAudioFeeder::start() {
  if (thread_.joinable()) return;
  // Cleared before the thread exists, so that a feeder stopped earlier can run again.
  stop_.store(false);
  thread_ = std::thread([this] { run(); });
}

void NdiAudioFeeder::stop() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void NdiAudioFeeder::set_routes(std::vector<NdiAudioRoute> routes) {
  std::vector<double> rates;
  for (const NdiAudioRoute& r : routes) rates.push_back(r.hz);
  const double period = longest_ndi_period(rates);
  std::vector<NdiAudioRoute> old;
  {
    std::lock_guard<std::mutex> hold(routes_lock_);
    old.swap(routes_);
    routes_ = std::move(routes);
    longest_period_ = period;
  }
  // `old` lets its rings go here, outside the lock; a ring the feeder still renders into stays
  // mapped through the feeder's own copy.
}

void NdiAudioFeeder::run() {
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  std::vector<float> block(kNdiBlockFrames * 2);
  std::vector<float> silence(kNdiBlockFrames * 2, 0.0f);
  double a = -1.0;
  while (!stop_.load()) {
    std::vector<NdiAudioRoute> routes;
    double period = 1.0 / 24.0;
    {
      std::lock_guard<std::mutex> hold(routes_lock_);
      routes = routes_;
      period = longest_period_;
    }
    if (routes.empty()) {
      rendered_to_.store(-1.0);
      mixer_.ndi_lead.store(0.0);
      // Forgetting the position makes the next route start at the current clock instead of where
      // the last one ended.
      a = -1.0;
      Sleep(20);
      continue;
    }
    const double c = sound_card_.clock();
    const double d = ndi_feed_target(clock_.picture_lead(), c, period);
    mixer_.ndi_lead.store(d - c);
    a = ndi_feed_position(a, c, d);
    // Read once for the whole pass, so a switch of the sound takes effect from the next pass,
    // while each ring's own flag is looked at for every block.
    const bool enabled = sound_enabled_.load();
    for (const double start : ndi_feed_blocks(a, d)) {
      for (const NdiAudioRoute& r : routes) {
        // A ring whose output has "sound" off keeps receiving blocks, silent ones.
        const bool heard = enabled && r.ring->flag();
        if (heard) mixer_.render(start, 48000, 2, kNdiBlockFrames, block.data(), r.route);
        r.ring->write(heard ? block.data() : silence.data(), kNdiBlockFrames, start);
      }
      // The position carries over to the next pass, so blocks follow each other without gap or
      // overlap unless ndi_feed_position() restarts them.
      a = start + kNdiBlockSeconds;
    }
    rendered_to_.store(a);
    Sleep(5);
  }
  if (task) AvRevertMmThreadCharacteristics(task);
}
