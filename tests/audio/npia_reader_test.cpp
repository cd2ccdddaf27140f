// The reader of an NDI receiver's NPIA sound ring over a memory image laid out as the mapping: what
// it takes, what it leaves, and that a block stamped with a time no clock gives costs only itself.
#include "audio/npia_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace {

// The ring as a receiver writes it, at the layout's own offsets.
class Image {
 public:
  Image() : words_((kNpiaBytes + 7) / 8, 0) {
    put<uint32_t>(4, 1);
    put<uint32_t>(8, 48000);
    put<uint32_t>(12, 2);
    put<uint32_t>(16, 96000);
    put<double>(48, 0.05);
    std::memcpy(bytes(), "NPIA", 4);
  }
  const uint8_t* view() { return bytes(); }

  // n frames of `value` (left) and -`value` (right) whose sound ends at `end`.
  void block(uint32_t n, double end, float value) {
    put<uint64_t>(40, get<uint64_t>(40) + 1);
    for (uint32_t i = 0; i < n; ++i) {
      const size_t at = 64 + static_cast<size_t>((total_ + i) % 96000) * 8;
      put<float>(at, value);
      put<float>(at + 4, -value);
    }
    total_ += n;
    put<uint64_t>(24, total_);
    put<double>(32, end);
    put<uint64_t>(40, get<uint64_t>(40) + 1);
  }
  template <class T>
  void put(size_t at, T v) {
    std::memcpy(bytes() + at, &v, sizeof v);
  }
  template <class T>
  T get(size_t at) {
    T v;
    std::memcpy(&v, bytes() + at, sizeof v);
    return v;
  }

 private:
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(words_.data()); }
  std::vector<uint64_t> words_;
  uint64_t total_ = 0;
};

// The capture thread's part: a turn, and the block it yields written into the source.
struct Reader {
  LiveSource src{"test:no such source"};
  NpiaCursor cursor;
  std::vector<float> frames;
  NpiaTurnKind turn(Image& image) {
    const NpiaTurn t = npia_turn(image.view(), cursor, frames);
    if (t.kind == NpiaTurnKind::block) src.write(frames.data(), t.frames, t.start);
    return t.kind;
  }
  float at(double t) {
    float f[2] = {0, 0};
    src.read(src.sync_state(), t, 2, f, 1.0f);
    return f[0];
  }
};

TEST(NpiaReader, StartsAtTheWriterAndTakesOnlyWholeNewBlocks) {
  Image image;
  Reader r;
  EXPECT_EQ(r.turn(image), NpiaTurnKind::nothing_new);
  EXPECT_EQ(r.turn(image), NpiaTurnKind::nothing_new);
  image.block(480, 100.01, 0.1f);
  Reader late;
  EXPECT_EQ(late.turn(image), NpiaTurnKind::nothing_new) << "a reader starts at the writer";
  EXPECT_EQ(r.turn(image), NpiaTurnKind::block);
  image.block(480, 100.02, 0.25f);
  image.put<uint64_t>(40, image.get<uint64_t>(40) + 1);  // odd: the writer is at work
  EXPECT_EQ(r.turn(image), NpiaTurnKind::writing);
  image.put<uint64_t>(40, image.get<uint64_t>(40) + 1);
  EXPECT_EQ(r.turn(image), NpiaTurnKind::block);
  EXPECT_EQ(r.at(100.0 + 200.0 / 48000), 0.1f);
  EXPECT_EQ(r.at(100.01 + 200.0 / 48000), 0.25f);
  image.put<uint32_t>(4, 2);
  EXPECT_EQ(r.turn(image), NpiaTurnKind::no_header);
}

TEST(NpiaReader, BlockWithAnUnusableTimeIsAGapAndTheNextGoodBlockIsHeard) {
  const double bad[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300};
  for (const double end : bad) {
    Image image;
    Reader r;
    image.block(480, 100.01, 0.1f);
    EXPECT_EQ(r.turn(image), NpiaTurnKind::nothing_new);
    image.block(480, 100.02, 0.25f);
    EXPECT_EQ(r.turn(image), NpiaTurnKind::block) << end;
    image.block(1440, end, 0.75f);
    EXPECT_EQ(r.turn(image), NpiaTurnKind::dropped) << end;
    image.block(480, 100.06, 0.5f);
    EXPECT_EQ(r.turn(image), NpiaTurnKind::block) << end;
    const LiveSyncState s = r.src.sync_state();
    EXPECT_TRUE(std::isfinite(s.offset) && std::isfinite(s.rate)) << end;
    EXPECT_EQ(r.at(100.01 + 200.0 / 48000), 0.25f) << end;
    EXPECT_EQ(r.at(100.03), 0.0f) << end << ": the dropped block is silence";
    EXPECT_EQ(r.at(100.05 + 200.0 / 48000), 0.5f) << end << ": the source recovered";
  }
}

}  // namespace
