/*
 * Writes and reads video frames in shared memory without a lock, using a sequence number that is
 * odd while a frame is being written. The writer checks the frame against the view, makes the
 * sequence odd, stores header and rows, then publishes the next even number. The reader notes the
 * sequence, copies the frame and accepts it only if the number has not moved. Both sides take
 * their offsets from ndi_planes(), so the layout must change there for both at once.
 */
#include "server/ndi_memory.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "base/shared_words.h"

namespace {

constexpr uint32_t kMagic = 'N' | 'P' << 8 | 'N' << 16 | 'D' << 24;  // "NPND" in memory order

}  // namespace

uint64_t ndi_memory_bytes(uint32_t width, uint32_t height) { return uint64_t{width} * height * 4 + npnd::kPixels; }

NdiRate ndi_frame_rate(double hz) {
  if (std::fabs(hz - 29.97) <= 0.01) return {30000, 1001};
  if (std::fabs(hz - 59.94) <= 0.01) return {60000, 1001};
  // A NaN or infinite rate becomes 1, since rounding it to an integer would have no defined
  // result; 25 gives 25000/1000.
  const double clamped = std::isfinite(hz) ? std::clamp(hz, 1.0, 240.0) : 1.0;
  return {static_cast<uint32_t>(std::llround(clamped * 1000.0)), 1000};
}

uint32_t ndi_format(uint32_t width, const char* rgba_setting) {
  // UYVY shares colour between two pixels and the alpha plane is packed four pixels to a texel, so
  // only a multiple of four divides evenly.
  if (width % 4 != 0) return kNdiRgba;
  if (rgba_setting && rgba_setting[0] == '1') return kNdiRgba;
  return kNdiUyvy;
}

NdiPlanes ndi_planes(uint32_t format, uint32_t width, uint32_t height) {
  NdiPlanes p;
  const uint64_t w = width, h = height;
  // w x h cannot wrap for 32-bit sides, four bytes a pixel can: such a frame fits no memory.
  if (w * h > (UINT64_MAX - npnd::kPixels) / 4) {
    // The largest possible end makes the callers' comparison with the view size refuse the frame.
    p.alpha_at = p.end = UINT64_MAX;
    return p;
  }
  if (format == kNdiUyvy) {
    // For 1920 x 1080 the colour rows take 3840 bytes and the alpha plane starts at 4147232 and
    // ends at 6220832, below the 8294432 bytes that ndi_memory_bytes() reserves.
    p.colour_row = w * 2;
    p.alpha_row = w;
    p.alpha_at = npnd::kPixels + p.colour_row * h;
    p.end = p.alpha_at + p.alpha_row * h;
  } else {
    p.colour_row = w * 4;
    p.end = npnd::kPixels + p.colour_row * h;
  }
  return p;
}

uint64_t NdiMemory::write_frame(uint32_t format, uint32_t width, uint32_t height, NdiRate rate,
                                const NdiSourceRows& rows) {
  if (format != kNdiRgba && format != kNdiUyvy) return 0;
  const NdiPlanes planes = ndi_planes(format, width, height);
  if (width == 0 || height == 0 || planes.end > size_ || !rows.colour || rows.colour_pitch < planes.colour_row)
    return 0;
  // Alpha rows are checked before the sequence turns odd, so a refused frame leaves the last one
  // readable.
  if (format == kNdiUyvy && (!rows.alpha || rows.alpha_pitch < planes.alpha_row)) return 0;

  // The count goes on from what the memory holds, not from a member, so a new NdiMemory on the
  // same view continues it.
  const uint64_t odd = sequence_odd_after(shared_word(p_, npnd::kSequence).load(std::memory_order_relaxed));
  const uint64_t even = sequence_even_after(odd);
  shared_word(p_, npnd::kSequence).store(odd, std::memory_order_relaxed);
  // Every store after the odd sequence is a release, so a reader that sees any of them also sees the
  // odd sequence. Each pair of fields goes as one word, so a reader never pairs a new width with an
  // old height.
  shared_word(p_, npnd::kMagic).store(word_pair(kMagic, format), std::memory_order_release);
  shared_word(p_, npnd::kWidth).store(word_pair(width, height), std::memory_order_release);
  shared_word(p_, npnd::kRate).store(word_pair(rate.num, rate.den), std::memory_order_release);
  for (uint32_t y = 0; y < height; ++y)
    shared_store_bytes(p_ + npnd::kPixels + y * planes.colour_row, rows.colour + size_t{y} * rows.colour_pitch,
                       static_cast<size_t>(planes.colour_row));
  if (format == kNdiUyvy)
    for (uint32_t y = 0; y < height; ++y)
      shared_store_bytes(p_ + planes.alpha_at + y * planes.alpha_row, rows.alpha + size_t{y} * rows.alpha_pitch,
                         static_cast<size_t>(planes.alpha_row));
  // The release pairs with the reader's acquire: whoever sees this even number also sees the
  // header and rows stored before it.
  shared_word(p_, npnd::kSequence).store(even, std::memory_order_release);
  return even;
}

// Only the magic's half of the word is cleared; the format beside it and the sequence stay.
void NdiMemory::clear_magic() { shared_half(p_, npnd::kMagic).store(0, std::memory_order_release); }

uint64_t NdiMemory::sequence() const { return shared_word(p_, npnd::kSequence).load(std::memory_order_acquire); }

bool ndi_memory_open(const uint8_t* view) {
  return static_cast<uint32_t>(shared_word(view, npnd::kMagic).load(std::memory_order_acquire)) == kMagic;
}

bool read_ndi_frame(const uint8_t* view, uint64_t size, NdiFrame& out) {
  if (size < npnd::kPixels) return false;
  const uint64_t before = shared_word(view, npnd::kSequence).load(std::memory_order_acquire);
  // Zero means that no frame has been published yet, and an odd number that one is half written.
  if (before == 0 || (before & 1) != 0) return false;
  // Acquire loads from here on: none of them can be answered after the second look at the sequence.
  const uint64_t magic_format = shared_word(view, npnd::kMagic).load(std::memory_order_acquire);
  const uint64_t dims = shared_word(view, npnd::kWidth).load(std::memory_order_acquire);
  const uint64_t rate = shared_word(view, npnd::kRate).load(std::memory_order_acquire);
  out.format = static_cast<uint32_t>(magic_format >> 32);
  out.width = static_cast<uint32_t>(dims);
  out.height = static_cast<uint32_t>(dims >> 32);
  out.rate = {static_cast<uint32_t>(rate), static_cast<uint32_t>(rate >> 32)};
  if (static_cast<uint32_t>(magic_format) != kMagic || (out.format != kNdiRgba && out.format != kNdiUyvy) ||
      out.width == 0 || out.height == 0)
    return false;
  const NdiPlanes planes = ndi_planes(out.format, out.width, out.height);
  // Checked before anything is allocated or copied, because the header's width and height may
  // claim more than the view holds.
  if (planes.end > size) return false;
  out.colour.resize(static_cast<size_t>(planes.colour_row * out.height));
  shared_load_bytes(out.colour.data(), view + npnd::kPixels, out.colour.size());
  // For RGBA this empties the vector, so an NdiFrame used again keeps no alpha from an earlier
  // UYVY frame.
  out.alpha.resize(out.format == kNdiUyvy ? static_cast<size_t>(planes.end - planes.alpha_at) : 0);
  shared_load_bytes(out.alpha.data(), view + planes.alpha_at, out.alpha.size());
  out.sequence = shared_word(view, npnd::kSequence).load(std::memory_order_relaxed);
  // A changed sequence means the copy may mix two frames. The fields of `out` are already
  // overwritten by then, so they hold a frame only when this returns true.
  return out.sequence == before;
}
