/*
 * Writes prefix, formatted text and newline separately, then flushes; callers leave out the
 * newline.
 */
#include "base/error_line.h"

#include <cstdarg>
#include <cstdio>

int print_error(const char* format, ...) {
  std::fputs("ERROR: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
  return 2;
}
