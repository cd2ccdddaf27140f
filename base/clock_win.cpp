/*
 * Scales the counter's ticks to seconds.
 */
#include <windows.h>

#include "base/clock.h"

double now_seconds() {
  // Computed once, on the first call: the frequency is fixed while Windows runs.
  static const double period = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return 1.0 / static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) * period;
}
