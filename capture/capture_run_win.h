#pragma once
// The capture program's main loop for a card: find it, open it, choose its mode, run a capture
// pass, report how it ended and try again, for the life of the process (the watchdog ends it).
#include <functional>
#include <string>

#include "capture/capture_modes.h"
#include "capture/live_frame_writer.h"

[[noreturn]] void run_capture(live::Writer& memory, uint32_t pid, const std::wstring& device,
                              const ModeRequest& request, const std::function<void(const std::string&)>& status);
