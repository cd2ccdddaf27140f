/*
 * Works out the cross-fade's opacity and condenses lists of timings into percentiles and JSON
 * text.
 */
#include "app/play_math.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

float crossfade_opacity(double t, double half_period) {
  const double h = std::max(half_period, 0.1);
  // The phase runs from 0 to 2: with a half period of 4, t = 6 gives 1.5 and so opacity 0.5.
  const double phase = std::fmod(t, 2.0 * h) / h;
  return static_cast<float>(phase <= 1.0 ? phase : 2.0 - phase);
}

float percentile(std::vector<float> ms, double fraction) {
  if (ms.empty()) return 0.0f;
  // Sorts the by-value copy; the caller's list keeps its order.
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  const size_t i = static_cast<size_t>(std::floor(static_cast<double>(n - 1) * fraction + 0.5));
  return ms[std::min(n - 1, i)];
}

void percentile_json(std::string& out, const char* name, const std::vector<float>& ms) {
  char text[160];
  const float top = ms.empty() ? 0.0f : *std::max_element(ms.begin(), ms.end());
  std::snprintf(text, sizeof text, "\"%s\": {\"p50\": %.3f, \"p99\": %.3f, \"max\": %.3f, \"n\": %zu}", name,
                percentile(ms, 0.5), percentile(ms, 0.99), top, ms.size());
  out += text;
}
