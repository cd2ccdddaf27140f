#include "tests/server/show_driver.h"

#include <gtest/gtest.h>

void ShowDriver::take_program(const std::string& json, double now) {
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(json_parse(json, doc, error)) << error;
  Program program;
  ASSERT_TRUE(parse_program(doc, program, error)) << error;
  layers.take_new_program(std::move(program), now);
}

bool ShowDriver::play_playlist(const std::string& id, int layer, double now, When when) {
  PlayCommand cmd;
  cmd.target = PlayTarget{TargetKind::playlist, id, ""};
  cmd.layer = layer;
  cmd.when = when;
  std::string error;
  return layers.play(cmd, now, error);
}

bool ShowDriver::transport(TransportAction action, int layer, double now) {
  TransportCommand cmd;
  cmd.action = action;
  cmd.layer = layer;
  std::string error;
  return layers.transport(cmd, now, error);
}

const ProgramPlayer* ShowDriver::player(int layer) const {
  const auto found = layers.layers().find(layer);
  return found == layers.layers().end() ? nullptr : &found->second->player;
}

std::string ShowDriver::shows(int layer) const {
  const ProgramPlayer* p = player(layer);
  const PlayState* s = p ? p->shown() : nullptr;
  return s ? s->item.id : std::string();
}
