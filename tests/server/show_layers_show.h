// The show's layers stepped by hand in a test, with what they report and a play of a playlist.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/show_layers.h"
#include "tests/player/player_test_util.h"

// Builds a ShowLayers from a JSON program taken in at time 0 and gathers its errors and log lines
// for a test to check; the test passes in each later time itself.
struct Show {
  std::vector<std::string> errors;
  std::vector<std::string> log;
  // Declared after both vectors, so they outlive it; its callbacks hold this Show's address, so
  // don't copy or move a Show.
  ShowLayers layers{[this](const std::string& e) { errors.push_back(e); },
                    [this](const std::string& l) { log.push_back(l); }};

  explicit Show(const std::string& json) { layers.take_new_program(program_from(json), 0.0); }

  bool play(const char* playlist, When when, long long layer, double now, const Transition* transition = nullptr) {
    PlayCommand cmd;
    cmd.target = PlayTarget{TargetKind::playlist, playlist, ""};
    cmd.when = when;
    cmd.layer = layer;
    if (transition) {
      cmd.has_transition = true;
      cmd.transition = *transition;
    }
    std::string error;
    const bool ok = layers.play(cmd, now, error);
    // A refused play fails the test with its error text but lets it run on.
    EXPECT_TRUE(ok) << error;
    return ok;
  }

  ProgramPlayer& player(int32_t n) { return layers.layer(n).player; }
  const std::vector<Picture>& pictures(int32_t n) { return layers.layer(n).pictures; }
};
