#pragma once
// The test picture the live writer publishes in every pixel format, and the RGBA the engine must
// make of it. Every pixel and every chroma sample differs from its neighbours and from frame to
// frame, so a plane taken from the wrong place, at the wrong size or from the wrong frame shows.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "video/live_frame.h"

namespace live_pattern {

inline uint8_t red(uint32_t x, uint32_t y, uint64_t f) { return uint8_t(x * 5 + f * 17); }
inline uint8_t green(uint32_t x, uint32_t y, uint64_t f) { return uint8_t(y * 7 + f * 3); }
inline uint8_t blue(uint32_t x, uint32_t y, uint64_t f) { return uint8_t(x + y + f * 11); }
inline uint8_t alpha(uint32_t x, uint32_t y, uint64_t f) { return uint8_t(x * 3 + y * 7 + f); }
// Limited-range samples; (cx, cy) are chroma sample coordinates.
inline uint8_t luma(uint32_t x, uint32_t y, uint64_t f) { return uint8_t(16 + (x * 3 + y * 5 + f * 13) % 220); }
inline uint8_t cb(uint32_t cx, uint32_t cy, uint64_t f) { return uint8_t(16 + (cx * 7 + cy * 11 + f) % 225); }
inline uint8_t cr(uint32_t cx, uint32_t cy, uint64_t f) { return uint8_t(16 + (cx * 13 + cy * 3 + f * 5) % 225); }

inline bool is_yuv(uint32_t code) {
  return code == LIVE_YUY2 || code == LIVE_UYVY || code == LIVE_NV12 || code == LIVE_I420 || code == LIVE_YV12 ||
         code == LIVE_UYVA;
}
inline bool is_420(uint32_t code) { return code == LIVE_NV12 || code == LIVE_I420 || code == LIVE_YV12; }

// The bytes of frame f of w x h in the slot layout of `code` (w even for the YUV codes).
inline void fill(uint8_t* out, uint32_t code, uint32_t w, uint32_t h, uint64_t f) {
  const uint32_t hw = (w + 1) / 2, hh = (h + 1) / 2;
  switch (code) {
    case LIVE_YUY2:
    case LIVE_UYVY:
    case LIVE_UYVA:
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t p = 0; p < w / 2; ++p) {
          uint8_t* q = out + (uint64_t(y) * w + 2 * p) * 2;
          const uint8_t y0 = luma(2 * p, y, f), y1 = luma(2 * p + 1, y, f), u = cb(p, y, f), v = cr(p, y, f);
          if (code == LIVE_YUY2) {
            q[0] = y0, q[1] = u, q[2] = y1, q[3] = v;
          } else {
            q[0] = u, q[1] = y0, q[2] = v, q[3] = y1;
          }
        }
      if (code == LIVE_UYVA)
        for (uint32_t y = 0; y < h; ++y)
          for (uint32_t x = 0; x < w; ++x) out[2ull * w * h + uint64_t(y) * w + x] = alpha(x, y, f);
      return;
    case LIVE_NV12:
    case LIVE_I420:
    case LIVE_YV12: {
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) out[uint64_t(y) * w + x] = luma(x, y, f);
      uint8_t* chroma = out + uint64_t(w) * h;
      for (uint32_t cy = 0; cy < hh; ++cy)
        for (uint32_t cx = 0; cx < hw; ++cx) {
          if (code == LIVE_NV12) {
            chroma[uint64_t(cy) * w + 2 * cx] = cb(cx, cy, f);
            chroma[uint64_t(cy) * w + 2 * cx + 1] = cr(cx, cy, f);
          } else {
            uint8_t* u = chroma + (code == LIVE_I420 ? 0 : uint64_t(hw) * hh);
            uint8_t* v = chroma + (code == LIVE_I420 ? uint64_t(hw) * hh : 0);
            u[uint64_t(cy) * hw + cx] = cb(cx, cy, f);
            v[uint64_t(cy) * hw + cx] = cr(cx, cy, f);
          }
        }
      return;
    }
    default:
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
          uint8_t* q = out + (uint64_t(y) * w + x) * 4;
          const uint8_t r = red(x, y, f), g = green(x, y, f), b = blue(x, y, f), a = alpha(x, y, f);
          if (code == LIVE_BGRX || code == LIVE_BGRA) {
            q[0] = b, q[1] = g, q[2] = r, q[3] = code == LIVE_BGRX ? 0x55 : a;
          } else {
            q[0] = r, q[1] = g, q[2] = b, q[3] = a;
          }
        }
  }
}

inline uint8_t to_byte(double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); }

// RGBA the engine shows for frame f of `code` when the GPU samples B8G8R8X8 (`bgrx`) or not.
inline std::vector<uint8_t> expected(uint32_t code, uint32_t w, uint32_t h, uint64_t f, bool bgrx) {
  std::vector<uint8_t> out(uint64_t(w) * h * 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = out.data() + (uint64_t(y) * w + x) * 4;
      if (is_yuv(code)) {
        const uint32_t cy = is_420(code) ? y / 2 : y;
        const double Y = (luma(x, y, f) / 255.0 - 0.0627451) * 1.1643836;
        const double U = (cb(x / 2, cy, f) / 255.0 - 0.5019608) * 1.1382114;
        const double V = (cr(x / 2, cy, f) / 255.0 - 0.5019608) * 1.1382114;
        q[0] = to_byte(Y + 1.5748 * V);
        q[1] = to_byte(Y - 0.1873 * U - 0.4681 * V);
        q[2] = to_byte(Y + 1.8556 * U);
        q[3] = code == LIVE_UYVA ? alpha(x, y, f) : 255;
      } else if ((code == LIVE_BGRX || code == LIVE_BGRA) && !bgrx) {
        // Taken as R, G, B, A bytes: red and blue exchanged, the x byte as alpha.
        q[0] = blue(x, y, f), q[1] = green(x, y, f), q[2] = red(x, y, f);
        q[3] = code == LIVE_BGRX ? 0x55 : alpha(x, y, f);
      } else {
        q[0] = red(x, y, f), q[1] = green(x, y, f), q[2] = blue(x, y, f);
        q[3] = code == LIVE_BGRX ? 255 : alpha(x, y, f);
      }
    }
  return out;
}

}  // namespace live_pattern
