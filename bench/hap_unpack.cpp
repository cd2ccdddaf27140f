// How fast a HAP frame becomes texture bytes: one pool task per frame reads it from the file, parses
// it and unpacks its chunks over the pool, through the function a deck's decode task calls. Compared in the same run
// with Snappy alone on the same chunks (nothing can be faster) and with ffmpeg decoding the clip,
// which is what a user would otherwise run.
#include <benchmark/benchmark.h>

#include <snappy-c.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "video/deck_plan.h"
#include "video/frame_decode.h"
#include "video/hap.h"
#include "media/movie_reader.h"
#include "video/thread_pool.h"

namespace {

struct Clip {
  const char* name;
  const char* format;
  const char* size;
  int frames;
};

// Moving test picture with light grain: Snappy keeps about 80 % of the bytes, as with filmed footage.
const Clip kClips[] = {
    {"hap-1080p", "hap", "1920x1080", 60},
    {"hapq-1080p", "hap_q", "1920x1080", 60},
    {"hap-4k", "hap", "3840x2160", 30},
    {"hapq-4k", "hap_q", "3840x2160", 30},
};

std::string clip_path(const Clip& c) { return std::string(NUVRA_BENCH_MEDIA_DIR) + "/" + c.name + ".mov"; }
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

bool ensure_clip(const Clip& c) {
  const std::string path = clip_path(c);
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  const std::string part = path + ".part";
  const std::string cmd = "mkdir -p '" + std::string(NUVRA_BENCH_MEDIA_DIR) +
                          "' && ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=" + c.size +
                          ":r=30 -frames:v " + std::to_string(c.frames) + " -vf noise=alls=3:allf=t -c:v hap -format " +
                          c.format + " -chunks 8 -compressor snappy -f mov '" + part + "' && mv '" + part + "' '" +
                          path + "'";
  return std::system(cmd.c_str()) == 0;
}

struct Opened {
  VideoTrackInfo track;
  FileReader file;
};

bool open_clip(const Clip& c, Opened& o, benchmark::State& state) {
  std::string error;
  if (!ensure_clip(c) || !read_video_track(wide(clip_path(c)), o.track, error) || !o.file.open(wide(clip_path(c)))) {
    state.SkipWithError(("cannot make or open " + clip_path(c) + ": " + error).c_str());
    return false;
  }
  return true;
}

// Runs `work` as one task on the pool and waits for it, as a deck's decode task runs.
template <class F>
void on_pool(ThreadPool& pool, F&& work) {
  std::promise<void> done;
  pool.submit([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void report(benchmark::State& state, const Opened& o, uint64_t frames) {
  state.SetLabel(kClips[state.range(0)].name);
  state.SetItemsProcessed(int64_t(frames));
  const double texture = double(hap_texture_bytes(o.track.fourcc == "Hap1" ? 0xB : 0xF, o.track.width, o.track.height));
  state.SetBytesProcessed(int64_t(texture * double(frames)));
}

void ReadParseUnpack(benchmark::State& state) {
  const Clip& clip = kClips[state.range(0)];
  Opened o;
  if (!open_clip(clip, o, state)) return;
  FrameLayout layout;
  int32_t mode = 0;
  if (!hap_track_layout(o.track.fourcc, mode, layout.texture_count, layout.formats)) {
    state.SkipWithError("not a HAP track");
    return;
  }
  std::vector<std::vector<uint8_t>> textures(size_t(layout.texture_count));
  for (int32_t j = 0; j < layout.texture_count; ++j) {
    textures[size_t(j)].resize(hap_texture_bytes(layout.formats[j], o.track.width, o.track.height));
    layout.dest[j] = textures[size_t(j)].data();
    layout.dest_size[j] = textures[size_t(j)].size();
  }
  ThreadPool pool(unsigned(state.range(1)));
  std::vector<uint8_t> frame;
  std::atomic<bool> failed{false};
  size_t i = 0;
  for (auto _ : state) {
    on_pool(pool, [&] {
      const size_t f = i++ % o.track.frame_sizes.size();
      frame.resize(o.track.frame_sizes[f]);
      std::string error;
      if (!read_and_unpack_frame(int32_t(f), o.file, o.track.frame_offsets[f], o.track.frame_sizes[f], frame.data(),
                                 layout, pool, error))
        failed = true;
    });
  }
  if (failed) state.SkipWithError("a frame did not unpack");
  report(state, o, i);
}

// The same chunks, already in memory and already located: nothing but snappy_uncompress.
void RawSnappy(benchmark::State& state) {
  const Clip& clip = kClips[state.range(0)];
  Opened o;
  if (!open_clip(clip, o, state)) return;
  struct Chunk {
    const char* data;
    size_t size;
    uint64_t place;
    uint64_t unpacked;
  };
  std::vector<std::vector<uint8_t>> frames(o.track.frame_sizes.size());
  std::vector<std::vector<Chunk>> chunks(frames.size());
  uint64_t texture_bytes = 0;
  for (size_t f = 0; f < frames.size(); ++f) {
    frames[f].resize(o.track.frame_sizes[f]);
    std::vector<HapTexture> textures;
    std::string error;
    if (!o.file.read_at(o.track.frame_offsets[f], frames[f].data(), o.track.frame_sizes[f]) ||
        !parse_hap_frame(frames[f].data(), frames[f].size(), textures, error)) {
      state.SkipWithError("cannot read a frame");
      return;
    }
    uint64_t at = 0;
    for (const HapChunk& c : textures[0].chunks) {
      chunks[f].push_back({reinterpret_cast<const char*>(frames[f].data() + c.offset), size_t(c.size), at, c.unpacked});
      at += c.unpacked;
    }
    texture_bytes = at;
  }
  ThreadPool pool(unsigned(state.range(1)));
  std::vector<char> texture(texture_bytes);
  size_t i = 0;
  for (auto _ : state) {
    on_pool(pool, [&] {
      const auto& list = chunks[i++ % chunks.size()];
      pool.parallel_for(list.size(), [&](uint64_t k) {
        size_t n = size_t(list[k].unpacked);
        snappy_uncompress(list[k].data, list[k].size, texture.data() + list[k].place, &n);
      });
    });
  }
  report(state, o, i);
}

double run_seconds(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// ffmpeg decoding the whole clip to pixels and dropping them. Its start-up is taken out by timing a
// one-frame run as well: the difference is the time of the other frames.
void Ffmpeg(benchmark::State& state) {
  const Clip& clip = kClips[state.range(0)];
  Opened o;
  if (!open_clip(clip, o, state)) return;
  const std::string base = "ffmpeg -hide_banner -loglevel error -nostdin -threads " + std::to_string(state.range(1)) +
                           " -i '" + clip_path(clip) + "' ";
  uint64_t frames = 0;
  for (auto _ : state) {
    const double all = run_seconds(base + "-f null -");
    const double one = run_seconds(base + "-frames:v 1 -f null -");
    if (all < 0 || one < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::max(all - one, 1e-6) / double(clip.frames - 1));
    frames += 1;
  }
  report(state, o, frames);
}

void clips_and_workers(benchmark::internal::Benchmark* b) {
  b->ArgNames({"clip", "workers"});
  for (int c = 0; c < 4; ++c)
    for (int w : {1, 2, 4}) b->Args({c, w});
}

}  // namespace

BENCHMARK(ReadParseUnpack)->Apply(clips_and_workers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RawSnappy)->Apply(clips_and_workers)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Ffmpeg)->Apply(clips_and_workers)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
