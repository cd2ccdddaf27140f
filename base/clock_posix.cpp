/*
 * Adds whole seconds and nanoseconds, scaled by 1e-9, into one double.
 */
#include <time.h>

#include "base/clock.h"

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
