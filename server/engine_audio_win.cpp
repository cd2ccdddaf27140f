// The layers' sound: every playing layer's audio plan, routed to where the layer is seen, goes to
// the mixer in one piece.
#include <limits>
#include <utility>

#include "audio/mixer.h"
#include "server/engine_layers_win.h"
#include "server/sound_routes.h"

void EngineLayers::set_sound_routing(int32_t audio_layer, std::map<int32_t, std::vector<std::string>> by_hand) {
  audio_layer_ = audio_layer;
  routes_by_hand_ = std::move(by_hand);
}

// A layer chosen by number is returned even when it is not playing, or 0 if the show lacks it.
// Otherwise the first playing layer with audio wins, and only when none has audio the first
// playing one.
int32_t EngineLayers::audio_from_layer() const {
  const auto& layers = show_.layers();
  if (audio_layer_ >= 1) return layers.count(audio_layer_) ? audio_layer_ : 0;
  for (const auto& [number, l] : layers)
    if (l->plays() && l->player.has_audio()) return number;
  for (const auto& [number, l] : layers)
    if (l->plays()) return number;
  return 0;
}

// Answers from the last update_audio_plan; a layer that got no entry there yields an empty list.
std::vector<std::string> EngineLayers::routes_in_use(int32_t n) const {
  const auto found = routes_in_use_.find(n);
  return found != routes_in_use_.end() ? found->second : std::vector<std::string>();
}

void EngineLayers::update_audio_plan(double now, const std::vector<SoundOutput>& outputs) {
  std::vector<SoundLayer> playing;
  for (Layer* l : all()) {
    if (!layer_in_sound_plan(l->player)) continue;
    const int32_t number = l->number;
    // Only the first slot's targets, ended outputs and gains take part in the routing.
    playing.push_back(SoundLayer{number, l->slots[0].targets, l->slots[0].ended_outputs, l->slots[0].gains});
  }
  // Kept as a member so that routes_in_use reports the same choice the mixer is given.
  routes_in_use_ = choose_sound_routes(playing, outputs, audio_layer_, routes_by_hand_);

  std::vector<AudioPlanEntry> plan;
  plan.reserve(routes_in_use_.size());
  for (const auto& [number, routes] : routes_in_use_) {
    AudioPlanEntry entry;
    entry.layer = number;
    entry.plan.end = std::numeric_limits<double>::infinity();
    // at() throws for an unknown number, so the chosen routes may only name layers still in the
    // show.
    show_.layers().at(number)->player.build_audio_plan(now, entry.plan);
    entry.routes = routes;
    plan.push_back(std::move(entry));
  }
  mixer_.set_plan(std::move(plan));
}

void EngineLayers::send_sound_failures() {
  // Taking the errors happens on every call; first_report then decides which of them reach
  // send_error_.
  for (const std::string& message : mixer_.take_errors())
    if (show_.media_failures().first_report(FailureSide::sound, message)) send_error_(message);
}
