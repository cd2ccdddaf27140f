// ndi_path [--frames N] [--size WxH]
//
// The NDI output's cost per frame, beside the frame budget at 60 Hz: the main thread's share with the
// GPU work it queues (copy of the output's picture, UYVY and alpha packing, copy into a staging slot,
// waited for here so that the GPU's time counts), and the writer thread's copy of one frame's rows
// into the mapping. Prints one line per figure: median and 95th percentile in milliseconds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "base/clock.h"
#include "server/ndi_memory.h"
#include "server/ndi_shm_win.h"
#include "video/gpu_win.h"
#include "video/output_win.h"

namespace {

void report(const char* what, std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const double median = ms[ms.size() / 2];
  const double p95 = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  std::printf("%-44s median %6.2f ms  p95 %6.2f ms  (%4.0f %% of the 16.67 ms at 60 Hz)\n", what, median, p95,
              100.0 * median / (1000.0 / 60.0));
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  int frames = 120;
  unsigned width = 1920, height = 1080;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::wstring key = argv[i];
    if (key == L"--frames") frames = std::max(10, _wtoi(argv[i + 1]));
    else if (key == L"--size") swscanf(argv[i + 1], L"%ux%u", &width, &height);
  }
  Gpu gpu;
  std::string error;
  if (!gpu.open(error)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return 2;
  }
  Output out;
  if (!open_offscreen_output(gpu, width, height, 60.0, 0, "bench", out, error)) {
    std::fprintf(stderr, "ERROR: %s\n", error.c_str());
    return 2;
  }
  D3D11_QUERY_DESC qd{};
  qd.Query = D3D11_QUERY_EVENT;
  ComPtr<ID3D11Query> owned_done;
  gpu.device->CreateQuery(&qd, owned_done.put());
  ID3D11Query* done = owned_done.get();

  // The reference, measured the same way in the same run: one ordinary pass drawing a picture of the
  // output's size into a target of that size, as the engine draws a layer.
  RenderTarget source, target;
  if (!make_target(gpu, static_cast<int32_t>(width), static_cast<int32_t>(height), source) ||
      !make_target(gpu, static_cast<int32_t>(width), static_cast<int32_t>(height), target)) {
    std::fprintf(stderr, "ERROR: cannot make the reference targets\n");
    return 2;
  }
  std::vector<double> reference_ms;
  for (int i = 0; i < frames; ++i) {
    gpu.context->End(done);
    while (gpu.context->GetData(done, nullptr, 0, 0) == S_FALSE) Sleep(0);
    const double t0 = now_seconds();
    gpu.begin_target(target.rtv.get(), width, height, 1.0f);
    draw_fitted(gpu, source, width, height, 1.0f);
    gpu.unbind_textures();
    gpu.context->End(done);
    while (gpu.context->GetData(done, nullptr, 0, 0) == S_FALSE) Sleep(0);
    reference_ms.push_back(1000.0 * (now_seconds() - t0));
  }
  source = RenderTarget{};
  target = RenderTarget{};

  const std::wstring name = L"Local\\nuvra-bench-ndi-" + std::to_wstring(GetCurrentProcessId());
  std::printf("NDI path at %u x %u, %d frames\n", width, height, frames);
  report("reference: one picture drawn at that size", reference_ms);
  for (const char* setting : {"0", "1"}) {
    SetEnvironmentVariableA("NUVRAPLAYER_NDI_RGBA", setting);
    _putenv_s("NUVRAPLAYER_NDI_RGBA", setting);
    NdiShm ndi;
    if (!ndi.open(gpu, name + (setting[0] == '1' ? L"-rgba" : L"-uyvy"), width, height, 60.0)) {
      std::fprintf(stderr, "ERROR: cannot share the NDI frames\n");
      return 2;
    }
    std::vector<double> gpu_ms;
    for (int i = 0; i < frames; ++i) {
      gpu.begin_target(out.target_view.get(), width, height, 0.0f);
      gpu.context->End(done);
      while (gpu.context->GetData(done, nullptr, 0, 0) == S_FALSE) Sleep(0);
      const double t0 = now_seconds();
      ndi.send(gpu, out.offscreen_texture.get(), t0);
      gpu.context->End(done);
      while (gpu.context->GetData(done, nullptr, 0, 0) == S_FALSE) Sleep(0);
      gpu_ms.push_back(1000.0 * (now_seconds() - t0));
    }
    report(ndi.uyvy() ? "pack UYVY + alpha, copy to staging (GPU)" : "copy RGBA to staging (GPU)", gpu_ms);

    // The writer's copy of one frame into the mapping, from rows as a mapped staging texture gives them.
    const NdiPlanes planes = ndi_planes(ndi.format(), width, height);
    std::vector<uint8_t> colour(static_cast<size_t>(planes.colour_row) * height, 90), alpha(size_t{width} * height, 200);
    const uint64_t bytes = ndi_memory_bytes(width, height);
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(bytes >> 32),
                                        static_cast<DWORD>(bytes), (name + L"-bench").c_str());
    uint8_t* view = mapping ? static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, bytes)) : nullptr;
    if (!view) {
      std::fprintf(stderr, "ERROR: cannot map %llu bytes\n", static_cast<unsigned long long>(bytes));
      return 2;
    }
    NdiMemory mem(view, bytes);
    std::vector<double> write_ms;
    for (int i = 0; i < frames; ++i) {
      const double t0 = now_seconds();
      mem.write_frame(ndi.format(), width, height, {},
                      {colour.data(), static_cast<uint32_t>(planes.colour_row), alpha.data(), width});
      write_ms.push_back(1000.0 * (now_seconds() - t0));
    }
    report(ndi.uyvy() ? "write UYVY + alpha rows into the mapping" : "write RGBA rows into the mapping", write_ms);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
  }
  return 0;
}
