// A group played as a client plays it (each member playlist with the group's id) and the next group
// the layers start when the last member ends.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/show_driver.h"

namespace {

// ST on layer 3: a stack S of a (layer 3) and b (clip layer 2) in two rounds of 1.1 s. E on layer 6
// plays 1 s and is group G, which goes on to group H: ST alone.
const char* kGroupAfterStack = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 1}},
  "playlists": [
    {"id": "ST", "layer": 3, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 1.1, "loops": 2}]},
    {"id": "E", "layer": 6, "items": [{"id": "e", "media": "blue"}]},
    {"id": "F", "layer": 2, "items": [{"id": "f", "media": "blue"}]}],
  "groups": [{"id": "G", "playlists": ["E"], "next": "H"},
             {"id": "H", "playlists": ["ST"], "transition": {"type": "fade", "ms": 300}}]})";

bool play_in_group(ShowDriver& d, const std::string& playlist, const std::string& group, double now) {
  PlayCommand cmd;
  cmd.target = PlayTarget{TargetKind::playlist, playlist, ""};
  cmd.group = group;
  std::string error;
  return d.layers.play(cmd, now, error);
}

// The next group is the layers' own course: on a layer the operator paused with its stack it waits for
// the resume, as a next playlist does, and neither the leader nor its clip starts by itself.
TEST(ShowLayersGroups, ANextGroupWaitsForTheResumeOfAPausedLayer) {
  for (const double lead : {0.0, 0.05}) {
    ShowDriver d(kGroupAfterStack, lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("ST", 3, t));
    d.run(t, 0.5);
    ASSERT_EQ(d.shows(2), "b");
    ASSERT_TRUE(d.transport(TransportAction::pause, 3, t));
    ASSERT_TRUE(play_in_group(d, "E", "G", t));
    const double held_from = t + lead + 0.02;
    const bool held = d.run_checking(t, 3.0, [&](double now) {
      return now < held_from || (d.player(3)->is_paused() && d.player(2)->is_paused());
    });
    EXPECT_TRUE(held) << "lead " << lead << ": the stack stopped holding at " << t;
    ASSERT_TRUE(d.transport(TransportAction::resume, 3, t));
    d.run(t, t + 0.2);
    EXPECT_TRUE(!d.player(3)->is_paused() && d.shows(3) != "") << "lead " << lead << ": resumed";
  }
}

}  // namespace
