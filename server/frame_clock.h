#pragma once
// The arithmetic of the engine's frame clock: which clock paces a frame, how far ahead of the sound
// a picture is shown, how picture times are kept on a steady grid, and how screen refreshes add up
// to frames at a lower rate. Portable: the engine feeds it what its outputs and the tick measured.
#include <cstdint>

// What makes the run loop wait before a frame.
enum class PaceMode {
  pacer,         // the engine's hidden 60 Hz (or composition-rate) pacer output
  first_output,  // the first output's own rate or swap chain
  screen,        // the refreshes of the first output's screen
  fallback,      // the screen stopped refreshing: the pacer paces and the screen is watched
};

struct PaceInputs {
  bool refresh_paced = false;   // the first output is a window whose refreshes can be counted
  bool outputs_hidden = false;  // hidden outputs never pace
  bool fallback = false;
  bool first_is_window = false;
  bool first_has_output = false;  // the first entry of the output list has an open output
  double composition_rate = 0.0;  // requested frames per second; 0: the first screen paces
};

PaceMode pace_mode(const PaceInputs& in);

// How far after the audio clock a frame drawn now reaches the screen.
struct LeadInputs {
  bool first_is_window = false;     // the first output is an open window (not offscreen)
  double present_latency = 0.0;     // measured, 0 when not measured
  double present_latency_age = 0.0; // seconds since it was measured
  bool refresh_paced = false;
  bool outputs_hidden = false;
  double screen_hz = 0.0;           // refresh rate of the first output's screen, 0 when unknown
  double frame_interval = 0.0;      // smoothed interval between ticks
};

// Seconds to add to the audio clock (before the A/V offset): 0 without a window first.
double picture_lead_of(const LeadInputs& in);

// The period on whose grid picture times are smoothed: the screen's frame period while it paces,
// else the tick's period estimate, else its smoothed interval.
double picture_period(double period_estimate, double frame_interval, bool refresh_paced, bool outputs_hidden,
                      double effective_rate);

// The picture time for a frame whose raw time is t, given the previous picture time and the period:
// frames stay whole periods apart (one to eight) and only 2 % of the phase error is corrected per
// frame, so clock jitter does not reach the pictures. Jumps of more than eight periods, times more
// than half a period off the grid, a period outside (0.002, 0.2) s and the first frame keep t; a
// time up to eight periods before the previous one keeps the previous one.
double smooth_picture_time(double t, double previous, double period);

// Frames per refresh when a screen at hz (below 1 counts as 1) paces a rate: at most 1.
double refresh_step(double pace_rate, double hz);
// How long to wait for a refresh before giving up on the screen: 3000 / hz ms, at least 50.
uint32_t refresh_timeout_ms(double hz);
// Adds n refreshes of `step` each to the accumulator; true when they complete a frame, the
// accumulator keeping what is left (never more than one frame's worth).
bool add_refreshes(double& accumulator, int64_t n, double step);
