/*
 * Loads a program into the show's layers, sends them commands and steps time, so that tests can
 * ask what a layer shows. Time belongs to the caller: commands take their moment as an argument,
 * and the run methods advance the caller's t. A command and the ticks after it should therefore
 * use the same running t. The queries read the layers' players as the last tick or command left
 * them.
 */
#include "tests/server/show_driver.h"

#include <gtest/gtest.h>

#include <cmath>

ShowDriver::ShowDriver(const std::string& json, double lead) {
  take_program(json);
  layers.set_command_lead(lead);
}

void ShowDriver::run(double& t, double until, double frame) {
  run_checking(t, until, [](double) { return true; }, frame);
}

bool ShowDriver::run_checking(double& t, double until, const std::function<bool(double)>& fine, double frame) {
  for (; t < until; t += frame) {
    // A missed frame still moves t on, since continue runs the loop's increment; the next tick
    // then finds a gap, as after a late frame.
    if (missed && missed(t)) continue;
    layers.tick(t);
    if (!fine(t)) return false;
  }
  return true;
}

// `more` lands right after a comma, so it needs at least one playlist object to keep the JSON well
// formed.
std::string stack_rounds_show(const std::string& more) {
  return R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 5}},
  "playlists": [
    {"id": "SP", "layer": 2, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
    )" + more + "]}";
}

// The fatal assertions need a void function and leave only this one: after a bad program the
// caller carries on, with the layers not given the new program.
void ShowDriver::take_program(const std::string& json, double now) {
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(json_parse(json, doc, error)) << error;
  Program program;
  ASSERT_TRUE(parse_program(doc, program, error)) << error;
  layers.take_new_program(std::move(program), now);
}

// The reason for a refusal is dropped; the caller gets just the result.
bool ShowDriver::play_playlist(const std::string& id, int layer, double now, When when) {
  PlayCommand cmd;
  cmd.target = PlayTarget{TargetKind::playlist, id, ""};
  cmd.layer = layer;
  cmd.when = when;
  std::string error;
  return layers.play(cmd, now, error);
}

bool ShowDriver::play_chain(const std::string& id, int layer, double now) {
  PlayCommand cmd;
  cmd.target = PlayTarget{TargetKind::chain, id, ""};
  cmd.layer = layer;
  std::string error;
  return layers.play(cmd, now, error);
}

bool ShowDriver::transport(TransportAction action, int layer, double now, bool alone) {
  TransportCommand cmd;
  cmd.action = action;
  cmd.layer = layer;
  cmd.alone = alone;
  std::string error;
  return layers.transport(cmd, now, error);
}

// Points into the layer's own data, so fetch it again after anything that may remove the layer.
const ProgramPlayer* ShowDriver::player(int layer) const {
  const auto found = layers.layers().find(layer);
  return found == layers.layers().end() ? nullptr : &found->second->player;
}

std::string ShowDriver::shows(int layer) const {
  const ProgramPlayer* p = player(layer);
  const PlayState* s = p ? p->shown() : nullptr;
  return s ? s->item.id : std::string();
}

std::string ShowDriver::differs_from(const ShowDriver& plain, int layer, double now) const {
  // A layer missing on one side keeps -1 there, so it differs from a real time such as 0.5 s;
  // missing on both sides, it compares equal.
  double left = -1, left_plain = -1;
  bool fades = false;
  if (player(layer)) player(layer)->black_status(now, &fades, &left);
  if (plain.player(layer)) plain.player(layer)->black_status(now, &fades, &left_plain);
  // The tolerance is a little over one frame of 1/60 s: 1.000 against 1.016 passes, 1.000 against
  // 1.033 is reported.
  if (shows(layer) != plain.shows(layer) || std::fabs(left - left_plain) > 0.02)
    return "layer " + std::to_string(layer) + " shows '" + shows(layer) + "', black in " + std::to_string(left) +
           " s, in the plain show '" + plain.shows(layer) + "' in " + std::to_string(left_plain) + " s";
  return "";
}
