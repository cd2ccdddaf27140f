#pragma once
// Which layer a play target asks for, and which layers a stack's transport reaches: questions asked
// of the master program only, so they stay portable.
#include <cstdint>
#include <string>
#include <vector>

#include "show/play_state.h"
#include "show/program.h"

// The stack id of a playlist item; "" when the playlist, the item or its stack is missing.
std::string stack_of(const Program& program, const std::string& playlist_id, const std::string& item_id);

// The layer number a target asks for, not clamped: the clips of a stack ask for the playlist's layer
// and the layers below it, so a deep stack can ask for 0 or less.
int32_t layer_of(const Program& program, const PlayTarget& target);

struct LayerContent {
  int32_t number = 1;
  bool plays = false;  // has a current target
  PlayTarget target;
};

// The layers a transport on layer n acts on, from `layers` in ascending number: n itself and the
// lower layers that play clips of its stack.
std::vector<int32_t> stack_layer_numbers(const Program& program, int32_t n, const std::vector<LayerContent>& layers);
