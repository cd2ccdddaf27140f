// Opening, pacing, presenting and closing outputs, and the refresh rate of a window's monitor.
#include "video/output_win.h"

#include <windows.h>

#include <d3d11.h>
#include <dxgi1_3.h>

#include <algorithm>
#include <cwchar>
#include <vector>

#include "base/clock.h"
#include "base/com_ptr_win.h"
#include "video/gpu_win.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// One waitable timer per pacing thread, made on first use and closed when the thread ends.
struct PacingTimer {
  // Null until the first get(), and still null if Windows refuses both kinds of timer.
  HANDLE handle = nullptr;
  // Set even when creation fails, so a thread without a timer does not try again on every frame.
  bool made = false;
  ~PacingTimer() {
    if (handle) CloseHandle(handle);
  }
  HANDLE get() {
    if (!made) {
      made = true;
      handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
      // A Windows without high-resolution timers refuses the flag above, so an ordinary timer is
      // tried. If that fails too, wait_turn() gets null and spins for the whole wait.
      if (!handle) handle = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_MANUAL_RESET, TIMER_ALL_ACCESS);
    }
    return handle;
  }
};

}  // namespace

Output::~Output() { release(); }

// Handles are nulled once closed, so a second call, or the destructor running after an explicit
// release, closes nothing twice.
void Output::release() {
  // The view holds a reference to the back buffer, so it goes before the swap chain, and both go
  // before the window they present to.
  target_view.reset();
  swap_chain.reset();
  if (waitable) CloseHandle(waitable);
  waitable = nullptr;
  if (hwnd) DestroyWindow(hwnd);
  hwnd = nullptr;
  done_query.reset();
  offscreen_texture.reset();
}

// On failure the window and whatever else was made stay in `output`, and its release() or
// destructor frees them.
bool open_window_output(Gpu& gpu, const ScreenRect& rect, bool popup, uint8_t sync_interval,
                        bool waitable_allowed, const std::string& name, Output& output,
                        std::string& error) {
  output.hwnd = create_output_window(rect, popup);
  if (!output.hwnd) {
    error = "cannot create the output window";
    return false;
  }
  RECT client = {};
  // The buffers take the client size Windows really gave the window, which can differ from the
  // size asked for.
  GetClientRect(output.hwnd, &client);
  output.width = client.right - client.left;
  output.height = client.bottom - client.top;
  output.sync_interval = sync_interval;
  output.popup = popup;
  output.name = name;

  // The waitable object is used only when each present is tied to one refresh; with any other
  // interval wait_turn() returns at once for a window.
  const bool want_waitable = sync_interval == 1 && waitable_allowed;
  DXGI_SWAP_CHAIN_DESC1 desc = {};
  desc.Width = static_cast<UINT>(output.width);
  desc.Height = static_cast<UINT>(output.height);
  desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // Flip-model swap chains refuse multisampled buffers and need at least two of them.
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 2;
  desc.Scaling = DXGI_SCALING_STRETCH;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  desc.AlphaMode = DXGI_ALPHA_MODE_IGNORE;
  // The flag has to be given at creation; the waitable object cannot be had from a chain made
  // without it.
  desc.Flags = want_waitable ? DXGI_SWAP_CHAIN_FLAG_FRAME_LATENCY_WAITABLE_OBJECT : 0;
  if (!gpu.factory || !gpu.device ||
      FAILED(gpu.factory->CreateSwapChainForHwnd(gpu.device.get(), output.hwnd, &desc, nullptr, nullptr,
                                                 output.swap_chain.put()))) {
    error = "cannot create the swap chain for " + name;
    return false;
  }
  // Otherwise DXGI would answer Alt+Enter by switching the window to full screen itself.
  gpu.factory->MakeWindowAssociation(output.hwnd, DXGI_MWA_NO_ALT_ENTER);

  if (want_waitable) {
    // Without IDXGISwapChain2 (Wine) the output simply paces without the waitable object.
    ComPtr<IDXGISwapChain2> chain2;
    if (SUCCEEDED(output.swap_chain->QueryInterface(__uuidof(IDXGISwapChain2),
                                                    reinterpret_cast<void**>(chain2.put())))) {
      // With one frame allowed in the queue, wait_turn() holds the next frame back until the last
      // one has been taken, which keeps latency low.
      chain2->SetMaximumFrameLatency(1);
      // The caller owns this handle, so release() must close it.
      output.waitable = chain2->GetFrameLatencyWaitableObject();
    }
  }

  // Only the view is kept. In Direct3D 11 buffer 0 stands for the current back buffer, so one view
  // serves every frame.
  ComPtr<ID3D11Texture2D> buffer;
  const bool have_buffer =
      SUCCEEDED(output.swap_chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(buffer.put())));
  const bool have_view = have_buffer && SUCCEEDED(gpu.device->CreateRenderTargetView(buffer.get(), nullptr,
                                                                                     output.target_view.put()));
  if (!have_view) {
    error = "cannot use the swap chain of " + name;
    return false;
  }
  return true;
}

bool open_offscreen_output(Gpu& gpu, uint32_t width, uint32_t height, double hz, uint8_t sync_interval,
                           const std::string& name, Output& output, std::string& error) {
  const D3D11_TEXTURE2D_DESC desc =
      texture_desc(width, height, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_USAGE_DEFAULT, D3D11_BIND_RENDER_TARGET);
  D3D11_QUERY_DESC query = {};
  // An event query reports when the GPU has finished the work issued before it; present() waits on
  // it in place of a swap chain.
  query.Query = D3D11_QUERY_EVENT;
  if (!gpu.device || FAILED(gpu.device->CreateTexture2D(&desc, nullptr, output.offscreen_texture.put())) ||
      FAILED(gpu.device->CreateRenderTargetView(output.offscreen_texture.get(), nullptr, output.target_view.put())) ||
      FAILED(gpu.device->CreateQuery(&query, output.done_query.put()))) {
    error = "cannot create the offscreen output " + name;
    return false;
  }
  output.offscreen = true;
  output.width = static_cast<int32_t>(width);
  output.height = static_cast<int32_t>(height);
  output.sync_interval = sync_interval;
  // wait_turn() divides by this rate, so zero or a negative value becomes 60.
  output.hz = hz > 0 ? hz : 60.0;
  output.name = name;
  return true;
}

void Output::wait_turn() {
  if (!offscreen) {
    // The result is ignored: after a second without a signal the caller carries on with its frame.
    if (waitable) WaitForSingleObjectEx(waitable, 1000, TRUE);
    return;
  }
  static thread_local PacingTimer timer;
  double now = now_seconds();
  // The first frame is due at once and starts the schedule.
  if (next_due == 0) next_due = now;
  const double remaining = next_due - now;
  // The timer covers most of the wait and the loop below the last millisecond, since timers may
  // wake late. With 10 ms remaining it is set for 9 ms, a due time of -90000; waits of 1.5 ms or
  // less only spin.
  if (remaining > 0.0015) {
    HANDLE handle = timer.get();
    LARGE_INTEGER due;
    due.QuadPart = -static_cast<LONGLONG>((remaining - 0.001) * 1e7);  // relative, 100 ns units
    if (handle && SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(handle, INFINITE);
  }
  while ((now = now_seconds()) < next_due) SwitchToThread();
  // A late frame restarts the clock at now: missed frames are not made up.
  next_due = std::max(next_due + 1.0 / hz, now);
}

void Gpu::present(Output& output) {
  if (!output.offscreen) {
    if (output.swap_chain) output.swap_chain->Present(output.sync_interval, 0);
    return;
  }
  if (!output.done_query || !context) return;
  // Marks the end of the frame's commands; the loop below then holds the caller until the GPU has
  // passed this point.
  context->End(output.done_query.get());
  // Only S_FALSE means "not finished yet". An error, such as a removed device, also ends the loop
  // instead of hanging it. Flags of 0 let GetData flush the queued commands, without which the
  // query might never complete.
  for (int polls = 0; context->GetData(output.done_query.get(), nullptr, 0, 0) == S_FALSE; ++polls) {
    // Short waits just yield the processor; after 64 polls the thread sleeps between them to spare
    // it.
    if (polls < 64) {
      SwitchToThread();
    } else {
      Sleep(1);
    }
  }
}

double display_refresh_hz(HWND hwnd) {
  if (!hwnd) return 0;
  MONITORINFOEXW monitor = {};
  monitor.cbSize = sizeof(monitor);
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &monitor)) return 0;

  // The display configuration gives the rate as a fraction, so 60000/1001 comes out as 59.94,
  // where the fallback below knows only whole hertz.
  UINT32 path_count = 0, mode_count = 0;
  if (GetDisplayConfigBufferSizes(QDC_ONLY_ACTIVE_PATHS, &path_count, &mode_count) == ERROR_SUCCESS) {
    std::vector<DISPLAYCONFIG_PATH_INFO> paths(path_count);
    std::vector<DISPLAYCONFIG_MODE_INFO> modes(mode_count);
    if (QueryDisplayConfig(QDC_ONLY_ACTIVE_PATHS, &path_count, paths.data(), &mode_count, modes.data(),
                           nullptr) == ERROR_SUCCESS) {
      // The query may fill fewer entries than were allocated; the rest must not be searched.
      paths.resize(path_count);
      for (const DISPLAYCONFIG_PATH_INFO& path : paths) {
        DISPLAYCONFIG_SOURCE_DEVICE_NAME source = {};
        source.header.type = DISPLAYCONFIG_DEVICE_INFO_GET_SOURCE_NAME;
        source.header.size = sizeof(source);
        source.header.adapterId = path.sourceInfo.adapterId;
        source.header.id = path.sourceInfo.id;
        if (DisplayConfigGetDeviceInfo(&source.header) != ERROR_SUCCESS) continue;
        // Paths are matched to the window's monitor by GDI device name, the one name both APIs
        // report.
        if (wcscmp(source.viewGdiDeviceName, monitor.szDevice) != 0) continue;
        const DISPLAYCONFIG_RATIONAL rate = path.targetInfo.refreshRate;
        if (rate.Numerator != 0 && rate.Denominator != 0)
          return static_cast<double>(rate.Numerator) / static_cast<double>(rate.Denominator);
        // The right path without a usable rate ends the search and leaves the answer to the
        // fallback.
        break;
      }
    }
  }
  DEVMODEW mode = {};
  mode.dmSize = sizeof(mode);
  // 0 and 1 mean the hardware's default rate, which tells us nothing.
  if (EnumDisplaySettingsW(monitor.szDevice, ENUM_CURRENT_SETTINGS, &mode) && mode.dmDisplayFrequency > 1)
    return mode.dmDisplayFrequency;
  return 0;
}
