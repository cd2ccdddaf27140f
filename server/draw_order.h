#pragma once
// Drawing order of the layers' slots, and the routing tests and per-output gains that decide where
// a layer is seen and heard. Portable.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "show/play_state.h"

// One slot of a layer in the drawing order.
struct DrawOrderEntry {
  int32_t order = 0;
  int32_t home = 0;  // 1 when drawn at its own layer's number (first slots only)
  bool second = false;
  int32_t number = 0;  // the layer's number
};

// Stable sort, bottom first: by order, then moved-in slots below the layer at home there.
void sort_draw_order(std::vector<DrawOrderEntry>& entries);

// A target list admits a route (or a slice route): an empty list admits everything.
bool targets_admit(const std::vector<std::string>& targets, const std::string& route_key,
                   const std::string& slice_key);

// The gain stored for an "o:" route key (prefix dropped); 1 when there is none.
float gain_for(const std::map<std::string, float>& gains, const std::string& route_key);

// Per-output gains at `now` of a slot whose item ends on the given outputs.
std::map<std::string, float> gains_at(const std::map<std::string, EndedOutput>& ended, double now);

// Whether a slot with these targets, ended outputs and gains is seen (and heard) on output `id`.
bool slot_shows_on(const std::vector<std::string>& targets,
                   const std::map<std::string, EndedOutput>& ended,
                   const std::map<std::string, float>& gains, const std::string& id);
