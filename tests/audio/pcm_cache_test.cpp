#include "audio/pcm_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "mixer_media.h"
#include "sound_file_writes.h"

namespace {

// Runs the loader's work for one cache until it has nothing left to do.
void pump_all(PcmCache& c) {
  while (c.pump()) {
  }
}

std::shared_ptr<PcmCache> open_cache(const std::string& name) {
  auto c = std::make_shared<PcmCache>(mixer_media(name));
  pump_all(*c);
  return c;
}

// Samples x with the cache, loading whatever it asks for; the result of the final, successful read.
std::vector<float> sample_loaded(PcmCache& c, ReadCursor& cursor, double x, unsigned channels) {
  std::vector<float> f(channels, 0.0f);
  for (int i = 0; i < 8; ++i) {
    std::fill(f.begin(), f.end(), 0.0f);
    if (c.sample(cursor, x, channels, f.data(), 1.0f)) return f;
    pump_all(c);
  }
  ADD_FAILURE() << "block never loaded for x = " << x;
  return f;
}

float catmull(float y0, float y1, float y2, float y3, float t) {
  const float a1 = 0.5f * (y2 - y0), a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
  const float a3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
  return y1 + t * (a1 + t * (a2 + t * a3));
}

TEST(PcmCache, SamplePositions) {
  auto c = open_cache("ramp");
  ASSERT_EQ(c->state.load(), 1);
  const double frames = static_cast<double>(c->info.frames);
  auto r = [](int64_t n) { return n < 0 || n >= 384000 ? 0.0f : ramp_at(n); };
  struct Case {
    double x;
    float left;
  } cases[] = {
      {1000.00005, ramp_at(1000)},                                   // within 1e-4 of a frame: exact
      {1000.5, catmull(r(999), r(1000), r(1001), r(1002), 0.5f)},    // between frames: four-point cubic
      {-0.3, catmull(0, 0, r(0), r(1), static_cast<float>(-0.3 - std::floor(-0.3)))},  // before the start
      {-1.0, 0.0f},                                                  // a whole frame before: nothing
      {frames, 0.0f},                                                // one past the last frame
      {frames - 0.5, catmull(r(383998), r(383999), 0, 0, 0.5f)},     // against the zeros past the end
      {16383.5, catmull(r(16382), r(16383), r(16384), r(16385), 0.5f)},  // across a block boundary
  };
  for (const Case& k : cases) {
    ReadCursor cursor;
    const std::vector<float> f = sample_loaded(*c, cursor, k.x, 2);
    EXPECT_FLOAT_EQ(f[0], k.left) << "x = " << k.x;
    EXPECT_FLOAT_EQ(f[1], -k.left) << "x = " << k.x;
  }
}

TEST(PcmCache, MissingBlockIsRequestedNotAwaited) {
  auto c = open_cache("ramp");
  ReadCursor cursor;
  float f[2] = {0, 0};
  EXPECT_FALSE(c->sample(cursor, 16383.5, 2, f, 1.0f));  // block 0 not loaded: nothing added
  EXPECT_EQ(f[0], 0.0f);
  ASSERT_TRUE(c->pump());  // block 0
  EXPECT_FALSE(c->sample(cursor, 16383.5, 2, f, 1.0f));  // now block 1 is the missing one
  EXPECT_EQ(f[0], 0.0f);
  EXPECT_TRUE(c->block(0) != nullptr);
  pump_all(*c);
  EXPECT_TRUE(c->sample(cursor, 16383.5, 2, f, 1.0f));
  EXPECT_NE(f[0], 0.0f);
}

TEST(PcmCache, ReadingABlockAsksAheadAndSmallestLoadsFirst) {
  auto c = open_cache("ramp");
  EXPECT_EQ(c->block(5), nullptr);
  EXPECT_EQ(c->block(3), nullptr);
  ASSERT_TRUE(c->pump());
  EXPECT_NE(c->block(3), nullptr);
  EXPECT_EQ(c->block(5), nullptr);  // asked again, still waiting
  ASSERT_TRUE(c->pump());
  EXPECT_NE(c->block(5), nullptr);
  EXPECT_FALSE(c->pump());

  ReadCursor cursor;
  float f[2] = {0, 0};
  EXPECT_TRUE(c->sample(cursor, 3 * 16384.0, 2, f, 1.0f));  // the first read from block 3 asks for 4
  ASSERT_TRUE(c->pump());
  EXPECT_FALSE(c->pump());
  EXPECT_NE(c->block(4), nullptr);
}

TEST(PcmCache, OldestLoadIsEvictedAndCursorsReadOn) {
  auto c = open_cache("ramp_mono");  // 10 s: 30 blocks
  ReadCursor cursor;
  sample_loaded(*c, cursor, 10.0, 1);  // loads block 0 (and 1 ahead)
  for (uint64_t b = 2; b < 26; ++b) {
    c->block(b);
    pump_all(*c);
  }
  // Using block 0 again does not keep it: eviction follows the order of loading.
  EXPECT_EQ(c->block(0), nullptr);
  EXPECT_NE(c->block(25), nullptr);
  float f = 0;
  EXPECT_TRUE(c->sample(cursor, 20.0, 1, &f, 1.0f));  // the cursor still holds block 0
  EXPECT_FLOAT_EQ(f, ramp_at(20));
}

// The four frames around a point between frames may straddle two blocks. When the cursor moves on to the
// later block it lets go of the earlier one; if the cache evicted that block meanwhile, the cursor held
// the last reference and the frames already taken from it must stay readable.
TEST(PcmCache, ReadAcrossABoundaryAfterTheEarlierBlockWasEvicted) {
  auto c = open_cache("ramp");
  ReadCursor cursor;
  sample_loaded(*c, cursor, 16000.0, 2);  // holds block 0, asks for block 1
  pump_all(*c);
  for (uint64_t b = 2; b < 25; ++b) {  // 23 more loads: block 0 is evicted, block 1 stays
    c->request(b);
    pump_all(*c);
  }
  ASSERT_EQ(c->block(0), nullptr);
  ASSERT_NE(c->block(1), nullptr);

  auto r = [](int64_t n) { return ramp_at(n); };
  float f[2] = {0, 0};
  ASSERT_TRUE(c->sample(cursor, 16382.5, 2, f, 1.0f));  // 16381, 16382, 16383 from block 0, 16384 from 1
  const float want = catmull(r(16381), r(16382), r(16383), r(16384), 0.5f);
  EXPECT_FLOAT_EQ(f[0], want);
  EXPECT_FLOAT_EQ(f[1], -want);
}

TEST(PcmCache, ChannelMapping) {
  struct Case {
    const char* file;
    unsigned out_channels;
    std::vector<float> want;
  } cases[] = {
      {"ramp_mono", 2, {ramp_at(100), ramp_at(100), 0.0f}},  // mono on both channels
      {"ramp", 1, {ramp_at(100), 0.0f, 0.0f}},               // stereo into mono: left only
      {"six", 3, {0.125f, 0.25f, 0.0f}},                     // only the first two channels are heard
  };
  for (const Case& k : cases) {
    auto c = open_cache(k.file);
    ReadCursor cursor;
    std::vector<float> f(3, 0.0f);
    for (int i = 0; i < 3 && !c->sample(cursor, 100.0, k.out_channels, f.data(), 1.0f); ++i) pump_all(*c);
    EXPECT_EQ(f, k.want) << k.file;
  }
}

TEST(PcmCache, FailedOpenIsFinal) {
  PcmCache c(mixer_media("no_such_file"));
  EXPECT_TRUE(c.pump());
  EXPECT_EQ(c.state.load(), 2);
  EXPECT_EQ(c.error, "no_such_file.wav: cannot open the file");
  EXPECT_FALSE(c.pump());
  EXPECT_FALSE(c.pump());
}

// A cursor outlives the cache it read from when the mixer drops a cache and makes a new one for the same
// path, perhaps for a file that was replaced meanwhile. It must start over in the new cache instead of
// serving the old cache's block with the new file's geometry.
TEST(PcmCache, CursorFromAnotherCacheStartsOver) {
  auto mono = open_cache("ramp_mono");
  ReadCursor cursor;
  sample_loaded(*mono, cursor, 16000.0, 2);
  mono.reset();  // the cursor keeps block 0 of the mono file alive

  auto six = open_cache("six");  // same block number, six channels: reading the mono block would overrun it
  std::vector<float> f(2, 0.0f);
  EXPECT_FALSE(six->sample(cursor, 16000.0, 2, f.data(), 1.0f));  // its own block 0 is not loaded yet
  EXPECT_EQ(f[0], 0.0f);
  pump_all(*six);
  f = sample_loaded(*six, cursor, 16000.0, 2);
  EXPECT_EQ(f, (std::vector<float>{0.125f, 0.25f}));
}

// An operator may copy another file over one that plays. The cache looks at its file at most once a
// second while it plays, and at once when a program names it again; it compares with the file it
// opened. A stand-in file stamp counts the looks, and the test says what time it is.
TEST(PcmCache, LooksAtItsFileAtMostOnceASecond) {
  FileStamp stamp;
  stamp.exists = true;
  stamp.size = 1000;
  int looks = 0;
  const FileStampSource stamps = [&](const std::wstring&) {
    ++looks;
    return stamp;
  };
  PcmCache c(mixer_media("half"), stamps);
  EXPECT_FALSE(c.file_changed(5.0, true));  // not opened yet: nothing to compare with
  EXPECT_EQ(looks, 0);
  pump_all(c);
  ASSERT_EQ(c.state.load(), 1);
  EXPECT_EQ(looks, 1);  // the opening looks once

  struct Step {
    const char* what;
    double now;
    bool at_once;
    bool change;
    bool changed;
    int looks;
  } steps[] = {
      {"the loader's first turn after the opening", 10.0, false, false, false, 1},
      {"within the second", 10.9, false, false, false, 1},
      {"a second later: unchanged", 11.0, false, false, false, 2},
      {"a program names it", 11.5, true, false, false, 3},
      {"changed, within a second of the last look", 12.4, false, true, false, 3},
      {"the next look notices", 12.5, false, false, true, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    if (s.change) stamp.write_time += 1;
    EXPECT_EQ(c.file_changed(s.now, s.at_once), s.changed);
    EXPECT_EQ(looks, s.looks);
  }

  // A picture is never opened as sound, so it is never looked at.
  PcmCache picture(mixer_file("still.PNG"), stamps);
  pump_all(picture);
  EXPECT_FALSE(picture.file_changed(20.0, true));
  EXPECT_EQ(looks, 4);
}

// An operator's copy over a file that plays writes into the very file the cache reads. Whatever it
// writes, a block read afterwards is not the sound the cache's header describes (full-scale noise when
// the new bytes are not sound at all): no such block is kept, and the cache says at once that its file
// changed, without waiting for its once-a-second look.
TEST(PcmCache, NoBlockReadAfterTheFileWasWrittenIsKept) {
  const std::string path = mixer_file("written_over.wav");
  const std::vector<uint8_t> playing = steady_wav(8192, 4 * kPcmBlockFrames);  // 0.25 in four blocks
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    Write how;
  } cases[] = {
      {"another WAV copied over it", steady_wav(-16384, 70000), Write::whole},
      {"bytes that are not sound written over it in place, the size unchanged",
       std::vector<uint8_t>(playing.size(), 0x7F), Write::in_place},
      {"a copy that has only just begun: the file is empty", {}, Write::whole},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    write_file(path, playing);
    PcmCache c(path);
    pump_all(c);
    ASSERT_EQ(c.state.load(), 1);
    ReadCursor cursor;
    ASSERT_EQ(sample_loaded(c, cursor, 100.0, 2), (std::vector<float>{0.25f, 0.25f}));  // blocks 0 and 1
    ASSERT_FALSE(c.file_changed(10.0, false));

    const auto before = std::filesystem::last_write_time(path);
    write_file(path, k.bytes, k.how);
    // A file system that keeps times coarsely may give the copy the time of the first writing; a
    // copy that lasts shows a later one.
    std::filesystem::last_write_time(path, before + std::chrono::seconds(1));

    ReadCursor later;
    for (int i = 0; i < 3; ++i) {
      float f[2] = {0.0f, 0.0f};
      EXPECT_FALSE(c.sample(later, 2.0 * kPcmBlockFrames + 100.0, 2, f, 1.0f)) << "attempt " << i;
      EXPECT_EQ(f[0], 0.0f) << "attempt " << i;
      pump_all(c);
    }
    EXPECT_TRUE(c.file_changed(10.1, false));
  }
}

}  // namespace
