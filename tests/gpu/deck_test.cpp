// Decks of HAP movies made by ffmpeg, decoded ahead on the ThreadPool and drawn under Wine, against
// ffmpeg's own decode; looping, reverse, skip counting and damaged movies.
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include <snappy-c.h>

#include "tests/gpu/deck_test_util.h"
#include "tests/gpu/hap_movie_writer.h"
#include "video/deck_win.h"
#include "video/thread_pool.h"

namespace {

constexpr uint32_t kW = 160, kH = 92;
constexpr int32_t kFrames = 12;

// Waits until the deck shows `frame` (decoded or failed), at most a few seconds.
bool show_when_ready(Deck& deck, Gpu& gpu, int32_t frame, DeckStats* stats) {
  for (int i = 0; i < 2000; ++i) {
    if (deck.show_frame(gpu, frame, stats)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

void wait_idle(const Deck& deck) {
  for (int i = 0; i < 2000 && deck.pending.load() != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

struct MovieCase {
  const char* name;
  int32_t mode;
  int tolerance;       // per channel, for nearly every pixel
  double outliers;     // share of channel values allowed beyond it
};

// ffmpeg's texture decoders round BC colour interpolation their own way, so HAP and HAP Alpha differ
// by up to 3 where a block mixes its end colours. HAP Q agrees within 1 for at least 98% of the
// channel values and within 3 everywhere: a 1 in an interpolated Y, Co or Cg adds up through the
// YCoCg sums.
const MovieCase kMovies[] = {
    {"gpu-hap", MODE_RGB, 3, 0.0},
    {"gpu-hap-alpha", MODE_RGBA, 3, 0.0},
    {"gpu-hap-q", MODE_YCOCG, 1, 0.02},
};

TEST(DeckMovies, FramesMatchFfmpegsDecode) {
  Gpu& gpu = test_gpu();
  ThreadPool pool(2);
  for (const MovieCase& m : kMovies) {
    SCOPED_TRACE(m.name);
    const std::vector<uint8_t> reference = read_file(std::string(m.name) + ".rgba");
    ASSERT_EQ(reference.size(), size_t{kW} * kH * 4 * kFrames);
    Deck deck;
    std::string error;
    ASSERT_TRUE(deck.open(gpu, wide_path(std::string(m.name) + ".mov"), error)) << error;
    EXPECT_EQ(deck.mode, m.mode);
    EXPECT_EQ(deck.frame_count(), kFrames);
    ASSERT_EQ(deck.tiles.size(), 1u);
    DeckStats stats;
    for (int32_t f = 0; f < kFrames; ++f) {
      deck.schedule(f, 4, false, pool);
      ASSERT_TRUE(show_when_ready(deck, gpu, f, &stats)) << "frame " << f;
      const std::vector<uint8_t> px = draw_deck(gpu, deck, kW, kH);
      const uint8_t* want = reference.data() + size_t{kW} * kH * 4 * f;
      size_t beyond = 0;
      int worst = 0;
      for (size_t i = 0; i < px.size(); ++i) {
        const int d = std::abs(int(px[i]) - int(want[i]));
        worst = std::max(worst, d);
        if (d > m.tolerance) ++beyond;
      }
      EXPECT_LE(beyond, static_cast<size_t>(m.outliers * px.size())) << "frame " << f << ", worst " << worst;
      EXPECT_LE(worst, 3) << "frame " << f;
    }
    EXPECT_EQ(stats.shown, kFrames);
    EXPECT_EQ(stats.skipped, 0);
    EXPECT_EQ(stats.failed, 0);
    EXPECT_EQ(stats.decode_ms.size(), static_cast<size_t>(kFrames));
    EXPECT_GT(stats.bytes_read, 0u);
    EXPECT_EQ(deck.take_error(), "");
    wait_idle(deck);
    EXPECT_EQ(deck.pending.load(), 0);
  }
}

TEST(DeckMovies, LoopReverseAndSkipCounting) {
  Gpu& gpu = test_gpu();
  ThreadPool pool(2);
  Deck deck;
  std::string error;
  ASSERT_TRUE(deck.open(gpu, wide_path("gpu-hap-q.mov"), error)) << error;

  // Forward over the loop point: 10, 11, 0, 1 skip nothing; 1 -> 4 skips two.
  DeckStats stats;
  deck.schedule_range(10, 4, 0, kFrames, true, pool, 1, false);
  EXPECT_EQ(deck.slots.size(), 6u);  // ahead + 2
  for (int32_t f : {10, 11, 0, 1}) ASSERT_TRUE(show_when_ready(deck, gpu, f, &stats)) << f;
  EXPECT_EQ(stats.skipped, 0);
  deck.schedule_range(4, 2, 0, kFrames, true, pool, 1, false);
  ASSERT_TRUE(show_when_ready(deck, gpu, 4, &stats));
  EXPECT_EQ(stats.skipped, 2);
  // Showing the current frame again uploads nothing.
  const size_t uploads = stats.upload_ms.size();
  EXPECT_TRUE(deck.show_frame(gpu, 4, &stats));
  EXPECT_EQ(stats.upload_ms.size(), uploads);

  // Backwards through frame 0 into the end of the movie.
  stats = DeckStats{};
  deck.schedule_range(1, 4, 0, kFrames, true, pool, 1, true);
  for (int32_t f : {1, 0, 11, 10}) ASSERT_TRUE(show_when_ready(deck, gpu, f, &stats)) << f;
  EXPECT_EQ(stats.skipped, 2);  // 4 -> 1 jumped over 3 and 2; the rest are neighbours
  EXPECT_EQ(stats.shown, 4);

  // A frame that is not scheduled is not shown; the deck keeps its picture.
  EXPECT_FALSE(deck.show_frame(gpu, 6, &stats));
  EXPECT_EQ(deck.current_frame, 10);
  wait_idle(deck);
}

TEST(DeckMovies, LoadFrameNowAndDrawItems) {
  Gpu& gpu = test_gpu();
  ThreadPool pool(1);
  Deck deck;
  std::string error;
  ASSERT_TRUE(deck.open(gpu, wide_path("gpu-hap.mov"), error)) << error;
  ASSERT_TRUE(deck.load_frame_now(gpu, 7, pool, error)) << error;
  EXPECT_EQ(deck.current_frame, 7);
  const std::vector<uint8_t> reference = read_file("gpu-hap.rgba");
  const std::vector<uint8_t> px = draw_deck(gpu, deck, kW, kH);
  ASSERT_EQ(reference.size(), size_t{kW} * kH * 4 * kFrames);
  EXPECT_TRUE(pixel_near(px, kW, 80, 46,
                         {reference[(size_t{kW} * kH * 7 + 46 * kW + 80) * 4], reference[(size_t{kW} * kH * 7 + 46 * kW + 80) * 4 + 1],
                          reference[(size_t{kW} * kH * 7 + 46 * kW + 80) * 4 + 2], 255},
                         3));

  const Float4 crop = {0.5f, 0.0f, 0.0f, 0.0f};
  const auto items = deck.draw_items({-1, 1, 1, -1}, 0.5f, false, true, &crop);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_FLOAT_EQ(items[0].rect[0], 0.0f);
  EXPECT_FLOAT_EQ(items[0].uv_rect[0], 0.5f);
  EXPECT_TRUE(items[0].blend_a);
  EXPECT_EQ(items[0].opacity, 0.5f);
  EXPECT_NE(items[0].colour, nullptr);
  EXPECT_EQ(items[0].alpha, nullptr);
  const DrawItem first = deck.first_draw_item({-1, 1, 1, -1}, 1.0f, true, false);
  EXPECT_EQ(first.colour, items[0].colour);

  Deck empty;
  const DrawItem fallback = empty.first_draw_item({-1, 1, 1, -1}, 1.0f, true, false);
  EXPECT_EQ(fallback.mode, MODE_RGB);
  EXPECT_TRUE(fallback.blend_a);
  EXPECT_EQ(fallback.colour, nullptr);
}

// HAP Q Alpha and alpha-only movies, which ffmpeg cannot write: 8 x 8 pictures of 2 x 2 blocks,
// each block one exact colour (end-point texels only), three frames that differ.
int expand5(int v) { return (v << 3) | (v >> 2); }
int expand6(int v) { return (v << 2) | (v >> 4); }
struct BlockColour {
  int r5, g6, y, alpha;
};
BlockColour block_colour(int frame, int bx, int by) {
  return {14 + 3 * bx + by + frame, 30 + 5 * bx + 2 * by + frame, 60 + 40 * bx + 70 * by + 10 * frame,
          50 + 100 * bx + 60 * by + 5 * frame};
}
Rgba ycocg_pixel(const BlockColour& c) {
  const int co = expand5(c.r5) - 128, cg = expand6(c.g6) - 128;  // scale byte 0: s = 1
  auto clamp = [](int v) { return std::clamp(v, 0, 255); };
  return {clamp(c.y + co - cg), clamp(c.y + cg), clamp(c.y - co - cg), c.alpha};
}
std::vector<uint8_t> hapm_frame(int frame) {
  std::vector<uint8_t> colour, alpha;
  for (int by = 0; by < 2; ++by) {
    for (int bx = 0; bx < 2; ++bx) {
      const BlockColour c = block_colour(frame, bx, by);
      const uint16_t c0 = uint16_t((c.r5 << 11) | (c.g6 << 5));
      colour.insert(colour.end(), {uint8_t(c.y), 0, 0, 0, 0, 0, 0, 0, uint8_t(c0), uint8_t(c0 >> 8), 0, 0, 0, 0, 0, 0});
      alpha.insert(alpha.end(), {uint8_t(c.alpha), 0, 0, 0, 0, 0, 0, 0});
    }
  }
  // A multi-texture container: YCoCg stored whole, then alpha stored whole.
  return hap_movie::section(0x0D, hap_movie::cat({hap_movie::section(0xAF, colour), hap_movie::section(0xA1, alpha)}));
}
std::vector<uint8_t> hapa_frame(int frame) {
  std::vector<uint8_t> blocks;
  for (int b = 0; b < 4; ++b) blocks.insert(blocks.end(), {uint8_t(20 + 60 * b + frame), 0, 0, 0, 0, 0, 0, 0});
  // One Snappy block.
  std::vector<uint8_t> packed(snappy_max_compressed_length(blocks.size()));
  size_t n = packed.size();
  snappy_compress(reinterpret_cast<const char*>(blocks.data()), blocks.size(), reinterpret_cast<char*>(packed.data()), &n);
  packed.resize(n);
  return hap_movie::section(0xB1, packed);
}

TEST(DeckMovies, HapQAlphaAndAlphaOnlyFromOurOwnWriter) {
  Gpu& gpu = test_gpu();
  ThreadPool pool(2);
  std::vector<std::vector<uint8_t>> m_frames, a_frames;
  for (int f = 0; f < 3; ++f) {
    m_frames.push_back(hapm_frame(f));
    a_frames.push_back(hapa_frame(f));
  }
  write_file("gpu-hapm.mov", hap_movie::movie("HapM", 8, 8, m_frames));
  write_file("gpu-hapa.mov", hap_movie::movie("HapA", 8, 8, a_frames));

  Deck hapm, hapa;
  std::string error;
  ASSERT_TRUE(hapm.open(gpu, wide_path("gpu-hapm.mov"), error)) << error;
  ASSERT_TRUE(hapa.open(gpu, wide_path("gpu-hapa.mov"), error)) << error;
  EXPECT_EQ(hapm.mode, MODE_YCOCG_ALPHA);
  EXPECT_EQ(hapm.texture_count, 2);
  EXPECT_EQ(hapa.mode, MODE_GREY);
  for (int32_t f : {2, 0, 1}) {
    hapm.schedule(f, 1, false, pool);
    hapa.schedule(f, 1, false, pool);
    ASSERT_TRUE(show_when_ready(hapm, gpu, f, nullptr)) << f;
    ASSERT_TRUE(show_when_ready(hapa, gpu, f, nullptr)) << f;
    EXPECT_EQ(hapm.take_error(), "");
    EXPECT_EQ(hapa.take_error(), "");
    const auto m = draw_deck(gpu, hapm, 8, 8);
    const auto a = draw_deck(gpu, hapa, 8, 8);
    for (int by = 0; by < 2; ++by) {
      for (int bx = 0; bx < 2; ++bx) {
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{3, 3}}) {
          const uint32_t px = uint32_t(4 * bx + x), py = uint32_t(4 * by + y);
          EXPECT_TRUE(pixel_near(m, 8, px, py, ycocg_pixel(block_colour(f, bx, by)), 0)) << "HapM frame " << f;
          const int g = 20 + 60 * (2 * by + bx) + f;
          EXPECT_TRUE(pixel_near(a, 8, px, py, {g, g, g, 255}, 0)) << "HapA frame " << f;
        }
      }
    }
  }
  wait_idle(hapm);
  wait_idle(hapa);
}

TEST(DeckPaths, KindsByName) {
  const std::pair<const wchar_t*, MediaKind> paths[] = {
      {L"ndi:Studio A", MediaKind::live},     {L"NDI:Studio A", MediaKind::movie},
      {L"C:\\a\\b.PNG", MediaKind::picture},  {L"c.JpEg", MediaKind::picture},
      {L"d.jpg", MediaKind::picture},         {L"e.jpe", MediaKind::movie},
      {L"f.mov", MediaKind::movie},           {L"png", MediaKind::movie},
  };
  for (const auto& [path, kind] : paths) EXPECT_EQ(media_kind(path), kind) << std::string(path, path + wcslen(path));
}

// Offset of the video sample description's fourcc in a movie whose header comes first.
size_t fourcc_at(const std::vector<uint8_t>& bytes, const char* fourcc) {
  const std::string s(bytes.begin(), bytes.end());
  return s.find(fourcc);
}

TEST(DeckDamage, OpenFailsWithAMessage) {
  Gpu& gpu = test_gpu();
  const std::vector<uint8_t> hap = read_file("gpu-hap.mov");
  const size_t at = fourcc_at(hap, "Hap1");
  ASSERT_NE(at, std::string::npos);

  auto patched = [&](const char* name, auto change) {
    std::vector<uint8_t> bytes = hap;
    change(bytes);
    write_file(name, bytes);
    return std::string(name);
  };
  // Width and height follow the fourcc by 28 bytes in the sample description, big-endian.
  const std::string zero_width = patched("gpu-bad-width.mov", [&](auto& b) { b[at + 28] = 0; b[at + 29] = 0; });
  const std::string huge = patched("gpu-bad-huge.mov", [&](auto& b) {
    b[at + 28] = b[at + 30] = 0xFF;
    b[at + 29] = b[at + 31] = 0xFC;  // 65532 x 65532
  });
  const std::string lower = patched("gpu-bad-fourcc.mov", [&](auto& b) { b[at] = 'h'; });
  const std::string other = patched("gpu-bad-other.mov", [&](auto& b) { b[at + 3] = 'Z'; });

  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"gpu-mpeg4.mov", "' is not played: Nuvra Player plays HAP, HAP Alpha, HAP Q and HAP Q Alpha"},
      {lower, "'hap1' is not played: Nuvra Player plays HAP, HAP Alpha, HAP Q and HAP Q Alpha"},
      {other, "'HapZ' is not played: Nuvra Player plays HAP, HAP Alpha, HAP Q and HAP Q Alpha"},
      {zero_width, "unsupported picture size"},
      {huge, "the movie's frames are too large to decode"},
      {"gpu-no-such-file.mov", ""},
  };
  for (const Case& c : cases) {
    Deck deck;
    std::string error;
    EXPECT_FALSE(deck.open(gpu, wide_path(c.file), error)) << c.file;
    EXPECT_FALSE(error.empty()) << c.file;
    if (!c.message.empty()) {
      EXPECT_NE(error.find(c.message), std::string::npos) << c.file << ": " << error;
    }
  }
}

TEST(DeckDamage, BadFramesFailAloneOnTheWorkers) {
  Gpu& gpu = test_gpu();
  const std::vector<uint8_t> good = read_file("gpu-hap.mov");
  VideoTrackInfo track;
  std::string error;
  ASSERT_TRUE(read_video_track(wide_path("gpu-hap.mov"), track, error)) << error;
  ASSERT_EQ(track.frame_offsets.size(), static_cast<size_t>(kFrames));

  // Frame 3's section header claims more than the frame holds; frame 5's snappy data is garbage;
  // the file ends inside frame 10.
  std::vector<uint8_t> bytes = good;
  const size_t f3 = track.frame_offsets[3], f5 = track.frame_offsets[5];
  bytes[f3] = bytes[f3 + 1] = bytes[f3 + 2] = 0xFF;
  // Frame 5: keep its headers and tables, scramble the chunk bytes near its end.
  for (size_t i = f5 + track.frame_sizes[5] - 200; i < f5 + track.frame_sizes[5]; ++i) bytes[i] ^= 0x5A;
  bytes.resize(track.frame_offsets[10] + track.frame_sizes[10] / 2);
  write_file("gpu-bad-frames.mov", bytes);

  ThreadPool pool(2);
  Deck deck;
  ASSERT_TRUE(deck.open(gpu, wide_path("gpu-bad-frames.mov"), error)) << error;
  DeckStats stats;
  std::vector<std::string> errors;
  // One frame at a time, so that each failure is the latest when its frame is shown.
  for (int32_t f = 0; f < kFrames; ++f) {
    deck.schedule(f, 1, false, pool);
    ASSERT_TRUE(show_when_ready(deck, gpu, f, &stats)) << f;
    const std::string e = deck.take_error();
    if (!e.empty()) errors.push_back(e);
  }
  wait_idle(deck);
  EXPECT_EQ(stats.shown, kFrames);
  EXPECT_EQ(stats.failed, 4);  // 3, 5, 10 and 11
  ASSERT_GE(errors.size(), 3u);
  EXPECT_EQ(errors[0].rfind("frame 3: ", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1], "frame 5: damaged Snappy chunk");
  EXPECT_EQ(errors[2], "frame 10 cannot be read");
  EXPECT_EQ(errors.back(), "frame 11 cannot be read");
  EXPECT_EQ(deck.take_error(), "");  // reported once

  // The frame dump answers with the message.
  Deck dump;
  ASSERT_TRUE(dump.open(gpu, wide_path("gpu-bad-frames.mov"), error)) << error;
  error.clear();
  EXPECT_FALSE(dump.load_frame_now(gpu, 10, pool, error));
  EXPECT_EQ(error, "frame 10 cannot be read");
}

}  // namespace
