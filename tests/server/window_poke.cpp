// Plays the operator at the engine's output windows, for the end-to-end tests under Wine:
//   window_poke close     sends WM_CLOSE to the framed output window (its close box)
//   window_poke ctrl-f    clicks the framed output window, then presses Ctrl+F over it
//   window_poke visible   prints the number of visible output windows
// Exit code 0 when done, 2 when no such window exists.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

namespace {

std::vector<HWND> output_windows() {
  std::vector<HWND> found;
  HWND w = nullptr;
  while ((w = FindWindowExW(nullptr, w, L"NuvraPlayerEngineOutput", nullptr)) != nullptr) found.push_back(w);
  return found;
}

HWND framed_window() {
  for (HWND w : output_windows())
    if ((GetWindowLongW(w, GWL_STYLE) & WS_CAPTION) == WS_CAPTION && IsWindowVisible(w)) return w;
  return nullptr;
}

void send_key(WORD vk, bool up) {
  INPUT in = {};
  in.type = INPUT_KEYBOARD;
  in.ki.wVk = vk;
  in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(vk, MAPVK_VK_TO_VSC));
  in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
  SendInput(1, &in, sizeof in);
}

void send_click() {
  INPUT in[2] = {};
  in[0].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].type = INPUT_MOUSE;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(2, in, sizeof in[0]);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: window_poke close|ctrl-f|visible\n");
    return 1;
  }
  const std::wstring action = argv[1];
  if (action == L"visible") {
    int n = 0;
    for (HWND w : output_windows()) n += IsWindowVisible(w) ? 1 : 0;
    printf("%d\n", n);
    return 0;
  }
  HWND w = framed_window();
  if (!w) {
    fprintf(stderr, "no framed output window\n");
    return 2;
  }
  if (action == L"close") {
    PostMessageW(w, WM_CLOSE, 0, 0);
    return 0;
  }
  if (action == L"ctrl-f") {
    RECT r = {};
    GetWindowRect(w, &r);
    // Well inside the client area, below the caption.
    SetCursorPos((r.left + r.right) / 2, (r.top + r.bottom) / 2);
    Sleep(100);
    send_click();
    Sleep(300);
    send_key(VK_CONTROL, false);
    send_key('F', false);
    Sleep(400);
    send_key('F', true);
    send_key(VK_CONTROL, true);
    Sleep(100);
    return 0;
  }
  fprintf(stderr, "unknown action\n");
  return 1;
}
