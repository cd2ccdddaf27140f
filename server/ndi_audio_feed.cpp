/*
 * Works out in seconds how far ahead NDI sound is rendered and which blocks a pass makes: first
 * the target, then the position, then the block starts.
 */
#include "server/ndi_audio_feed.h"

#include <algorithm>
#include <cmath>

double longest_ndi_period(const std::vector<double>& rates) {
  double p = 1.0 / 24.0;
  for (double hz : rates) p = std::max(p, 1.0 / (hz > 0.0 ? std::max(hz, 1.0) : 60.0));
  return p;
}

double ndi_feed_target(double picture_lead, double clock, double longest_period) {
  return std::max(picture_lead, 0.0) + clock + longest_period + 0.02;
}

double ndi_feed_position(double position, double clock, double target) {
  if (position < 0.0 || position < clock - 0.25 || position > target + 1.0) return std::floor(clock * 48000.0) / 48000.0;
  return position;
}

std::vector<double> ndi_feed_blocks(double position, double target) {
  std::vector<double> starts;
  // From 10.00 to a target of 10.025 the starts are 10.00, 10.01 and 10.02, so the last block ends
  // a little past the target.
  for (double a = position; target > a && starts.size() < static_cast<size_t>(kNdiBlocksPerPass);
       a += kNdiBlockSeconds)
    starts.push_back(a);
  return starts;
}
