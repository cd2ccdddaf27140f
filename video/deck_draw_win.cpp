/*
 * Fits a deck's current frame into the target, lets the deck turn it into draw items with crop and
 * opacity applied, then adds blending, colour and placement to each item and draws it. The target
 * must already be bound.
 */
#include "video/deck_draw_win.h"

#include "video/draw_math.h"

void draw_deck_picture(Gpu& gpu, const Deck& deck, uint32_t target_w, uint32_t target_h, const PictureLook& look) {
  static const Effects none;  // no crop, identity placement, colour untouched
  const Effects& e = look.effects ? *look.effects : none;
  const Float4 rect = fit_rect(deck.track.width, deck.track.height, target_w, target_h);
  const Float4 crop = {static_cast<float>(e.crop_left), static_cast<float>(e.crop_top),
                       static_cast<float>(e.crop_right), static_cast<float>(e.crop_bottom)};
  const std::array<float, 6> xform = picture_xform(e, rect, target_w, target_h);
  // A picture may come as several items; all of them need the same transform and colour, or the
  // pieces would no longer line up or match.
  for (DrawItem& item : deck.draw_items(rect, look.opacity, look.point, true, &crop)) {
    item.premult = look.premultiplied;
    item.blend_b = look.additive;
    item.brightness = static_cast<float>(e.brightness);
    item.contrast = static_cast<float>(e.contrast);
    item.saturation = static_cast<float>(e.saturation);
    item.tint_r = static_cast<float>(e.tint_r);
    item.tint_g = static_cast<float>(e.tint_g);
    item.tint_b = static_cast<float>(e.tint_b);
    item.xform = xform;
    gpu.draw(item);
  }
}
