#pragma once
// The capture program's main loop for a card: find it, open it, choose its mode, run a capture
// pass, report how it ended and try again, until the watchdog sets `stop` (a manual-reset event).
#include <windows.h>

#include <functional>
#include <string>

#include "capture/capture_modes.h"
#include "capture/live_frame_writer.h"

void run_capture(live::Writer& memory, uint32_t pid, const std::wstring& device, const ModeRequest& request,
                 const std::function<void(const std::string&)>& status, HANDLE stop);
