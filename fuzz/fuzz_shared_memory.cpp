// Any bytes as what another program left in the shared memories the engine and its readers take:
// an NDI frame memory (the whole mapping), a preview memory, a live-frame header and the fields of
// an NDI receiver's sound ring. Nothing is read outside a mapping, a frame taken has all the bytes
// its size needs, and a live sound keeps a finite time mapping whatever the ring claims.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "audio/live_source.h"
#include "audio/npia_reader.h"
#include "server/ndi_memory.h"
#include "server/view_memory.h"
#include "video/live_frame.h"

namespace {

void ndi_frame(const uint8_t* data, size_t size) {
  std::vector<uint64_t> words(size / 8 + 1);
  std::memcpy(words.data(), data, size);
  NdiFrame f;
  if (!read_ndi_frame(reinterpret_cast<const uint8_t*>(words.data()), size, f)) return;
  // Counted here on their own: at least 3 bytes a pixel, so a frame taken has fewer pixels than the
  // mapping has bytes, and the planes hold every pixel.
  const uint64_t pixels = uint64_t{f.width} * f.height;
  if (pixels > size) std::abort();
  if (f.colour.size() != pixels * (f.format == kNdiUyvy ? 2 : 4)) std::abort();
  if (f.alpha.size() != (f.format == kNdiUyvy ? pixels : 0)) std::abort();
}

void view_picture(const uint8_t* data, size_t size) {
  std::vector<uint64_t> words(kViewBytes / 8);
  std::memcpy(words.data(), data, std::min<size_t>(size, kViewBytes));
  ViewPicture p;
  if (read_view(reinterpret_cast<const uint8_t*>(words.data()), p) &&
      p.rgba.size() != size_t{p.width} * p.height * 4)
    std::abort();
}

void live_frame(const uint8_t* data, size_t size) {
  LiveHeader h;
  std::memcpy(&h, data, std::min(size, sizeof h));
  const int slot = live_choose_slot(h, INT64_MAX);
  LiveFrameInfo info;
  if (slot < 0 || !live_begin_read(h, static_cast<uint32_t>(slot), LiveTaken{}, 16384, info)) return;
  for (uint32_t code = 0; code < 10; ++code)
    if (live_frame_bytes(code, info.width, info.height) > kLiveSlotPixelBytes) std::abort();
  // The frame just taken, remembered in any slot the input names (also one out of range): the same
  // frame is never taken twice.
  const LiveTaken taken{info.frame_number, size > sizeof h ? data[sizeof h] % 4u : info.slot, info.sequence};
  LiveFrameInfo again;
  if (taken.slot == info.slot && live_begin_read(h, info.slot, taken, 16384, again)) std::abort();
  for (uint32_t i = 0; i < kLiveSlotCount; ++i) live_begin_read(h, i, taken, 16384, again);
}

void npia_ring(const uint8_t* data, size_t size) {
  static LiveSource source("test:no such source");
  std::vector<uint64_t> words(kNpiaBytes / 8);
  uint8_t* ring = reinterpret_cast<uint8_t*>(words.data());
  const uint32_t header[5] = {0, 1, 48000, 2, 96000};
  std::memcpy(ring, header, sizeof header);
  std::memcpy(ring, "NPIA", 4);
  NpiaCursor cursor;
  std::vector<float> frames;
  npia_turn(ring, cursor, frames);
  // Total, time, sequence and jitter as the input gives them.
  std::memcpy(ring + npia::kTotal, data, std::min<size_t>(size, 32));
  const NpiaTurn turn = npia_turn(ring, cursor, frames);
  if (turn.kind != NpiaTurnKind::block) return;
  source.write(frames.data(), turn.frames, turn.start);
  const LiveSyncState s = source.sync_state();
  if (!std::isfinite(s.offset) || !std::isfinite(s.rate)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ndi_frame(data, size);
  view_picture(data, size);
  live_frame(data, size);
  npia_ring(data, size);
  return 0;
}
