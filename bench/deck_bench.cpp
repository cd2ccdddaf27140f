// A deck's decode-ahead loop without the GPU: slots planned as Deck::schedule_range plans them,
// one task per frame reading it from the file and unpacking its chunks over the pool. The rate is
// what a 4K HAP Q layer can sustain; 60 frames a second is the need of a 60 Hz show.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "video/deck_plan.h"
#include "video/frame_decode.h"
#include "video/hap.h"
#include "media/movie_reader.h"
#include "video/thread_pool.h"

namespace {

// Moving test picture with grain, so the Snappy chunks compress about as well as filmed footage.
const std::string kMovie = std::string(NUVRA_BENCH_MEDIA_DIR) + "/hapq-3840x2160-grain.mov";

bool ensure_movie() {
  if (FILE* f = std::fopen(kMovie.c_str(), "rb")) {
    std::fclose(f);
    return true;
  }
  const std::string cmd = "mkdir -p '" + std::string(NUVRA_BENCH_MEDIA_DIR) +
                          "' && ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                          "testsrc2=s=3840x2160:r=60:d=0.5 -vf noise=alls=12:allf=t -c:v hap -format hap_q -chunks 8 "
                          "-compressor snappy '" + kMovie + "'";
  return std::system(cmd.c_str()) == 0;
}

struct Slot {
  std::atomic<int32_t> frame{-1};
  std::atomic<int32_t> state{SLOT_FREE};
  std::vector<uint8_t> read_buffer;
  std::vector<uint8_t> texture;
};

void DeckDecodeAhead(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  const int32_t ahead = static_cast<int32_t>(state.range(1));
  VideoTrackInfo track;
  std::string error;
  if (!ensure_movie() || !read_video_track(std::wstring(kMovie.begin(), kMovie.end()), track, error)) {
    state.SkipWithError(("no 4K HAP Q movie: " + error).c_str());
    return;
  }
  FileReader file;
  if (!file.open(std::wstring(kMovie.begin(), kMovie.end()))) {
    state.SkipWithError("cannot open the movie");
    return;
  }
  const int32_t frames = static_cast<int32_t>(track.frame_sizes.size());
  const uint64_t texture_bytes = hap_texture_bytes(0x0F, track.width, track.height);
  ThreadPool pool(workers);
  std::vector<std::unique_ptr<Slot>> slots;
  for (int32_t i = 0; i < ahead + 2; ++i) {
    slots.push_back(std::make_unique<Slot>());
    slots.back()->texture.resize(texture_bytes);
  }
  std::atomic<int32_t> pending{0};
  std::atomic<int32_t> failures{0};

  auto decode = [&](Slot& slot) {
    const size_t i = static_cast<size_t>(slot.frame.load());
    slot.read_buffer.resize(track.frame_sizes[i]);
    FrameLayout layout;
    layout.formats[0] = 0x0F;
    layout.dest[0] = slot.texture.data();
    layout.dest_size[0] = slot.texture.size();
    std::string e;
    const bool ok = read_and_unpack_frame(static_cast<int32_t>(i), file, track.frame_offsets[i], track.frame_sizes[i],
                                          slot.read_buffer.data(), layout, pool, e);
    if (!ok) failures.fetch_add(1);
    slot.state.store(ok ? SLOT_DECODED : SLOT_FAILED);
  };

  int64_t shown = 0;
  int32_t position = 0;
  for (auto _ : state) {
    // Schedule like the engine's tick, then wait for the frame to show.
    const auto candidates = schedule_candidates(position, ahead, 0, frames, true, 1, false, frames);
    std::vector<SlotSnapshot> snapshot;
    for (const auto& s : slots) snapshot.push_back({s->frame.load(), s->state.load()});
    for (const SlotAssignment& a : plan_decodes(snapshot, candidates)) {
      Slot* slot = slots[a.slot].get();
      slot->frame.store(a.frame);
      slot->state.store(SLOT_SCHEDULED);
      pending.fetch_add(1);
      pool.submit([&, slot] {
        decode(*slot);
        pending.fetch_sub(1);
      });
    }
    for (;;) {
      bool ready = false;
      for (const auto& s : slots)
        if (s->frame.load() == position && s->state.load() >= SLOT_DECODED) ready = true;
      if (ready) break;
      std::this_thread::yield();
    }
    ++shown;
    position = (position + 1) % frames;
  }
  while (pending.load() != 0) std::this_thread::yield();
  if (failures.load() != 0) state.SkipWithError("frames failed to decode");
  state.counters["frames_per_second"] = benchmark::Counter(static_cast<double>(shown), benchmark::Counter::kIsRate);
  state.counters["need_at_60Hz"] = 60;
}

}  // namespace

// 240 frames: eight passes over the movie, so filling the slots at the start weighs little.
BENCHMARK(DeckDecodeAhead)->Args({2, 4})->Args({4, 4})->Args({4, 8})->Iterations(240)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
