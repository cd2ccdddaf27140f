/*
 * Learns the refresh period from tick ends: the smoothed interval tells how many periods each gap
 * holds, and the time spanned by the kept ticks divided by their total gives the estimate.
 */
#include "server/frame_period.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr size_t kMaxTickTimes = 65;

void reset(std::deque<double>& tick_times, double& estimate) {
  tick_times.clear();
  estimate = 0.0;
}

}  // namespace

void note_tick_end(double now, double& last_tick_time, double& interval, std::deque<double>& tick_times,
                   double& estimate) {
  if (last_tick_time > 0.0) {
    const double d = now - last_tick_time;
    if (d > 0.002) {
      if (d < 0.2)
        interval = interval == 0.0 ? d : 0.95 * interval + 0.05 * d;
      else if (d > 0.2)
        reset(tick_times, estimate);
    }
  }
  if (estimate > 0.0 && std::fabs(interval - estimate) > 0.15 * estimate) reset(tick_times, estimate);
  tick_times.push_back(now);
  while (tick_times.size() > kMaxTickTimes) tick_times.pop_front();
  if (tick_times.size() > 8 && interval > 0.002) {
    double periods = 0.0;
    // At an interval of 0.0167 a gap of 0.0333 counts as 2, so a missed refresh doesn't stretch
    // the estimate; counting at least 1 keeps the divisor above zero.
    for (size_t i = 1; i < tick_times.size(); ++i)
      periods += std::max(1.0, std::round((tick_times[i] - tick_times[i - 1]) / interval));
    estimate = (tick_times.back() - tick_times.front()) / periods;
  }
  last_tick_time = now;
}
