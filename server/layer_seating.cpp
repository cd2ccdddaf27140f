/*
 * Seats layers in two passes over one table of taken numbers: granted requests first, then
 * everyone left over, so a layer keeping its number can't block one that asked for it.
 */
#include "server/layer_seating.h"

std::vector<int32_t> reseat_numbers(const std::vector<SeatRequest>& layers) {
  std::vector<bool> taken(kMaxLayer + 1, false);
  std::vector<int32_t> seats(layers.size(), 0);
  for (size_t i = 0; i < layers.size(); ++i) {
    if (layers[i].asked == 0) continue;
    const int32_t n = clamp_layer(layers[i].asked);
    if (!taken[n]) {
      taken[n] = true;
      seats[i] = n;
    }
  }
  // Seats are never given back, so this search position only needs to move upwards.
  int32_t lowest_free = kMinLayer;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (seats[i] != 0) continue;
    const int32_t previous = clamp_layer(layers[i].current);
    if (!taken[previous]) {
      seats[i] = previous;
    } else {
      while (lowest_free <= kMaxLayer && taken[lowest_free]) ++lowest_free;
      if (lowest_free > kMaxLayer) break;  // more than 1500 layers cannot exist
      seats[i] = lowest_free;
    }
    taken[seats[i]] = true;
  }
  return seats;
}
