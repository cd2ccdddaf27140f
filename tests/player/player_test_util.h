#pragma once
// A small show for the player's unit tests, and helpers to drive a player through it.
#include <string>
#include <vector>

#include "show/program_player.h"

// Media A (4 s), B (2 s), C (3 s) at 25 fps; X (3 s) not playable.
// P1: a1 (A, 2 loops), b1 (B), c1 (C, own 1 s fade). P2: b2 (B, for ever). P3: x3 (X), b3 (B).
// CH: P1 then P2. CL: P1 then P2, looping. DEAD: only unplayable items.
Program show_program();
Program program_from(const std::string& json);
Item& edit_item(Program& program, const std::string& playlist, const std::string& item);

ProgramPlayer player_for(const Program& program);

struct Step {
  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;
  float master = 1.0f;
};
Step step(ProgramPlayer& player, double t);
