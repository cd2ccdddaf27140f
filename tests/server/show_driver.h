#pragma once
// Drives the show's layers as the engine does: commands at a moment, then one tick per frame; keeps
// what the layers told the client and the log.
#include <string>
#include <vector>

#include "server/show_layers.h"

struct ShowDriver {
  std::vector<std::string> errors;
  std::vector<std::string> log;
  ShowLayers layers{[this](const std::string& e) { errors.push_back(e); },
                    [this](const std::string& l) { log.push_back(l); }};

  // Parses the program text into the layers; a failure fails the test.
  void take_program(const std::string& json, double now = 0.0);
  bool play_playlist(const std::string& id, int layer, double now, When when = When::now);
  bool transport(TransportAction action, int layer, double now);
  // The layer's player when the layer exists, else null.
  const ProgramPlayer* player(int layer) const;
  // The item the layer shows, "" when it shows nothing.
  std::string shows(int layer) const;
};
