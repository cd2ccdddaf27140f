#pragma once
// Where each playing layer is heard: sound follows picture, so a layer sounds on the sound card when
// it is seen on a local output and on an NDI output's sound ring when it is seen there. Portable.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "show/play_state.h"
#include "show/program_player.h"

// One configured output as sound routing sees it.
struct SoundOutput {
  std::string id;
  bool ndi = false;         // an NDI output: what it shows is not heard on the sound card
  bool sound_ring = false;  // an NDI output with a sound ring: a sound output "o:" + id of its own
  bool whole_show = false;  // hears every layer, wherever the layer is seen
};

// What routing reads of one playing layer: its number and its first slot's targets and endings.
struct SoundLayer {
  int32_t number = 0;
  std::vector<std::string> targets;  // empty: every output
  std::map<std::string, EndedOutput> ended;
  std::map<std::string, float> gains;
};

// Whether a layer's sound belongs in the plan: while it plays, and already while a play waits in
// its queue, so that the first sound of a play on an idle layer reaches the mixer before its
// first frame instead of being cut by what the sound card has rendered ahead meanwhile.
bool layer_in_sound_plan(const ProgramPlayer& player);

// The sound outputs: "card" first, then "o:" + id of every output with a sound ring, in list order.
std::vector<std::string> sound_outputs(const std::vector<SoundOutput>& outputs);

// Routes of every playing layer, keyed by layer number; a layer heard nowhere has an empty list.
// Routes given by hand for a layer are taken as they are; otherwise only the audio layer (every
// layer when it is 0) is routed automatically.
std::map<int32_t, std::vector<std::string>> choose_sound_routes(
    const std::vector<SoundLayer>& playing, const std::vector<SoundOutput>& outputs, int32_t audio_layer,
    const std::map<int32_t, std::vector<std::string>>& by_hand);
