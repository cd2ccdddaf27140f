#pragma once
// The engine's Direct3D 11 device and its one fixed drawing pipeline. Every picture is drawn as one
// textured quadrilateral (a DrawItem); the item's DrawMode picks what the pixel shader computes.
// Windows only.
#include <d3d11.h>
#include <dxgi1_2.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/com_ptr_win.h"
#include "video/draw_math.h"

struct Output;

// Shared by DrawItem::mode and the shader's `mode` constant; the numbers are part of both.
enum DrawMode : int32_t {
  MODE_RGB = 0,           // HAP (DXT1): colour, alpha 1
  MODE_RGBA = 1,          // HAP Alpha, pictures, RGBA live frames, labels
  MODE_YCOCG = 2,         // HAP Q: scaled YCoCg in DXT5
  MODE_YCOCG_ALPHA = 3,   // HAP Q Alpha: YCoCg plus a BC4 alpha texture
  MODE_GREY = 4,          // HAP alpha-only: the one channel as grey
  MODE_CHECKER = 5,       // checkerboard behind transparent pictures
  MODE_FINISHED = 6,      // a finished picture: colour as stored, alpha = opacity
  MODE_BLACK = 7,         // black at opacity
  MODE_GRID = 8,          // test patterns, over uv_scale pixels
  MODE_BARS = 9,
  MODE_CARD = 10,
  MODE_SLICE = 11,        // an output slice through the homography `inv`
  MODE_COMPOSITION = 12,  // a layer's composition drawn out again, coverage divided out
  MODE_NDI_UYVY = 13,     // packs a picture as UYVY (target half as wide)
  MODE_NDI_ALPHA = 14,    // packs its alpha plane (target a quarter as wide)
  MODE_YUY2 = 15,         // live frames converted to RGBA
  MODE_UYVY = 16,
  MODE_NV12 = 17,
  MODE_I420 = 18,
  MODE_UYVA = 19,
};

// One quadrilateral to draw. Every field starts at the value that changes nothing; makers set only
// what they need. The item does not own its views: they must live until the draw has been issued.
struct DrawItem {
  int32_t mode = MODE_RGB;
  bool straight = false;  // straight colour and alpha out, opacity ignored (frame dumps)
  bool premult = false;   // the source colour is premultiplied: divide by alpha first
  bool point = false;     // point sampling instead of linear
  bool blend_a = false;   // "over" blending
  bool blend_b = false;   // additive blending; wins over blend_a. With neither the item overwrites.
  float opacity = 1.0f;
  // Real size / stored size of a block-padded texture; for test patterns the area in pixels.
  Float2 uv_scale = {1.0f, 1.0f};
  Float4 rect = {-1.0f, 1.0f, 1.0f, -1.0f};  // left, top, right, bottom in clip space (+1 = top)
  std::array<float, 9> inv = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // MODE_SLICE: output pixel -> unit square
  Float4 uv_rect = {0.0f, 0.0f, 1.0f, 1.0f};  // left u, top v, right u, bottom v
  float slice_brightness = 1.0f;
  int32_t slice_pattern = 0;  // 0, or MODE_GRID/MODE_BARS/MODE_CARD drawn inside a slice
  std::array<float, 6> xform = {1, 0, 0, 0, 1, 0};  // two rows of a clip-space affine transform
  float brightness = 0.0f;
  float contrast = 1.0f;
  float saturation = 1.0f;
  float tint_r = 1.0f;
  float tint_g = 1.0f;
  float tint_b = 1.0f;
  ID3D11ShaderResourceView* colour = nullptr;  // t0
  ID3D11ShaderResourceView* alpha = nullptr;   // t1
  ID3D11ShaderResourceView* third = nullptr;   // t2 (the V plane of I420)
};

// An RGBA picture that can be drawn into and then sampled. Owns its texture and views; movable.
struct RenderTarget {
  int32_t width = 0;
  int32_t height = 0;
  ComPtr<ID3D11Texture2D> texture;
  ComPtr<ID3D11RenderTargetView> rtv;
  ComPtr<ID3D11ShaderResourceView> srv;
};

// The shader's constant buffer, byte for byte (192 bytes).
struct ShaderParams {
  float uv_scale[2];
  float opacity;
  float pad0;
  float rect[4];
  int32_t mode;
  int32_t straight;
  int32_t premult;
  float pad2;
  float inv0[4];
  float inv1[4];
  float inv2[4];
  float uv_rect[4];
  float brightness;  // MODE_SLICE colour gain
  float slice_pattern;
  float pad4;
  float pad5;
  float xf0[4];
  float xf1[4];
  float adj[4];   // brightness, contrast, saturation; w 1 when any is not neutral
  float tint[4];  // gains; w 1 when any is not 1
};
static_assert(sizeof(ShaderParams) == 192, "the shader's Params block is 192 bytes");
ShaderParams make_params(const DrawItem& item);

struct Gpu {
  Gpu() = default;
  Gpu(const Gpu&) = delete;
  Gpu& operator=(const Gpu&) = delete;

  ComPtr<IDXGIFactory2> factory;
  ComPtr<ID3D11Device> device;
  ComPtr<ID3D11DeviceContext> context;  // the immediate context: main thread only
  ComPtr<ID3D11VertexShader> vertex_shader;
  ComPtr<ID3D11PixelShader> pixel_shader;
  ComPtr<ID3D11Buffer> params;  // the shader's Params block, 192 bytes
  ComPtr<ID3D11SamplerState> sampler_linear;
  ComPtr<ID3D11SamplerState> sampler_point;
  ComPtr<ID3D11RasterizerState> rasterizer;
  ComPtr<ID3D11BlendState> blend_over;
  ComPtr<ID3D11BlendState> blend_add;
  std::string name;            // adapter description for reports and the status
  bool d3d10 = false;          // feature level 10.x
  bool software = false;       // WARP
  uint32_t max_texture = 0;    // largest texture side we create: 16384 at 11.x, 8192 at 10.x

  // Creates the device (NUVRAPLAYER_GPU chooses among hardware, level 10 and WARP), compiles the
  // shader and makes the fixed state. Each object replaces the one held before.
  bool open(std::string& error);
  // Binds the target with a full viewport, clears it to (0, 0, 0, clear_alpha) and sets the pipeline.
  void begin_target(ID3D11RenderTargetView* target, uint32_t width, uint32_t height, float clear_alpha);
  void draw(const DrawItem& item);
  // Frees texture slots 0 and 1 so that what one pass sampled can be the next pass's target.
  void unbind_textures();
  // Shows an output's frame; implemented with the output presenters (video/output.cpp).
  void present(Output& output);
};

// Draws a whole RenderTarget letterboxed into the bound target as a layer composition.
void draw_fitted(Gpu& gpu, const RenderTarget& source, uint32_t target_width, uint32_t target_height,
                 float opacity);
// A plain picture's description: one mip level, one array slice, no multisampling.
D3D11_TEXTURE2D_DESC texture_desc(uint32_t width, uint32_t height, DXGI_FORMAT format, D3D11_USAGE usage,
                                  UINT bind_flags, UINT cpu_access = 0);
// Makes (or remakes) an RGBA render target, transparent black until something is drawn into it.
// On failure the target keeps what it had. Main thread: the clear goes through the immediate context.
bool make_target(Gpu& gpu, int32_t width, int32_t height, RenderTarget& target);
// Releases what the slot held and creates an RGBA staging texture with CPU read access in it.
bool make_staging(Gpu& gpu, uint32_t width, uint32_t height, ComPtr<ID3D11Texture2D>& slot);
