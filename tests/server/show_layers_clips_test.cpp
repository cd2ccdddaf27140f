// A stack's clip layers end with the layer that leads them.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/show_driver.h"

namespace {

TEST(ShowLayersClips, AStacksClipsEndWithTheLeaderThatStopsAfterTheLastRound) {
  // Nothing follows the stack, so the playlist's layer stops when the round ends; the clip on the
  // layer below must not hold its last frame for ever.
  struct Case {
    const char* after;
    double round;
  };
  for (const Case c : {Case{"shortest", 0.8}, Case{"longest", 1.4}, Case{"seconds", 0.5}}) {
    ShowDriver d;
    d.take_program(std::string(R"({"media": {"m0": {"path": "m0.png", "duration": 0.8},
        "m1": {"path": "m1.png", "duration": 1.4}},
      "playlists": [{"id": "P4", "layer": 5, "items": [{"id": "a", "media": "m1", "group": "S"},
        {"id": "b", "media": "m0", "group": "S"}],
        "stacks": [{"id": "S", "after": ")") + c.after + R"(", "seconds": 0.5, "loops": 1}]}]})");
    ASSERT_TRUE(d.play_playlist("P4", 5, 0.5));
    for (double t = 0.5; t < 0.5 + c.round + 0.2; t += 1.0 / 60) {
      d.layers.tick(t);
      if (t < 0.5 + c.round - 0.05) {
        ASSERT_EQ(d.shows(5) + d.shows(4), "ab") << c.after << " at " << t;
      }
    }
    EXPECT_EQ(d.shows(5), "") << c.after;
    EXPECT_EQ(d.shows(4), "") << c.after << ": the clip ends with its leader";
  }
}

}  // namespace
