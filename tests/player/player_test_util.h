#pragma once
// A small show for the player's unit tests, and helpers to drive a player through it.
#include <cstddef>
#include <deque>
#include <optional>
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

// Where a test must stage a state no operation makes (a follower that slipped behind, a queue
// emptied between two plans) or look at the player's own bookkeeping.
struct PlayerInternals {
  static std::optional<PlayState>& current(ProgramPlayer& p) { return p.current; }
  static std::deque<QueuedCommand>& queue(ProgramPlayer& p) { return p.queue; }
  static const std::vector<SourcePosition>& kept_positions(const ProgramPlayer& p) { return p.kept_positions; }
  static std::size_t taken_count(const ProgramPlayer& p) { return p.taken_assignments.size(); }
};

struct Step {
  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;
  float master = 1.0f;
};
Step step(ProgramPlayer& player, double t);
// A scheduled switch as the engine hands it to a layer.
ScheduledSwitch scheduled_switch(const std::string& id, double time, PlayTarget target, When when = When::now);
