/*
 * Builds the programs and players that the player tests share, and drives a player one frame at a
 * time. JSON text becomes a Program, a test may alter an item in it, and player_for then loads it
 * into a fresh player that step moves along.
 */
#include "player_test_util.h"

#include <cstdlib>

#include <gtest/gtest.h>

Program program_from(const std::string& json) {
  JsonValue doc;
  std::string error;
  // A parse error marks the test as failed but does not stop it, so the caller still gets a
  // Program back.
  if (!json_parse(json, doc, error)) ADD_FAILURE() << error;
  Program program;
  if (!parse_program(doc, program, error)) ADD_FAILURE() << error;
  return program;
}

Program show_program() {
  // Fades overlap the item before: in P1, a1 fills 0 to 8 s and b1 8 to 10 s, but c1 starts fading
  // in at 9 s, so the playlist ends at 12 s.
  return program_from(R"({"rev": 3,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
              "C": {"path": "c.mov", "duration": 3, "fps": 25},
              "X": {"path": "x.mov", "duration": 3, "fps": 25, "playable": false}},
    "playlists": [
      {"id": "P1", "transition": {"type": "cut", "ms": 500}, "items": [
        {"id": "a1", "media": "A", "loops": 2}, {"id": "b1", "media": "B"},
        {"id": "c1", "media": "C", "transition": {"type": "fade", "ms": 1000}}]},
      {"id": "P2", "items": [{"id": "b2", "media": "B", "loops": 0}]},
      {"id": "P3", "items": [{"id": "x3", "media": "X"}, {"id": "b3", "media": "B"}]},
      {"id": "DEAD", "items": [{"id": "x", "media": "X"}, {"id": "gone", "media": "nowhere"}]}],
    "chains": [{"id": "CH", "playlists": ["P1", "P2"]}, {"id": "CL", "playlists": ["P1", "P2"], "loop": true},
               {"id": "DEADCH", "playlists": ["DEAD", "missing"]}]})");
}

Item& edit_item(Program& program, const std::string& playlist, const std::string& item) {
  for (Playlist& pl : program.playlists)
    if (pl.id == playlist)
      for (Item& it : pl.items)
        if (it.id == item) return it;
  ADD_FAILURE() << "no item " << playlist << "/" << item;
  // A reference must refer to a real item, so with no match there is nothing to return and the run
  // stops here.
  std::abort();
}

ProgramPlayer player_for(const Program& program) {
  ProgramPlayer player;
  player.set_program(program, -1);
  return player;
}

Step step(ProgramPlayer& player, double t) {
  Step s;
  player.step_frame(t, s.pictures, s.master, s.preloads);
  return s;
}

ScheduledSwitch scheduled_switch(const std::string& id, double time, PlayTarget target, When when) {
  ScheduledSwitch s;
  s.id = id;
  s.time = time;
  s.target = std::move(target);
  s.when = when;
  return s;
}
