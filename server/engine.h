#pragma once
// The engine in server mode: the run loop and the command dispatcher. It owns the pipe, the GPU,
// the deck cache, the decoding pool, the mixer, the sound card and the client's authorisation, and
// the three parts that keep the show's state: the clock and pacing (engine_clock_win.h), the layers
// (engine_layers_win.h) and the outputs (engine_outputs_win.h). Each command is read into its record
// (commands.h), dispatched here and carried out by the part that owns what it changes.
//
// Threads: all of it runs on the main thread except the pipe thread (inside PipeServer), the deck
// cache's loader, the threads of the pool, the mixer and the sound card, the NDI-audio feeder and
// each NDI output's writer.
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
class MessageIntake;
class Mixer;
class NdiAudioFeeder;
class PipeServer;
class ThreadPool;
class TickBreakdown;
struct Gpu;
struct Layer;
struct PreparedMessage;
// The client commands' records (server/commands.h, views.h, recording.h).
struct AudioCommand;
struct CadenceCommand;
struct FreezeCommand;
struct OutputsVisibleCommand;
struct PlayCommand;
struct PreviewLayerCommand;
struct PreviewViewCommand;
struct ProgramCommand;
struct RecordCommand;
struct ResumeCommand;
struct ScheduleCommand;
struct SnapshotCommand;
struct TransportCommand;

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
  // Waits for the frame's turn and ticks.
  void frame();
  void tick(double t);
  // Hands every playing layer's sound to the mixer at once.
  void update_audio_plan(double now);
  // The picture time of a frame drawn now.
  double clock_now();

  // ---- messages, replies and events ----
  // A message made ready beside the loop (message_intake.h); what it holds afterwards is freed there.
  void handle_message(PreparedMessage& prepared);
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

  // ---- commands ----
  // One row per client command, in the order the dispatcher compares names. Every handler fills the
  // reply object and returns ok, with the refusal in `error`.
  using CommandHandler = bool (Engine::*)(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  struct CommandEntry {
    const char* name;
    CommandHandler run;
    bool rebuilds_sound_plan;  // the sound follows the command before the next tick
  };
  static const CommandEntry* find_command(const std::string& name);
  // Reads the message into its record; the handler runs only when the message alone is not refused.
  template <typename Command, auto act>
  bool read_and_run(const JsonValue& message, double now, JsonValue& reply, std::string& error);

  // The reply that authorises a connection.
  bool command_hello(JsonValue& reply);
  bool command_hello_again(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_outputs(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_preview_view(const PreviewViewCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_preview_layer(const PreviewLayerCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_play(const PlayCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_transport(const TransportCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_resume(const ResumeCommand& cmd, double now, JsonValue& reply, std::string& error);
  // The program and the schedule come read and indexed with the message being handled.
  bool command_prepared_program(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_prepared_schedule(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_app_sounds(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_audio_inputs(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_record(const RecordCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_audio(AudioCommand cmd, double now, JsonValue& reply, std::string& error);
  bool command_outputs_visible(const OutputsVisibleCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_freeze(const FreezeCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_cadence(const CadenceCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_status(const JsonValue& message, double now, JsonValue& reply, std::string& error);
  bool command_snapshot(const SnapshotCommand& cmd, double now, JsonValue& reply, std::string& error);
  bool command_quit(const JsonValue& message, double now, JsonValue& reply, std::string& error);

  // ---- members, in construction order; they are destroyed in reverse ----
  ServeOptions options;
  std::unique_ptr<Gpu> gpu;
  // Before the pipe, whose thread hands it the messages: it goes only after the pipe has stopped.
  std::unique_ptr<MessageIntake> intake;
  std::unique_ptr<PipeServer> pipe;
  std::unique_ptr<DeckCache> deck_cache;  // before the pool: decode tasks must end before decks go
  std::unique_ptr<ThreadPool> pool;
  std::unique_ptr<Mixer> mixer;
  std::unique_ptr<EngineLayers> layers;
  std::unique_ptr<AudioDevice> sound_card;  // no thread until "audio" enables the sound card
  std::unique_ptr<EngineClock> clock;
  // Before the outputs, so that it is still there while their rings close; stopped first at shutdown.
  std::unique_ptr<NdiAudioFeeder> feeder;
  std::unique_ptr<EngineOutputs> outputs;
  std::unique_ptr<TickBreakdown> breakdown;  // only when NUVRA_TICK_BREAKDOWN asks for it
  uint32_t execution_state = 0;  // what SetThreadExecutionState was last given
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
  PreparedMessage* prepared_ = nullptr;  // the message being handled
  uint64_t program_serial_ = 0;  // which of the intake's programs is in place; 0: the empty one
  uint64_t schedule_serial_ = 0;  // which of the intake's schedules is in place; 0: none
  double schedule_engine_now_ = 0.0;  // the clock readings that moved it to engine time
  double schedule_unix_now_ = 0.0;
};
