#pragma once
// Where the engine's frames spend their time, for the tick benchmark. Each phase is timed on the
// wall clock; a phase timed inside another counts only for itself (a layer's upload is not also
// counted as the layer frames around it). Every `period` seconds the sums become one report line,
// in milliseconds per frame. Costs two clock reads per timed phase, and nothing when not wanted.
//
// Threads: the main thread only.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

enum class TickPhase : uint8_t {
  playback,      // players, coordination between layers, the sound plan
  frames,        // layer frames without their uploads and passes: decks, decisions, routing
  upload,        // decks making their frame current on the GPU
  layer_passes,  // pictures drawn into the layers' targets
  composition,   // layers drawn into the composition
  outputs,       // outputs rendered
  read_backs,    // preview, freeze, views and the recording's frame
  present,       // outputs or the pacer presented, present latency, cadence rows
  pacing,        // waiting for the frame's turn
  count
};

const char* tick_phase_name(TickPhase phase);

class TickBreakdown {
 public:
  explicit TickBreakdown(double period) : period_(period) {}

  // Times a phase from `now` until the matching end().
  void begin(TickPhase phase, double now);
  void end(double now);
  // Ends a frame at `now`; returns the report line when the period is over (and starts a new one),
  // else an empty text.
  std::string end_frame(double now);

  double seconds(TickPhase phase) const { return sums_[static_cast<size_t>(phase)]; }

 private:
  struct Open {
    TickPhase phase;
    double started;
    double inner;  // time of the phases timed inside this one
  };
  double period_;
  double period_start_ = -1.0;
  int64_t frames_ = 0;
  std::array<double, static_cast<size_t>(TickPhase::count)> sums_{};
  std::vector<Open> open_;
};

// Times one phase for its scope; does nothing without a breakdown.
class TickScope {
 public:
  TickScope(TickBreakdown* breakdown, TickPhase phase);
  ~TickScope() { stop(); }
  // Ends the phase before the scope does.
  void stop();
  TickScope(const TickScope&) = delete;
  TickScope& operator=(const TickScope&) = delete;

 private:
  TickBreakdown* breakdown_;
};
