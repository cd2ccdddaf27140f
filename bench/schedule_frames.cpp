// What the schedule costs the engine's frame: every layer's player steps to the frame's time, then
// the switches around it are armed, as the engine's tick does. A show of 500 playlists on 20
// layers, a fade into a playlist every second and N "end" switches every 5 s from a day ahead.
// The time per frame should stay flat from 100 to 100,000 switches, with and without a fade near.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "server/layer_targets.h"
#include "server/switch_arming.h"
#include "show/json.h"
#include "show/program.h"
#include "show/program_player.h"

namespace {

constexpr int kPlaylists = 500;
constexpr int kLayers = 20;
constexpr int kFades = 60;
constexpr double kFirstFrame = 99.0;
constexpr double kFramePeriod = 1.0 / 60.0;
constexpr int kFrames = 600;  // 10 s of show, within the minute of fades

Program show_program() {
  std::string playlists;
  for (int i = 0; i < kPlaylists; ++i)
    playlists += (i ? ",{\"id\":\"P" : "{\"id\":\"P") + std::to_string(i) + "\",\"layer\":" +
                 std::to_string(1 + i % kLayers) + ",\"items\":[{\"id\":\"i" + std::to_string(i) +
                 "\",\"media\":\"m\"}]}";
  const std::string text = "{\"media\":{\"m\":{\"path\":\"m.png\",\"duration\":30}},\"playlists\":[" + playlists + "]}";
  JsonValue doc;
  std::string error;
  Program program;
  if (!json_parse(text, doc, error) || !parse_program(doc, program, error)) std::abort();
  return program;
}

// A fade into a playlist each second from `fades_from`, and `ends` ends of playlists every 5 s
// from a day ahead.
std::vector<ScheduledSwitch> schedule(int64_t ends, double fades_from) {
  std::vector<ScheduledSwitch> list;
  for (int k = 0; k < kFades; ++k) {
    ScheduledSwitch s;
    s.id = "fade" + std::to_string(k);
    s.time = fades_from + k;
    s.target = PlayTarget{TargetKind::playlist, "P" + std::to_string(k * 7 % kPlaylists), ""};
    s.has_transition = true;
    s.transition = Transition{true, 1.0, false};
    list.push_back(std::move(s));
  }
  for (int64_t i = 0; i < ends; ++i) {
    ScheduledSwitch e;
    e.id = "end" + std::to_string(i);
    e.time = 86400.0 + 5.0 * double(i);
    e.target = PlayTarget{TargetKind::end, "P" + std::to_string(i % kPlaylists), "playlist"};
    e.has_transition = true;
    e.transition = Transition{true, 1.0, true};
    list.push_back(std::move(e));
  }
  return list;
}

// The schedule's part of the engine: its layers' players and the switch list.
class ScheduleFrames {
 public:
  explicit ScheduleFrames(std::vector<ScheduledSwitch> switches) : program_(show_program()) {
    schedule_.replace(std::move(switches), program_);
    for (int32_t n : schedule_.distribution().placed_layers()) players_[n].set_program(program_, -1.0);
    for (auto& [n, p] : players_) p.set_switches(schedule_.distribution().for_layer(n));
  }

  void frame(double t) {
    for (auto& [n, p] : players_) {
      p.step_frame(t, pictures_, master_, preloads_);
      benchmark::DoNotOptimize(p.take_messages());
    }
    if (!schedule_.fade_near(t)) return;
    for (const ScheduledSwitch* changed : schedule_.arm(t, program_, views())) {
      auto holder = players_.find(layer_of(program_, changed->target));
      if (holder != players_.end()) holder->second.update_switch(*changed);
    }
  }

 private:
  std::vector<LayerView> views() const {
    std::vector<LayerView> list;
    for (const auto& [n, p] : players_) {
      LayerView v;
      v.number = n;
      v.plays = p.plays() && p.current_target(v.target);
      v.shown_item = p.current_item_id();
      if (const PlayState* shown = p.shown()) v.shown_playlist = shown->playlist;
      list.push_back(std::move(v));
    }
    return list;
  }

  Program program_;
  SwitchSchedule schedule_;
  std::map<int32_t, ProgramPlayer> players_;
  std::vector<Picture> pictures_;
  std::vector<PreloadRequest> preloads_;
  float master_ = 1.0f;
};

void run_frames(benchmark::State& state, double fades_from) {
  ScheduleFrames frames(schedule(state.range(0), fades_from));
  int64_t frame = 0;
  for (auto _ : state) frames.frame(kFirstFrame + kFramePeriod * double(frame++));
}

void BM_FramesWithAFadeNear(benchmark::State& state) { run_frames(state, 100.0); }

void BM_FramesWithoutAFadeNear(benchmark::State& state) { run_frames(state, 10000.0); }

}  // namespace

BENCHMARK(BM_FramesWithAFadeNear)->Arg(100)->Arg(10000)->Arg(100000)->Iterations(kFrames)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FramesWithoutAFadeNear)->Arg(100)->Arg(10000)->Arg(100000)->Iterations(kFrames)->Repetitions(3)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
