// Portable arithmetic of drawing and decks: fitting, label sizes, tiles, decode-ahead planning and
// skip counting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "video/deck_plan.h"
#include "video/draw_math.h"

namespace {

TEST(FitRect, LetterboxesPillarboxesAndFills) {
  struct Case {
    uint32_t sw, sh, tw, th;
    Float4 want;
  };
  const Case cases[] = {
      {1920, 1080, 1080, 1080, {-1.0f, 0.5625f, 1.0f, -0.5625f}},  // rows 236.25..843.75 covered
      {1080, 1920, 1920, 1080, {-0.31640625f, 1.0f, 0.31640625f, -1.0f}},
      {1280, 720, 1920, 1080, {-1.0f, 1.0f, 1.0f, -1.0f}},
      {16, 16, 1920, 1080, {-0.5625f, 1.0f, 0.5625f, -1.0f}},
  };
  for (const Case& c : cases) {
    const Float4 r = fit_rect(c.sw, c.sh, c.tw, c.th);
    for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(r[i], c.want[i]) << c.sw << "x" << c.sh << " into " << c.tw << "x" << c.th << " [" << i << "]";
  }
}

// The transform is checked against the mapping in pixels, point by point.
TEST(PictureXform, MapsPixelsAsStated) {
  struct Case {
    const char* what;
    Effects e;
    std::array<float, 4> rect;
  };
  auto fx = [](double zoom, double sx, double sy, double px, double py, double rot, bool fx, bool fy) {
    Effects e;
    e.zoom = zoom, e.scale_x = sx, e.scale_y = sy, e.pos_x = px, e.pos_y = py, e.rotation = rot;
    e.flip_x = fx, e.flip_y = fy;
    return e;
  };
  const Case cases[] = {
      {"none", fx(1, 1, 1, 0, 0, 0, false, false), {-1, 1, 1, -1}},
      {"moved", fx(1, 1, 1, 40, -30, 0, false, false), {-1, 1, 1, -1}},
      {"zoomed off centre", fx(2, 1, 1, 0, 0, 0, false, false), {-0.5f, 1, 0.9f, -0.2f}},
      {"scaled and flipped", fx(1, 0.5, 3, 0, 0, 0, true, true), {-0.75f, 1, 0.75f, -1}},
      {"rotated", fx(1, 1, 1, 0, 0, 90, false, false), {-1, 1, 1, -1}},
      {"everything", fx(1.5, 0.8, 1.2, -12, 17, 33, true, false), {-0.6f, 0.8f, 0.6f, -0.8f}},
  };
  const double W = 320, H = 180;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto m = picture_xform(c.e, c.rect, W, H);
    const double cx = ((c.rect[0] + c.rect[2]) / 2 + 1) * W / 2, cy = (1 - (c.rect[1] + c.rect[3]) / 2) * H / 2;
    const double t = c.e.rotation * 3.14159265358979323846 / 180;
    const double sx = c.e.scale_x * c.e.zoom * (c.e.flip_x ? -1 : 1);
    const double sy = c.e.scale_y * c.e.zoom * (c.e.flip_y ? -1 : 1);
    for (double x : {0.0, 100.0, 319.0})
      for (double y : {0.0, 45.0, 180.0}) {
        const double xp = cx + c.e.pos_x + std::cos(t) * sx * (x - cx) - std::sin(t) * sy * (y - cy);
        const double yp = cy + c.e.pos_y + std::sin(t) * sx * (x - cx) + std::cos(t) * sy * (y - cy);
        const double X = 2 * x / W - 1, Y = 1 - 2 * y / H;
        EXPECT_NEAR(m[0] * X + m[1] * Y + m[2], 2 * xp / W - 1, 1e-5) << x << "," << y;
        EXPECT_NEAR(m[3] * X + m[4] * Y + m[5], 1 - 2 * yp / H, 1e-5) << x << "," << y;
      }
  }
  const auto identity = picture_xform(Effects{}, {-1, 1, 1, -1}, W, H);
  EXPECT_EQ(identity, (std::array<float, 6>{1, 0, 0, 0, 1, 0}));
}

TEST(PatternNames, AreExactAndCaseSensitive) {
  const std::pair<const char*, Pattern> names[] = {
      {"grid", Pattern::grid}, {"bars", Pattern::bars}, {"card", Pattern::card}, {"Grid", Pattern::none},
      {"grid ", Pattern::none}, {"", Pattern::none}, {"none", Pattern::none}};
  for (const auto& [name, pattern] : names) EXPECT_EQ(pattern_from_name(name), pattern) << name;
  EXPECT_EQ(pattern_name(Pattern::grid), "grid");
  EXPECT_EQ(pattern_name(Pattern::bars), "bars");
  EXPECT_EQ(pattern_name(Pattern::card), "card");
  EXPECT_EQ(pattern_name(Pattern::none), "");
}

TEST(LabelSize, FontFollowsOutputHeightWithinLimits) {
  const std::pair<int32_t, int> heights[] = {{100, 14}, {195, 14}, {196, 14}, {720, 51},
                                             {1080, 77}, {2160, 154}, {3080, 220}, {8000, 220}};
  for (const auto& [h, font] : heights) EXPECT_EQ(label_font_height(h), font) << h;

  uint32_t w = 0, h = 0;
  label_size(0, 0, 14, w, h);  // empty text: margins alone, raised to the minimum
  EXPECT_EQ(w, 16u);
  EXPECT_EQ(h, 16u);
  label_size(300, 90, 77, w, h);  // margin 38 on each side
  EXPECT_EQ(w, 376u);
  EXPECT_EQ(h, 166u);
  label_size(20000, 9000, 220, w, h);
  EXPECT_EQ(w, 8192u);
  EXPECT_EQ(h, 8192u);
}

TEST(LabelRect, ScaleIsClampedAndPlacedOnWholePixels) {
  Float4 r{};
  EXPECT_FALSE(label_rect(0, 10, 100, 100, 50, 50, 1, r));
  EXPECT_FALSE(label_rect(10, 10, 0, 100, 50, 50, 1, r));

  // 200 x 100 label, scale 1, centred on a 1000 x 500 target: pixels 400..600 x 200..300.
  ASSERT_TRUE(label_rect(200, 100, 1000, 500, 500, 250, 1.0, r));
  EXPECT_FLOAT_EQ(r[0], -0.2f);
  EXPECT_FLOAT_EQ(r[1], 0.2f);
  EXPECT_FLOAT_EQ(r[2], 0.2f);
  EXPECT_FLOAT_EQ(r[3], -0.2f);

  // Scale 0 draws at 0.01: 2 x 1 pixels, left edge floored from 499 and top from 249.5.
  ASSERT_TRUE(label_rect(200, 100, 1000, 500, 500, 250, 0.0, r));
  EXPECT_FLOAT_EQ(r[0], static_cast<float>(2.0 * 499 / 1000 - 1));
  EXPECT_FLOAT_EQ(r[1], static_cast<float>(1 - 2.0 * 249 / 500));
  EXPECT_FLOAT_EQ(r[2], static_cast<float>(2.0 * 501 / 1000 - 1));
  EXPECT_FLOAT_EQ(r[3], 0.0f);

  // Scale 100 on a small output: the largest size that fits (width-bound here).
  ASSERT_TRUE(label_rect(200, 100, 400, 300, 200, 150, 100.0, r));
  EXPECT_FLOAT_EQ(r[0], -1.0f);
  EXPECT_FLOAT_EQ(r[2], 1.0f);
  EXPECT_FLOAT_EQ(r[1], 1 - 2.0f * 50 / 300);
  EXPECT_FLOAT_EQ(r[3], 1 - 2.0f * 250 / 300);
}

TEST(PlanTiles, OneBandWhenTheLimitAllows) {
  const auto bands = plan_tiles(1918, 1920, 16384);
  ASSERT_EQ(bands.size(), 1u);
  EXPECT_EQ(bands[0].texture_start, 0u);
  EXPECT_EQ(bands[0].texture_length, 1920u);
  EXPECT_EQ(bands[0].shown_start, 0u);
  EXPECT_EQ(bands[0].shown_end, 1918u);
}

TEST(PlanTiles, WidePictureGetsOverlappingBands) {
  const auto bands = plan_tiles(20000, 20000, 8192);
  ASSERT_EQ(bands.size(), 3u);
  const uint32_t want[3][4] = {{0, 8160, 0, 8128}, {8096, 16288, 8128, 16256}, {16224, 20000, 16256, 20000}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(bands[i].texture_start, want[i][0]) << i;
    EXPECT_EQ(bands[i].texture_start + bands[i].texture_length, want[i][1]) << i;
    EXPECT_EQ(bands[i].shown_start, want[i][2]) << i;
    EXPECT_EQ(bands[i].shown_end, want[i][3]) << i;
  }
}

TEST(PlanTiles, BandsCoverThePictureWithinTheLimitForManySizes) {
  for (uint32_t limit : {256u, 8192u}) {
    for (uint32_t size = 1; size < 3 * limit; size += 37) {
      const uint32_t padded = (size + 3) / 4 * 4;
      const auto bands = plan_tiles(size, padded, limit);
      ASSERT_FALSE(bands.empty());
      uint32_t next = 0;
      for (const TileBand& b : bands) {
        EXPECT_EQ(b.shown_start, next) << size;
        EXPECT_LT(b.shown_start, b.shown_end) << size;
        EXPECT_LE(b.texture_length, limit) << size;
        EXPECT_EQ(b.texture_start % 4, 0u) << size;  // whole compressed blocks
        EXPECT_LE(b.texture_start, b.shown_start) << size;
        EXPECT_GE(b.texture_start + b.texture_length, b.shown_end) << size;
        EXPECT_LE(b.texture_start + b.texture_length, padded) << size;
        next = b.shown_end;
      }
      EXPECT_EQ(next, size);
    }
  }
}

TEST(TileDrawRect, MapsTheShownPartAndCuts) {
  // One tile of a 1918 x 1078 picture stored padded to 1920 x 1080.
  TileArea tile{0, 0, 1920, 1080, 0, 0, 1918, 1078};
  const Float4 full = {-1, 1, 1, -1};
  Float4 rect{}, uv{};
  ASSERT_TRUE(tile_draw_rect(tile, 1918, 1078, full, nullptr, rect, uv));
  for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(rect[i], full[i]);
  EXPECT_FLOAT_EQ(uv[0], 0.0f);
  EXPECT_FLOAT_EQ(uv[1], 0.0f);
  EXPECT_FLOAT_EQ(uv[2], 1918.0f / 1920.0f);
  EXPECT_FLOAT_EQ(uv[3], 1078.0f / 1080.0f);

  // Crop a quarter from the left and half from the bottom.
  const Float4 crop = {0.25f, 0.0f, 0.0f, 0.5f};
  ASSERT_TRUE(tile_draw_rect(tile, 1918, 1078, full, &crop, rect, uv));
  EXPECT_FLOAT_EQ(rect[0], -0.5f);
  EXPECT_FLOAT_EQ(rect[1], 1.0f);
  EXPECT_FLOAT_EQ(rect[2], 1.0f);
  EXPECT_FLOAT_EQ(rect[3], 0.0f);
  EXPECT_FLOAT_EQ(uv[0], 0.25f * 1918.0f / 1920.0f);
  EXPECT_FLOAT_EQ(uv[3], 0.5f * 1078.0f / 1080.0f);
}

TEST(TileDrawRect, SecondBandOfAWidePicture) {
  // The middle column tile of a 20000-wide picture: texture [8096, 16288), shows [8128, 16256).
  TileArea tile{8096, 0, 8192, 100, 8128, 0, 16256, 100};
  const Float4 full = {-1, 1, 1, -1};
  Float4 rect{}, uv{};
  ASSERT_TRUE(tile_draw_rect(tile, 20000, 100, full, nullptr, rect, uv));
  EXPECT_FLOAT_EQ(rect[0], -1 + 2 * 8128.0f / 20000);
  EXPECT_FLOAT_EQ(rect[2], -1 + 2 * 16256.0f / 20000);
  EXPECT_FLOAT_EQ(uv[0], 32.0f / 8192);
  EXPECT_FLOAT_EQ(uv[2], 8160.0f / 8192);

  // A crop that keeps only the first band's part leaves this tile out.
  const Float4 crop = {0.0f, 0.0f, 0.6f, 0.0f};
  EXPECT_FALSE(tile_draw_rect(tile, 20000, 100, full, &crop, rect, uv));
}

TEST(HapTrackLayout, FiveFourccsAndNothingElse) {
  struct Case {
    const char* fourcc;
    bool ok;
    int32_t mode, count;
    uint8_t f0, f1;
  };
  const Case cases[] = {{"Hap1", true, 0, 1, 0x0B, 0},    {"Hap5", true, 1, 1, 0x0E, 0},
                        {"HapY", true, 2, 1, 0x0F, 0},    {"HapM", true, 3, 2, 0x0F, 0x01},
                        {"HapA", true, 4, 1, 0x01, 0},    {"hap1", false, 0, 0, 0, 0},
                        {"Hap", false, 0, 0, 0, 0},       {"Hap1 ", false, 0, 0, 0, 0},
                        {"avc1", false, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    int32_t mode = -1, count = -1;
    uint8_t formats[2] = {0xFF, 0xFF};
    EXPECT_EQ(hap_track_layout(c.fourcc, mode, count, formats), c.ok) << c.fourcc;
    if (!c.ok) continue;
    EXPECT_EQ(mode, c.mode) << c.fourcc;
    EXPECT_EQ(count, c.count) << c.fourcc;
    EXPECT_EQ(formats[0], c.f0) << c.fourcc;
    EXPECT_EQ(formats[1], c.f1) << c.fourcc;
  }
}

TEST(ScheduleCandidates, LoopsReversesAndStopsAtTheEnds) {
  using V = std::vector<int32_t>;
  struct Case {
    int32_t position, ahead, first, last;
    bool loop;
    int32_t step;
    bool backwards;
    V want;
  };
  const Case cases[] = {
      {98, 4, 0, 100, true, 1, false, V{98, 99, 0, 1}},
      {98, 4, 0, 100, false, 1, false, V{98, 99}},
      {1, 4, 0, 100, true, 1, true, V{1, 0, 99, 98}},
      {1, 4, 0, 100, false, 1, true, V{1, 0}},
      {5, 4, 5, 6, true, 1, false, V{5}},              // a one-frame range
      {10, 3, 0, 100, false, 2, false, V{10, 12, 14}},  // stepping (double speed)
      {10, 3, 0, 100, false, 0, false, V{10, 11, 12}},  // a step below 1 counts as 1
      {3, 4, 20, 30, true, 1, false, V{20, 21, 22, 23}},  // position clamped into the range
      {500, 2, 0, 1000, true, 1, false, V{99, 0}},        // last beyond the movie: clamped
      {7, 0, 0, 100, true, 1, false, V{}},
      {28, 6, 20, 30, true, 3, false, V{28, 29, 20, 23, 26}},  // the grid starts again at the wrap
      {28, 4, 20, 30, true, 5, false, V{28, 20, 25}},  // the grid after the wrap repeats: it ends
      {10, 3, 0, 100, false, 3, false, V{10, 12, 15}},  // off the grid: on to the next grid frame
      {11, 3, 0, 100, false, 3, false, V{11, 12, 15}},  // the next tick asks for the same ones
      {25, 3, 20, 30, false, 3, true, V{25, 23, 20}},   // backwards the grid counts from the end
      {21, 3, 20, 30, true, 3, true, V{21, 20, 29}},
      {2, 1000000000, 0, 4, true, 1, false, V{2, 3, 0, 1}},  // far ahead of a short range
  };
  for (const Case& c : cases) {
    const V got = schedule_candidates(c.position, c.ahead, c.first, c.last, c.loop, c.step,
                                      c.backwards, 100);
    EXPECT_EQ(got, c.want) << "position " << c.position << " ahead " << c.ahead;
  }
}

TEST(PlanDecodes, TakesFreeAndUnwantedSlotsOnly) {
  using S = std::vector<SlotSnapshot>;
  // Empty slots fill in candidate order.
  auto a = plan_decodes(S(3), {4, 5, 6, 7});
  ASSERT_EQ(a.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a[i].slot, i);
    EXPECT_EQ(a[i].frame, static_cast<int32_t>(4 + i));
  }
  // While every slot is scheduled nothing more is submitted.
  EXPECT_TRUE(plan_decodes(S{{1, SLOT_SCHEDULED}, {2, SLOT_SCHEDULED}}, {3, 4}).empty());
  // Held frames are kept (decoded, scheduled or failed); an old decoded frame is recycled.
  a = plan_decodes(S{{4, SLOT_DECODED}, {1, SLOT_DECODED}, {5, SLOT_FAILED}, {6, SLOT_SCHEDULED}},
                   {4, 5, 6, 7});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].slot, 1u);
  EXPECT_EQ(a[0].frame, 7);
  // A failed frame no longer wanted frees its slot too; the first slot in order wins.
  a = plan_decodes(S{{9, SLOT_FAILED}, {8, SLOT_DECODED}}, {1});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].slot, 0u);
  // No slot left for the second candidate: the rest wait.
  a = plan_decodes(S{{0, SLOT_SCHEDULED}, {-1, SLOT_FREE}}, {1, 2, 3});
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].frame, 1);
}

TEST(SlotToShow, TheWantedFrameOrTheReadyOneJustBeforeItNeverBack) {
  using S = std::vector<SlotSnapshot>;
  const S slots{{12, SLOT_DECODED}, {14, SLOT_SCHEDULED}, {13, SLOT_FAILED}, {11, SLOT_DECODED},
                {18, SLOT_DECODED}, {98, SLOT_DECODED}, {2, SLOT_DECODED}, {40, SLOT_FREE}};
  struct Case {
    int32_t wanted, current;
    bool backwards;
    int32_t want;  // slot index, -1 for none
    const char* what;
  };
  const Case cases[] = {
      {12, 10, false, 0, "the wanted frame, decoded"},
      {13, 10, false, 2, "the wanted frame, failed: shown as failed"},
      {14, 10, false, 2, "the wanted frame still decoding: the ready one nearest before it"},
      {16, 12, false, 2, "nearest before the wanted frame, past the current one"},
      {16, 13, false, -1, "nothing ready between the current and the wanted frame"},
      {17, 14, false, -1, "a ready frame behind the current one is never shown"},
      {15, 95, false, 2, "forward through the wrap: 95 -> 15 passes 98, 2, 11, 12, 13"},
      {15, 18, false, -1, "18 -> 15 forward is a jump round almost all the movie: the exact frame only"},
      {97, 99, false, -1, "a turn to backwards met before the direction changed: no frame from the wrap"},
      {40, 18, false, -1, "neither the current frame nor a free slot is a step"},
      {5, 97, false, 6, "through the end of the range to its start"},
      {10, 14, true, 3, "backwards: 13, 12 and 11 lie on the way, 11 nearest to 10"},
      {95, 1, true, 5, "backwards through the start: 0, 99, 98 on the way to 95"},
      {16, -1, false, -1, "a deck that shows nothing yet waits for the exact frame"},
      {14, 10, false, -1, "out of the range: the exact frame only"},
  };
  for (const Case& c : cases) {
    // The last case plays the range [14, 100), where the current frame 10 is not.
    const bool narrow = std::string(c.what).rfind("out of", 0) == 0;
    EXPECT_EQ(slot_to_show(slots, c.wanted, c.current, narrow ? 14 : 0, 100, c.backwards), c.want) << c.what;
  }
}

// A movie on a slow, uneven tick whose decodes take longer than a tick: the frames shown follow the
// wanted ones closely and never go back. Each tick shows first and then schedules, as the engine does.
TEST(SlotToShow, ASlowUnevenTickKeepsUpWithoutSteppingBack) {
  constexpr int32_t kFrames = 200, kAhead = 6;
  constexpr double kRate = 25.0;
  struct Tick {
    double period, jitter, decode;  // seconds
  };
  const Tick ticks[] = {{1.0 / 60, 0.004, 0.01}, {0.05, 0.02, 0.03}, {0.1, 0.05, 0.05},
                        {0.15, 0.1, 0.1},        {0.1, 0.09, 0.2},   {0.2, 0.15, 0.3}};
  for (const Tick& tick : ticks) {
    struct Slot {
      int32_t frame = -1, state = SLOT_FREE;
      double done = 0;
    };
    std::vector<Slot> slots(kAhead + 2);
    int32_t current = -1;
    double worst_lag = 0;
    const int32_t step = std::max(1, static_cast<int32_t>(std::ceil(kRate * tick.period - 1e-9)));
    uint32_t noise = 12345;
    for (double t = 0; t < 60.0;) {
      for (Slot& s : slots)
        if (s.state == SLOT_SCHEDULED && s.done <= t) s.state = SLOT_DECODED;
      const int32_t wanted = static_cast<int32_t>(std::fmod(t, kFrames / kRate) * kRate + 1e-6);
      std::vector<SlotSnapshot> snapshot;
      for (const Slot& s : slots) snapshot.push_back({s.frame, s.state});
      if (wanted != current) {
        const int32_t i = slot_to_show(snapshot, wanted, current, 0, kFrames, false);
        if (i >= 0) {
          const int32_t shown = slots[static_cast<size_t>(i)].frame;
          if (current >= 0) {
            ASSERT_LT((shown - current + kFrames) % kFrames, kFrames / 2)
                << "frame " << shown << " after " << current << " at " << t << " s, tick " << tick.period;
          }
          current = shown;
        }
      }
      if (current >= 0) worst_lag = std::max(worst_lag, ((wanted - current + kFrames) % kFrames) / kRate);
      snapshot.clear();
      for (const Slot& s : slots) snapshot.push_back({s.frame, s.state});
      const auto wanted_next = schedule_candidates(wanted, kAhead, 0, kFrames, true, step, false, kFrames);
      for (const SlotAssignment& a : plan_decodes(snapshot, wanted_next))
        slots[a.slot] = {a.frame, SLOT_SCHEDULED, t + tick.decode};
      noise = noise * 1103515245u + 12345u;
      const double jitter = ((noise >> 16) % 2001 / 1000.0 - 1.0) * tick.jitter;
      t += std::max(0.005, tick.period + jitter);
    }
    // Behind by at most about a decode and a tick or two; a stuck deck lags by seconds.
    EXPECT_LT(worst_lag, tick.decode + 2.5 * tick.period + 0.1) << "tick " << tick.period;
  }
}

TEST(SkippedBetween, CountsGapsInTheDirectionOfPlay) {
  struct Case {
    int32_t last, frame;
    bool backwards;
    int32_t want;
  };
  const Case cases[] = {
      {-1, 50, false, 0}, {10, 11, false, 0}, {10, 12, false, 1}, {10, 20, false, 9},
      {99, 0, false, 0},  // loop wrap
      {98, 1, false, 2},  // wrap skipping 99 and 0
      {10, 9, true, 0},   {10, 7, true, 2},
      {0, 99, true, 0},   // reverse loop wrap
      {10, 10, false, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(skipped_between(c.last, c.frame, 100, c.backwards), c.want)
        << c.last << " -> " << c.frame << (c.backwards ? " backwards" : "");
}

}  // namespace
