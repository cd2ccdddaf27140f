// Pictures opened as decks under Wine: PNG and JPEG in any letter case of the extension, drawn and
// read back against ffmpeg's decode; a picture wider than one texture; pictures that claim sizes the
// engine does not show.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gpu/deck_test_util.h"
#include "video/deck_win.h"

namespace {

// Largest channel difference, and how many channel values differ by more than `tolerance`.
struct Difference {
  int largest = 0;
  size_t beyond = 0;
};
Difference compare(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want, int tolerance) {
  Difference d;
  if (got.size() != want.size()) {
    d.largest = 256;
    return d;
  }
  for (size_t i = 0; i < got.size(); ++i) {
    const int diff = std::abs(int(got[i]) - int(want[i]));
    d.largest = std::max(d.largest, diff);
    d.beyond += diff > tolerance;
  }
  return d;
}

TEST(Pictures, OpenInAnyLetterCaseAndDrawTheirPixels) {
  Gpu& gpu = test_gpu();
  struct Case {
    const char* file;
    const char* reference;
    int tolerance;  // JPEG decoders differ in their IDCT rounding
  };
  const Case cases[] = {
      {"present-pic.png", "present-pic.png.rgba", 0},
      {"present-pic-upper.PNG", "present-pic.png.rgba", 0},
      {"present-pic.jpg", "present-pic.jpg.rgba", 6},
      {"present-pic-mixed.JpEg", "present-pic.jpg.rgba", 6},
      {"present-pic-upper.JPG", "present-pic.jpg.rgba", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Deck deck;
    std::string error;
    ASSERT_TRUE(deck.open(gpu, wide_path(c.file), error)) << error;
    EXPECT_TRUE(deck.still);
    EXPECT_FALSE(deck.live());
    EXPECT_EQ(deck.mode, MODE_RGBA);
    EXPECT_EQ(deck.current_frame, 0);
    EXPECT_EQ(deck.track.width, 96u);
    EXPECT_EQ(deck.track.height, 54u);
    EXPECT_EQ(deck.track.fps_num, 60u);
    EXPECT_EQ(deck.track.fps_den, 1u);
    ASSERT_EQ(deck.tiles.size(), 1u);
    EXPECT_TRUE(deck.show_frame(gpu, 5, nullptr)) << "a still picture is always ready";
    const Difference d = compare(draw_deck(gpu, deck, 96, 54), read_file(c.reference), c.tolerance);
    EXPECT_LE(d.largest, c.tolerance);
  }
}

TEST(Pictures, WiderThanOneTextureIsShownFromColumnTiles) {
  Gpu& gpu = test_gpu();
  Deck deck;
  std::string error;
  ASSERT_TRUE(deck.open(gpu, wide_path("present-wide.png"), error)) << error;
  ASSERT_EQ(deck.tiles.size(), 2u) << "20000 pixels at a limit of " << gpu.max_texture;
  EXPECT_EQ(deck.tiles[0].shown_right, deck.tiles[1].shown_left);
  // The last 4000 columns, across the seam, drawn one to one: the whole picture's rectangle reaches
  // 16000 pixels beyond the target's left edge.
  const Float4 crop = {16000.0f / 20000.0f, 0.0f, 0.0f, 0.0f};
  const std::vector<uint8_t> got = draw_deck(gpu, deck, 4000, 4, {-9, 1, 1, -1}, &crop);
  const std::vector<uint8_t> whole = read_file("present-wide.png.rgba");
  ASSERT_EQ(whole.size(), 20000u * 4 * 4);
  std::vector<uint8_t> want;
  for (uint32_t y = 0; y < 4; ++y)
    want.insert(want.end(), whole.begin() + (y * 20000 + 16000) * 4, whole.begin() + (y * 20000 + 20000) * 4);
  const Difference d = compare(got, want, 0);
  EXPECT_EQ(d.beyond, 0u);
}

// ---- hand-made PNGs that claim sizes ----

uint32_t crc32_of(const uint8_t* data, size_t size, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
  put32(png, static_cast<uint32_t>(body.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), body.begin(), body.end());
  png.insert(png.end(), typed.begin(), typed.end());
  put32(png, crc32_of(typed.data(), typed.size()));
}

// An RGBA PNG whose header says width x height and whose image data holds `rows` rows of grey,
// stored without compression.
std::vector<uint8_t> claimed_png(uint32_t width, uint32_t height, uint32_t rows) {
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  put32(ihdr, width);
  put32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  chunk(png, "IHDR", ihdr);
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < rows; ++y) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), size_t{width} * 4, 0x80);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
  } while (at < raw.size());
  uint32_t a = 1, b = 0;
  for (uint8_t v : raw) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", {});
  return png;
}

TEST(Pictures, SizesBeyondWhatIsShownAreRefused) {
  Gpu& gpu = test_gpu();
  struct Case {
    const char* file;
    uint32_t width, height, rows;
    const char* error;  // null: shown
  };
  const Case cases[] = {
      {"present-claim-ok.png", 300, 2, 2, nullptr},
      {"present-claim-wide.png", 65537, 1, 1, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
      // 16 GiB of RGBA (0 bytes when computed in 32 bits), claimed by a file of a few hundred bytes.
      {"present-claim-huge.png", 65536, 65536, 1, "the picture is larger than Nuvra Player shows (268435456 pixels in all)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    write_file(c.file, claimed_png(c.width, c.height, c.rows));
    Deck deck;
    std::string error;
    const bool opened = deck.open(gpu, wide_path(c.file), error);
    EXPECT_EQ(opened, c.error == nullptr) << error;
    if (c.error) {
      EXPECT_EQ(error, c.error);
      EXPECT_TRUE(deck.tiles.empty());
    } else {
      EXPECT_EQ(deck.track.width, c.width);
    }
  }
}

TEST(Pictures, FilesThatAreNoPicturesAreRefused) {
  Gpu& gpu = test_gpu();
  write_file("present-not-a-picture.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
  struct Case {
    const char* file;
    const char* error;
  };
  const Case cases[] = {
      {"present-missing.png", "the picture cannot be opened"},
      {"present-not-a-picture.png", "the picture cannot be opened"},
  };
  for (const Case& c : cases) {
    Deck deck;
    std::string error;
    EXPECT_FALSE(deck.open(gpu, wide_path(c.file), error)) << c.file;
    EXPECT_EQ(error, c.error) << c.file;
  }
}

}  // namespace
