/*
 * Pins where a picture lands on a 1920 x 1080 target, when one picture hides another, and which
 * items count as plain. Each test walks a table whose rows start from defaults and change just the
 * fields under test; the row's label is printed on a mismatch, and the remaining rows still run.
 * Rectangles are left, top, right, bottom in target pixels and may reach outside the target.
 */
#include <gtest/gtest.h>

#include <functional>

#include "show/program.h"

namespace {

Effects effects(const std::function<void(Effects&)>& change) {
  Effects e;
  change(e);
  return e;
}

TEST(EffectsRect, FitsByAspectThenScalesZoomsAndMoves) {
  // cw and ch are the picture's own size. Fitting keeps the aspect and centres: 3840 x 1080
  // shrinks by half to 1920 x 540, which gives top 270 and bottom 810.
  struct Case {
    const char* what;
    Effects e;
    uint32_t cw, ch;
    PixelRect want;
  };
  // Zoom and scale act about the centre, and the move comes last, unscaled. Zoom 0.5 gives 960 x
  // 540 with its corner at 480, 270; moving by 100 and -50 puts it at 580, 220, so a negative
  // pos_y moves up.
  const Case cases[] = {
      {"same size fills the target", {}, 1920, 1080, {0, 0, 1920, 1080}},
      {"a square is pillarboxed", {}, 1080, 1080, {420, 0, 1500, 1080}},
      {"a tall picture is pillarboxed", {}, 540, 1080, {690, 0, 1230, 1080}},
      {"a wide picture is letterboxed", {}, 3840, 1080, {0, 270, 1920, 810}},
      {"a small picture is scaled up", {}, 192, 108, {0, 0, 1920, 1080}},
      {"an unknown size counts as 1 x 1", {}, 0, 0, {420, 0, 1500, 1080}},
      {"zoom and position", effects([](Effects& e) { e.zoom = 0.5; e.pos_x = 100; e.pos_y = -50; }), 1920,
       1080, {580, 220, 1540, 760}},
      {"scale per axis", effects([](Effects& e) { e.scale_x = 2; e.scale_y = 0.5; }), 1920, 1080,
       {-960, 270, 2880, 810}},
      {"rotation and crops are ignored",
       effects([](Effects& e) { e.rotation = 45; e.crop_left = 0.3; e.crop_bottom = 0.2; }), 1920, 1080,
       {0, 0, 1920, 1080}},
  };
  for (const Case& c : cases) {
    const PixelRect r = c.e.rect(c.cw, c.ch, 1920, 1080);
    EXPECT_DOUBLE_EQ(r.left, c.want.left) << c.what;
    EXPECT_DOUBLE_EQ(r.top, c.want.top) << c.what;
    EXPECT_DOUBLE_EQ(r.right, c.want.right) << c.what;
    EXPECT_DOUBLE_EQ(r.bottom, c.want.bottom) << c.what;
  }
}

TEST(EffectsCovers, ContainmentWithHalfAPixelOfSlack) {
  struct Case {
    const char* what;
    Effects top;
    uint32_t tw, th;
    Effects below;
    uint32_t bw, bh;
    bool want;
  };
  const Effects plain;
  const Effects half = effects([](Effects& e) { e.zoom = 0.5; });
  // The slack is per edge: pos_x 0.5 leaves the left edge half a pixel short and passes, 0.6
  // fails. A rotation or crop on top rules covering out at any size tried here, because rect
  // ignores both and its bounds are then not the area drawn.
  const Case cases[] = {
      {"equal pictures", plain, 1920, 1080, plain, 1920, 1080, true},
      {"full frame over a smaller one", plain, 1920, 1080, half, 1920, 1080, true},
      {"smaller over a full frame", half, 1920, 1080, plain, 1920, 1080, false},
      {"full frame over a pillarboxed square", plain, 1920, 1080, plain, 1080, 1080, true},
      {"pillarboxed square over a full frame", plain, 1080, 1080, plain, 1920, 1080, false},
      {"moved by half a pixel still covers", effects([](Effects& e) { e.pos_x = 0.5; e.pos_y = -0.5; }),
       1920, 1080, plain, 1920, 1080, true},
      {"moved by more than half a pixel does not",
       effects([](Effects& e) { e.pos_x = 0.6; }), 1920, 1080, plain, 1920, 1080, false},
      {"moved up by more than half a pixel does not",
       effects([](Effects& e) { e.pos_y = -0.6; }), 1920, 1080, plain, 1920, 1080, false},
      {"rotated, even when much larger", effects([](Effects& e) { e.zoom = 3; e.rotation = 1; }), 1920,
       1080, half, 1920, 1080, false},
      {"cropped, even when much larger", effects([](Effects& e) { e.zoom = 3; e.crop_top = 0.01; }), 1920,
       1080, half, 1920, 1080, false},
      {"the picture below may be rotated and cropped", plain, 1920, 1080,
       effects([](Effects& e) { e.zoom = 0.5; e.rotation = 30; e.crop_right = 0.2; }), 1920, 1080, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.top.covers(c.tw, c.th, c.below, c.bw, c.bh, 1920, 1080), c.want) << c.what;
}

TEST(PlainItem, OnlyDefaultGeometryAndNoTargetsOfItsOwn) {
  struct Case {
    const char* what;
    std::function<void(Item&)> change;
    bool want;
  };
  // Plainness goes by field values, not by the look of the result: rotation 360 draws like 0 and
  // is still not plain. has_targets alone decides about targets, even with an empty list.
  const Case cases[] = {
      {"defaults", [](Item&) {}, true},
      {"colour effects do not count", [](Item& i) { i.effects.brightness = 0.3; i.effects.tint_r = 0.5; },
       true},
      {"own targets", [](Item& i) { i.has_targets = true; }, false},
      {"own empty targets list", [](Item& i) { i.has_targets = true; i.targets.clear(); }, false},
      {"zoom", [](Item& i) { i.effects.zoom = 1.01; }, false},
      {"scale_x", [](Item& i) { i.effects.scale_x = 0.99; }, false},
      {"scale_y", [](Item& i) { i.effects.scale_y = 2; }, false},
      {"pos_x", [](Item& i) { i.effects.pos_x = 1; }, false},
      {"pos_y", [](Item& i) { i.effects.pos_y = -1; }, false},
      {"rotation", [](Item& i) { i.effects.rotation = 360; }, false},
      {"crop_left", [](Item& i) { i.effects.crop_left = 0.1; }, false},
      {"crop_right", [](Item& i) { i.effects.crop_right = 0.1; }, false},
      {"crop_top", [](Item& i) { i.effects.crop_top = 0.1; }, false},
      {"crop_bottom", [](Item& i) { i.effects.crop_bottom = 0.1; }, false},
  };
  for (const Case& c : cases) {
    Item item;
    c.change(item);
    EXPECT_EQ(is_plain_item(item), c.want) << c.what;
  }
}

}  // namespace
