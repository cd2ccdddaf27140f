#include "video/screen_refresh_win.h"

#include <windows.h>

#include <algorithm>
#include <thread>

#include "video/output_win.h"

namespace {

// mingw-w64 has no d3dkmthk.h; these are the layouts of the three calls' argument records.
using D3dkmtHandle = UINT;
struct OpenAdapterFromHdcArgs {
  HDC hdc;
  D3dkmtHandle adapter;
  LUID adapter_luid;
  UINT vidpn_source_id;
};
struct WaitForVerticalBlankArgs {
  D3dkmtHandle adapter;
  D3dkmtHandle device;
  UINT vidpn_source_id;
};
struct CloseAdapterArgs {
  D3dkmtHandle adapter;
};

// How long open() waits for the first counted blank before it calls the counter useless. Long
// enough for several refreshes at any rate a show runs at.
constexpr DWORD kFirstBlankMs = 250;
// How long close() waits for the counting thread to leave. A driver's wait ends at the next blank;
// one that never ends must not hold the show, so its thread is then left to itself.
constexpr DWORD kStopLimitMs = 1000;

template <class F>
F entry_point(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

const KmtFunctions& kmt_functions() {
  static const KmtFunctions table = [] {
    KmtFunctions t;
    HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
    if (!gdi) gdi = LoadLibraryW(L"gdi32.dll");
    if (!gdi) return t;
    t.open_adapter_from_hdc = entry_point<KmtFunctions::OpenAdapterFromHdc>(gdi, "D3DKMTOpenAdapterFromHdc");
    t.wait_for_vertical_blank =
        entry_point<KmtFunctions::WaitForVerticalBlankEvent>(gdi, "D3DKMTWaitForVerticalBlankEvent");
    t.close_adapter = entry_point<KmtFunctions::CloseAdapter>(gdi, "D3DKMTCloseAdapter");
    return t;
  }();
  return table;
}

ScreenRefresh::Shared::~Shared() {
  if (adapter != 0 && functions.close_adapter) {
    CloseAdapterArgs args = {adapter};
    functions.close_adapter(&args);
  }
  if (event) CloseHandle(event);
  if (ended) CloseHandle(ended);
}

ScreenRefresh::~ScreenRefresh() { close(); }

bool ScreenRefresh::open(HWND hwnd) {
  MONITORINFOEXW monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (!hwnd || !GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) {
    close();
    return false;
  }
  const double rate = display_refresh_hz(hwnd);
  if (shared && device == monitor.szDevice) {
    hz = rate;
    last_count = shared->count.load();
    return rate > 0;
  }
  close();
  const KmtFunctions& kmt = kmt_functions();
  if (!kmt.open_adapter_from_hdc || !kmt.wait_for_vertical_blank || !kmt.close_adapter || rate <= 0) return false;

  HDC dc = CreateDCW(nullptr, monitor.szDevice, nullptr, nullptr);
  if (!dc) return false;
  OpenAdapterFromHdcArgs opened = {};
  opened.hdc = dc;
  const LONG status = kmt.open_adapter_from_hdc(&opened);
  DeleteDC(dc);
  if (status != 0) return false;

  if (!start_counting(kmt, opened.adapter, opened.vidpn_source_id)) return false;
  device = monitor.szDevice;
  last_count = 0;
  hz = rate;
  return true;
}

bool ScreenRefresh::start_counting(const KmtFunctions& kmt, uint32_t adapter, uint32_t source_id) {
  close();
  auto state = std::make_shared<Shared>();
  state->functions = kmt;
  state->adapter = adapter;
  state->source_id = source_id;
  state->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  state->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!state->event || !state->ended || !kmt.wait_for_vertical_blank) return false;

  counter_ = std::thread([state] {
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    WaitForVerticalBlankArgs args = {state->adapter, 0, state->source_id};
    while (!state->stop.load()) {
      if (state->functions.wait_for_vertical_blank(&args) == 0) {
        state->count.fetch_add(1);
        SetEvent(state->event);
      } else {
        Sleep(5);
      }
    }
    SetEvent(state->ended);
  });
  shared = state;

  // A driver that offers the call but never completes a wait would leave the engine pacing on an
  // event that never comes; only a counter that has counted is reported as working.
  const ULONGLONG give_up = GetTickCount64() + kFirstBlankMs;
  while (state->count.load() == 0) {
    const ULONGLONG now = GetTickCount64();
    if (now >= give_up) break;
    WaitForSingleObject(state->event, static_cast<DWORD>(give_up - now));
  }
  if (state->count.load() == 0) {
    close();
    return false;
  }
  return true;
}

void ScreenRefresh::close() {
  if (counter_.joinable()) {
    shared->stop = true;
    if (WaitForSingleObject(shared->ended, kStopLimitMs) == WAIT_OBJECT_0)
      counter_.join();
    else
      counter_.detach();  // the thread keeps its own hold on the state
  }
  shared.reset();
  device.clear();
  hz = 0;
  last_count = 0;
}

int64_t ScreenRefresh::wait(uint32_t limit_ms) {
  if (!shared) return 0;
  uint64_t c = shared->count.load();
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  while (c == last_count) {
    if (limit_ms == 0) {
      if (WaitForSingleObject(shared->event, 0) == WAIT_OBJECT_0) c = shared->count.load();
      break;
    }
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) break;
    WaitForSingleObject(shared->event, static_cast<DWORD>(deadline - now));
    c = shared->count.load();
  }
  const int64_t seen = static_cast<int64_t>(std::min<uint64_t>(c - last_count, 1000));
  last_count = c;
  return seen;
}
