#pragma once
// The settings of one element of the "outputs" command that an open output takes without being
// opened again: its label name, test pattern, whole-show and freeze flags, and projection slices.
// Portable: the drawing side turns these records into draw items.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "show/json.h"
#include "video/draw_math.h"

// One projection slice: output pixels mapped through a homography onto a part of the source.
struct SliceSettings {
  bool point = false;  // point sampling instead of linear
  float opacity = 1.0f;
  float brightness = 1.0f;
  // Output pixel (x, y, 1) to the slice's unit square, row by row, before the perspective division.
  std::array<float, 9> inv = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::array<float, 4> uv = {0, 0, 1, 1};  // left, top, right, bottom of the source part shown
  Pattern pattern = Pattern::none;         // drawn inside the slice instead of the source
  float width = 1.0f;                      // pixels of the device the slice feeds
  float height = 1.0f;
  std::string id;
  std::string name;
  double centre_x = 0.0;  // where the slice's label goes, in output pixels
  double centre_y = 0.0;
};

struct OutputSettings {
  std::string name;
  bool whole_show = false;
  bool freezes = true;
  Pattern pattern = Pattern::none;
  std::vector<SliceSettings> slices;
};

// Reads one slice object; wrong types take defaults and numbers are clamped. Without an "inv"
// matrix the slice spans the whole output of output_w x output_h pixels (identity when unknown).
SliceSettings read_slice(const JsonValue& slice, uint32_t output_w, uint32_t output_h);

// Reads the in-place settings of one element of the "outputs" list.
OutputSettings read_output_settings(const JsonValue& element, uint32_t output_w, uint32_t output_h);

// A slice drawn into a view that shows its output at sx by sy of its size: the matrix takes view
// pixels (its x and y columns divided by the scale) and the slice's pixel size shrinks with the
// view, to at least 2 pixels so a test pattern still has an inside.
void scale_slice_for_view(std::array<float, 9>& inv, std::array<float, 2>& size, double sx, double sy);

// The slice's label: its name, then its pixel size as whole numbers ("LED 1\n256 x 128"). UTF-8.
std::string slice_label_text(const SliceSettings& slice);
