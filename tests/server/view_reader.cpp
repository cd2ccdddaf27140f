// view_reader NAME [--after SEQUENCE] [--watch-ms N] [--hold-ms N] [--wait-ms N]
//
// Reads the engine's preview or a named view the way a controlling client does: maps the memory by
// its name, takes a whole picture by its sequence, and prints one JSON line: the header, the age of
// the picture's stamp, the centre pixel, the smallest and largest value of each channel and the
// average colour of each quarter (top left, top right, bottom left, bottom right).
//   --after S    waits for a picture whose sequence is above S
//   --watch-ms N then counts the distinct pictures that appear in N ms ("pictures")
//   --hold-ms N  then keeps the memory mapped N ms and reads the picture again (a closed view's last)
//   --wait-ms N  how long to wait for the memory and its picture (default 10000)
// Exit codes: 0 done, 1 no picture in time, 2 bad command line.
#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cwchar>
#include <string>

#include "server/view_memory.h"

namespace {

std::string narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }

std::string numbers(const std::array<double, 4>& v, bool whole) {
  std::string s = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    char b[32];
    std::snprintf(b, sizeof b, whole ? "%.0f" : "%.1f", v[i]);
    s += (i ? "," : "") + std::string(b);
  }
  return s + "]";
}

std::array<double, 4> pixel(const ViewPicture& p, uint32_t x, uint32_t y) {
  const uint8_t* px = &p.rgba[(size_t{y} * p.width + x) * 4];
  return {double(px[0]), double(px[1]), double(px[2]), double(px[3])};
}

std::array<double, 4> average(const ViewPicture& p, uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1) {
  std::array<double, 4> sum{};
  for (uint32_t y = y0; y < y1; ++y)
    for (uint32_t x = x0; x < x1; ++x) {
      const std::array<double, 4> v = pixel(p, x, y);
      for (int c = 0; c < 4; ++c) sum[c] += v[c];
    }
  const double n = double(x1 - x0) * (y1 - y0);
  for (double& c : sum) c /= n;
  return sum;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: view_reader NAME [--after SEQUENCE] [--watch-ms N] [--hold-ms N] [--wait-ms N]\n");
    return 2;
  }
  const std::wstring name = argv[1];
  unsigned long long after = 0;
  long long watch_ms = 0, hold_ms = 0, wait_ms = 10000;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::wstring key = argv[i];
    const long long value = std::wcstoll(argv[i + 1], nullptr, 10);
    if (key == L"--after") after = static_cast<unsigned long long>(value);
    else if (key == L"--watch-ms") watch_ms = value;
    else if (key == L"--hold-ms") hold_ms = value;
    else if (key == L"--wait-ms") wait_ms = value;
    else {
      std::fprintf(stderr, "view_reader: unknown option %s\n", narrow(key).c_str());
      return 2;
    }
  }

  const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(wait_ms);
  HANDLE mapping = nullptr;
  while (!(mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str())) && GetTickCount64() < until) Sleep(5);
  if (!mapping) {
    std::fprintf(stderr, "view_reader: no memory named %s\n", narrow(name).c_str());
    return 1;
  }
  const uint8_t* view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kViewBytes));
  if (!view) {
    std::fprintf(stderr, "view_reader: cannot map %s\n", narrow(name).c_str());
    return 1;
  }
  ViewPicture p;
  bool have = false;
  while (!(have = read_view(view, p) && p.sequence > after) && GetTickCount64() < until) Sleep(1);
  if (!have) {
    std::fprintf(stderr, "view_reader: no whole picture after sequence %llu in %s\n", after, narrow(name).c_str());
    return 1;
  }
  if (hold_ms > 0) {
    // Printed at once, so that a test knows the memory is held before it closes the view.
    std::printf("{\"holding\":%llu}\n", static_cast<unsigned long long>(p.sequence));
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(hold_ms));
    const ULONGLONG give_up = GetTickCount64() + 1000;
    while (!read_view(view, p) && GetTickCount64() < give_up) Sleep(1);
  }
  const ULONGLONG read_at = GetTickCount64();

  long long pictures = -1;
  if (watch_ms > 0) {
    pictures = 0;
    uint64_t last = p.sequence;
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(watch_ms);
    ViewPicture q;
    while (GetTickCount64() < end) {
      if (read_view(view, q) && q.sequence != last) {
        ++pictures;
        last = q.sequence;
      }
      Sleep(1);
    }
  }

  std::array<double, 4> low{255, 255, 255, 255}, high{0, 0, 0, 0};
  for (uint32_t y = 0; y < p.height; ++y)
    for (uint32_t x = 0; x < p.width; ++x) {
      const std::array<double, 4> v = pixel(p, x, y);
      for (int c = 0; c < 4; ++c) {
        low[c] = std::min(low[c], v[c]);
        high[c] = std::max(high[c], v[c]);
      }
    }
  const uint32_t w = p.width, h = p.height;
  std::string line = "{\"magic\":\"NPPV\",\"version\":" + std::to_string(p.version) +
                     ",\"width\":" + std::to_string(w) + ",\"height\":" + std::to_string(h) +
                     ",\"sequence\":" + std::to_string(p.sequence) +
                     ",\"age_ms\":" + std::to_string(static_cast<long long>(read_at) - static_cast<long long>(p.tick_ms)) +
                     ",\"centre\":" + numbers(pixel(p, w / 2, h / 2), true) + ",\"min\":" + numbers(low, true) +
                     ",\"max\":" + numbers(high, true) + ",\"quarters\":[" +
                     numbers(average(p, 0, 0, w / 2, h / 2), false) + "," + numbers(average(p, w / 2, 0, w, h / 2), false) +
                     "," + numbers(average(p, 0, h / 2, w / 2, h), false) + "," +
                     numbers(average(p, w / 2, h / 2, w, h), false) + "]";
  if (pictures >= 0) line += ",\"pictures\":" + std::to_string(pictures);
  std::printf("%s}\n", line.c_str());
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
