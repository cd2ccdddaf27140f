#pragma once
// The capture program's command line.
#include <string>
#include <vector>

#include "capture/capture_modes.h"

struct CaptureOptions {
  bool list = false;
  bool selftest = false;
  bool test_pattern = false;
  std::string pattern_as = "YUY2";  // format of the test pattern
  std::wstring tag;  // name part of the mapping and the mutex
  std::wstring device;  // friendly name or symbolic link of the card
  std::wstring key;  // hashed into the names; the device text when empty
  double idle_exit = 15.0;  // seconds without a fresh reader stamp before stopping
  double grace = 20.0;  // seconds the program always runs
  ModeRequest request;
};

// Reads the arguments after the program name, left to right. An option that takes a value eats the
// next argument whatever it is (empty when there is none); a repeated option overwrites. Stops at
// the first argument it does not know: false, with that argument in `unknown` (UTF-8).
bool parse_capture_options(const std::vector<std::wstring>& args, CaptureOptions& options,
                           std::string& unknown);

// A tag of 1 to 64 and a device text of 1 to 400 UTF-16 units.
bool capture_names_given(const CaptureOptions& options);

// The hash that ends both names: of the key, or of the device text when the key is empty.
std::string capture_names_hash(const CaptureOptions& options);
std::wstring capture_mapping_name(const CaptureOptions& options);
std::wstring capture_mutex_name(const CaptureOptions& options);

// Integer and number arguments, read the way _wtoi and _wtof read them (0 when there is no number).
int integer_argument(const std::wstring& text);
double number_argument(const std::wstring& text);
