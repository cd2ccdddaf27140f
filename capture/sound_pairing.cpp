/*
 * Pairs a card with an audio input in two full passes, so a container match late in the list beats
 * a name match early in it.
 */
#include "capture/sound_pairing.h"

#include <cctype>

namespace {

std::string lower_bytes(const std::string& text) {
  std::string out = text;
  // std::tolower is undefined for negative values, which UTF-8 bytes can be as plain char.
  for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string find_sound(const std::string& card_name, const std::string& card_container,
                       const std::vector<AudioInput>& inputs) {
  if (!card_container.empty()) {
    for (const AudioInput& in : inputs)
      if (in.container == card_container) return in.name;
  }
  std::string card = lower_bytes(card_name);
  if (card.size() < 4) return {};
  for (const AudioInput& in : inputs)
    if (lower_bytes(in.name).find(card) != std::string::npos) return in.name;
  return {};
}
