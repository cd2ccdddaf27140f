/*
 * Reduces each target name to the output it addresses, so a slice and its whole output count as
 * overlapping.
 */
#include "server/output_targets.h"

namespace {

bool is_none(const std::vector<std::string>& list) { return list.size() == 1 && list[0] == "-"; }

}  // namespace

std::string target_output(const std::string& name) {
  if (name.size() <= 2) return std::string();
  const size_t slash = name.find('/', 2);
  return name.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
}

bool targets_overlap(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // Tested before the empty lists: "-" alone shares nothing, even with an empty list, which stands
  // for every output.
  if (is_none(a) || is_none(b)) return false;
  if (a.empty() || b.empty()) return true;
  for (const std::string& x : a) {
    if (x == "-") continue;
    for (const std::string& y : b)
      if (y != "-" && target_output(x) == target_output(y)) return true;
  }
  return false;
}
