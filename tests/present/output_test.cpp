// Outputs under Wine: a window output in the Xvfb display and offscreen outputs, their pacing and
// presents, and what Wine lacks (the frame-latency waitable object).
#include <windows.h>

#include <algorithm>
#include <cmath>

#include "base/clock.h"
#include "tests/gpu/gpu_test_util.h"
#include "video/output_win.h"

namespace {

void draw_grey(Gpu& gpu, Output& output, float level) {
  gpu.begin_target(output.target_view.get(), static_cast<uint32_t>(output.width), static_cast<uint32_t>(output.height), 1.0f);
  DrawItem item;
  item.mode = MODE_BLACK;
  item.opacity = level;  // black at this opacity over the cleared target
  gpu.draw(item);
}

TEST(Outputs, OffscreenOutputHoldsItsOwnRate) {
  Gpu& gpu = test_gpu();
  Output output;
  std::string error;
  ASSERT_TRUE(open_offscreen_output(gpu, 64, 36, 50.0, 0, "rate test", output, error)) << error;
  EXPECT_TRUE(output.offscreen);
  EXPECT_EQ(output.hwnd, nullptr);
  EXPECT_EQ(output.width, 64);
  EXPECT_EQ(output.hz, 50.0);
  // Wine's first draws compile and set up what they use; pace from a warm start.
  for (int i = 0; i < 3; ++i) {
    draw_grey(gpu, output, 0.5f);
    gpu.present(output);
  }
  output.next_due = 0;
  const double start = now_seconds();
  int presents = 0;
  // Time this thread got its turn after it was due (a busy machine wakes it late, or a present
  // overran the period): a late frame is not made up, so those frames are lost by design.
  double late = 0.0;
  while (now_seconds() - start < 2.0) {
    const double due = output.next_due == 0 ? now_seconds() : output.next_due;
    output.wait_turn();
    late += std::max(0.0, now_seconds() - due - 0.002);
    draw_grey(gpu, output, 0.5f);
    gpu.present(output);
    ++presents;
  }
  // 2 s at 50 Hz, the first frame due at once; never faster, and slower only by the frames lost late.
  EXPECT_GE(presents, 98 - static_cast<int>(std::ceil(late / 0.02))) << late << " s late";
  EXPECT_LE(presents, 102);
}

TEST(Outputs, OffscreenPacingStartsAtOnceAndDoesNotMakeUpMissedFrames) {
  Gpu& gpu = test_gpu();
  std::string error;
  for (double hz : {0.0, -5.0}) {
    Output output;
    ASSERT_TRUE(open_offscreen_output(gpu, 16, 16, hz, 0, "default rate", output, error)) << error;
    EXPECT_EQ(output.hz, 60.0) << hz;
  }
  Output output;
  ASSERT_TRUE(open_offscreen_output(gpu, 16, 16, 100.0, 0, "late", output, error)) << error;
  // What the schedule decides is checked on every try, against the moments just before and after the
  // call. How long a call took also depends on when a busy machine lets the thread run again, so that
  // is judged by the quickest of several tries: a call that waited without cause slows them all.
  constexpr double kPeriod = 0.01, kEps = 1e-6;
  double fresh = 1e9, late = 1e9, period = 1e9;
  for (int i = 0; i < 8; ++i) {
    output.next_due = 0;  // the owner asks for a fresh schedule
    double t = now_seconds();
    output.wait_turn();
    double after = now_seconds();
    fresh = std::min(fresh, after - t);
    EXPECT_GE(output.next_due - kPeriod, t - kEps) << "the first frame is due at once";
    EXPECT_LE(output.next_due - kPeriod, after + kEps) << "the first frame is due at once";

    Sleep(100);  // ten periods late
    t = now_seconds();
    output.wait_turn();
    after = now_seconds();
    late = std::min(late, after - t);
    // The clock restarts at the late call: the missed frames are not made up.
    EXPECT_GE(output.next_due, t) << "try " << i;
    EXPECT_LE(output.next_due, after) << "try " << i;
    const double restart = output.next_due;
    output.wait_turn();
    output.wait_turn();
    const double done = now_seconds();
    EXPECT_GE(done - restart, kPeriod - kEps) << "one period after the late call, never sooner";
    period = std::min(period, done - restart);
  }
  EXPECT_LT(fresh, 0.005) << "the first frame is due at once";
  EXPECT_LT(late, 0.005) << "a late call returns at once";
  EXPECT_LT(period, 2 * kPeriod) << "one period after the late call, not two";
}

TEST(Outputs, OffscreenOutputHoldsWhatWasDrawn) {
  Gpu& gpu = test_gpu();
  Output output;
  std::string error;
  ASSERT_TRUE(open_offscreen_output(gpu, 32, 8, 60.0, 1, "pixels", output, error)) << error;
  gpu.begin_target(output.target_view.get(), 32, 8, 1.0f);
  DrawItem card;
  card.mode = MODE_CARD;
  card.uv_scale = {32.0f, 8.0f};
  gpu.draw(card);
  gpu.present(output);  // returns once the GPU has finished the frame
  const std::vector<uint8_t> pixels = read_back(gpu, output.offscreen_texture.get(), 32, 8);
  EXPECT_TRUE(pixel_near(pixels, 32, 5, 5, {33, 33, 33, 255}, 1));
  EXPECT_TRUE(pixel_near(pixels, 32, 0, 5, {255, 0, 0, 255}, 0));
}

TEST(Outputs, WindowOutputPresentsAndItsCloseBoxIsReported) {
  Gpu& gpu = test_gpu();
  set_server_mode(true);
  std::string error;
  HWND hwnd = nullptr;
  {
    Output output;
    ASSERT_TRUE(open_window_output(gpu, {40, 40, 360, 220}, false, 1, true, "window 1", output, error)) << error;
    hwnd = output.hwnd;
    ASSERT_NE(hwnd, nullptr);
    EXPECT_TRUE(output.swap_chain);
    EXPECT_TRUE(output.target_view);
    EXPECT_EQ(output.width, 320);
    EXPECT_EQ(output.height, 180);
    EXPECT_EQ(output.sync_interval, 1);
    EXPECT_FALSE(output.offscreen);
    // Wine's swap chains have no frame-latency waitable object: the output then paces otherwise and
    // wait_turn returns at once.
    const double t = now_seconds();
    for (int i = 0; i < 30; ++i) {
      output.wait_turn();
      draw_grey(gpu, output, (i % 2) ? 0.2f : 0.8f);
      gpu.present(output);
      pump_window_messages();
    }
    if (!output.waitable) {
      EXPECT_LT(now_seconds() - t, 5.0);
    }

    take_closed_windows();
    SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    pump_window_messages();
    EXPECT_EQ(take_closed_windows(), std::vector<HWND>{hwnd});
    EXPECT_TRUE(IsWindow(hwnd));

    Output popup;
    ASSERT_TRUE(open_window_output(gpu, {0, 0, 200, 100}, true, 0, false, "popup", popup, error)) << error;
    EXPECT_TRUE(popup.popup);
    EXPECT_EQ(popup.waitable, nullptr);
    draw_grey(gpu, popup, 0.5f);
    gpu.present(popup);
    const HWND popup_window = popup.hwnd;
    popup.release();
    EXPECT_FALSE(IsWindow(popup_window));
    EXPECT_FALSE(popup.swap_chain);
    EXPECT_FALSE(popup.target_view);
  }
  EXPECT_FALSE(IsWindow(hwnd)) << "the output's owner destroys its window";
}

TEST(Outputs, RefreshRateOfAWindowsMonitor) {
  EXPECT_EQ(display_refresh_hz(nullptr), 0.0);
  HWND hwnd = create_output_window({10, 10, 100, 100}, false);
  ASSERT_NE(hwnd, nullptr);
  const double hz = display_refresh_hz(hwnd);
  EXPECT_GE(hz, 0.0);  // Wine under Xvfb reports no rate: 0
  EXPECT_LT(hz, 1000.0);
  DestroyWindow(hwnd);
}

}  // namespace
