/*
 * Works out which layer slot is drawn first and on which outputs a slot is seen and heard, keeping
 * no state between calls. gains_at turns an item's ended outputs into factors by output id, and
 * gain_for and slot_shows_on read those factors back for one output.
 */
#include "server/draw_order.h"

#include <algorithm>

void sort_draw_order(std::vector<DrawOrderEntry>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const DrawOrderEntry& a, const DrawOrderEntry& b) {
    return a.order != b.order ? a.order < b.order : a.home < b.home;
  });
}

bool targets_admit(const std::vector<std::string>& targets, const std::string& route_key,
                   const std::string& slice_key) {
  if (targets.empty()) return true;
  for (const std::string& t : targets)
    if (t == route_key || (!slice_key.empty() && t == slice_key)) return true;
  return false;
}

float gain_for(const std::map<std::string, float>& gains, const std::string& route_key) {
  // substr(2) throws on a key shorter than the prefix, so such a key counts as having no stored
  // gain.
  if (route_key.size() < 2) return 1.0f;
  auto it = gains.find(route_key.substr(2));
  return it == gains.end() ? 1.0f : it->second;
}

std::map<std::string, float> gains_at(const std::map<std::string, EndedOutput>& ended, double now) {
  std::map<std::string, float> gains;
  for (const auto& [id, e] : ended) {
    double g;
    if (now < e.time) {
      g = 1.0;
    } else if (e.over) {
      // Full gain holds through the fade time, then drops at once: time 10 and fade 2 give 1 at
      // 11.9 and 0 at 12.
      g = now < e.time + e.fade ? 1.0 : 0.0;
    } else if (e.fade <= 0.0) {
      g = 0.0;
    } else {
      // A linear fall: time 10 and fade 2 give 0.5 at 11.
      g = std::clamp(1.0 - (now - e.time) / e.fade, 0.0, 1.0);
    }
    gains[id] = static_cast<float>(g);
  }
  return gains;
}

bool slot_shows_on(const std::vector<std::string>& targets,
                   const std::map<std::string, EndedOutput>& ended,
                   const std::map<std::string, float>& gains, const std::string& id) {
  // An ended output still shows the slot while its gain is above 0.
  if (!id.empty() && !gains.empty() && ended.count(id) && !(gain_for(gains, "o:" + id) > 0.0f)) return false;
  if (targets.empty()) return true;
  // The closing slash keeps output "1" from matching slices of output "12".
  const std::string route = "o:" + id, slice_prefix = "s:" + id + "/";
  for (const std::string& t : targets)
    if (t == route || t.compare(0, slice_prefix.size(), slice_prefix) == 0) return true;
  return false;
}
