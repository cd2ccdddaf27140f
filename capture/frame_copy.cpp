/*
 * Finds where the picture rows of a locked buffer begin and copies them, top row first, into a
 * tightly packed destination, either unchanged or with red and blue swapped. rows_in_buffer
 * supplies the start offset and the signed pitch that both copy loops step by.
 */
#include "capture/frame_copy.h"

#include <cstring>

void copy_rows(uint8_t* dst, const uint8_t* first, ptrdiff_t pitch, uint32_t rows, size_t row_bytes) {
  for (uint32_t y = 0; y < rows; ++y) std::memcpy(dst + size_t(y) * row_bytes, first + ptrdiff_t(y) * pitch, row_bytes);
}

void copy_bgrx_rows_as_rgba(uint8_t* dst, const uint8_t* first, ptrdiff_t pitch, uint32_t rows, uint32_t width) {
  for (uint32_t y = 0; y < rows; ++y) {
    const uint8_t* s = first + ptrdiff_t(y) * pitch;
    uint8_t* d = dst + size_t(y) * width * 4;
    for (uint32_t x = 0; x < width; ++x, s += 4, d += 4) {
      d[0] = s[2];
      d[1] = s[1];
      d[2] = s[0];
      d[3] = 255;
    }
  }
}

bool rows_in_buffer(int32_t stride, uint64_t length, uint64_t row_bytes, uint32_t height, size_t& first_offset,
                    ptrdiff_t& pitch) {
  // Widened before the sign is turned, since the lowest 32-bit value has no positive counterpart
  // in 32 bits.
  const uint64_t abs_stride = stride < 0 ? uint64_t(-int64_t(stride)) : uint64_t(stride);
  // Dividing the length avoids a product that could overflow; the last row must have its full
  // stride too.
  if (height == 0 || abs_stride == 0 || abs_stride < row_bytes || length / abs_stride < height) return false;
  // With a stride of -8 and 3 rows the top row starts at 16, and the copy then reads offsets 16, 8
  // and 0.
  first_offset = stride < 0 ? size_t(abs_stride * (height - 1)) : 0;
  pitch = ptrdiff_t(stride);
  return true;
}
