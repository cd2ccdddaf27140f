#include "server/layer_frames.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kEndless = 1073741824.0;  // frame count of live and still decks

// Floors v into [lo, hi] without ever converting an out-of-range or NaN double to an integer.
int32_t floor_within(double v, int32_t lo, int32_t hi) {
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int32_t>(std::floor(v));
}

}  // namespace

int64_t deck_key(int64_t slot, int32_t serial) {
  return slot >= 0 ? slot * 4096 + serial : slot * 4096 - serial;
}

double deck_rate(uint32_t numerator, uint32_t denominator) {
  return denominator == 0 ? 25.0 : static_cast<double>(numerator) / denominator;
}

FrameSpan frame_span(double rate, int32_t frame_count, bool endless, int32_t in_frame,
                     int32_t out_frame, double media_rate, double position_s, double frame_step) {
  const int32_t count = endless ? static_cast<int32_t>(kEndless) : std::max(frame_count, 1);
  const int32_t last = count - 1;
  FrameSpan s;
  s.first = floor_within(in_frame * rate / media_rate + 1e-6, 0, last);
  s.end = std::min(std::max(s.first + 1, floor_within(out_frame * rate / media_rate + 0.5, 0, count)), count);
  s.step = std::max(1, static_cast<int32_t>(std::min(std::ceil(frame_step - 1e-9), 1e6)));
  s.position = floor_within(position_s * rate + 1e-6, 0, last);
  s.position = std::min(std::max(s.position, s.first), s.end - 1);
  return s;
}

FadePair fade_pair(const std::vector<const Picture*>& pictures) {
  FadePair p;
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i)
    if (pictures[i]->under_opacity < 1.0f) p.faded = i;
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i)
    if (i != p.faded && pictures[i]->under_opacity >= 1.0f && pictures[i]->opacity < 1.0f) p.cover = i;
  return p;
}

std::array<float, 6> picture_xform(const Effects& e, const std::array<float, 4>& rect, double width,
                                   double height) {
  const double theta = e.rotation * 3.14159265358979323846 / 180.0;
  const double sx = e.scale_x * e.zoom * (e.flip_x ? -1.0 : 1.0);
  const double sy = e.scale_y * e.zoom * (e.flip_y ? -1.0 : 1.0);
  const double c = std::cos(theta), s = std::sin(theta);
  const double hw = width > 0 && height > 0 ? height / width : 1.0;
  const double wh = width > 0 && height > 0 ? width / height : 1.0;
  // Centre of the picture in clip space; pixels turn into clip units with 2/W across, -2/H down.
  const double xc = (rect[0] + rect[2]) / 2.0, yc = (rect[1] + rect[3]) / 2.0;
  const double a = c * sx, b = s * sy * hw;
  const double d = -s * sx * wh, f = c * sy;
  const double dx = width > 0 ? 2.0 * e.pos_x / width : 0.0;
  const double dy = height > 0 ? -2.0 * e.pos_y / height : 0.0;
  return {static_cast<float>(a), static_cast<float>(b), static_cast<float>(xc + dx - a * xc - b * yc),
          static_cast<float>(d), static_cast<float>(f), static_cast<float>(yc + dy - d * xc - f * yc)};
}

int routing_picture(const std::vector<const Picture*>& pictures) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i) {
    if (pictures[i]->split_transition == 1) continue;
    if (best < 0 || pictures[i]->opacity >= pictures[best]->opacity) best = i;
  }
  return best;
}

int second_routing_picture(const std::vector<const Picture*>& pictures) {
  int last = -1;
  for (int i = 0; i < static_cast<int>(pictures.size()); ++i)
    if (pictures[i]->split_transition == 1) last = i;
  return last;
}
