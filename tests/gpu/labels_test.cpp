// Output labels and patterns under Wine. The font differs from Windows', so sizes are tested, not
// glyphs.
#include "tests/gpu/gpu_test_util.h"
#include "video/test_patterns_win.h"

namespace {

std::vector<uint8_t> label_pixels(Gpu& gpu, const LabelTexture& label) {
  ComPtr<ID3D11Resource> resource;
  label.srv->GetResource(resource.put());
  return read_back(gpu, static_cast<ID3D11Texture2D*>(resource.get()), label.width, label.height);
}

TEST(Labels, SizeFollowsFontAndLines) {
  Gpu& gpu = test_gpu();
  std::string error;
  LabelTexture at1080, at2160, at3080, at4000, two_lines, small, empty;
  ASSERT_TRUE(draw_label(gpu, L"OUT 1", 1920, 1080, at1080, error)) << error;
  ASSERT_TRUE(draw_label(gpu, L"OUT 1", 3840, 2160, at2160, error)) << error;
  ASSERT_TRUE(draw_label(gpu, L"OUT 1", 3840, 3080, at3080, error)) << error;
  ASSERT_TRUE(draw_label(gpu, L"OUT 1", 3840, 4000, at4000, error)) << error;
  ASSERT_TRUE(draw_label(gpu, L"OUT 1\nOUT 1", 1920, 1080, two_lines, error)) << error;
  ASSERT_TRUE(draw_label(gpu, L"OUT 1", 320, 180, small, error)) << error;
  ASSERT_TRUE(draw_label(gpu, L"", 320, 180, empty, error)) << error;

  // Text heights without the margins (font / 2 on each side): 77 px font at 1080, 154 at 2160.
  const int line1080 = static_cast<int>(at1080.height) - 2 * 38;
  const int line2160 = static_cast<int>(at2160.height) - 2 * 77;
  EXPECT_GE(line1080, 77);
  EXPECT_LE(line1080, 77 * 2);
  EXPECT_NEAR(line2160, 2 * line1080, 4);
  EXPECT_NEAR(static_cast<int>(at2160.width) - 154, 2 * (static_cast<int>(at1080.width) - 76), 8);
  // 220 px is the largest font: 3080 and taller outputs get the same label.
  EXPECT_EQ(at3080.width, at4000.width);
  EXPECT_EQ(at3080.height, at4000.height);
  EXPECT_GT(at3080.height, at2160.height);
  // A line feed starts a second line of the same width.
  EXPECT_NEAR(static_cast<int>(two_lines.height) - 76, 2 * line1080, 2);
  EXPECT_EQ(two_lines.width, at1080.width);
  // Below 196 pixels the font stays at 14.
  EXPECT_GE(static_cast<int>(small.height) - 14, 14);
  EXPECT_LT(small.height, at1080.height);
  // No text: the margins alone, at least 16 x 16.
  EXPECT_EQ(empty.width, 16u);
  EXPECT_GE(empty.height, 16u);
}

TEST(Labels, PixelsAreWhiteTextOverTranslucentBlack) {
  Gpu& gpu = test_gpu();
  std::string error;
  LabelTexture label;
  ASSERT_TRUE(draw_label(gpu, L"MMMM", 1920, 1080, label, error)) << error;
  auto px = label_pixels(gpu, label);
  ASSERT_EQ(px.size(), size_t{label.width} * label.height * 4);
  EXPECT_TRUE(pixel_near(px, label.width, 0, 0, {0, 0, 0, 170}, 0));
  int opaque_white = 0;
  for (size_t i = 0; i < px.size(); i += 4) {
    EXPECT_TRUE(px[i] == px[i + 1] && px[i] == px[i + 2]);
    EXPECT_EQ(px[i + 3], std::max<uint8_t>(px[i], 170));
    if (px[i] == 255) ++opaque_white;
  }
  EXPECT_GT(opaque_white, 100);
}

TEST(Labels, MadeAgainOnlyWhenTextOrSizeChanges) {
  Gpu& gpu = test_gpu();
  std::string error;
  LabelTexture label;
  ASSERT_TRUE(draw_label(gpu, L"A", 1920, 1080, label, error));
  ID3D11ShaderResourceView* first = label.srv.get();
  ASSERT_TRUE(draw_label(gpu, L"A", 1920, 1080, label, error));
  EXPECT_EQ(label.srv.get(), first);  // reused
  const uint32_t height1080 = label.height;
  ASSERT_TRUE(draw_label(gpu, L"A", 1280, 720, label, error));
  EXPECT_EQ(label.target_w, 1280u);
  EXPECT_EQ(label.target_h, 720);
  EXPECT_LT(label.height, height1080);  // made again with the smaller font

  // A failed label is not attempted again for the same text and size...
  label.srv.reset();
  label.failed = true;
  EXPECT_FALSE(draw_label(gpu, L"A", 1280, 720, label, error));
  EXPECT_FALSE(label.srv);
  // ...and is made again once the text changes.
  EXPECT_TRUE(draw_label(gpu, L"B", 1280, 720, label, error));
  EXPECT_TRUE(label.srv);
  EXPECT_FALSE(label.failed);
}

// Columns of row y where the pattern's card grey is darkened by the label's background.
std::pair<int, int> covered_columns(const std::vector<uint8_t>& px, uint32_t w, uint32_t y) {
  int first = -1, last = -1;
  for (uint32_t x = 1; x + 1 < w; ++x) {
    const uint8_t* p = &px[(size_t{y} * w + x) * 4];
    if (p[0] != 33 || p[1] != 33) {
      if (first < 0) first = static_cast<int>(x);
      last = static_cast<int>(x);
    }
  }
  return {first, last};
}

TEST(Patterns, CardWithTheLabelInTheMiddle) {
  Gpu& gpu = test_gpu();
  std::string error;
  LabelTexture label;
  ASSERT_TRUE(draw_label(gpu, L"", 320, 180, label, error));  // a plain box 16 wide (margins of 7)
  ASSERT_EQ(label.width, 16u);
  RenderTarget target;
  ASSERT_TRUE(make_target(gpu, 1920, 1080, target));

  struct Case {
    Pattern pattern;
    double scale;
    int width;  // expected covered width in pixels
  };
  const Case cases[] = {{Pattern::card, 1.0, 16}, {Pattern::card, 4.0, 64}, {Pattern::card, 0.0, 1}};
  for (const Case& c : cases) {
    gpu.begin_target(target.rtv.get(), 1920, 1080, 1.0f);
    draw_pattern(gpu, c.pattern, label, 1920, 1080, c.scale);
    gpu.unbind_textures();
    auto px = read_back(gpu, target.texture.get(), 1920, 1080);
    EXPECT_TRUE(pixel_near(px, 1920, 0, 0, {255, 0, 0, 255}, 0)) << "card border, scale " << c.scale;
    EXPECT_TRUE(pixel_near(px, 1920, 100, 100, {33, 33, 33, 255}, 1)) << "scale " << c.scale;
    const auto [first, last] = covered_columns(px, 1920, 540);
    if (c.width == 1) {
      // 0.01 of 16 pixels still lands on at most one pixel column, or none.
      EXPECT_LE(last - first, 0) << "scale 0";
      continue;
    }
    EXPECT_EQ(last - first + 1, c.width) << "scale " << c.scale;
    EXPECT_EQ(first, 960 - c.width / 2);
    // The box is black at 170/255 over the card's grey.
    EXPECT_TRUE(pixel_near(px, 1920, 960, 540, {11, 11, 11, 255}, 1));
  }

  // No pattern draws nothing at all; a huge scale fills the target at most.
  gpu.begin_target(target.rtv.get(), 1920, 1080, 0.0f);
  draw_pattern(gpu, Pattern::none, label, 1920, 1080, 1.0);
  auto px = read_back(gpu, target.texture.get(), 1920, 1080);
  EXPECT_TRUE(pixel_near(px, 1920, 960, 540, {0, 0, 0, 0}, 0));
  EXPECT_TRUE(pixel_near(px, 1920, 0, 0, {0, 0, 0, 0}, 0));

  // A huge scale draws at the largest size that fits: the full height here.
  gpu.begin_target(target.rtv.get(), 1920, 1080, 1.0f);
  draw_pattern(gpu, Pattern::card, label, 1920, 1080, 100.0);
  gpu.unbind_textures();
  px = read_back(gpu, target.texture.get(), 1920, 1080);
  const double s = 1080.0 / label.height;
  const auto [first, last] = covered_columns(px, 1920, 540);
  EXPECT_NEAR(last - first + 1, 16 * s, 1.0);
  EXPECT_NEAR(first, 960 - 8 * s, 1.0);
  EXPECT_TRUE(pixel_near(px, 1920, 960, 0, {85, 0, 0, 255}, 1));  // over the red border row
  EXPECT_TRUE(pixel_near(px, 1920, 960, 1079, {85, 0, 0, 255}, 1));
}

}  // namespace
