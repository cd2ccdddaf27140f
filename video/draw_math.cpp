/*
 * Computes where pictures and labels land in clip space, and converts test-pattern names. The
 * functions share no state; each works in double precision and pixels first, then maps x to 2x/W -
 * 1 and y to 1 - 2y/H, because clip space points up while pixel rows run down.
 */
#include "video/draw_math.h"

#include <algorithm>
#include <cmath>

// All sizes must be nonzero, since they divide. A 1920x1080 source in 1024x768 scales to 1024x576,
// leaving bars of 96 pixels: top 0.75, bottom -0.75.
Float4 fit_rect(uint32_t source_width, uint32_t source_height, uint32_t target_width,
                uint32_t target_height) {
  const double sw = source_width, sh = source_height, tw = target_width, th = target_height;
  const double scale = std::min(tw / sw, th / sh);
  const double fw = sw * scale, fh = sh * scale;
  const double mx = (tw - fw) / 2.0, my = (th - fh) / 2.0;
  return {static_cast<float>(2.0 * mx / tw - 1.0), static_cast<float>(1.0 - 2.0 * my / th),
          static_cast<float>(2.0 * (fw + mx) / tw - 1.0), static_cast<float>(1.0 - 2.0 * (fh + my) / th)};
}

// Scales and flips first, then rotates about the picture's centre, then moves it; a positive angle
// turns clockwise on screen.
std::array<float, 6> picture_xform(const Effects& e, const Float4& rect, double width, double height) {
  const double theta = e.rotation * 3.14159265358979323846 / 180.0;
  const double sx = e.scale_x * e.zoom * (e.flip_x ? -1.0 : 1.0);
  const double sy = e.scale_y * e.zoom * (e.flip_y ? -1.0 : 1.0);
  const double c = std::cos(theta), s = std::sin(theta);
  // Clip units differ in length across and down, so these ratios keep a rotated picture from
  // shearing.
  const double hw = width > 0 && height > 0 ? height / width : 1.0;
  const double wh = width > 0 && height > 0 ? width / height : 1.0;
  // Centre of the picture in clip space; pixels turn into clip units with 2/W across, -2/H down.
  const double xc = (rect[0] + rect[2]) / 2.0, yc = (rect[1] + rect[3]) / 2.0;
  const double a = c * sx, b = s * sy * hw;
  const double d = -s * sx * wh, f = c * sy;
  const double dx = width > 0 ? 2.0 * e.pos_x / width : 0.0;
  const double dy = height > 0 ? -2.0 * e.pos_y / height : 0.0;
  // The offsets carry the centre (xc, yc) to itself plus (dx, dy), whatever the rotation or scale.
  return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(xc + dx - a * xc - b * yc),
          static_cast<float>(d), static_cast<float>(f), static_cast<float>(yc + dy - d * xc - f * yc)};
}

// Names must match those of pattern_name, or a name it returns could not be read back.
Pattern pattern_from_name(const std::string& name) {
  if (name == "grid") return Pattern::grid;
  if (name == "bars") return Pattern::bars;
  if (name == "card") return Pattern::card;
  return Pattern::none;
}

std::string pattern_name(Pattern pattern) {
  switch (pattern) {
    case Pattern::grid: return "grid";
    case Pattern::bars: return "bars";
    case Pattern::card: return "card";
    case Pattern::none: break;
  }
  return std::string();
}

int label_font_height(int32_t target_height) {
  // 196 / 14 is 14, so the size grows without a jump: 1080 gives 77, and 3080 or more gives 220.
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
  // Whole-pixel edges: a label 33 wide centred at 100 starts at 83, not 83.5.
  const double left = std::floor(cx - w / 2.0), top = std::floor(cy - h / 2.0);
  rect = {static_cast<float>(2.0 * left / tw - 1.0), static_cast<float>(1.0 - 2.0 * top / th),
          static_cast<float>(2.0 * (left + w) / tw - 1.0), static_cast<float>(1.0 - 2.0 * (top + h) / th)};
  return true;
}
