// Placement of an item's picture in a target, used to decide whether one picture hides another.
#include <algorithm>

#include "show/program.h"

// Fits the content into the target with its aspect kept, then sizes it about its centre and shifts
// it by pos_x and pos_y. Plain 1920 x 1080 content in a 1000 x 1000 target becomes 1000 x 562.5,
// with top 218.75 and bottom 781.25. Rotation and crops are not part of the result.
PixelRect Effects::rect(uint32_t content_w, uint32_t content_h, uint32_t target_w,
                        uint32_t target_h) const {
  const double cw = content_w == 0 ? 1.0 : static_cast<double>(content_w);
  const double ch = content_h == 0 ? 1.0 : static_cast<double>(content_h);
  const double tw = static_cast<double>(target_w);
  const double th = static_cast<double>(target_h);
  const double s = std::min(th / ch, tw / cw);
  const double half_w = scale_x * cw * s * zoom / 2.0;
  const double half_h = scale_y * ch * s * zoom / 2.0;
  const double cx = tw / 2.0 + pos_x;
  const double cy = th / 2.0 + pos_y;
  return {cx - half_w, cy - half_h, cx + half_w, cy + half_h};
}

bool Effects::covers(uint32_t content_w, uint32_t content_h, const Effects& other, uint32_t other_w,
                     uint32_t other_h, uint32_t target_w, uint32_t target_h) const {
  // A turned or cropped picture may fill less than its rect(), so it is not taken to cover
  // anything.
  if (rotation != 0.0 || crop_left > 0.0 || crop_right > 0.0 || crop_top > 0.0 || crop_bottom > 0.0)
    return false;
  const PixelRect a = rect(content_w, content_h, target_w, target_h);
  const PixelRect b = other.rect(other_w, other_h, target_w, target_h);
  // Half a pixel of tolerance on each edge: a left edge at 0.4 still covers one at 0.
  return a.left <= b.left + 0.5 && a.top <= b.top + 0.5 && a.right >= b.right - 0.5 &&
         a.bottom >= b.bottom - 0.5;
}

bool is_plain_item(const Item& item) {
  const Effects& e = item.effects;
  return !item.has_targets && e.zoom == 1.0 && e.scale_x == 1.0 && e.scale_y == 1.0 && e.pos_x == 0.0 &&
         e.pos_y == 0.0 && e.rotation == 0.0 && e.crop_left == 0.0 && e.crop_right == 0.0 &&
         e.crop_top == 0.0 && e.crop_bottom == 0.0;
}
