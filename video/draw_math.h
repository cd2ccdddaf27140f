#pragma once
// Portable arithmetic of the drawing side: clip-space fitting, label sizes and placement, and the
// test-pattern names the outputs configuration uses. No Windows header here.
#include <array>
#include <cstdint>
#include <string>

using Float2 = std::array<float, 2>;
using Float4 = std::array<float, 4>;  // a clip-space rectangle: left, top, right, bottom (+1 = top)

// The largest rectangle of the source's aspect inside the target, centred (letterbox or pillarbox).
Float4 fit_rect(uint32_t source_width, uint32_t source_height, uint32_t target_width,
                uint32_t target_height);

// Test patterns of an output: 0 none, 1 "grid", 2 "bars", 3 "card".
int pattern_from_name(const std::string& name);
std::string pattern_name(int kind);

// Character height in pixels of a label made for an output this high.
int label_font_height(int32_t target_height);
// Width and height of a label texture for text measured at measured_w x measured_h pixels.
void label_size(int measured_w, int measured_h, int font_height, uint32_t& width, uint32_t& height);

// Where a label of label_w x label_h lands when drawn centred at (cx, cy) with `scale` in a target of
// target_w x target_h: the clip-space rectangle. False when nothing is to be drawn.
bool label_rect(uint32_t label_w, uint32_t label_h, uint32_t target_w, uint32_t target_h, double cx,
                double cy, double scale, Float4& rect);
