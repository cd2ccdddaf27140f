#pragma once
// Which audio input carries a capture card's sound.
#include <string>
#include <vector>

struct AudioInput {
  std::string name;  // friendly name of an active capture endpoint (UTF-8)
  std::string container;  // upper-case braced GUID of its container, or empty
};

// The input in the card's own container; failing that, the first input whose name contains the
// card's name (case-blind, at least 4 bytes); else empty. A microphone that merely happens to be
// there is never taken.
std::string find_sound(const std::string& card_name, const std::string& card_container,
                       const std::vector<AudioInput>& inputs);
