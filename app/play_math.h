#pragma once
// The stand-alone player's arithmetic, kept apart from its Windows loop so it is tested natively.
#include <string>
#include <vector>

// Deck B's opacity at play time t: a triangle wave, 0 at t = 0, 1 at the half period, 0 at twice it.
// Half periods below 0.1 s count as 0.1 s.
float crossfade_opacity(double t, double half_period);
// Element `fraction` of the sorted list (nearest rank, rounded); 0 for an empty list.
float percentile(std::vector<float> ms, double fraction);
// The text "\"name\": {\"p50\": .., \"p99\": .., \"max\": .., \"n\": ..}" appended to `out`.
void percentile_json(std::string& out, const char* name, const std::vector<float>& ms);
