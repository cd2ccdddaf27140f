// The vertical-blank counter: on the system as it is (Wine offers no vertical-blank wait), and with
// driver entry points of our own that count the blanks the test releases, fail, or run flat out.
#include "video/screen_refresh_win.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>

#include "video/output_win.h"

namespace {

// < 0: every wait fails; kReleased: a wait ends only on a blank the test released.
constexpr int kReleased = 1000000;
std::atomic<int> blank_interval_ms{5};
std::atomic<int> adapters_closed{0};
std::atomic<int> waits{0};
HANDLE released_blanks = CreateSemaphoreW(nullptr, 0, 1 << 20, nullptr);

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
  if (interval == kReleased) {
    // Like a driver, the wait comes back now and then without a blank, so the thread can be stopped.
    return WaitForSingleObject(released_blanks, 20) == WAIT_OBJECT_0 ? 0 : static_cast<LONG>(0xC0000001);
  }
  if (interval > 0) Sleep(static_cast<DWORD>(interval));
  return 0;
}

void release_blanks(int n) { ReleaseSemaphore(released_blanks, n, nullptr); }

// Waits, for as long as a busy machine may need, until the counting thread has counted `n` blanks.
bool counted(const ScreenRefresh& refresh, uint64_t n) {
  for (int i = 0; i < 2000 && refresh.shared->count.load() < n; ++i) Sleep(5);
  return refresh.shared->count.load() == n;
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
  if (!refresh.start_counting(kFake, 7, 1)) return false;
  MONITORINFOEXW monitor = {};
  monitor.cbSize = sizeof(monitor);
  GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  refresh.device = monitor.szDevice;
  refresh.hz = 60;
  return true;
}

TEST_F(ScreenRefreshTest, CountsBlanksAndResynchronisesOnReopen) {
  blank_interval_ms = kReleased;
  const int closed_before = adapters_closed.load();
  {
    ScreenRefresh refresh;
    release_blanks(1);
    ASSERT_TRUE(start_fake(refresh, window));
    EXPECT_EQ(refresh.wait(200), 1);
    release_blanks(3);
    ASSERT_TRUE(counted(refresh, 4));
    EXPECT_EQ(refresh.wait(0), 3) << "a late call answers at once with the refreshes it missed";
    EXPECT_EQ(refresh.wait(0), 0);

    // Reopening on the same monitor keeps the thread and counts from the current refresh.
    const auto thread_state = refresh.shared;
    release_blanks(2);
    ASSERT_TRUE(counted(refresh, 6));
    refresh.open(window);
    EXPECT_EQ(refresh.shared, thread_state);
    EXPECT_EQ(refresh.wait(0), 0);
    release_blanks(1);
    EXPECT_EQ(refresh.wait(5000), 1);
    EXPECT_EQ(refresh.hz, display_refresh_hz(window));
  }
  EXPECT_EQ(adapters_closed.load(), closed_before + 1) << "closing has stopped the thread and let the adapter go";
  blank_interval_ms = 5;
}

TEST_F(ScreenRefreshTest, WaitWithALimitGivesUpInTime) {
  blank_interval_ms = kReleased;  // no blank but the first before the limits below
  ScreenRefresh refresh;
  release_blanks(1);
  ASSERT_TRUE(start_fake(refresh, window));
  EXPECT_EQ(refresh.wait(1000), 1);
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
  ScreenRefresh refresh;
  EXPECT_FALSE(refresh.start_counting(kFake, 7, 1));
  EXPECT_EQ(refresh.shared, nullptr);
  EXPECT_GT(waits.load(), waits_before) << "the driver was asked";
  EXPECT_EQ(adapters_closed.load(), closed_before + 1) << "the failed counter has let its adapter go";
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
