// The monotonic clock for the native build of the portable core.
#include <time.h>

#include "show/process_helpers.h"

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}
