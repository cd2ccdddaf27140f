/*
 * Keeps making attempts at one named card until the stop event is set. Each round looks the device
 * up afresh, opens a reader, picks a mode and hands over to capture(), noting in an Attempt how
 * far it got. RunLoopRules turns that Attempt into the status text, the state word, the refusal
 * picture and the wait before the next round.
 */
#include "capture/capture_run_win.h"

#include <windows.h>

#include <vector>

#include "capture/capture_pass_win.h"
#include "capture/capture_text.h"
#include "capture/media_devices_win.h"
#include "capture/run_loop_rules.h"

namespace {

// The device whose friendly name or symbolic link is the text, exactly; the others are let go.
Com<IMFActivate> find_device(const std::wstring& text) {
  for (Com<IMFActivate>& d : enum_video_devices()) {
    // Two cards of one model can share a friendly name; then the first one enumerated is taken,
    // and only the symbolic link tells them apart.
    if (get_string_attribute(d.get(), MF_DEVSOURCE_ATTRIBUTE_FRIENDLY_NAME) == text ||
        get_string_attribute(d.get(), MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_SYMBOLIC_LINK) == text)
      return d;
  }
  return {};
}

// The program lives for the process; these outlive every attempt at the card.
std::set<std::string> ordinary_modes;
std::string last_error;

}  // namespace

void run_capture(live::Writer& memory, uint32_t pid, const std::wstring& device_text, const ModeRequest& request,
                 const std::function<void(const std::string&)>& status, HANDLE stop) {
  RunLoopRules rules(to_utf8(device_text));
  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    Attempt attempt;
    Com<IMFActivate> device = find_device(device_text);
    Com<IMFMediaSource> source;
    Com<IMFSourceReader> reader;
    Com<SampleWaiter> waiter = SampleWaiter::create();
    if (!device) {
      attempt.end = AttemptEnd::not_found;
    } else if (!(reader = open_reader(device.get(), source, waiter.get()))) {
      attempt.end = AttemptEnd::cannot_open;
    } else {
      std::vector<CaptureMode> modes = list_modes(reader.get(), attempt.refused);
      const ModeRequest wanted = request_for_card(request, current_mode(reader.get()));
      // An empty list and a list without a fitting mode both give -1 here; the branches below keep
      // them apart as refused and no_fitting_mode.
      const int chosen = modes.empty() ? -1 : choose_mode(modes, wanted);
      if (modes.empty()) {
        attempt.end = AttemptEnd::refused;
      } else if (chosen < 0) {
        attempt.end = AttemptEnd::no_fitting_mode;
      } else {
        PassContext context{memory, pid, ordinary_modes, last_error, status, PassLimits(), stop};
        PassOutcome outcome = capture(reader.get(), *waiter.get(), modes[size_t(chosen)], context);
        attempt.end = AttemptEnd::pass_ended;
        attempt.pass_result = outcome.result;
        attempt.pass_reason = outcome.reason;
      }
    }
    // A stop that came during the attempt ends the loop before any status or state is written, so
    // a pass cut short by it is not reported as a failure.
    if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) {
      close_device(reader, source, device);
      return;
    }
    attempt.now_ms = GetTickCount64();
    const RunStep step = rules.after(attempt);
    if (!step.status.empty()) status(step.status);
    memory.set_state(step.state);
    if (step.refusal_picture) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      publish_refusal_picture(memory, now.QuadPart);
    }
    // Closed before the wait, so the card is not held while the loop sleeps.
    close_device(reader, source, device);
    // Waiting on the event instead of sleeping lets a stop cut the pause short; being
    // manual-reset, it is still set when the loop condition looks at it.
    WaitForSingleObject(stop, step.wait_ms);
  }
}
