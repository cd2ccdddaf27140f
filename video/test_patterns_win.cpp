#include "video/test_patterns_win.h"

void draw_pattern(Gpu& gpu, int kind, const LabelTexture& label, uint32_t target_w, uint32_t target_h,
                  double label_scale) {
  if (kind == 0) return;
  DrawItem item;
  item.mode = kind == 1 ? MODE_GRID : (kind == 2 ? MODE_BARS : MODE_CARD);
  item.point = true;
  item.uv_scale = {static_cast<float>(target_w), static_cast<float>(target_h)};
  gpu.draw(item);
  draw_picture(gpu, label, target_w, target_h, target_w / 2.0, target_h / 2.0, label_scale);
}
