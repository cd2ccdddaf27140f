/*
 * Reads an output's in-place settings and its slices from JSON into plain records, then derives
 * label text and view-scaled matrices from slice values. read_output_settings runs read_slice on
 * each slice object and passes the output's pixel size along, which is needed to build a matrix
 * when the slice brings none.
 */
#include "server/output_settings_parse.h"

#include <algorithm>
#include <cmath>

namespace {

// The fallback is clamped too, and the limits are applied before narrowing to float.
float clamped(const JsonValue& v, double fallback, double low, double high) {
  return static_cast<float>(std::clamp(number_or(v, fallback), low, high));
}

// Array elements as numbers; a missing or non-number element keeps its default.
template <size_t N>
void read_numbers(const JsonValue& v, std::array<float, N>& out) {
  if (v.kind != JsonKind::array) return;
  for (size_t i = 0; i < N && i < v.children.size(); ++i)
    if (v.children[i].kind == JsonKind::number) out[i] = static_cast<float>(v.children[i].number);
}

}  // namespace

SliceSettings read_slice(const JsonValue& slice, uint32_t output_w, uint32_t output_h) {
  SliceSettings s;
  s.point = slice.get("point").as_int(0) != 0;
  s.opacity = clamped(slice.get("opacity"), 1.0, 0.0, 1.0);
  s.brightness = clamped(slice.get("brightness"), 1.0, 0.0, 4.0);
  const JsonValue& inv = slice.get("inv");
  // An array of any length counts as given; elements it lacks keep their identity values and the
  // output's size is not used.
  if (inv.kind == JsonKind::array) {
    read_numbers(inv, s.inv);
  } else if (output_w > 0 && output_h > 0) {
    // An identity in pixels would show the source in the output's first pixel only.
    s.inv[0] = 1.0f / static_cast<float>(output_w);
    // At 1920 x 1080, pixel (960, 540) lands on (0.5, 0.5), the middle of the slice.
    s.inv[4] = 1.0f / static_cast<float>(output_h);
  }
  read_numbers(slice.get("uv"), s.uv);
  for (float& u : s.uv) u = std::clamp(u, 0.0f, 1.0f);
  s.pattern = pattern_from_name(slice.get("pattern").as_string());
  const JsonValue& size = slice.get("size");
  // Named rather than temporary because `w` and `h` are references that may point to it.
  const JsonValue none;
  const JsonValue& w = size.kind == JsonKind::array && !size.children.empty() ? size.children[0] : none;
  const JsonValue& h = size.kind == JsonKind::array && size.children.size() > 1 ? size.children[1] : none;
  s.width = clamped(w, 1.0, 1.0, 65536.0);
  s.height = clamped(h, 1.0, 1.0, 65536.0);
  s.id = slice.get("id").as_string();
  s.name = slice.get("name").as_string();
  const JsonValue& centre = slice.get("centre");
  if (centre.kind == JsonKind::array) {
    if (!centre.children.empty()) s.centre_x = number_or(centre.children[0], 0.0);
    if (centre.children.size() > 1) s.centre_y = number_or(centre.children[1], 0.0);
  }
  return s;
}

OutputSettings read_output_settings(const JsonValue& element, uint32_t output_w, uint32_t output_h) {
  OutputSettings o;
  o.name = element.get("name").as_string();
  o.whole_show = bool_or(element.get("whole_show"), false);
  o.freezes = bool_or(element.get("freezes"), true);
  o.pattern = pattern_from_name(element.get("pattern").as_string());
  const JsonValue& slices = element.get("slices");
  // Elements that are not objects are dropped, so a slice's index here can differ from its index
  // in the JSON.
  if (slices.kind == JsonKind::array)
    for (const JsonValue& slice : slices.children)
      if (slice.kind == JsonKind::object) o.slices.push_back(read_slice(slice, output_w, output_h));
  return o;
}

std::string slice_label_text(const SliceSettings& slice) {
  // The sizes are floats already; whole pixels are shown, cut, not rounded.
  return slice.name + "\n" + std::to_string(static_cast<long long>(std::trunc(slice.width))) + " x " +
         std::to_string(static_cast<long long>(std::trunc(slice.height)));
}

// Changes both arguments in place, so a second call scales again; sx and sy must not be zero. At
// sx 0.5 an entry of 1/1920 becomes 1/960, and view pixel 480 reaches the same 0.5 as output pixel
// 960. The third column is constant and stays.
void scale_slice_for_view(std::array<float, 9>& inv, std::array<float, 2>& size, double sx, double sy) {
  for (int row = 0; row < 3; ++row) {
    inv[row * 3] = static_cast<float>(inv[row * 3] / sx);
    inv[row * 3 + 1] = static_cast<float>(inv[row * 3 + 1] / sy);
  }
  size = {static_cast<float>(std::max(2.0, size[0] * sx)), static_cast<float>(std::max(2.0, size[1] * sy))};
}
