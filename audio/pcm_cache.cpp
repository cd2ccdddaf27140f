#include "audio/pcm_cache.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "media/media_kind.h"

#ifdef _WIN32
#include "base/wide_text_win.h"
#endif

namespace {

std::atomic<uint64_t> next_cache_id{1};

std::wstring path_to_wide(const std::string& path) {
#ifdef _WIN32
  return utf8_to_wide(path);
#else
  // Code points, as the POSIX file reader expects; a malformed byte passes through as itself.
  std::wstring out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (i + extra >= path.size()) extra = 0;
    uint32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      const unsigned char d = static_cast<unsigned char>(path[i + k]);
      if ((d & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (!ok) {
      cp = c;
      extra = 0;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i += 1 + extra;
  }
  return out;
#endif
}

}  // namespace

PcmCache::PcmCache(std::string p, FileStampSource stamps)
    : path(std::move(p)), id_(next_cache_id.fetch_add(1)), stamps_(std::move(stamps)) {}

bool PcmCache::pump() {
  // Running out of memory (a header that asks for too much, a block of very many channels) fails
  // this sound only; nothing thrown may end the mixer's loader.
  try {
    return pump_unguarded();
  } catch (const std::bad_alloc&) {
    error = media_error_text(path, "not enough memory for its sound");
    state.exchange(2);
    return true;
  }
}

bool PcmCache::pump_unguarded() {
  const int32_t s = state.load();
  if (s == 0) {
    if (media_kind(path) == MediaKind::picture) {
      state.exchange(3);
      return true;
    }
    const std::wstring wide = path_to_wide(path);
    // Looked at before the header is read: a change while it is read shows at the next look.
    stamp_ = stamps_(wide);
    stamped_ = true;
    std::string reason;
    const bool ok = file_.open(wide, reason);
    info = file_.info;
    if (ok) {
      channels_ = info.channels;
      frames_ = static_cast<int64_t>(std::min<uint64_t>(info.frames, INT64_MAX / 2));
      state.exchange(1);
    } else if (reason == kNoSoundTrack) {
      state.exchange(3);  // most clips have no sound of their own
    } else {
      error = media_error_text(path, reason);
      state.exchange(2);
    }
    return true;
  }
  if (s != 1 || written_) return false;

  uint64_t b = 0;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (requested_.empty()) return false;
    b = *requested_.begin();
    requested_.erase(requested_.begin());
    if (blocks_.count(b)) return true;
  }
  auto data = std::make_shared<PcmBlock>(kPcmBlockFrames * channels_, 0.0f);
  if (b <= static_cast<uint64_t>(frames_) / kPcmBlockFrames && b * kPcmBlockFrames < static_cast<uint64_t>(frames_)) {
    file_.read(b * kPcmBlockFrames, kPcmBlockFrames, data->data());
    // Bytes copied over the file in place are no longer the sound its header describes, perhaps
    // not sound at all: they never reach the mix, and the file is read anew.
    if (file_.changed()) {
      written_ = true;
      return true;
    }
    played_ = true;
  }
  {
    std::lock_guard<std::mutex> hold(lock_);
    blocks_[b] = std::move(data);
    load_order_.erase(std::remove(load_order_.begin(), load_order_.end(), b), load_order_.end());
    load_order_.push_back(b);
    while (load_order_.size() > kPcmCacheMaxBlocks) {
      blocks_.erase(load_order_.front());
      load_order_.erase(load_order_.begin());
    }
  }
  return true;
}

bool PcmCache::file_changed(double now, bool at_once) {
  if (written_) return true;
  if (!stamped_) return false;
  if (!at_once) {
    if (next_look_ < 0) next_look_ = now + 1.0;  // the opening has just looked
    if (now < next_look_) return false;
  }
  next_look_ = now + 1.0;
  ++looks_;
  return stamps_(path_to_wide(path)) != stamp_;
}

std::shared_ptr<const PcmBlock> PcmCache::block(uint64_t b) {
  std::lock_guard<std::mutex> hold(lock_);
  auto it = blocks_.find(b);
  if (it != blocks_.end()) return it->second;
  requested_.insert(b);
  return nullptr;
}

void PcmCache::request(uint64_t b) {
  std::lock_guard<std::mutex> hold(lock_);
  if (!blocks_.count(b)) requested_.insert(b);
}

void PcmCache::request_around(double x) {
  if (!(std::max(0.0, x) < static_cast<double>(frames_))) return;
  const int64_t f = static_cast<int64_t>(std::max(0.0, x));
  const int64_t size = static_cast<int64_t>(kPcmBlockFrames);
  const int64_t first = (f > 0 ? f - 1 : 0) / size;
  const int64_t last = std::min<int64_t>(f + 2, frames_ - 1) / size;
  std::lock_guard<std::mutex> hold(lock_);
  for (int64_t b = first; b <= last; ++b)
    if (!blocks_.count(static_cast<uint64_t>(b))) requested_.insert(static_cast<uint64_t>(b));
}

const float* PcmCache::frame_slow(ReadCursor& cursor, int64_t g) {
  const int64_t b = g / static_cast<int64_t>(kPcmBlockFrames);
  if (cursor.cache_id != id_ || cursor.block != b) {
    cursor.cache_id = id_;
    cursor.data = block(static_cast<uint64_t>(b));
    if (!cursor.data) {
      cursor.block = -1;
      return nullptr;
    }
    cursor.block = b;
    request(static_cast<uint64_t>(b) + 1);
  }
  return cursor.data->data() + static_cast<size_t>(g % static_cast<int64_t>(kPcmBlockFrames)) * channels_;
}
bool PcmCache::sample_slow(ReadCursor& cursor, double x, unsigned out_channels, float* frame, float gain) {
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
  // Four frames span at most two blocks. Moving the cursor to the later one lets go of the earlier, and
  // if the cache has evicted it meanwhile the cursor held its last reference: keep it for this sample.
  std::shared_ptr<const PcmBlock> earlier;
  for (int i = 0; i < 4; ++i) {
    const int64_t g = f - 1 + i;
    if (g < 0 || g >= frames) {
      q[i] = nullptr;
      continue;
    }
    if (cursor.block != g / static_cast<int64_t>(kPcmBlockFrames)) earlier = cursor.data;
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
