/*
 * Sums wall-clock time per phase over a reporting period and turns the sums into one text line.
 * Open phases form a stack: TickScope pushes one when constructed and pops it on stop() or
 * destruction, and each phase is charged its own time without that of phases nested in it.
 * end_frame() counts frames and, once the period is over and no phase is open, writes the line and
 * starts the next period.
 */
#include "server/tick_breakdown.h"

#include <algorithm>
#include <cstdio>

#include "base/clock.h"

const char* tick_phase_name(TickPhase phase) {
  switch (phase) {
    case TickPhase::playback: return "playback";
    case TickPhase::frames: return "frames";
    case TickPhase::upload: return "upload";
    case TickPhase::layer_passes: return "layer passes";
    case TickPhase::composition: return "composition";
    case TickPhase::outputs: return "outputs";
    case TickPhase::read_backs: return "read-backs";
    case TickPhase::present: return "present";
    case TickPhase::pacing: return "pacing";
    case TickPhase::count: break;
  }
  return "?";
}

void TickBreakdown::begin(TickPhase phase, double now) {
  if (period_start_ < 0) period_start_ = now;
  open_.push_back({phase, now, 0.0});
}

void TickBreakdown::end(double now) {
  if (open_.empty()) return;
  const Open done = open_.back();
  open_.pop_back();
  const double elapsed = std::max(0.0, now - done.started);
  // A 10 ms phase with a 4 ms phase inside adds 6 ms here; its parent still gets the full 10 ms as
  // inner time.
  sums_[static_cast<size_t>(done.phase)] += std::max(0.0, elapsed - done.inner);
  if (!open_.empty()) open_.back().inner += elapsed;
}

std::string TickBreakdown::end_frame(double now) {
  if (period_start_ < 0) period_start_ = now;
  ++frames_;
  const double elapsed = now - period_start_;
  // A phase still open has not reached the sums, so the report waits for a later frame.
  if (elapsed < period_ || !open_.empty()) return {};

  // Sums are in seconds: 0.5 s over 100 frames gives 0.5 * 10 = 5 ms a frame.
  const double per_frame = 1000.0 / static_cast<double>(frames_);
  double timed = 0.0;
  char part[96];
  snprintf(part, sizeof part, "tick breakdown: %lld frames in %.2f s, ms a frame:", static_cast<long long>(frames_),
           elapsed);
  std::string line = part;
  for (size_t i = 0; i < sums_.size(); ++i) {
    snprintf(part, sizeof part, " %s %.2f,", tick_phase_name(static_cast<TickPhase>(i)), sums_[i] * per_frame);
    line += part;
    timed += sums_[i];
  }
  snprintf(part, sizeof part, " other %.2f", std::max(0.0, elapsed - timed) * per_frame);
  line += part;

  sums_.fill(0.0);
  frames_ = 0;
  period_start_ = now;
  return line;
}

TickScope::TickScope(TickBreakdown* breakdown, TickPhase phase) : breakdown_(breakdown) {
  if (breakdown_) breakdown_->begin(phase, now_seconds());
}

void TickScope::stop() {
  if (breakdown_) breakdown_->end(now_seconds());
  // Cleared so that the destructor after an early stop() does not end the enclosing phase.
  breakdown_ = nullptr;
}
