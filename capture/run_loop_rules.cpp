/*
 * Turns the outcome of each attempt at the card into a status text, a state and a wait.
 * RunLoopRules remembers the last state and when opening began to fail, so `after` has to be
 * called once per attempt, in order. The two free functions choose the mode to ask for and publish
 * the picture for a refused card.
 */
#include "capture/run_loop_rules.h"

#include <cstring>

RunStep RunLoopRules::after(const Attempt& a) {
  RunStep step;
  // Repeated identical failures are reported once per series.
  auto once = [&](uint32_t state, std::string text) {
    step.state = state;
    // Only the state is compared, not the text: a refusal with other format names right after a
    // refusal stays silent.
    if (last_state_ != int64_t(state)) step.status = std::move(text);
    last_state_ = state;
  };
  switch (a.end) {
    case AttemptEnd::not_found:
      once(live::kStateLooking, "looking for " + quoted());
      step.wait_ms = 1000;
      break;
    case AttemptEnd::cannot_open:
      once(live::kStateCannotOpen, "cannot open " + quoted() + " (another program may be using it)");
      // The clock starts at the first failure and only an ended pass resets it. With a first
      // failure at 10000, an attempt at 15999 waits 250 ms and one at 16000 waits 3000 ms.
      if (!open_failing_) {
        open_failing_ = true;
        first_open_failure_ms_ = a.now_ms;
      }
      // A card that another program holds is often let go soon: try hard for a few seconds.
      step.wait_ms = a.now_ms - first_open_failure_ms_ < 6000 ? 250 : 3000;
      break;
    case AttemptEnd::refused: {
      std::string names;
      for (const std::string& n : a.refused) names += (names.empty() ? "" : ", ") + n;
      once(live::kStateRefused, "refused: " + quoted() + " only sends compressed video (" + names +
                                    "); Nuvra Player takes uncompressed and MJPEG");
      step.refusal_picture = true;
      step.wait_ms = 10000;
      break;
    }
    case AttemptEnd::no_fitting_mode:
      once(live::kStateNoFittingMode, "every mode of " + quoted() + " is larger than 3840x2160");
      step.wait_ms = 10000;
      break;
    case AttemptEnd::pass_ended:
      step.state = a.pass_result;
      // This does not go through `once`, so every ended pass is reported, even when the same
      // result repeats.
      last_state_ = a.pass_result;
      open_failing_ = false;
      if (a.pass_result == 0) {
        step.status = "the device went away (" + a.pass_reason + "), looking again";
        step.wait_ms = 1000;
      } else {
        step.status = "the device stopped";
        step.wait_ms = 3000;
      }
      break;
  }
  return step;
}

ModeRequest request_for_card(const ModeRequest& asked, const ModeRequest& current) {
  // A format alone does not count as a request: asking for just NV12 on a card now at 1920x1080
  // yields that size and rate with no format.
  if (asked.width != 0 || asked.height != 0 || asked.fps > 0 || current.width == 0) return asked;
  ModeRequest out = current;
  out.format.clear();
  return out;
}

void publish_refusal_picture(live::Writer& memory, int64_t qpc) {
  live::FrameInfo frame;
  frame.code = live::kCodeRgba;
  frame.width = 16;
  frame.height = 9;
  frame.qpc = qpc;
  frame.rate_and_state = false;
  // The 576 bytes must match the width and height set above.
  memory.publish(frame, [](uint8_t* pixels) { std::memset(pixels, 0, 16 * 9 * 4); });
}
