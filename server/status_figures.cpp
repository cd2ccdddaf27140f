// Status figures from plain values.
#include "server/status_figures.h"

#include <algorithm>
#include <cmath>

double decode_p99_ms(const std::vector<float>& decode_ms) {
  if (decode_ms.empty()) return 0.0;
  std::vector<float> sorted = decode_ms;
  std::sort(sorted.begin(), sorted.end());
  const size_t last = sorted.size() - 1;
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
  std::set<std::string> ids = addressed;  // byte order of the id
  for (const auto& [id, e] : ended) {
    out.off.push_back(id);
    ids.insert(id);
  }
  for (const std::string& id : ids) out.targets.push_back("o:" + id);
  return out;
}
