#pragma once
// The reader's side of NPIA, an NDI receiver's sound ring in shared memory written by a program
// outside this system: a 64-byte header, then 96,000 stereo float frames. The writer makes the
// sequence odd while it changes the ring or the header fields after it. Portable, on a plain view,
// so that the capture thread and the tests read it alike.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "audio/live_source.h"

constexpr size_t kNpiaHeader = 64;
constexpr size_t kNpiaBytes = kNpiaHeader + static_cast<size_t>(kLiveRingFrames) * 8;

// Byte offsets of the header fields.
namespace npia {
constexpr size_t kMagic = 0, kVersion = 4, kRate = 8, kChannels = 12, kCapacity = 16, kTotal = 24, kTime = 32,
                 kSequence = 40, kJitter = 48;
}  // namespace npia

// Where the reader is in the writer's frames; kept across turns of one mapping.
struct NpiaCursor {
  uint64_t last = 0;  // the writer's total at the last frames taken
  bool have_last = false;
};

enum class NpiaTurnKind {
  no_header,    // not (yet) an NPIA ring of our layout
  writing,      // the sequence is odd
  nothing_new,  // no new frames, or the reader moved to the writer's position
  block,        // frames [0, n) of the buffer, the first heard at `start`
  torn,         // the writer changed the ring during the copy: taken again next turn
  dropped,      // the writer's time is unusable: its frames are skipped and become a gap
};

struct NpiaTurn {
  NpiaTurnKind kind = NpiaTurnKind::no_header;
  uint32_t frames = 0;
  double start = 0.0;   // now_seconds time of the block's first frame
  double jitter = 0.0;  // the writer's arrival jitter, as LiveSource::jitter takes it
};

// One look at the ring: copies what is new since `cursor` into `frames` (kept across turns, only
// grows) and moves the cursor.
NpiaTurn npia_turn(const uint8_t* view, NpiaCursor& cursor, std::vector<float>& frames);
