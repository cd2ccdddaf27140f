// ndi_reader NAME [--after SEQUENCE] [--hold-ms N] [--wait-ms N] [--probe X,Y ...]
// ndi_reader --audio NAME [--watch-ms N] [--wait-ms N]
// ndi_reader --make NAME BYTES --hold-ms N
//
// Reads an NDI output's memories the way the NDI sender program does, for the end-to-end tests.
// Frames: maps the "NPND" memory by its name, takes a whole frame by its sequence and prints one JSON
// line: the header, the smallest and largest alpha, and for each probe the pixel pair that holds
// X,Y (UYVY: U, Y0, V, Y1, alpha 0, alpha 1; RGBA: both pixels' R, G, B, A).
//   --after S    waits for a frame whose sequence is above S
//   --hold-ms N  then keeps the memory mapped up to N ms until the magic goes ("closed_ms")
// Sound (--audio): maps the "NPNA" ring, prints its header, how far its total advanced over the
// watch ("advanced", "elapsed_ms"), and the level of a 1 kHz tone and the peak in its newest 0.2 s.
// --make plays another program that made a mapping of that name first: it makes one of BYTES, says
// so, holds it N ms and prints its first four bytes, which nobody else may have written.
// Exit codes: 0 done, 1 no memory or frame in time, 2 bad command line.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "audio/ndi_audio_shm.h"
#include "server/ndi_memory.h"

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

uint64_t sequence_of(const uint8_t* p) {
  return std::atomic_ref<uint64_t>(*const_cast<uint64_t*>(reinterpret_cast<const uint64_t*>(p + npna::kSequence)))
      .load(std::memory_order_acquire);
}

template <class T>
T field(const uint8_t* p, size_t at) {
  T v;
  std::memcpy(&v, p + at, sizeof v);
  return v;
}

const uint8_t* map_named(const std::wstring& name, long long wait_ms, uint64_t* size) {
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
  HANDLE mapping = nullptr;
  while (!(mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str())) && GetTickCount64() < until) Sleep(5);
  if (!mapping) return nullptr;
  const uint8_t* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  MEMORY_BASIC_INFORMATION info{};
  if (view && VirtualQuery(view, &info, sizeof info)) *size = info.RegionSize;
  return view;
}

// Amplitude of a sine at `freq` in mono samples at 48 kHz (Goertzel).
double tone_level(const std::vector<float>& x, double freq) {
  if (x.empty()) return 0.0;
  const double k = 2.0 * std::cos(2.0 * 3.14159265358979323846 * freq / 48000.0);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s0 = v + k * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return 2.0 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - k * s1 * s2)) / static_cast<double>(x.size());
}

int read_audio(const std::wstring& name, long long watch_ms, long long wait_ms) {
  uint64_t size = 0;
  const uint8_t* p = map_named(name, wait_ms, &size);
  if (!p || size < kNpnaBytes) {
    std::fprintf(stderr, "ndi_reader: no sound ring named %s\n", narrow(name).c_str());
    return 1;
  }
  const uint64_t total = field<uint64_t>(p, npna::kTotal);
  const ULONGLONG started = GetTickCount64();
  if (watch_ms > 0) Sleep(static_cast<DWORD>(watch_ms));
  const ULONGLONG elapsed = GetTickCount64() - started;
  // The newest 0.2 s, taken while the sequence stays even and unchanged.
  std::vector<float> left;
  uint64_t now_total = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    const uint64_t s = sequence_of(p);
    if (s & 1) continue;
    now_total = field<uint64_t>(p, npna::kTotal);
    const uint64_t n = std::min<uint64_t>(9600, now_total);
    left.clear();
    for (uint64_t i = now_total - n; i < now_total; ++i) left.push_back(field<float>(p, npna::kRing + (i % kNpnaFrames) * 8));
    std::atomic_thread_fence(std::memory_order_acquire);
    if (sequence_of(p) == s) break;
  }
  float peak = 0.0f;
  for (float v : left) peak = std::max(peak, std::fabs(v));
  char magic[5] = {0};
  std::memcpy(magic, p, 4);
  std::printf("{\"magic\":\"%s\",\"version\":%u,\"rate\":%u,\"channels\":%u,\"capacity\":%u,\"flag\":%u,"
              "\"total\":%llu,\"advanced\":%llu,\"elapsed_ms\":%llu,\"time\":%.6f,\"tone\":%.5f,\"peak\":%.5f}\n",
              magic, field<uint32_t>(p, npna::kVersion), field<uint32_t>(p, npna::kRate),
              field<uint32_t>(p, npna::kChannels), field<uint32_t>(p, npna::kCapacity), field<uint32_t>(p, npna::kFlag),
              static_cast<unsigned long long>(now_total), static_cast<unsigned long long>(now_total - total),
              static_cast<unsigned long long>(elapsed), field<double>(p, npna::kTime), tone_level(left, 1000.0), peak);
  return 0;
}

std::string pair_json(const NdiFrame& f, uint32_t x, uint32_t y) {
  x = std::min(x, f.width - 1) & ~1u;
  y = std::min(y, f.height - 1);
  std::vector<int> v;
  if (f.format == kNdiUyvy) {
    const uint8_t* c = &f.colour[(size_t{y} * f.width + x) * 2];
    const uint8_t* a = &f.alpha[size_t{y} * f.width + x];
    v = {c[0], c[1], c[2], c[3], a[0], a[1]};
  } else {
    const uint8_t* c = &f.colour[(size_t{y} * f.width + x) * 4];
    v.assign(c, c + (x + 1 < f.width ? 8 : 4));
  }
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s + "]";
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ndi_reader NAME [--after S] [--hold-ms N] [--wait-ms N] [--probe X,Y ...]\n"
                         "       ndi_reader --audio NAME [--watch-ms N] [--wait-ms N]\n");
    return 2;
  }
  const bool audio = std::wstring(argv[1]) == L"--audio";
  const bool make = std::wstring(argv[1]) == L"--make";
  if (make) {
    if (argc < 6) return 2;
    const unsigned long long bytes = std::wcstoull(argv[3], nullptr, 10);
    const long long hold = std::wcstoll(argv[5], nullptr, 10);
    HANDLE m = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                  static_cast<DWORD>(bytes), argv[2]);
    uint8_t* v = m ? static_cast<uint8_t*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0)) : nullptr;
    if (!v) return 1;
    std::printf("{\"made\":%llu}\n", bytes);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(hold));
    std::printf("{\"first\":[%d,%d,%d,%d]}\n", v[0], v[1], v[2], v[3]);
    return 0;
  }
  const int first = audio ? 2 : 1;
  if (argc <= first) return 2;
  const std::wstring name = argv[first];
  unsigned long long after = 0;
  long long hold_ms = 0, wait_ms = 10000, watch_ms = 0;
  std::vector<std::pair<uint32_t, uint32_t>> probes;
  for (int i = first + 1; i + 1 < argc; i += 2) {
    const std::wstring key = argv[i];
    const long long value = std::wcstoll(argv[i + 1], nullptr, 10);
    if (key == L"--after") after = static_cast<unsigned long long>(value);
    else if (key == L"--hold-ms") hold_ms = value;
    else if (key == L"--wait-ms") wait_ms = value;
    else if (key == L"--watch-ms") watch_ms = value;
    else if (key == L"--probe") {
      wchar_t* end = nullptr;
      const long x = std::wcstol(argv[i + 1], &end, 10);
      const long y = end && *end == L',' ? std::wcstol(end + 1, nullptr, 10) : 0;
      probes.emplace_back(static_cast<uint32_t>(std::max(0L, x)), static_cast<uint32_t>(std::max(0L, y)));
    } else {
      std::fprintf(stderr, "ndi_reader: unknown option %s\n", narrow(key).c_str());
      return 2;
    }
  }
  if (audio) return read_audio(name, watch_ms, wait_ms);

  uint64_t size = 0;
  const uint8_t* view = map_named(name, wait_ms, &size);
  if (!view) {
    std::fprintf(stderr, "ndi_reader: no memory named %s\n", narrow(name).c_str());
    return 1;
  }
  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
  NdiFrame f;
  bool have = false;
  while (!(have = read_ndi_frame(view, size, f) && f.sequence > after) && GetTickCount64() < until) Sleep(1);
  if (!have) {
    std::fprintf(stderr, "ndi_reader: no whole frame after sequence %llu in %s\n", after, narrow(name).c_str());
    return 1;
  }
  std::string line = "{\"magic\":\"NPND\",\"format\":" + std::to_string(f.format) + ",\"width\":" +
                     std::to_string(f.width) + ",\"height\":" + std::to_string(f.height) + ",\"sequence\":" +
                     std::to_string(f.sequence) + ",\"rate\":[" + std::to_string(f.rate.num) + "," +
                     std::to_string(f.rate.den) + "],\"mapped\":" + std::to_string(size);
  if (f.format == kNdiUyvy) {
    const auto [low, high] = std::minmax_element(f.alpha.begin(), f.alpha.end());
    line += ",\"alpha\":[" + std::to_string(*low) + "," + std::to_string(*high) + "]";
  }
  line += ",\"probes\":[";
  for (size_t i = 0; i < probes.size(); ++i) line += (i ? "," : "") + pair_json(f, probes[i].first, probes[i].second);
  line += "]";
  if (hold_ms > 0) {
    // Printed at once, so that a test knows the memory is held before it closes the output.
    std::printf("{\"holding\":%llu}\n", static_cast<unsigned long long>(f.sequence));
    std::fflush(stdout);
    const ULONGLONG held = GetTickCount64();
    while (ndi_memory_open(view) && GetTickCount64() - held < static_cast<ULONGLONG>(hold_ms)) Sleep(2);
    line += ndi_memory_open(view) ? ",\"closed_ms\":-1" : ",\"closed_ms\":" + std::to_string(GetTickCount64() - held);
    // What stays after the magic went: the header's size and the last frame's rows.
    line += ",\"width_after\":" + std::to_string(field<uint32_t>(view, npnd::kWidth));
  }
  std::printf("%s}\n", line.c_str());
  return 0;
}
