#pragma once
// Wall-clock times from the client (Unix seconds) and the engine's own time base.
#include <cstdint>

// A FILETIME count (100 ns units since 1601-01-01) as Unix seconds.
double filetime_to_unix_seconds(uint64_t filetime);

// Engine time of a Unix time, given one reading of both clocks taken together.
inline double unix_to_engine_time(double unix_seconds, double engine_now, double unix_now) {
  return unix_seconds + (engine_now - unix_now);
}
