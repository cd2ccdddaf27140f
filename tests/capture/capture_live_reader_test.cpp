// Plays the engine's part against the real capture program: opens its live-frame memory by name,
// writes reader stamps and the accepted-format mask, checks the published frames, and stops the
// program with a stop request or by going away. Usage: capture_live_reader_test PATH-TO-CAPTURE.EXE
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/capture/live_reader.h"
#include "tests/start_process_win.h"

namespace {

using test_reader::get32;
using test_reader::get64;
using test_reader::put32;
using test_reader::put64;

constexpr uint64_t kMemoryBytes = 99533056;
constexpr uint32_t kW = 320, kH = 180;
// CRC-32 of the key "123456789", the standard check value: the names must end with it.
const wchar_t* const kKey = L"123456789";
const wchar_t* const kHash = L"cbf43926";

int failures = 0;

void fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::fprintf(stdout, "FAIL: ");
  std::vprintf(format, args);
  std::fprintf(stdout, "\n");
  std::fflush(stdout);
  va_end(args);
  ++failures;
}

#define CHECK(cond, ...) \
  do {                   \
    if (!(cond)) fail(__VA_ARGS__); \
  } while (0)

std::wstring windows_path(const char* path) {
  std::wstring out;
  if (path[0] == '/') out = L"Z:";
  for (const char* p = path; *p; ++p) out += *p == '/' ? L'\\' : wchar_t(*p);
  return out;
}

// One capture program with its standard output gathered on a thread.
class Child {
 public:
  bool start(const std::wstring& exe, const std::wstring& args) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &sa, 0)) return false;
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write_end;
    si.hStdError = write_end;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = L"\"" + exe + L"\" " + args;
    PROCESS_INFORMATION pi{};
    bool ok = start_process(nullptr, line, TRUE, si, pi);
    CloseHandle(write_end);
    if (!ok) {
      CloseHandle(read_end);
      return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    reader_ = std::thread([this, read_end] {
      char buf[512];
      DWORD got = 0;
      while (ReadFile(read_end, buf, sizeof buf, &got, nullptr) && got > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        output_.append(buf, got);
      }
      CloseHandle(read_end);
    });
    return true;
  }
  ~Child() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
      WaitForSingleObject(process_, 5000);
      CloseHandle(process_);
    }
    if (reader_.joinable()) reader_.join();
  }
  std::string output() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_;
  }
  bool wait_for_text(const std::string& text, DWORD ms) {
    for (ULONGLONG end = GetTickCount64() + ms; GetTickCount64() < end; Sleep(10))
      if (output().find(text) != std::string::npos) return true;
    return output().find(text) != std::string::npos;
  }
  // Exit code, or -1 when it is still running after `ms`.
  long wait_exit(DWORD ms) {
    if (WaitForSingleObject(process_, ms) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    if (reader_.joinable()) reader_.join();
    return long(code);
  }
  bool running() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }
  DWORD pid() const { return pid_; }

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  std::thread reader_;
  std::mutex mutex_;
  std::string output_;
};

// The memory as the engine opens it: created when it does not exist yet, same name, same size.
class Memory {
 public:
  bool open(const std::wstring& tag) {
    std::wstring name = L"Local\\nuvra-player-capture-v3-" + tag + L"-" + kHash;
    mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, DWORD(kMemoryBytes), name.c_str());
    if (!mapping_) return false;
    base_ = static_cast<uint8_t*>(MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, SIZE_T(kMemoryBytes)));
    return base_ != nullptr;
  }
  ~Memory() {
    if (base_) UnmapViewOfFile(base_);
    if (mapping_) CloseHandle(mapping_);
  }
  uint8_t* base() const { return base_; }
  void stamp() { put64(base_, 32, GetTickCount64()); }

 private:
  HANDLE mapping_ = nullptr;
  uint8_t* base_ = nullptr;
};

std::wstring pattern_args(const std::wstring& tag, const wchar_t* pattern_as, const wchar_t* extra = L"") {
  return std::wstring(L"--test-pattern --pattern-as ") + pattern_as + L" --tag " + tag +
         L" --device \"Reader Test Card\" --key " + kKey + L" " + extra;
}

uint64_t frame_bytes(uint32_t code) {
  switch (code) {
    case 0:
    case 1:
      return uint64_t(kW) * kH * 4;
    case 2:
    case 3:
      return uint64_t(kW) * kH * 2;
    default:
      return uint64_t(kW) * kH * 3 / 2;
  }
}

enum Colour { kWhite, kBlue, kGreen };

Colour colour_of_column(uint64_t frame_number, uint32_t x) {
  uint32_t bar = uint32_t(4 * ((frame_number - 1) % 80));  // the pattern counts from 0, frames from 1
  if (x >= bar && x < bar + 16) return kWhite;
  return x < kW / 2 ? kBlue : kGreen;
}

// Expected BT.709 limited-range values of the three colours, and their R, G, B bytes.
const uint8_t kYuv[3][3] = {{235, 128, 128}, {32, 240, 118}, {173, 42, 26}};
const uint8_t kRgb[3][3] = {{255, 255, 255}, {0, 0, 255}, {0, 255, 0}};

// Checks rows 0 and kH - 1 of a frame against the pattern for its frame number.
bool pixels_right(const test_reader::Frame& f) {
  const uint8_t* p = f.pixels.data();
  const uint64_t n = f.record.frame_number;
  const uint32_t cw = kW / 2, ch = kH / 2;
  for (uint32_t y : {0u, kH - 1}) {
    for (uint32_t x = 0; x < kW; x += 2) {
      const int c = colour_of_column(n, x);
      const uint8_t *yuv = kYuv[c], *rgb = kRgb[c];
      const size_t px = size_t(y) * kW + x;
      bool ok = true;
      switch (f.code) {
        case 0:
          ok = p[4 * px] == rgb[0] && p[4 * px + 1] == rgb[1] && p[4 * px + 2] == rgb[2] && p[4 * px + 3] == 255;
          break;
        case 1:
          ok = p[4 * px] == rgb[2] && p[4 * px + 1] == rgb[1] && p[4 * px + 2] == rgb[0];
          break;
        case 2:
        case 3: {
          const uint8_t* q = p + 2 * px;
          ok = f.code == 2 ? (q[0] == yuv[0] && q[1] == yuv[1] && q[2] == yuv[0] && q[3] == yuv[2])
                           : (q[0] == yuv[1] && q[1] == yuv[0] && q[2] == yuv[2] && q[3] == yuv[0]);
          break;
        }
        case 4: {
          const uint8_t* uv = p + size_t(kW) * kH + size_t(y / 2) * kW + x;
          ok = p[px] == yuv[0] && p[px + 1] == yuv[0] && uv[0] == yuv[1] && uv[1] == yuv[2];
          break;
        }
        case 5: {
          const size_t c_at = size_t(y / 2) * cw + x / 2;
          const uint8_t* u = p + size_t(kW) * kH;
          ok = p[px] == yuv[0] && u[c_at] == yuv[1] && u[size_t(cw) * ch + c_at] == yuv[2];
          break;
        }
        default:
          ok = false;
      }
      if (!ok) {
        fail("frame %llu code %u: wrong pixel at x %u y %u", (unsigned long long)n, f.code, x, y);
        return false;
      }
    }
  }
  return true;
}

// Waits for `count` new frames, stamping as a reader does; checks each frame's slot, number, header
// and pixels; answers the codes seen.
std::vector<uint32_t> watch_frames(Memory& m, int count, DWORD timeout_ms = 8000) {
  std::vector<uint32_t> codes;
  uint64_t last = 0;
  test_reader::Frame f;
  for (ULONGLONG end = GetTickCount64() + timeout_ms; int(codes.size()) < count && GetTickCount64() < end; Sleep(3)) {
    m.stamp();
    const uint8_t* b = m.base();
    if (std::memcmp(b, "NPNI", 4) != 0 || get32(b, 4) != 3) continue;
    uint32_t code = get32(b, 68);
    if (!test_reader::take_newest(b, frame_bytes(code), f) || f.record.frame_number <= last) continue;
    if (f.code != code) continue;  // the format changed while we looked: take the next one
    last = f.record.frame_number;
    CHECK(f.slot_code == f.code, "frame %llu: slot records code %u, header %u", (unsigned long long)last, f.slot_code,
          f.code);
    CHECK(f.slot == (last - 1) % 3, "frame %llu in slot %u", (unsigned long long)last, f.slot);
    CHECK(f.record.width == kW && f.record.height == kH, "slot size %ux%u", f.record.width, f.record.height);
    CHECK(get32(b, 24) == 30 && get32(b, 28) == 1, "rate %u/%u", get32(b, 24), get32(b, 28));
    CHECK(get32(b, 40) == 1, "state %u while frames flow", get32(b, 40));
    CHECK(get64(b, 16) >= last, "published %llu below frame %llu", (unsigned long long)get64(b, 16),
          (unsigned long long)last);
    pixels_right(f);
    codes.push_back(f.code);
  }
  CHECK(int(codes.size()) == count, "only %d of %d frames arrived", int(codes.size()), count);
  return codes;
}

bool all_are(const std::vector<uint32_t>& codes, uint32_t code) {
  for (uint32_t c : codes)
    if (c != code) return false;
  return !codes.empty();
}

void stop_by_request(Child& child, Memory& m) {
  // A request for another process is ignored.
  put32(m.base(), 80, child.pid() + 4);
  put32(m.base(), 76, 0x53544F50);
  for (int i = 0; i < 4; ++i, Sleep(200)) m.stamp();
  CHECK(child.running(), "a stop request for another process stopped the program");
  put32(m.base(), 80, child.pid());
  long code = child.wait_exit(5000);
  CHECK(code == 0, "stop request: exit code %ld", code);
  CHECK(child.output().find("status stopped (the device is wanted in another mode)") != std::string::npos,
        "stop request: status missing in [%s]", child.output().c_str());
  put32(m.base(), 76, 0);
}

// The engine opened the memory first and accepts nothing yet; then it accepts YUY2.
void engine_first_then_mask(const std::wstring& exe) {
  const std::wstring tag = L"reader-yuy2";
  Memory m;
  if (!m.open(tag)) return fail("cannot create the memory");
  m.stamp();
  Child child;
  if (!child.start(exe, pattern_args(tag, L"YUY2", L"--grace 30 --idle-exit 5"))) return fail("cannot start");
  CHECK(child.wait_for_text("status test pattern", 10000), "no test pattern status: [%s]", child.output().c_str());
  CHECK(all_are(watch_frames(m, 6), 0), "mask 0: frames are not RGBA");
  const uint8_t* b = m.base();
  CHECK(get32(b, 44) == child.pid(), "writer pid %u, child %lu", get32(b, 44), child.pid());
  CHECK(get64(b, 48) != 0, "no heartbeat");

  put32(m.base(), 72, 188);  // what an engine without B8G8R8X8 sampling accepts
  std::vector<uint32_t> codes = watch_frames(m, 12);
  size_t first = 0;
  while (first < codes.size() && codes[first] == 0) ++first;
  CHECK(first <= 2 && all_are(std::vector<uint32_t>(codes.begin() + first, codes.end()), 2),
        "mask 188: frames do not turn YUY2");

  // A second program for the same names stops at once.
  Child second;
  if (!second.start(exe, pattern_args(tag, L"YUY2", L"--grace 30"))) return fail("cannot start the second");
  long code = second.wait_exit(10000);
  CHECK(code == 3, "second instance: exit code %ld", code);
  CHECK(second.output().find("status already-running") != std::string::npos, "second instance said [%s]",
        second.output().c_str());
  CHECK(child.running(), "the first program died with the second");

  stop_by_request(child, m);
}

// The program creates the memory; the reader comes later and accepts the format straight away.
void program_first(const std::wstring& exe, const wchar_t* pattern_as, uint32_t mask, uint32_t want_code) {
  std::wstring tag = std::wstring(L"reader-") + pattern_as;
  Child child;
  if (!child.start(exe, pattern_args(tag, pattern_as, L"--grace 30 --idle-exit 5"))) return fail("cannot start");
  CHECK(child.wait_for_text("status test pattern", 10000), "no test pattern status: [%s]", child.output().c_str());
  Memory m;
  if (!m.open(tag)) return fail("cannot open the memory");
  put32(m.base(), 72, mask);
  std::vector<uint32_t> codes = watch_frames(m, 8);
  // Frames published before the mask was read may still come in the old format.
  size_t first = 0;
  while (first < codes.size() && codes[first] != want_code) ++first;
  CHECK(first <= 2 && all_are(std::vector<uint32_t>(codes.begin() + first, codes.end()), want_code),
        "%ls with mask %u: frames are not code %u", pattern_as, mask, want_code);
  stop_by_request(child, m);
}

// The reader stamps for a while and then goes away: the program stops idle_exit seconds later.
void reader_goes_away(const std::wstring& exe) {
  const std::wstring tag = L"reader-away";
  Memory m;
  if (!m.open(tag)) return fail("cannot create the memory");
  Child child;
  if (!child.start(exe, pattern_args(tag, L"YUY2", L"--grace 1 --idle-exit 1.5"))) return fail("cannot start");
  for (int i = 0; i < 30; ++i, Sleep(100)) m.stamp();  // 3 s: longer than the grace time
  CHECK(child.running(), "stopped although the reader kept stamping");
  const ULONGLONG last_stamp = GetTickCount64();
  m.stamp();
  long code = child.wait_exit(10000);
  const double after = double(GetTickCount64() - last_stamp) / 1000.0;
  CHECK(code == 0, "reader gone: exit code %ld", code);
  // Never before idle_exit; the upper bound only leaves room for a slow machine.
  CHECK(after >= 1.4 && after < 6.0, "stopped %.2f s after the last stamp", after);
  CHECK(child.output().find("status stopped (nobody wants the device any more)") != std::string::npos,
        "reader gone: [%s]", child.output().c_str());
}

// Something that is not a capture program holds the mutex's name: an error, not "already-running".
void mutex_name_taken(const std::wstring& exe) {
  const std::wstring tag = L"reader-taken";
  HANDLE squatter = CreateEventW(nullptr, TRUE, FALSE,
                                 (L"Local\\nuvra-player-capture-rx-v3-" + tag + L"-" + kHash).c_str());
  if (!squatter) return fail("cannot create the event");
  Child child;
  if (!child.start(exe, pattern_args(tag, L"YUY2"))) return fail("cannot start");
  long code = child.wait_exit(10000);
  CHECK(code == 2, "mutex name taken: exit code %ld", code);
  std::string out = child.output();
  CHECK(out.find("status error cannot create the instance mutex") != std::string::npos &&
            out.find("already-running") == std::string::npos,
        "mutex name taken: [%s]", out.c_str());
  CloseHandle(squatter);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: capture_live_reader_test PATH-TO-CAPTURE.EXE\n");
    return 2;
  }
  const std::wstring exe = windows_path(argv[1]);
  struct Scenario {
    const char* name;
    void (*run)(const std::wstring&);
  } scenarios[] = {
      {"engine first, mask 0 then 188", engine_first_then_mask},
      {"UYVY", [](const std::wstring& e) { program_first(e, L"UYVY", 188, 3); }},
      {"NV12", [](const std::wstring& e) { program_first(e, L"NV12", 188, 4); }},
      {"I420", [](const std::wstring& e) { program_first(e, L"I420", 188, 5); }},
      {"YV12 as B,G,R rows", [](const std::wstring& e) { program_first(e, L"YV12", 254, 1); }},
      {"UYVY without its bit", [](const std::wstring& e) { program_first(e, L"UYVY", 4 | 16 | 32, 0); }},
      {"reader goes away", reader_goes_away},
      {"mutex name taken", mutex_name_taken},
  };
  for (const Scenario& s : scenarios) {
    int before = failures;
    s.run(exe);
    std::printf("%s: %s\n", failures == before ? "ok" : "FAILED", s.name);
    std::fflush(stdout);
  }
  if (failures == 0) std::printf("live reader: all scenarios passed\n");
  return failures == 0 ? 0 : 1;
}
