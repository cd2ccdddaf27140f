#pragma once
// A medium that fails is found on two sides, each on its own: the pictures (the deck cache, through
// the layer's player) and the sound (the mixer's loader, which opens every item's media as its sound).
// Each side reports a failure once in its own way; the client hears it once, from whichever side
// found it first. Main thread only.
#include <array>
#include <cstddef>
#include <deque>
#include <string>

enum class FailureSide { picture, sound };

class MediaFailures {
 public:
  // True when the text goes to the client; false when the other side has already sent it and this is
  // the same failure found a second time.
  bool first_report(FailureSide side, const std::string& text);

 private:
  // Texts one side sent that the other has not found yet, oldest first, with how many times each side
  // sent them. Player messages that are no media failures are never found by the sound: the oldest
  // give way once this many wait.
  static constexpr size_t kMaxWaiting = 64;
  struct Waiting {
    std::string text;
    std::array<int, 2> sent{};
  };
  std::deque<Waiting> waiting_;
};
