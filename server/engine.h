#pragma once
// The engine in server mode: the run loop and the command dispatcher. It owns the pipe, the GPU,
// the deck cache, the decoding pool, the mixer, the sound card and the client's authorisation, and
// the three parts that keep the show's state: the clock and pacing (engine_clock_win.h), the layers
// (engine_layers_win.h) and the outputs (engine_outputs_win.h). Commands are read here and carried
// out by the part that owns what they change.
//
// Threads: all of it runs on the main thread except the pipe thread (inside PipeServer), the deck
// cache's loader and the threads of the pool, the mixer and the sound card.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "server/client_auth.h"
#include "server/serve_options.h"
#include "show/json.h"

class AudioDevice;
class DeckCache;
class EngineClock;
class EngineLayers;
class EngineOutputs;
class Mixer;
class PipeServer;
class ThreadPool;
struct Gpu;
struct Layer;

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

  // Opens the GPU and serves until "quit" or the idle time; the process exit code.
  int run();

 private:
  // ---- the run loop ----
  bool start_up(int& exit_code);
  void shut_down();
  void keep_awake();
  void tick(double t);
  // Hands every playing layer's sound to the mixer at once.
  void update_audio_plan(double now);
  // The picture time of a frame drawn now.
  double clock_now();

  // ---- messages, replies and events ----
  void handle_message(const std::string& text, uint64_t connection);
  void send_reply(const JsonValue& id, bool ok, const std::string& error, JsonValue reply);
  void send_error(const std::string& message);
  // Events go only to the authorised client; nobody else hears anything but "not authorised".
  void send_event(const JsonValue& event);
  void send_status();
  void refresh_command_lead(double now);
  // Status event pieces.
  void read_video_memory();
  JsonValue layer_status_entry(Layer& l, double t);
  JsonValue audio_status();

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
  bool command_snapshot(const JsonValue& message, JsonValue& reply, std::string& error);
  bool command_preview_view(const JsonValue& message, std::string& error);
  bool command_record(const JsonValue& message, JsonValue& reply, std::string& error);

  // ---- members, in construction order; they are destroyed in reverse ----
  ServeOptions options;
  std::unique_ptr<Gpu> gpu;
  std::unique_ptr<PipeServer> pipe;
  std::unique_ptr<DeckCache> deck_cache;  // before the pool: decode tasks must end before decks go
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<EngineLayers> layers;
  std::unique_ptr<AudioDevice> sound_card;  // no thread until "audio" enables the sound card
  std::unique_ptr<EngineClock> clock;
  std::unique_ptr<EngineOutputs> outputs;
  uint32_t execution_state = 0;  // what SetThreadExecutionState was last given
  std::atomic<bool> feeder_sound_enabled{true};
  bool audio_enabled = false;
  std::string audio_device;
  std::string key;
  std::string instance_id;
  ClientAuth auth;
  bool quit = false;
  bool status_now = false;
  // Status event: graphics memory, read at most once a second.
  double vram_used_mb = 0.0;
  double vram_total_mb = 0.0;
  double vram_read_time = -1.0;  // now_seconds of the last reading; below 0: none yet
  uint64_t message_connection_ = 0;  // the connection of the message being handled
};
