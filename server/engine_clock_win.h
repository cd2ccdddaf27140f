#pragma once
// The engine's clock and pacing part: for which time each frame is drawn (the moment its picture
// reaches the screen, on the sound card's clock), what the run loop waits on before drawing it (the
// first output, its screen's refreshes or the hidden pacer), and the frame period learnt from when
// ticks end. The arithmetic is frame_clock.h's and frame_period.h's; this part keeps its state.
//
// Threads: the main thread only, except picture_lead(), which any thread may read.
#include <atomic>
#include <cstdint>
#include <string>

#include "server/frame_period.h"
#include "video/output_win.h"
#include "audio/audio_device_win.h"
#include "video/screen_refresh_win.h"

struct Gpu;

// What the clock reads of the outputs: the first configured one and how its frames reach the screen.
struct FirstOutput {
  Output* output = nullptr;           // null when the list is empty or its first entry did not open
  bool hidden = false;                // hidden outputs pace nothing
  double present_latency = 0.0;       // measured on its swap chain; 0 when not measured
  double present_latency_time = 0.0;  // now_seconds of that measurement
  // A recording runs: picture times are taken as they come, not smoothed; once it has chosen its
  // start it holds the clock on its own frames, at recording_time.
  bool recording = false;
  bool recording_holds = false;
  double recording_time = 0.0;
};

class EngineClock {
 public:
  explicit EngineClock(AudioDevice& sound_card) : sound_card_(sound_card) {}
  EngineClock(const EngineClock&) = delete;
  EngineClock& operator=(const EngineClock&) = delete;

  // Opens the pacer: a hidden 16 x 16 offscreen output whose turns pace the loop until outputs do.
  bool open(Gpu& gpu, std::string& error);

  // ---- the frame's time ----
  // The picture time of a frame drawn now: the sound card's clock, plus how long a frame takes to
  // reach the first output's screen, plus the A/V offset.
  double clock_now(const FirstOutput& first);
  // The next frame's picture time, kept on a steady grid of the frame period.
  double next_picture_time(const FirstOutput& first);
  // Waits for the turn of whatever paces the loop now.
  void pace_frame(const FirstOutput& first);
  // The tick drawing for t starts: other threads may read how far the picture runs ahead of the sound.
  void start_tick(double t);
  // The tick's frame is presented: the frame period learns from when that happened.
  void end_tick();
  // Seconds between ticks as measured, so that decoding skips the frames a slow tick never shows.
  double tick_period() const;
  double picture_lead() const { return picture_lead_.load(); }
  // The sound card's clock, which the picture times follow.
  double sound_clock() { return sound_card_.clock(); }
  int32_t refreshes() const { return refreshes_; }

  // ---- pacing, set by the outputs configuration ----
  // The requested composition rate; 0: the first screen paces.
  void set_composition_rate(double rate);
  double composition_rate() const { return composition_rate_; }
  // Paces by the first output's screen when it is a window, else by the composition rate.
  void pace_by_first_output(Output* first);
  // Only an offscreen first output paced by nothing else waits for its own frames to finish.
  bool first_output_presents() const { return !first_output_window_ && composition_rate_ == 0; }
  // Frames per second the engine makes.
  double effective_rate() const { return effective_rate_; }
  // Ends a frame that no output presented: the pacer's turn ends it.
  void present_pacer(Gpu& gpu);

  void set_av_offset(double seconds) { av_offset_ = seconds; }
  double av_offset() const { return av_offset_; }

 private:
  void wait_for_screen();

  AudioDevice& sound_card_;
  FramePeriodState period_;
  double last_picture_time_ = 0.0;
  std::atomic<double> picture_lead_{0.0};
  double av_offset_ = 0.0;
  int32_t refreshes_ = 0;
  double composition_rate_ = 0.0;
  ScreenRefresh first_refresh_;
  bool refresh_paced_ = false;
  bool first_output_window_ = false;
  double effective_rate_ = 60.0;
  double pace_accumulator_ = 1.0;
  bool pace_fallback_ = false;
  std::string pace_text_;
  Output pacer_;
};
