#include "video/draw_math.h"

#include <algorithm>
#include <cmath>

Float4 fit_rect(uint32_t source_width, uint32_t source_height, uint32_t target_width,
                uint32_t target_height) {
  const double sw = source_width, sh = source_height, tw = target_width, th = target_height;
  const double scale = std::min(tw / sw, th / sh);
  const double fw = sw * scale, fh = sh * scale;
  const double mx = (tw - fw) / 2.0, my = (th - fh) / 2.0;
  return {static_cast<float>(2.0 * mx / tw - 1.0), static_cast<float>(1.0 - 2.0 * my / th),
          static_cast<float>(2.0 * (fw + mx) / tw - 1.0), static_cast<float>(1.0 - 2.0 * (fh + my) / th)};
}

int pattern_from_name(const std::string& name) {
  if (name == "grid") return 1;
  if (name == "bars") return 2;
  if (name == "card") return 3;
  return 0;
}

std::string pattern_name(int kind) {
  switch (kind) {
    case 1: return "grid";
    case 2: return "bars";
    case 3: return "card";
    default: return std::string();
  }
}

int label_font_height(int32_t target_height) {
  if (target_height < 196) return 14;
  return std::min(target_height / 14, 220);
}

void label_size(int measured_w, int measured_h, int font_height, uint32_t& width, uint32_t& height) {
  const int margin = font_height / 2;
  width = static_cast<uint32_t>(std::clamp(measured_w + 2 * margin, 16, 8192));
  height = static_cast<uint32_t>(std::clamp(measured_h + 2 * margin, 16, 8192));
}

bool label_rect(uint32_t label_w, uint32_t label_h, uint32_t target_w, uint32_t target_h, double cx,
                double cy, double scale, Float4& rect) {
  if (label_w == 0 || label_h == 0 || target_w == 0 || target_h == 0) return false;
  const double tw = target_w, th = target_h;
  double s = std::max(scale, 0.01);
  s = std::min({s, tw / label_w, th / label_h});  // never beyond the target
  const double w = label_w * s, h = label_h * s;
  const double left = std::floor(cx - w / 2.0), top = std::floor(cy - h / 2.0);
  rect = {static_cast<float>(2.0 * left / tw - 1.0), static_cast<float>(1.0 - 2.0 * top / th),
          static_cast<float>(2.0 * (left + w) / tw - 1.0), static_cast<float>(1.0 - 2.0 * (top + h) / th)};
  return true;
}
