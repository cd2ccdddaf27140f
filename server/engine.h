#pragma once
// The engine in server mode: the one owner of everything the server has. All of it runs on the
// main thread except the pipe thread (inside PipeServer) and the threads of the pool and the mixer.
// Members are declared in construction order; they are destroyed in reverse.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/audio_device_win.h"
#include "audio/mixer.h"
#include "server/client_auth.h"
#include "server/cadence_log.h"
#include "server/deck_cache_win.h"
#include "server/engine_clock_win.h"
#include "server/engine_layers_win.h"
#include "server/log.h"
#include "server/layer.h"
#include "server/output_entry.h"
#include "server/pipe_server_win.h"
#include "server/serve_options.h"
#include "show/json.h"
#include "base/clock.h"
#include "base/com_ptr_win.h"
#include "show/program.h"
#include "video/gpu_win.h"
#include "video/deck_plan.h"
#include "video/output_win.h"
#include "video/screen_refresh_win.h"
#include "video/thread_pool.h"

// Runs server mode to its end; the result is the process exit code.
int run_serve(ServeOptions& options);


// Worker threads for decoding: the option when given, else from the hardware thread count.
unsigned worker_count(int32_t option, unsigned hardware_threads);

class Engine {
 public:
  explicit Engine(const ServeOptions& server_options);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  int run();
  void set_outputs_visible(bool visible);

  // ---- messages, replies and events ----
  void handle_message(const std::string& text, uint64_t connection);
  void send_reply(const JsonValue& id, bool ok, const std::string& error, JsonValue reply);
  void send_error(const std::string& message);
  // Events go only to the authorised client; nobody else hears anything but "not authorised".
  void send_event(const JsonValue& event);
  void send_status();

  // ---- frames ----
  // What the clock reads of the outputs.
  FirstOutput first_output();
  void tick(double t);

  // ---- drawing ----
  // Draws one output into whatever target is bound, at the given size.
  void render_output(OutputEntry& entry, const std::vector<LayerDrawEntry>& order, uint32_t width, uint32_t height,
                     bool preview);
  // Gives every output the in-place settings of its element of an "outputs" list (name, pattern,
  // whole_show, freezes, slices) without opening anything again.
  void apply_output_settings(const JsonValue& outputs_list);
  // The outputs as the status event and the "outputs" reply report them.
  JsonValue outputs_json() const;

  // ---- the tick's frames and the snapshot ----
  // Ids of the configured outputs that a target list addresses.
  std::set<std::string> outputs_of_targets(const std::vector<std::string>& targets) const;
  // Reads the composition (empty id) or an offscreen output back as rows x cols average colours.
  bool snapshot(int cols, int rows, const std::string& output_id, JsonValue& reply, std::string& error);

  // ---- outputs: configuration, the tick's output steps, closed windows ----
  // Applies an "outputs" request (composition and output list); fills the reply's "outputs".
  void configure_outputs(const JsonValue& request, JsonValue& reply);
  // Reports output windows closed with their close box since the last call.
  void report_closed_windows();
  void show_output_windows(bool visible);
  // Draws every output that is shown (holding pictures while frozen).
  void render_outputs(double t, const std::vector<LayerDrawEntry>& order);
  // Presents the shown outputs; false when none was handled, so the pacer presents instead.
  bool present_outputs();
  void measure_present_latency();
  void record_cadence(double t);

  // ---- members, in construction order ----
  ServeOptions options;
  Gpu gpu;
  PipeServer pipe;
  DeckCache deck_cache{gpu};  // before the pool: decode tasks must end before decks go
  ThreadPool pool;
  bool monitor_output_open = false;
  uint32_t execution_state = ES_CONTINUOUS;
  Mixer mixer;
  EngineLayers layers{gpu, deck_cache, pool, mixer, [this](const std::string& message) { send_error(message); }};
  AudioDevice sound_card{&mixer};  // no thread until "audio" enables the sound card
  EngineClock clock{sound_card};
  std::atomic<bool> feeder_sound_enabled{true};
  bool audio_enabled = false;
  std::string audio_device;
  double present_latency = 0.0;  // 0: not measured
  double present_latency_time = 0.0;
  IDXGISwapChain1* tracked_swap_chain = nullptr;  // not owned
  std::deque<std::pair<uint32_t, double>> present_marks;
  uint32_t last_statistics_count = 0;
  std::string outputs_signature = "null";  // no list applied yet: even an empty one is a change
  int64_t openings = 0;
  RenderTarget composition;
  int32_t preview_layer_count = 1;
  int32_t preview_layer = 0;
  CadenceLog cadence;
  std::vector<OutputEntry> outputs;  // configured outputs, in the order they are rendered
  // The snapshot's CPU copy of the composition; reset it when the composition changes size.
  ComPtr<ID3D11Texture2D> composition_staging;
  int64_t outputs_revision = 0;
  bool outputs_hidden = false;
  bool frozen = false;
  bool freeze_requested = false;
  double hide_hotkey_time = -1e9;
  std::string key;
  std::string instance_id;
  ClientAuth auth;
  bool quit = false;
  bool status_now = false;
  // Status event: graphics memory, read at most once a second.
  double vram_used_mb = 0.0;
  double vram_total_mb = 0.0;
  double vram_read_time = -1.0;  // now_seconds of the last reading; below 0: none yet

 private:
  bool start_up(int& exit_code);
  void shut_down();
  void keep_awake();
  void hide_outputs_by_hot_key();
  void refresh_command_lead(double now);
  // Hands every playing layer's sound to the mixer at once.
  void update_audio_plan(double now);
  // Status event pieces.
  void read_video_memory();
  JsonValue layer_status_entry(Layer& l, double t);
  JsonValue audio_status();
  void resize_composition(int32_t width, int32_t height);
  void rebuild_outputs(const JsonValue& list);
  bool open_output(OutputEntry& entry, const JsonValue& description, const std::vector<MonitorInfo>& monitors,
                   bool first, std::string& error);
  void pace_by_first_output();

  // Commands: each fills the reply object and returns ok, with the refusal in `error`.
  bool command_hello(JsonValue& reply);
  bool command_program(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_preview_layer(const JsonValue& message, JsonValue& reply, std::string& error);
  bool command_audio(const JsonValue& message, JsonValue& reply, std::string& error);
  bool command_outputs_visible(const JsonValue& message, JsonValue& reply, std::string& error);
  bool command_freeze(const JsonValue& message, JsonValue& reply, std::string& error);
  bool command_cadence(const JsonValue& message, JsonValue& reply, std::string& error);
  bool command_app_sounds(JsonValue& reply);
  bool command_audio_inputs(JsonValue& reply);
  bool command_play(const JsonValue& message, double now, std::string& error);
  bool command_transport(const JsonValue& message, double now, std::string& error);
  bool command_resume(const JsonValue& message, double now, std::string& error);
  bool command_schedule(const JsonValue& message, double now, JsonValue& reply);

  uint64_t message_connection_ = 0;  // the connection of the message being handled
};
