// Mixer::render over N file voices (48 kHz stereo, 2-second loops, fade-ins and fade-outs, one layer
// switched between outputs now and then so its gain ramps), 10 ms blocks as the sound card asks for them.
// "rtf" is seconds of sound mixed per second of time; "blocks/s" the 480-frame blocks per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "audio/mixer.h"

namespace {

std::string sound_file() {
  static std::string path;
  if (path.empty()) {
    path = "/tmp/nuvra_bench_mix_" + std::to_string(::getpid()) + ".wav";
    const std::string cmd = "ffmpeg -v error -nostdin -y -f lavfi -i "
                            "\"aevalsrc=exprs=0.3*sin(2*PI*440*t)|0.3*sin(2*PI*660*t):s=48000:d=4\" "
                            "-c:a pcm_f32le " + path;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
  }
  return path;
}

std::vector<AudioPlanEntry> make_plan(int voices, bool first_layer_on_card) {
  const int layers = voices < 8 ? voices : 8;
  std::vector<AudioPlanEntry> plan(layers);
  for (int l = 0; l < layers; ++l) {
    plan[l].layer = l + 1;
    plan[l].routes = {l == 0 && !first_layer_on_card ? "o:1" : "card"};
  }
  for (int i = 0; i < voices; ++i) {
    AudioVoice v;
    v.source = sound_file();
    v.start = 0.01 * i;
    v.in_point = 0.1 * (i % 16);
    v.loop_length = 2.0;
    v.loops = 0;
    v.gain = 0.5;
    v.fade_in_start = v.start;
    v.fade_in_seconds = 1.0;
    v.fade_out_start = 1e6;
    v.fade_out_seconds = 2.0;
    plan[i % layers].plan.voices.push_back(v);
  }
  return plan;
}

void BM_MixerRender(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
  Mixer mixer;
  mixer.set_plan(make_plan(voices, true));
  std::vector<float> out(2 * 480);
  // Load the whole file first: the bench measures mixing, not the loader.
  for (int i = 0; i < 4000; ++i) {
    const uint64_t before = mixer.starved.load();
    for (double t = 0; t < 4.5; t += 0.01) mixer.render(t, 48000, 2, 480, out.data(), "card");
    if (mixer.starved.load() == before) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  double t = 10.0;
  int64_t blocks = 0;
  for (auto _ : state) {
    if (++blocks % 50 == 0) mixer.set_plan(make_plan(voices, (blocks / 50) % 2 == 0));
    mixer.render(t, 48000, 2, 480, out.data(), "card");
    benchmark::DoNotOptimize(out.data());
    t += 0.01;
  }
  state.counters["rtf"] = benchmark::Counter(0.01 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MixerRender)->Arg(1)->Arg(8)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::remove(sound_file().c_str());
  return 0;
}
