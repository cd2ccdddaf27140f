// std::clock is the wall clock in Windows' C runtime: the kernel's own account of the process is what
// is wanted.
#include <windows.h>

#include "tests/cpu_time.h"

double cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0.0;
  auto seconds = [](const FILETIME& f) {
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

// The process heap gives blocks of a megabyte or more back to the system when they are freed; there is
// no setting that keeps them.
void keep_freed_memory() {}
