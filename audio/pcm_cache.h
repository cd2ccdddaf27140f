#pragma once
// One sound file decoded to float in blocks of 16384 frames. The mixer's loader thread opens the file
// and loads blocks; render threads only look blocks up through cursors and leave requests for what is
// missing, so a render never waits for the disk.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "audio/pcm_file.h"

constexpr uint64_t kPcmBlockFrames = 16384;
constexpr size_t kPcmCacheMaxBlocks = 24;

// 16384 frames of interleaved floats in the file's channel order; zero past the end of the file.
using PcmBlock = std::vector<float>;

// A render path's read position in one cache. It remembers the cache instance it was filled from, so a
// cursor that outlives its cache (aged out and made again, or the file replaced) starts over instead of
// serving blocks of another file or geometry.
struct ReadCursor {
  int64_t block = -1;
  std::shared_ptr<const PcmBlock> data;
  uint64_t cache_id = 0;
};

class PcmCache {
 public:
  explicit PcmCache(std::string path);
  PcmCache(const PcmCache&) = delete;
  PcmCache& operator=(const PcmCache&) = delete;

  // Loader thread only: opens the file or loads one requested block; false when there was nothing to do.
  bool pump();
  // The held block b, or null after asking for it.
  std::shared_ptr<const PcmBlock> block(uint64_t b);
  // Asks for block b unless it is held.
  void request(uint64_t b);
  // Adds the sound at fractional file frame x, times gain, into frame[0] (and frame[1] for two or more
  // output channels). False when x is inside the file but a block it needs is not loaded yet (nothing
  // added, the block requested). Only while state is 1.
  bool sample(ReadCursor& cursor, double x, unsigned out_channels, float* frame, float gain);

  double last_used = 0.0;        // the mixer's last request; only under the mixer's sources lock
  const std::string path;        // UTF-8, as the plan names it
  std::atomic<int32_t> state{0}; // 0 opening, 1 open, 2 failed
  SoundTrackInfo info;           // valid for readers once state has left 0
  std::string error;             // file name + ": " + reason, once state is 2

 private:
  // Points the cursor at the block holding frame g; null when that block is not loaded yet.
  const float* frame_slow(ReadCursor& cursor, int64_t g);
  const float* frame_at(ReadCursor& cursor, int64_t g) {
    const int64_t b = g / static_cast<int64_t>(kPcmBlockFrames);
    if (cursor.block == b && cursor.cache_id == id_)
      return cursor.data->data() + static_cast<size_t>(g % static_cast<int64_t>(kPcmBlockFrames)) * channels_;
    return frame_slow(cursor, g);
  }

  const uint64_t id_;
  uint32_t channels_ = 0;  // copies of info taken when the file opened, for the sample path
  int64_t frames_ = 0;
  PcmFile file_;
  std::mutex lock_;  // guards the three containers below
  std::map<uint64_t, std::shared_ptr<const PcmBlock>> blocks_;
  std::set<uint64_t> requested_;
  std::vector<uint64_t> load_order_;  // oldest load first, at most kPcmCacheMaxBlocks
};

inline bool PcmCache::sample(ReadCursor& cursor, double x, unsigned out_channels, float* frame, float gain) {
  const int64_t frames = frames_;
  const double r = std::floor(x + 0.5);
  if (std::fabs(x - r) < 1e-4) {
    if (r < 0 || r >= static_cast<double>(frames)) return true;
    const float* p = frame_at(cursor, static_cast<int64_t>(r));
    if (!p) return false;
    if (out_channels == 0) return true;
    frame[0] += gain * p[0];
    if (out_channels != 1) frame[1] += gain * (channels_ == 1 ? p[0] : p[1]);
    return true;
  }
  const double fl = std::floor(x);
  if (fl - 1 >= static_cast<double>(frames) || fl + 2 < 0) return true;  // all four frames outside
  const int64_t f = static_cast<int64_t>(fl);
  const float* q[4];
  for (int i = 0; i < 4; ++i) {
    const int64_t g = f - 1 + i;
    if (g < 0 || g >= frames) {
      q[i] = nullptr;
      continue;
    }
    q[i] = frame_at(cursor, g);
    if (!q[i]) return false;
  }
  const float t = static_cast<float>(x - fl);
  const unsigned outs = out_channels < 2 ? out_channels : 2;
  for (unsigned k = 0; k < outs; ++k) {
    const unsigned c = channels_ > 1 ? k : 0;
    const float y0 = q[0] ? q[0][c] : 0.0f, y1 = q[1] ? q[1][c] : 0.0f;
    const float y2 = q[2] ? q[2][c] : 0.0f, y3 = q[3] ? q[3][c] : 0.0f;
    const float a1 = 0.5f * (y2 - y0);
    const float a2 = y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3;
    const float a3 = 0.5f * (y3 - y0) + 1.5f * (y1 - y2);
    frame[k] += gain * (y1 + t * (a1 + t * (a2 + t * a3)));
  }
  return true;
}
