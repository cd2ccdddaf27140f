// The engine's clock and frame pacing: for which time each frame is drawn (the moment its picture
// reaches the screen, on the sound card's clock) and what the loop waits on before drawing it.
#include "server/engine.h"
#include "server/frame_clock.h"
#include "base/clock.h"

namespace {

// The first configured output's presenter, when it opened.
Output* first_output(std::vector<OutputEntry>& outputs) {
  return outputs.empty() ? nullptr : outputs.front().output.get();
}

}  // namespace

double Engine::clock_now() {
  const Output* first = first_output(outputs);
  LeadInputs lead;
  lead.first_is_window = first != nullptr && !first->offscreen;
  lead.present_latency = present_latency;
  lead.present_latency_age = now_seconds() - present_latency_time;
  lead.refresh_paced = refresh_paced;
  lead.outputs_hidden = outputs_hidden;
  lead.screen_hz = first_refresh.hz;
  lead.frame_interval = frame_interval;
  return sound_card.clock() + picture_lead_of(lead) + av_offset;
}

double Engine::next_picture_time() {
  const double period =
      picture_period(frame_period_estimate, frame_interval, refresh_paced, outputs_hidden, effective_rate);
  const double t = smooth_picture_time(clock_now(), last_picture_time, period);
  last_picture_time = t;
  return t;
}

void Engine::pace_frame() {
  PaceInputs in;
  in.refresh_paced = refresh_paced;
  in.outputs_hidden = outputs_hidden;
  in.fallback = pace_fallback;
  in.first_is_window = first_output_window;
  in.first_has_output = first_output(outputs) != nullptr;
  in.composition_rate = composition_rate;
  switch (pace_mode(in)) {
    case PaceMode::first_output:
      first_output(outputs)->wait_turn();
      return;
    case PaceMode::pacer:
      pacer.wait_turn();
      return;
    case PaceMode::fallback:
      pacer.wait_turn();
      if (first_refresh.wait(0) > 0) {
        pace_fallback = false;
        pace_accumulator = 0.0;
        log_line("the first output refreshes again: its refreshes pace the frame rate");
      }
      return;
    case PaceMode::screen:
      break;
  }
  const double step = refresh_step(effective_rate, first_refresh.hz);
  const uint32_t timeout = refresh_timeout_ms(first_refresh.hz);
  for (int round = 0; round < 64; ++round) {
    const int64_t n = first_refresh.wait(timeout);
    if (n <= 0) {
      pace_fallback = true;
      log_line("no refresh from the first output: the engine's clock paces until it refreshes again");
      pacer.next_due = 0.0;  // a fresh schedule from now, not a burst to catch up
      return;
    }
    if (add_refreshes(pace_accumulator, n, step)) return;
  }
}
