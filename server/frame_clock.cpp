// Frame clock arithmetic, kept apart from the engine so that it can be checked without a screen.
#include "server/frame_clock.h"

#include <algorithm>
#include <cmath>

PaceMode pace_mode(const PaceInputs& in) {
  if (!in.refresh_paced || in.outputs_hidden) {
    if (!in.first_is_window && in.composition_rate <= 0.0 && !in.outputs_hidden && in.first_has_output)
      return PaceMode::first_output;
    return PaceMode::pacer;
  }
  return in.fallback ? PaceMode::fallback : PaceMode::screen;
}

double picture_lead_of(const LeadInputs& in) {
  if (!in.first_is_window) return 0.0;
  if (in.present_latency > 0.0 && in.present_latency_age < 2.0) return in.present_latency;
  if (in.refresh_paced && !in.outputs_hidden && in.screen_hz > 1.0) return 1.0 / in.screen_hz;
  return in.frame_interval;
}

double picture_period(double period_estimate, double frame_interval, bool refresh_paced, bool outputs_hidden,
                      double effective_rate) {
  if (refresh_paced && !outputs_hidden && effective_rate > 0.0) return 1.0 / effective_rate;
  return period_estimate > 0.0 ? period_estimate : frame_interval;
}

double smooth_picture_time(double t, double previous, double period) {
  const double p = previous;
  const double P = period;
  if (!(P > 0.002 && P < 0.2) || !(p > 0.0)) return t;
  const double expected = p + P;
  const double e = t - expected;
  if (std::fabs(e) <= 0.5 * P) return expected + 0.02 * e;
  // A frame may come less than half a period after one that was pulled forward onto the grid:
  // it keeps the previous time rather than step the pictures back. A step back of more than
  // eight periods is the clock starting over and is followed.
  if (t < p && p - t < 8.5 * P) return p;
  const double k = std::round((t - p) / P);  // halves away from zero
  if (k < 1.0 || k > 8.0) return t;
  const double c = p + k * P;
  const double e2 = t - c;
  if (std::fabs(e2) <= 0.5 * P) return c + 0.02 * e2;
  return t;
}

double refresh_step(double pace_rate, double hz) { return std::min(pace_rate / std::max(hz, 1.0), 1.0); }

uint32_t refresh_timeout_ms(double hz) {
  return static_cast<uint32_t>(std::max(3000.0 / std::max(hz, 1.0), 50.0));
}

bool add_refreshes(double& accumulator, int64_t n, double step) {
  accumulator += static_cast<double>(n) * step;
  if (accumulator < 0.999999) return false;
  accumulator = std::min(1.0, accumulator - 1.0);
  return true;
}
