#pragma once
// The random shows' generator: from a seed, a small program (stacks, loops, next playlists, chains,
// groups), client commands at random moments and the frame times to step at, some late as on a
// busy machine.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "show/play_state.h"
#include "show/program.h"

// Draws from raw generator output only, so a seed makes the same show with every standard library.
struct Rng {
  explicit Rng(uint64_t seed) : g(seed) {}
  uint64_t raw() { return g(); }
  int below(int n) { return static_cast<int>(raw() % static_cast<uint64_t>(n)); }
  double uniform(double a, double b) { return a + (b - a) * static_cast<double>(raw() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return uniform(0, 1) < p; }
  std::mt19937_64 g;
};

struct Planned {
  enum class Kind { play, pause, resume, stop, revision, schedule } kind = Kind::play;
  double at = 0.0;
  PlayTarget target;
  When when = When::now;
  bool fade = false;
  int layer = 0;  // 0: every layer (transport) or the target's own (play)
  bool alone = false;
  std::string group;  // a play of one member playlist of the group a client plays
};

struct ShowPlan {
  std::string program;
  std::vector<int> layer_numbers;
  std::vector<std::string> playlists;
  std::vector<Planned> commands;  // by time
  std::vector<double> frames;
  double lead = 0.0;
  std::vector<std::string> outputs;  // the configured outputs, when the form names any
};

// The forms of a seed's show. The second gives some items a fade out of their own at their end
// (short, or longer than a hand-over looks ahead), which the first never makes; its extra choices
// come from a stream of their own, so every other choice, and the first form's shows, stay as they were.
// The third is the first form's show with one playlist seen at a time, over the whole show or per
// output: two outputs, and some playlists seen on one of them only.
// The fourth, groups, asks a group's play as a client does, one play of each member playlist in one frame
// with the group's id, where the others ask for the group itself (which the layers refuse); its group
// may go on to a second one, drawn from that stream too.
enum class PlanForm { first, end_fades, one_at_a_time, groups };

ShowPlan make_plan(uint64_t seed, PlanForm form = PlanForm::first);
