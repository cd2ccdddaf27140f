// The window procedure every output window shares, the process-wide window state it shares with the
// engine's loops, the Ctrl+F test and the monitor list.
#include <windows.h>

#include <atomic>
#include <utility>

#include "video/output_win.h"

namespace {

// Atomic, so these three flags can be set and read from different threads.
std::atomic<bool> server_mode{false};
// Nothing sets this back to false, so once quitting is asked for, pump_window_messages() keeps
// returning false.
std::atomic<bool> quit_requested{false};
std::atomic<bool> paused{false};

// Touched only on the thread that owns the output windows.
std::vector<HWND> closed_windows;
// Set by either mouse button and read by the Ctrl+F test.
HWND last_clicked = nullptr;
// True from the moment Ctrl+F is seen held until either key is seen up.
bool fullscreen_latch = false;
std::function<void()> move_redraw;
// Guards against re-entry: a redraw that dispatches messages could otherwise reach
// run_move_redraw() again through the timer.
bool in_move_redraw = false;

constexpr UINT_PTR kMoveTimer = 1;

// `data` carries the address of list_monitors()'s vector. A monitor whose details cannot be read
// is skipped, and TRUE keeps the enumeration going.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<MonitorEntry>*>(data);
  MONITORINFOEXW info = {};
  info.cbSize = sizeof(info);
  if (GetMonitorInfoW(monitor, &info)) {
    MonitorEntry entry;
    entry.rect = {info.rcMonitor.left, info.rcMonitor.top, info.rcMonitor.right, info.rcMonitor.bottom};
    entry.primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
    entry.device = info.szDevice;
    list->push_back(std::move(entry));
  }
  return TRUE;
}

}  // namespace

LRESULT CALLBACK output_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  const bool serving = server_mode.load();
  switch (message) {
    case WM_CLOSE:
      // The user never destroys an output window; its owner does.
      if (serving) {
        // WS_CAPTION is two style bits, so both are compared. Only framed windows are reported; a
        // close sent to a popup is dropped in server mode.
        if ((GetWindowLongW(hwnd, GWL_STYLE) & WS_CAPTION) == WS_CAPTION) closed_windows.push_back(hwnd);
      } else {
        quit_requested = true;
      }
      // Returning here keeps the message from DefWindowProcW, which would destroy the window.
      return 0;
    case WM_MOUSEACTIVATE:
      // The click does not activate the window but still arrives, so last_clicked is updated in
      // server mode too.
      if (serving) return MA_NOACTIVATE;
      break;
    case WM_KEYDOWN:
      if (!serving) {
        if (wparam == VK_ESCAPE) quit_requested = true;
        if (wparam == VK_SPACE) paused = !paused.load();
      }
      return 0;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
      last_clicked = hwnd;
      return 0;
    case WM_ENTERSIZEMOVE:
      // Windows runs its own loop while a window is dragged; the timer keeps the outputs drawn.
      SetTimer(hwnd, kMoveTimer, 10, nullptr);
      return 0;
    case WM_TIMER:
      if (wparam == kMoveTimer) {
        run_move_redraw();
        return 0;
      }
      break;
    case WM_SIZING:
    case WM_MOVING:
      run_move_redraw();
      // Windows still gets these messages for its default handling after the redraw.
      break;
    case WM_EXITSIZEMOVE:
      KillTimer(hwnd, kMoveTimer);
      run_move_redraw();
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

HWND create_output_window(const ScreenRect& rect, bool popup) {
  // Runs once per process; a failed registration is remembered and every later call returns null.
  static const bool registered = [] {
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = output_window_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = L"NuvraPlayerEngineOutput";
    return RegisterClassExW(&wc) != 0;
  }();
  if (!registered) return nullptr;

  // The styles are fixed here, so server mode has to be set before the window is made.
  const bool serving = server_mode.load();
  // A show's outputs must not steal the focus from the operator's application, nor hide behind it.
  const DWORD style = popup ? WS_POPUP : WS_OVERLAPPEDWINDOW;
  DWORD ex_style = 0;
  if (serving) ex_style = popup ? (WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW | WS_EX_TOPMOST) : (WS_EX_NOACTIVATE | WS_EX_TOPMOST);
  RECT area = {rect.left, rect.top, rect.right, rect.bottom};
  // Grows the rectangle by the frame and caption, so the client area ends up the size of `rect`.
  if (!popup) AdjustWindowRectEx(&area, style, FALSE, ex_style);
  HWND hwnd = CreateWindowExW(ex_style, L"NuvraPlayerEngineOutput", L"Nuvra Player output", style, area.left,
                              area.top, area.right - area.left, area.bottom - area.top, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  if (hwnd) ShowWindow(hwnd, serving ? SW_SHOWNOACTIVATE : SW_SHOW);
  return hwnd;
}

bool pump_window_messages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // PeekMessageW returns WM_QUIT like any other message, so it is noted here and the queue is
    // still emptied.
    if (msg.message == WM_QUIT) quit_requested = true;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return !quit_requested.load();
}

bool playback_paused() { return paused.load(); }

void set_server_mode(bool on) { server_mode = on; }

void set_move_redraw(std::function<void()> redraw) { move_redraw = std::move(redraw); }

void run_move_redraw() {
  if (!move_redraw || in_move_redraw) return;
  in_move_redraw = true;
  move_redraw();
  in_move_redraw = false;
}

std::vector<HWND> take_closed_windows() {
  std::vector<HWND> taken;
  // Swapping hands over the list and leaves an empty one, so each close is reported once.
  taken.swap(closed_windows);
  return taken;
}

bool fullscreen_key_over_output() {
  // Reads the keys themselves rather than messages, because in server mode the keyboard focus
  // normally stays with another application.
  const bool held = (GetAsyncKeyState(VK_CONTROL) & 0x8000) != 0 && (GetAsyncKeyState('F') & 0x8000) != 0;
  if (!held) {
    fullscreen_latch = false;
    return false;
  }
  if (fullscreen_latch) return false;
  // Latched before the cursor is tested, so a press made elsewhere is used up and does not count
  // if the cursor then moves over the output.
  fullscreen_latch = true;
  if (!last_clicked || !IsWindowVisible(last_clicked)) return false;
  POINT cursor;
  if (!GetCursorPos(&cursor)) return false;
  HWND under = WindowFromPoint(cursor);
  // The cursor may be over a child window, so its top-level ancestor is compared.
  return under && GetAncestor(under, GA_ROOT) == last_clicked;
}

std::vector<MonitorEntry> list_monitors() {
  std::vector<MonitorEntry> list;
  EnumDisplayMonitors(nullptr, nullptr, collect_monitor, reinterpret_cast<LPARAM>(&list));
  return list;
}
