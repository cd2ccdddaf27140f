// The Gpu device under Wine: device choice by NUVRAPLAYER_GPU, the shader compiling at both shader
// models, the constant block, blend states, render targets and fitting.
#include <d3dcompiler.h>

#include "tests/gpu/gpu_test_util.h"
#include "video/shader.h"

namespace {

struct GpuChoice {
  const char* value;  // null: unset
  bool software;
  bool d3d10;
};

TEST(GpuOpen, EnvironmentChoosesTheDevice) {
  const GpuChoice cases[] = {
      {nullptr, false, false},
      {"", false, false},
      {"software", true, false},
      {"hardware10", false, true},
      {"softwaresoftware", false, false},  // 16 characters: too long, counts as unset
  };
  for (const GpuChoice& c : cases) {
    SetEnvironmentVariableA("NUVRAPLAYER_GPU", c.value);
    Gpu gpu;
    std::string error;
    ASSERT_TRUE(gpu.open(error)) << (c.value ? c.value : "(unset)") << ": " << error;
    const char* label = c.value ? c.value : "(unset)";
    EXPECT_EQ(gpu.software, c.software) << label;
    EXPECT_EQ(gpu.d3d10, c.d3d10) << label;
    EXPECT_EQ(gpu.max_texture, c.d3d10 ? 8192u : 16384u) << label;
    if (c.software) {
      EXPECT_EQ(gpu.name, "Software rendering (no suitable GPU)");
    }
    if (c.d3d10 && !gpu.name.empty()) {
      const std::string tail = " (Direct3D 10)";
      ASSERT_GE(gpu.name.size(), tail.size());
      EXPECT_EQ(gpu.name.substr(gpu.name.size() - tail.size()), tail);
    }
    EXPECT_TRUE(gpu.vertex_shader) << label;
    EXPECT_TRUE(gpu.pixel_shader) << label;
    EXPECT_TRUE(gpu.blend_add) << label;
  }
  SetEnvironmentVariableA("NUVRAPLAYER_GPU", nullptr);
}

// Hybrid-graphics drivers look these up in the program's export table.
TEST(GpuOpen, HighPerformanceExportsHoldOne) {
  test_gpu();
  HMODULE self = GetModuleHandleW(nullptr);
  for (const char* name : {"NvOptimusEnablement", "AmdPowerXpressRequestHighPerformance"}) {
    const auto* value = reinterpret_cast<const DWORD*>(GetProcAddress(self, name));
    ASSERT_NE(value, nullptr) << name;
    EXPECT_EQ(*value, 1u) << name;
  }
}

// The same text must compile for feature level 10 devices too (shader model 4.0).
TEST(Shader, CompilesForBothShaderModels) {
  const char* targets[][2] = {{"vs_main", "vs_5_0"}, {"ps_main", "ps_5_0"}, {"vs_main", "vs_4_0"}, {"ps_main", "ps_4_0"}};
  for (const auto& t : targets) {
    ComPtr<ID3DBlob> code, errors;
    HRESULT hr = D3DCompile(engine_shader_text, engine_shader_length, "engine", nullptr, nullptr, t[0], t[1],
                            D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code.put(), errors.put());
    std::string text = errors ? std::string(static_cast<const char*>(errors->GetBufferPointer()),
                                            errors->GetBufferSize())
                              : std::string();
    EXPECT_TRUE(SUCCEEDED(hr)) << t[0] << " " << t[1] << ": " << text;
  }
}

TEST(ShaderParams, FlagsAndLayoutFollowTheItem) {
  DrawItem neutral;
  ShaderParams p = make_params(neutral);
  EXPECT_EQ(p.adj[3], 0.0f);
  EXPECT_EQ(p.tint[3], 0.0f);
  EXPECT_EQ(p.xf0[0], 1.0f);
  EXPECT_EQ(p.xf1[1], 1.0f);
  EXPECT_EQ(p.inv2[2], 1.0f);
  EXPECT_EQ(p.pad0 + p.pad2 + p.pad4 + p.pad5 + p.inv0[3] + p.xf0[3] + p.xf1[3], 0.0f);

  struct Case {
    float brightness, contrast, saturation, tr, tg, tb;
    float adj_w, tint_w;
  };
  const Case cases[] = {{0.1f, 1, 1, 1, 1, 1, 1, 0}, {0, 0.5f, 1, 1, 1, 1, 1, 0}, {0, 1, 0, 1, 1, 1, 1, 0},
                        {0, 1, 1, 1, 0.5f, 1, 0, 1}, {0, 1, 1, 1, 1, 0, 0, 1}};
  for (const Case& c : cases) {
    DrawItem item;
    item.brightness = c.brightness;
    item.contrast = c.contrast;
    item.saturation = c.saturation;
    item.tint_r = c.tr;
    item.tint_g = c.tg;
    item.tint_b = c.tb;
    p = make_params(item);
    EXPECT_EQ(p.adj[3], c.adj_w);
    EXPECT_EQ(p.tint[3], c.tint_w);
  }

  DrawItem item;
  item.slice_pattern = 9;
  item.slice_brightness = 0.5f;
  item.inv = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  item.xform = {1, 2, 3, 4, 5, 6};
  item.straight = true;
  p = make_params(item);
  EXPECT_EQ(p.slice_pattern, 9.0f);
  EXPECT_EQ(p.brightness, 0.5f);
  EXPECT_EQ(p.straight, 1);
  EXPECT_EQ(p.premult, 0);
  EXPECT_EQ(p.inv1[0], 4.0f);
  EXPECT_EQ(p.inv2[2], 9.0f);
  EXPECT_EQ(p.xf1[2], 6.0f);
}

// A full-target finished picture of one colour at an opacity.
DrawItem fill(const TestTexture& t, float opacity, bool blend_a, bool blend_b) {
  DrawItem item;
  item.mode = MODE_FINISHED;
  item.colour = t.view.get();
  item.opacity = opacity;
  item.blend_a = blend_a;
  item.blend_b = blend_b;
  return item;
}

TEST(GpuDraw, BlendStates) {
  Gpu& gpu = test_gpu();
  const TestTexture red = make_rgba_texture(gpu, 1, 1, {200, 0, 0, 255});
  const TestTexture green = make_rgba_texture(gpu, 1, 1, {0, 200, 0, 255});
  struct Case {
    bool a, b;
    Rgba want;
  };
  const Case cases[] = {
      {false, false, {0, 200, 0, 128}},   // overwrite
      {true, false, {100, 100, 0, 255}},  // over: alpha 0.5 + 1 x 0.5
      {true, true, {200, 100, 0, 255}},   // both flags: additive wins
      {false, true, {200, 100, 0, 255}},
  };
  for (const Case& c : cases) {
    auto px = render(gpu, 4, 4, 1.0f, {fill(red, 1.0f, false, false), fill(green, 0.5f, c.a, c.b)});
    EXPECT_TRUE(pixel_near(px, 4, 1, 1, c.want, 1)) << "blend_a " << c.a << " blend_b " << c.b;
  }
}

TEST(GpuTargets, FailedRemakeKeepsTheOldTarget) {
  Gpu& gpu = test_gpu();
  RenderTarget target;
  ASSERT_TRUE(make_target(gpu, 64, 32, target));
  ID3D11Texture2D* before = target.texture.get();
  EXPECT_FALSE(make_target(gpu, 100000, 32, target));
  EXPECT_EQ(target.texture.get(), before);
  EXPECT_EQ(target.width, 64);
  EXPECT_EQ(target.height, 32);
  EXPECT_TRUE(target.rtv);
  EXPECT_TRUE(target.srv);
  ASSERT_TRUE(make_target(gpu, 16, 8, target));
  EXPECT_EQ(target.width, 16);

  ComPtr<ID3D11Texture2D> staging;
  ASSERT_TRUE(make_staging(gpu, 8, 8, staging));
  D3D11_TEXTURE2D_DESC desc{};
  staging->GetDesc(&desc);
  EXPECT_EQ(desc.Usage, D3D11_USAGE_STAGING);
  EXPECT_EQ(desc.CPUAccessFlags, static_cast<UINT>(D3D11_CPU_ACCESS_READ));
}

// A new texture may hold what its memory held before (Wine hands out zeros, a GPU does not). A
// deferred context stands in for the immediate one: what make_target asks of the context runs after
// a red picture was put into the new target, so only a clear of its own leaves it transparent black.
TEST(GpuTargets, AMadeTargetIsTransparentBlack) {
  Gpu& gpu = test_gpu();
  Gpu asked;
  asked.device = gpu.device.share();
  ASSERT_TRUE(SUCCEEDED(gpu.device->CreateDeferredContext(0, asked.context.put())));
  RenderTarget target;
  ASSERT_TRUE(make_target(asked, 16, 8, target));
  const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
  gpu.context->ClearRenderTargetView(target.rtv.get(), red);
  ComPtr<ID3D11CommandList> list;
  ASSERT_TRUE(SUCCEEDED(asked.context->FinishCommandList(FALSE, list.put())));
  gpu.context->ExecuteCommandList(list.get(), FALSE);
  const std::vector<uint8_t> px = read_back(gpu, target.texture.get(), 16, 8);
  ASSERT_EQ(px.size(), 16u * 8u * 4u);
  EXPECT_TRUE(pixel_near(px, 16, 0, 0, {0, 0, 0, 0}, 0));
  EXPECT_TRUE(pixel_near(px, 16, 15, 7, {0, 0, 0, 0}, 0));

  // A remake that fails leaves the old picture as it was: nothing is cleared.
  gpu.context->ClearRenderTargetView(target.rtv.get(), red);
  EXPECT_FALSE(make_target(gpu, 100000, 8, target));
  EXPECT_TRUE(pixel_near(read_back(gpu, target.texture.get(), 16, 8), 16, 3, 3, {255, 0, 0, 255}, 0));
}

TEST(GpuDraw, FittedCompositionIsLetterboxed) {
  Gpu& gpu = test_gpu();
  RenderTarget source;
  ASSERT_TRUE(make_target(gpu, 192, 108, source));
  gpu.begin_target(source.rtv.get(), 192, 108, 1.0f);
  const TestTexture white = make_rgba_texture(gpu, 1, 1, {255, 255, 255, 255});
  gpu.draw(fill(white, 1.0f, false, false));
  gpu.unbind_textures();

  RenderTarget out;
  ASSERT_TRUE(make_target(gpu, 108, 108, out));
  gpu.begin_target(out.rtv.get(), 108, 108, 0.0f);
  draw_fitted(gpu, source, 108, 108, 1.0f);
  gpu.unbind_textures();
  auto px = read_back(gpu, out.texture.get(), 108, 108);
  // The picture covers rows 23.625 .. 84.375: pixel centres 24.5 .. 83.5.
  EXPECT_TRUE(pixel_near(px, 108, 50, 10, {0, 0, 0, 0}, 0));
  EXPECT_TRUE(pixel_near(px, 108, 50, 23, {0, 0, 0, 0}, 0));
  EXPECT_TRUE(pixel_near(px, 108, 0, 24, {255, 255, 255, 255}, 0));
  EXPECT_TRUE(pixel_near(px, 108, 107, 83, {255, 255, 255, 255}, 0));
  EXPECT_TRUE(pixel_near(px, 108, 50, 84, {0, 0, 0, 0}, 0));
}

TEST(GpuDraw, TransformMovesTheQuadInClipSpace) {
  Gpu& gpu = test_gpu();
  const TestTexture white = make_rgba_texture(gpu, 1, 1, {255, 255, 255, 255});
  DrawItem item = fill(white, 1.0f, false, false);
  item.rect = {-1, 1, 0, 0};          // the top-left quarter
  item.xform = {1, 0, 1, 0, 1, -1};   // moved right by half the target and down by half
  auto px = render(gpu, 8, 8, 0.0f, {item});
  EXPECT_TRUE(pixel_near(px, 8, 1, 1, {0, 0, 0, 0}, 0));
  EXPECT_TRUE(pixel_near(px, 8, 6, 6, {255, 255, 255, 255}, 0));
}

}  // namespace
