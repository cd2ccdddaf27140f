#pragma once
// The client's commands read from their messages into records: every key with its default and its
// clamp, so that the engine acts on checked values only. Portable; the engine does the acting.
//
// Each reader has the same shape, so that the dispatcher can pair any of them with its handler:
// false with an English message means the message alone refuses the command, before anything in the
// engine changes. Most commands are never refused here: a missing key or one of another JSON kind
// reads as its default.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "show/json.h"
#include "show/layer_records.h"
#include "show/program.h"

// "program": the new show program, refused with the program reader's message.
struct ProgramCommand {
  Program program;
};
bool read_command(const JsonValue& message, ProgramCommand& out, std::string& error);

// "preview_layer": the layers the preview memory shows.
struct PreviewLayerCommand {
  int32_t layer = 0;   // 0..1500; 0 is the composition
  int32_t layers = 1;  // 1..1500, drawn together from `layer` downwards
};
bool read_command(const JsonValue& message, PreviewLayerCommand& out, std::string& error);

// "audio": the whole sound state; a key the client leaves out goes back to its default.
struct AudioCommand {
  bool enabled = true;
  std::string device;   // "" is the default output
  double gain_db = 0.0;    // -60..12
  double av_offset = 0.0;  // seconds, -0.5..0.5
  int32_t layer = 0;       // 0..1500
  // The routes chosen by hand for layers 1..1500, each name once, in the order sent.
  std::map<int32_t, std::vector<std::string>> routes;
};
bool read_command(const JsonValue& message, AudioCommand& out, std::string& error);

enum class VisibleAction { unknown, show, hide, toggle };
struct OutputsVisibleCommand {
  VisibleAction action = VisibleAction::unknown;
};
bool read_command(const JsonValue& message, OutputsVisibleCommand& out, std::string& error);

enum class FreezeAction { unknown, on, off, toggle };
struct FreezeCommand {
  FreezeAction action = FreezeAction::unknown;
};
bool read_command(const JsonValue& message, FreezeCommand& out, std::string& error);

// "cadence": whether the engine goes on collecting cadence records.
struct CadenceCommand {
  bool on = true;
};
bool read_command(const JsonValue& message, CadenceCommand& out, std::string& error);

struct SnapshotCommand {
  std::string output;  // "" is the composition
  int cols = 1;        // checked by the snapshot itself; only kept within a sane int range here
  int rows = 1;
};
bool read_command(const JsonValue& message, SnapshotCommand& out, std::string& error);

// "play": refused when "when" names no mode.
struct PlayCommand {
  PlayTarget target;
  When when = When::now;
  bool has_transition = false;  // only an object counts; without one the player uses its own
  Transition transition;
  long long layer = 0;  // below 1: the layer the target belongs on
  std::string group;
};
bool read_command(const JsonValue& message, PlayCommand& out, std::string& error);

enum class TransportAction { unknown, toggle, pause, resume, stop, black, off, next, previous };
const char* transport_action_name(TransportAction action);

struct TransportCommand {
  TransportAction action = TransportAction::unknown;
  std::string text;     // the action as sent, which the log names when it is unknown
  long long layer = 0;  // below 1: every layer
  bool alone = false;
  double fade = 0.0;    // seconds, never negative
  bool over = false;
  std::vector<std::string> outputs;  // at most 64
  bool has_transition = false;
  Transition transition;
};
bool read_command(const JsonValue& message, TransportCommand& out, std::string& error);

struct ResumeCommand {
  long long layer = 1;
  JsonValue point;
};
bool read_command(const JsonValue& message, ResumeCommand& out, std::string& error);

// "schedule": the switches kept, in the order sent. Their `time` is still the client's Unix time in
// seconds (0 when "at" is not a number): only the engine knows the offset to its own time. A switch
// without an id or with a "when" that names no mode is dropped.
struct ScheduleCommand {
  std::vector<ScheduledSwitch> switches;
};
bool read_command(const JsonValue& message, ScheduleCommand& out, std::string& error);
