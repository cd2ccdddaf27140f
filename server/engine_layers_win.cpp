// The layer map: layers made on demand, the front layer, re-seating after a new program, the layers
// of a stack, and the scheduled switches each layer holds.
#include <algorithm>

#include "server/engine.h"
#include "server/layer_seating.h"
#include "server/layer_targets.h"

Layer& Engine::layer(long long n) {
  const int32_t number = clamp_layer(n);
  auto found = layers.find(number);
  if (found != layers.end()) return *found->second;
  auto made = std::make_unique<Layer>();
  made->serial = next_layer_serial(layer_serial);
  made->number = number;
  made->player.set_program(program, -1.0);
  made->player.command_lead = std::max(command_lead, 0.0);
  if (!make_target(gpu, composition.width, composition.height, made->target))
    send_error("cannot create the composition of layer " + std::to_string(number));
  Layer& result = *made;
  layers.emplace(number, std::move(made));
  distribute_switches();
  return result;
}

bool Engine::any_layer_plays() const {
  for (const auto& [number, l] : layers)
    if (l->plays()) return true;
  return false;
}

Layer& Engine::front_layer() {
  for (const auto& [number, l] : layers)
    if (l->plays() && !l->player.plays_clip()) return *l;
  for (const auto& [number, l] : layers)
    if (l->plays()) return *l;
  return layer(1);
}

std::string Engine::stack_of(const PlayTarget& target) const { return ::stack_of(program, target.id, target.item); }

int32_t Engine::layer_of(const PlayTarget& target) const { return ::layer_of(program, target); }

void Engine::reseat_layers() {
  std::vector<std::unique_ptr<Layer>> moving;
  std::vector<SeatRequest> requests;
  for (auto& [number, l] : layers) {
    PlayTarget target;
    const int32_t asked = l->player.current_target(target) ? clamp_layer(layer_of(target)) : 0;
    requests.push_back(SeatRequest{l->number, asked});
    moving.push_back(std::move(l));
  }
  layers.clear();
  const std::vector<int32_t> seats = reseat_numbers(requests);
  for (size_t i = 0; i < moving.size(); ++i) {
    moving[i]->number = seats[i];
    layers.emplace(seats[i], std::move(moving[i]));
  }
}

std::vector<Layer*> Engine::stack_layers(long long n) {
  std::vector<LayerContent> contents;
  for (const auto& [number, l] : layers) {
    LayerContent c;
    c.number = number;
    c.plays = l->player.current_target(c.target);
    contents.push_back(std::move(c));
  }
  const int32_t asked = static_cast<int32_t>(std::clamp<long long>(n, INT32_MIN, INT32_MAX));
  std::vector<Layer*> out;
  for (int32_t number : stack_layer_numbers(program, asked, contents)) out.push_back(layers.at(number).get());
  return out;
}

void Engine::prepare_switch_layers() {
  for (size_t i = 0; i < switches.size(); ++i) {
    const PlayTarget target = switches[i].target;  // layer() may hand out switches meanwhile
    if (target.kind == "playlist" || target.kind == "chain") layer(layer_of(target));
  }
  distribute_switches();
}

void Engine::distribute_switches() {
  for (auto& [number, l] : layers) {
    std::vector<ScheduledSwitch> mine;
    for (const ScheduledSwitch& s : switches) {
      const std::string& kind = s.target.kind;
      if (kind == "black" || kind == "stop" || layer_of(s.target) == number) mine.push_back(s);
    }
    l->player.set_switches(mine);
  }
}

void Engine::set_layers_command_lead(double lead) {
  for (auto& [number, l] : layers) l->player.command_lead = std::max(lead, 0.0);
}

void Engine::take_new_program(double now) {
  for (auto& [number, l] : layers) l->player.set_program(program, now);
  reseat_layers();
  prepare_switch_layers();
}

JsonValue Engine::layer_one_resume_point(double t) { return layer(1).player.resume_point(t); }

JsonValue Engine::layer_points_json(double t) {
  JsonValue out = JsonValue::make_array();
  for (const auto& [number, l] : layers) {
    JsonValue entry = JsonValue::make_object();
    entry.set("layer", JsonValue::make_number(number));
    entry.set("point", l->player.resume_point(t));
    out.push(std::move(entry));
  }
  return out;
}
