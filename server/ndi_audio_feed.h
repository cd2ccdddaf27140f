#pragma once
// The arithmetic of the NDI-audio feeder: how far ahead of the audio clock the NDI outputs' sound
// rings are filled, where rendering restarts after a stall or a jump, and how many 10 ms blocks one
// pass renders. Portable; the thread that uses it lives with the engine.
#include <memory>
#include <string>
#include <vector>

class NdiAudioShm;

constexpr unsigned kNdiBlockFrames = 480;  // 10 ms at 48 kHz
constexpr double kNdiBlockSeconds = 0.01;
constexpr int kNdiBlocksPerPass = 50;  // bounds the catch-up after a stall to half a second

// One NDI output that carries sound: its route name ("o:" + id), its ring and its output's rate.
struct NdiAudioRoute {
  std::string route;
  std::shared_ptr<NdiAudioShm> ring;
  double hz = 60.0;
};

// The longest frame period among the NDI outputs that carry sound, never below 1/24 s. `rates` holds
// each output's rate (0 or less: an output that did not open, taken as 60).
double longest_ndi_period(const std::vector<double>& rates);

// The time up to which the rings are filled: the picture being made, one NDI frame and 20 ms more.
double ndi_feed_target(double picture_lead, double clock, double longest_period);

// The render position for this pass: `position` (below 0: none yet) as it is, or the clock on a
// whole sample when it fell more than 0.25 s behind the clock or runs more than 1 s past the target.
double ndi_feed_position(double position, double clock, double target);

// The start times of the blocks this pass renders from `position` towards `target`, at most
// kNdiBlocksPerPass of them; the next position follows the last.
std::vector<double> ndi_feed_blocks(double position, double target);
