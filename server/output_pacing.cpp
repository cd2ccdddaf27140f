/*
 * Computes the engine's rate on the first output, the moments a slower network output sends, and
 * what one output does in a frame. The functions share no state: the send schedule lives in the
 * caller's `next_send`, which has to be kept per output from tick to tick.
 */
#include "server/output_pacing.h"

#include <algorithm>
#include <cstdio>

FirstOutputPace first_output_pace(double request, double refresh_hz, bool counted) {
  FirstOutputPace pace;
  pace.refresh_hz = refresh_hz > 1.0 ? refresh_hz : 60.0;
  const char* first = "Auto";
  pace.effective_rate = pace.refresh_hz;
  if (request > pace.refresh_hz) {
    first = "asked more, at most its refresh rate";
  } else if (request > 0.0) {
    first = "the frame rate";
    pace.effective_rate = request;
  }
  const char* second = counted ? "the refreshes" : "the engine's clock: the refreshes cannot be counted";
  char line[241];
  std::snprintf(line, sizeof line, "%.3f fps (%s) on %s of the first output (%.3f Hz)", pace.effective_rate, first,
                second, pace.refresh_hz);
  pace.text = line;
  return pace;
}

bool network_frame_due(double& next_send, double now, double output_hz, uint8_t sync_interval,
                       double composition_rate, double effective_rate) {
  if (sync_interval != 0) return true;
  if (composition_rate > 0.0 && output_hz >= effective_rate - 0.01) return true;
  const double p = 1.0 / std::max(output_hz, 1.0);
  // A frame may go up to half a period early: at 30 Hz, 16.7 ms before its time. The next time is
  // counted from the planned one, so early or late ticks do not add up to drift.
  if (next_send > now + 0.5 * p) return false;
  // After a long gap the schedule starts again from now instead of sending a burst.
  next_send = now > next_send + p ? now + p : next_send + p;
  return true;
}

OutputTurn output_turn(const OutputTurnFacts& facts) {
  OutputTurn turn;
  const bool shown = !facts.hidden || facts.network;
  const bool due = shown && (!facts.network || facts.due);
  turn.hold = facts.freeze_requested && facts.freezes;
  turn.render = due || facts.recorded;
  turn.send = due;
  return turn;
}
