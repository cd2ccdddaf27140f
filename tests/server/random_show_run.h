#pragma once
// One random show run against the layers and held, after every frame, to what an operator relies
// on: a play or after request answered ok is carried out, waits, or was replaced by a later
// command; a paused layer and its stack stand still until resumed; a stack's clips play only with
// their leader, and its rounds come from the playlist the layer plays.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/random_show_plan.h"

// What a run saw, frame by frame.
struct ShowRecord {
  // What every frame showed, and the frames in which the layers queued a play at least 0.15 s ahead,
  // with the layer that got it.
  std::vector<std::string> shown;
  std::vector<std::pair<size_t, int>> queued_by_layers;
  // Each frame's pass of what every layer shows: its start and the loop it is in.
  std::vector<std::map<int, std::pair<double, double>>> passes;
};

// Runs the show of `plan` to its first fault (empty when none); `trace` gets what played, frame by
// frame, with the log, and `record` what the run saw.
std::string run_show(const ShowPlan& plan, std::string* trace, ShowRecord* record = nullptr);
// The same for the show of `seed` in `form`.
std::string run_seed(uint64_t seed, std::string* trace = nullptr, PlanForm form = PlanForm::first);
