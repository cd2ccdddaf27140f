#pragma once
// A Deck is one layer's source of pictures: a HAP movie decoded ahead on the ThreadPool into decode
// slots, a still picture, or a live frame memory ("ndi:" paths). It owns the textures of its current
// frame and hands them out as DrawItems. Windows only.
//
// Threads: open() may run on a loader thread (it uses Gpu::device only). Decode tasks run on pool
// workers. Everything else is called from the one thread that owns Gpu::context.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/file_reader.h"
#include "media/media_kind.h"
#include "media/movie_reader.h"
#include "video/deck_plan.h"
#include "video/gpu_win.h"

class ThreadPool;
struct LiveHeader;  // the live-frame memory's header (video/live_frame.h)

// One tile of a deck's picture: where its textures sit and what they show. Index 0 is the colour
// texture; index 1 the alpha texture of HAP Q Alpha, null otherwise.
struct DeckTile : TileArea {
  void clear();  // drops the textures, views first
  ComPtr<ID3D11Texture2D> textures[2];
  ComPtr<ID3D11ShaderResourceView> views[2];
};

// A texture the CPU refills every frame with Map(WRITE_DISCARD): unlike UpdateSubresource of a
// DEFAULT texture, that never waits for the GPU to finish with the previous contents. Null on failure.
ComPtr<ID3D11Texture2D> make_dynamic_texture(Gpu& gpu, uint32_t width, uint32_t height, DXGI_FORMAT format,
                                              const D3D11_SUBRESOURCE_DATA* data);
// Copies `rows` rows of `row_bytes` (rows of pixels, or of 4x4 blocks for block formats) from source
// rows `source_pitch` apart into a dynamic texture, discarding what it held.
bool upload_rows(Gpu& gpu, ID3D11Texture2D* texture, const uint8_t* source, uint64_t source_pitch, uint64_t row_bytes,
                 uint32_t rows);


// Bytes whose size comes from a file: allocated without throwing, so a frame too large for memory
// fails with a message instead of ending the process.
struct FrameBuffer {
  std::unique_ptr<uint8_t[]> bytes;
  uint64_t size = 0;      // bytes in use
  uint64_t capacity = 0;  // bytes allocated
  // Makes room for n bytes (keeping the allocation when it is large enough); false when it cannot.
  bool resize(uint64_t n);
  uint8_t* data() const { return bytes.get(); }
};

class Deck {
 public:
  struct Slot {
    std::atomic<int32_t> frame{-1};
    std::atomic<int32_t> state{SLOT_FREE};  // SlotState; written last by the decode task
    FrameBuffer read_buffer;
    FrameBuffer texture_bytes[2];
    float decode_ms = 0.0f;
    uint64_t bytes_read = 0;
    std::string error;
  };

  Deck() = default;
  Deck(const Deck&) = delete;
  Deck& operator=(const Deck&) = delete;
  // The owner destroys a deck only when `pending` is 0.
  ~Deck();

  bool open(Gpu& gpu, const std::wstring& path, std::string& error);

  // Queues decode tasks for up to `ahead` frames from `position` in steps of `step`, wrapping
  // within [first, last) when `loop` is set. A live deck only renews its reader stamp.
  void schedule_range(int32_t position, int32_t ahead, int32_t first, int32_t last, bool loop,
                      ThreadPool& pool, int32_t step, bool backwards);
  void schedule(int32_t position, int32_t ahead, bool loop, ThreadPool& pool);

  // Makes `frame` current. False while it is not decoded yet: the tiles then take the ready frame
  // nearest before it in the direction of play, if any, and otherwise keep what they show. A frame
  // that failed to decode counts as shown and failed. `stats` may be null.
  bool show_frame(Gpu& gpu, int32_t frame, DeckStats* stats);
  bool upload_frame(Gpu& gpu, int32_t frame, DeckStats& stats);
  // Decodes one frame on the calling thread and shows it (frame dumps). 0 <= frame < frame_count().
  bool load_frame_now(Gpu& gpu, int32_t frame, ThreadPool& pool, std::string& error);

  // One item per tile that shows anything inside `crop` (fractions cut from left, top, right,
  // bottom; null for none), placed in `rect` (clip space, the whole picture).
  std::vector<DrawItem> draw_items(const Float4& rect, float opacity, bool point, bool blend,
                                   const Float4* crop = nullptr) const;
  DrawItem first_draw_item(const Float4& rect, float opacity, bool point, bool blend) const;

  // The latest decode error when it differs from what this returned last time, else empty.
  std::string take_error();
  // Whether any frame has failed to decode.
  bool has_decode_error();
  void ensure_slots(int32_t n);

  int32_t frame_count() const;
  bool live() const { return live_header != nullptr; }

  // Picture side (video/picture_deck.cpp).
  bool open_picture(Gpu& gpu, const std::wstring& path, std::string& error);
  // Live side (video/live_frame_deck.cpp).
  bool open_ndi(Gpu& gpu, const std::wstring& name, std::string& error);
  bool update_live(Gpu& gpu, DeckStats& stats);  // always true
  void stamp_live_reader();                       // writes the header's reader_stamp
  bool make_texture(Gpu& gpu, uint32_t width, uint32_t height, bool bgr, bool alpha);
  bool make_live_textures(Gpu& gpu, uint32_t width, uint32_t height);
  bool make_planar_textures(Gpu& gpu, uint32_t width, uint32_t height, bool three_planes);
  bool convert_live_frame(Gpu& gpu, const uint8_t* pixels, uint32_t width, uint32_t height,
                          uint32_t code);

  bool still = false;
  bool live_alpha = false;
  bool bgrx_sampled = false;
  bool live_bgr = false;
  ComPtr<ID3D11Texture2D> packed_texture;
  ComPtr<ID3D11ShaderResourceView> packed_view;
  RenderTarget converted;  // a converted YUV frame, drawn from as the deck's one tile
  ComPtr<ID3D11Texture2D> luma_texture;
  ComPtr<ID3D11ShaderResourceView> luma_view;
  ComPtr<ID3D11Texture2D> chroma_texture;
  ComPtr<ID3D11ShaderResourceView> chroma_view;
  ComPtr<ID3D11Texture2D> chroma2_texture;
  ComPtr<ID3D11ShaderResourceView> chroma2_view;
  uint32_t live_width = 0;
  uint32_t live_height = 0;
  uint32_t live_format = 0;
  ID3D11Texture2D* attached_texture = nullptr;  // not owned: the conversion texture tile 0 holds
  int32_t last_live_format = 0;
  HANDLE live_mapping = nullptr;
  LiveHeader* live_header = nullptr;  // a deck is live exactly when this is set
  uint64_t last_live_frame = 0;
  uint32_t last_live_slot = 0;      // the slot the last frame was taken from and its sequence then,
  uint64_t last_live_sequence = 0;  // which tell whether the writer has moved past that frame
  double live_period = 1.0 / 60.0;
  DeckTile live_spare;  // receives the next live frame; swapped in only once the copy is known whole

  std::atomic<int32_t> pending{0};  // decode tasks submitted and not yet finished
  VideoTrackInfo track;
  int32_t mode = MODE_RGB;
  int32_t texture_count = 1;
  uint8_t texture_formats[2] = {0, 0};
  uint32_t padded_width = 0;
  uint32_t padded_height = 0;
  std::vector<DeckTile> tiles;
  std::vector<std::unique_ptr<Slot>> slots;  // never moved: decode tasks hold their slot
  int32_t current_frame = -1;                // the frame the tiles' textures hold
  int32_t last_shown_frame = -1;
  bool played_backwards = false;             // direction of the last schedule
  int32_t played_first = 0;                  // range [played_first, played_end) of the last schedule
  int32_t played_end = 1073741824;
  std::mutex error_lock;
  std::string error;
  std::string reported_error;

 private:
  bool open_movie(Gpu& gpu, const std::wstring& path, std::string& error);
  // Appends one slot; false when its texture buffers cannot be allocated.
  bool add_slot();
  void decode(Slot& slot, ThreadPool& pool);

  FileReader file_;  // the movie; decode tasks read it at once
  uint64_t file_size_ = 0;
};
