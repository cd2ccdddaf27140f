#pragma once
// What the capture run loop says and how long it waits after each attempt at the card. Portable:
// the Windows loop does the attempt and follows the step this gives.
#include <cstdint>
#include <set>
#include <string>

#include "capture/capture_modes.h"
#include "capture/live_frame_writer.h"

enum class AttemptEnd {
  not_found,  // no device has the name or link
  cannot_open,  // no source reader
  refused,  // only formats the program cannot take
  no_fitting_mode,  // every mode is larger than a slot
  pass_ended,  // a capture pass ran and ended with `pass_result`
};

struct Attempt {
  AttemptEnd end = AttemptEnd::not_found;
  uint64_t now_ms = 0;
  std::set<std::string> refused;  // for `refused`
  uint32_t pass_result = 0;  // 0, 2 or 11, for `pass_ended`
  std::string pass_reason;  // why a pass that ended with 0 ended
};

struct RunStep {
  std::string status;  // empty: nothing to print
  uint32_t state = 0;  // capture state to write
  bool refusal_picture = false;  // publish the small black picture that marks a refused card
  uint32_t wait_ms = 0;
};

class RunLoopRules {
 public:
  // `device` is the device text as given, UTF-8.
  explicit RunLoopRules(std::string device) : device_(std::move(device)) {}

  RunStep after(const Attempt& attempt);

 private:
  std::string quoted() const { return "\"" + device_ + "\""; }

  std::string device_;
  int64_t last_state_ = -1;  // so that the first status of every kind is printed
  bool open_failing_ = false;
  uint64_t first_open_failure_ms_ = 0;
};

// The request a card is opened with: without a size or rate of its own, the card's current signal
// (what the show is sending it now) is asked for, whatever format was named.
ModeRequest request_for_card(const ModeRequest& asked, const ModeRequest& current);

// The small black picture that stands in the memory while a card is refused; rate and state stay.
void publish_refusal_picture(live::Writer& memory, int64_t qpc);
