#pragma once
// Drawing one picture from a deck into a target: the one way a layer's pictures and the stand-alone
// player's decks reach the screen. Windows only; main thread.
#include <cstdint>

#include "show/program.h"  // Effects
#include "video/deck_win.h"
#include "video/gpu_win.h"

// How the picture is laid over what the target already holds.
struct PictureLook {
  float opacity = 1.0f;
  bool point = false;                // point sampling instead of linear
  bool premultiplied = false;        // the source colour is premultiplied
  bool additive = false;             // added onto the target instead of laid over it
  const Effects* effects = nullptr;  // crops, placement and colour; null for none
};

// Draws the deck's current frame fitted by aspect into the bound target of target_w x target_h.
void draw_deck_picture(Gpu& gpu, const Deck& deck, uint32_t target_w, uint32_t target_h, const PictureLook& look);
