#pragma once
// Output labels: short texts rendered once with GDI into a small RGBA texture and drawn every frame
// until the text or the output's size changes. Windows only; main thread.
#include <cstdint>
#include <string>

#include "video/gpu_win.h"

// One label, owned by whoever shows it; movable.
struct LabelTexture {
  ComPtr<ID3D11ShaderResourceView> srv;
  uint32_t width = 0;
  uint32_t height = 0;
  std::wstring text;   // what the label was made for
  uint32_t target_w = 0;
  int32_t target_h = 0;
  bool failed = false;  // the last attempt for this text and size failed: not tried again
};

// Makes (or keeps) the label texture for `text` on an output of target_w x target_h. True when the
// texture exists. A line feed in the text starts a new line.
bool draw_label(Gpu& gpu, const std::wstring& text, uint32_t target_w, uint32_t target_h,
                LabelTexture& label, std::string& error);

// Draws the label centred on (cx, cy), in target pixels, at `scale` (at least 0.01, at most what
// fits the target), blended over the bound target.
void draw_picture(Gpu& gpu, const LabelTexture& label, uint32_t target_w, uint32_t target_h, double cx,
                  double cy, double scale);
