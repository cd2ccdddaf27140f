// An NDI receiver's sound ring as another process fills it, for the "ndi:" live sound tests:
//   card_npia_writer NAME SECONDS [VERSION [TORN]]
// creates the NPIA mapping NAME, writes a 1000 Hz tone at half scale in 10 ms blocks for SECONDS,
// then exits. VERSION (default 1) goes into the header, so a reader can be shown a ring it must refuse.
// TORN 1 ends in the middle of a block, as a writer that dies while writing.
#include <windows.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr uint32_t kFrames = 96000;
constexpr size_t kBytes = 64 + static_cast<size_t>(kFrames) * 8;

double qpc_seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

template <class T>
void put(uint8_t* base, size_t offset, T value) {
  std::memcpy(base + offset, &value, sizeof value);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: card_npia_writer NAME SECONDS [VERSION [TORN]]\n");
    return 2;
  }
  const double seconds = _wtof(argv[2]);
  const uint32_t version = argc > 3 ? static_cast<uint32_t>(_wtoi(argv[3])) : 1;
  const bool torn = argc > 4 && _wtoi(argv[4]) == 1;
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(kBytes), argv[1]);
  uint8_t* m = mapping ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, kBytes)) : nullptr;
  if (!m) {
    std::fprintf(stderr, "cannot create the ring\n");
    return 2;
  }
  auto* sequence = reinterpret_cast<std::atomic<uint64_t>*>(m + 40);
  put<uint32_t>(m, 4, version);
  put<uint32_t>(m, 8, 48000);
  put<uint32_t>(m, 12, 2);
  put<uint32_t>(m, 16, kFrames);
  put<double>(m, 48, 0.05);  // arrival jitter
  std::memcpy(m, "NPIA", 4);
  std::atomic_thread_fence(std::memory_order_release);

  uint64_t total = 0;
  uint64_t seq = 0;
  const double start = qpc_seconds();
  // Each block is stamped with the time its sound ends on the tone's own timeline. A writer that was
  // held up and catches up with several blocks at once still says when each sound was, so the reader
  // is shown a steady tone and not a gap followed by blocks that all ended at the same moment.
  for (int block = 0; 0.01 * block < seconds; ++block) {
    const double due = start + 0.01 * (block + 1);
    while (qpc_seconds() < due) Sleep(1);
    sequence->store(++seq, std::memory_order_release);  // odd: changing
    for (uint32_t i = 0; i < 480; ++i) {
      const uint64_t k = total + i;
      const float v = 0.5f * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * 1000.0 * k / 48000.0));
      const size_t at = 64 + static_cast<size_t>(k % kFrames) * 8;
      put<float>(m, at, v);
      put<float>(m, at + 4, v);
    }
    total += 480;
    put<uint64_t>(m, 24, total);
    put<double>(m, 32, due);
    sequence->store(++seq, std::memory_order_release);  // even: complete
  }
  if (torn) sequence->store(++seq, std::memory_order_release);
  UnmapViewOfFile(m);
  CloseHandle(mapping);
  return 0;
}
