#pragma once
// Helpers of the GPU tests under Wine: one Gpu for the program, textures from bytes, drawing into a
// fresh target and reading it back through a staging copy.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/com_ptr_win.h"
#include "video/gpu_win.h"

// The program's one Gpu, let go after the last test: a device still open as the program ends
// leaves Direct3D's own threads running while the process goes.
class TestGpuRelease : public ::testing::Environment {
 public:
  explicit TestGpuRelease(Gpu* gpu) : gpu_(gpu) {}
  void TearDown() override {
    delete gpu_;
    gpu_ = nullptr;
  }

 private:
  Gpu* gpu_;
};

inline Gpu& test_gpu() {
  static Gpu* gpu = [] {
    auto* g = new Gpu();
    std::string error;
    if (!g->open(error)) ADD_FAILURE() << "Gpu::open: " << error;
    ::testing::AddGlobalTestEnvironment(new TestGpuRelease(g));
    return g;
  }();
  return *gpu;
}

// A texture with its view, released on destruction.
struct TestTexture {
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11ShaderResourceView> view;
};

inline TestTexture make_test_texture(Gpu& gpu, DXGI_FORMAT format, uint32_t w, uint32_t h,
                                     const void* data, uint32_t pitch) {
  TestTexture t;
  const D3D11_TEXTURE2D_DESC td = texture_desc(w, h, format, D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE);
  D3D11_SUBRESOURCE_DATA init{data, pitch, 0};
  EXPECT_TRUE(SUCCEEDED(gpu.device->CreateTexture2D(&td, &init, t.texture.put())));
  if (t.texture) {
    EXPECT_TRUE(SUCCEEDED(gpu.device->CreateShaderResourceView(t.texture.get(), nullptr, t.view.put())));
  }
  return t;
}

inline TestTexture make_rgba_texture(Gpu& gpu, uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba) {
  return make_test_texture(gpu, DXGI_FORMAT_R8G8B8A8_UNORM, w, h, rgba.data(), w * 4);
}

// Reads a texture's RGBA8 pixels back through a staging copy, rows packed.
inline std::vector<uint8_t> read_back(Gpu& gpu, ID3D11Texture2D* texture, uint32_t w, uint32_t h) {
  std::vector<uint8_t> out;
  ComPtr<ID3D11Texture2D> staging;
  if (!make_staging(gpu, w, h, staging)) {
    ADD_FAILURE() << "make_staging";
    return out;
  }
  gpu.context->CopyResource(staging.get(), texture);
  D3D11_MAPPED_SUBRESOURCE m{};
  if (SUCCEEDED(gpu.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &m))) {
    out.resize(size_t{w} * h * 4);
    for (uint32_t y = 0; y < h; ++y)
      memcpy(out.data() + size_t{y} * w * 4, static_cast<uint8_t*>(m.pData) + size_t{y} * m.RowPitch, w * 4);
    gpu.context->Unmap(staging.get(), 0);
  } else {
    ADD_FAILURE() << "Map of the staging copy";
  }
  return out;
}

// Draws the items into a new w x h target cleared to (0, 0, 0, clear_alpha) and reads it back.
inline std::vector<uint8_t> render(Gpu& gpu, uint32_t w, uint32_t h, float clear_alpha,
                                   std::initializer_list<DrawItem> items) {
  RenderTarget target;
  if (!make_target(gpu, static_cast<int32_t>(w), static_cast<int32_t>(h), target)) {
    ADD_FAILURE() << "make_target " << w << "x" << h;
    return {};
  }
  gpu.begin_target(target.rtv.get(), w, h, clear_alpha);
  for (const DrawItem& item : items) gpu.draw(item);
  gpu.unbind_textures();
  std::vector<uint8_t> pixels = read_back(gpu, target.texture.get(), w, h);
  return pixels;
}

struct Rgba {
  int r, g, b, a;
};

inline ::testing::AssertionResult pixel_near(const std::vector<uint8_t>& pixels, uint32_t w, uint32_t x,
                                             uint32_t y, Rgba want, int tolerance) {
  const size_t at = (size_t{y} * w + x) * 4;
  if (at + 4 > pixels.size()) return ::testing::AssertionFailure() << "no pixel " << x << "," << y;
  const int got[4] = {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
  const int exp[4] = {want.r, want.g, want.b, want.a};
  for (int c = 0; c < 4; ++c) {
    if (std::abs(got[c] - exp[c]) > tolerance)
      return ::testing::AssertionFailure()
             << "pixel " << x << "," << y << " is (" << got[0] << "," << got[1] << "," << got[2] << ","
             << got[3] << "), want (" << exp[0] << "," << exp[1] << "," << exp[2] << "," << exp[3]
             << ") within " << tolerance;
  }
  return ::testing::AssertionSuccess();
}
