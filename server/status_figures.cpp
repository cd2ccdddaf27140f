// Status figures from plain values.
#include "server/status_figures.h"

#include <algorithm>
#include <cmath>

// Turns plain values into figures for a status report: a percentile picked from a sorted copy of
// the decode times, a layer's routing lists, and one output's JSON object. The functions share no
// state and leave their inputs unchanged.
double decode_p99_ms(const std::vector<float>& decode_ms) {
  if (decode_ms.empty()) return 0.0;
  std::vector<float> sorted = decode_ms;
  std::sort(sorted.begin(), sorted.end());
  const size_t last = sorted.size() - 1;
  // Rounds to the nearest index: 100 samples give floor(98.01 + 0.5) = 98, the second largest; 10
  // give floor(9.41) = 9, the largest.
  const size_t index = std::min(last, static_cast<size_t>(std::floor(0.99 * static_cast<double>(last) + 0.5)));
  return sorted[index];
}

StatusRouting status_routing(const std::vector<std::string>& targets,
                             const std::map<std::string, EndedOutput>& ended,
                             const std::set<std::string>& addressed) {
  StatusRouting out;
  if (ended.empty()) {
    out.targets = targets;
    return out;
  }
  // The set merges both sources, so an output that is both addressed and ending is listed once.
  std::set<std::string> ids = addressed;  // byte order of the id
  for (const auto& [id, e] : ended) {
    out.off.push_back(id);
    ids.insert(id);
  }
  for (const std::string& id : ids) out.targets.push_back("o:" + id);
  return out;
}

JsonValue output_status_json(const OutputStatus& output) {
  JsonValue o = JsonValue::make_object();
  o.set("id", JsonValue::make_string(output.id));
  o.set("kind", JsonValue::make_string(output.kind));
  const bool ok = output.open && output.error.empty();
  o.set("ok", JsonValue::make_bool(ok));
  o.set("opened", JsonValue::make_number(static_cast<double>(output.opened)));
  o.set("pattern", JsonValue::make_string(output.pattern));
  if (ok) {
    o.set("width", JsonValue::make_number(output.width));
    o.set("height", JsonValue::make_number(output.height));
  } else {
    // Written even when empty, as for an output that is not open and has no reason recorded.
    o.set("error", JsonValue::make_string(output.error));
  }
  return o;
}
