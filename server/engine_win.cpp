// Server mode's spine: start-up, the run loop (one turn per frame) and shutdown.
#include "server/engine.h"

#include <windows.h>
#include <avrt.h>
#include <timeapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "base/error_line.h"
#include "base/wide_text_win.h"
#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "server/deck_cache_win.h"
#include "server/engine_clock_win.h"
#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/log.h"
#include "server/message_intake.h"
#include "server/ndi_audio_feeder_win.h"
#include "server/pipe_server_win.h"
#include "server/tick_breakdown.h"
#include "video/gpu_win.h"
#include "video/thread_pool.h"

namespace {


std::string read_key_file(const std::wstring& path) {
  std::string bytes;
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    char buffer[kKeyFileReadBytes];
    size_t n = fread(buffer, 1, sizeof buffer, f);
    fclose(f);
    bytes.assign(buffer, n);
  }
  return key_from_file_bytes(std::move(bytes));
}

}  // namespace

unsigned worker_count(int32_t option, unsigned hardware_threads) {
  // A negative or absurd count would ask for billions of threads: keep it to what a PC can run.
  if (option != 0) return static_cast<unsigned>(std::clamp(option, 1, 64));
  if (hardware_threads < 5) return 2;
  return std::clamp(hardware_threads - 4, 2u, 12u);
}

Engine::Engine(const ServeOptions& server_options)
    : options(server_options),
      gpu(std::make_unique<Gpu>()),
      intake(std::make_unique<MessageIntake>()),
      pipe(std::make_unique<PipeServer>()),
      deck_cache(std::make_unique<DeckCache>(*gpu)),
      pool(std::make_unique<ThreadPool>(worker_count(server_options.threads, std::thread::hardware_concurrency()))),
      mixer(std::make_unique<Mixer>()),
      layers(std::make_unique<EngineLayers>(*gpu, *deck_cache, *pool, *mixer,
                                            [this](const std::string& message) { send_error(message); })),
      sound_card(std::make_unique<AudioDevice>(mixer.get())),
      clock(std::make_unique<EngineClock>(*sound_card)),
      feeder(std::make_unique<NdiAudioFeeder>(*mixer, *sound_card, *clock)),
      outputs(std::make_unique<EngineOutputs>(
          *gpu, *clock, *layers, [this](const std::string& message) { send_error(message); },
          [this](const JsonValue& event) { send_event(event); })),
      execution_state(ES_CONTINUOUS) {
  // The tick benchmark's breakdown: NUVRA_TICK_BREAKDOWN=S logs where the frames' time went every S seconds.
  const char* period = std::getenv("NUVRA_TICK_BREAKDOWN");
  if (period && std::atof(period) > 0) {
    breakdown = std::make_unique<TickBreakdown>(std::atof(period));
    layers->set_breakdown(breakdown.get());
  }
}

Engine::~Engine() = default;

int run_serve(ServeOptions& options) {
  set_log_path(options.log);
  timeBeginPeriod(1);
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Playback", &task_index);
  int code = 0;
  {
    auto engine = std::make_unique<Engine>(options);
    code = engine->run();
  }
  if (task) AvRevertMmThreadCharacteristics(task);
  timeEndPeriod(1);
  return code;
}

bool Engine::start_up(int& exit_code) {
  std::string error;
  if (!gpu->open(error)) {
    log_line("cannot start: " + error);
    exit_code = print_error("%s", error.c_str());
    return false;
  }
  key = read_key_file(options.key_file);
  if (key.empty()) {
    exit_code = print_error("the key file is missing or too short");
    return false;
  }
  set_server_mode(true);
  pipe->set_message_sink([this](std::string text, uint64_t connection) { intake->push(std::move(text), connection); });
  if (!pipe->start(options.pipe, error)) {
    print_error("%s", error.c_str());
    exit_code = 3;
    return false;
  }
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  char id[32];
  snprintf(id, sizeof id, "%08lx%08llx", static_cast<unsigned long>(GetCurrentProcessId()),
           static_cast<unsigned long long>(static_cast<uint32_t>(counter.LowPart)));
  instance_id = id;
  if (!outputs->open()) {
    exit_code = print_error("cannot create the composition");
    return false;
  }
  layers->layer(1);
  outputs->open_preview(options.preview);
  if (!clock->open(*gpu, error)) {
    exit_code = print_error("%s", error.c_str());
    return false;
  }
  const std::string pipe_name = wide_to_utf8(options.pipe);
  log_line("serving " + pipe_name + " on " + gpu->name);
  fprintf(stderr, "serving %s on %s\n", pipe_name.c_str(), gpu->name.c_str());
  fflush(stderr);
  fflush(stdout);
  // While an output window is dragged or sized its modal loop holds the run loop: keep frames coming.
  set_move_redraw([this] { frame(); });
  feeder->start();
  return true;
}

int Engine::run() {
  int exit_code = 0;
  if (!start_up(exit_code)) return exit_code;

  double idle_since = now_seconds();
  double last_status = 0.0;
  uint64_t connections_seen = 0;
  while (!quit) {
    pump_window_messages();
    outputs->report_closed_windows();
    if (!outputs->hidden() && fullscreen_key_over_output()) {
      outputs->hide_by_hot_key();
      status_now = true;
    }
    // A new connection starts unauthorised, even before its first message.
    const uint64_t connections = pipe->connection_count();
    if (connections != connections_seen) {
      connections_seen = connections;
      auth.connection_seen(connections);
    }
    // "quit" ends the loop after this turn: what came with it is still answered, and the client
    // gets the status that follows every command. Each message comes read and indexed, so that
    // taking even a long one costs this turn only the change it makes.
    for (PreparedMessage prepared; intake->take(prepared); prepared = PreparedMessage()) {
      // What the previous client left unanswered is not for the one connected now.
      if (prepared.connection == pipe->connection_count()) handle_message(prepared);
      intake->discard(std::move(prepared));
    }

    if (pipe->connected() && auth.connection() != 0) idle_since = now_seconds();
    if (options.idle_exit > 0 && !layers->any_layer_plays() && now_seconds() - idle_since > options.idle_exit) {
      log_line("no client and nothing playing: stopping");
      break;
    }

    frame();
    keep_awake();

    const double s = now_seconds();
    const double interval = layers->any_layer_plays() ? 0.1 : 1.0;
    if (status_now || s - last_status >= interval) {
      send_status();
      // Decode and upload times are reported per status event.
      layers->clear_frame_timings();
      status_now = false;
      last_status = s;
    }
  }
  shut_down();
  return 0;
}

void Engine::shut_down() {
  // The feeder goes first: no block is written into a ring after this, whatever closes next.
  feeder->stop();
  sound_card->stop();
  outputs->close();
  execution_state = ES_CONTINUOUS;
  SetThreadExecutionState(ES_CONTINUOUS);
  Sleep(100);  // lets the pipe thread write what is still queued, the last reply included
  pipe->stop();
}

void Engine::frame() {
  {
    TickScope pacing(breakdown.get(), TickPhase::pacing);
    clock->pace_frame(outputs->first_output());
  }
  tick(clock->next_picture_time(outputs->first_output()));
  if (!breakdown) return;
  const std::string report = breakdown->end_frame(now_seconds());
  if (!report.empty()) log_line(report);
}

void Engine::keep_awake() {
  uint32_t flags = ES_CONTINUOUS;
  if (outputs->monitor_output_open()) flags |= ES_DISPLAY_REQUIRED;
  if (outputs->monitor_output_open() || layers->any_layer_plays()) flags |= ES_SYSTEM_REQUIRED;
  if (flags != execution_state) {
    SetThreadExecutionState(flags);
    execution_state = flags;
  }
}
