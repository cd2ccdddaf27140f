#pragma once
// The frame period the engine clock steps by, learnt from when ticks end. Portable.
#include <deque>

struct FramePeriodState {
  double last_tick_time = 0.0;  // now_seconds at the end of the previous tick; 0 before the first
  double interval = 0.0;        // smoothed seconds between ticks
  std::deque<double> tick_times;  // ends of the recent ticks, at most 65
  double estimate = 0.0;          // seconds per refresh; 0 while there is none
};

// Takes the end of one tick at `now`. A tick that missed refreshes counts as that many periods, so
// the estimate stays the refresh period; a long gap or a changed pace starts the estimate afresh.
void note_tick_end(double now, double& last_tick_time, double& interval, std::deque<double>& tick_times,
                   double& estimate);
