// The layers' drawing order, read by the composition, the outputs and the sound routing.
#include <algorithm>

#include "server/draw_order.h"
#include "server/engine_layers_win.h"

std::vector<LayerDrawEntry> EngineLayers::layers_in_order() {
  std::vector<DrawOrderEntry> entries;
  std::map<int32_t, Layer*> by_number;
  for (auto& [number, l] : layers_) {
    if (l->pictures.empty()) continue;
    by_number[number] = l.get();
    if (l->second_used) entries.push_back({l->order[1], 0, true, number});
    entries.push_back({l->order[0], l->order[0] == number ? 1 : 0, false, number});
  }
  sort_draw_order(entries);
  std::vector<LayerDrawEntry> out;
  out.reserve(entries.size());
  for (const DrawOrderEntry& e : entries) out.push_back({e.order, e.home, e.second, by_number[e.number]});
  return out;
}

