/*
 * Renders a short text with GDI into memory, turns it into white on translucent black and uploads
 * it as an immutable texture for blending over a picture. draw_label does this work when the text
 * or output size differs from what the label records, and otherwise answers from the label itself.
 * draw_picture places the stored texture, so nothing appears until draw_label has succeeded. The
 * two share state through the caller's LabelTexture.
 */
#include "video/labels_win.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/com_ptr_win.h"
#include "video/draw_math.h"

namespace {

// GDI objects of one label rendering, released on every way out.
struct GdiCanvas {
  HDC dc = nullptr;
  HFONT font = nullptr;
  HGDIOBJ old_font = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  ~GdiCanvas() {
    // A font or bitmap must not be deleted while a DC has it selected, so the original objects go
    // back in first and the DC goes last.
    if (dc && old_bitmap) SelectObject(dc, old_bitmap);
    if (dc && old_font) SelectObject(dc, old_font);
    if (bitmap) DeleteObject(bitmap);
    if (font) DeleteObject(font);
    if (dc) DeleteDC(dc);
  }
};

}  // namespace

bool draw_label(Gpu& gpu, const std::wstring& text, uint32_t target_w, uint32_t target_h,
                LabelTexture& label, std::string& error) {
  const bool same = label.text == text && label.target_w == target_w &&
                    label.target_h == static_cast<int32_t>(target_h);
  if (same && label.srv) return true;
  if (same && label.failed) return false;  // not retried every frame
  label.srv.reset();
  label.width = 0;
  label.height = 0;
  label.text = text;
  label.target_w = target_w;
  label.target_h = static_cast<int32_t>(target_h);
  // Assumed failed until the very end, so each early return below leaves the failure recorded for
  // this text and size.
  label.failed = true;

  GdiCanvas canvas;
  canvas.dc = CreateCompatibleDC(nullptr);
  if (!canvas.dc) {
    error = "cannot draw the output label";
    return false;
  }
  const int font_height = label_font_height(static_cast<int32_t>(target_h));
  // A negative height asks for the character height rather than the cell height, which includes
  // internal leading.
  canvas.font = CreateFontW(-font_height, 0, 0, 0, 600, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY,
                            DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
  if (canvas.font) canvas.old_font = SelectObject(canvas.dc, canvas.font);

  const UINT format = DT_CENTER | DT_NOPREFIX;  // lines break only at line feeds
  RECT measured = {0, 0, static_cast<LONG>(std::max<uint32_t>(target_w, 64)), 0};
  DrawTextW(canvas.dc, text.c_str(), static_cast<int>(text.size()), &measured, format | DT_CALCRECT);
  uint32_t w = 0, h = 0;
  label_size(measured.right - measured.left, measured.bottom - measured.top, font_height, w, h);
  const int margin = font_height / 2;

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
  bi.bmiHeader.biWidth = static_cast<LONG>(w);
  bi.bmiHeader.biHeight = -static_cast<LONG>(h);  // top-down rows
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  canvas.bitmap = CreateDIBSection(canvas.dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!canvas.bitmap || !bits) {
    error = "cannot draw the output label";
    return false;
  }
  canvas.old_bitmap = SelectObject(canvas.dc, canvas.bitmap);
  auto* pixels = static_cast<uint8_t*>(bits);
  std::memset(pixels, 0, size_t{w} * h * 4);
  SetTextColor(canvas.dc, RGB(255, 255, 255));
  SetBkMode(canvas.dc, TRANSPARENT);
  RECT box = {margin, margin, static_cast<LONG>(w) - margin, static_cast<LONG>(h) - margin};
  DrawTextW(canvas.dc, text.c_str(), static_cast<int>(text.size()), &box, format);
  // GDI may batch its drawing; the text must have reached the bitmap before the loop reads the
  // bytes directly.
  GdiFlush();

  // White text, opaque, over black at alpha 170/255; antialiased edges in between.
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    uint8_t* p = pixels + i * 4;
    // Alpha is derived from brightness: an empty pixel becomes 0,0,0,170, an edge of 90 becomes
    // 90,90,90,170 and one of 200 becomes 200,200,200,200. Colour never exceeds alpha, and with
    // equal channels the DIB's BGR order does not matter to the RGBA texture.
    const uint8_t g = std::max({p[0], p[1], p[2]});
    p[0] = p[1] = p[2] = g;
    p[3] = std::max<uint8_t>(g, 170);
  }

  const D3D11_TEXTURE2D_DESC td =
      texture_desc(w, h, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_IMMUTABLE, D3D11_BIND_SHADER_RESOURCE);
  D3D11_SUBRESOURCE_DATA init{pixels, w * 4, 0};
  // The view keeps its own reference to the texture, so this one can go when the function returns.
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(gpu.device->CreateTexture2D(&td, &init, texture.put())) ||
      FAILED(gpu.device->CreateShaderResourceView(texture.get(), nullptr, label.srv.put()))) {
    label.srv.reset();
    error = "cannot upload the output label";
    return false;
  }
  label.width = w;
  label.height = h;
  label.failed = false;
  return true;
}

void draw_picture(Gpu& gpu, const LabelTexture& label, uint32_t target_w, uint32_t target_h, double cx,
                  double cy, double scale) {
  if (!label.srv) return;
  DrawItem item;
  if (!label_rect(label.width, label.height, target_w, target_h, cx, cy, scale, item.rect)) return;
  item.mode = MODE_RGBA;
  item.point = true;
  item.blend_a = true;
  item.colour = label.srv.get();
  gpu.draw(item);
}
