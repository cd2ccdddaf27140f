#pragma once
// Copies a card's rows into a slot of the live-frame memory, tightly packed, straight from the
// locked Media Foundation buffer: no frame is copied twice and nothing is allocated per frame.
#include <cstddef>
#include <cstdint>

// `rows` rows of `row_bytes` each, the first at `first`, the next `pitch` bytes further on
// (negative for pictures stored bottom-up).
void copy_rows(uint8_t* dst, const uint8_t* first, ptrdiff_t pitch, uint32_t rows, size_t row_bytes);

// The same for B, G, R, x rows, written as R, G, B, 255: what an engine that cannot sample B, G, R
// textures reads.
void copy_bgrx_rows_as_rgba(uint8_t* dst, const uint8_t* first, ptrdiff_t pitch, uint32_t rows, uint32_t width);

// Where the rows of a plainly locked buffer of `length` bytes start, for the type's `stride`
// (negative: the top row is stored last). False when the stride is shorter than a row or the buffer
// shorter than the rows: such a frame is dropped.
bool rows_in_buffer(int32_t stride, uint64_t length, uint64_t row_bytes, uint32_t height, size_t& first_offset,
                    ptrdiff_t& pitch);
