// A group played as a client plays it (each member playlist with the group's id) and the next group
// the layers start when the last member ends.
#include <gtest/gtest.h>

#include <cmath>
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

// Q on layer 4 begins with an item of its own, then a stack S4 of q1 (layer 4) and q2 (clip layer 3).
const char* kStackOverGroup = R"({
  "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
            "blue": {"path": "blue.png", "duration": 1}},
  "playlists": [
    {"id": "ST", "layer": 3, "items": [
      {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
     "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 2}]},
    {"id": "E", "layer": 6, "items": [{"id": "e", "media": "blue"}]},
    {"id": "Q", "layer": 4, "items": [{"id": "q0", "media": "blue"},
      {"id": "q1", "media": "red", "group": "S4"}, {"id": "q2", "media": "green", "group": "S4"}],
     "stacks": [{"id": "S4", "after": "seconds", "seconds": 2, "loops": 0}]}],
  "groups": [{"id": "G", "playlists": ["E"], "next": "H"}, {"id": "H", "playlists": ["ST"]}]})";

// ST's layers are paused. Q's stack reaches layer 3 by its course and its running leader takes the
// layer out of its pause for the clip; the next group, due just after, brings ST back there in the
// same step. ST's clip layer, which its operator paused, stays paused: ST coming back by the layers'
// own course is no turn of the stack to pass on.
TEST(ShowLayersGroups, AClipLayerStaysPausedAsTheNextGroupBringsItsLeaderBack) {
  for (const double lead : {0.1, 0.05}) {
    ShowDriver d(kStackOverGroup, lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("ST", 3, t));
    d.run(t, 0.5);
    ASSERT_TRUE(d.transport(TransportAction::pause, 3, t));
    d.run(t, 0.6);
    ASSERT_TRUE(d.play_playlist("Q", 4, t));
    d.run(t, 0.6 + lead / 2);
    ASSERT_TRUE(play_in_group(d, "E", "G", t));
    const bool held = d.run_checking(t, 3.0, [&](double) { return d.player(2)->is_paused(); });
    EXPECT_TRUE(held) << "lead " << lead << ": the clip layer stopped holding at " << t << ", layer 3 shows "
                      << d.shows(3);
  }
}

// A next group, and a playlist that is its own next, whose end falls on a frame's very moment come in
// in that frame: the layer shows no empty frame between one pass and the next.
TEST(ShowLayersGroups, ANextGroupOrPlaylistEndingOnAFrameLeavesNoEmptyFrame) {
  for (const int rate : {48, 50, 60}) {
    ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}},
      "playlists": [{"id": "E", "layer": 1, "items": [{"id": "e", "media": "one"}]},
        {"id": "F", "layer": 1, "items": [{"id": "f", "media": "one"}]},
        {"id": "P", "layer": 2, "next": "P", "items": [{"id": "p", "media": "one"}]}],
      "groups": [{"id": "G", "playlists": ["E"], "next": "H"}, {"id": "H", "playlists": ["F"], "next": "G"}]})");
    ASSERT_TRUE(play_in_group(d, "E", "G", 0.0));
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0));
    std::string gaps;
    for (int k = 1; k <= 5 * rate; ++k) {
      const double t = double(k) / rate;
      d.layers.tick(t);
      if (d.shows(1).empty()) gaps += " layer 1 at " + std::to_string(t);
      if (d.shows(2).empty()) gaps += " layer 2 at " + std::to_string(t);
    }
    EXPECT_EQ(gaps, "") << rate << " frames a second";
  }
}

// P on layer 1: a stack S of 0.4 s, once, then c. Q on layer 2 runs longer and hands over to P; the
// group of both loops, so as Q ends P begins twice at that moment: by the hand-over and by the group
// again. A late frame that runs past the round begun then finds the layer left the stack before the
// group's play of P came in: that play is the stack entered anew, its round ends, and c follows, as
// on time.
TEST(ShowLayersGroups, ALoopingGroupStartingAPlaylistItsHandOverJustBeganRunsItsStack) {
  struct Case {
    const char* name;
    double late_from, late_to;  // the frames the engine misses
  };
  const Case cases[] = {
      {"on time", 0.0, 0.0},
      {"late over the round's end", 0.95, 1.45},
      {"late well past it", 0.95, 1.6},
  };
  for (const Case& c : cases) {
    ShowDriver d(R"({"media": {"short": {"path": "short.png", "duration": 0.4},
        "one": {"path": "one.png", "duration": 1}},
      "playlists": [
        {"id": "P", "layer": 1, "items": [{"id": "a", "media": "short", "group": "S"},
          {"id": "c", "media": "short"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 0.4, "loops": 1}]},
        {"id": "Q", "layer": 2, "next": "P", "items": [{"id": "q", "media": "one"}]}],
      "groups": [{"id": "G", "playlists": ["P", "Q"], "loop": true}]})");
    d.missed = [&](double now) { return now > c.late_from && now < c.late_to; };
    ASSERT_TRUE(play_in_group(d, "P", "G", 0.0));
    ASSERT_TRUE(play_in_group(d, "Q", "G", 0.0));
    double t = 0.0;
    d.run(t, 1.2);
    ASSERT_EQ(d.shows(2), "q") << c.name << ": the group came round again";
    d.run(t, 1.7);
    EXPECT_EQ(d.shows(1), "c") << c.name << ": the round begun at 1 s is over at 1.4 s";
  }
}

// E on layer 2 is group G, which loops, and hands over to N there as it ends at 1 s; N begins with an
// item of its own, then a stack of n1 and n2, whose clip takes layer 1 where A plays. As E ends the
// group plays E again at that moment, so N never runs on and A stays. A late frame over E's end and
// the moment N's stack would have begun goes to the end first, as on time.
TEST(ShowLayersGroups, ALoopingGroupPlayedAgainAtItsEndKeepsTheHandedOverPlaylistsStackOff) {
  struct Case {
    const char* name;
    double late_from, late_to;  // the frames the engine misses
  };
  const Case cases[] = {{"on time", 0.0, 0.0}, {"late over the end and the stack's moment", 0.95, 1.5}};
  for (const Case& c : cases) {
    ShowDriver d(R"({"media": {"short": {"path": "short.png", "duration": 0.2},
        "one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 10}},
      "playlists": [
        {"id": "A", "layer": 1, "items": [{"id": "a", "media": "long"}]},
        {"id": "E", "layer": 2, "next": "N", "items": [{"id": "e", "media": "one"}]},
        {"id": "N", "layer": 2, "items": [{"id": "n0", "media": "short"}, {"id": "n1", "media": "one", "group": "S"},
          {"id": "n2", "media": "one", "group": "S"}], "stacks": [{"id": "S", "after": "shortest", "loops": 1}]}],
      "groups": [{"id": "G", "playlists": ["E"], "loop": true}]})");
    d.missed = [&](double now) { return now > c.late_from && now < c.late_to; };
    ASSERT_TRUE(d.play_playlist("A", 1, 0.0));
    ASSERT_TRUE(play_in_group(d, "E", "G", 0.0));
    double t = 0.0;
    const bool kept = d.run_checking(t, 1.8, [&](double) { return d.shows(1) == "a" && d.shows(2) == "e"; });
    EXPECT_TRUE(kept) << c.name << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\", layer 2 \"" << d.shows(2)
                      << "\"";
  }
}

}  // namespace

namespace {

// L on layer 3 is a stack of a and its clip b on layer 2, one round of 0.4 s, and hands over to H on
// layer 2, fading in 0.3 s ahead of its end; looping group G begins L again as it ends, so each pass's
// clip takes layer 2 back from H. Q is asked after the clip on layer 2 in the frame at `asked`, on time
// or at the end of a late frame from b's first pass, past that pass's end (where the stack let b go)
// and the next pass's hand-over fade start: layer 2 shows the same from the asking on either way. A late frame carried Q out back at the let-go, before it was
// asked, and the hand-over decided in that tick came over it: Q was lost, where on time the hand-over
// began before the asking and Q waited behind it, then behind the next pass's clip.
std::string layer_2_from(double asked, double late_to, bool l_fades = true) {
  ShowDriver d(std::string(R"({"media": {"one": {"path": "one.png", "duration": 1},
      "short": {"path": "short.png", "duration": 0.4}, "long": {"path": "long.png", "duration": 1.6}},
    "playlists": [
      {"id": "H", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "h", "media": "one"}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "long"}]},
      {"id": "L", "layer": 3, "next": "H", "items": [{"id": "a", "media": "long", "group": "S")") +
               (l_fades ? R"(, "transition": {"type": "fade", "ms": 300})" : "") + R"(},
        {"id": "b", "media": "short", "group": "S"}],
       "stacks": [{"id": "S", "after": "shortest", "seconds": 1, "loops": 1}]}],
    "groups": [{"id": "G", "playlists": ["L"], "loop": true}]})");
  if (!play_in_group(d, "L", "G", 0.0)) return "not played";
  std::string seen;
  for (int k = 0; k <= 120; ++k) {
    const double t = k / 60.0;
    if (t > 0.05 && t < late_to - 1e-9) continue;
    if (std::fabs(t - asked) < 1e-9 && !d.play_playlist("Q", 2, t, When::after_clip)) return "refused";
    d.layers.tick(t);
    if (t < asked - 1e-9) continue;
    const std::string now = d.shows(2);
    if (seen.empty() || seen.substr(seen.rfind(' ') + 1) != now) seen += " " + now;
  }
  return seen;
}

TEST(ShowLayersGroups, AnAfterRequestAskedInALateFramePastALetGoWaitsBehindTheHandOverDecidedThere) {
  for (const int frame : {34, 40, 47}) {  // inside the next pass's hand-over fade, to just before its end  // past the first pass's end, inside its hand-over's fade, later
    const double asked = frame / 60.0;
    const std::string on_time = layer_2_from(asked, 0.0);
    ASSERT_NE(on_time.find(" q"), std::string::npos) << "asked at " << asked << ":" << on_time;
    EXPECT_EQ(layer_2_from(asked, asked), on_time) << "asked at " << asked;
  }
}

// With L cutting in, the late frame from b's first pass also runs past the passes that began since:
// on time each pass's clip took layer 2 back from H as it began, a frame later the pass handed over
// to H again, and Q, asked later, followed the latest of them. The late tick found Q waiting on layer
// 2 as it stepped through those passes and let it hold off their clips, due before Q was asked, and
// with H still shown from the first pass no later pass handed over: Q went by that first H's end,
// came in where on time it did not, and the hand-over of the pass then running took the layer back
// from it, so Q was lost.
TEST(ShowLayersGroups, AnAfterRequestAskedInALateFramePastLaterPassesOfTheLeaderFollowsTheLatest) {
  for (const int frame : {27, 48, 57, 63, 72, 77}) {
    const double asked = frame / 60.0;
    const std::string on_time = layer_2_from(asked, 0.0, false);
    ASSERT_NE(on_time.find(" q"), std::string::npos) << "asked at " << asked << ":" << on_time;
    EXPECT_EQ(layer_2_from(asked, asked, false), on_time) << "asked at " << asked;
  }
}

}  // namespace
