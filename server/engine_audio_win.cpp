// The layers' sound: every playing layer's audio plan, routed to where the layer is seen, goes to
// the mixer in one piece.
#include <limits>
#include <utility>

#include "server/engine.h"
#include "server/sound_routes.h"

void Engine::update_audio_plan(double now) {
  // NDI outputs carry no sound ring in this engine yet: every output is a local one.
  std::vector<SoundOutput> sound_outs;
  sound_outs.reserve(outputs.size());
  for (const OutputEntry& entry : outputs) sound_outs.push_back(SoundOutput{entry.id, false, false, entry.whole_show});

  std::vector<SoundLayer> playing;
  for (const auto& [number, l] : layers) {
    if (!layer_in_sound_plan(l->player)) continue;
    playing.push_back(SoundLayer{number, l->targets, l->ended_outputs, l->gains});
  }
  routes_in_use = choose_sound_routes(playing, sound_outs, audio_layer, routes_by_hand);

  std::vector<AudioPlanEntry> plan;
  plan.reserve(routes_in_use.size());
  for (const auto& [number, routes] : routes_in_use) {
    AudioPlanEntry entry;
    entry.layer = number;
    entry.plan.end = std::numeric_limits<double>::infinity();
    layers.at(number)->player.build_audio_plan(now, entry.plan);
    entry.routes = routes;
    plan.push_back(std::move(entry));
  }
  mixer.set_plan(std::move(plan));
}
