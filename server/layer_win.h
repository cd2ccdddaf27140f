#pragma once
// One numbered layer of the show as the engine draws it: the show layer with its composition-sized
// pictures.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "server/show_layer.h"
#include "show/play_state.h"
#include "video/gpu_win.h"

// One of a layer's two pictures. The first shows on the outputs its item goes to; the second holds a
// picture of the same layer bound for other outputs, while a split transition runs.
struct LayerSlot {
  RenderTarget target;
  bool used = false;                 // the first slot is always drawn
  std::vector<std::string> targets;  // outputs the slot shows on; empty: all, "-" alone: none
  std::map<std::string, EndedOutput> ended_outputs;
  std::map<std::string, float> gains;
  int32_t order = 0;                 // drawing order
};

struct Layer : ShowLayer {
  Layer() { slots[0].used = true; }

  void describe_outputs(LayerView& view) const override;

  bool cleared = false;
  bool target_failure_told = false;  // the client heard that its target cannot be made
  std::array<LayerSlot, 2> slots;
  // The size of the picture that routes the layer, as its deck has it; 0 while it draws none.
  uint32_t picture_width = 0;
  uint32_t picture_height = 0;
};
