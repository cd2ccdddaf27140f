#pragma once
// Drives the show's layers as the engine does: commands at a moment, then one tick per frame; keeps
// what the layers told the client and the log.
#include <functional>
#include <string>
#include <vector>

#include "server/show_layers.h"

// Media red, green and blue of 5 s, and SP on layer 2: a stack S of a (red) and b (green, on clip
// layer 1) in rounds of 1 s for ever. `more` are the playlists that follow SP.
std::string stack_rounds_show(const std::string& more);

struct ShowDriver {
  std::vector<std::string> errors;
  std::vector<std::string> log;
  ShowLayers layers{[this](const std::string& e) { errors.push_back(e); },
                    [this](const std::string& l) { log.push_back(l); }};
  // Frames the engine misses, as in a late frame's gap: run and run_checking neither tick nor check
  // them. None when empty.
  std::function<bool(double)> missed;

  ShowDriver() = default;
  // A driver of the program text, with the engine's command lead.
  explicit ShowDriver(const std::string& json, double lead = 0.0);

  // Ticks a frame every `frame` seconds from t while t < until; t is left at the first frame not run.
  void run(double& t, double until, double frame = 1.0 / 60);
  // As run, asking `fine` after each tick; the first frame that is not fine ends the run there, with
  // t at that frame, and gives false so that the test can say what it found.
  bool run_checking(double& t, double until, const std::function<bool(double)>& fine, double frame = 1.0 / 60);

  // Parses the program text into the layers; a failure fails the test.
  void take_program(const std::string& json, double now = 0.0);
  bool play_playlist(const std::string& id, int layer, double now, When when = When::now);
  bool play_chain(const std::string& id, int layer, double now);
  // `alone`: the layer by itself, not its stack.
  bool transport(TransportAction action, int layer, double now, bool alone = false);
  // The layer's player when the layer exists, else null.
  const ProgramPlayer* player(int layer) const;
  // The item the layer shows, "" when it shows nothing.
  std::string shows(int layer) const;
  // Where the layer shows another item than in `plain` (the same show without what the test looks at),
  // or goes black more than 0.02 s sooner or later, what each shows and when it is black; else "".
  std::string differs_from(const ShowDriver& plain, int layer, double now) const;
};
