// The preview's and the views' decisions: the picture size in its box, the picture rate, the
// rotation of the read-back copies, the "preview_view" command; and the "NPPV" memory itself.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "server/view_memory.h"
#include "server/views.h"
#include "tests/server/json_test_util.h"

namespace {

TEST(FitView, AspectKeptNeverEnlargedWithinLimits) {
  struct Case {
    uint32_t width, height, box;
    uint32_t want_width, want_height;
  };
  const Case cases[] = {
      {1920, 1080, kPreviewBox, 384, 216},
      {1920, 1080, kViewBox, 640, 360},
      {3840, 2160, kPreviewBox, 384, 216},
      {100, 1000, kViewBox, 36, 360},     // tall: the height limit decides, the aspect stays
      {1080, 1920, kPreviewBox, 203, 360},  // 202.5 rounds away from zero
      {1000, 100, kViewBox, 640, 64},
      {64, 36, kPreviewBox, 64, 36},      // small compositions are not enlarged
      {10, 10, kViewBox, 16, 16},         // but never below 16
      {16384, 16, kViewBox, 640, 16},
      {1920, 1080, 800, 640, 360},        // boxes beyond the memory's limits are cut to them
      {0, 0, kViewBox, 16, 16},
  };
  for (const Case& c : cases) {
    const ViewSize s = fit_view(c.width, c.height, c.box);
    EXPECT_EQ(s.width, c.want_width) << c.width << " x " << c.height << " in " << c.box;
    EXPECT_EQ(s.height, c.want_height) << c.width << " x " << c.height << " in " << c.box;
  }
}

TEST(ViewDue, AtMostThirtyPicturesASecondOfEngineTime) {
  struct Case {
    const char* what;
    std::vector<double> times;
    int pictures;
  };
  auto rate = [](double hz, int frames, double from = 0.0) {
    std::vector<double> t;
    for (int i = 0; i < frames; ++i) t.push_back(from + i / hz);
    return t;
  };
  auto joined = [](std::vector<double> a, const std::vector<double>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {"two frames 10 ms apart", {5.0, 5.01}, 1},
      {"a second at 60 Hz", rate(60.0, 60, 100.0), 30},
      {"a second at 120 Hz", rate(120.0, 120, 7.3), 30},
      {"a second at 25 Hz", rate(25.0, 25), 25},
      {"a recording holding the clock on one late frame", {1.0, 1.0, 1.0, 1.0}, 1},
      // A recording that reaches back to a clip's start sends the engine time back a second.
      {"time going back", joined(rate(30.0, 10, 10.0), rate(30.0, 10, 9.0)), 20},
  };
  for (const Case& c : cases) {
    double next = 0.0;
    int pictures = 0;
    for (double t : c.times) pictures += view_due(t, next) ? 1 : 0;
    EXPECT_EQ(pictures, c.pictures) << c.what;
  }
}

// Drives the three copies as the tick does: each capture first publishes the oldest copy, which
// the GPU has finished `lag` seconds after it was made; a map that would wait is taken only when
// the copy is old enough. Gives the capture times of the published copies.
std::vector<double> published(int captures, double period, double lag) {
  ViewSlots slots;
  double made[3] = {0, 0, 0};
  std::vector<double> out;
  for (int i = 0; i < captures; ++i) {
    const double t = i * period;
    const int s = slots.oldest();
    if (s >= 0 && (t >= made[s] + lag || slots.may_wait(s, t))) {
      out.push_back(made[s]);
      slots.published(s);
    }
    const int into = slots.take(t);
    made[into] = t;
  }
  return out;
}

TEST(ViewSlots, PublishesTwoCapturesLateAndWaitsOnlyForOldCopies) {
  const double p = 1.0 / 30.0;
  // A GPU that keeps up: from the third capture on, each publishes the copy of two captures before.
  const std::vector<double> quick = published(6, p, 0.01);
  ASSERT_EQ(quick.size(), 4u);
  for (size_t i = 0; i < quick.size(); ++i) EXPECT_NEAR(quick[i], i * p, 1e-9);
  // A GPU that never finishes in time: pictures still come, each once its copy is 0.25 s old.
  const std::vector<double> stuck = published(60, p, 100.0);
  ASSERT_FALSE(stuck.empty());
  EXPECT_GE(stuck.size(), 6u);
}

TEST(ViewSlots, APendingCopyKeepsItsStampAndIsNeverDropped) {
  ViewSlots slots;
  EXPECT_EQ(slots.oldest(), -1);
  EXPECT_EQ(slots.take(0.0), 0);
  EXPECT_EQ(slots.take(0.1), 1);
  EXPECT_EQ(slots.oldest(), 0);
  // The map of slot 0 fails: it stays pending through a full turn and is copied over again, but
  // its age still counts from its first copy.
  EXPECT_EQ(slots.take(0.2), 2);
  EXPECT_EQ(slots.take(0.3), 0);
  EXPECT_EQ(slots.oldest(), 2);
  EXPECT_EQ(slots.take(0.4), 1);
  EXPECT_EQ(slots.oldest(), 0);
  EXPECT_FALSE(slots.may_wait(0, 0.24));
  EXPECT_TRUE(slots.may_wait(0, 0.26));
  EXPECT_FALSE(slots.may_wait(1, 0.34));  // copied over at 0.4, yet old since 0.1
  EXPECT_TRUE(slots.may_wait(1, 0.36));
  slots.published(0);
  slots.clear();
  EXPECT_EQ(slots.oldest(), -1);
}

TEST(PreviewViewCommand, KeysAndRefusals) {
  struct Case {
    const char* json;
    const char* error;  // "" when accepted
    PreviewViewCommand want;
  };
  const Case cases[] = {
      {R"({"view": "a", "name": "Local\\m1"})", "", {"a", "Local\\m1", "", false}},
      {R"({"view": "a", "name": "m1", "output": "o2"})", "", {"a", "m1", "o2", false}},
      {R"({"view": "a", "close": true})", "", {"a", "", "", true}},  // closing needs no memory
      {R"({"view": "a", "close": 1, "name": "m"})", "", {"a", "m", "", false}},
      {R"({"name": "m1"})", "a view needs a name of its own", {}},
      {R"({"view": 7, "close": true})", "a view needs a name of its own", {}},
      {R"({"view": "a"})", "a view needs the name of its shared memory", {}},
      {R"({"view": "a", "name": 3, "output": "o1"})", "a view needs the name of its shared memory", {}},
  };
  for (const Case& c : cases) {
    PreviewViewCommand cmd;
    std::string error;
    EXPECT_EQ(read_command(parse(c.json), cmd, error), *c.error == 0) << c.json;
    EXPECT_EQ(error, c.error) << c.json;
    if (*c.error) continue;
    EXPECT_EQ(cmd.view, c.want.view) << c.json;
    EXPECT_EQ(cmd.memory, c.want.memory) << c.json;
    EXPECT_EQ(cmd.output, c.want.output) << c.json;
    EXPECT_EQ(cmd.close, c.want.close) << c.json;
  }
}

// A memory of the mapping's size with guard bytes after it, 8-byte aligned like a mapped view.
struct Memory {
  static constexpr size_t kGuard = 4096;
  std::vector<uint64_t> words = std::vector<uint64_t>((kViewBytes + kGuard) / 8, 0);
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  template <class T>
  T at(size_t offset) {
    T v;
    std::memcpy(&v, bytes() + offset, sizeof v);
    return v;
  }
  bool guard_untouched() {
    for (size_t i = kViewBytes; i < kViewBytes + kGuard; ++i)
      if (bytes()[i] != 0) return false;
    return true;
  }
};

// A picture whose rows are `pitch` bytes apart; pixel (x, y) is (x, y, 7, 0), padding 0xEE.
std::vector<uint8_t> picture(uint32_t width, uint32_t height, uint32_t pitch) {
  std::vector<uint8_t> p(size_t{pitch} * height, 0xEE);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      uint8_t* px = &p[size_t{y} * pitch + x * 4];
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = 7;
      px[3] = 0;
    }
  return p;
}

TEST(ViewMemory, HeaderRowsAndSequence) {
  Memory m;
  ViewMemory w(m.bytes());
  ViewPicture got;
  EXPECT_FALSE(read_view(m.bytes(), got)) << "nothing is there before the first picture";

  const std::vector<uint8_t> p = picture(40, 20, 40 * 4 + 24);
  ASSERT_TRUE(w.publish(p.data(), 40 * 4 + 24, 40, 20, 123456));
  EXPECT_EQ(std::memcmp(m.bytes(), "NPPV", 4), 0);
  EXPECT_EQ(m.at<uint32_t>(nppv::kVersion), 1u);
  EXPECT_EQ(m.at<uint32_t>(nppv::kWidth), 40u);
  EXPECT_EQ(m.at<uint32_t>(nppv::kHeight), 20u);
  EXPECT_EQ(m.at<uint64_t>(nppv::kSequence), 2u);
  EXPECT_EQ(m.at<uint64_t>(nppv::kTick), 123456u);
  // Rows are packed without the source's padding, alpha opaque.
  EXPECT_EQ(m.at<uint32_t>(nppv::kPixels + (19 * 40 + 39) * 4), 0xFF071327u);
  EXPECT_EQ(m.at<uint8_t>(nppv::kPixels + 40 * 20 * 4), 0);

  ASSERT_TRUE(read_view(m.bytes(), got));
  EXPECT_EQ(got.version, 1u);
  EXPECT_EQ(got.width, 40u);
  EXPECT_EQ(got.height, 20u);
  EXPECT_EQ(got.sequence, 2u);
  EXPECT_EQ(got.tick_ms, 123456u);
  ASSERT_EQ(got.rgba.size(), 40u * 20 * 4);
  EXPECT_EQ(got.rgba[(5 * 40 + 3) * 4 + 0], 3);
  EXPECT_EQ(got.rgba[(5 * 40 + 3) * 4 + 1], 5);
  EXPECT_EQ(got.rgba[(5 * 40 + 3) * 4 + 3], 255);

  // A second picture of another size: the sequence moves on by two, from whatever it was.
  const std::vector<uint8_t> q = picture(640, 360, 640 * 4);
  ASSERT_TRUE(w.publish(q.data(), 640 * 4, 640, 360, 123490));
  EXPECT_EQ(w.sequence(), 4u);
  EXPECT_TRUE(m.guard_untouched());
  ASSERT_TRUE(read_view(m.bytes(), got));
  EXPECT_EQ(got.width, 640u);
  EXPECT_EQ(got.height, 360u);
}

TEST(ViewMemory, ReaderRefusesHalfWrittenAndForeignPictures) {
  struct Case {
    const char* what;
    size_t offset;
    uint64_t word;
  };
  const Case cases[] = {
      {"odd sequence: a picture is being written", nppv::kSequence, 5},
      {"no magic", nppv::kMagic, 0x0000000100000000ull},
      {"width beyond the memory", nppv::kWidth, (uint64_t{200} << 32) | 641},
      {"height below 16", nppv::kWidth, (uint64_t{15} << 32) | 200},
  };
  for (const Case& c : cases) {
    Memory m;
    const std::vector<uint8_t> p = picture(200, 100, 800);
    ASSERT_TRUE(ViewMemory(m.bytes()).publish(p.data(), 800, 200, 100, 1));
    std::memcpy(m.bytes() + c.offset, &c.word, 8);
    ViewPicture got;
    EXPECT_FALSE(read_view(m.bytes(), got)) << c.what;
  }
}

TEST(ViewMemory, WriterRefusesSizesTheMemoryCannotHold) {
  struct Case {
    uint32_t width, height, pitch;
  };
  const Case cases[] = {{641, 360, 641 * 4}, {640, 361, 640 * 4}, {15, 16, 64}, {16, 15, 64}, {100, 100, 399}};
  for (const Case& c : cases) {
    Memory m;
    const std::vector<uint8_t> p(size_t{c.pitch} * c.height + 4, 1);
    EXPECT_FALSE(ViewMemory(m.bytes()).publish(p.data(), c.pitch, c.width, c.height, 1))
        << c.width << " x " << c.height << " pitch " << c.pitch;
    EXPECT_EQ(m.at<uint64_t>(nppv::kSequence), 0u);
    EXPECT_TRUE(m.guard_untouched());
  }
}

// A memory kept from an earlier run or another program may hold any count: the next picture is
// still published under an even value other than 0, which readers take for "nothing yet".
TEST(ViewMemory, SequenceStaysEvenAndNonZeroAcrossTheWrap) {
  const uint64_t found[] = {0, 6, ~uint64_t{0} - 2, ~uint64_t{0} - 1, ~uint64_t{0}};
  for (const uint64_t before : found) {
    Memory m;
    std::memcpy(m.bytes() + nppv::kSequence, &before, 8);
    const std::vector<uint8_t> p = picture(16, 16, 64);
    ASSERT_TRUE(ViewMemory(m.bytes()).publish(p.data(), 64, 16, 16, 1));
    const uint64_t after = m.at<uint64_t>(nppv::kSequence);
    EXPECT_TRUE(after != 0 && after % 2 == 0 && after != before) << before << " became " << after;
    ViewPicture got;
    EXPECT_TRUE(read_view(m.bytes(), got)) << before;
  }
}

}  // namespace
