#pragma once
// Records the engine and the layers' players exchange: scheduled switches, and the stack requests,
// assignments and positions with which neighbouring layers play a stack together.
#include <string>
#include <vector>

#include "show/play_state.h"

// One switch of the client's schedule, in engine time.
struct ScheduledSwitch {
  std::string id;
  double time = 0.0;
  PlayTarget target;
  When when = When::now;
  bool has_transition = false;
  Transition transition;
  std::string group;
  std::string event;  // key of the keyed output list the switch turns on or off
  bool has_targets = false;
  std::vector<std::string> targets;
  std::vector<std::string> off_outputs;
};

struct FiredSwitch {
  std::string id;
  double time = 0.0;  // the switch's own engine time
};

// One clip of another layer's stack that this layer is to play.
struct StackAssignment {
  std::string playlist;
  std::string stack;
  std::string item;
  double start = 0.0;  // engine seconds
  bool has_transition = false;
  Transition transition;
  double exit_fade = 0.0;
};

// A stack that a layer leads: its members play on the layers beside it from `start`.
struct StackRequest {
  std::string playlist;
  std::string stack;
  std::vector<std::string> items;  // the first is the leader, played by the requesting layer
  double start = 0.0;              // engine seconds
  bool has_transition = false;
  Transition transition;
  double exit_fade = 0.0;
};

struct TakenAssignment {
  std::string stack;
  std::string item;
  double start = 0.0;
};

// Where a leading layer's item stands, so that its followers stay in step across a pause.
struct SourcePosition {
  std::string key;
  bool incoming = false;
  double position = 0.0;  // play-clock seconds since the state started
};
