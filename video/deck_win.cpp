/*
 * Plays a movie by decoding frames ahead on pool workers and copying a ready one into GPU
 * textures. open_movie makes the tiles and the first slot; schedule_range fills slots through
 * decode, show_frame uploads a finished slot to the tiles, and draw_items describes the tiles for
 * drawing. A slot's atomic state passes it between threads: once SLOT_SCHEDULED is stored it
 * belongs to decode, until that stores SLOT_DECODED or SLOT_FAILED. Scheduling and showing share
 * the slots and the played range without a lock, so both must stay on one thread.
 */
#include "video/deck_win.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <new>

#include "base/com_ptr_win.h"
#include "video/frame_decode.h"
#include "video/hap.h"
#include "video/thread_pool.h"

namespace {

// No frame of a movie may unpack to more than this; beyond it the decode slots alone would take
// more memory than a playback machine has to spare.
constexpr uint64_t kMaxFrameTextureBytes = 1ull << 30;

DXGI_FORMAT gpu_format(uint8_t hap_format) {
  switch (hap_format) {
    case 0x0B: return DXGI_FORMAT_BC1_UNORM;
    case 0x0E:
    case 0x0F: return DXGI_FORMAT_BC3_UNORM;
    default: return DXGI_FORMAT_BC4_UNORM;
  }
}

// Bytes of one 4x4 block. Must agree with gpu_format: BC3 blocks take 16 bytes, BC1 and BC4 blocks
// 8, and upload_frame derives its source offsets from this.
uint32_t block_bytes(uint8_t hap_format) { return (hap_format == 0x0E || hap_format == 0x0F) ? 16 : 8; }

double counter_ms(int64_t from, int64_t to) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return static_cast<double>(to - from) * 1000.0 / static_cast<double>(f.QuadPart);
}

int64_t counter_now() {
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart;
}

}  // namespace

// Block formats need a width and height that are multiples of 4, hence the padded sizes in
// open_movie. With null `data` the pixels are undefined until the first upload.
ComPtr<ID3D11Texture2D> make_dynamic_texture(Gpu& gpu, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                              const D3D11_SUBRESOURCE_DATA* data) {
  const D3D11_TEXTURE2D_DESC desc =
      texture_desc(width, height, format, D3D11_USAGE_DYNAMIC, D3D11_BIND_SHADER_RESOURCE, D3D11_CPU_ACCESS_WRITE);
  ComPtr<ID3D11Texture2D> texture;
  if (FAILED(gpu.device->CreateTexture2D(&desc, data, texture.put()))) texture.reset();
  return texture;
}

bool upload_rows(Gpu& gpu, ID3D11Texture2D* texture, const uint8_t* source, uint64_t source_pitch, uint64_t row_bytes,
                 uint32_t rows) {
  D3D11_MAPPED_SUBRESOURCE mapped = {};
  if (!texture || FAILED(gpu.context->Map(texture, 0, D3D11_MAP_WRITE_DISCARD, 0, &mapped))) return false;
  auto* target = static_cast<uint8_t*>(mapped.pData);
  // The driver chooses RowPitch, which may exceed row_bytes, so rows are copied one by one; a
  // single large copy would slant the picture.
  for (uint32_t y = 0; y < rows; ++y)
    std::memcpy(target + static_cast<uint64_t>(mapped.RowPitch) * y, source + source_pitch * y, row_bytes);
  gpu.context->Unmap(texture, 0);
  return true;
}

// Growing drops the old contents, and a failure leaves buffer and size as they were. After
// resize(100), resize(60) keeps the 100 bytes allocated and sets size to 60.
bool FrameBuffer::resize(uint64_t n) {
  if (n > capacity) {
    if (n > SIZE_MAX) return false;
    uint8_t* fresh = new (std::nothrow) uint8_t[static_cast<size_t>(n)];
    if (!fresh) return false;
    bytes.reset(fresh);
    capacity = n;
  }
  size = n;
  return true;
}

void DeckTile::clear() {
  for (int j = 0; j < 2; ++j) views[j].reset();
  for (int j = 0; j < 2; ++j) textures[j].reset();
}

// Freeing the slots under a running decode task would leave it writing to freed memory, which is
// why `pending` must be 0 first.
Deck::~Deck() {
  if (live_header) UnmapViewOfFile(live_header);
  if (live_mapping) CloseHandle(live_mapping);
  slots.clear();
  tiles.clear();
}

bool Deck::open(Gpu& gpu, const std::wstring& path, std::string& error) {
  switch (media_kind(path)) {
    // Drops the four characters of "ndi:", so "ndi:stage" opens the name "stage".
    case MediaKind::live: return open_ndi(gpu, path.substr(4), error);
    case MediaKind::picture: return open_picture(gpu, path, error);
    case MediaKind::movie: break;
  }
  return open_movie(gpu, path, error);
}

bool Deck::open_movie(Gpu& gpu, const std::wstring& path, std::string& error) {
  if (!read_video_track(path, track, error)) return false;
  if (track.fourcc.size() != 4 || !hap_track_layout(track.fourcc, mode, texture_count, texture_formats)) {
    error = "'" + track.fourcc + "' is not played: Nuvra Player plays HAP, HAP Alpha, HAP Q and HAP Q Alpha";
    return false;
  }
  if (track.width < 1 || track.width > 65536 || track.height < 1 || track.height > 65536) {
    error = "unsupported picture size";
    return false;
  }
  // Block textures cover whole 4x4 blocks, so sizes round up: 1081 becomes 1084, while 1080 stays.
  padded_width = (track.width + 3) / 4 * 4;
  padded_height = (track.height + 3) / 4 * 4;
  uint64_t frame_bytes = 0;
  for (int j = 0; j < texture_count; ++j)
    frame_bytes += hap_texture_bytes(texture_formats[j], track.width, track.height);
  if (frame_bytes > kMaxFrameTextureBytes) {
    error = "the movie's frames are too large to decode";
    return false;
  }

  const std::vector<TileBand> rows = plan_tiles(track.height, padded_height, gpu.max_texture);
  const std::vector<TileBand> columns = plan_tiles(track.width, padded_width, gpu.max_texture);
  tiles.clear();
  // Tiles are stored row by row; two row bands and three column bands give six tiles, each with
  // its own texture for every texture of the track.
  for (const TileBand& row : rows) {
    for (const TileBand& column : columns) {
      DeckTile tile;
      // Assigns just the TileArea base of the tile; its textures and views are filled below.
      static_cast<TileArea&>(tile) = tile_area(row, column);
      for (int j = 0; j < texture_count; ++j) {
        tile.textures[j] = make_dynamic_texture(gpu, tile.texture_width, tile.texture_height,
                                                gpu_format(texture_formats[j]), nullptr);
        if (!tile.textures[j] ||
            FAILED(gpu.device->CreateShaderResourceView(tile.textures[j].get(), nullptr, tile.views[j].put()))) {
          error = "the GPU cannot make a compressed texture of this size";
          return false;
        }
      }
      tiles.push_back(std::move(tile));
    }
  }

  // The first slot is made now, so a movie whose frames do not fit in memory fails here.
  if (slots.empty() && !add_slot()) {
    error = "not enough memory for the frames of this movie";
    return false;
  }

  if (!file_.open(path)) {
    error = "cannot open the file";
    return false;
  }
  // With an unknown size taken as 0, the range check in decode fails each frame that has a nonzero
  // offset or size, instead of reading it.
  if (!file_.size(file_size_)) file_size_ = 0;
  return true;
}

int32_t Deck::frame_count() const {
  // Live and still decks have no last frame; 2^30 is also the initial value of played_end.
  if (live_header || still) return 1073741824;
  return static_cast<int32_t>(std::min<size_t>(track.frame_sizes.size(), INT32_MAX));
}

// The slot joins the list only once all its texture buffers exist, so decode never meets a
// half-made one.
bool Deck::add_slot() {
  auto slot = std::make_unique<Slot>();
  for (int j = 0; j < texture_count; ++j) {
    if (!slot->texture_bytes[j].resize(hap_texture_bytes(texture_formats[j], track.width, track.height)))
      return false;
  }
  slots.push_back(std::move(slot));
  return true;
}

void Deck::ensure_slots(int32_t n) {
  while (static_cast<int32_t>(slots.size()) < n) {
    // Short of memory the deck decodes with the slots it has; fewer frames are read ahead.
    if (!add_slot()) return;
  }
}

void Deck::schedule(int32_t position, int32_t ahead, bool loop, ThreadPool& pool) {
  schedule_range(position, ahead, 0, frame_count(), loop, pool, 1, false);
}

// Snapshots the slots, lets plan_decodes match them to the wanted frames and submits one task per
// assignment. Slots still being decoded are left alone.
void Deck::schedule_range(int32_t position, int32_t ahead, int32_t first, int32_t last, bool loop,
                          ThreadPool& pool, int32_t step, bool backwards) {
  if (live_header) {
    stamp_live_reader();
    return;
  }
  if (still) return;
  played_backwards = backwards;
  // Keeps the range inside the movie and at least one frame long: with 100 frames, first 150 and
  // last 150 become [99, 100).
  played_first = std::clamp(first, 0, std::max(frame_count() - 1, 0));
  played_end = std::clamp(last, played_first + 1, std::max(frame_count(), played_first + 1));
  // Two slots more than `ahead`, so 4 frames ahead use 6 slots; the test keeps the addition from
  // overflowing.
  ensure_slots(ahead > INT32_MAX - 2 ? INT32_MAX : ahead + 2);
  if (ahead < 1) return;
  const std::vector<int32_t> candidates =
      schedule_candidates(position, ahead, first, last, loop, step, backwards, frame_count());
  std::vector<SlotSnapshot> snapshot(slots.size());
  for (size_t i = 0; i < slots.size(); ++i)
    snapshot[i] = {slots[i]->frame.load(), slots[i]->state.load()};
  for (const SlotAssignment& a : plan_decodes(std::move(snapshot), candidates)) {
    Slot* slot = slots[a.slot].get();
    slot->frame.store(a.frame);
    slot->state.store(SLOT_SCHEDULED);
    // Raised before the submit, so the count cannot read 0 while a task is queued. Lowering it is
    // the task's last touch of the deck, since the owner may destroy the deck at 0.
    pending.fetch_add(1);
    pool.submit([this, slot, &pool] {
      decode(*slot, pool);
      pending.fetch_sub(1);
    });
  }
}

// Expects a slot that is marked SLOT_SCHEDULED and holds its frame number. Runs on a pool worker,
// or on the caller's thread from load_frame_now.
void Deck::decode(Slot& slot, ThreadPool& pool) {
  const int64_t t0 = counter_now();
  const int32_t i = slot.frame.load();
  const std::string frame_name = "frame " + std::to_string(i);
  std::string failure;
  uint64_t size = 0;
  if (i < 0 || static_cast<size_t>(i) >= track.frame_sizes.size()) {
    failure = frame_name + " cannot be read";
  } else {
    size = track.frame_sizes[static_cast<size_t>(i)];
    const uint64_t offset = track.frame_offsets[static_cast<size_t>(i)];
    // Subtracting avoids the wrap that offset + size could suffer: in a file of 1000 bytes, offset
    // 900 with size 200 fails because 200 > 100. Testing before the resize also keeps a damaged
    // size from causing a huge allocation.
    if (offset > file_size_ || size > file_size_ - offset || !slot.read_buffer.resize(size)) {
      failure = frame_name + " cannot be read";
    } else {
      FrameLayout layout;
      layout.texture_count = texture_count;
      for (int j = 0; j < texture_count; ++j) {
        layout.formats[j] = texture_formats[j];
        layout.dest[j] = slot.texture_bytes[j].data();
        layout.dest_size[j] = slot.texture_bytes[j].size;
      }
      read_and_unpack_frame(i, file_, offset, static_cast<uint32_t>(size), slot.read_buffer.data(), layout, pool,
                            failure);
    }
  }

  // These plain fields must be written before the state: its atomic store is what makes them
  // visible to the thread that shows the frame.
  slot.decode_ms = static_cast<float>(counter_ms(t0, counter_now()));
  slot.bytes_read = size;
  if (!failure.empty()) {
    slot.error = failure;
    {
      // Several workers can fail at once, so the deck's shared message needs the lock; the latest
      // failure wins. The slot's own copy serves load_frame_now.
      std::lock_guard<std::mutex> lock(error_lock);
      error = failure;
    }
    slot.state.store(SLOT_FAILED);
  } else {
    slot.state.store(SLOT_DECODED);
  }
}

bool Deck::show_frame(Gpu& gpu, int32_t frame, DeckStats* stats) {
  DeckStats scratch;
  DeckStats& s = stats ? *stats : scratch;
  if (live_header) return update_live(gpu, s);
  if (still) return true;
  // Asking again for the frame already shown uploads nothing and counts nothing.
  if (frame == current_frame) return true;
  return upload_frame(gpu, frame, s);
}

// May change the picture and still return false: with 12 wanted and just 10 ready, it can show 10,
// and a later call uploads 12 once that is decoded.
bool Deck::upload_frame(Gpu& gpu, int32_t wanted, DeckStats& stats) {
  std::vector<SlotSnapshot> snapshot(slots.size());
  for (size_t i = 0; i < slots.size(); ++i) snapshot[i] = {slots[i]->frame.load(), slots[i]->state.load()};
  const int32_t index = slot_to_show(snapshot, wanted, current_frame, played_first, played_end, played_backwards);
  if (index < 0) return false;
  Slot* slot = slots[static_cast<size_t>(index)].get();
  // Ready slots change only on this thread, so the snapshot still holds.
  const int32_t frame = snapshot[static_cast<size_t>(index)].frame;
  const int32_t state = snapshot[static_cast<size_t>(index)].state;
  if (state == SLOT_DECODED) {
    const int64_t t0 = counter_now();
    for (DeckTile& tile : tiles) {
      for (int j = 0; j < texture_count; ++j) {
        const uint64_t block = block_bytes(texture_formats[j]);
        const uint64_t row_pitch = uint64_t{padded_width} / 4 * block;
        // Finds the tile's first block within the whole picture's blocks. At 8 bytes a block and a
        // padded width of 8192, row_pitch is 16384, and a tile at x 4096 starts 8192 bytes into
        // the row.
        const uint8_t* src = slot->texture_bytes[j].data() + row_pitch * (tile.texture_y / 4) +
                             block * (tile.texture_x / 4);
        upload_rows(gpu, tile.textures[j].get(), src, row_pitch, uint64_t{tile.texture_width} / 4 * block,
                    tile.texture_height / 4);
      }
    }
    stats.upload_ms.push_back(static_cast<float>(counter_ms(t0, counter_now())));
    stats.decode_ms.push_back(slot->decode_ms);
    stats.bytes_read += slot->bytes_read;
  } else {
    stats.failed += 1;  // the tiles keep the pixels they had
  }
  // Must run before last_shown_frame moves on, or the gap would be lost.
  stats.skipped += skipped_between(last_shown_frame, frame, frame_count(), played_backwards);
  stats.shown += 1;
  last_shown_frame = current_frame = frame;
  return frame == wanted;
}

bool Deck::load_frame_now(Gpu& gpu, int32_t frame, ThreadPool& pool, std::string& error_out) {
  if (live_header) {
    DeckStats stats;
    update_live(gpu, stats);
    return true;
  }
  if (still) return true;
  ensure_slots(1);
  // The first slot no decode task owns (slot 0 unless the deck is also playing).
  Slot* slot = nullptr;
  // A decoded slot qualifies too, so a frame read ahead may be overwritten here.
  for (const auto& s : slots) {
    if (s->state.load() != SLOT_SCHEDULED) {
      slot = s.get();
      break;
    }
  }
  if (!slot) {
    if (!add_slot()) {
      error_out = "not enough memory for the frames of this movie";
      return false;
    }
    slot = slots.back().get();
  }
  slot->frame.store(frame);
  // `pending` is not raised, as decode finishes before this call goes on.
  slot->state.store(SLOT_SCHEDULED);
  decode(*slot, pool);
  if (slot->state.load() == SLOT_FAILED) {
    error_out = slot->error;
    return false;
  }
  DeckStats stats;
  show_frame(gpu, frame, &stats);
  return true;
}

std::vector<DrawItem> Deck::draw_items(const Float4& rect, float opacity, bool point, bool blend,
                                       const Float4* crop) const {
  std::vector<DrawItem> items;
  for (const DeckTile& tile : tiles) {
    DrawItem item;
    // Takes the track's unpadded size, so the padding added for whole blocks is not counted as
    // picture.
    if (!tile_draw_rect(tile, track.width, track.height, rect, crop, item.rect, item.uv_rect)) continue;
    item.mode = mode;
    item.point = point;
    item.blend_a = blend;
    item.opacity = opacity;
    item.colour = tile.views[0].get();
    item.alpha = tile.views[1].get();
    items.push_back(item);
  }
  return items;
}

// Gives the first visible tile alone; a picture split into tiles needs draw_items.
DrawItem Deck::first_draw_item(const Float4& rect, float opacity, bool point, bool blend) const {
  std::vector<DrawItem> items = draw_items(rect, opacity, point, blend);
  if (!items.empty()) return items.front();
  DrawItem fallback;
  fallback.mode = MODE_RGB;
  fallback.blend_a = true;
  return fallback;
}

// Compares texts, and decode messages begin with the frame number: the same frame failing again in
// the same way is reported once, another frame anew. Errors replaced between two calls are not
// seen.
std::string Deck::take_error() {
  std::lock_guard<std::mutex> lock(error_lock);
  if (error.empty() || error == reported_error) return std::string();
  reported_error = error;
  return error;
}

// decode never clears `error`, so a later good frame does not turn this back to false.
bool Deck::has_decode_error() {
  std::lock_guard<std::mutex> lock(error_lock);
  return !error.empty();
}
