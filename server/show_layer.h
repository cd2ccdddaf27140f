#pragma once
// One numbered layer as the show logic sees it: its player and what the player wants of this frame.
// The engine's own layer adds the pictures' targets (layer_win.h); the show logic holds no GPU object.
#include <cstdint>
#include <vector>

#include "server/layer_view.h"
#include "show/program_player.h"

struct ShowLayer {
  ShowLayer() = default;
  ShowLayer(const ShowLayer&) = delete;
  ShowLayer& operator=(const ShowLayer&) = delete;
  virtual ~ShowLayer() = default;

  bool plays() const { return player.plays(); }
  // Where the layer is seen and its picture's size, which one-at-a-time weighs; the show logic alone
  // knows none of it.
  virtual void describe_outputs(LayerView&) const {}

  int32_t serial = 0;  // 1..4095; keys the layer's decks and survives re-seating
  int32_t number = 1;  // 1..1500, equal to its key in the map
  ProgramPlayer player;
  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;
  float opacity = 1.0f;
  uint64_t switches_armed_seen = 0;  // the player's count of armed after switches the layers acted on
};
