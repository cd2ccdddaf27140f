#pragma once
// One capture pass: the chosen mode set on the card, the delivery format learnt from the engine's
// accepted-format mask, and every sample published into the live-frame memory until the card goes
// away, stops sending or the engine wants another format. Takes the reader and the memory from its
// caller, so that a stand-in reader can drive it without a card. Main thread only.
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "capture/capture_modes.h"
#include "capture/live_frame_writer.h"
#include "capture/pass_rules.h"
#include "capture/sample_waiter_win.h"

// The pass's times in milliseconds; tests shorten them.
struct PassLimits {
  uint32_t mask_wait = 1200;  // for an engine that has not said yet what it takes
  uint32_t mask_poll = 20;
  uint32_t recheck = 1000;  // how often the mask is looked at again while frames flow
  uint32_t no_frame = 10000;  // a card silent this long has gone away, even inside a read
  uint32_t answer_poll = 250;  // longest wait for a read's answer before looking around
};

struct PassContext {
  live::Writer& memory;
  uint32_t pid = 0;
  std::set<std::string>& ordinary_modes;  // modes taken as RGB32 because their card pads planar lines
  std::string& last_error;  // the failure of the latest pass that had one
  std::function<void(const std::string&)> status;
  PassLimits limits;
  HANDLE stop = nullptr;  // a manual-reset event the watchdog sets when the program is to end
};

struct PassOutcome {
  uint32_t result = 0;  // 0 the pass ended (look again), 2 unusable size, 11 mode or RGB32 cannot be set
  std::string reason;  // for 0: what ended it, in the words of the "went away" status
};

// `reader` answers through `waiter` (its asynchronous callback).
PassOutcome capture(IMFSourceReader* reader, SampleWaiter& waiter, const CaptureMode& mode, PassContext& context);

// The reader's current width, height and stride (the stride the delivery code implies when the type
// states none); false when the size is not one a slot can hold.
bool read_current_size(IMFSourceReader* reader, uint32_t code, FrameSize& size);
