#include "server/unix_time.h"

double filetime_to_unix_seconds(uint64_t filetime) {
  // Signed: a clock set before 1970 still gives a usable (negative) time.
  const int64_t since_1970 = static_cast<int64_t>(filetime - 116444736000000000ULL);
  return static_cast<double>(since_1970) / 10000000.0;
}
