// A live-frame writer for the tests: publishes the test pattern into an NPNI memory by the writing
// rules, like a capture program or an NDI receiver would.
//   present_live_writer NAME FORMAT WIDTH HEIGHT FRAMES INTERVAL_MS [RATE_NUM RATE_DEN]
// Exit code 0 when every frame was published, 2 on bad arguments or when the memory cannot be had.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/present/live_pattern.h"
#include "video/live_frame.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: present_live_writer NAME FORMAT WIDTH HEIGHT FRAMES INTERVAL_MS [RATE_NUM RATE_DEN]\n");
    return 2;
  }
  const std::wstring name = argv[1];
  const auto number = [&](int i, unsigned long fallback) {
    return i < argc ? std::wcstoul(argv[i], nullptr, 10) : fallback;
  };
  const uint32_t format = number(2, 0), width = number(3, 0), height = number(4, 0);
  const uint32_t frames = number(5, 1), interval = number(6, 0);
  const uint32_t rate_num = number(7, 60), rate_den = number(8, 1);
  if (width == 0 || height == 0 || uint64_t(width) * height > kLiveMaxPixels) {
    std::fprintf(stderr, "the frame size does not fit a slot\n");
    return 2;
  }
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, DWORD(kLiveMemoryBytes >> 32),
                                      DWORD(kLiveMemoryBytes & 0xffffffffu), name.c_str());
  void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, SIZE_T(kLiveMemoryBytes)) : nullptr;
  if (!view) {
    std::fprintf(stderr, "cannot map the live-frame memory\n");
    return 2;
  }
  auto* memory = static_cast<uint8_t*>(view);
  auto* header = static_cast<LiveHeader*>(view);
  live_writer_start(*header, GetCurrentProcessId());
  for (uint32_t i = 0; i < frames; ++i) {
    const LiveWrite write = live_begin_write(*header);
    live_pattern::fill(live_slot_pixels(memory, write.slot), format, width, height, write.frame_number);
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    live_end_write(*header, write, format, width, height, now.QuadPart, rate_num, rate_den);
    header->heartbeat = GetTickCount64();
    if (interval) Sleep(interval);
  }
  std::printf("published %u\n", frames);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return 0;
}
