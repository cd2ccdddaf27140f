#pragma once
// The snapshot's reduction of an RGBA picture to a grid of average colours. Portable.
#include <array>
#include <cstdint>
#include <vector>

struct CellSpan {
  uint32_t begin = 0;  // first pixel averaged
  uint32_t end = 1;    // one past the last
};

// The middle half of cell i of n along a side of `size` pixels (at least one pixel).
CellSpan cell_span(uint32_t i, uint32_t n, uint32_t size);

// Average red, green and blue of each cell, row after row from the top, each to one decimal.
// `pitch` is the byte distance between pixel rows; rows and cols are clamped to 1..64.
std::vector<std::array<double, 3>> snapshot_cells(const uint8_t* pixels, uint32_t pitch, uint32_t width,
                                                  uint32_t height, int rows, int cols);
