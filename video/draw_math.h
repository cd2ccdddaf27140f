#pragma once
// Portable arithmetic of the drawing side: clip-space fitting, a picture's effects transform, label
// sizes and placement, and the test-pattern names the outputs configuration uses. No Windows header here.
#include <array>
#include <cstdint>
#include <string>

#include "show/program.h"  // Effects

using Float2 = std::array<float, 2>;
using Float4 = std::array<float, 4>;  // a clip-space rectangle: left, top, right, bottom (+1 = top)

// The largest rectangle of the source's aspect inside the target, centred (letterbox or pillarbox).
Float4 fit_rect(uint32_t source_width, uint32_t source_height, uint32_t target_width,
                uint32_t target_height);

// The clip-space 2 x 3 transform (rows x', y') that places a picture drawn in `rect` with its
// position, zoom, scale, rotation and flips, in a target of width x height pixels.
std::array<float, 6> picture_xform(const Effects& effects, const Float4& rect, double width, double height);

// An output's or a slice's test pattern. Names are exact: "grid", "bars", "card"; any other is none.
enum class Pattern : int32_t { none, grid, bars, card };
Pattern pattern_from_name(const std::string& name);
std::string pattern_name(Pattern pattern);  // empty for none

// Character height in pixels of a label made for an output this high.
int label_font_height(int32_t target_height);
// Width and height of a label texture for text measured at measured_w x measured_h pixels.
void label_size(int measured_w, int measured_h, int font_height, uint32_t& width, uint32_t& height);

// Where a label of label_w x label_h lands when drawn centred at (cx, cy) with `scale` in a target of
// target_w x target_h: the clip-space rectangle. False when nothing is to be drawn.
bool label_rect(uint32_t label_w, uint32_t label_h, uint32_t target_w, uint32_t target_h, double cx,
                double cy, double scale, Float4& rect);
