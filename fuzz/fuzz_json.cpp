// Any bytes as a JSON text and, when they parse, as a show program: never a crash, never a throw,
// and what is written parses back; from the second writing on the text is stable (the first may
// still move, e.g. 999999999.5 writes as 1e+09, which then reads as an integral 1000000000).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "show/json.h"
#include "show/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  JsonValue v;
  std::string error;
  if (!json_parse(text, v, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  JsonValue again, third;
  if (!json_parse(v.to_string(), again, error)) std::abort();
  std::string twice = again.to_string();
  if (!json_parse(twice, third, error) || third.to_string() != twice) std::abort();
  Program program;
  parse_program(v, program, error);
  return 0;
}
