#pragma once
// One numbered layer of the show: its own player and its own composition-sized picture.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "show/play_state.h"
#include "show/program_player.h"
#include "video/gpu_win.h"

struct Layer {
  Layer() = default;
  Layer(const Layer&) = delete;
  Layer& operator=(const Layer&) = delete;

  bool plays() const { return player.current.has_value() || player.incoming.has_value(); }

  int32_t serial = 0;  // 1..4095; keys the layer's decks and survives re-seating
  int32_t number = 1;  // 1..1500, equal to its key in the engine's map
  ProgramPlayer player;
  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;
  float opacity = 1.0f;
  RenderTarget target;
  bool cleared = false;
  std::vector<std::string> targets;  // outputs the first slot shows on; empty: all, "-" alone: none
  RenderTarget second_target;        // a picture of this layer bound for other outputs than `target`
  bool second_used = false;
  std::vector<std::string> second_targets;
  std::map<std::string, EndedOutput> ended_outputs;
  std::map<std::string, EndedOutput> second_ended_outputs;
  std::map<std::string, float> gains;
  std::map<std::string, float> second_gains;
  std::array<int32_t, 2> order{0, 0};  // drawing order of the two slots
  // The size of the picture that routes the layer, as its deck has it; 0 while it draws none.
  uint32_t picture_width = 0;
  uint32_t picture_height = 0;
};
