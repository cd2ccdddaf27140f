#pragma once
// Test patterns of an output (grid, bars, card), computed by the pixel shader, with the output's
// label in the middle. Windows only; main thread.
#include <cstdint>

#include "video/draw_math.h"  // Pattern, pattern_from_name, pattern_name
#include "video/labels_win.h"

// The shader mode that draws `pattern` inside a slice (DrawItem::slice_pattern); 0 for none.
int32_t pattern_mode(Pattern pattern);

// Fills the bound target with `pattern` and draws the label in its middle at `label_scale`. None
// draws nothing.
void draw_pattern(Gpu& gpu, Pattern pattern, const LabelTexture& label, uint32_t target_w, uint32_t target_h,
                  double label_scale);
