#pragma once
// Counts the vertical blanks of one monitor, so that the engine can pace its loop by the screen's real
// refreshes and see how many went by between two of its frames. A time-critical thread of its own
// waits for each blank through the display driver's kernel thunk, counts it and signals an event;
// closing stops and joins it. Windows only.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

// The three gdi32 entry points, each null when the system lacks it (Wine has no vertical-blank wait).
struct KmtFunctions {
  using OpenAdapterFromHdc = LONG(APIENTRY*)(void* args);
  using WaitForVerticalBlankEvent = LONG(APIENTRY*)(const void* args);
  using CloseAdapter = LONG(APIENTRY*)(const void* args);
  OpenAdapterFromHdc open_adapter_from_hdc = nullptr;
  WaitForVerticalBlankEvent wait_for_vertical_blank = nullptr;
  CloseAdapter close_adapter = nullptr;
};

// Looked up once per process; thread-safe.
const KmtFunctions& kmt_functions();

class ScreenRefresh {
 public:
  struct Shared {
    Shared() = default;
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared();  // closes the adapter and the events
    uint32_t adapter = 0;
    uint32_t source_id = 0;
    HANDLE event = nullptr;
    HANDLE ended = nullptr;  // set by the counting thread as it leaves
    std::atomic<uint64_t> count{0};
    std::atomic<bool> stop{false};
    KmtFunctions functions;
  };

  ScreenRefresh() = default;
  ScreenRefresh(const ScreenRefresh&) = delete;
  ScreenRefresh& operator=(const ScreenRefresh&) = delete;
  ~ScreenRefresh();

  // True when the window's monitor's blanks are being counted and its rate is known. Reopening on the
  // same monitor keeps the thread and counts from the current refresh.
  bool open(HWND hwnd);
  void close();
  // Refreshes since the previous call (at most 1000), waiting up to limit_ms for one; 0 when none
  // came or when closed. A limit of 0 only looks.
  int64_t wait(uint32_t limit_ms);

  // Starts the counting thread on an opened adapter. False, with the thread joined and the adapter
  // closed, when no blank was counted within a quarter second: a driver whose every wait fails must
  // not pass for a working counter.
  bool start_counting(const KmtFunctions& kmt, uint32_t adapter, uint32_t source_id);

  std::shared_ptr<Shared> shared;
  std::wstring device;
  double hz = 0;
  uint64_t last_count = 0;

 private:
  std::thread counter_;
};
