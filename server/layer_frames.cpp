/*
 * Turns a picture's timing and opacity into frame numbers and choices between pictures. Times and
 * media-rate frame numbers are scaled to the deck's own rate and clamped, so the results always
 * index inside the deck. The pickers return indexes into the list they are given, with -1 for
 * none, so list order decides ties.
 */
#include "server/layer_frames.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr double kEndless = 1073741824.0;  // frame count of live and still decks

// Floors v into [lo, hi] without ever converting an out-of-range or NaN double to an integer.
int32_t floor_within(double v, int32_t lo, int32_t hi) {
  // Written as a negated comparison so that NaN, which fails every comparison, also lands on lo.
  if (!(v >= lo)) return lo;
  if (v >= hi) return hi;
  return static_cast<int32_t>(std::floor(v));
}

}  // namespace

// Subtracting the serial for negative slots mirrors the keys: slot 1 with serial 5 gives 4101,
// slot -1 gives -4101. Keys stay distinct while serials lie in 1 to 4095.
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
  // The small addition keeps a product that rounding left just under a whole frame from dropping
  // to the frame before. At rate 50 and media rate 25, in 10 and out 20 become 20 and 40.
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

bool tell_target_failure(bool made, bool& told) {
  if (made) {
    told = false;
    return false;
  }
  // The exchange returns the old flag while setting it, so only the first failure in a row yields
  // true.
  return !std::exchange(told, true);
}
