#pragma once
// The writer's side of the live-frame memory ("NPNI", version 3) on a plain byte view, so that the
// same code runs on a file mapping in the program and on a buffer in the tests.
//
// No lock or event guards the memory: each slot's sequence is odd while the slot is written and even
// when it is whole, and a reader keeps a copy only when the sequence was even and unchanged around it.
// Every slot also records its own format code (offset 84 + 4 x slot), and when the format changes
// the older slots are made odd first, so a reader that trusts the header's one format field never
// pairs old pixels with the new code.
#include <atomic>
#include <cstdint>

namespace live {

constexpr uint64_t kHeaderBytes = 256;
constexpr uint64_t kSlotBytes = 3840ull * 2160ull * 4ull;
constexpr uint64_t kMemoryBytes = kHeaderBytes + 3 * kSlotBytes;  // 99,533,056
constexpr uint32_t kMagic = 0x494E504Eu;  // the bytes "NPNI"
constexpr uint32_t kVersion = 3;
constexpr uint32_t kStopWord = 0x53544F50u;

// Header fields (offsets in bytes).
constexpr uint32_t kOffMagic = 0, kOffVersion = 4, kOffWidth = 8, kOffHeight = 12, kOffPublished = 16,
                   kOffRateNum = 24, kOffRateDen = 28, kOffReaderStamp = 32, kOffState = 40, kOffWriterPid = 44,
                   kOffHeartbeat = 48, kOffOtherReaderStamp = 56, kOffNewestSlot = 64, kOffFormat = 68,
                   kOffAcceptedFormats = 72, kOffStopRequest = 76, kOffStopPid = 80, kOffSlotFormat = 84,
                   kOffSlots = 128;
// Slot record fields, relative to 128 + 32 x slot.
constexpr uint32_t kSlotRecordBytes = 32, kSlotWidth = 0, kSlotHeight = 4, kSlotSequence = 8, kSlotQpc = 16,
                   kSlotFrameNumber = 24;

// Capture states.
constexpr uint32_t kStateLooking = 0, kStateDelivering = 1, kStateNoFittingMode = 2, kStateRefused = 10,
                   kStateCannotOpen = 11;

// Format codes the capture program writes.
constexpr uint32_t kCodeRgba = 0, kCodeBgrx = 1, kCodeYuy2 = 2, kCodeUyvy = 3, kCodeNv12 = 4, kCodeI420 = 5,
                   kCodeYv12 = 6;

// Bytes of one frame in a slot; 0 for a code the capture program never writes. 64-bit so that no
// size from a card can wrap.
uint64_t frame_bytes(uint32_t code, uint32_t width, uint32_t height);

// Slot that the next frame overwrites: the one with the smallest frame number, ties to the lower index.
uint32_t oldest_slot(const uint64_t frame_numbers[3]);

struct FrameInfo {
  uint32_t code = kCodeRgba;
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t qpc = 0;  // publication time, QueryPerformanceCounter ticks
  bool rate_and_state = true;  // false for the refusal picture: rate and state stay as they are
  uint32_t rate_num = 0;
  uint32_t rate_den = 0;
};

class Writer {
 public:
  // `memory` is the whole mapping (kMemoryBytes, 8-byte aligned).
  explicit Writer(void* memory) : base_(static_cast<uint8_t*>(memory)) {}

  // Magic, version, state 0 and the process id; everything else stays as a reader may have left it.
  void stamp(uint32_t pid);
  void set_state(uint32_t state) { store32(kOffState, state); }
  void write_heartbeat(uint64_t ms) { store64(kOffHeartbeat, ms); }

  uint32_t accepted_formats() const { return load32(kOffAcceptedFormats); }
  uint64_t reader_stamp() const { return load64(kOffReaderStamp); }
  uint64_t other_reader_stamp() const { return load64(kOffOtherReaderStamp); }
  bool stop_requested(uint32_t pid) const {
    return load32(kOffStopRequest) == kStopWord && load32(kOffStopPid) == pid;
  }

  // Publishes one frame; `fill(uint8_t* pixels)` writes its rows tightly packed into the slot.
  // False (nothing written) when the frame does not fit a slot or the code is not one we write.
  template <class Fill>
  bool publish(const FrameInfo& frame, Fill&& fill) {
    uint64_t bytes = frame_bytes(frame.code, frame.width, frame.height);
    if (bytes == 0 || bytes > kSlotBytes) return false;
    Open open = open_slot(frame.code);
    fill(open.pixels);
    close_slot(open, frame);
    return true;
  }

  uint8_t* base() const { return base_; }

 private:
  struct Open {
    uint32_t slot = 0;
    uint64_t frame_number = 0;
    uint64_t sequence = 0;  // the odd value stored while the slot is written
    uint8_t* pixels = nullptr;
  };
  Open open_slot(uint32_t code);
  void close_slot(const Open& open, const FrameInfo& frame);

  uint32_t load32(uint32_t off) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + off)).load(std::memory_order_acquire);
  }
  uint64_t load64(uint32_t off) const {
    return std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base_ + off)).load(std::memory_order_acquire);
  }
  void store32(uint32_t off, uint32_t v, std::memory_order o = std::memory_order_release) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(base_ + off)).store(v, o);
  }
  void store64(uint32_t off, uint64_t v, std::memory_order o = std::memory_order_release) {
    std::atomic_ref<uint64_t>(*reinterpret_cast<uint64_t*>(base_ + off)).store(v, o);
  }
  static uint32_t slot_field(uint32_t slot, uint32_t field) { return kOffSlots + kSlotRecordBytes * slot + field; }

  uint8_t* base_;
};

enum class WatchdogVerdict { keep_running, stop_requested, nobody_wants };

// One look of the watchdog. A reader stamp keeps the program wanted while it is younger than
// `idle_exit` seconds (a stamp from the future counts as fresh); idleness stops the program only
// once it has lived `grace` seconds.
WatchdogVerdict watchdog_verdict(const Writer& memory, uint32_t pid, uint64_t now_ms, uint64_t start_ms,
                                 double idle_exit, double grace);

}  // namespace live
