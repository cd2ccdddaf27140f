// The capture thread's wake signal where there are no Win32 events.
#include <chrono>

#include "audio/live_source.h"

LiveWake::LiveWake() = default;
LiveWake::~LiveWake() = default;

void LiveWake::signal() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    signalled_ = true;
  }
  cv_.notify_all();
}

void LiveWake::wait(unsigned ms) {
  std::unique_lock<std::mutex> hold(lock_);
  cv_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return signalled_; });
  signalled_ = false;
}
