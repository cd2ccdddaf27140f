/*
 * Builds one log line from a stamp, a process number and free text, escaping the text so that the
 * closing newline is the line's only raw control byte.
 */
#include "server/log_text.h"

#include <cstdio>

std::string escape_log_text(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Read as unsigned, a UTF-8 byte such as 0xC3 is 195 and passes through; a signed char would
    // make it negative and get it escaped.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", u);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_log_line(const LogStamp& s, unsigned long pid, const std::string& text) {
  char head[64];
  snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d [engine %lu] ", s.year, s.month, s.day, s.hour,
           s.minute, s.second, pid);
  std::string line = head;
  line += escape_log_text(text);
  line += '\n';
  return line;
}
