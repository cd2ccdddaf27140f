/*
 * Turns the JSON description of outputs and composition into bounded sizes, rates, positions and a
 * monitor index, and into signature texts that are compared to detect a change. The readers do not
 * depend on each other and keep no state. Signatures are built from the values as written, before
 * clamping, so sizes [8, 8] and [16, 16] sign differently although both are read as 16 x 16.
 */
#include "server/output_description.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// A whole number read as the nearest integer, clamped; `fallback` when the value is not a number.
long long clamped_int(const JsonValue& v, long long fallback, long long low, long long high) {
  // NaN has to go first, as it cannot be clamped or rounded to an integer. Clamping before
  // rounding keeps llround in range: 1e30 becomes `high`, and 99.5 becomes 100. The fallback is
  // returned as given, without clamping.
  if (v.kind != JsonKind::number || std::isnan(v.number)) return fallback;
  return std::llround(std::clamp(v.number, static_cast<double>(low), static_cast<double>(high)));
}

// An offscreen or shared output's "size" and "hz", the rate at most `max_hz`.
OffscreenSize read_size_and_rate(const JsonValue& description, uint32_t width, uint32_t height, double max_hz) {
  const JsonValue& size = description.get("size");
  OffscreenSize r;
  r.width = static_cast<uint32_t>(clamped_int(size.at(0), width, 16, 16384));
  r.height = static_cast<uint32_t>(clamped_int(size.at(1), height, 16, 16384));
  const JsonValue& hz = description.get("hz");
  // Limited from above only: with a maximum of 240, 500 becomes 240 while 0 and negative rates
  // pass through. Without a number the default of 60 stays.
  if (hz.kind == JsonKind::number) r.hz = std::min(hz.number, max_hz);
  return r;
}

}  // namespace

std::string output_signature(const JsonValue& d) {
  std::string s = d.get("id").as_string();
  s += '|';
  s += d.get("kind").as_string();
  s += '|';
  s += d.get("monitor").to_string();
  s += '|';
  s += d.get("device").as_string();
  s += '|';
  s += d.get("rect").to_string();
  s += '|';
  s += d.get("size").to_string();
  s += '|';
  s += d.get("hz").to_string();
  s += '|';
  s += d.get("shm").as_string();
  // A Spout sender announces its name when it opens, so a new name needs a new sender.
  if (d.get("kind").as_string() == "spout") {
    s += '|';
    s += d.get("spout_name").as_string();
  }
  return s;
}

const std::vector<JsonValue>& output_elements(const JsonValue& outputs) { return outputs.items(); }

// The order counts: the same outputs listed the other way round give a different text.
std::string outputs_list_signature(const JsonValue& outputs) {
  std::string text;
  for (const JsonValue& element : output_elements(outputs)) {
    text += output_signature(element);
    text += '\n';
  }
  return text;
}

CompositionRequest read_composition(const JsonValue& composition, int32_t current_width, int32_t current_height) {
  CompositionRequest r;
  if (composition.get("pace").as_string() == "fps") {
    const JsonValue& fps = composition.get("fps");
    // Infinity also gives 60, not the upper limit; finite values are clamped, so 0 becomes 1 and
    // 500 becomes 240.
    r.rate = fps.kind == JsonKind::number && std::isfinite(fps.number) ? std::clamp(fps.number, 1.0, 240.0) : 60.0;
  }
  r.width = static_cast<int32_t>(clamped_int(composition.get("width"), current_width, 16, 16384));
  r.height = static_cast<int32_t>(clamped_int(composition.get("height"), current_height, 16, 16384));
  return r;
}

WindowRect read_window_rect(const JsonValue& description) {
  const JsonValue& rect = description.get("rect");
  WindowRect r;
  // The corner is kept where x + width still fits the desktop's integer coordinates.
  r.x = static_cast<int32_t>(clamped_int(rect.at(0), 80, -1000000000, 1000000000));
  r.y = static_cast<int32_t>(clamped_int(rect.at(1), 80, -1000000000, 1000000000));
  r.width = static_cast<int32_t>(clamped_int(rect.at(2), 960, 64, 16384));
  r.height = static_cast<int32_t>(clamped_int(rect.at(3), 540, 64, 16384));
  return r;
}

OffscreenSize read_offscreen_size(const JsonValue& description) {
  return read_size_and_rate(description, 640, 360, std::numeric_limits<double>::infinity());
}

OffscreenSize read_shared_output_size(const JsonValue& description) {
  return read_size_and_rate(description, 1920, 1080, 240.0);
}

int64_t choose_monitor(const JsonValue& description, const std::vector<std::string>& device_names) {
  const std::string& device = description.get("device").as_string();
  if (!device.empty()) {
    for (size_t i = 0; i < device_names.size(); ++i)
      if (device_names[i] == device || device_names[i] == "\\\\.\\" + device) return static_cast<int64_t>(i);
  }
  // Also reached when a named device is not in the list: with two screens and "monitor" 1, an
  // unmatched name still yields 1.
  const long long index = description.get("monitor").as_int(-1);
  if (index < 0 || index >= static_cast<long long>(device_names.size())) return -1;
  return index;
}
