// What one large message from the client costs, member by member: "per_member" is the time per
// member (or item, or switch), which stays flat with the message's size when the work grows linearly.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "server/commands.h"
#include "show/json.h"
#include "show/program.h"
#include "show/program_player.h"

namespace {

std::string object_text(int64_t members) {
  std::string text = "{";
  for (int64_t i = 0; i < members; ++i) text += (i ? ",\"m" : "\"m") + std::to_string(i) + "\":" + std::to_string(i);
  return text + "}";
}

std::string pairs_text(int64_t members) {
  std::string text = "[";
  for (int64_t i = 0; i < members; ++i) text += (i ? ",[\"m" : "[\"m") + std::to_string(i) + "\"," + std::to_string(i) + "]";
  return text + "]";
}

// One playlist of `items` clips, each of its own medium and its own stack, which no "stacks" declares.
std::string program_text(int64_t items) {
  std::string media, list;
  for (int64_t i = 0; i < items; ++i) {
    const std::string n = std::to_string(i);
    media += (i ? ",\"M" : "\"M") + n + "\":{\"path\":\"m" + n + ".mov\",\"duration\":4,\"fps\":25}";
    list += (i ? ",{\"id\":\"i" : "{\"id\":\"i") + n + "\",\"media\":\"M" + n + "\",\"group\":\"g" + n + "\"}";
  }
  return "{\"rev\":1,\"media\":{" + media + "},\"playlists\":[{\"id\":\"P\",\"items\":[" + list + "]}]}";
}

// A play of P, then fades to black after the clip, four to a moment, all due at once.
std::string schedule_text(int64_t switches) {
  std::string list = "{\"id\":\"play\",\"at\":10,\"target\":{\"kind\":\"playlist\",\"id\":\"P\"}}";
  for (int64_t i = 0; i < switches; ++i)
    list += ",{\"id\":\"b" + std::to_string(i) + "\",\"at\":" + std::to_string(10.0 + 0.0001 * double(i / 4 + 1)) +
            ",\"when\":\"after_clip\",\"target\":{\"kind\":\"black\"}}";
  return "{\"cmd\":\"schedule\",\"switches\":[" + list + "]}";
}

void per_member(benchmark::State& state) {
  state.counters["per_member"] = benchmark::Counter(double(state.range(0)) * double(state.iterations()),
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void read_json(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    JsonValue v;
    std::string error;
    benchmark::DoNotOptimize(json_parse(text, v, error));
  }
  per_member(state);
}

void BM_ReadObject(benchmark::State& state) { read_json(state, object_text(state.range(0))); }

void BM_ReadPairsInAnArray(benchmark::State& state) { read_json(state, pairs_text(state.range(0))); }

void BM_ReadProgram(benchmark::State& state) {
  const std::string text = program_text(state.range(0));
  for (auto _ : state) {
    JsonValue doc;
    std::string error;
    ProgramCommand cmd;
    if (!json_parse(text, doc, error) || !read_command(JsonValue().set("program", std::move(doc)), cmd, error))
      state.SkipWithError(error.c_str());
    benchmark::DoNotOptimize(cmd.program.playlists.data());
  }
  per_member(state);
}

void BM_ReadAndFireSchedule(benchmark::State& state) {
  const std::string text = schedule_text(state.range(0));
  Program program;
  std::string error;
  JsonValue doc;
  json_parse(program_text(4), doc, error);
  parse_program(doc, program, error);
  for (auto _ : state) {
    JsonValue message;
    ScheduleCommand cmd;
    json_parse(text, message, error);
    read_command(message, cmd, error);
    ProgramPlayer player;
    player.set_program(program, -1);
    player.set_switches(cmd.switches);
    std::vector<Picture> pictures;
    std::vector<PreloadRequest> preloads;
    float master = 1.0f;
    player.step_frame(9.5, pictures, master, preloads);  // fired
    player.step_frame(11.0, pictures, master, preloads);  // applied
    benchmark::DoNotOptimize(player.armed_switch().has_value());
  }
  per_member(state);
}

}  // namespace

BENCHMARK(BM_ReadObject)->Arg(1000)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPairsInAnArray)->Arg(1000)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProgram)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndFireSchedule)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
