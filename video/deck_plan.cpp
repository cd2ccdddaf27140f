#include "video/deck_plan.h"

#include <algorithm>

std::vector<TileBand> plan_tiles(uint32_t size, uint32_t padded, uint32_t limit) {
  std::vector<TileBand> bands;
  if (limit >= padded) {
    bands.push_back({0, padded, 0, size});
    return bands;
  }
  if (limit <= 64) return bands;  // no overlap margin would fit; callers pass 8192 or 16384
  // Each texture reaches 32 pixels past what it shows so linear filtering at the seams sees the
  // same neighbours the whole picture would.
  const uint64_t step = limit - 64;
  uint64_t start = 0;
  for (;;) {
    const uint64_t end = std::min<uint64_t>(start + step, size);
    const uint64_t texture_start = start < 32 ? 0 : start - 32;
    const uint64_t texture_end = std::min<uint64_t>((end + 35) / 4 * 4, padded);
    bands.push_back({static_cast<uint32_t>(texture_start), static_cast<uint32_t>(texture_end - texture_start),
                     static_cast<uint32_t>(start), static_cast<uint32_t>(end)});
    if (start + step >= size) break;
    start += step;
  }
  return bands;
}

bool tile_draw_rect(const TileArea& tile, uint32_t width, uint32_t height, const Float4& rect,
                    const Float4* crop, Float4& out_rect, Float4& out_uv) {
  const float W = static_cast<float>(width), H = static_cast<float>(height);
  float x0 = 0.0f, y0 = 0.0f, x1 = 1.0f, y1 = 1.0f;
  if (crop) {
    x0 = (*crop)[0];
    y0 = (*crop)[1];
    x1 = 1.0f - (*crop)[2];
    y1 = 1.0f - (*crop)[3];
  }
  const float a0 = tile.shown_left / W, a1 = tile.shown_right / W;
  const float vx0 = std::max(x0, a0), vx1 = std::min(x1, a1);
  if (!(vx0 < vx1)) return false;
  const float b0 = tile.shown_top / H, b1 = tile.shown_bottom / H;
  const float vy0 = std::max(y0, b0), vy1 = std::min(y1, b1);
  if (!(vy0 < vy1)) return false;
  const float tw = static_cast<float>(tile.texture_width), th = static_cast<float>(tile.texture_height);
  const float ua = (static_cast<float>(tile.shown_left) - static_cast<float>(tile.texture_x)) / tw;
  const float ub = (static_cast<float>(tile.shown_right) - static_cast<float>(tile.texture_x)) / tw;
  const float va = (static_cast<float>(tile.shown_top) - static_cast<float>(tile.texture_y)) / th;
  const float vb = (static_cast<float>(tile.shown_bottom) - static_cast<float>(tile.texture_y)) / th;
  out_uv = {ua + (vx0 - a0) * (ub - ua) / (a1 - a0), va + (vy0 - b0) * (vb - va) / (b1 - b0),
            ua + (vx1 - a0) * (ub - ua) / (a1 - a0), va + (vy1 - b0) * (vb - va) / (b1 - b0)};
  const float left = rect[0], top = rect[1], right = rect[2], bottom = rect[3];
  out_rect = {left + vx0 * (right - left), top + vy0 * (bottom - top), left + vx1 * (right - left),
              top + vy1 * (bottom - top)};
  return true;
}

bool hap_track_layout(const std::string& fourcc, int32_t& mode, int32_t& texture_count,
                      uint8_t formats[2]) {
  struct Row {
    const char* fourcc;
    int32_t mode;
    int32_t count;
    uint8_t formats[2];
  };
  static const Row rows[] = {
      {"Hap1", 0, 1, {0x0B, 0}},    {"Hap5", 1, 1, {0x0E, 0}}, {"HapY", 2, 1, {0x0F, 0}},
      {"HapM", 3, 2, {0x0F, 0x01}}, {"HapA", 4, 1, {0x01, 0}},
  };
  for (const Row& row : rows) {
    if (fourcc == row.fourcc) {
      mode = row.mode;
      texture_count = row.count;
      formats[0] = row.formats[0];
      formats[1] = row.formats[1];
      return true;
    }
  }
  return false;
}

std::vector<int32_t> schedule_candidates(int32_t position, int32_t ahead, int32_t first,
                                         int32_t last, bool loop, int32_t step, bool backwards,
                                         int32_t frame_count) {
  std::vector<int32_t> list;
  if (ahead < 1 || frame_count < 1) return list;
  const int64_t n = frame_count;
  const int64_t lo = std::min<int64_t>(std::max<int64_t>(first, 0), n - 1);
  const int64_t hi = std::min<int64_t>(std::max<int64_t>(last, lo + 1), n);
  const int64_t s = step < 1 ? 1 : step;
  const int64_t p = std::min<int64_t>(std::max<int64_t>(position, lo), hi - 1);
  // After the frame wanted now the frames lie on a grid of `step` from the range's start (from its
  // end backwards), started again at each wrap, so ticks that want different frames still ask for
  // the same ones ahead, and a frame decoded for an earlier tick is still wanted when it comes due.
  int64_t t = p;
  for (int64_t i = 0; i < ahead; ++i) {
    if (i > 0) {
      t = backwards ? t - (s - (hi - 1 - t) % s) : t + (s - (t - lo) % s);
      if (t >= hi || t < lo) {
        if (!loop) break;
        t = backwards ? hi - 1 : lo;
      }
    }
    const int32_t frame = static_cast<int32_t>(t);
    if (std::find(list.begin(), list.end(), frame) != list.end()) break;  // the rest repeats
    list.push_back(frame);
  }
  return list;
}

std::vector<SlotAssignment> plan_decodes(std::vector<SlotSnapshot> slots,
                                         const std::vector<int32_t>& candidates) {
  std::vector<SlotAssignment> out;
  auto wanted = [&](int32_t frame) {
    return std::find(candidates.begin(), candidates.end(), frame) != candidates.end();
  };
  for (int32_t t : candidates) {
    bool held = false;
    for (const SlotSnapshot& s : slots) {
      if (s.frame == t && s.state != SLOT_FREE) {
        held = true;
        break;
      }
    }
    if (held) continue;
    size_t chosen = slots.size();
    for (size_t i = 0; i < slots.size(); ++i) {
      const SlotSnapshot& s = slots[i];
      if (s.state == SLOT_FREE ||
          ((s.state == SLOT_DECODED || s.state == SLOT_FAILED) && !wanted(s.frame))) {
        chosen = i;
        break;
      }
    }
    if (chosen == slots.size()) break;  // the rest wait for a later call
    slots[chosen] = {t, SLOT_SCHEDULED};
    out.push_back({chosen, t});
  }
  return out;
}

int32_t skipped_between(int32_t last_shown, int32_t frame, int32_t frame_count, bool backwards) {
  if (last_shown < 0) return 0;
  int64_t gap = backwards ? static_cast<int64_t>(last_shown) - frame
                          : static_cast<int64_t>(frame) - last_shown;
  if (gap < 0) gap += frame_count;
  return gap > 1 ? static_cast<int32_t>(gap - 1) : 0;
}

int32_t slot_to_show(const std::vector<SlotSnapshot>& slots, int32_t wanted, int32_t current, int32_t first,
                     int32_t end, bool backwards) {
  auto ready = [](const SlotSnapshot& s) { return s.state == SLOT_DECODED || s.state == SLOT_FAILED; };
  for (size_t i = 0; i < slots.size(); ++i)
    if (slots[i].frame == wanted && ready(slots[i])) return static_cast<int32_t>(i);
  const int64_t span = int64_t{end} - first;
  auto inside = [&](int32_t f) { return f >= first && f < end; };
  if (span < 2 || !inside(wanted) || !inside(current)) return -1;
  // Frames from a to b in the direction of play, through the wrap.
  auto gap = [&](int32_t a, int32_t b) {
    const int64_t d = backwards ? int64_t{a} - b : int64_t{b} - a;
    return ((d % span) + span) % span;
  };
  const int64_t to_wanted = gap(current, wanted);
  // More than half the range away is no step forward but a jump (a turn, a seek): exact frames only.
  if (2 * to_wanted > span) return -1;
  int32_t best = -1;
  int64_t best_gap = to_wanted;
  for (size_t i = 0; i < slots.size(); ++i) {
    const SlotSnapshot& s = slots[i];
    if (!ready(s) || !inside(s.frame) || s.frame == current) continue;
    const int64_t from_current = gap(current, s.frame);
    if (from_current >= to_wanted) continue;  // past the wanted frame, or behind the current one
    if (to_wanted - from_current < best_gap) {
      best_gap = to_wanted - from_current;
      best = static_cast<int32_t>(i);
    }
  }
  return best;
}
