#pragma once
// The moving test picture published instead of a card: blue left half, green right half, a white
// bar 16 pixels wide that moves 4 pixels right per frame; and its conversion to the formats a
// reader may accept (BT.709, limited range).
#include <cstdint>
#include <string>
#include <vector>

namespace pattern {

constexpr uint32_t kWidth = 320;
constexpr uint32_t kHeight = 180;
constexpr uint32_t kBarWidth = 16;

// Left edge of the bar in frame n.
uint32_t bar_position(uint64_t n);

// Draws frame n as B, G, R, A rows (kWidth x 4 bytes each) into `bgra`.
void draw(uint64_t n, uint8_t* bgra);

// The format code to send for the requested format name and the reader's accepted-format mask.
uint32_t choose_code(const std::string& pattern_as, uint32_t accepted_formats);

// BT.709 limited-range Y, U and V, rounded half away from zero.
uint8_t luma(double r, double g, double b);
uint8_t chroma_u(double avg_b, double avg_l);
uint8_t chroma_v(double avg_r, double avg_l);

// Converts one drawn picture to `code`; returns the bytes to publish (the picture itself for code 1).
// The buffers are made once and reused.
class Converter {
 public:
  const uint8_t* convert(const uint8_t* bgra, uint32_t code);

 private:
  std::vector<uint8_t> out_ = std::vector<uint8_t>(size_t(kWidth) * kHeight * 4);
};

}  // namespace pattern
