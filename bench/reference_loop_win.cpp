// The limit this renderer allows for the engine's frame, measured with the engine's own shader and
// nothing else: for N layers, each frame uploads every layer's textures, draws each layer into its
// layer target, composes the layers into the composition, draws the layers into one window output
// and presents it, with at most two frames in flight. Frames come from a real HAP movie, unpacked
// once before the loop, so no decoding and no pacing count. Prints frames per second.
//
//   reference_loop.exe MOVIE [--layers N] [--seconds S] [--size WxH] [--upload update|map] [--alpha]
//   reference_loop.exe --idle HZ [--clear] [--seconds S]
//
// --upload map (the default, as the decks do) fills DYNAMIC textures with Map(WRITE_DISCARD); update
// fills DEFAULT textures with UpdateSubresource, which waits under Wine 8 for earlier work to drain. --alpha adds a BC4 alpha texture to a HAP Q movie, which
// is the GPU work of HAP Q Alpha. --idle runs only a pacing loop at HZ, the floor an idle engine is
// compared with; with --clear each turn also clears a 1920 x 1080 target and waits for it, the least
// GPU work a tick can give Wine. It prints the process's CPU time per second of wall time.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/com_ptr_win.h"
#include "media/file_reader.h"
#include "media/movie_reader.h"
#include "video/deck_plan.h"
#include "video/frame_decode.h"
#include "video/gpu_win.h"
#include "video/hap.h"
#include "video/thread_pool.h"

namespace {

// What the command line chose, starting from defaults that parse overwrites in place. An idle_hz
// above zero also selects the mode: wmain then runs the pacing loop and ignores the movie and
// layer settings.
struct Options {
  std::wstring movie;
  int layers = 1;
  double seconds = 10.0;
  uint32_t width = 1920;
  uint32_t height = 1080;
  bool map = true;
  bool alpha = false;
  double idle_hz = 0.0;
  bool idle_clear = false;
};

// Seconds on the performance counter. The counter's frequency is read once, on the first call, and
// kept; only differences between two results mean anything.
double now() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return static_cast<double>(c.QuadPart) / frequency;
}

// Kernel plus user time of all the process's threads, in seconds; FILETIME counts units of 100 ns,
// hence the 1e-7. Divided by wall time it gives cores in use, which can exceed 1. A failed query
// yields 0.
double process_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
}

// Options that take a value consume the next argument through ++i. One given last without its
// value matches no branch, since it starts with a dash, and so ends in the final return false. A
// second bare argument fails too, because the movie is already set.
bool parse(int argc, wchar_t** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = argv[i];
    const bool more = i + 1 < argc;
    if (a == L"--layers" && more) {
      o.layers = _wtoi(argv[++i]);
    } else if (a == L"--seconds" && more) {
      o.seconds = _wtof(argv[++i]);
    } else if (a == L"--size" && more) {
      // Both numbers must be read: "1920" alone converts one field and is refused.
      if (swscanf(argv[++i], L"%ux%u", &o.width, &o.height) != 2) return false;
    } else if (a == L"--upload" && more) {
      const std::wstring how = argv[++i];
      if (how != L"update" && how != L"map") return false;
      o.map = how == L"map";
    } else if (a == L"--alpha") {
      o.alpha = true;
    } else if (a == L"--idle" && more) {
      o.idle_hz = _wtof(argv[++i]);
    } else if (a == L"--clear") {
      o.idle_clear = true;
    } else if (!a.empty() && a[0] != L'-' && o.movie.empty()) {
      o.movie = a;
    } else {
      return false;
    }
  }
  // _wtoi and _wtof give 0 for text that is no number, so these lower bounds also catch unreadable
  // values. A movie is required only when no idle rate is given.
  return o.layers >= 1 && o.layers <= 64 && o.seconds > 0 && o.width >= 16 && o.height >= 16 &&
         (o.idle_hz > 0 || !o.movie.empty());
}

// The pacing an idle engine needs at most: a waitable timer to each due time, and with --clear one
// cleared target per turn, waited for with an event query as the engine's pacer waits.
int run_idle(const Options& o) {
  // Manual-reset timer: it stays signalled after a wait until SetWaitableTimer arms it again,
  // which each waiting turn does.
  HANDLE timer = CreateWaitableTimerW(nullptr, TRUE, nullptr);
  if (!timer) return 1;
  Gpu gpu;
  RenderTarget target;
  ComPtr<ID3D11Query> done;
  // The GPU is opened only for --clear, so the plain idle run measures the timer loop alone, with
  // no device in the process.
  if (o.idle_clear) {
    std::string error;
    D3D11_QUERY_DESC qd{};
    qd.Query = D3D11_QUERY_EVENT;
    if (!gpu.open(error) || !make_target(gpu, 1920, 1080, target) ||
        FAILED(gpu.device->CreateQuery(&qd, done.put()))) {
      std::fprintf(stderr, "reference_loop: no GPU: %s\n", error.c_str());
      return 1;
    }
  }
  const double start = now();
  const double cpu0 = process_cpu_seconds();
  double due = start;
  long ticks = 0;
  while (now() - start < o.seconds) {
    // Due times build on the previous due time, not on the current time, so a late wake-up does
    // not shift later turns. At 50 Hz the third turn is due 0.06 s after the start, however late
    // the second one ran. Turns already overdue run at once until the loop has caught up.
    due += 1.0 / o.idle_hz;
    const double wait = due - now();
    if (wait > 0) {
      LARGE_INTEGER when;
      // A negative due time is relative, in units of 100 ns: a wait of 0.01 s becomes about
      // -100000.
      when.QuadPart = -static_cast<LONGLONG>(wait * 1e7);
      // Wait only if the timer was armed; an infinite wait on a timer that never fires would hang
      // the loop.
      if (SetWaitableTimer(timer, &when, 0, nullptr, nullptr, FALSE)) WaitForSingleObject(timer, INFINITE);
    }
    if (o.idle_clear) {
      gpu.begin_target(target.rtv.get(), 1920, 1080, 1.0f);
      // The event query completes once the GPU has finished everything queued before it. Sleeping
      // between polls keeps the wait itself out of the CPU time being measured.
      gpu.context->End(done.get());
      while (gpu.context->GetData(done.get(), nullptr, 0, 0) == S_FALSE) Sleep(1);
    }
    ++ticks;
  }
  // The last turn can overrun the requested seconds, so the rates divide by the time really
  // elapsed.
  const double wall = now() - start;
  std::printf("idle loop at %.0f Hz%s: %.1f ticks/s, CPU %.3f cores\n", o.idle_hz,
              o.idle_clear ? " clearing a 1080p target" : "", ticks / wall, (process_cpu_seconds() - cpu0) / wall);
  CloseHandle(timer);
  return 0;
}

// The unpacked movie in memory. Mode, texture count, formats and size hold for all its frames;
// only the first texture_count entries of formats are in use.
struct Frames {
  int32_t mode = MODE_RGB;
  int32_t texture_count = 1;
  uint8_t formats[2] = {0, 0};
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::vector<std::vector<uint8_t>>> textures;  // [frame][texture] block bytes
};

// Both DXT5 and scaled YCoCg data end at BC3, as they share its block layout; the conversion from
// YCoCg is chosen by the draw's mode, not by the texture format.
DXGI_FORMAT gpu_format(uint8_t hap_format) {
  if (hap_format == kHapFormatDxt1) return DXGI_FORMAT_BC1_UNORM;
  if (hap_format == kHapFormatRgtc1) return DXGI_FORMAT_BC4_UNORM;
  return DXGI_FORMAT_BC3_UNORM;
}

// Bytes in one row of 4x4 blocks, with a partial block counted whole. A width of 1918 gives 480
// blocks: 3840 bytes at 8 per block, 7680 at 16.
uint32_t row_pitch(uint8_t hap_format, uint32_t width) {
  const uint32_t block = (hap_format == kHapFormatDxt5 || hap_format == kHapFormatYCoCg) ? 16 : 8;
  return (width + 3) / 4 * block;
}

// Fills f with block-compressed textures ready for upload, or returns false with the reason in
// error. All file reading and unpacking happens here, before any timing starts.
bool load_frames(const Options& o, Frames& f, std::string& error) {
  VideoTrackInfo track;
  if (!read_video_track(o.movie, track, error)) return false;
  if (!hap_track_layout(track.fourcc, f.mode, f.texture_count, f.formats)) {
    error = "not a HAP movie";
    return false;
  }
  f.width = track.width;
  f.height = track.height;
  FileReader file;
  if (!file.open(o.movie)) {
    error = "cannot open the movie";
    return false;
  }
  ThreadPool pool(4);
  // At most eight frames are kept, which bounds the memory; run_frames cycles through them.
  const size_t count = std::min<size_t>(track.frame_sizes.size(), 8);
  std::vector<uint8_t> buffer;
  for (size_t i = 0; i < count; ++i) {
    std::vector<std::vector<uint8_t>> textures(size_t(f.texture_count));
    FrameLayout layout;
    layout.texture_count = f.texture_count;
    for (int32_t j = 0; j < f.texture_count; ++j) {
      // Each texture gets its full size before its address goes into the layout, because a later
      // resize could move the storage the unpacker writes to.
      textures[size_t(j)].resize(hap_texture_bytes(f.formats[j], f.width, f.height));
      layout.formats[j] = f.formats[j];
      layout.dest[j] = textures[size_t(j)].data();
      layout.dest_size[j] = textures[size_t(j)].size();
    }
    buffer.resize(track.frame_sizes[i]);
    if (!read_and_unpack_frame(int32_t(i), file, track.frame_offsets[i], track.frame_sizes[i], buffer.data(), layout,
                               pool, error))
      return false;
    f.textures.push_back(std::move(textures));
  }
  // The added alpha turns a one-texture HAP Q movie into the two-texture mode. Changing mode,
  // count and formats together is enough, since make_layer, upload and the draw all follow these
  // fields.
  if (o.alpha) {
    if (f.mode != MODE_YCOCG || f.texture_count != 1) {
      error = "--alpha needs a HAP Q movie";
      return false;
    }
    f.mode = MODE_YCOCG_ALPHA;
    f.texture_count = 2;
    f.formats[1] = kHapFormatRgtc1;
    std::vector<uint8_t> alpha(hap_texture_bytes(kHapFormatRgtc1, f.width, f.height));
    // A varied pattern, kept to the low eight bits. The multiplier is odd, so 256 successive bytes
    // take all 256 values, and the shifted term moves the pattern by one every 512 bytes: byte 0
    // is 0, byte 512 is 1.
    for (size_t k = 0; k < alpha.size(); ++k) alpha[k] = uint8_t(k * 131 + (k >> 9));
    for (auto& frame : f.textures) frame.push_back(alpha);
  }
  // The comma expression sets the message and yields false. Refusing an empty list matters because
  // the frame loop takes a remainder by its size.
  return !f.textures.empty() || (error = "the movie has no frames", false);
}

// One layer's GPU objects. With a single-texture movie the second texture and view stay null, and
// the draw is handed a null alpha view.
struct LayerTextures {
  ComPtr<ID3D11Texture2D> textures[2];
  ComPtr<ID3D11ShaderResourceView> views[2];
  RenderTarget target;
};

bool make_layer(Gpu& gpu, const Options& o, const Frames& f, LayerTextures& l) {
  for (int32_t j = 0; j < f.texture_count; ++j) {
    // Block-compressed textures need a top level whose sides are multiples of four, so 1918
    // becomes 1920. Map needs a dynamic texture with CPU write access, while UpdateSubresource
    // needs the default usage; the flags must therefore match the route upload takes.
    const D3D11_TEXTURE2D_DESC td =
        texture_desc((f.width + 3) / 4 * 4, (f.height + 3) / 4 * 4, gpu_format(f.formats[j]),
                     o.map ? D3D11_USAGE_DYNAMIC : D3D11_USAGE_DEFAULT, D3D11_BIND_SHADER_RESOURCE,
                     o.map ? D3D11_CPU_ACCESS_WRITE : 0);
    if (FAILED(gpu.device->CreateTexture2D(&td, nullptr, l.textures[j].put())) ||
        FAILED(gpu.device->CreateShaderResourceView(l.textures[j].get(), nullptr, l.views[j].put())))
      return false;
  }
  return make_target(gpu, int32_t(o.width), int32_t(o.height), l.target);
}

// Copies one movie frame into one layer's textures. The source rows are tightly packed, and a row
// here is a row of blocks, not of pixels.
void upload(Gpu& gpu, const Options& o, const Frames& f, const std::vector<std::vector<uint8_t>>& frame,
            LayerTextures& l) {
  for (int32_t j = 0; j < f.texture_count; ++j) {
    const uint32_t pitch = row_pitch(f.formats[j], f.width);
    const uint8_t* src = frame[size_t(j)].data();
    if (!o.map) {
      gpu.context->UpdateSubresource(l.textures[j].get(), 0, nullptr, src, pitch, 0);
      continue;
    }
    D3D11_MAPPED_SUBRESOURCE m{};
    // Discarding hands back fresh memory instead of waiting for draws that still read the old
    // contents. That memory is undefined, so all rows must be written. If mapping fails, this
    // texture is skipped and the run goes on.
    if (FAILED(gpu.context->Map(l.textures[j].get(), 0, D3D11_MAP_WRITE_DISCARD, 0, &m))) continue;
    // A height of 1080 gives 270 block rows. They are copied one by one because the mapped
    // RowPitch may be larger than the packed pitch.
    const uint32_t rows = (f.height + 3) / 4;
    for (uint32_t r = 0; r < rows; ++r)
      std::memcpy(static_cast<uint8_t*>(m.pData) + size_t(r) * m.RowPitch, src + size_t(r) * pitch, pitch);
    gpu.context->Unmap(l.textures[j].get(), 0);
  }
}

LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(hwnd, msg, w, l); }

// Loads the movie, builds the layers, window and swap chain, then runs the same frame function for
// a warm-up and for the measured time. Returns 1 on a setup failure it reports, otherwise 0.
int run_frames(const Options& o) {
  std::string error;
  Frames frames;
  if (!load_frames(o, frames, error)) {
    std::fprintf(stderr, "reference_loop: %s\n", error.c_str());
    return 1;
  }
  Gpu gpu;
  if (!gpu.open(error)) {
    std::fprintf(stderr, "reference_loop: %s\n", error.c_str());
    return 1;
  }
  std::vector<LayerTextures> layers(size_t(o.layers));
  for (LayerTextures& l : layers) {
    if (!make_layer(gpu, o, frames, l)) {
      std::fprintf(stderr, "reference_loop: cannot make a layer's textures\n");
      return 1;
    }
  }
  RenderTarget composition;
  make_target(gpu, int32_t(o.width), int32_t(o.height), composition);

  WNDCLASSW wc{};
  wc.lpfnWndProc = window_proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"reference_loop";
  RegisterClassW(&wc);
  // A borderless popup has no frame, so its client area matches the swap chain's size.
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"reference loop", WS_POPUP | WS_VISIBLE, 0, 0, int(o.width),
                              int(o.height), nullptr, nullptr, wc.hInstance, nullptr);
  DXGI_SWAP_CHAIN_DESC1 sd{};
  sd.Width = o.width;
  sd.Height = o.height;
  sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  // The flip model chosen below accepts neither multisampling nor fewer than two buffers.
  sd.SampleDesc.Count = 1;
  sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  sd.BufferCount = 2;
  sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
  ComPtr<IDXGISwapChain1> chain;
  ComPtr<ID3D11Texture2D> back;
  ComPtr<ID3D11RenderTargetView> back_view;
  if (!hwnd || FAILED(gpu.factory->CreateSwapChainForHwnd(gpu.device.get(), hwnd, &sd, nullptr, nullptr, chain.put())) ||
      FAILED(chain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void**>(back.put()))) ||
      FAILED(gpu.device->CreateRenderTargetView(back.get(), nullptr, back_view.put()))) {
    std::fprintf(stderr, "reference_loop: cannot open the window's swap chain\n");
    return 1;
  }
  ComPtr<ID3D11Query> in_flight[2];
  D3D11_QUERY_DESC qd{};
  qd.Query = D3D11_QUERY_EVENT;
  for (auto& q : in_flight) gpu.device->CreateQuery(&qd, q.put());

  // Renders frame n. It must be called with n rising by one each time, since n picks both the
  // query to wait on and the movie frame to show.
  auto frame = [&](long n) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    // This slot was last ended by frame n - 2, so waiting on it leaves at most one earlier frame
    // unfinished: frame 5 uses slot 1 and waits for frame 3. Frames 0 and 1 skip the wait, as
    // their queries have not been ended yet.
    ID3D11Query* q = in_flight[n % 2].get();
    // Waiting sleeps: a spinning wait takes a core from the renderer, which runs on the CPU here.
    if (n >= 2)
      while (gpu.context->GetData(q, nullptr, 0, 0) == S_FALSE) Sleep(1);
    const auto& textures = frames.textures[size_t(n) % frames.textures.size()];
    // Every layer gets its own upload of the same picture, so the upload cost grows with the layer
    // count.
    for (LayerTextures& l : layers) upload(gpu, o, frames, textures, l);
    gpu.unbind_textures();
    for (LayerTextures& l : layers) {
      gpu.begin_target(l.target.rtv.get(), o.width, o.height, 0.0f);
      DrawItem item;
      item.mode = frames.mode;
      item.blend_a = true;
      item.rect = fit_rect(frames.width, frames.height, o.width, o.height);
      // Leaves out the padding added to reach whole blocks: 1918 pixels in a 1920-wide texture
      // sample only up to about 0.999.
      item.uv_scale = {float(frames.width) / float((frames.width + 3) / 4 * 4),
                       float(frames.height) / float((frames.height + 3) / 4 * 4)};
      item.colour = l.views[0].get();
      item.alpha = l.views[1].get();
      gpu.draw(item);
      gpu.unbind_textures();
    }
    // The composition and the window are each drawn from the layer targets, so each layer is
    // sampled twice per frame.
    gpu.begin_target(composition.rtv.get(), o.width, o.height, 1.0f);
    for (LayerTextures& l : layers) draw_fitted(gpu, l.target, o.width, o.height, 1.0f);
    gpu.unbind_textures();
    gpu.begin_target(back_view.get(), o.width, o.height, 1.0f);
    for (LayerTextures& l : layers) draw_fitted(gpu, l.target, o.width, o.height, 1.0f);
    // The layer targets become render targets again in the next frame, and Direct3D 11 does not
    // allow a texture to be bound as input and output at once.
    gpu.unbind_textures();
    // A sync interval of 0 does not wait for the display's refresh, so the rate can go beyond it.
    chain->Present(0, 0);
    // Ended after Present, so the query covers all of this frame's drawing; frame n + 2 waits on
    // it.
    gpu.context->End(q);
  };

  long n = 0;
  // One second of uncounted frames comes first, so first-use costs stay out of the result. The
  // counter n runs on into the measured loop, which keeps the query slots in step.
  for (const double warm = now() + 1.0; now() < warm;) frame(n++);
  const double start = now();
  const double cpu0 = process_cpu_seconds();
  long counted = 0;
  while (now() - start < o.seconds) {
    frame(n++);
    ++counted;
  }
  const double wall = now() - start;
  const char* kind = frames.mode == MODE_RGB               ? "HAP"
                     : frames.mode == MODE_RGBA            ? "HAP Alpha"
                     : frames.mode == MODE_YCOCG           ? "HAP Q"
                     : frames.mode == MODE_YCOCG_ALPHA     ? "HAP Q Alpha"
                                                           : "HAP alpha-only";
  std::printf("reference loop: %d layer(s) of %ux%u %s into %ux%u, upload %s: %.1f frames/s, CPU %.2f cores\n",
              o.layers, frames.width, frames.height, kind, o.width, o.height, o.map ? "map" : "update",
              counted / wall, (process_cpu_seconds() - cpu0) / wall);
  composition = RenderTarget{};
  DestroyWindow(hwnd);
  return 0;
}

}  // namespace

// Exit codes: 2 for a bad command line, 1 for a failed setup, 0 after a finished run.
int wmain(int argc, wchar_t** argv) {
  Options o;
  if (!parse(argc, argv, o)) {
    std::fprintf(stderr,
                 "usage: reference_loop MOVIE [--layers N] [--seconds S] [--size WxH] [--upload update|map] [--alpha]\n"
                 "       reference_loop --idle HZ [--clear] [--seconds S]\n");
    return 2;
  }
  return o.idle_hz > 0 ? run_idle(o) : run_frames(o);
}
