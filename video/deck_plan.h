#pragma once
// Portable arithmetic of a Deck: tiling a picture larger than one texture, choosing the frames to
// decode ahead and the slots they go into, counting skipped frames and the per-tile draw rectangles.
#include <cstdint>
#include <string>
#include <vector>

#include "video/draw_math.h"

// Playback statistics a caller collects over its decks. `late` is the caller's to count.
struct DeckStats {
  std::vector<float> decode_ms;
  std::vector<float> upload_ms;
  uint64_t bytes_read = 0;
  int32_t shown = 0;
  int32_t skipped = 0;
  int32_t late = 0;
  int32_t failed = 0;
};

// One band of tiles along one axis: the texture covers [texture_start, +texture_length) of the
// padded picture and shows [shown_start, shown_end) of it.
struct TileBand {
  uint32_t texture_start = 0;
  uint32_t texture_length = 0;
  uint32_t shown_start = 0;
  uint32_t shown_end = 0;
};

std::vector<TileBand> plan_tiles(uint32_t size, uint32_t padded, uint32_t limit);

// Where one tile's texture sits in the picture and what part of the picture it shows.
struct TileArea {
  uint32_t texture_x = 0;
  uint32_t texture_y = 0;
  uint32_t texture_width = 0;
  uint32_t texture_height = 0;
  uint32_t shown_left = 0;
  uint32_t shown_top = 0;  // right and bottom are exclusive
  uint32_t shown_right = 0;
  uint32_t shown_bottom = 0;
};

// The tile where a row band and a column band of plan_tiles cross.
inline TileArea tile_area(const TileBand& row, const TileBand& column) {
  return {column.texture_start, row.texture_start, column.texture_length, row.texture_length,
          column.shown_start,   row.shown_start,   column.shown_end,      row.shown_end};
}

// The clip-space rectangle and texture rectangle of one tile of a picture of width x height drawn
// into `rect`, cut to the visible window of `crop` (fractions cut from left, top, right, bottom;
// null for none). False when the tile shows nothing inside the crop.
bool tile_draw_rect(const TileArea& tile, uint32_t width, uint32_t height, const Float4& rect,
                    const Float4* crop, Float4& out_rect, Float4& out_uv);

// The layout of a HAP track by its fourcc: draw mode, texture count and HAP texture format codes.
// False for a fourcc that is not one of the five HAP variants.
bool hap_track_layout(const std::string& fourcc, int32_t& mode, int32_t& texture_count,
                      uint8_t formats[2]);

// Frames to decode ahead, the frame to show now first, in play order, without repeats; the rest on
// a grid of `step` from the range's start (its end backwards) that starts again at each wrap.
std::vector<int32_t> schedule_candidates(int32_t position, int32_t ahead, int32_t first,
                                         int32_t last, bool loop, int32_t step, bool backwards,
                                         int32_t frame_count);

enum SlotState : int32_t { SLOT_FREE = 0, SLOT_SCHEDULED = 1, SLOT_DECODED = 2, SLOT_FAILED = 3 };

struct SlotSnapshot {
  int32_t frame = -1;
  int32_t state = SLOT_FREE;
};
struct SlotAssignment {
  size_t slot = 0;
  int32_t frame = -1;
};

// Which slots take which candidates. A slot already holding (or decoding) a candidate keeps it;
// scheduled slots are never taken; decoded or failed slots holding a frame no longer wanted are
// recycled. Stops at the first candidate no slot can take.
std::vector<SlotAssignment> plan_decodes(std::vector<SlotSnapshot> slots,
                                         const std::vector<int32_t>& candidates);

// The slot to show for `wanted`: the one holding it once it is decoded (or failed); until then the
// ready frame nearest before it in the direction of play, so a late deck still moves forward.
// Only frames strictly between `current` and `wanted` within [first, end) count: the picture never
// steps back, and a deck that shows nothing yet, or jumps more than half the range, waits for the
// exact frame. -1 when none fits.
int32_t slot_to_show(const std::vector<SlotSnapshot>& slots, int32_t wanted, int32_t current, int32_t first,
                     int32_t end, bool backwards);

// Frames jumped over between the last shown frame and this one in the direction of play (0 when
// none was shown yet); a wrap past either end of the movie counts through the wrap.
int32_t skipped_between(int32_t last_shown, int32_t frame, int32_t frame_count, bool backwards);
