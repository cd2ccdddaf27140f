// The vertical-blank counter: on the system as it is (Wine offers no vertical-blank wait), and with
// driver entry points of our own that count, fail, or run flat out.
#include "video/screen_refresh_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "video/output_win.h"

namespace {

std::atomic<int> blank_interval_ms{5};  // < 0: every wait fails
std::atomic<int> adapters_closed{0};
std::atomic<int> waits{0};

LONG APIENTRY fake_open(void* args) {
  struct Args {
    HDC hdc;
    UINT adapter;
    LUID luid;
    UINT source;
  };
  auto* a = static_cast<Args*>(args);
  a->adapter = 7;
  a->source = 1;
  return 0;
}

LONG APIENTRY fake_wait(const void*) {
  waits.fetch_add(1);
  const int interval = blank_interval_ms.load();
  if (interval < 0) return static_cast<LONG>(0xC0000001);  // STATUS_UNSUCCESSFUL
  if (interval > 0) Sleep(static_cast<DWORD>(interval));
  return 0;
}

LONG APIENTRY fake_close(const void* args) {
  if (*static_cast<const UINT*>(args) == 7) adapters_closed.fetch_add(1);
  return 0;
}

const KmtFunctions kFake = {fake_open, fake_wait, fake_close};

class ScreenRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = create_output_window({100, 100, 420, 280}, false);
    ASSERT_NE(window, nullptr);
    pump_window_messages();
  }
  void TearDown() override {
    if (window) DestroyWindow(window);
  }
  // Waits up to a second for the counting thread to let go of its adapter.
  static bool adapter_closed_within_a_second(int expected) {
    for (int i = 0; i < 100 && adapters_closed.load() < expected; ++i) Sleep(10);
    return adapters_closed.load() >= expected;
  }
  HWND window = nullptr;
};

TEST_F(ScreenRefreshTest, WithoutTheSystemsVerticalBlankWaitOpenFailsCleanly) {
  const KmtFunctions& system = kmt_functions();
  EXPECT_NE(system.open_adapter_from_hdc, nullptr);
  EXPECT_NE(system.close_adapter, nullptr);
  if (system.wait_for_vertical_blank) GTEST_SKIP() << "this system has the vertical-blank wait";
  ScreenRefresh refresh;
  EXPECT_FALSE(refresh.open(window));
  EXPECT_EQ(refresh.shared, nullptr);
  EXPECT_EQ(refresh.hz, 0.0);
  EXPECT_EQ(refresh.wait(0), 0);
  EXPECT_EQ(refresh.wait(20), 0);
  EXPECT_FALSE(refresh.open(nullptr));
}

// A ScreenRefresh counting through the fake driver, as open() leaves it on a monitor with a rate.
bool start_fake(ScreenRefresh& refresh, HWND window) {
  refresh.shared = ScreenRefresh::start_counting(kFake, 7, 1);
  if (!refresh.shared) return false;
  MONITORINFOEXW monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  refresh.device = monitor.szDevice;
  refresh.hz = 60;
  return true;
}

TEST_F(ScreenRefreshTest, CountsBlanksAndResynchronisesOnReopen) {
  blank_interval_ms = 5;
  const int closed_before = adapters_closed.load();
  {
    ScreenRefresh refresh;
    ASSERT_TRUE(start_fake(refresh, window));
    EXPECT_GE(refresh.wait(200), 1);
    Sleep(60);
    EXPECT_GE(refresh.wait(0), 3) << "a late call answers at once with the refreshes it missed";

    // Reopening on the same monitor keeps the thread and counts from the current refresh.
    const auto thread_state = refresh.shared;
    Sleep(30);
    refresh.open(window);
    EXPECT_EQ(refresh.shared, thread_state);
    EXPECT_LE(refresh.wait(0), 1);
    EXPECT_EQ(refresh.hz, display_refresh_hz(window));
  }
  EXPECT_TRUE(adapter_closed_within_a_second(closed_before + 1)) << "closing lets the adapter go";
}

TEST_F(ScreenRefreshTest, WaitWithALimitGivesUpInTime) {
  blank_interval_ms = 200;  // blanks further apart than the limits below
  ScreenRefresh refresh;
  ASSERT_TRUE(start_fake(refresh, window));
  refresh.wait(1000);
  const ULONGLONG started = GetTickCount64();
  EXPECT_EQ(refresh.wait(0), 0) << "a limit of 0 only looks";
  EXPECT_EQ(refresh.wait(40), 0);
  EXPECT_LT(GetTickCount64() - started, 200u);
  refresh.close();
  blank_interval_ms = 5;
}

TEST_F(ScreenRefreshTest, EveryWaitFailingIsNotReportedAsSuccess) {
  blank_interval_ms = -1;
  const int closed_before = adapters_closed.load();
  const int waits_before = waits.load();
  EXPECT_EQ(ScreenRefresh::start_counting(kFake, 7, 1), nullptr);
  EXPECT_GT(waits.load(), waits_before) << "the driver was asked";
  EXPECT_TRUE(adapter_closed_within_a_second(closed_before + 1)) << "the failed counter lets its adapter go";
  blank_interval_ms = 5;
}

TEST_F(ScreenRefreshTest, ALongStallAnswersAtMostAThousand) {
  blank_interval_ms = 0;  // blanks as fast as the thread can count them
  ScreenRefresh refresh;
  ASSERT_TRUE(start_fake(refresh, window));
  refresh.wait(0);
  while (refresh.shared->count.load() < refresh.last_count + 5000) Sleep(1);
  EXPECT_EQ(refresh.wait(0), 1000);
  refresh.close();
  EXPECT_EQ(refresh.wait(0), 0);
  EXPECT_EQ(refresh.shared, nullptr);
  blank_interval_ms = 5;
}

}  // namespace
