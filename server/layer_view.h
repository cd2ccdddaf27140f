#pragma once
// What the coordination between layers needs to know of one layer, read once per decision so that
// the decisions stay portable and testable without players or GPU targets.
#include <cstdint>
#include <string>
#include <vector>

#include "show/play_state.h"

struct LayerView {
  int32_t number = 1;
  bool plays = false;             // its current or incoming state is active
  PlayTarget target;              // what it plays, valid while it plays
  std::string shown_item;         // the incoming state's item while one comes in, else the current one's
  std::string shown_playlist;     // the playlist of that item
  std::vector<std::string> targets;        // the outputs its first slot shows on
  std::vector<std::string> ended_outputs;  // outputs its item is being ended on
  uint32_t picture_width = 0;     // the shown picture's size when its deck is open, else 0
  uint32_t picture_height = 0;
};
