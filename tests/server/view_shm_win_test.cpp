// A preview's pictures on their way from the GPU into the memory, read as the client reads them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/view_shm_win.h"
#include "tests/gpu/gpu_test_util.h"

namespace {

std::wstring unique_name(const wchar_t* what) {
  return std::wstring(L"Local\\nuvra-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-shm";
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, Rgba c) {
  std::vector<uint8_t> p(size_t{w} * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = static_cast<uint8_t>(c.r);
    p[i + 1] = static_cast<uint8_t>(c.g);
    p[i + 2] = static_cast<uint8_t>(c.b);
    p[i + 3] = static_cast<uint8_t>(c.a);
  }
  return p;
}

// Captures at 30 pictures a second of engine time from `t` on until the memory shows a picture
// with a sequence above `after` (the copies are published two captures late, or once 0.25 s old
// when the GPU is slow); gives the picture and moves t on.
bool capture_until_published(ViewShm& shm, const RenderTarget* source, const std::wstring& name, double& t,
                             uint64_t after, ViewPicture& got) {
  HANDLE m = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
  if (!m) return false;
  const uint8_t* view = static_cast<const uint8_t*>(MapViewOfFile(m, FILE_MAP_READ, 0, 0, kViewBytes));
  bool have = false;
  for (int i = 0; i < 20 && !have; ++i, t += kViewPeriod) {
    if (!shm.due(t)) continue;
    shm.capture(test_gpu(), source, t);
    have = read_view(view, got) && got.sequence > after;
  }
  UnmapViewOfFile(view);
  CloseHandle(m);
  return have;
}

TEST(ViewShm, PreviewOfTheCompositionFittedAndOpaque) {
  Gpu& gpu = test_gpu();
  const Rgba colour{30, 120, 210, 255};
  const std::vector<uint8_t> pixels = solid(1920, 1080, colour);
  TestTexture texture = make_rgba_texture(gpu, 1920, 1080, pixels);
  RenderTarget composition;  // only its view and size are drawn from
  composition.width = 1920;
  composition.height = 1080;
  composition.srv = texture.view.share();

  const std::wstring name = unique_name(L"preview");
  ViewShm shm;
  ASSERT_TRUE(shm.open(name));
  shm.resize(gpu, 1920, 1080, kPreviewBox);
  EXPECT_EQ(shm.width(), 384u);
  EXPECT_EQ(shm.height(), 216u);

  double t = 10.0;
  EXPECT_TRUE(shm.due(t));
  shm.capture(gpu, &composition, t);
  EXPECT_FALSE(shm.due(t + 0.01)) << "two frames 10 ms apart give one picture";

  ViewPicture got;
  t += kViewPeriod;
  ASSERT_TRUE(capture_until_published(shm, &composition, name, t, 0, got));
  EXPECT_EQ(got.width, 384u);
  EXPECT_EQ(got.height, 216u);
  EXPECT_EQ(got.sequence % 2, 0u);
  EXPECT_TRUE(pixel_near(got.rgba, 384, 0, 0, colour, 2));
  EXPECT_TRUE(pixel_near(got.rgba, 384, 383, 215, colour, 2));

  // A square source in the same picture keeps its aspect: black at the sides, opaque.
  const std::vector<uint8_t> square_pixels = solid(500, 500, {250, 20, 20, 255});
  TestTexture square_texture = make_rgba_texture(gpu, 500, 500, square_pixels);
  RenderTarget square;
  square.width = 500;
  square.height = 500;
  square.srv = square_texture.view.share();
  ASSERT_TRUE(capture_until_published(shm, &square, name, t, got.sequence + 4, got));
  EXPECT_TRUE(pixel_near(got.rgba, 384, 192, 108, {250, 20, 20, 255}, 2));
  EXPECT_TRUE(pixel_near(got.rgba, 384, 10, 108, {0, 0, 0, 255}, 0));
  EXPECT_TRUE(pixel_near(got.rgba, 384, 373, 108, {0, 0, 0, 255}, 0));

  // No source (a view of an output that does not exist): opaque black, the sequence still moving.
  const uint64_t before = got.sequence;
  ASSERT_TRUE(capture_until_published(shm, nullptr, name, t, before + 4, got));
  EXPECT_TRUE(pixel_near(got.rgba, 384, 192, 108, {0, 0, 0, 255}, 0));
}

TEST(ViewShm, NothingIsTakenWithoutMemoryOrTextures) {
  ViewShm closed;
  closed.resize(test_gpu(), 1920, 1080, kViewBox);
  EXPECT_FALSE(closed.due(0.0)) << "no memory";
  ViewShm unsized;
  ASSERT_TRUE(unsized.open(unique_name(L"unsized")));
  EXPECT_FALSE(unsized.due(0.0)) << "no textures yet";
  unsized.resize(test_gpu(), 1920, 1080, kViewBox);
  EXPECT_EQ(unsized.width(), 640u);
  EXPECT_TRUE(unsized.due(0.0));
}

}  // namespace
