/*
 * Builds, for each playing layer, the list of sound outputs it feeds. choose_sound_routes takes
 * the candidate names from sound_outputs, then copies a layer's hand-given routes or tests each
 * name with heard_on_card or heard_on_output. The order of the names carries over into each
 * automatic route.
 */
#include "server/sound_routes.h"

#include "server/draw_order.h"

bool layer_in_sound_plan(const ProgramPlayer& player) {
  return player.plays() || player.has_queued_play();
}

std::vector<std::string> sound_outputs(const std::vector<SoundOutput>& outputs) {
  std::vector<std::string> names{"card"};
  for (const SoundOutput& o : outputs)
    if (o.ndi && o.sound_ring) names.push_back("o:" + o.id);
  return names;
}

namespace {

bool heard_on_card(const SoundLayer& layer, const std::vector<SoundOutput>& outputs) {
  // A layer without targets reaches the card even when no local output is configured.
  if (layer.targets.empty()) return true;
  for (const SoundOutput& o : outputs)
    if (!o.ndi && slot_shows_on(layer.targets, layer.ended, layer.gains, o.id)) return true;
  return false;
}

bool heard_on_output(const SoundLayer& layer, const std::vector<SoundOutput>& outputs, const std::string& id) {
  // The first output with this id decides, and whole_show skips the slot test.
  for (const SoundOutput& o : outputs)
    if (o.id == id) return o.whole_show || slot_shows_on(layer.targets, layer.ended, layer.gains, id);
  return false;
}

}  // namespace

std::map<int32_t, std::vector<std::string>> choose_sound_routes(
    const std::vector<SoundLayer>& playing, const std::vector<SoundOutput>& outputs, int32_t audio_layer,
    const std::map<int32_t, std::vector<std::string>>& by_hand) {
  const std::vector<std::string> names = sound_outputs(outputs);
  std::map<int32_t, std::vector<std::string>> routes;
  for (const SoundLayer& layer : playing) {
    // Indexing creates the entry, so a layer skipped below still appears with an empty list.
    std::vector<std::string>& mine = routes[layer.number];
    auto given = by_hand.find(layer.number);
    if (given != by_hand.end()) {
      mine = given->second;
      continue;
    }
    if (audio_layer > 0 && audio_layer != layer.number) continue;
    for (const std::string& name : names) {
      // substr(2) drops the "o:" prefix, so "o:a" looks up the output with id "a".
      const bool heard = name == "card" ? heard_on_card(layer, outputs)
                                        : heard_on_output(layer, outputs, name.substr(2));
      if (heard) mine.push_back(name);
    }
  }
  return routes;
}
