/*
 * Inspects media files, monitors and the sound clock, and writes decoded sound or a rendered
 * picture to raw files. The modes share no state: each opens what it needs, leaves through
 * print_error on the first failure and flushes stdout before it returns. The frame dump takes the
 * longest path, from a decoded frame through a GPU render target and a CPU-readable copy to the
 * output file. The audio probe instead samples a running device and compares its clock with the
 * system's.
 */
#include "app/one_shot_tools_win.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <thread>

#include "audio/audio_device_win.h"
#include "audio/audio_device_names_win.h"
#include "audio/mixer.h"
#include "audio/pcm_file.h"
#include "show/json.h"
#include "base/clock.h"
#include "base/error_line.h"
#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"
#include "video/deck_win.h"
#include "video/gpu_win.h"
#include "media/movie_reader.h"
#include "video/output_win.h"
#include "video/thread_pool.h"

unsigned int automatic_decode_threads() {
  unsigned int hw = std::thread::hardware_concurrency();
  // hardware_concurrency may give 0 when the count is unknown; that lands here too. The test also
  // keeps the unsigned subtraction below from wrapping. For example, 5 threads give 2, 8 give 4
  // and 32 give 12.
  if (hw <= 4) return 2;
  return std::clamp(hw - 4, 2u, 12u);
}

namespace {

// Writes all bytes and closes the file; false when either falls short, so a full disk is an error.
bool write_and_close(FILE* f, const void* data, size_t bytes) {
  // With nothing to write, data may be null, as it is for an empty sound dump, and fwrite is left
  // out.
  bool ok = bytes == 0 || std::fwrite(data, 1, bytes, f) == bytes;
  // fclose comes first in the expression so that the file is closed even after a short write. It
  // also flushes buffered bytes, so a write error may show up only here.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

// The number at the start of each line is the index that --monitor takes, since open_monitors
// indexes the same list.
int run_list_monitors() {
  std::vector<MonitorEntry> monitors = list_monitors();
  for (size_t i = 0; i < monitors.size(); ++i) {
    const MonitorEntry& m = monitors[i];
    std::printf("%zu  %s  %ldx%ld at %ld,%ld%s\n", i, wide_to_utf8(m.device).c_str(),
                static_cast<long>(m.rect.right - m.rect.left), static_cast<long>(m.rect.bottom - m.rect.top),
                static_cast<long>(m.rect.left), static_cast<long>(m.rect.top), m.primary ? "  primary" : "");
  }
  std::fflush(stdout);
  return 0;
}

int run_probe(const std::wstring& path) {
  VideoTrackInfo info;
  std::string error;
  if (!read_video_track(path, info, error)) return print_error("%s", error.c_str());
  std::printf("fourcc %s\nsize %ux%u\nframes %zu\nfps %u/%u\nduration %.3f\n", info.fourcc.c_str(), info.width,
              info.height, info.frame_sizes.size(), info.fps_num, info.fps_den, info.duration);
  std::fflush(stdout);
  return 0;
}

int run_probe_audio(const std::wstring& path) {
  SoundTrackInfo info;
  std::string error;
  // The file kind only chooses the reader; both fill the same record, so the printing below serves
  // either.
  bool ok = is_wav_file(path) ? read_wav_info(path, info, error) : read_sound_track(path, info, error);
  if (!ok) return print_error("%s", error.c_str());
  std::printf("fourcc %s\ncodec %s\nplayable %d\nrate %u\nchannels %u\nbits %u\nfloat %d\nbig_endian %d\nframes %llu\n",
              info.fourcc.c_str(), info.codec.c_str(), info.playable ? 1 : 0, info.rate, info.channels, info.bits,
              info.is_float ? 1 : 0, info.big_endian ? 1 : 0, static_cast<unsigned long long>(info.frames));
  // A track that can be read but not played is still a successful probe: the reason is printed and
  // the exit code stays 0.
  if (!info.playable) std::printf("problem %s\n", info.problem.c_str());
  std::fflush(stdout);
  return 0;
}

// Writes bare floats, channels per frame, with no header. A first frame at or past the end gives
// count 0 and an empty file, not an error.
int run_dump_audio(const std::wstring& path, uint64_t first, uint64_t count, const std::wstring& out) {
  PcmFile pcm;
  std::string error;
  if (!pcm.open(path, error)) return print_error("%s", error.c_str());
  const uint64_t channels = pcm.info.channels;
  // Only the frames the sound still has are asked for, so a huge COUNT neither overflows the
  // buffer size nor allocates more than the file could fill.
  const uint64_t left = first < pcm.info.frames ? pcm.info.frames - first : 0;
  // With 1000 frames in the sound, first 900 and count 500, left is 100 and so is the count.
  count = std::min(count, left);
  std::unique_ptr<float[]> buffer;
  if (count > 0) {
    // Dividing the limit instead of multiplying the count keeps the test itself from overflowing;
    // the zero check must come first because channels is a divisor.
    if (channels == 0 || count > SIZE_MAX / sizeof(float) / channels)
      return print_error("not enough memory for %llu frames", static_cast<unsigned long long>(count));
    // The nothrow form gives null instead of throwing, so running out of memory ends in an
    // ordinary error line.
    buffer.reset(new (std::nothrow) float[count * channels]());
    if (!buffer) return print_error("not enough memory for %llu frames", static_cast<unsigned long long>(count));
  }
  // The read may return fewer frames than asked for; the size written and the count printed both
  // follow what was returned.
  const uint64_t frames = count > 0 ? pcm.read(first, count, buffer.get()) : 0;
  FILE* f = _wfopen(out.c_str(), L"wb");
  if (!f) return print_error("cannot write %s", wide_to_utf8(out).c_str());
  if (!write_and_close(f, buffer.get(), static_cast<size_t>(frames * channels * sizeof(float))))
    return print_error("cannot write %s", wide_to_utf8(out).c_str());
  std::printf("dumped %zu frames of %s (%s, %u Hz, %u ch)\n", static_cast<size_t>(frames), pcm.info.fourcc.c_str(),
              pcm.info.codec.c_str(), pcm.info.rate, pcm.info.channels);
  std::fflush(stdout);
  return 0;
}

// Draws one frame at the clip's own size into an off-screen target and writes it as rows of 4
// bytes per pixel, top row first, without a header.
int run_dump_frame(const std::wstring& path, long frame, const std::wstring& out) {
  Gpu gpu;
  std::string error;
  if (!gpu.open(error)) return print_error("%s", error.c_str());
  Deck deck;
  if (!deck.open(gpu, path, error)) return print_error("%s", error.c_str());
  const long frames = deck.frame_count();
  // The range check comes before the cast to int32_t, so the cast below cannot change the number.
  if (frame < 0 || frame >= frames) return print_error("frame %ld does not exist (the clip has %ld)", frame, frames);
  {
    // The pool is needed for this one decode only, so the block ends it before any drawing starts.
    ThreadPool pool(automatic_decode_threads());
    if (!deck.load_frame_now(gpu, static_cast<int32_t>(frame), pool, error)) return print_error("%s", error.c_str());
  }
  const uint32_t width = deck.track.width;
  const uint32_t height = deck.track.height;
  RenderTarget target;
  if (!make_target(gpu, static_cast<int32_t>(width), static_cast<int32_t>(height), target))
    return print_error("cannot create the render target");
  // The CPU cannot map the render target itself, so the picture is copied into a staging texture
  // first.
  ComPtr<ID3D11Texture2D> staging;
  if (!make_staging(gpu, width, height, staging)) return print_error("cannot create the read-back texture");

  gpu.begin_target(target.rtv.get(), width, height, 1.0f);
  DrawItem item = deck.first_draw_item(Float4{-1.0f, 1.0f, 1.0f, -1.0f}, 1.0f, true, false);
  item.straight = true;  // the frame's own colour and alpha, not composited
  gpu.draw(item);
  gpu.context->CopyResource(staging.get(), target.texture.get());
  D3D11_MAPPED_SUBRESOURCE mapped{};
  // Map with no flags waits until the GPU has finished the copy, so the rows are complete when it
  // returns.
  if (FAILED(gpu.context->Map(staging.get(), 0, D3D11_MAP_READ, 0, &mapped)))
    return print_error("cannot read the frame back");
  FILE* f = _wfopen(out.c_str(), L"wb");
  bool ok = f != nullptr;
  if (f) {
    const auto* rows = static_cast<const uint8_t*>(mapped.pData);
    // RowPitch may be larger than the picture's row, so rows are written one by one without the
    // padding. A width of 1920 writes 7680 bytes per row, whatever the pitch.
    for (uint32_t y = 0; y < height && ok; ++y)
      ok = std::fwrite(rows + static_cast<size_t>(y) * mapped.RowPitch, 1, width * 4u, f) == width * 4u;
    ok = std::fclose(f) == 0 && ok;
  }
  gpu.context->Unmap(staging.get(), 0);
  if (!ok) return print_error("cannot write %s", wide_to_utf8(out).c_str());
  std::printf("dumped frame %ld of %s: %ux%u RGBA (%s, GPU %s)\n", frame, deck.track.fourcc.c_str(), width, height,
              wide_to_utf8(out).c_str(), gpu.name.c_str());
  std::fflush(stdout);
  return 0;
}

int run_audio_probe(double seconds, const std::string& device_name) {
  Mixer mixer;  // no plan: silence
  // Declared after the mixer it points to, so it is destroyed first.
  AudioDevice device(&mixer);
  const double t0 = now_seconds();
  device.start(device_name);
  while (!device.running.load() && now_seconds() - t0 < 3.0) Sleep(1);
  if (!device.running.load()) {
    // The message is fetched before stop, while the device is still in the state that failed.
    std::string message = device.message();
    device.stop();
    return print_error("%s", message.empty() ? "the audio output did not start" : message.c_str());
  }
  const double t_lock = now_seconds();
  const double locked_after_ms = (t_lock - t0) * 1000.0;
  // The device clock and the system clock are read back to back, here and again at the end, so
  // that their differences cover the same stretch of time.
  const double c0 = device.clock();
  const double t1 = now_seconds();
  long samples = 0, backwards = 0;
  double previous = c0, largest_step = 0.0, latency_min = 1e9, latency_max = 0.0;
  while (now_seconds() - t1 < seconds) {
    Sleep(1);
    const double c = device.clock();
    ++samples;
    if (c < previous) ++backwards;
    // The largest step shows how coarsely the clock moves. Sleep(1) sets the sampling distance, so
    // a smooth clock also shows steps of a millisecond or more.
    largest_step = std::max(largest_step, c - previous);
    const double latency = device.stream_clock() - c;
    latency_min = std::min(latency_min, latency);
    latency_max = std::max(latency_max, latency);
    previous = c;
  }
  const double c_end = device.clock();
  const double t_end = now_seconds();
  const std::string label = device.device_label();
  const unsigned rate = device.rate();
  const unsigned channels = device.channels();
  const unsigned long long underruns = device.underruns.load();
  device.stop();
  // Read after stop to see whether the clock still holds or passes its last value instead of
  // falling back.
  const double c_after = device.clock();
  const double elapsed = t_end - t1;
  // Parts per million: a device clock that gains 10.0005 s in 10 s of system time gives 50.
  const double drift_ppm = elapsed > 0.0 ? (c_end - c0 - elapsed) / elapsed * 1e6 : 0.0;
  std::printf("AUDIO {\"device\": \"%s\", \"rate\": %u, \"channels\": %u, \"locked_after_ms\": %.1f, \"seconds\": %.3f, "
              "\"samples\": %ld, \"backwards\": %ld, \"max_step_ms\": %.3f, \"latency_ms_min\": %.2f, "
              "\"latency_ms_max\": %.2f, \"device_vs_qpc_ppm\": %.2f, \"underruns\": %lld, \"continues_after_stop\": %s}\n",
              json_escape(label).c_str(), rate, channels, locked_after_ms, elapsed, samples, backwards,
              largest_step * 1000.0, latency_min * 1000.0, latency_max * 1000.0, drift_ppm,
              static_cast<long long>(underruns), c_after >= c_end ? "true" : "false");
  std::fflush(stdout);
  return 0;
}
