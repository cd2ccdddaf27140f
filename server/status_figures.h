#pragma once
// Figures of the status event that are worked out from plain values. Portable.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "show/json.h"
#include "show/play_state.h"

// The 99th percentile of the decode times in milliseconds (nearest rank); 0 with none.
double decode_p99_ms(const std::vector<float>& decode_ms);

// How a layer's routing is reported: "off" lists the outputs its item is ending on (reported only
// when not empty); "targets" is then every output the layer is still on or ending on, as "o:" names;
// with nothing ending it is the layer's own target list as it stands.
struct StatusRouting {
  std::vector<std::string> off;
  std::vector<std::string> targets;
};

// `addressed` holds the ids of the configured outputs that the target list addresses.
StatusRouting status_routing(const std::vector<std::string>& targets,
                             const std::map<std::string, EndedOutput>& ended,
                             const std::set<std::string>& addressed);

// One configured output as the status event and the "outputs" reply report it.
struct OutputStatus {
  std::string id;
  std::string kind;
  bool open = false;  // its presenter opened
  int64_t opened = 0;
  std::string pattern;
  int32_t width = 0;
  int32_t height = 0;
  std::string error;  // why it did not open, or why an open output cannot deliver its frames
};

// "id", "kind", "ok", "opened", "pattern", then the size when ok, else "error". An open output
// that cannot deliver its frames is not ok.
JsonValue output_status_json(const OutputStatus& output);
