// Live sound back-ends that need no sound card: an NDI receiver's NPIA ring written by another
// process, and program capture where the system cannot capture programs (Wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/live_source.h"
#include "base/clock.h"
#include "tests/card/wait_until.h"
#include "tests/start_process_win.h"
#include "base/wide_text_win.h"

namespace {

const char kAppUnavailable[] = "Windows cannot capture this program's sound here (it needs Windows 11)";

bool wait_status(LiveSource& s, const std::string& text) {
  return wait_until(kPatience, [&] { return s.status() == text; });
}

std::wstring own_path() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::wstring(path, n);
}

// Runs the NPIA writer beside this program; the handle closes with the object.
struct Writer {
  PROCESS_INFORMATION pi{};
  Writer(const std::wstring& mapping, double seconds, int version, bool torn = false) {
    std::wstring exe = own_path();
    exe = exe.substr(0, exe.find_last_of(L"\\/") + 1) + L"card_npia_writer.exe";
    std::wstring cmd = L"\"" + exe + L"\" " + mapping + L" " + std::to_wstring(seconds) + L" " + std::to_wstring(version) +
                       (torn ? L" 1" : L"");
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    EXPECT_TRUE(start_process(exe.c_str(), cmd, FALSE, si, pi));
  }
  bool wait(DWORD ms) { return pi.hProcess && WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
  ~Writer() {
    if (pi.hProcess) {
      if (!wait(0)) TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

// The writer's ring as this test sees it. Holding it open keeps it after the writer has ended.
struct RingView {
  HANDLE file = nullptr;
  const uint8_t* view = nullptr;
  bool open(const std::wstring& name) {
    if (view) return true;
    file = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    view = file ? static_cast<const uint8_t*>(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 64)) : nullptr;
    return view != nullptr;
  }
  uint64_t total() const { return *reinterpret_cast<const volatile uint64_t*>(view + 24); }
  double time() const { return *reinterpret_cast<const volatile double*>(view + 32); }
  ~RingView() {
    if (view) UnmapViewOfFile(view);
    if (file) CloseHandle(file);
  }
};

std::wstring ring_name(const char* what) {
  return L"Local\\nuvra-card-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + utf8_to_wide(what) + L"-audio";
}

std::string utf8(const std::wstring& w) {
  std::string s;
  for (wchar_t c : w) s.push_back(static_cast<char>(c));  // the names here are ASCII
  return s;
}

// Waits until the ring holds the sound up to time t.
bool wait_ring_until(LiveSource& s, double t) {
  return wait_until(kPatience, [&] { return now_seconds() >= t && s.sync_state().time >= t; });
}

// RMS of each 10 ms window of the ring between now_seconds times from and to (left channel).
std::vector<double> window_levels(LiveSource& s, double from, double to) {
  const LiveSyncState sync = s.sync_state();
  std::vector<double> levels;
  const int per_window = 480;
  for (double t = from; t + 0.01 <= to; t += 0.01) {
    double sum = 0.0;
    for (int i = 0; i < per_window; ++i) {
      float frame[2] = {0.0f, 0.0f};
      s.read(sync, t + i / 48000.0, 2, frame, 1.0f);
      sum += static_cast<double>(frame[0]) * frame[0];
    }
    levels.push_back(std::sqrt(sum / per_window));
  }
  return levels;
}

TEST(NdiSound, ReadsTheRingAnotherProcessWrites) {
  const std::wstring name = ring_name("tone");
  LiveSource source("ndi:" + utf8(name));
  EXPECT_TRUE(wait_status(source, "waiting for the NDI receiver"));

  Writer writer(name, 2.0, 1);
  ASSERT_TRUE(wait_status(source, "capturing")) << source.status();
  // Half a second after the sound began to arrive: a steady tone at half scale (RMS 0.354) with no
  // holes, from 350 to 50 ms before that moment.
  const double now = now_seconds() + 0.5;
  ASSERT_TRUE(wait_ring_until(source, now - 0.05));
  EXPECT_DOUBLE_EQ(source.jitter.load(), 0.05);
  const std::vector<double> levels = window_levels(source, now - 0.35, now - 0.05);
  ASSERT_FALSE(levels.empty());
  for (size_t i = 0; i < levels.size(); ++i) EXPECT_NEAR(levels[i], 0.3536, 0.02) << "window " << i;

  // The writer stops: the reader keeps the ring and says that nothing comes.
  ASSERT_TRUE(writer.wait(static_cast<DWORD>(kPatience * 1000)));
  EXPECT_TRUE(wait_status(source, "no sound from the source")) << source.status();
}

TEST(NdiSound, AWriterThatEndsInTheMiddleOfABlockIsReportedSilent) {
  const std::wstring name = ring_name("torn");
  LiveSource source("ndi:" + utf8(name));
  Writer writer(name, 1.0, 1, true);
  ASSERT_TRUE(wait_status(source, "capturing")) << source.status();
  ASSERT_TRUE(writer.wait(static_cast<DWORD>(kPatience * 1000)));
  EXPECT_TRUE(wait_status(source, "no sound from the source")) << source.status();
}

TEST(NdiSound, FirstContactSkipsWhatTheRingAlreadyHolds) {
  const std::wstring name = ring_name("old");
  Writer writer(name, 5.0, 1);
  // A second of tone is in the ring before the reader comes; all of it ends by `contact`.
  RingView ring;
  ASSERT_TRUE(wait_until(kPatience, [&] { return ring.open(name) && ring.total() >= 48000; }));
  const double contact = ring.time();
  LiveSource source("ndi:" + utf8(name));
  ASSERT_TRUE(wait_status(source, "capturing")) << source.status();
  const double now = now_seconds() + 0.3;
  ASSERT_TRUE(wait_ring_until(source, now - 0.05));
  for (double level : window_levels(source, contact - 0.8, contact - 0.1)) EXPECT_EQ(level, 0.0);
  for (double level : window_levels(source, now - 0.2, now - 0.05)) EXPECT_NEAR(level, 0.3536, 0.02);
}

TEST(NdiSound, RefusesARingOfAnotherVersion) {
  const std::wstring name = ring_name("v2");
  Writer writer(name, 10.0, 2);
  LiveSource source("ndi:" + utf8(name));
  ASSERT_TRUE(wait_status(source, "waiting for the NDI receiver"));
  RingView ring;
  ASSERT_TRUE(wait_until(kPatience, [&] { return ring.open(name) && ring.total() > 0; }));
  // The reader looks for the ring every 500 ms and at its header every 200 ms; while the writer goes
  // on writing, it must not take this one.
  const double until = now_seconds() + 1.0;
  while (now_seconds() < until) {
    ASSERT_EQ(source.status(), "waiting for the NDI receiver");
    Sleep(20);
  }
  EXPECT_FALSE(source.sync_state().valid);
}

double process_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
  auto s = [](FILETIME f) { return (static_cast<double>(f.dwHighDateTime) * 4294967296.0 + f.dwLowDateTime) / 1e7; };
  return s(kernel) + s(user);
}

TEST(AppSound, ProgramThatIsNotRunning) {
  LiveSource source("app:no-such-program.exe");
  EXPECT_TRUE(wait_status(source, "not running")) << source.status();
}

TEST(AppSound, UnavailableCaptureIsReportedAndRetriedWithoutSpinning) {
  // This test program itself is the running program, named in other letters.
  std::wstring exe = own_path();
  exe = exe.substr(exe.find_last_of(L"\\/") + 1);
  std::string upper = utf8(exe);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto source = std::make_unique<LiveSource>("app:" + upper);
  ASSERT_TRUE(wait_status(*source, kAppUnavailable)) << source->status();
  const double cpu0 = process_cpu_seconds();
  Sleep(2000);
  EXPECT_LT(process_cpu_seconds() - cpu0, 0.3) << "the capture thread keeps the processor busy";
  EXPECT_EQ(source->status(), kAppUnavailable);
  // Destroying it during the 5 s pause returns at once.
  const double t0 = now_seconds();
  source.reset();
  EXPECT_LT(now_seconds() - t0, 0.5);
}

}  // namespace
