// One playlist at a time and the clips of a stack: a clip plays only while its leader is in its
// stack, whatever one at a time ends around it.
#include <gtest/gtest.h>

#include <string>

#include "tests/server/show_driver.h"

namespace {

// SP on layer 3 runs one round of its stack (a, and b on clip layer 2) to 1 s, then ends or goes on
// to c, outside the stack: the clip fades out over 0.3 s from 1 s. O on layer 5 hands over to K on
// layer 6, which fades in from 1.1 s: one at a time ends SP's layers with a fade of its own then,
// while the clip's fade runs. That later, slower fade does not hold the clip up: it goes black 0.3 s
// after its leader left the stack, as without one at a time.
TEST(ShowLayersOneAtATimeClips, AFadeOfTheShowsTurnDoesNotHoldUpAClipFadingOutWithItsLeader) {
  auto show = [](bool one_at_a_time, bool goes_on) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.4}},
    "playlists": [
      {"id": "SP", "layer": 3, "items": [
        {"id": "a", "media": "red", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "green", "group": "S", "transition": {"type": "fade", "ms": 300}})" +
           (goes_on ? R"(, {"id": "c", "media": "blue"})" : "") + R"(],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "O", "layer": 5, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 6, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "k", "media": "red"}]}]})";
  };
  for (const bool goes_on : {false, true}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(goes_on ? "leader goes on" : "leader ends") + ", lead " + std::to_string(lead);
      ShowDriver d(show(true, goes_on), lead), plain(show(false, goes_on), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) {
        ASSERT_TRUE(s->play_playlist("SP", 3, 0.0)) << what;
        ASSERT_TRUE(s->play_playlist("O", 5, 0.0)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, 2.0, [&](double now) {
        plain.run(u, now + 1e-9);
        if (now < 1.0 + lead + 0.03) return true;
        found = d.differs_from(plain, 2, now);
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(plain.shows(2), "") << what;
    }
  }
}

}  // namespace
