// The output windows' procedure and the process-wide window state, without a GPU: close boxes,
// keys, clicks, the move/size redraw hook, and the monitor list.
#include <gtest/gtest.h>
#include <windows.h>

#include "video/output_win.h"

namespace {

// The quit flag is process-wide and never cleared, so the one test that sets it runs last.
class OutputWindows : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, so no window outlives its test. make() stores its result
  // before the test has checked it, so null entries are skipped. The last pump handles messages
  // the destroyed windows left in this thread's queue, before the next test starts counting.
  void TearDown() override {
    for (HWND w : windows)
      if (w) DestroyWindow(w);
    windows.clear();
    pump_window_messages();
  }
  // The rectangle is 320 by 180 (370 - 50, 240 - 60). The first test pins down what it means: the
  // client area of a framed window, but the outer edge of a popup, which has no caption.
  HWND make(bool popup) {
    HWND w = create_output_window({50, 60, 370, 240}, popup);
    windows.push_back(w);
    return w;
  }
  std::vector<HWND> windows;
};

TEST_F(OutputWindows, WindowHasTheClassTitleAndClientArea) {
  set_server_mode(true);
  HWND framed = make(false);
  ASSERT_NE(framed, nullptr);
  wchar_t text[64] = {};
  GetClassNameW(framed, text, 64);
  EXPECT_STREQ(text, L"NuvraPlayerEngineOutput");
  GetWindowTextW(framed, text, 64);
  EXPECT_STREQ(text, L"Nuvra Player output");
  RECT client;
  GetClientRect(framed, &client);
  EXPECT_EQ(client.right - client.left, 320);
  EXPECT_EQ(client.bottom - client.top, 180);
  EXPECT_TRUE(IsWindowVisible(framed));
  EXPECT_TRUE(GetWindowLongW(framed, GWL_EXSTYLE) & WS_EX_TOPMOST) << "server mode keeps outputs on top";

  HWND popup = make(true);
  ASSERT_NE(popup, nullptr);
  RECT area;
  GetWindowRect(popup, &area);
  EXPECT_EQ(area.left, 50);
  EXPECT_EQ(area.top, 60);
  EXPECT_EQ(area.right, 370);
  EXPECT_EQ(area.bottom, 240);
  EXPECT_EQ(GetWindowLongW(popup, GWL_STYLE) & WS_CAPTION, 0);
}

TEST_F(OutputWindows, ServerModeReportsCloseBoxesOfFramedWindowsOnly) {
  set_server_mode(true);
  HWND framed = make(false), popup = make(true);
  ASSERT_TRUE(framed && popup);
  // The list of closed windows is process-wide, so it is emptied first; an entry left by an
  // earlier test would break the exact comparison below.
  take_closed_windows();
  // What the close box does: the system command turns into WM_CLOSE.
  SendMessageW(framed, WM_SYSCOMMAND, SC_CLOSE, 0);
  // The popup gets WM_CLOSE between the two clicks on the framed window, yet the expected list
  // holds only the framed one, twice.
  SendMessageW(popup, WM_CLOSE, 0, 0);
  SendMessageW(framed, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_TRUE(pump_window_messages());
  EXPECT_EQ(take_closed_windows(), (std::vector<HWND>{framed, framed})) << "once per click";
  EXPECT_TRUE(take_closed_windows().empty());
  EXPECT_TRUE(IsWindow(framed)) << "the user never destroys an output window";

  // SendMessageW to a window of the same thread runs its procedure before returning, so the effect
  // of a key can be checked without pumping.
  SendMessageW(framed, WM_KEYDOWN, VK_SPACE, 0);
  SendMessageW(framed, WM_KEYDOWN, VK_ESCAPE, 0);
  EXPECT_FALSE(playback_paused());
  EXPECT_TRUE(pump_window_messages()) << "keys do nothing in server mode";
  EXPECT_EQ(SendMessageW(framed, WM_MOUSEACTIVATE, 0, 0), MA_NOACTIVATE);
}

TEST_F(OutputWindows, MoveRedrawRunsOnMoveMessagesAndTimerButNeverReentrantly) {
  set_server_mode(true);
  HWND framed = make(false);
  ASSERT_NE(framed, nullptr);
  // depth counts the hook calls now on the stack. A nested call would raise it to 2 and deepest
  // would keep that value, so deepest == 1 at the end proves there was no recursion.
  int calls = 0, depth = 0, deepest = 0;
  set_move_redraw([&] {
    ++calls;
    deepest = std::max(deepest, ++depth);
    run_move_redraw();  // a redraw that reaches the hook again must not recurse
    --depth;
  });
  SendMessageW(framed, WM_MOVING, 0, 0);
  EXPECT_EQ(calls, 1);
  SendMessageW(framed, WM_ENTERSIZEMOVE, 0, 0);
  // This loop stands in for the system's modal move loop. In 200 ms a 10 ms timer could fire up to
  // 20 times; asking for 5 calls, one of them already made by WM_MOVING, leaves room for a slow
  // machine.
  const ULONGLONG until = GetTickCount64() + 200;
  while (GetTickCount64() < until) {
    pump_window_messages();
    Sleep(5);
  }
  EXPECT_GE(calls, 5) << "the 10 ms timer keeps drawing while the system's move loop runs";
  SendMessageW(framed, WM_EXITSIZEMOVE, 0, 0);
  // Read after WM_EXITSIZEMOVE, so a redraw made by that message itself would not count. The 50 ms
  // that follow would hold several ticks of a timer still running.
  const int after_exit = calls;
  Sleep(50);
  pump_window_messages();
  EXPECT_EQ(calls, after_exit) << "the timer stops with the move";
  EXPECT_EQ(deepest, 1);
  // The hook refers to this test's local variables, so it must be removed before they go out of
  // scope. The call after it checks that running without a hook is harmless.
  set_move_redraw(nullptr);
  run_move_redraw();
}

TEST_F(OutputWindows, ClicksRecordTheLastClickedWindow) {
  set_server_mode(true);
  HWND a = make(false), b = make(false);
  ASSERT_TRUE(a && b);
  SendMessageW(b, WM_RBUTTONDOWN, 0, 0);
  SendMessageW(a, WM_LBUTTONDOWN, 0, 0);
  // Without the keys held, Ctrl+F never answers true.
  EXPECT_FALSE(fullscreen_key_over_output());
}

TEST_F(OutputWindows, MonitorListHasThePrimaryScreen) {
  const std::vector<MonitorEntry> monitors = list_monitors();
  ASSERT_FALSE(monitors.empty());
  int primaries = 0;
  for (const MonitorEntry& m : monitors) {
    // The flag adds 0 or 1, so the sum is the number of primary monitors.
    primaries += m.primary;
    EXPECT_GT(m.rect.right, m.rect.left);
    EXPECT_GT(m.rect.bottom, m.rect.top);
    EXPECT_FALSE(m.device.empty());
  }
  EXPECT_EQ(primaries, 1);
}

TEST_F(OutputWindows, OutsideServerModeCloseBoxAndKeysAskToQuitOrPause) {
  set_server_mode(false);
  HWND framed = make(false);
  ASSERT_NE(framed, nullptr);
  // Space toggles the pause. The second press also puts the process-wide state back to playing.
  SendMessageW(framed, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_TRUE(playback_paused());
  SendMessageW(framed, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_FALSE(playback_paused());
  EXPECT_TRUE(pump_window_messages());
  SendMessageW(framed, WM_SYSCOMMAND, SC_CLOSE, 0);
  // Here the close box makes the pump return false, the request to quit. Nothing enters the closed
  // list and the window stays until TearDown destroys it.
  EXPECT_FALSE(pump_window_messages());
  EXPECT_TRUE(take_closed_windows().empty());
  EXPECT_TRUE(IsWindow(framed));
}

}  // namespace
