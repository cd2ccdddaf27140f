#pragma once
// Records the engine and the layers' players exchange: scheduled switches, and the stack requests,
// assignments and positions with which neighbouring layers play a stack together.
#include <cstdint>
#include <limits>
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
  // The play on the stack's leading layer that began this pass: when the client or the schedule asked
  // it, or the layers decided on its playlist (+infinity: after any switch asked on the clip layer),
  // its place among the client's requests, and when it was carried out. A switch asked on the clip
  // layer since holds the layer against the clip. Each assignment carries its own: one layer can be
  // the clip layer of stacks led from different layers at once.
  double played_at = std::numeric_limits<double>::infinity();
  uint64_t played_order = 0;
  double play_landed_at = -std::numeric_limits<double>::infinity();
  // The leader's fade to black goes on over the round's start (not replaced by a play by then).
  bool leader_fades = false;
  // The layers started that pass whole on the leader then (-infinity: a client's or the schedule's play).
  double leader_started_at = -std::numeric_limits<double>::infinity();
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
  // Asked by a play queued on the layer, not by what it shows or goes on into (its stack's next round).
  bool queued = false;
};

struct TakenAssignment {
  std::string stack;
  std::string item;
  double start = 0.0;
  bool held = false;  // held back by an after switch: decided again while it still lies ahead
  std::string playlist;
};

// Where a leading layer's item stands, so that its followers stay in step across a pause.
struct SourcePosition {
  std::string key;
  bool incoming = false;
  double position = 0.0;  // play-clock seconds since the state started
};
