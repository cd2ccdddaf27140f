/*
 * Opens a Direct3D 11 device with its shaders and fixed states, then draws each picture as one
 * four-corner strip whose settings travel in a single constant buffer. Gpu::open has to succeed
 * before anything else is used. A pass starts with begin_target, which binds the target and the
 * state its items share; each draw then uploads its own parameters and sets its own textures,
 * sampler and blending, so nothing carries over from the item before. The texture helpers create
 * pictures to draw into and staging copies for the CPU to read. Drawing and clearing share the one
 * immediate context.
 */
#include "video/gpu_win.h"

#include <d3dcompiler.h>
#include <dxgi1_6.h>

#include <cfloat>
#include <cstring>
#include <utility>

#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"
#include "video/shader.h"

// Hybrid-graphics drivers read these when the program starts and hand it the high-performance GPU.
extern "C" {
// These are looked up by exported name, so they need both dllexport and C linkage; a mangled or
// unexported name would not be found.
__declspec(dllexport) DWORD NvOptimusEnablement = 1;
__declspec(dllexport) DWORD AmdPowerXpressRequestHighPerformance = 1;
}

// Value initialisation zeroes the padding and the unused fourth component of each matrix row, so
// the whole block uploaded by draw has defined contents. A field added to DrawItem reaches the
// shader only if it is copied here.
ShaderParams make_params(const DrawItem& item) {
  ShaderParams p{};
  p.uv_scale[0] = item.uv_scale[0];
  p.uv_scale[1] = item.uv_scale[1];
  p.opacity = item.opacity;
  std::memcpy(p.rect, item.rect.data(), sizeof p.rect);
  p.mode = item.mode;
  p.straight = item.straight ? 1 : 0;
  p.premult = item.premult ? 1 : 0;
  // The matrices are stored row by row without gaps, while each row in the constant buffer fills a
  // four-float register. For c = 1 this copies inv[4] to inv1[1] and xform[4] to xf1[1].
  for (int c = 0; c < 3; ++c) {
    p.inv0[c] = item.inv[c];
    p.inv1[c] = item.inv[3 + c];
    p.inv2[c] = item.inv[6 + c];
    p.xf0[c] = item.xform[c];
    p.xf1[c] = item.xform[3 + c];
  }
  std::memcpy(p.uv_rect, item.uv_rect.data(), sizeof p.uv_rect);
  p.brightness = item.slice_brightness;
  p.slice_pattern = static_cast<float>(item.slice_pattern);
  p.adj[0] = item.brightness;
  p.adj[1] = item.contrast;
  p.adj[2] = item.saturation;
  // The w flags let the shader skip the colour work for the usual untouched item.
  p.adj[3] = (item.contrast != 1.0f || item.brightness != 0.0f || item.saturation != 1.0f) ? 1.0f : 0.0f;
  p.tint[0] = item.tint_r;
  p.tint[1] = item.tint_g;
  p.tint[2] = item.tint_b;
  p.tint[3] = (item.tint_r == 1.0f && item.tint_g == 1.0f && item.tint_b == 1.0f) ? 0.0f : 1.0f;
  return p;
}

namespace {

// One D3D11CreateDevice attempt, retried with 11.0 alone on runtimes that do not know 11.1.
HRESULT create_device(IDXGIAdapter1* adapter, D3D_DRIVER_TYPE type, const D3D_FEATURE_LEVEL* levels,
                      UINT count, ComPtr<ID3D11Device>& device, ComPtr<ID3D11DeviceContext>& context,
                      D3D_FEATURE_LEVEL* obtained) {
  // The old context is dropped before the call because the order in which the call's arguments are
  // evaluated, and so the order of the two put() calls, is not fixed.
  context.reset();
  HRESULT hr = D3D11CreateDevice(adapter, type, nullptr, 0, levels, count, D3D11_SDK_VERSION, device.put(),
                                 obtained, context.put());
  // Only the list that starts with 11.1 is retried: {11.1, 11.0} becomes {11.0}. The 10.x list and
  // other errors fall through to the failure path.
  if (hr == E_INVALIDARG && count > 1 && levels[0] == D3D_FEATURE_LEVEL_11_1) {
    context.reset();
    hr = D3D11CreateDevice(adapter, type, nullptr, 0, levels + 1, count - 1, D3D11_SDK_VERSION, device.put(),
                           obtained, context.put());
  }
  // A failed attempt leaves both pointers null, so the next fallback in Gpu::open starts from
  // nothing.
  if (FAILED(hr)) {
    context.reset();
    device.reset();
  }
  return hr;
}

// Compiles one entry point of the embedded shader text. On failure the compiler's own message is
// put into the error, or "?" when it gave none.
bool compile(const char* entry, const char* target, ID3DBlob** code, std::string& error) {
  ComPtr<ID3DBlob> errors;
  HRESULT hr = D3DCompile(engine_shader_text, engine_shader_length, "engine", nullptr, nullptr, entry,
                          target, D3DCOMPILE_OPTIMIZATION_LEVEL3, 0, code, errors.put());
  if (SUCCEEDED(hr)) return true;
  std::string text = "?";
  if (errors && errors->GetBufferSize() > 0) {
    text.assign(static_cast<const char*>(errors->GetBufferPointer()), errors->GetBufferSize());
    // The blob's size can count a closing NUL and line ends, which would otherwise end up inside
    // the std::string and the message shown.
    while (!text.empty() && (text.back() == '\0' || text.back() == '\n' || text.back() == '\r'))
      text.pop_back();
    if (text.empty()) text = "?";
  }
  error = "shader does not compile: " + text;
  return false;
}

}  // namespace

// Works in dependency order: factory, adapter, device, shaders, then states. The first failure
// returns false with a message, and objects made by earlier steps stay in their members, so the
// result must be checked before drawing.
bool Gpu::open(std::string& error) {
  if (FAILED(CreateDXGIFactory1(__uuidof(IDXGIFactory2), reinterpret_cast<void**>(factory.put())))) {
    factory.reset();
    error = "DXGI is not available";
    return false;
  }
  ComPtr<IDXGIAdapter1> adapter;
  {
    // IDXGIFactory6 exists only on newer Windows 10 systems and later. Where it is absent, or
    // lists no adapter, the adapter stays null and Direct3D picks its default one; that is not an
    // error.
    ComPtr<IDXGIFactory6> factory6;
    if (SUCCEEDED(factory->QueryInterface(__uuidof(IDXGIFactory6),
                                          reinterpret_cast<void**>(factory6.put())))) {
      if (FAILED(factory6->EnumAdapterByGpuPreference(0, DXGI_GPU_PREFERENCE_HIGH_PERFORMANCE,
                                                      __uuidof(IDXGIAdapter1),
                                                      reinterpret_cast<void**>(adapter.put()))))
        adapter.reset();
    }
  }
  // Direct3D rejects an explicit adapter combined with any driver type but UNKNOWN, and UNKNOWN
  // needs an adapter, so the two are chosen together.
  const D3D_DRIVER_TYPE type = adapter ? D3D_DRIVER_TYPE_UNKNOWN : D3D_DRIVER_TYPE_HARDWARE;

  // A value of 16 characters or more does not fit and counts as unset.
  char choice[16] = {};
  // The call returns the length without the terminator when the value fits, the needed size when
  // it does not, and 0 when the variable is missing. After a value that is too long the buffer's
  // contents are not defined, hence the clearing.
  DWORD length = GetEnvironmentVariableA("NUVRAPLAYER_GPU", choice, sizeof choice);
  if (length >= sizeof choice) std::memset(choice, 0, sizeof choice);
  const bool unset = choice[0] == '\0';
  const bool want_software = std::strcmp(choice, "software") == 0;

  static const D3D_FEATURE_LEVEL level11[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
  static const D3D_FEATURE_LEVEL level10[] = {D3D_FEATURE_LEVEL_10_1, D3D_FEATURE_LEVEL_10_0};
  D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_10_0;
  bool ok = false;
  software = false;
  // The attempts run from best to last resort. Unset tries level 11, then level 10, then WARP;
  // "software" goes straight to WARP; any other value skips level 11 and begins at level 10.
  if (unset) ok = SUCCEEDED(create_device(adapter.get(), type, level11, 2, device, context, &level));
  if (!ok && !want_software)
    ok = SUCCEEDED(create_device(adapter.get(), type, level10, 2, device, context, &level));
  if (!ok) {
    // WARP takes no adapter. The software flag is set only when this last attempt worked, and it
    // decides the reported name below.
    ok = SUCCEEDED(create_device(nullptr, D3D_DRIVER_TYPE_WARP, level11, 2, device, context, &level));
    software = ok;
  }
  if (!ok) {
    error = "no Direct3D GPU, and Windows' software renderer is not available either";
    return false;
  }
  // The level was written by the attempt that succeeded, and it also picks the shader profiles: a
  // 10.x device cannot create 5_0 shaders.
  d3d10 = level < D3D_FEATURE_LEVEL_11_0;
  max_texture = d3d10 ? 8192u : 16384u;
  if (software) {
    name = "Software rendering (no suitable GPU)";
  } else if (adapter) {
    DXGI_ADAPTER_DESC1 desc{};
    if (SUCCEEDED(adapter->GetDesc1(&desc))) {
      name = wide_to_utf8(desc.Description);
      if (d3d10) name += " (Direct3D 10)";
    }
  }

  ComPtr<ID3DBlob> vs_code, ps_code;
  if (!compile("vs_main", d3d10 ? "vs_4_0" : "vs_5_0", vs_code.put(), error)) return false;
  if (!compile("ps_main", d3d10 ? "ps_4_0" : "ps_5_0", ps_code.put(), error)) return false;

  // If the vertex shader fails, the || skips the second call. Clearing the pixel shader first
  // makes sure none from an earlier open is left behind; sampler_point and blend_add are cleared
  // below for the same reason.
  pixel_shader.reset();
  if (FAILED(device->CreateVertexShader(vs_code->GetBufferPointer(), vs_code->GetBufferSize(), nullptr,
                                        vertex_shader.put())) ||
      FAILED(device->CreatePixelShader(ps_code->GetBufferPointer(), ps_code->GetBufferSize(), nullptr,
                                       pixel_shader.put()))) {
    error = "cannot create shaders";
    return false;
  }

  D3D11_BUFFER_DESC bd{};
  // A constant buffer's size must be a multiple of 16 bytes; 192 is twelve registers. DEFAULT
  // usage is what lets draw fill it with UpdateSubresource, which a dynamic buffer does not allow.
  bd.ByteWidth = sizeof(ShaderParams);
  bd.Usage = D3D11_USAGE_DEFAULT;
  bd.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
  if (FAILED(device->CreateBuffer(&bd, nullptr, params.put()))) {
    error = "cannot create constant buffer";
    return false;
  }

  D3D11_SAMPLER_DESC sd{};
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
  sd.AddressU = sd.AddressV = sd.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sd.MaxLOD = FLT_MAX;
  sampler_point.reset();
  bool samplers = SUCCEEDED(device->CreateSamplerState(&sd, sampler_linear.put()));
  sd.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
  if (!samplers || FAILED(device->CreateSamplerState(&sd, sampler_point.put()))) {
    error = "cannot create sampler";
    return false;
  }

  D3D11_RASTERIZER_DESC rd{};
  rd.FillMode = D3D11_FILL_SOLID;
  // A rectangle or transform that mirrors the picture reverses the winding of its triangles, and
  // culling would make it vanish.
  rd.CullMode = D3D11_CULL_NONE;
  rd.DepthClipEnable = TRUE;
  if (FAILED(device->CreateRasterizerState(&rd, rasterizer.put()))) {
    error = "cannot create rasterizer";
    return false;
  }

  // "Over" for straight source colour. A source of 0.8 at alpha 0.5 over 0.4 at alpha 1 gives 0.8
  // * 0.5 + 0.4 * 0.5 = 0.6, and alpha 0.5 + 1 * 0.5 = 1. Over transparent black the same source
  // leaves 0.4 at alpha 0.5, so a composition built this way holds colour already multiplied by
  // its coverage.
  D3D11_BLEND_DESC blend{};
  D3D11_RENDER_TARGET_BLEND_DESC& rt = blend.RenderTarget[0];
  rt.BlendEnable = TRUE;
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  blend_add.reset();
  bool blends = SUCCEEDED(device->CreateBlendState(&blend, blend_over.put()));
  // Additive: the destination stays whole under the source.
  rt.DestBlend = D3D11_BLEND_ONE;
  // The rest of the description is kept from the "over" state. The example above now gives 0.8 *
  // 0.5 + 0.4 = 0.8, and sums beyond 1 are clipped by an RGBA8 target.
  rt.DestBlendAlpha = D3D11_BLEND_ONE;
  if (!blends || FAILED(device->CreateBlendState(&blend, blend_add.put()))) {
    error = "cannot create blend state";
    return false;
  }
  return true;
}

void Gpu::begin_target(ID3D11RenderTargetView* target, uint32_t width, uint32_t height,
                       float clear_alpha) {
  D3D11_VIEWPORT vp{0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0.0f, 1.0f};
  context->RSSetViewports(1, &vp);
  context->OMSetRenderTargets(1, &target, nullptr);
  const float clear[4] = {0.0f, 0.0f, 0.0f, clear_alpha};
  context->ClearRenderTargetView(target, clear);
  // There is no vertex buffer: the vertex shader has to derive the four corners from the vertex
  // index and the constants.
  context->IASetInputLayout(nullptr);
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->VSSetShader(vertex_shader.get(), nullptr, 0);
  context->PSSetShader(pixel_shader.get(), nullptr, 0);
  context->RSSetState(rasterizer.get());
}

// Needs begin_target first, since target, viewport, shaders and topology are not set here.
// UpdateSubresource takes its copy of the parameters during the call, so a local struct is enough
// and the one buffer can be refilled for every item.
void Gpu::draw(const DrawItem& item) {
  const ShaderParams p = make_params(item);
  ID3D11Buffer* block = params.get();
  context->UpdateSubresource(block, 0, nullptr, &p, 0, 0);
  context->VSSetConstantBuffers(0, 1, &block);
  context->PSSetConstantBuffers(0, 1, &block);
  ID3D11ShaderResourceView* views[3] = {item.colour, item.alpha, item.third};
  context->PSSetShaderResources(0, 3, views);
  ID3D11SamplerState* sampler = item.point ? sampler_point.get() : sampler_linear.get();
  context->PSSetSamplers(0, 1, &sampler);
  // A null state selects Direct3D's default, which has blending off.
  ID3D11BlendState* state = item.blend_b ? blend_add.get() : (item.blend_a ? blend_over.get() : nullptr);
  context->OMSetBlendState(state, nullptr, 0xffffffffu);
  context->Draw(4, 0);
}

void Gpu::unbind_textures() {
  ID3D11ShaderResourceView* none[2] = {nullptr, nullptr};
  context->PSSetShaderResources(0, 2, none);
}

// Call it between begin_target and the end of that pass, with the size given there; another size
// would letterbox for the wrong shape.
void draw_fitted(Gpu& gpu, const RenderTarget& source, uint32_t target_width, uint32_t target_height,
                 float opacity) {
  DrawItem item;
  item.mode = MODE_COMPOSITION;
  item.blend_a = true;
  item.opacity = opacity;
  item.colour = source.srv.get();
  item.rect = fit_rect(static_cast<uint32_t>(source.width), static_cast<uint32_t>(source.height),
                       target_width, target_height);
  gpu.draw(item);
}

D3D11_TEXTURE2D_DESC texture_desc(uint32_t width, uint32_t height, DXGI_FORMAT format, D3D11_USAGE usage,
                                  UINT bind_flags, UINT cpu_access) {
  D3D11_TEXTURE2D_DESC desc{};
  desc.Width = width;
  desc.Height = height;
  desc.MipLevels = 1;
  desc.ArraySize = 1;
  desc.Format = format;
  desc.SampleDesc.Count = 1;
  desc.Usage = usage;
  desc.BindFlags = bind_flags;
  desc.CPUAccessFlags = cpu_access;
  return desc;
}

// Everything is built in a local target and moved over only at the end, which is how a failure
// keeps the old picture. Sizes are tested before the casts, because -1 would turn into 4294967295.
bool make_target(Gpu& gpu, int32_t width, int32_t height, RenderTarget& target) {
  if (width <= 0 || height <= 0) return false;
  const D3D11_TEXTURE2D_DESC td =
      texture_desc(static_cast<uint32_t>(width), static_cast<uint32_t>(height), DXGI_FORMAT_R8G8B8A8_UNORM,
                   D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE);
  RenderTarget made;
  if (FAILED(gpu.device->CreateTexture2D(&td, nullptr, made.texture.put())) ||
      FAILED(gpu.device->CreateRenderTargetView(made.texture.get(), nullptr, made.rtv.put())) ||
      FAILED(gpu.device->CreateShaderResourceView(made.texture.get(), nullptr, made.srv.put())))
    return false;
  made.width = width;
  made.height = height;
  // A new texture's pixels are whatever the memory held before; a layer that holds its picture
  // while its first frame loads would show that for a frame.
  const float transparent_black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  gpu.context->ClearRenderTargetView(made.rtv.get(), transparent_black);
  target = std::move(made);
  return true;
}

// Unlike make_target this fills the slot directly, so a failure leaves it empty. A staging texture
// cannot be bound to the pipeline, hence no bind flags; it is filled by a copy and then mapped.
bool make_staging(Gpu& gpu, uint32_t width, uint32_t height, ComPtr<ID3D11Texture2D>& slot) {
  const D3D11_TEXTURE2D_DESC td =
      texture_desc(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_STAGING, 0, D3D11_CPU_ACCESS_READ);
  if (FAILED(gpu.device->CreateTexture2D(&td, nullptr, slot.put()))) {
    slot.reset();
    return false;
  }
  return true;
}
