/*
 * Reads the command line into CaptureOptions and derives the names of the shared memory and the
 * instance mutex from it. Both names end in the same tag and hash, so one lock goes with one block
 * of memory.
 */
#include "capture/capture_options.h"

#include <climits>
#include <cwchar>

#include "capture/capture_text.h"

// Values outside int are clamped, not wrapped. Reading stops at the first character that is no
// digit, so "1280x" gives 1280.
int integer_argument(const std::wstring& text) {
  wchar_t* end = nullptr;
  long long v = std::wcstoll(text.c_str(), &end, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return int(v);
}

double number_argument(const std::wstring& text) {
  wchar_t* end = nullptr;
  return std::wcstod(text.c_str(), &end);
}

bool parse_capture_options(const std::vector<std::wstring>& args, CaptureOptions& o, std::string& unknown) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& a = args[i];
    // Moves the loop's own index on, so the value is not read again as an option: in "--tag
    // --list" the tag is "--list".
    auto value = [&]() -> std::wstring {
      if (i + 1 < args.size()) return args[++i];
      return {};
    };
    if (a == L"--list") {
      o.list = true;
    } else if (a == L"--selftest") {
      o.selftest = true;
    } else if (a == L"--test-pattern") {
      o.test_pattern = true;
    } else if (a == L"--pattern-as") {
      o.pattern_as = to_utf8(value());
    } else if (a == L"--tag") {
      o.tag = value();
    } else if (a == L"--device") {
      o.device = value();
    } else if (a == L"--key") {
      o.key = value();
    } else if (a == L"--width") {
      o.request.width = uint32_t(integer_argument(value()));
    } else if (a == L"--height") {
      o.request.height = uint32_t(integer_argument(value()));
    } else if (a == L"--format") {
      o.request.format = to_utf8(value());
    } else if (a == L"--fps") {
      o.request.fps = number_argument(value());
    } else if (a == L"--idle-exit") {
      o.idle_exit = number_argument(value());
    } else if (a == L"--grace") {
      o.grace = number_argument(value());
    } else {
      unknown = to_utf8(a);
      return false;
    }
  }
  return true;
}

bool capture_names_given(const CaptureOptions& o) {
  size_t tag = utf16_units(o.tag), device = utf16_units(o.device);
  return tag >= 1 && tag <= 64 && device >= 1 && device <= 400;
}

std::string capture_names_hash(const CaptureOptions& o) { return name_hash(o.key.empty() ? o.device : o.key); }

namespace {

// Widens character by character, which is right for ASCII only.
std::wstring widen_ascii(const std::string& text) { return std::wstring(text.begin(), text.end()); }

}  // namespace

std::wstring capture_mapping_name(const CaptureOptions& o) {
  // "Local\" keeps the name within the login session; programs in another session do not see it.
  return L"Local\\nuvra-player-capture-v3-" + o.tag + L"-" + widen_ascii(capture_names_hash(o));
}

std::wstring capture_mutex_name(const CaptureOptions& o) {
  // Must differ from the mapping's name, because Windows keeps mutexes and mappings in one
  // namespace and refuses a name held by another kind of object.
  return L"Local\\nuvra-player-capture-rx-v3-" + o.tag + L"-" + widen_ascii(capture_names_hash(o));
}
