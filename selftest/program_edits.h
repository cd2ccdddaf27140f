#pragma once
// Finding the item of a test program that a scenario changes.
#include "show/program.h"

inline Item& item_of(Program& program, const char* playlist, const char* item) {
  for (Playlist& pl : program.playlists)
    if (pl.id == playlist)
      for (Item& it : pl.items)
        if (it.id == item) return it;
  static Item none;
  none = Item{};
  return none;
}
