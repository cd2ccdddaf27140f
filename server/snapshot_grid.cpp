/*
 * Averages the first three bytes of four-byte pixels over a grid of cells, with cell_span choosing
 * the sampled rows and columns alike.
 */
#include "server/snapshot_grid.h"

#include <algorithm>
#include <cmath>

CellSpan cell_span(uint32_t i, uint32_t n, uint32_t size) {
  // The product is taken in 64 bits so it cannot overflow. Cell i ends where cell i + 1 begins:
  // size 100, n 3, i 1 gives 33 to 66, inset 8, span 41 to 58.
  const uint32_t a = static_cast<uint32_t>(uint64_t{i} * size / n);
  const uint32_t b = static_cast<uint32_t>(uint64_t{i + 1} * size / n);
  const uint32_t inset = (b - a) / 4;
  CellSpan s;
  s.begin = a + inset;
  // With fewer pixels than cells a and b can coincide; the span then still takes one pixel, which
  // neighbouring cells may share.
  s.end = std::max(b - inset, s.begin + 1);
  return s;
}

std::vector<std::array<double, 3>> snapshot_cells(const uint8_t* pixels, uint32_t pitch, uint32_t width,
                                                  uint32_t height, int rows, int cols) {
  const uint32_t nr = static_cast<uint32_t>(std::clamp(rows, 1, 64));
  const uint32_t nc = static_cast<uint32_t>(std::clamp(cols, 1, 64));
  std::vector<std::array<double, 3>> cells;
  cells.reserve(size_t{nr} * nc);
  for (uint32_t r = 0; r < nr; ++r) {
    const CellSpan ys = cell_span(r, nr, height);
    for (uint32_t c = 0; c < nc; ++c) {
      const CellSpan xs = cell_span(c, nc, width);
      uint64_t sum[3] = {0, 0, 0};
      uint64_t count = 0;
      // Only an empty picture has cells outside it; they read as black.
      for (uint32_t y = ys.begin; y < ys.end && y < height; ++y) {
        const uint8_t* row = pixels + size_t{y} * pitch;
        for (uint32_t x = xs.begin; x < xs.end && x < width; ++x) {
          sum[0] += row[x * 4 + 0];
          sum[1] += row[x * 4 + 1];
          sum[2] += row[x * 4 + 2];
          ++count;
        }
      }
      std::array<double, 3> cell{0.0, 0.0, 0.0};
      // An empty picture leaves count at zero, which must not divide.
      if (count > 0)
        for (int k = 0; k < 3; ++k) cell[k] = std::round(static_cast<double>(sum[k]) / count * 10.0) / 10.0;
      cells.push_back(cell);
    }
  }
  return cells;
}
