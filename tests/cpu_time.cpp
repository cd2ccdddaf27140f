#include "tests/cpu_time.h"

#include <ctime>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

double cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

void keep_freed_memory() {
#if defined(__GLIBC__)
  // Large blocks from the heap instead of their own mappings, and the heap's free top kept.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}
