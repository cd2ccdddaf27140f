// Any bytes as a JSON text and, when they parse, as a show program: never a crash, never a throw,
// every object holds each name once, and what is written parses back; from the second writing on the
// text is stable (the first may still move, e.g. 999999999.5 writes as 1e+09, which then reads as an
// integral 1000000000).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "show/json.h"
#include "show/program.h"

namespace {

// Every object holds each name once: built again member by member with `set`, it is unchanged.
bool names_unique(const JsonValue& v) {
  if (v.kind == JsonKind::object) {
    JsonValue rebuilt = JsonValue::make_object();
    for (size_t i = 0; i < v.member_names.size(); ++i) rebuilt.set(v.member_names[i], JsonValue(v.children[i]));
    if (rebuilt.member_names.size() != v.member_names.size()) return false;
  }
  for (const JsonValue& child : v.items())
    if (!names_unique(child)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  JsonValue v;
  std::string error;
  if (!json_parse(text, v, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!names_unique(v)) std::abort();
  JsonValue again, third;
  if (!json_parse(v.to_string(), again, error)) std::abort();
  std::string twice = again.to_string();
  if (!json_parse(twice, third, error) || third.to_string() != twice) std::abort();
  Program program;
  parse_program(v, program, error);
  return 0;
}
