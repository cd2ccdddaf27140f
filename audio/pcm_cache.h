#pragma once
// One sound file decoded to float in blocks of 16384 frames. The mixer's loader thread opens the file
// and loads blocks; render threads only look blocks up through cursors and leave requests for what is
// missing, so a render never waits for the disk.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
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

// Looks up a file's stamp; tests put a stand-in here to change files and count the looks.
using FileStampSource = std::function<FileStamp(const std::wstring&)>;

class PcmCache {
 public:
  explicit PcmCache(std::string path, FileStampSource stamps = file_stamp);
  PcmCache(const PcmCache&) = delete;
  PcmCache& operator=(const PcmCache&) = delete;

  // Loader thread only: opens the file or loads one requested block; false when there was nothing to do.
  bool pump();
  // Loader thread only: whether the file is no longer the one opened (an operator copied another over
  // it). Looked at when `at_once`, else at most once a second of `now`; never before the opening. A
  // block read after the file was written in place tells at once, and nothing more is loaded.
  bool file_changed(double now, bool at_once);
  // Loader thread only: true once, when the first block read from the file was kept.
  bool take_first_play() { return played_ && !std::exchange(play_told_, true); }
  // The held block b, or null after asking for it.
  std::shared_ptr<const PcmBlock> block(uint64_t b);
  // Asks for block b unless it is held.
  void request(uint64_t b);
  // Asks for the blocks that sampling at file frame x reads, unless they are held, so they are loaded
  // before a voice gets there. Only while state is 1.
  void request_around(double x);
  // Adds the sound at fractional file frame x, times gain, into frame[0] (and frame[1] for two or more
  // output channels). False when x is inside the file but a block it needs is not loaded yet (nothing
  // added, the block requested). Only while state is 1.
  bool sample(ReadCursor& cursor, double x, unsigned out_channels, float* frame, float gain);

  // Frame r and those after it in the block the cursor holds (up to the block's end and the file's):
  // a pointer to frame r and their number, or null when the cursor does not hold r.
  const float* held_frames(const ReadCursor& cursor, int64_t r, int64_t& count) const {
    const int64_t size = static_cast<int64_t>(kPcmBlockFrames);
    if (r < 0 || r >= frames_ || cursor.cache_id != id_ || cursor.block != r / size) return nullptr;
    count = std::min(size - r % size, frames_ - r);
    return cursor.data->data() + static_cast<size_t>(r % size) * channels_;
  }
  uint32_t channels() const { return channels_; }  // once state is 1

  // Loader thread only: how often the file was looked at since it was opened.
  int32_t looks() const { return looks_; }
  // Loader thread only: the file was there and empty when opened (a copy over it just begun?).
  bool opened_empty() const { return stamped_ && stamp_.exists && stamp_.size == 0; }

  double last_used = 0.0;        // the mixer's last request; only under the mixer's sources lock
  // Loader thread only: made for a file copied over one that was in use, and, once it failed empty,
  // the looks it had then (-1 before): that failure is told after a later look finds it the same.
  bool replaced = false;
  int32_t failed_at_look = -1;
  const std::string path;        // UTF-8, as the plan names it
  // 0 opening, 1 open, 2 failed, 3 silent: nothing to hear and nothing wrong (a still picture, or a
  // movie without a sound track, named by a plan that gives every item's media as its sound)
  std::atomic<int32_t> state{0};
  SoundTrackInfo info;           // valid for readers once state has left 0
  std::string error;             // file name + ": " + reason, once state is 2

 private:
  bool pump_unguarded();
  bool sample_slow(ReadCursor& cursor, double x, unsigned out_channels, float* frame, float gain);
  // Points the cursor at the block holding frame g; null when that block is not loaded yet.
  const float* frame_slow(ReadCursor& cursor, int64_t g);
  const float* frame_at(ReadCursor& cursor, int64_t g) {
    const int64_t b = g / static_cast<int64_t>(kPcmBlockFrames);
    if (cursor.block == b && cursor.cache_id == id_)
      return cursor.data->data() + static_cast<size_t>(g % static_cast<int64_t>(kPcmBlockFrames)) * channels_;
    return frame_slow(cursor, g);
  }

  const uint64_t id_;
  const FileStampSource stamps_;
  FileStamp stamp_;           // the file as it was opened; loader thread only
  bool stamped_ = false;      // a file was looked at (pictures never are)
  double next_look_ = -1.0;   // when the file is looked at again; -1: not planned yet
  int32_t looks_ = 0;
  bool written_ = false;      // a block read found the open file written since it was opened
  bool played_ = false;       // a block was read from the file and kept
  bool play_told_ = false;
  uint32_t channels_ = 0;  // copies of info taken when the file opened, for the sample path
  int64_t frames_ = 0;
  PcmFile file_;
  std::mutex lock_;  // guards the three containers below
  std::map<uint64_t, std::shared_ptr<const PcmBlock>> blocks_;
  std::set<uint64_t> requested_;
  std::vector<uint64_t> load_order_;  // oldest load first, at most kPcmCacheMaxBlocks
};

// The usual case inline: a whole frame in the block the cursor already holds.
inline bool PcmCache::sample(ReadCursor& cursor, double x, unsigned out_channels, float* frame, float gain) {
  if (x >= 0 && x < 4e18) {
    const int64_t r = static_cast<int64_t>(x + 0.5);  // floor(x + 0.5) for x >= 0
    const double d = x - static_cast<double>(r);
    if (d < 1e-4 && d > -1e-4 && r < frames_ && cursor.block == r / static_cast<int64_t>(kPcmBlockFrames) &&
        cursor.cache_id == id_) {
      if (out_channels == 0) return true;
      const float* p = cursor.data->data() + static_cast<size_t>(r % static_cast<int64_t>(kPcmBlockFrames)) * channels_;
      frame[0] += gain * p[0];
      if (out_channels != 1) frame[1] += gain * (channels_ == 1 ? p[0] : p[1]);
      return true;
    }
  }
  return sample_slow(cursor, x, out_channels, frame, gain);
}
