// The live side of a Deck: maps a live-frame memory, takes its newest settled frame every tick and
// uploads it, converting YUV layouts to RGBA on the GPU.
#include <windows.h>

#include <d3d11.h>

#include <cstring>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/com_ptr_win.h"
#include "video/deck_win.h"
#include "video/live_frame.h"

namespace {

bool make_plane(Gpu& gpu, uint32_t width, uint32_t height, DXGI_FORMAT format, ComPtr<ID3D11Texture2D>& texture,
                ComPtr<ID3D11ShaderResourceView>& view) {
  view.reset();
  texture.reset();
  texture = make_dynamic_texture(gpu, width, height, format, nullptr);
  if (!texture) return false;
  if (FAILED(gpu.device->CreateShaderResourceView(texture.get(), nullptr, view.put()))) {
    texture.reset();
    return false;
  }
  return true;
}

uint64_t performance_counter() {
  LARGE_INTEGER value;
  QueryPerformanceCounter(&value);
  return static_cast<uint64_t>(value.QuadPart);
}

// The frequency is fixed while the system runs, so one query serves all later calls.
int64_t performance_frequency() {
  static const int64_t frequency = [] {
    LARGE_INTEGER value;
    QueryPerformanceFrequency(&value);
    return static_cast<int64_t>(value.QuadPart);
  }();
  return frequency;
}

// Copies the planes into their textures and describes the conversion in `item`, but draws nothing.
// That lets update_live check the slot's sequence between the copy and the draw.
bool upload_live_planes(Deck& deck, Gpu& gpu, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t code,
                        DrawItem& item) {
  if (width != deck.live_width || height != deck.live_height || code != deck.live_format || !deck.converted.texture) {
    if (!deck.make_live_textures(gpu, width, height)) return false;
    const bool planar = code == LIVE_NV12 || code == LIVE_I420 || code == LIVE_YV12 || code == LIVE_UYVA;
    if (planar && !deck.make_planar_textures(gpu, width, height, code == LIVE_I420 || code == LIVE_YV12)) return false;
    deck.live_format = code;
  }
  const uint64_t w = width, h = height;
  const uint64_t half_w = (w + 1) / 2, half_h = (h + 1) / 2;
  item = DrawItem();
  item.straight = true;
  switch (code) {
    case LIVE_YUY2:
    case LIVE_UYVY:
      if (!upload_rows(gpu, deck.packed_texture.get(), pixels, 2 * w, 2 * w, height)) return false;
      item.mode = code == LIVE_YUY2 ? MODE_YUY2 : MODE_UYVY;
      item.colour = deck.packed_view.get();
      return true;
    case LIVE_NV12:
      // The interleaved chroma follows the luma directly: at 1920x1080 it starts at byte 2,073,600
      // and has 540 rows of 1920 bytes.
      if (!upload_rows(gpu, deck.luma_texture.get(), pixels, w, w, height) ||
          !upload_rows(gpu, deck.chroma_texture.get(), pixels + w * h, w, w, static_cast<uint32_t>(half_h)))
        return false;
      item.mode = MODE_NV12;
      item.colour = deck.luma_view.get();
      item.alpha = deck.chroma_view.get();
      return true;
    case LIVE_I420:
    case LIVE_YV12: {
      // Two quarter-size planes follow the luma. At 1920x1080 each takes 960 x 540 = 518,400
      // bytes, so they start at 2,073,600 and 2,592,000. I420 stores U first and YV12 stores V
      // first; swapping the pointers lets one shader mode serve both.
      const uint8_t* first = pixels + w * h;
      const uint8_t* second = first + half_w * half_h;
      const uint8_t* u = code == LIVE_I420 ? first : second;
      const uint8_t* v = code == LIVE_I420 ? second : first;
      if (!upload_rows(gpu, deck.luma_texture.get(), pixels, w, w, height) ||
          !upload_rows(gpu, deck.chroma_texture.get(), u, half_w, half_w, static_cast<uint32_t>(half_h)) ||
          !upload_rows(gpu, deck.chroma2_texture.get(), v, half_w, half_w, static_cast<uint32_t>(half_h)))
        return false;
      item.mode = MODE_I420;
      item.colour = deck.luma_view.get();
      item.alpha = deck.chroma_view.get();
      item.third = deck.chroma2_view.get();
      return true;
    }
    case LIVE_UYVA:
      // A UYVY picture of 2 * w * h bytes comes first, then a full-size alpha plane, which borrows
      // the luma texture.
      if (!upload_rows(gpu, deck.packed_texture.get(), pixels, 2 * w, 2 * w, height) ||
          !upload_rows(gpu, deck.luma_texture.get(), pixels + 2 * w * h, w, w, height))
        return false;
      item.mode = MODE_UYVA;
      item.colour = deck.packed_view.get();
      item.alpha = deck.luma_view.get();
      return true;
    default:
      return false;
  }
}

// Makes `tile` a w x h dynamic texture of the live frame's layout, zero-filled.
bool make_live_tile(Gpu& gpu, uint32_t width, uint32_t height, bool bgr, bool alpha, DeckTile& tile) {
  DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // The X8 layout samples as opaque whatever the fourth byte holds, so BGRX needs no pass over its
  // pixels.
  if (bgr) format = alpha ? DXGI_FORMAT_B8G8R8A8_UNORM : DXGI_FORMAT_B8G8R8X8_UNORM;
  std::vector<uint8_t> zeros(4ull * width * height);
  D3D11_SUBRESOURCE_DATA data = {};
  data.pSysMem = zeros.data();
  data.SysMemPitch = 4 * width;
  tile.clear();
  tile.texture_x = tile.texture_y = tile.shown_left = tile.shown_top = 0;
  tile.texture_width = tile.shown_right = width;
  tile.texture_height = tile.shown_bottom = height;
  tile.textures[0] = make_dynamic_texture(gpu, width, height, format, &data);
  return tile.textures[0] &&
         SUCCEEDED(gpu.device->CreateShaderResourceView(tile.textures[0].get(), nullptr, tile.views[0].put()));
}

}  // namespace

void Deck::stamp_live_reader() {
  if (live_header) live_store_reader_stamp(*live_header, GetTickCount64());
}

bool Deck::open_ndi(Gpu& gpu, const std::wstring& name, std::string& error) {
  if (name.empty() || name.size() > 200) {
    error = "no NDI source";
    return false;
  }
  // This creates the memory or opens the one already under that name, so either side may start
  // first. A new one reads as zeros, which live_writer_present takes as no writer yet.
  live_mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                    static_cast<DWORD>(kLiveMemoryBytes >> 32),
                                    static_cast<DWORD>(kLiveMemoryBytes & 0xffffffffu), name.c_str());
  if (!live_mapping) {
    error = "cannot share memory with the NDI receiver";
    return false;
  }
  void* view = MapViewOfFile(live_mapping, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(kLiveMemoryBytes));
  if (!view) {
    error = "cannot share memory with the NDI receiver (the memory is taken by something else)";
    return false;
  }
  live_header = static_cast<LiveHeader*>(view);

  UINT support = 0;
  // The format must be usable both as a 2D texture and in a shader. The result is kept because
  // update_live passes it to live_route for each frame.
  bgrx_sampled = SUCCEEDED(gpu.device->CheckFormatSupport(DXGI_FORMAT_B8G8R8X8_UNORM, &support)) &&
                 (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) && (support & D3D11_FORMAT_SUPPORT_SHADER_SAMPLE);
  // Apart from this mask and the reader stamp, everything in the memory is the writer's.
  live_store_accepted(*live_header, live_accepted_mask(bgrx_sampled));

  mode = MODE_RGBA;
  texture_count = 1;
  track.fps_num = 60;
  track.fps_den = 1;
  // Transparent black until the first frame arrives.
  if (!make_texture(gpu, 16, 9, false, false)) {
    error = "the GPU cannot make a texture for the NDI source";
    return false;
  }
  current_frame = 0;
  stamp_live_reader();
  return true;
}

// The new tile is built aside and replaces the old one only on success, so a failure leaves the
// current picture in place. attached_texture and live_spare are not touched here; update_live
// brings them in line.
bool Deck::make_texture(Gpu& gpu, uint32_t width, uint32_t height, bool bgr, bool alpha) {
  DeckTile tile;
  if (!make_live_tile(gpu, width, height, bgr, alpha, tile)) return false;
  live_bgr = bgr;
  live_alpha = alpha;
  tiles.clear();
  tiles.push_back(std::move(tile));
  track.width = width;
  track.height = height;
  return true;
}

bool Deck::make_live_textures(Gpu& gpu, uint32_t width, uint32_t height) {
  // Emptied first, so that if the packed plane below cannot be made, the missing target makes
  // upload_live_planes try again.
  converted = RenderTarget{};
  // This is a bare address used for comparison. A new target could land at the old address and
  // pass for already attached, so it is forgotten here.
  attached_texture = nullptr;
  // One RGBA texel carries four bytes, which is two packed pixels: a 1920-pixel row is 3840 bytes,
  // or 960 texels. Odd widths round up.
  if (!make_plane(gpu, (width + 1) / 2, height, DXGI_FORMAT_R8G8B8A8_UNORM, packed_texture, packed_view)) return false;
  if (!make_target(gpu, static_cast<int32_t>(width), static_cast<int32_t>(height), converted)) return false;
  live_width = width;
  live_height = height;
  return true;
}

bool Deck::make_planar_textures(Gpu& gpu, uint32_t width, uint32_t height, bool three_planes) {
  const uint32_t half_w = (width + 1) / 2, half_h = (height + 1) / 2;
  if (!make_plane(gpu, width, height, DXGI_FORMAT_R8_UNORM, luma_texture, luma_view)) return false;
  // With three planes each chroma texture holds one channel; otherwise U and V share one
  // two-channel texture.
  if (!make_plane(gpu, half_w, half_h, three_planes ? DXGI_FORMAT_R8_UNORM : DXGI_FORMAT_R8G8_UNORM, chroma_texture,
                  chroma_view))
    return false;
  if (!three_planes) {
    chroma2_view.reset();
    chroma2_texture.reset();
    return true;
  }
  return make_plane(gpu, half_w, half_h, DXGI_FORMAT_R8_UNORM, chroma2_texture, chroma2_view);
}

// Uploads the planes of a packed or planar YUV frame and fills the draw that converts them.
bool Deck::convert_live_frame(Gpu& gpu, const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t code) {
  DrawItem item;
  if (!upload_live_planes(*this, gpu, pixels, width, height, code, item)) return false;
  // No sequence is checked here, so the pixels must stay unchanged during the call.
  gpu.begin_target(converted.rtv.get(), width, height, 1.0f);
  gpu.draw(item);
  return true;
}

// Returns true on every path: a frame that cannot be taken leaves the last picture up and the
// last_live_ fields as they were, so a later tick can try again.
bool Deck::update_live(Gpu& gpu, DeckStats& stats) {
  if (!live_header) return true;
  stamp_live_reader();
  const LiveHeader& header = *live_header;
  if (!live_writer_present(header)) return true;

  live_period = live_frame_period(header);
  // At 60 frames per second the margin is 4 + 16.67 ms. With slots 5, 22 and 38 ms old, the 22 ms
  // one is chosen, which leaves the writer time before it comes round to that slot again.
  const int64_t deadline =
      live_deadline(static_cast<int64_t>(performance_counter()), performance_frequency(), live_period);
  const int slot = live_choose_slot(header, deadline);
  if (slot < 0) return true;
  LiveFrameInfo info;
  const LiveTaken last{last_live_frame, last_live_slot, last_live_sequence};
  // Also the usual way out when no newer frame has arrived, so such a tick uploads nothing.
  if (!live_begin_read(header, static_cast<uint32_t>(slot), last, gpu.max_texture, info)) return true;

  const double started = now_seconds();
  const uint32_t width = info.width, height = info.height;
  const uint8_t* pixels = live_slot_pixels(reinterpret_cast<const uint8_t*>(live_header), info.slot);
  const LiveRoute route = live_route(live_current_format(header), bgrx_sampled);
  // Every copy goes somewhere not yet on screen and is shown only once the slot's sequence proves
  // the writer left it alone meanwhile; a torn copy is dropped and the frame taken again next tick.
  if (route.path != LivePath::converted) {
    const bool bgr = route.path != LivePath::rgba;
    const bool alpha = route.path != LivePath::bgrx;
    // A set attached_texture means the tile shows the shared conversion target, which must not be
    // swapped into the spare. The rgba route wants live_alpha true while the placeholder left it
    // false, so the first RGBA frame rebuilds even at 16x9.
    if (tiles.empty() || tiles[0].texture_width != width || tiles[0].texture_height != height || live_bgr != bgr ||
        live_alpha != alpha || attached_texture) {
      if (!make_texture(gpu, width, height, bgr, alpha)) return true;
      attached_texture = nullptr;
      // The spare has to match the tile in size and format, since the two trade places below.
      live_spare.clear();
    }
    if (!live_spare.textures[0] && !make_live_tile(gpu, width, height, bgr, alpha, live_spare)) return true;
    if (!upload_rows(gpu, live_spare.textures[0].get(), pixels, 4ull * width, 4ull * width, height)) return true;
    last_live_format = static_cast<int32_t>(route.code);
    if (!live_end_read(header, info)) return true;
    // The texture just filled goes on screen and the one it replaces receives the next upload, so
    // a steady stream allocates nothing.
    std::swap(tiles[0].textures[0], live_spare.textures[0]);
    std::swap(tiles[0].views[0], live_spare.views[0]);
  } else {
    DrawItem conversion;
    if (!upload_live_planes(*this, gpu, pixels, width, height, route.code, conversion)) return true;
    last_live_format = static_cast<int32_t>(route.code);
    // Checked before drawing because `converted` may already be on screen; until here only the
    // plane textures have changed.
    if (!live_end_read(header, info)) return true;
    gpu.begin_target(converted.rtv.get(), width, height, 1.0f);
    gpu.draw(conversion);
    if (tiles.empty() || tiles[0].texture_width != width || tiles[0].texture_height != height || live_bgr) {
      // Called for the tile's geometry, the flags and the track size; its blank texture is
      // replaced just below.
      if (!make_texture(gpu, width, height, false, false)) return true;
      attached_texture = nullptr;
    }
    // Done once per target: later frames are drawn into the same texture, which the tile already
    // shows.
    if (attached_texture != converted.texture.get()) {
      DeckTile& tile = tiles[0];
      tile.views[0].reset();
      tile.textures[0] = converted.texture.share();
      tile.views[0] = converted.srv.share();
      attached_texture = converted.texture.get();
      live_spare.clear();
    }
  }
  // Number, slot and sequence are stored together, and only for a frame that was shown, because
  // live_frame_is_new compares all three with the slots.
  last_live_frame = info.frame_number;
  last_live_slot = info.slot;
  last_live_sequence = info.sequence;
  stats.upload_ms.push_back(static_cast<float>((now_seconds() - started) * 1000.0));
  stats.shown += 1;
  return true;
}
