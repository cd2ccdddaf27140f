/*
 * Draws a synthetic picture and converts it to the layout a reader accepts. `draw` makes a BGRA
 * frame that depends only on the frame number, `choose_code` settles the code, and
 * Converter::convert rewrites the frame for it. The pointer `convert` returns is either its own
 * input or the converter's buffer, which the next conversion overwrites.
 */
#include "capture/test_pattern.h"

#include <cmath>
#include <cstring>

#include "capture/live_frame_writer.h"

namespace pattern {

namespace {

// The weights add up to 1, so white has a luma of 255 and greys come out with neutral chroma of
// 128.
constexpr double kKr = 0.2126, kKg = 0.7152, kKb = 0.0722;

// Clamping comes before the cast because converting an out-of-range double to uint8_t is
// undefined.
uint8_t to_byte(double v) {
  double r = std::round(v);
  if (r < 0) r = 0;
  if (r > 255) r = 255;
  return uint8_t(r);
}

double full_luma(double r, double g, double b) { return kKr * r + kKg * g + kKb * b; }

struct Chroma {
  uint8_t u, v;
};

// Chroma of the pixels at the given offsets (B, G, R order), from their averages.
Chroma average_chroma(const uint8_t* bgra, const uint32_t* offsets, int count) {
  double sb = 0, sr = 0, sl = 0;
  for (int i = 0; i < count; ++i) {
    const uint8_t* p = bgra + offsets[i];
    sb += p[0];
    sr += p[2];
    sl += full_luma(p[2], p[1], p[0]);
  }
  return {chroma_u(sb / count, sl / count), chroma_v(sr / count, sl / count)};
}

uint8_t pixel_luma(const uint8_t* p) { return luma(p[2], p[1], p[0]); }

}  // namespace

// There are 80 positions: frame 79 puts the bar at 316 and frame 80 starts again at 0.
uint32_t bar_position(uint64_t n) { return uint32_t(4 * (n % (kWidth / 4))); }

void draw(uint64_t n, uint8_t* bgra) {
  const uint32_t p = bar_position(n);
  static constexpr uint8_t kBlue[4] = {255, 0, 0, 255}, kGreen[4] = {0, 255, 0, 255}, kWhite[4] = {255, 255, 255, 255};
  uint8_t* row = bgra;
  for (uint32_t x = 0; x < kWidth; ++x) {
    // The bar is cut off at the right edge rather than wrapped: at 316 only 4 white columns
    // remain.
    const uint8_t* c = (x >= p && x < p + kBarWidth) ? kWhite : (x < kWidth / 2 ? kBlue : kGreen);
    std::memcpy(row + 4 * x, c, 4);
  }
  // All rows are alike, so the first is drawn and the others are copied from it.
  for (uint32_t y = 1; y < kHeight; ++y) std::memcpy(bgra + size_t(y) * kWidth * 4, row, size_t(kWidth) * 4);
}

// An unknown name, or one whose bit is not set, ends in BGRX if bit 1 is set and in RGBA
// otherwise.
uint32_t choose_code(const std::string& pattern_as, uint32_t mask) {
  if (pattern_as == "I420" && (mask & (1u << 5))) return live::kCodeI420;
  if (pattern_as == "NV12" && (mask & (1u << 4))) return live::kCodeNv12;
  if (pattern_as == "UYVY" && (mask & (1u << 3))) return live::kCodeUyvy;
  if (pattern_as == "YUY2" && (mask & (1u << 2))) return live::kCodeYuy2;
  return (mask & (1u << 1)) ? live::kCodeBgrx : live::kCodeRgba;
}

// Maps 0..255 to 16..235: black gives 16 and white 219 + 16 = 235.
uint8_t luma(double r, double g, double b) { return to_byte(full_luma(r, g, b) * 219.0 / 255.0 + 16.0); }
// The divisors are 2 * (1 - kKb) and, for V, 2 * (1 - kKr), which bring the differences to
// 16..240. Pure blue has luma 18.4, so U is 236.6 * 224 / 255 / 1.8556 + 128 = 240.
uint8_t chroma_u(double avg_b, double avg_l) { return to_byte((avg_b - avg_l) * 224.0 / 255.0 / 1.8556 + 128.0); }
uint8_t chroma_v(double avg_r, double avg_l) { return to_byte((avg_r - avg_l) * 224.0 / 255.0 / 1.5748 + 128.0); }

const uint8_t* Converter::convert(const uint8_t* bgra, uint32_t code) {
  constexpr uint32_t W = kWidth, H = kHeight, stride = kWidth * 4;
  uint8_t* out = out_.data();
  switch (code) {
    case live::kCodeBgrx:
      return bgra;
    case live::kCodeYuy2:
    case live::kCodeUyvy: {
      const bool uyvy = code == live::kCodeUyvy;
      for (uint32_t y = 0; y < H; ++y) {
        const uint8_t* src = bgra + size_t(y) * stride;
        uint8_t* dst = out + size_t(y) * W * 2;
        for (uint32_t x = 0; x < W; x += 2) {
          // Two neighbouring pixels share one U and V, so each pair fills 4 bytes; the pair at x =
          // 2 goes to bytes 4 to 7 of the row.
          const uint32_t pair[2] = {4 * x, 4 * x + 4};
          Chroma c = average_chroma(src, pair, 2);
          uint8_t y0 = pixel_luma(src + 4 * x), y1 = pixel_luma(src + 4 * x + 4);
          uint8_t* d = dst + 2 * x;
          if (uyvy) {
            d[0] = c.u, d[1] = y0, d[2] = c.v, d[3] = y1;
          } else {
            d[0] = y0, d[1] = c.u, d[2] = y1, d[3] = c.v;
          }
        }
      }
      return out;
    }
    case live::kCodeNv12:
    case live::kCodeI420: {
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) out[size_t(y) * W + x] = pixel_luma(bgra + size_t(y) * stride + 4 * x);
      const uint32_t cw = W / 2, ch = H / 2;
      // Chroma follows the 57600 luma bytes. NV12 interleaves U and V there; I420 puts 14400 bytes
      // of U first and V after them, from byte 72000.
      uint8_t* chroma = out + size_t(W) * H;
      for (uint32_t by = 0; by < ch; ++by) {
        for (uint32_t bx = 0; bx < cw; ++bx) {
          // Byte offset of the top left pixel of a 2x2 block: two source rows per `by` and two
          // 4-byte pixels per `bx`. Block (1, 1) starts at 2 * 1280 + 8 = 2568.
          const uint32_t top = 2 * by * stride + 8 * bx;
          const uint32_t block[4] = {top, top + 4, top + stride, top + stride + 4};
          Chroma c = average_chroma(bgra, block, 4);
          if (code == live::kCodeNv12) {
            chroma[size_t(by) * W + 2 * bx] = c.u;
            chroma[size_t(by) * W + 2 * bx + 1] = c.v;
          } else {
            chroma[size_t(by) * cw + bx] = c.u;
            chroma[size_t(cw) * ch + size_t(by) * cw + bx] = c.v;
          }
        }
      }
      return out;
    }
    default: {  // R, G, B, 255
      for (size_t i = 0; i < size_t(W) * H; ++i) {
        const uint8_t* s = bgra + 4 * i;
        uint8_t* d = out + 4 * i;
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
      }
      return out;
    }
  }
}

}  // namespace pattern
