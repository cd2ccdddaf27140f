#pragma once
// Test patterns of an output (grid, bars, card), computed by the pixel shader, with the output's
// label in the middle. Windows only; main thread.
#include <cstdint>

#include "video/draw_math.h"  // pattern_from_name, pattern_name
#include "video/labels_win.h"

// Fills the bound target with pattern `kind` (1 grid, 2 bars, any other non-zero kind the card) and
// draws the label in its middle at `label_scale`. Kind 0 draws nothing.
void draw_pattern(Gpu& gpu, int kind, const LabelTexture& label, uint32_t target_w, uint32_t target_h,
                  double label_scale);
