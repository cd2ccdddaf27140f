// Every DrawMode drawn into a render target under Wine and read back.
#include <algorithm>
#include <cmath>

#include "tests/gpu/gpu_test_util.h"

namespace {

// Halves round away from zero, so 0.5 becomes 127.5 and then 128. Clamping first keeps
// out-of-range colours at 0 or 255.
int to_byte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// Limited-range BT.709 as the live frames are converted.
Rgba yuv709(int Y, int Cb, int Cr, int a = 255) {
  // Y 16 gives 0 and Y 235 gives 219 / 255 x 1.1643836 = 1. With Cb and Cr at 128 both chroma
  // terms vanish and the result is grey.
  const double y = (Y / 255.0 - 0.0627451) * 1.1643836;
  const double u = (Cb / 255.0 - 0.5019608) * 1.1382114;
  const double v = (Cr / 255.0 - 0.5019608) * 1.1382114;
  return {to_byte(y + 1.5748 * v), to_byte(y - 0.1873 * u - 0.4681 * v), to_byte(y + 1.8556 * u), a};
}

// The item holds only the raw view pointer, so the texture must outlive the render call that uses
// the item.
DrawItem textured(int32_t mode, const TestTexture& t) {
  DrawItem item;
  item.mode = mode;
  item.point = true;
  item.colour = t.view.get();
  return item;
}

// A pixel position counted from the top left, and the colour expected there.
struct Probe {
  uint32_t x, y;
  Rgba want;
};

// px is a flat array of rows, so w must be the width of the rendered target for the positions to
// hit the right pixels. One label serves the whole list.
void expect_probes(const std::vector<uint8_t>& px, uint32_t w, std::initializer_list<Probe> probes,
                   int tolerance, const char* what) {
  for (const Probe& p : probes) EXPECT_TRUE(pixel_near(px, w, p.x, p.y, p.want, tolerance)) << what;
}

TEST(DrawModes, HapBlockFormats) {
  Gpu& gpu = test_gpu();
  // BC1: two 4x4 blocks, red (index 0 = colour0) and green (index 1 = colour1).
  const uint8_t bc1[16] = {0x00, 0xF8, 0xE0, 0x07, 0, 0, 0, 0, 0x00, 0xF8, 0xE0, 0x07, 0x55, 0x55, 0x55, 0x55};
  // Colour words are stored low byte first: 00 F8 is 0xF800, full red in 5:6:5, and E0 07 is full
  // green. 0x55 is index 1 four times, one row of a block. The last argument is the bytes in a row
  // of blocks, here 2 x 8.
  TestTexture t = make_test_texture(gpu, DXGI_FORMAT_BC1_UNORM, 8, 4, bc1, 16);
  auto px = render(gpu, 8, 4, 0.0f, {textured(MODE_RGB, t)});
  expect_probes(px, 8, {{1, 1, {255, 0, 0, 255}}, {6, 2, {0, 255, 0, 255}}}, 0, "HAP");

  // BC3: alpha 200 and blue.
  const uint8_t bc3[16] = {200, 10, 0, 0, 0, 0, 0, 0, 0x1F, 0x00, 0x00, 0x00, 0, 0, 0, 0};
  // The first eight bytes are the alpha block and the last eight the colour block. All indices are
  // 0, so every texel takes the first endpoint of each: alpha 200 and 0x001F, full blue.
  t = make_test_texture(gpu, DXGI_FORMAT_BC3_UNORM, 4, 4, bc3, 16);
  px = render(gpu, 4, 4, 0.0f, {textured(MODE_RGBA, t)});
  expect_probes(px, 4, {{2, 2, {0, 0, 255, 200}}}, 0, "HAP Alpha");

  // BC4: one channel of 90, shown as grey.
  const uint8_t bc4[8] = {90, 0, 0, 0, 0, 0, 0, 0};
  t = make_test_texture(gpu, DXGI_FORMAT_BC4_UNORM, 4, 4, bc4, 8);
  px = render(gpu, 4, 4, 0.0f, {textured(MODE_GREY, t)});
  expect_probes(px, 4, {{1, 3, {90, 90, 90, 255}}}, 0, "HAP alpha-only");

  // HAP Q Alpha: Co 132 (R5 16), Cg 130 (G6 32), scale 0, Y 200; alpha 77 from BC4.
  const uint16_t colour0 = (16 << 11) | (32 << 5);
  // The colour word is 0x8400, stored as 00 84. Widening repeats the top bits: 16 in five bits
  // becomes 128 + 4 = 132, and 32 in six bits becomes 128 + 2 = 130.
  const uint8_t q[16] = {200, 0, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(colour0 & 0xFF),
                         static_cast<uint8_t>(colour0 >> 8), 0, 0, 0, 0, 0, 0};
  const uint8_t a[8] = {77, 0, 0, 0, 0, 0, 0, 0};
  t = make_test_texture(gpu, DXGI_FORMAT_BC3_UNORM, 4, 4, q, 16);
  TestTexture alpha = make_test_texture(gpu, DXGI_FORMAT_BC4_UNORM, 4, 4, a, 8);
  DrawItem item = textured(MODE_YCOCG_ALPHA, t);
  // Alpha comes from this second texture, while the BC3 alpha block carries Y. With Co = 132 - 128
  // = 4 and Cg = 130 - 128 = 2, red is 200 + 4 - 2 = 202, green 200 + 2 = 202 and blue 200 - 4 - 2
  // = 194.
  item.alpha = alpha.view.get();
  px = render(gpu, 4, 4, 0.0f, {item});
  expect_probes(px, 4, {{0, 0, {202, 202, 194, 77}}}, 0, "HAP Q Alpha");
}

TEST(DrawModes, ScaledYCoCgRounding) {
  Gpu& gpu = test_gpu();
  struct Case {
    uint8_t co, cg, scale, y;
    Rgba want;
  };
  // The divisor is s = scale / 8 + 1 in whole numbers, and Co and Cg are taken less 128 and
  // divided by s with the fraction dropped. Red is Y + Co - Cg, green Y + Cg, blue Y - Co - Cg.
  // For {100, 200, 16, 50} that is 50 - 9 - 24 = 17, 50 + 24 = 74 and 50 + 9 - 24 = 35.
  const Case cases[] = {
      {128, 128, 0, 200, {200, 200, 200, 255}},
      {129, 128, 15, 100, {100, 100, 100, 255}},  // s = 2: 1/2 truncates to 0
      {127, 128, 15, 100, {100, 100, 100, 255}},  // -1/2 truncates to 0 as well
      {140, 120, 0, 100, {120, 92, 96, 255}},
      {100, 200, 16, 50, {17, 74, 35, 255}},      // s = 3: -28/3 -> -9, 72/3 -> 24
      {255, 0, 0, 250, {255, 122, 251, 255}},     // clamped
      {0, 255, 255, 10, {3, 13, 11, 255}},        // s = 32
      {134, 122, 15, 60, {66, 57, 60, 255}},      // exact quotients: 6/2, -6/2
  };
  std::vector<uint8_t> texels;
  for (const Case& c : cases) texels.insert(texels.end(), {c.co, c.cg, c.scale, c.y});
  const uint32_t n = static_cast<uint32_t>(std::size(cases));
  TestTexture t = make_rgba_texture(gpu, n, 1, texels);
  auto px = render(gpu, n, 1, 0.0f, {textured(MODE_YCOCG, t)});
  // One texel per case and a target of the same width make pixel i the result of case i. No
  // tolerance is given, because a quotient rounded the other way shifts a channel by just one.
  for (uint32_t i = 0; i < n; ++i) EXPECT_TRUE(pixel_near(px, n, i, 0, cases[i].want, 0)) << "case " << i;
}

TEST(DrawModes, ColourAdjustmentsOpacityAndStraight) {
  Gpu& gpu = test_gpu();
  struct Case {
    const char* what;
    uint8_t texel[4];
    int32_t mode;
    DrawItem item;
    Rgba want;
  };
  // Starts from a default item, so a case differs from neutral only in what its lambda sets.
  auto with = [](auto change) {
    DrawItem item;
    change(item);
    return item;
  };
  // Some wanted values by hand: premultiplied red is 100 / 128 x 255 = 199; contrast 0 leaves the
  // middle, 127.5, as 128; saturation 0 leaves the luma of red, 0.2126 x 255 = 54; brightness adds
  // 0.1 x 255 = 25.5 to 100. Finished takes its alpha from the opacity alone, 0.5 giving 128,
  // where composition multiplies it with the texel's: 128 x 0.5 = 64. Alpha 0 must give black
  // instead of a division by zero.
  const Case cases[] = {
      {"rgb ignores alpha", {10, 20, 30, 40}, MODE_RGB, DrawItem{}, {10, 20, 30, 255}},
      {"rgba keeps alpha", {10, 20, 30, 40}, MODE_RGBA, DrawItem{}, {10, 20, 30, 40}},
      {"premultiplied", {100, 50, 0, 128}, MODE_RGBA, with([](DrawItem& i) { i.premult = true; }), {199, 100, 0, 128}},
      {"premultiplied, alpha 0", {100, 50, 0, 0}, MODE_RGBA, with([](DrawItem& i) { i.premult = true; }), {0, 0, 0, 0}},
      {"tint", {200, 100, 50, 255}, MODE_RGB, with([](DrawItem& i) { i.tint_r = 0.5f; }), {100, 100, 50, 255}},
      {"contrast 0", {200, 10, 50, 255}, MODE_RGB, with([](DrawItem& i) { i.contrast = 0.0f; }), {128, 128, 128, 255}},
      {"saturation 0", {255, 0, 0, 255}, MODE_RGB, with([](DrawItem& i) { i.saturation = 0.0f; }), {54, 54, 54, 255}},
      {"brightness", {100, 100, 100, 255}, MODE_RGB, with([](DrawItem& i) { i.brightness = 0.1f; }), {126, 126, 126, 255}},
      {"opacity", {10, 20, 30, 200}, MODE_RGBA, with([](DrawItem& i) { i.opacity = 0.5f; }), {10, 20, 30, 100}},
      {"straight ignores opacity", {10, 20, 30, 200}, MODE_RGBA,
       with([](DrawItem& i) { i.opacity = 0.5f; i.straight = true; }), {10, 20, 30, 200}},
      {"finished", {10, 20, 30, 40}, MODE_FINISHED, with([](DrawItem& i) { i.opacity = 0.5f; }), {10, 20, 30, 128}},
      {"black", {10, 20, 30, 40}, MODE_BLACK, with([](DrawItem& i) { i.opacity = 0.25f; }), {0, 0, 0, 64}},
      {"composition divides coverage out", {100, 50, 0, 128}, MODE_COMPOSITION,
       with([](DrawItem& i) { i.opacity = 0.5f; }), {199, 100, 0, 64}},
  };
  for (const Case& c : cases) {
    TestTexture t = make_rgba_texture(gpu, 1, 1, {c.texel[0], c.texel[1], c.texel[2], c.texel[3]});
    // Mode, point and colour are set on the copy, so a case's lambda cannot choose them.
    DrawItem item = c.item;
    item.mode = c.mode;
    item.point = true;
    item.colour = t.view.get();
    auto px = render(gpu, 2, 2, 0.0f, {item});
    EXPECT_TRUE(pixel_near(px, 2, 1, 1, c.want, 1)) << c.what;
  }
}

TEST(DrawModes, CompositionWithNearlyNoCoverageIsBlack) {
  Gpu& gpu = test_gpu();
  const float texel[4] = {0.0005f, 0.0005f, 0.0005f, 0.001f};  // divided out it would be mid grey
  // Floats are needed here: an alpha of 0.001 is about a quarter of one 8-bit step and would be
  // stored as 0, which would not reach the near-zero range under test.
  TestTexture t = make_test_texture(gpu, DXGI_FORMAT_R32G32B32A32_FLOAT, 1, 1, texel, 16);
  auto px = render(gpu, 2, 2, 1.0f, {textured(MODE_COMPOSITION, t)});
  EXPECT_TRUE(pixel_near(px, 2, 0, 0, {0, 0, 0, 0}, 0));
}

TEST(DrawModes, Checkerboard) {
  Gpu& gpu = test_gpu();
  DrawItem item;
  item.mode = MODE_CHECKER;
  auto px = render(gpu, 48, 32, 0.0f, {item});
  // Squares are 16 pixels wide. An even x / 16 + y / 16 gives the dark grey and an odd one the
  // light grey: (47, 31) is 2 + 1 = 3, so light.
  expect_probes(px, 48, {{0, 0, {89, 89, 89, 255}}, {15, 15, {89, 89, 89, 255}}, {16, 0, {140, 140, 140, 255}},
                         {0, 16, {140, 140, 140, 255}}, {16, 16, {89, 89, 89, 255}}, {47, 31, {140, 140, 140, 255}}},
                1, "checker");
}

// No texture is bound. uv_scale carries the size in pixels, which the pattern needs to place lines
// of fixed pixel width.
DrawItem pattern(int32_t mode, uint32_t w, uint32_t h) {
  DrawItem item;
  item.mode = mode;
  item.point = true;
  item.uv_scale = {static_cast<float>(w), static_cast<float>(h)};
  return item;
}

TEST(TestPatterns, GridAt1920x1080) {
  Gpu& gpu = test_gpu();
  auto px = render(gpu, 1920, 1080, 1.0f, {pattern(MODE_GRID, 1920, 1080)});
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255}, cyan{0, 204, 255, 255}, white{255, 255, 255, 255},
      grey{89, 89, 89, 255}, black{0, 0, 0, 255};
  // The circle is centred at (960, 540). Pixel (1303, 883) has its centre 343.5 away on both axes,
  // and 343.5 x 1.4142 = 485.8, so it lies on the line. (960, 0) shows that the border wins over
  // the cross, and the black neighbours at 959 and 961 that the cross is one pixel wide.
  expect_probes(px, 1920,
                {{0, 500, red}, {1919, 500, red}, {700, 0, red}, {700, 1079, red}, {960, 0, red},
                 {960, 330, green}, {961, 330, black}, {959, 330, black}, {330, 540, green}, {330, 541, black},
                 {960, 54, green},  // the circle's top meets the cross: the cross wins
                 {1303, 883, cyan}, {616, 196, cyan},  // 45 degrees, radius 486
                 {100, 10, white}, {1900, 10, white}, {10, 200, white}, {50, 10, grey}, {150, 20, grey},
                 {10, 50, grey}, {10, 10, black}, {101, 10, black}},
                1, "grid");
}

TEST(TestPatterns, BarsAt1920x1080) {
  Gpu& gpu = test_gpu();
  auto px = render(gpu, 1920, 1080, 1.0f, {pattern(MODE_BARS, 1920, 1080)});
  const int b = 191;  // 0.75
  // Eight bars are 1920 / 8 = 240 wide and reach down to row 809, three quarters of the height.
  // Below, sixteen steps of 120 pixels rise by 17: pixel 120 starts step 1 and pixel 1800 starts
  // step 15, 15 x 17 = 255. The red border covers columns 0 and 1919, so the first bar is probed
  // from column 1.
  expect_probes(px, 1920,
                {{0, 400, {255, 0, 0, 255}},
                 {1, 400, {b, b, b, 255}}, {239, 809, {b, b, b, 255}}, {240, 809, {b, b, 0, 255}},
                 {480, 100, {0, b, b, 255}}, {720, 100, {0, b, 0, 255}}, {960, 100, {b, 0, b, 255}},
                 {1200, 100, {b, 0, 0, 255}}, {1440, 100, {0, 0, b, 255}}, {1680, 100, {0, 0, 0, 255}},
                 {1, 810, {0, 0, 0, 255}}, {119, 900, {0, 0, 0, 255}}, {120, 900, {17, 17, 17, 255}},
                 {1800, 900, {255, 255, 255, 255}}, {1919, 900, {255, 0, 0, 255}}},
                1, "bars");
}

TEST(TestPatterns, CardAt1920x1080) {
  Gpu& gpu = test_gpu();
  auto px = render(gpu, 1920, 1080, 1.0f, {pattern(MODE_CARD, 1920, 1080)});
  // Opposite corners and their diagonal neighbours together pin the border to a width of exactly
  // one pixel.
  expect_probes(px, 1920,
                {{0, 0, {255, 0, 0, 255}}, {1919, 1079, {255, 0, 0, 255}}, {1, 1, {33, 33, 33, 255}},
                 {960, 540, {33, 33, 33, 255}}, {1918, 1078, {33, 33, 33, 255}}},
                1, "card");
}

TEST(DrawModes, SliceThroughAHomography) {
  Gpu& gpu = test_gpu();
  const TestTexture blue = make_rgba_texture(gpu, 1, 1, {0, 0, 255, 255});
  const TestTexture source = make_rgba_texture(gpu, 2, 1, {255, 0, 0, 255, 0, 255, 0, 255});
  DrawItem under;
  under.mode = MODE_FINISHED;
  under.colour = blue.view.get();

  // The left half of a 100 x 100 output shows the whole source.
  DrawItem slice;
  slice.mode = MODE_SLICE;
  slice.point = true;
  slice.blend_a = true;
  slice.colour = source.view.get();
  // The rows of inv take an output pixel to source coordinates from 0 to 1. Pixel 10 gives 10.5 /
  // 50 = 0.21, the red texel, and pixel 40 gives 0.81, the green one. Pixel 70 gives 1.41, outside
  // the source, so the blue picture underneath stays.
  slice.inv = {1.0f / 50, 0, 0, 0, 1.0f / 100, 0, 0, 0, 1};
  slice.slice_brightness = 0.5f;
  auto px = render(gpu, 100, 100, 1.0f, {under, slice});
  expect_probes(px, 100, {{10, 50, {128, 0, 0, 255}}, {40, 50, {0, 128, 0, 255}}, {70, 50, {0, 0, 255, 255}}}, 1,
                "slice");

  // A matrix that puts the right part behind the viewer (m.z <= 0 beyond x = 50) draws nothing there.
  slice.inv = {1.0f / 100, 0, 0, 0, 1.0f / 100, 0, -1.0f / 50, 0, 1};
  // Back to full brightness, so red is 255 again. The third row makes z = 1 - x / 50: at pixel 20
  // z is 0.59 and 0.205 / 0.59 = 0.35, still the red half of the source.
  slice.slice_brightness = 1.0f;
  px = render(gpu, 100, 100, 1.0f, {under, slice});
  expect_probes(px, 100, {{20, 50, {255, 0, 0, 255}}, {70, 50, {0, 0, 255, 255}}, {99, 10, {0, 0, 255, 255}}}, 1,
                "slice behind the viewer");

  // A pattern inside the slice: the card, bordered in the slice's own pixels, at the slice opacity.
  slice.inv = {1.0f / 50, 0, 0, 0, 1.0f / 100, 0, 0, 0, 1};
  // The pattern is shown in place of the source, although colour is still set. uv_scale is the
  // slice's 50 x 100 pixels, not the target's size, which puts the right border in column 49 and
  // the bottom one in row 99.
  slice.slice_pattern = MODE_CARD;
  slice.uv_scale = {50, 100};
  slice.opacity = 1.0f;
  px = render(gpu, 100, 100, 1.0f, {under, slice});
  expect_probes(px, 100,
                {{0, 50, {255, 0, 0, 255}}, {49, 50, {255, 0, 0, 255}}, {25, 0, {255, 0, 0, 255}},
                 {25, 99, {255, 0, 0, 255}}, {25, 50, {33, 33, 33, 255}}, {60, 50, {0, 0, 255, 255}}},
                1, "slice pattern");
}

TEST(DrawModes, NdiPacking) {
  Gpu& gpu = test_gpu();
  // Red and blue opaque, a half-covered premultiplied grey, then a transparent pixel.
  const std::vector<uint8_t> src = {255, 0, 0, 255, 0, 0, 255, 255, 64, 64, 64, 128, 200, 100, 50, 0};
  TestTexture t = make_rgba_texture(gpu, 4, 1, src);
  // Divides the coverage out again: 64 at alpha 128 becomes 0.5. At or below 0.002 the colour
  // counts as black, which also avoids dividing by zero.
  auto straight = [&](int i, double out[3]) {
    const double a = src[i * 4 + 3] / 255.0;
    for (int c = 0; c < 3; ++c) out[c] = a > 0.002 ? std::min(1.0, src[i * 4 + c] / 255.0 / a) : 0.0;
  };
  auto luma = [](const double c[3]) { return 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2]; };
  std::vector<Rgba> want;
  for (int pair = 0; pair < 2; ++pair) {
    double a[3], b[3], c[3];
    straight(2 * pair, a);
    straight(2 * pair + 1, b);
    // A pair shares the chroma of its averaged colour, while each pixel keeps its own luma. Red
    // and blue average to (0.5, 0, 0.5), so the first output pixel is Cb 171, Y 63, Cr 179, Y 32.
    for (int k = 0; k < 3; ++k) c[k] = (a[k] + b[k]) / 2;
    const double yc = luma(c);
    want.push_back({to_byte(0.50196 + 0.87843 * (c[2] - yc) / 1.8556), to_byte(0.06275 + 0.85882 * luma(a)),
                    to_byte(0.50196 + 0.87843 * (c[0] - yc) / 1.5748), to_byte(0.06275 + 0.85882 * luma(b))});
  }
  // Each target pixel packs two source pixels, so four become two.
  auto px = render(gpu, 2, 1, 0.0f, {textured(MODE_NDI_UYVY, t)});
  EXPECT_TRUE(pixel_near(px, 2, 0, 0, want[0], 1));
  EXPECT_TRUE(pixel_near(px, 2, 1, 0, want[1], 1));
  // The transparent pixel counts as black in the luma of the second pair.
  EXPECT_NEAR(want[1].a, 16, 0);

  std::vector<uint8_t> alphas;
  // Four alphas go into one target pixel, so eight texels fill two. All the alphas differ, which
  // exposes a wrong order, and the constant 9 would show up if a colour channel were read instead.
  for (int i = 0; i < 8; ++i) alphas.insert(alphas.end(), {9, 9, 9, static_cast<uint8_t>(i * 30 + 5)});
  t = make_rgba_texture(gpu, 8, 1, alphas);
  px = render(gpu, 2, 1, 0.0f, {textured(MODE_NDI_ALPHA, t)});
  EXPECT_TRUE(pixel_near(px, 2, 0, 0, {5, 35, 65, 95}, 0));
  EXPECT_TRUE(pixel_near(px, 2, 1, 0, {125, 155, 185, 215}, 0));
}

TEST(DrawModes, LivePackedYuv) {
  Gpu& gpu = test_gpu();
  // Two pixel pairs: (Y 235, 16) grey chroma, then (Y 81, 145) with Cb 90, Cr 240.
  struct Pair {
    int y0, y1, cb, cr;
  };
  const Pair pairs[2] = {{235, 16, 128, 128}, {81, 145, 90, 240}};
  std::vector<uint8_t> yuy2, uyvy;
  for (const Pair& p : pairs) {
    yuy2.insert(yuy2.end(), {uint8_t(p.y0), uint8_t(p.cb), uint8_t(p.y1), uint8_t(p.cr)});
    uyvy.insert(uyvy.end(), {uint8_t(p.cb), uint8_t(p.y0), uint8_t(p.cr), uint8_t(p.y1)});
  }
  std::vector<Rgba> want;
  for (const Pair& p : pairs) {
    // Both pixels of a pair take the same chroma and differ only in Y.
    want.push_back(yuv709(p.y0, p.cb, p.cr));
    want.push_back(yuv709(p.y1, p.cb, p.cr));
  }
  // Guards the helper itself before its results are used as the expected colours.
  EXPECT_TRUE(want[0].r == 255 && want[1].g == 0);  // limited range: 235 is white, 16 black

  const std::pair<int32_t, const std::vector<uint8_t>*> forms[] = {{MODE_YUY2, &yuy2}, {MODE_UYVY, &uyvy}};
  for (const auto& [mode, bytes] : forms) {
    // One RGBA texel holds a pair, so the texture is two wide and the target four. Both byte
    // orders must give the same picture.
    TestTexture t = make_rgba_texture(gpu, 2, 1, *bytes);
    auto px = render(gpu, 4, 1, 0.0f, {textured(mode, t)});
    for (uint32_t x = 0; x < 4; ++x) EXPECT_TRUE(pixel_near(px, 4, x, 0, want[x], 1)) << "mode " << mode << " x " << x;
  }

  // UYVY with an alpha plane.
  const std::vector<uint8_t> alpha = {0, 85, 170, 255};
  TestTexture packed = make_rgba_texture(gpu, 2, 1, uyvy);
  // The alpha plane has one byte per picture pixel and is therefore twice as wide as the packed
  // texture.
  TestTexture plane = make_test_texture(gpu, DXGI_FORMAT_R8_UNORM, 4, 1, alpha.data(), 4);
  DrawItem item = textured(MODE_UYVA, packed);
  item.alpha = plane.view.get();
  item.straight = true;
  auto px = render(gpu, 4, 1, 0.0f, {item});
  for (uint32_t x = 0; x < 4; ++x) {
    // The colour is expected unchanged whatever the alpha: pixel 0 has alpha 0 and must still be
    // white.
    Rgba w = want[x];
    w.a = alpha[x];
    EXPECT_TRUE(pixel_near(px, 4, x, 0, w, 1)) << "UYVA x " << x;
  }
}

TEST(DrawModes, LivePlanarYuv) {
  Gpu& gpu = test_gpu();
  // 4 x 2 luma, chroma at half size: 2 x 1.
  const std::vector<uint8_t> luma = {16, 60, 120, 235, 100, 110, 200, 30};
  const int cb[2] = {90, 200}, cr[2] = {240, 60};
  const std::vector<uint8_t> u = {uint8_t(cb[0]), uint8_t(cb[1])}, v = {uint8_t(cr[0]), uint8_t(cr[1])};
  const std::vector<uint8_t> uv = {uint8_t(cb[0]), uint8_t(cr[0]), uint8_t(cb[1]), uint8_t(cr[1])};
  TestTexture y = make_test_texture(gpu, DXGI_FORMAT_R8_UNORM, 4, 2, luma.data(), 4);
  TestTexture up = make_test_texture(gpu, DXGI_FORMAT_R8_UNORM, 2, 1, u.data(), 2);
  TestTexture vp = make_test_texture(gpu, DXGI_FORMAT_R8_UNORM, 2, 1, v.data(), 2);
  // NV12 interleaves Cb and Cr, so a row of two texels takes four bytes, against two in each
  // separate plane.
  TestTexture uvp = make_test_texture(gpu, DXGI_FORMAT_R8G8_UNORM, 2, 1, uv.data(), 4);

  DrawItem i420 = textured(MODE_I420, y);
  // I420 passes Cb in the alpha slot and Cr in the third. NV12 needs only the alpha slot, for
  // both.
  i420.alpha = up.view.get();
  i420.third = vp.view.get();
  DrawItem nv12 = textured(MODE_NV12, y);
  nv12.alpha = uvp.view.get();
  for (const DrawItem& item : {i420, nv12}) {
    auto px = render(gpu, 4, 2, 0.0f, {item});
    // Each chroma texel covers 2 x 2 pixels, so x / 2 picks it and both rows share it: pixels 2
    // and 3 use Cb 200 and Cr 60. The expected colours do not blend neighbouring chroma texels.
    for (uint32_t py = 0; py < 2; ++py)
      for (uint32_t x = 0; x < 4; ++x)
        EXPECT_TRUE(pixel_near(px, 4, x, py, yuv709(luma[py * 4 + x], cb[x / 2], cr[x / 2]), 1))
            << "mode " << item.mode << " at " << x << "," << py;
  }
}

}  // namespace
