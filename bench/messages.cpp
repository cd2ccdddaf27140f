// What one large message from the client costs, member by member: "per_member" is the time per
// member (or item, or switch), which stays flat with the message's size when the work grows linearly.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/commands.h"
#include "server/message_intake.h"
#include "server/show_layers.h"
#include "server/switch_arming.h"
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

// A show of 500 playlists on 20 layers and `ends` far-off ends of them, as the engine takes it: the
// parts a message costs where they now run, beside the loop (text to prepared schedule) and on it
// (clocks, list and each layer's hand-over), against the whole of it on the loop as before.
std::string ends_text(int64_t ends) {
  std::string list;
  for (int64_t i = 0; i < ends; ++i)
    list += (i ? ",{\"id\":\"end" : "{\"id\":\"end") + std::to_string(i) + "\",\"at\":" + std::to_string(1.8e9 + 60.0 * double(i)) +
            ",\"target\":{\"kind\":\"end\",\"id\":\"P" + std::to_string(i % 20) + "\",\"item\":\"playlist\"}}";
  return "{\"cmd\":\"schedule\",\"switches\":[" + list + "]}";
}

std::string show_text() {
  std::string playlists;
  for (int i = 0; i < 500; ++i)
    playlists += (i ? ",{\"id\":\"P" : "{\"id\":\"P") + std::to_string(i) + "\",\"layer\":" + std::to_string(1 + i % 20) +
                 ",\"items\":[{\"id\":\"i" + std::to_string(i) + "\",\"media\":\"m\"}]}";
  return "{\"cmd\":\"program\",\"program\":{\"media\":{\"m\":{\"path\":\"m.png\",\"duration\":30}},\"playlists\":[" +
         playlists + "]}}";
}

struct ShowLayers {
  MessagePreparer preparer;
  Program program;
  std::map<int32_t, ProgramPlayer> players;
  SwitchSchedule schedule;
  ShowLayers() {
    PreparedMessage m = preparer.prepare(show_text(), 1);
    program = m.program.program;
    for (int32_t n = 1; n <= 20; ++n) players[n].set_program(program, -1.0);
  }
};

void BM_ScheduleAllOnTheLoop(benchmark::State& state) {
  const std::string text = ends_text(state.range(0));
  ShowLayers show;
  for (auto _ : state) {
    JsonValue message;
    std::string error;
    ScheduleCommand cmd;
    json_parse(text, message, error);
    read_command(message, cmd, error);
    for (ScheduledSwitch& s : cmd.switches) s.time -= 1.8e9;
    show.schedule.replace(std::move(cmd.switches), show.program);
    for (auto& [n, p] : show.players) p.set_switches(show.schedule.distribution().for_layer(n));
  }
  per_member(state);
}

void BM_SchedulePreparedBesideTheLoop(benchmark::State& state) {
  const std::string text = ends_text(state.range(0));
  ShowLayers show;
  for (auto _ : state) {
    PreparedMessage m = show.preparer.prepare(text, 1);
    benchmark::DoNotOptimize(m.schedule.switches.data());
  }
  per_member(state);
}

void BM_SchedulePreparedTakenOnTheLoop(benchmark::State& state) {
  const std::string text = ends_text(state.range(0));
  ShowLayers show;
  for (auto _ : state) {
    state.PauseTiming();
    PreparedMessage m = show.preparer.prepare(text, 1);
    state.ResumeTiming();
    shift_to_engine_time(m.schedule, 0.0, 1.8e9);
    show.schedule.take_prepared(m.schedule);
    for (auto& [n, p] : show.players) p.take_switches(m.schedule.layer_lists[n].switches);
    state.PauseTiming();
    m = PreparedMessage();  // freed beside the loop
    state.ResumeTiming();
  }
  per_member(state);
}

// The show of 500 playlists of 150 clips (about 10 MB) spread over `layers` layers, and `count`
// far-off switches for it: eight of ten ends of a playlist on one of the first 20 layers, one of
// ten a play of one of the next 20 playlists (which a show on 40 layers places on layers of their
// own), one of ten a black that every layer holds.
std::string spread_show_text(int layers) {
  std::string playlists;
  for (int i = 0; i < 500; ++i) {
    std::string items;
    for (int k = 0; k < 150; ++k)
      items += (k ? ",{\"id\":\"i" : "{\"id\":\"i") + std::to_string(i) + "-" + std::to_string(k) +
               "\",\"media\":\"m\",\"name\":\"a clip with a long enough name\",\"effects\":{\"zoom\":1,\"pos_x\":0}}";
    playlists += (i ? ",{\"id\":\"P" : "{\"id\":\"P") + std::to_string(i) + "\",\"layer\":" +
                 std::to_string(1 + i % layers) + ",\"items\":[" + items + "]}";
  }
  return "{\"cmd\":\"program\",\"program\":{\"media\":{\"m\":{\"path\":\"m.png\",\"duration\":30}},\"playlists\":[" +
         playlists + "]}}";
}

std::string ends_and_blacks_text(int64_t count) {
  std::string list;
  for (int64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i), at = std::to_string(1.8e9 + 60.0 * double(i));
    list += i ? "," : "";
    if (i % 10 == 9)
      list += "{\"id\":\"b" + n + "\",\"at\":" + at + ",\"target\":{\"kind\":\"black\"}}";
    else if (i % 10 == 8)
      list += "{\"id\":\"p" + n + "\",\"at\":" + at + ",\"target\":{\"kind\":\"playlist\",\"id\":\"P" +
              std::to_string(20 + i / 10 % 20) + "\"}}";
    else
      list += "{\"id\":\"e" + n + "\",\"at\":" + at + ",\"target\":{\"kind\":\"end\",\"id\":\"P" +
              std::to_string(i % 20) + "\",\"item\":\"playlist\"}}";
  }
  return "{\"cmd\":\"schedule\",\"switches\":[" + list + "]}";
}

// `count` far-off blacks, which every layer holds.
std::string blacks_text(int64_t count) {
  std::string list;
  for (int64_t i = 0; i < count; ++i)
    list += (i ? ",{\"id\":\"b" : "{\"id\":\"b") + std::to_string(i) + "\",\"at\":" +
            std::to_string(1.8e9 + 60.0 * double(i)) + ",\"target\":{\"kind\":\"black\"}}";
  return "{\"cmd\":\"schedule\",\"switches\":[" + list + "]}";
}

// `count` far-off ends of playlist `id`, which its layer alone holds.
std::string ends_text(int64_t count, const std::string& id) {
  std::string list;
  for (int64_t i = 0; i < count; ++i)
    list += (i ? ",{\"id\":\"e" : "{\"id\":\"e") + std::to_string(i) + "\",\"at\":" +
            std::to_string(1.8e9 + 60.0 * double(i)) + ",\"target\":{\"kind\":\"end\",\"id\":\"" + id +
            "\",\"item\":\"playlist\"}}";
  return "{\"cmd\":\"schedule\",\"switches\":[" + list + "]}";
}

// The engine's show logic holding the 500-playlist show on 20 layers and `count` switches, as the loop
// left it after taking both messages.
struct HeldShow {
  MessagePreparer preparer;
  ::ShowLayers layers{[](const std::string&) {}, [](const std::string&) {}};
  explicit HeldShow(int64_t count) : HeldShow(ends_and_blacks_text(count)) {}
  explicit HeldShow(const std::string& schedule_text) {
    PreparedMessage program = preparer.prepare(spread_show_text(20), 1);
    take_program(program);
    PreparedMessage schedule = preparer.prepare(schedule_text, 1);
    take_schedule(schedule);
  }
  uint64_t schedule_serial = 0;
  // What the engine does with a prepared program or schedule on the loop.
  void take_program(PreparedMessage& m) {
    PreparedSchedule* placed = m.schedule_serial == schedule_serial ? &m.held_schedule : nullptr;
    layers.take_new_program(std::move(m.program.program), 0.0, m.replaced, placed, ScheduleClocks{0.0, 1.8e9});
  }
  void take_schedule(PreparedMessage& m) {
    shift_to_engine_time(m.schedule, 0.0, 1.8e9);
    layers.take_schedule(m.schedule, true, &m.replaced);
    schedule_serial = m.schedule_serial;
  }
};

// The loop's side of a new program (the same show again) while `count` switches are held, the old
// program freed as the loop frees it.
void BM_LoopTakesProgramWhileScheduleHeld(benchmark::State& state) {
  HeldShow show(state.range(0));
  const std::string text = spread_show_text(20);
  for (auto _ : state) {
    state.PauseTiming();
    PreparedMessage m = show.preparer.prepare(text, 1);
    state.ResumeTiming();
    show.take_program(m);
    state.PauseTiming();
    m = PreparedMessage();  // the message itself goes back to the worker
    state.ResumeTiming();
  }
}

// The same with a program that spreads the show over 40 layers: 20 layers are made while the
// schedule is held.
void BM_LoopTakesProgramAddingLayersWhileScheduleHeld(benchmark::State& state) {
  const std::string text = spread_show_text(40);
  for (auto _ : state) {
    state.PauseTiming();
    auto show = std::make_unique<HeldShow>(state.range(0));
    PreparedMessage m = show->preparer.prepare(text, 1);
    state.ResumeTiming();
    show->take_program(m);
    state.PauseTiming();
    m = PreparedMessage();
    show.reset();
    state.ResumeTiming();
  }
}

// A new program and then a new schedule of as many switches, both taken on the loop, what they
// replaced freed where the loop frees it.
void BM_LoopTakesProgramThenSchedule(benchmark::State& state) {
  HeldShow show(state.range(0));
  const std::string program = spread_show_text(20), schedule = ends_and_blacks_text(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    PreparedMessage p = show.preparer.prepare(program, 1);
    PreparedMessage s = show.preparer.prepare(schedule, 1);
    state.ResumeTiming();
    show.take_program(p);
    show.take_schedule(s);
    state.PauseTiming();
    p = PreparedMessage();
    s = PreparedMessage();
    state.ResumeTiming();
  }
}

// The loop's side of a client's play on a layer no one used yet while `count` blacks are held: the
// new layer is handed every one of them. Each play names another new layer.
void BM_LoopPlaysOnNewLayerWhileBlacksHeld(benchmark::State& state) {
  HeldShow show(blacks_text(state.range(0)));
  PlayCommand play;
  play.target = PlayTarget{TargetKind::playlist, "P0", ""};
  play.layer = 100;
  for (auto _ : state) {
    std::string error;
    if (!show.layers.play(play, 0.0, error)) state.SkipWithError(error.c_str());
    ++play.layer;
  }
}

// The 20 layers of the show each play one of its playlists, and step their first frame.
void play_twenty(HeldShow& show, benchmark::State& state) {
  for (int i = 0; i < 20; ++i) {
    PlayCommand play;
    play.target = PlayTarget{TargetKind::playlist, "P" + std::to_string(i), ""};
    play.layer = 1 + i;
    std::string error;
    if (!show.layers.play(play, 0.0, error)) state.SkipWithError(error.c_str());
  }
  show.layers.tick(0.0);
}

// The loop's side of schedule `text` taken, prepared beside the loop and freed there.
void take_schedules(HeldShow& show, const std::string& text, benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    PreparedMessage m = show.preparer.prepare(text, 1);
    state.ResumeTiming();
    show.take_schedule(m);
    state.PauseTiming();
    m = PreparedMessage();  // what it replaced goes back to the worker with the message
    state.ResumeTiming();
  }
}

// The loop's side of a schedule of `count` blacks, which every layer holds, taken while 20 layers
// play: each layer is handed every one of them.
void BM_LoopTakesBlacksWhileLayersPlay(benchmark::State& state) {
  HeldShow show(blacks_text(0));
  play_twenty(show, state);
  take_schedules(show, blacks_text(state.range(0)), state);
}

// The loop's side of a schedule of `count` far-off blacks re-sent while 20 layers play that have each
// fired a switch of it already: a black after the clip, due at once, which they hold armed.
void BM_LoopTakesBlacksWhileFiredLayersPlay(benchmark::State& state) {
  const std::string fired = "{\"id\":\"f\",\"at\":1800000000,\"when\":\"after_clip\",\"target\":{\"kind\":\"black\"}}";
  HeldShow show("{\"cmd\":\"schedule\",\"switches\":[" + fired + "]}");
  play_twenty(show, state);
  for (const ShowLayer* l : show.layers.all())
    if (l->player.fired_count() != 1) state.SkipWithError("a layer did not fire the black");
  std::string text = blacks_text(state.range(0));
  text.insert(text.find('[') + 1, fired + (state.range(0) ? "," : ""));
  take_schedules(show, text, state);
}

// The loop's side of a play on a new layer, after a new program, while `count` ends of the playlist
// it plays are held: that layer alone holds them, placed again by the new program.
void BM_LoopPlaysOnNewLayerAfterNewProgram(benchmark::State& state) {
  const std::string program = spread_show_text(20);
  PlayCommand play;
  play.target = PlayTarget{TargetKind::playlist, "P5", ""};
  play.layer = 6;
  for (auto _ : state) {
    state.PauseTiming();
    auto show = std::make_unique<HeldShow>(ends_text(state.range(0), "P5"));
    PreparedMessage p = show->preparer.prepare(program, 1);
    show->take_program(p);
    p = PreparedMessage();
    state.ResumeTiming();
    std::string error;
    if (!show->layers.play(play, 0.0, error)) state.SkipWithError(error.c_str());
    state.PauseTiming();
    show.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_LoopTakesBlacksWhileLayersPlay)->Arg(100)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopTakesBlacksWhileFiredLayersPlay)->Arg(100)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPlaysOnNewLayerAfterNewProgram)->Arg(100)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopPlaysOnNewLayerWhileBlacksHeld)->Arg(100)->Arg(100000)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopTakesProgramWhileScheduleHeld)->Arg(0)->Arg(100000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopTakesProgramAddingLayersWhileScheduleHeld)->Arg(0)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoopTakesProgramThenSchedule)->Arg(0)->Arg(100000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScheduleAllOnTheLoop)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchedulePreparedBesideTheLoop)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SchedulePreparedTakenOnTheLoop)->Arg(100)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadObject)->Arg(1000)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPairsInAnArray)->Arg(1000)->Arg(10000)->Arg(40000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadProgram)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndFireSchedule)->Arg(1000)->Arg(5000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
