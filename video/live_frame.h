#pragma once
// The live-frame memory "NPNI" version 3 that capture programs and NDI receivers fill and the engine
// reads: its layout, the reader's choice of frame and the writer's publication steps, all on a plain
// byte view so that both sides can be exercised without Windows.
//
// Another process writes this memory while we read it. There are no locks: each slot carries an
// odd/even sequence counter, and every access to a control word goes through std::atomic_ref with
// explicit acquire/release so that the pixels of a frame are never taken from a half-written slot.
#include <cstddef>
#include <cstdint>

constexpr uint32_t kLiveVersion = 3;
constexpr uint32_t kLiveHeaderBytes = 256;
constexpr uint32_t kLiveSlotCount = 3;
constexpr uint64_t kLiveSlotPixelBytes = 3840ull * 2160ull * 4ull;  // 33,177,600
constexpr uint64_t kLiveMemoryBytes = kLiveHeaderBytes + kLiveSlotCount * kLiveSlotPixelBytes;
constexpr uint64_t kLiveMaxPixels = 3840ull * 2160ull;
constexpr uint32_t kLiveStopWord = 0x53544F50;

struct LiveSlot {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t sequence = 0;      // odd while the writer changes the slot
  int64_t qpc = 0;            // performance counter at publication
  uint64_t frame_number = 0;  // 0 = never written
};

struct LiveHeader {
  char magic[4] = {};
  uint32_t version = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t published = 0;
  uint32_t rate_num = 0;
  uint32_t rate_den = 0;
  uint64_t reader_stamp = 0;
  uint32_t state = 0;
  uint32_t writer_pid = 0;
  uint64_t heartbeat = 0;
  uint64_t other_reader_stamp = 0;
  uint32_t newest_slot = 0;
  uint32_t format = 0;
  uint32_t accepted_formats = 0;
  uint32_t stop_request = 0;
  uint32_t stop_pid = 0;
  uint8_t reserved[44] = {};
  LiveSlot slots[kLiveSlotCount];
  uint8_t reserved_tail[32] = {};
};
static_assert(sizeof(LiveSlot) == 32, "a live slot record is 32 bytes");
static_assert(sizeof(LiveHeader) == kLiveHeaderBytes, "the live header is 256 bytes");
static_assert(offsetof(LiveHeader, accepted_formats) == 72, "layout of the live header");
static_assert(offsetof(LiveHeader, slots) == 128, "layout of the live header");

// Pixel format codes of the memory.
enum LiveFormat : uint32_t {
  LIVE_RGBA = 0,
  LIVE_BGRX = 1,
  LIVE_YUY2 = 2,
  LIVE_UYVY = 3,
  LIVE_NV12 = 4,
  LIVE_I420 = 5,
  LIVE_YV12 = 6,
  LIVE_BGRA = 7,
  LIVE_UYVA = 8,
};

// The mask the engine advertises: every code when the GPU samples B8G8R8X8, else the YUV codes only.
uint32_t live_accepted_mask(bool bgrx_sampled);

// Start of slot i's pixel area inside the mapped memory.
uint8_t* live_slot_pixels(uint8_t* memory, uint32_t slot);
const uint8_t* live_slot_pixels(const uint8_t* memory, uint32_t slot);

// Bytes a frame of this code and size occupies in a slot (64-bit, never overflows for 32-bit sizes).
uint64_t live_frame_bytes(uint32_t code, uint32_t width, uint32_t height);

// ---- reader side ----

void live_store_reader_stamp(LiveHeader& header, uint64_t tick_ms);
void live_store_accepted(LiveHeader& header, uint32_t mask);

// True when a writer has stamped the memory with "NPNI" and version 3.
bool live_writer_present(const LiveHeader& header);

// The source's frame period in seconds: rate_den / rate_num clamped to [1/240, 0.1], or 1/60 when
// either is 0.
double live_frame_period(const LiveHeader& header);

// Counter value before which a frame counts as old enough: now - (4 ms + one period), at least 0.
int64_t live_deadline(int64_t now, int64_t frequency, double period);

// Among complete slots (frame number set, sequence even): the newest published at or before the
// deadline, else the oldest. -1 when there is no complete slot.
int live_choose_slot(const LiveHeader& header, int64_t deadline);

// What the reader learnt of a slot before copying its pixels.
struct LiveFrameInfo {
  uint32_t slot = 0;
  uint64_t sequence = 0;
  uint64_t frame_number = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The format code of the frames in the slots (one for all three).
uint32_t live_current_format(const LiveHeader& header);

// The frame the reader took last and where it found it; frame_number 0: none yet.
struct LiveTaken {
  uint64_t frame_number = 0;
  uint32_t slot = 0;
  uint64_t sequence = 0;
};

// Whether a frame read from a slot comes after the one taken last. A number remembered from earlier
// means nothing once the writer has gone another way (a count that ran out and starts again at 1, a
// memory made anew, a number another program left in a slot), so the frames are ordered as the
// writer orders them now: while the frame taken is still in its slot, by the numbers the slots hold;
// once the writer has been at that slot again, it has moved past that frame and every complete slot
// is newer.
bool live_frame_is_new(const LiveHeader& header, const LiveFrameInfo& frame, const LiveTaken& last);

// Opens the read of a chosen slot: false when it is being written, is not newer than the frame taken
// last (live_frame_is_new) or has a size the engine does not take (0, a side above max_side, more
// than 3840 x 2160 pixels).
bool live_begin_read(const LiveHeader& header, uint32_t slot, const LiveTaken& last, uint32_t max_side,
                     LiveFrameInfo& info);

// After the copy: true when the writer left the slot alone meanwhile, so the copy is one whole frame.
bool live_end_read(const LiveHeader& header, const LiveFrameInfo& info);

// How the engine shows a frame of a given code.
enum class LivePath { rgba, bgrx, bgra, converted };
struct LiveRoute {
  LivePath path = LivePath::rgba;
  uint32_t code = 0;  // the code taken after fallbacks
};
LiveRoute live_route(uint32_t format, bool bgrx_sampled);

// ---- writer side ----

// Stamps a fresh or reused memory as ours; what a reader already wrote stays.
void live_writer_start(LiveHeader& header, uint32_t pid);

// A slot being written: its index and the frame number it will carry.
struct LiveWrite {
  uint32_t slot = 0;
  uint64_t frame_number = 0;
};

// Takes the oldest slot and makes its sequence odd. The caller then writes the pixels. When the
// frame count has run out it starts again at 1 and the other slots are retired (odd, number 0).
LiveWrite live_begin_write(LiveHeader& header);

// Completes the slot (sequence even again) and updates the header's newest-frame fields.
void live_end_write(LiveHeader& header, const LiveWrite& write, uint32_t format, uint32_t width,
                    uint32_t height, int64_t qpc, uint32_t rate_num, uint32_t rate_den);
