#pragma once
// Outputs: the places the engine's picture goes. A window output (a borderless popup over a monitor
// or a framed window) presents through a flip-model swap chain; an offscreen output is a texture that
// is drawn but never shown, paced by a clock of its own. Also the window procedure shared by every
// output window, the process-wide window state it shares with the engine's loops, and the monitor
// list. Windows only.
#include <windows.h>

#include <d3d11.h>
#include <dxgi1_2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/com_ptr_win.h"

struct Gpu;

struct ScreenRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

struct MonitorEntry {
  ScreenRect rect;       // virtual-screen pixels
  bool primary = false;
  std::wstring device;   // GDI device name, e.g. \\.\DISPLAY1
};
// The command line and the engine server know the same record by this name.
using MonitorInfo = MonitorEntry;

struct Output {
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();
  // Releases the view and swap chain, closes the waitable object and destroys the window, then
  // releases the offscreen texture and its query. The destructor does the same.
  void release();

  // Waits until the output may take its next frame: on the swap chain's waitable object (at most
  // 1000 ms), or for an offscreen output until its next due time at its own rate.
  void wait_turn();

  HWND hwnd = nullptr;  // null for an offscreen output
  ComPtr<IDXGISwapChain1> swap_chain;
  ComPtr<ID3D11Texture2D> offscreen_texture;
  ComPtr<ID3D11Query> done_query;
  ComPtr<ID3D11RenderTargetView> target_view;
  HANDLE waitable = nullptr;  // frame-latency waitable object of the swap chain, if any
  int32_t width = 0;
  int32_t height = 0;
  uint8_t sync_interval = 0;
  bool popup = false;
  bool offscreen = false;
  double hz = 60.0;
  double next_due = 0.0;  // now_seconds() of the next offscreen frame; 0 = start afresh
  std::string name;
};

// For a popup `rect` is the window's (a monitor's rectangle); for a framed window the client area.
bool open_window_output(Gpu& gpu, const ScreenRect& rect, bool popup, uint8_t sync_interval,
                        bool waitable_allowed, const std::string& name, Output& output,
                        std::string& error);
bool open_offscreen_output(Gpu& gpu, uint32_t width, uint32_t height, double hz, uint8_t sync_interval,
                           const std::string& name, Output& output, std::string& error);

// The refresh rate of the monitor nearest to the window; 0 when it cannot be learnt.
double display_refresh_hz(HWND hwnd);

// ---- process-wide window state (video/output_windows.cpp) ----

// Dispatches every pending message of the calling thread; false once the program is asked to quit.
bool pump_window_messages();
bool playback_paused();
void set_server_mode(bool on);
void set_move_redraw(std::function<void()> redraw);
void run_move_redraw();
// Windows whose close box the user clicked in server mode since the last call, in order.
std::vector<HWND> take_closed_windows();
// True once per press of Ctrl+F while the cursor is over the output window clicked last.
bool fullscreen_key_over_output();
std::vector<MonitorEntry> list_monitors();

// Registers the class on first use and makes a shown output window; used by open_window_output.
HWND create_output_window(const ScreenRect& rect, bool popup);
LRESULT CALLBACK output_window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
