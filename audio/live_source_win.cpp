// The capture thread's wake signal as a Win32 auto-reset event, so capture back-ends can wait on it
// beside their WASAPI events.
#include <windows.h>

#include "audio/live_source.h"

LiveWake::LiveWake() : event_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

LiveWake::~LiveWake() {
  if (event_) CloseHandle(static_cast<HANDLE>(event_));
}

void LiveWake::signal() {
  if (event_) SetEvent(static_cast<HANDLE>(event_));
}

void LiveWake::wait(unsigned ms) {
  if (event_)
    WaitForSingleObject(static_cast<HANDLE>(event_), ms);
  else
    Sleep(ms);
}
