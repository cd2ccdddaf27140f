// nuvra_player_capture: feeds one capture card, or a generated test pattern, into the live-frame
// memory that the engine reads. Windows entry, instance mutex, shared memory, watchdog and status lines.
#include <windows.h>
#include <mfapi.h>
#include <objbase.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "capture/capture_options.h"
#include "capture/capture_run_win.h"
#include "capture/capture_selftest.h"
#include "capture/capture_text.h"
#include "capture/device_list_win.h"
#include "capture/live_frame_writer.h"
#include "capture/test_pattern.h"

namespace {

// One formatted write and a flush, so that lines from the main thread and the watchdog never mix
// and the starter sees each at once.
void print_status(const std::string& text) {
  std::string line = "status " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Raw performance-counter ticks, not a time unit: a reader divides differences by
// QueryPerformanceFrequency to get seconds.
int64_t qpc_now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

// Owns the mapping, its view and the writer that points into that view. The watchdog thread works
// through a pointer to this object, so wmain joins that thread before the object goes out of scope
// and the view is unmapped.
class Shared {
 public:
  ~Shared() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
  }

  // The mapping is backed by the paging file, and an existing one of the same name is opened
  // instead of created. After a failure halfway the destructor releases what was obtained. Until
  // this returns true the writer wraps a null pointer, so memory() is not to be used before.
  bool open(const std::wstring& name) {
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(live::kMemoryBytes >> 32),
                                  DWORD(live::kMemoryBytes & 0xFFFFFFFFu), name.c_str());
    if (!mapping_) return false;
    view_ = MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, SIZE_T(live::kMemoryBytes));
    if (!view_) return false;
    writer_ = live::Writer(view_);
    return true;
  }

  live::Writer& memory() { return writer_; }

  void run(const std::wstring& device, const ModeRequest& request, HANDLE stop) {
    run_capture(writer_, GetCurrentProcessId(), device, request, print_status, stop);
  }

  void run_test_pattern(const std::string& pattern_as, HANDLE stop) {
    print_status("test pattern");
    std::vector<uint8_t> picture(size_t(pattern::kWidth) * pattern::kHeight * 4);
    pattern::Converter converter;
    // The event is manual-reset, so a stop that arrives during the 33 ms wait at the bottom is
    // still set when this condition looks, and that wait's result can be ignored.
    for (uint64_t n = 0; WaitForSingleObject(stop, 0) != WAIT_OBJECT_0; ++n) {
      // Taken before drawing and converting, so the frame's stamp is earlier than its publication
      // by the time those two take.
      const int64_t published_at = qpc_now();
      pattern::draw(n, picture.data());
      // The format is chosen anew for each frame, so a change in what the engine accepts shows in
      // the next frame without restarting the loop.
      const uint32_t code = pattern::choose_code(pattern_as, writer_.accepted_formats());
      const uint8_t* bytes = converter.convert(picture.data(), code);
      live::FrameInfo frame;
      frame.code = code;
      frame.width = pattern::kWidth;
      frame.height = pattern::kHeight;
      frame.qpc = published_at;
      frame.rate_num = 30;
      frame.rate_den = 1;
      const size_t size = size_t(live::frame_bytes(code, frame.width, frame.height));
      writer_.publish(frame, [&](uint8_t* pixels) { std::memcpy(pixels, bytes, size); });
      // Paces the loop and ends early on a stop. The wait comes on top of the drawing time, so the
      // 30/1 rate in the frame is nominal.
      WaitForSingleObject(stop, 33);
    }
  }

 private:
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  live::Writer writer_{nullptr};
};

// Keeps the program alive only while a reader wants the card: sets `stop` when it is to end, which
// the capture loop watches, and returns.
void watchdog(Shared* shared, double idle_exit, double grace, HANDLE stop) {
  const uint64_t start = GetTickCount64();
  const uint32_t pid = GetCurrentProcessId();
  for (;;) {
    const uint64_t now = GetTickCount64();
    // Written before the verdict, so each round, about four a second, leaves a fresh heartbeat
    // even when it is the last.
    shared->memory().write_heartbeat(now);
    switch (live::watchdog_verdict(shared->memory(), pid, now, start, idle_exit, grace)) {
      case live::WatchdogVerdict::stop_requested:
        print_status("stopped (the device is wanted in another mode)");
        SetEvent(stop);
        return;
      case live::WatchdogVerdict::nobody_wants:
        print_status("stopped (nobody wants the device any more)");
        SetEvent(stop);
        return;
      case live::WatchdogVerdict::keep_running:
        break;
    }
    Sleep(250);
  }
}

// COM is started first because Media Foundation builds on it; wmain undoes the two in reverse
// order.
bool start_media_foundation() {
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return false;
  return SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL));
}

}  // namespace

// Exit codes: 0 for a normal end, 2 for a bad argument or failed setup, 3 when another instance
// holds the name; the self-test returns its own.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  CaptureOptions options;
  std::string unknown;
  if (!parse_capture_options(args, options, unknown)) {
    std::fprintf(stderr, "unknown argument: %s\n", unknown.c_str());
    return 2;
  }
  if (options.selftest) return run_capture_selftest();

  // A test pattern needs no Media Foundation, but --list does, even when both are given.
  if (!options.test_pattern || options.list) {
    if (!start_media_foundation()) {
      if (options.list) {
        std::printf("{\"ok\": false, \"error\": \"Media Foundation is not available on this computer\"}\n");
        std::fflush(stdout);
      } else {
        print_status("error Media Foundation is not available on this computer");
      }
      return 2;
    }
  }
  if (options.list) {
    list_devices();
    return 0;
  }
  if (!capture_names_given(options)) {
    std::fputs("--tag and --device are needed (or --list, --selftest)\n", stderr);
    return 2;
  }

  // Taken before the shared memory is opened, so that a second instance leaves without stamping
  // its own process id over the running one's.
  HANDLE mutex = CreateMutexW(nullptr, TRUE, capture_mutex_name(options).c_str());
  // Read at once, since a later system call may overwrite it. An existing mutex still yields a
  // valid handle, so only this code tells the two cases apart.
  const DWORD mutex_error = GetLastError();
  if (mutex && mutex_error == ERROR_ALREADY_EXISTS) {
    print_status("already-running");
    return 3;
  }
  if (!mutex) {
    // Not another capture program: something else holds the name, or the system refused.
    print_status("error cannot create the instance mutex (error " + std::to_string(mutex_error) + ")");
    return 2;
  }

  Shared shared;
  if (!shared.open(capture_mapping_name(options))) {
    print_status("error cannot share memory with the engine");
    return 2;
  }
  shared.memory().stamp(GetCurrentProcessId());
  // Manual reset: once set, it stays set for every later wait. An auto-reset event would be used
  // up by the first wait that saw it.
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    print_status("error cannot create the stop event (error " + std::to_string(GetLastError()) + ")");
    return 2;
  }
  std::thread keeper(watchdog, &shared, options.idle_exit, options.grace, stop);
  if (options.test_pattern)
    shared.run_test_pattern(options.pattern_as, stop);
  else
    shared.run(options.device, options.request, stop);
  // The watchdog returns only after it has decided to stop, so this can block if the capture ends
  // sooner. The event is closed after the join because the watchdog may still set it.
  keeper.join();
  CloseHandle(stop);
  // --list has already returned, so this is exactly the case in which Media Foundation was
  // started.
  if (!options.test_pattern) {
    MFShutdown();
    CoUninitialize();
  }
  ReleaseMutex(mutex);
  CloseHandle(mutex);
  return 0;
}
