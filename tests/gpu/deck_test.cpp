// Decks of HAP movies made by ffmpeg, decoded ahead on the ThreadPool and drawn under Wine, against
// ffmpeg's own decode; looping, reverse, skip counting and damaged movies.
#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/gpu/gpu_test_util.h"
#include "video/deck.h"
#include "video/thread_pool.h"

namespace {

constexpr uint32_t kW = 160, kH = 92;
constexpr int32_t kFrames = 12;

std::string media_path(const std::string& name) {
  const char* dir = std::getenv("NUVRA_TEST_MEDIA_DIR");
  return std::string(dir ? dir : NUVRA_TEST_MEDIA_DIR) + "/" + name;
}
std::wstring wide_path(const std::string& name) {
  const std::string p = media_path(name);
  return std::wstring(L"Z:") + std::wstring(p.begin(), p.end());
}
std::vector<uint8_t> read_file(const std::string& name) {
  std::ifstream in("Z:" + media_path(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out("Z:" + media_path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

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

std::vector<uint8_t> draw_deck(Gpu& gpu, const Deck& deck, uint32_t w, uint32_t h) {
  RenderTarget target;
  EXPECT_TRUE(make_target(gpu, static_cast<int32_t>(w), static_cast<int32_t>(h), target));
  gpu.begin_target(target.rtv, w, h, 0.0f);
  for (DrawItem item : deck.draw_items({-1, 1, 1, -1}, 1.0f, true, false)) {
    item.straight = true;
    gpu.draw(item);
  }
  gpu.unbind_textures();
  auto px = read_back(gpu, target.texture, w, h);
  target.release();
  return px;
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
