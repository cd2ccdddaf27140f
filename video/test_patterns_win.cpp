/*
 * Translates a pattern choice into a shader mode and paints a whole target with that pattern, then
 * puts the output's label over its middle.
 */
#include "video/test_patterns_win.h"

int32_t pattern_mode(Pattern pattern) {
  switch (pattern) {
    case Pattern::grid: return MODE_GRID;
    case Pattern::bars: return MODE_BARS;
    case Pattern::card: return MODE_CARD;
    case Pattern::none: break;
  }
  // Zero doubles as "no pattern": the slice branch of the shader takes a slice_pattern above 0.5
  // as a pattern and otherwise samples the picture.
  return 0;
}

void draw_pattern(Gpu& gpu, Pattern pattern, const LabelTexture& label, uint32_t target_w, uint32_t target_h,
                  double label_scale) {
  if (pattern == Pattern::none) return;
  DrawItem item;
  item.mode = pattern_mode(pattern);
  item.point = true;
  // For patterns the shader reads uv_scale as width and height in pixels, placing borders and bars
  // by it: at width 1920, x = 240 gives floor(1920.5 / 1920) = 1, the second bar.
  item.uv_scale = {static_cast<float>(target_w), static_cast<float>(target_h)};
  gpu.draw(item);
  // Drawn after the pattern so that the label lies on top; halving by 2.0 keeps the half pixel of
  // an odd size.
  draw_picture(gpu, label, target_w, target_h, target_w / 2.0, target_h / 2.0, label_scale);
}
