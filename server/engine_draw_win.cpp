// The layers' drawing order, read by the composition, the outputs and the sound routing.
#include <algorithm>

#include "server/draw_order.h"
#include "server/engine_layers_win.h"

// Entries carry layer numbers, not pointers, so by_number leads back to the layer after sorting.
// Layers without pictures are left out.
std::vector<LayerDrawEntry> EngineLayers::layers_in_order() {
  std::vector<DrawOrderEntry> entries;
  std::map<int32_t, Layer*> by_number;
  for (Layer* l : all()) {
    if (l->pictures.empty()) continue;
    const int32_t number = l->number;
    by_number[number] = l;
    const std::array<LayerSlot, 2>& slots = l->slots;
    if (slots[1].used) entries.push_back({slots[1].order, 0, true, number});
    // Home is 1 only while the order is the layer's own number: layer 3 lowered to order 1 gets 0.
    entries.push_back({slots[0].order, slots[0].order == number ? 1 : 0, false, number});
  }
  sort_draw_order(entries);
  std::vector<LayerDrawEntry> out;
  out.reserve(entries.size());
  for (const DrawOrderEntry& e : entries) out.push_back({e.order, e.home, e.second, by_number[e.number]});
  return out;
}

