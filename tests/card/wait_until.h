#pragma once
// Waiting in the card tests: for the card thread, another process or the sound they read. The wait
// ends as soon as the condition holds; on a busy machine Wine takes seconds to start either.
#include <windows.h>

#include "base/clock.h"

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
