// The engine's clock and frame pacing.
#include "server/engine_clock_win.h"

#include <cmath>

#include "audio/audio_device_win.h"
#include "base/clock.h"
#include "server/frame_clock.h"
#include "server/output_pacing.h"
#include "server/log.h"
#include "video/gpu_win.h"

bool EngineClock::open(Gpu& gpu, std::string& error) {
  // A 16 by 16 offscreen output that serves as a timer; its starting 60 Hz is replaced through
  // pacer_.hz when a rate is set.
  return open_offscreen_output(gpu, 16, 16, 60.0, 1, "pacer", pacer_, error);
}

double EngineClock::clock_now(const FirstOutput& first) {
  // A held recording dictates the time as it stands, with neither picture lead nor offset added.
  if (first.recording_holds) return first.recording_time;
  LeadInputs lead;
  lead.first_is_window = first.output != nullptr && !first.output->offscreen;
  lead.present_latency = first.present_latency;
  lead.present_latency_age = now_seconds() - first.present_latency_time;
  lead.refresh_paced = refresh_paced_;
  lead.outputs_hidden = first.hidden;
  lead.screen_hz = first_refresh_.hz;
  lead.frame_interval = period_.interval;
  // The sound clock is the base: sound at 100.0 s, a lead of 0.03 and an offset of -0.1 give
  // picture time 99.93.
  return sound_card_.clock() + picture_lead_of(lead) + av_offset_;
}

double EngineClock::next_picture_time(const FirstOutput& first) {
  const double period =
      picture_period(period_.estimate, period_.interval, refresh_paced_, first.hidden, effective_rate_);
  // Recording bypasses the smoothing, but its time is still stored below, so smoothing later
  // carries on from the last picture drawn.
  const double t =
      first.recording ? clock_now(first) : smooth_picture_time(clock_now(first), last_picture_time_, period);
  last_picture_time_ = t;
  return t;
}

void EngineClock::pace_frame(const FirstOutput& first) {
  PaceInputs in;
  in.refresh_paced = refresh_paced_;
  in.outputs_hidden = first.hidden;
  in.fallback = pace_fallback_;
  in.first_is_window = first_output_window_;
  in.first_has_output = first.output != nullptr;
  in.composition_rate = composition_rate_;
  // The first_output case uses first.output without a check, so pace_mode must choose it only when
  // first_has_output is set.
  switch (pace_mode(in)) {
    case PaceMode::first_output:
      first.output->wait_turn();
      return;
    case PaceMode::pacer:
      pacer_.wait_turn();
      return;
    case PaceMode::fallback:
      pacer_.wait_turn();
      // The pacer has already timed this frame; a wait of 0 merely polls whether refreshes have
      // come back, so fallback never blocks on a silent screen.
      if (first_refresh_.wait(0) > 0) {
        pace_fallback_ = false;
        pace_accumulator_ = 0.0;
        log_line("the first output refreshes again: its refreshes pace the frame rate");
      }
      return;
    case PaceMode::screen:
      wait_for_screen();
      return;
  }
}

void EngineClock::wait_for_screen() {
  const double step = refresh_step(effective_rate_, first_refresh_.hz);
  const uint32_t timeout = refresh_timeout_ms(first_refresh_.hz);
  // The bound ends the wait after 64 rounds even if the refreshes never add up to a frame; the
  // caller then simply goes on.
  for (int round = 0; round < 64; ++round) {
    const int64_t n = first_refresh_.wait(timeout);
    if (n <= 0) {
      pace_fallback_ = true;
      log_line("no refresh from the first output: the engine's clock paces until it refreshes again");
      pacer_.next_due = 0.0;  // a fresh schedule from now, not a burst to catch up
      return;
    }
    if (add_refreshes(pace_accumulator_, n, step)) return;
  }
}

void EngineClock::start_tick(double t) { picture_lead_.exchange(t - sound_card_.clock()); }

// Call once as each tick ends: the interval and estimate updated here feed the next frame's lead,
// its smoothing and tick_period.
void EngineClock::end_tick() {
  note_tick_end(now_seconds(), period_.last_tick_time, period_.interval, period_.tick_times, period_.estimate);
  ++refreshes_;
}

// Prefers the running estimate, then the last interval, then the nominal rate, so the result is
// above zero even before the first tick: with no rate known it is 1/60 s.
double EngineClock::tick_period() const {
  if (period_.estimate > 0.0) return period_.estimate;
  if (period_.interval > 0.0) return period_.interval;
  return 1.0 / (effective_rate_ > 0.0 ? effective_rate_ : 60.0);
}

void EngineClock::set_composition_rate(double rate) {
  if (rate == composition_rate_) return;
  composition_rate_ = rate;
  // A rate of 0 means following the screen, yet the pacer still needs a rate of its own.
  // effective_rate_ is left alone here; pace_by_first_output derives it from the new composition
  // rate.
  pacer_.hz = rate > 0 ? rate : 60.0;
  log_line(rate > 0 ? "rendering at the composition frame rate, " + std::to_string(std::llround(rate)) + " fps"
                    : std::string("rendering at the first screen's refresh rate"));
}

void EngineClock::pace_by_first_output(Output* first) {
  if (!first || first->offscreen) {
    refresh_paced_ = false;
    first_output_window_ = false;
    first_refresh_.close();
    // Forgetting the text lets the next window's pace be logged even when it reads the same as
    // before.
    pace_text_.clear();
    effective_rate_ = composition_rate_;
  } else {
    first_output_window_ = true;
    refresh_paced_ = first_refresh_.open(first->hwnd);
    // When the refreshes cannot be waited for, the display's reported rate still serves to work
    // out the effective rate.
    const double hz = refresh_paced_ ? first_refresh_.hz : display_refresh_hz(first->hwnd);
    const FirstOutputPace pace = first_output_pace(composition_rate_, hz, refresh_paced_);
    effective_rate_ = pace.effective_rate;
    if (pace.text != pace_text_) {
      pace_text_ = pace.text;
      log_line(pace_text_);
    }
  }
  pace_accumulator_ = 1.0;
  // A new first output gets a fresh try at pacing by its own refreshes.
  pace_fallback_ = false;
  pacer_.hz = effective_rate_ > 0 ? effective_rate_ : 60.0;
}

void EngineClock::present_pacer(Gpu& gpu) { gpu.present(pacer_); }
