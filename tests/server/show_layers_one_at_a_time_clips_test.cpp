// One playlist at a time and the clips of a stack: a clip plays only while its leader is in its
// stack, whatever one at a time ends around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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

// SP on layer 2 runs one round of its stack (a, and b on clip layer 1) to 1 s, then ends or goes on to
// c. O on layer 4 hands over to K on layer 1, the clip layer, which fades in from 1.3 s: one at a time
// queues ahead the fade that ends SP's layer then (not the clip layer, which K takes), and the leader
// passes it on to its clip. The stack lets the clip go at 1 s, before that fade: it fades out then, as
// without one at a time, and does not hold its last picture until the fade meant for a leader gone.
TEST(ShowLayersOneAtATimeClips, AClipItsStackLetsGoEndsThenNotAtTheLeadersFadePassedOnAhead) {
  auto show = [](bool one_at_a_time, bool goes_on) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.6}},
    "playlists": [
      {"id": "SP", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"})" +
           (goes_on ? R"(, {"id": "c", "media": "blue"})" : "") + R"(],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 1, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "k", "media": "red"}]}]})";
  };
  for (const bool goes_on : {false, true}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(goes_on ? "leader goes on" : "leader ends") + ", lead " + std::to_string(lead);
      ShowDriver d(show(true, goes_on), lead), plain(show(false, goes_on), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) {
        ASSERT_TRUE(s->play_playlist("SP", 2, 0.0)) << what;
        ASSERT_TRUE(s->play_playlist("O", 4, 0.0)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, 2.5, [&](double now) {
        plain.run(u, now + 1e-9);
        if (now < 1.0 + lead + 0.03) return true;
        // Until K comes in the clip goes as without one at a time (the leader's fade, still queued on
        // the emptied layer, ends nothing); then K shows on the layer in both.
        if (now < 1.3 && !(d.shows(1).empty() && plain.shows(1).empty()))
          found = d.differs_from(plain, 1, now);
        else if (d.shows(1) != plain.shows(1))
          found = "layer 1 shows '" + d.shows(1) + "', without one at a time '" + plain.shows(1) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(1), "k") << what;
    }
  }
}

// How the frames meet the moment SP starts again: one lands on it, they fall either side of it, or a
// late frame carries the layers over it (and over the ends around it).
enum class Frames { on_the_moment, between, late };

const char* frames_name(Frames f) {
  return f == Frames::on_the_moment ? "a frame on the moment" : f == Frames::between ? "frames between" : "late frame";
}

// The first frame's time, and the frames a late frame misses (over 0.9..1.5 s).
void set_frames(ShowDriver& d, Frames f, double& t) {
  t = f == Frames::between ? 0.007 : 0.0;
  if (f == Frames::late) d.missed = [](double now) { return now > 0.9 && now < 1.5; };
}

// SP on layer 3 runs one round of its stack (a, and b on clip layer 2) to 1 s and starts again as its
// own next playlist, which ends the other layers by one playlist at a time. The operator asked X
// (layer 2) after b: X follows b as the round ends, at the moment SP starts again. Layer 2 then showed
// SP's own clip, which SP's start does not end: X plays on as without one at a time, until SP's
// next end.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchFollowingTheStartingPlaylistsOwnClipStays) {
  auto show = [](bool one_at_a_time) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "SP", "layer": 3, "next": "SP", "items": [
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]}]})";
  };
  for (const Frames frames : {Frames::on_the_moment, Frames::between, Frames::late}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(frames_name(frames)) + ", lead " + std::to_string(lead);
      ShowDriver d(show(true), lead), plain(show(false), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) ASSERT_TRUE(s->play_playlist("SP", 3, 0.0)) << what;
      set_frames(d, frames, t);
      set_frames(plain, frames, u);
      d.run(t, 0.5);
      plain.run(u, 0.5);
      ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_clip)) << what;
      ASSERT_TRUE(plain.play_playlist("X", 2, u, When::after_clip)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 1.9, [&](double now) {
        plain.run(u, now + 1e-9);
        if (d.shows(2) != plain.shows(2))
          found = "layer 2 shows '" + d.shows(2) + "', without one at a time '" + plain.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(plain.shows(2), "x") << what;
      EXPECT_EQ(d.shows(3), "a") << what;
    }
  }
}

// SP on layer 3 (1 s) starts again as its own next playlist at 1 s. Layer 4 shows another playlist then:
// Q's clip, with X asked after it, whose stack ends just after that moment, on it, or just before it
// (X then plays from 0.95 s); or Y, and the operator plays X over it once SP has started again, in the
// late frame that carried the layers over that moment. What stood at 1 s goes, and an after switch
// armed on it with it, as on time, whenever the frames come; the play asked after that moment stays.
TEST(ShowLayersOneAtATimeClips, WhatAStartEndsIsWhatStoodAtItsMoment) {
  struct Case {
    const char* name;
    const char* q_round;  // seconds of Q's one round; null: Y plays on layer 4
    bool ends;            // layer 4 ends with SP's start
  };
  const Case cases[] = {{"X after Q's clip, Q ends after SP's start", "1.05", true},
                        {"X after Q's clip, Q ends as SP starts", "1", true},
                        {"X after Q's clip, Q ends before SP's start", "0.95", true},
                        {"X played after SP's start, over Y", nullptr, false}};
  for (const Case& c : cases) {
    for (const Frames frames : {Frames::between, Frames::late}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.name) + ", " + frames_name(frames) + ", lead " + std::to_string(lead);
        ShowDriver d(std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
          "media": {"red": {"path": "red.png", "duration": 1}, "green": {"path": "green.png", "duration": 5},
                    "blue": {"path": "blue.png", "duration": 5}},
          "playlists": [
            {"id": "SP", "layer": 3, "next": "SP", "items": [{"id": "sp", "media": "red"}]},
            {"id": "Q", "layer": 5, "items": [
              {"id": "q1", "media": "green", "group": "S"}, {"id": "q2", "media": "green", "group": "S"}],
             "stacks": [{"id": "S", "after": "seconds", "seconds": )") +
                         (c.q_round ? c.q_round : "1") + R"(, "loops": 1}]},
            {"id": "Y", "layer": 4, "items": [{"id": "y", "media": "green"}]},
            {"id": "X", "layer": 4, "items": [{"id": "x", "media": "blue"}]}]})",
                     lead);
        double t = 0.0;
        set_frames(d, frames, t);
        ASSERT_TRUE(d.play_playlist("SP", 3, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist(c.q_round ? "Q" : "Y", c.q_round ? 5 : 4, 0.0)) << what;
        d.run(t, c.q_round ? 0.5 : 1.3);
        ASSERT_TRUE(d.play_playlist("X", 4, t, c.q_round ? When::after_clip : When::now)) << what;
        // From when a stop or play landing a lead after its moment, or in the frame after a late one, is in.
        const double from = frames == Frames::late ? 1.55 : 1.3 + 2 * lead;
        std::string found;
        const bool fine = d.run_checking(t, 1.9, [&](double now) {
          if (now >= from && d.shows(4) != (c.ends ? "" : "x")) found = "layer 4 shows '" + d.shows(4) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
        EXPECT_EQ(d.shows(3), "sp") << what;
      }
    }
  }
}

// O on layer 5 (1.5 s) hands over to K on layer 6, queued ahead with the ends one playlist at a time
// calls for at K's moment. Q on layer 3 plays q0 to 1 s, then one round of its stack S (q1, and q2 on
// clip layer 2) of 0.3 s, then q3. The operator asks X after the clip on layer 2 while q2 is only
// queued there. The stack lets q2 go at 1.3 s and X takes the layer, before K's moment: asked before
// the layers decided on K, X stood there then and ends with Q, its clip's leader. Seen empty when the
// hand-over was queued, the layer got no end of its own, and Q's stop, passed on for the clip, spared
// X, which played on beside K. Asked once the hand-over was queued, X is the later command and stays.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchAStackLetsInBeforeAStartsMomentEndsWithTheOthers) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.5}},
    "playlists": [
      {"id": "O", "layer": 5, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 6, "items": [{"id": "k", "media": "green"}]},
      {"id": "Q", "layer": 3, "items": [{"id": "q0", "media": "red"},
        {"id": "q1", "media": "green", "group": "S"}, {"id": "q2", "media": "green", "group": "S"},
        {"id": "q3", "media": "green"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3, "loops": 1}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "blue"}]}]})";
  struct Case {
    const char* name;
    double asked;
    bool ends;  // layer 2 ends with K's start
  };
  const Case cases[] = {{"asked before the hand-over was queued", 0.4, true},
                        {"asked once the hand-over was queued", 0.9, false}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("O", 5, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("Q", 3, 0.0)) << what;
      d.run(t, c.asked);
      ASSERT_EQ(d.shows(2), "") << what;
      ASSERT_TRUE(d.play_playlist("X", 2, t, When::after_clip)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 2.0, [&](double now) {
        // The plays land a command lead late, so X is in from 1.3 s and K from 1.5 s past that lead;
        // an end lands a lead after K's start.
        const bool between = now > 1.3 + lead + 0.02 && now < 1.5 + lead;
        const bool ended = now > 1.5 + 2 * lead + 0.02;
        if ((between || (ended && !c.ends)) && d.shows(2) != "x") found = "layer 2 shows '" + d.shows(2) + "'";
        if (ended && c.ends && d.shows(2) != "") found = "layer 2 shows '" + d.shows(2) + "' beside K";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(6), "k") << what;
      EXPECT_EQ(d.shows(3), "") << what;
    }
  }
}

// SP on layer 2 runs its stack (a, and b on clip layer 1) for 3 s. O on layer 5 is to hand over to K
// on layer 1, the clip's own layer, at 1.6 s: one at a time queues ahead the end of SP's layer for K's
// start (a fade to black from 1.3 s when K fades in, a stop when it cuts in), and SP passes it on to
// its clip. The operator then takes the hand-over back, by pausing O or by asking X after O: K does
// not come, and the end passed on goes with SP's own. The clip plays on as without one at a time.
TEST(ShowLayersOneAtATimeClips, AnEndPassedOnToAClipGoesWhenTheHandOverIsTakenBack) {
  auto show = [](bool one_at_a_time, bool fade) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.6}},
    "playlists": [
      {"id": "SP", "layer": 2, "items": [{"id": "a", "media": "red", "group": "S"},
                                         {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]},
      {"id": "O", "layer": 5, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "X", "layer": 5, "items": [{"id": "x", "media": "red"}]},
      {"id": "K", "layer": 1, )" + (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
           R"("items": [{"id": "k", "media": "red"}]}]})";
  };
  struct Case {
    const char* name;
    bool pause;  // a pause of O, else X asked after O
    bool fade;   // K fades in, else cuts in
    double until;  // X, started after O, ends SP in turn
  };
  const Case cases[] = {{"pause, K fades in", true, true, 2.5},
                        {"pause, K cuts in", true, false, 2.5},
                        {"X after O, K fades in", false, true, 1.55}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show(true, c.fade), lead), plain(show(false, c.fade), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) {
        ASSERT_TRUE(s->play_playlist("SP", 2, 0.0)) << what;
        ASSERT_TRUE(s->play_playlist("O", 5, 0.0)) << what;
      }
      d.run(t, 1.0);
      plain.run(u, 1.0);
      if (c.pause) {
        ASSERT_TRUE(d.transport(TransportAction::pause, 5, t)) << what;
        ASSERT_TRUE(plain.transport(TransportAction::pause, 5, u)) << what;
      } else {
        ASSERT_TRUE(d.play_playlist("X", 5, t, When::after_playlist)) << what;
        ASSERT_TRUE(plain.play_playlist("X", 5, u, When::after_playlist)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, c.until, [&](double now) {
        plain.run(u, now + 1e-9);
        if (now < 1.0 + lead + 0.02) return true;  // the hand-over is taken back as the request lands
        found = d.differs_from(plain, 1, now);
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(1), "b") << what;
    }
  }
}

// O on layer 4 (1 s) hands over to N (layer 2), which layer 1 plays as well, with X asked after it
// there: N's start ends nothing on layer 1. The operator plays Q on layer 2 at 1.2 s; its stack gives
// q2 to clip layer 1 over N. In a late frame over both moments the clip comes before the tick finds
// O's end: what N's start ends is what stood at 1 s, so the clip and X's request stay, as on time.
TEST(ShowLayersOneAtATimeClips, AClipEnteringAfterAStartsMomentInALateFrameStays) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "O", "layer": 4, "next": "N", "items": [{"id": "o", "media": "red"}]},
      {"id": "N", "layer": 2, "items": [{"id": "n", "media": "green"}]},
      {"id": "Q", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
        {"id": "q1", "media": "green", "group": "S"}, {"id": "q2", "media": "blue", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "blue"}]}]})";
  for (const Frames frames : {Frames::between, Frames::late}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(frames_name(frames)) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      set_frames(d, frames, t);
      ASSERT_TRUE(d.play_playlist("O", 4, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("N", 1, 0.0)) << what;
      d.run(t, 0.5);
      ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_playlist)) << what;
      d.run(t, 1.2);
      ASSERT_TRUE(d.play_playlist("Q", 2, t)) << what;
      std::string found;
      const double from = t + lead + 0.02;
      const bool fine = d.run_checking(t, 2.0, [&](double now) {
        if (now < from) return true;
        ProgramPlayer* p = const_cast<ProgramPlayer*>(d.player(1));
        if (d.shows(1) != "q2") found = "layer 1 shows '" + d.shows(1) + "'";
        else if (p->layer_status(now).get("pending").kind == JsonKind::null) found = "X is no longer pending on layer 1";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(2), "q1") << what;
    }
  }
}

// H on layer 4, or on layer 2 itself, hands over to N on layer 3 at 2 s; N's stack plays n2 on clip
// layer 2, where Z plays when H is on layer 4. One at a time ends layer 2 for N's start, landing a
// command lead after it: that is the layer N's own clip takes at that moment, so its end is not for
// the clip. N plays whole, both layers of its stack, whatever the lead.
TEST(ShowLayersOneAtATimeClips, AStartsEndLandingALeadLaterSparesItsOwnStacksClip) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"two": {"path": "red.png", "duration": 2}, "five": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H4", "layer": 4, "next": "N", "items": [{"id": "h", "media": "two"}]},
      {"id": "H2", "layer": 2, "next": "N", "items": [{"id": "h", "media": "two"}]},
      {"id": "Z", "layer": 2, "items": [{"id": "z", "media": "five"}]},
      {"id": "N", "layer": 3, "items": [
        {"id": "n1", "media": "five", "group": "S"}, {"id": "n2", "media": "five", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})";
  for (const char* handing : {"H4", "H2"}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(handing) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist(handing, handing[1] - '0', 0.0)) << what;
      if (handing[1] == '4') {
        ASSERT_TRUE(d.play_playlist("Z", 2, 0.0)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, 4.5, [&](double now) {
        if (now < 2.0 + lead + 0.02) return true;
        if (d.shows(3) != "n1" || d.shows(2) != "n2")
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 2 (2 s) hands over to N on layer 3, whose stack plays n2 on clip layer 2, H's own. E on
// layer 1 (0.5 s) starts again as its own next playlist just before H runs out, which ends H one
// playlist at a time; that end lands a command lead after its moment, once N's clip has taken layer 2.
// It was for H: N plays whole, both layers of its stack, until E's next start ends it, as it does
// with no lead. So in a frame late over E's start and N's: the tick finds N begun, after E's moment.
TEST(ShowLayersOneAtATimeClips, AnEndLandingALeadLaterSparesTheClipANextPlaylistBeganSince) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 0.5}, "green": {"path": "green.png", "duration": 2},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "E", "layer": 1, "next": "E", "items": [{"id": "e", "media": "red"}]},
      {"id": "H", "layer": 2, "next": "N", "items": [{"id": "h", "media": "green"}]},
      {"id": "N", "layer": 3, "items": [
        {"id": "n1", "media": "blue", "group": "S"}, {"id": "n2", "media": "blue", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})";
  for (const double lead : {0.0, 0.05}) {
    for (const bool late : {false, true}) {
      const std::string what = "lead " + std::to_string(lead) + (late ? ", late frame" : ", on time");
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 2, 0.0)) << what;
      d.run(t, 1.46);
      // E starts again at about 1.967 s plus the lead; H runs out at 2 s plus the lead.
      ASSERT_TRUE(d.play_playlist("E", 1, t)) << what;
      if (late) d.missed = [](double now) { return now > 1.9 && now < 2.1; };
      std::string found;
      const bool fine = d.run_checking(t, 2.45 + lead, [&](double now) {
        if (now > 2.0 + lead + 0.02 && (d.shows(3) != "n1" || d.shows(2) != "n2"))
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// SP on layer 3 runs rounds of its stack (a, and b on clip layer 2) for ever, each queued 0.1 s
// apart as its first member enters with a 0.3 s fade. O on layer 5 hands over to K on clip layer 2,
// fading in over 0.3 s: one at a time fades SP's layer out with it, and SP's rounds in that fade take
// layer 2 again for their clip, so K never runs out to start its next playlist N on layer 4 (where P
// may stand paused, an after switch asked on it). A late frame carrying the layers over the fade
// leaves them as on time: the rounds in it are run, not skipped. So too one at a time per output,
// all of them on output B of two, where the fade takes SP's layer off B rather than to black.
TEST(ShowLayersOneAtATimeClips, ALateFrameOverAStacksFadeForAStartRunsItsRoundsAsOnTime) {
  auto show = [](bool per_output) {
    const std::string on = per_output ? R"("targets": ["o:B"], )" : "";
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": )") +
           (per_output ? "true" : "false") + R"(,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 2}, "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "SP", "layer": 3, "loop": true, )" + on + R"("items": [
        {"id": "a", "media": "red", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.4, "loops": 0}]},
      {"id": "O", "layer": 5, "next": "K", )" + on + R"("items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 2, "next": "N", )" + on + R"("transition": {"type": "fade", "ms": 300},
       "items": [{"id": "k", "media": "short", "transition": {"type": "fade", "ms": 300}}]},
      {"id": "N", "layer": 4, )" + on + R"("items": [{"id": "n", "media": "red"}]},
      {"id": "P", "layer": 4, "loop": true, )" + on + R"("items": [{"id": "p", "media": "green"}]},
      {"id": "X", "layer": 4, )" + on + R"("items": [{"id": "x", "media": "blue"}]}]})";
  };
  struct Case {
    const char* name;
    double from, to;  // the frames the late one misses
  };
  const Case cases[] = {
      {"over the fade", 1.5, 2.3},
      {"over the fade and K's end", 1.5, 2.6},
      {"from within the fade", 1.8, 2.6},
  };
  for (const bool per_output : {false, true}) {
    for (const Case& c : cases) {
      for (const bool paused : {false, true}) {
        const std::string what = std::string(c.name) + (paused ? ", P paused, X asked after it" : "") +
                                 (per_output ? ", per output" : "");
        ShowDriver d(show(per_output)), plain(show(per_output));
        double t = 0.0, u = 0.0;
        for (ShowDriver* s : {&d, &plain}) {
          if (per_output) s->layers.set_outputs({"A", "B"}, 1920, 1080);
          ASSERT_TRUE(s->play_playlist("SP", 3, 0.0)) << what;
          ASSERT_TRUE(s->play_playlist("O", 5, 0.0)) << what;
          if (paused) {
            ASSERT_TRUE(s->play_playlist("P", 4, 0.0)) << what;
            ASSERT_TRUE(s->transport(TransportAction::pause, 4, 0.5, true)) << what;
            ASSERT_TRUE(s->play_playlist("X", 4, 0.5, When::after_clip)) << what;
          }
        }
        d.missed = [&](double now) { return now > c.from && now < c.to; };
        std::string found;
        const bool fine = d.run_checking(t, 3.5, [&](double now) {
          plain.run(u, now + 1e-9);
          if (now < c.to) return true;
          for (const int layer : {2, 3, 4})
            if (found.empty()) found = d.differs_from(plain, layer, now);
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// H on layer 1 (2 s) hands over to N on layer 4, which fades in or cuts in as H runs out; the
// hand-over and the end of layer 1 for N's start are queued ahead. Before that moment the operator
// plays Q on layer 2, whose stack takes layer 1 for its clip q2: H never runs out. N comes no more
// than after a play that replaced H on its layer: Q plays on, both layers of its stack, and nothing
// comes on layer 4. Had N come, it came beside Q, which began after its ends were queued.
// So in a frame late over the clip's moment (and, fading in, over N's).
TEST(ShowLayersOneAtATimeClips, AStackClipTakingTheLayerThatHandsOverTakesBackTheHandOver) {
  auto show = [](bool fade) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "N", "layer": 4, )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "blue"}]},
      {"id": "Q", "layer": 2, "items": [
        {"id": "q1", "media": "green", "group": "S"}, {"id": "q2", "media": "blue", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})";
  };
  struct Case {
    const char* name;
    bool fade;
    bool late;
  };
  const Case cases[] = {
      {"N cuts in", false, false},
      {"N fades in", true, false},
      {"N cuts in, a late frame over the clip", false, true},
      {"N fades in, a late frame over the clip and N's start", true, true},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show(c.fade), lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
      d.run(t, 1.5);
      ASSERT_TRUE(d.player(4) && d.player(4)->has_queued_play()) << what << ": no hand-over queued ahead";
      ASSERT_TRUE(d.play_playlist("Q", 2, t)) << what;
      if (c.late) d.missed = [](double now) { return now > 1.5 && now < 1.9; };
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        if (now < 1.5 + lead + 0.02) return true;
        if (d.shows(4) != "" || d.shows(2) != "q1" || d.shows(1) != "q2")
          found = "layers 4, 2 and 1 show '" + d.shows(4) + "', '" + d.shows(2) + "' and '" + d.shows(1) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 1 (2 s) hands over to N on layer 4; the hand-over is queued 0.75 s ahead of H's end.
// The operator's play takes H's layer before that end: Q on layer 2, whose stack gives its clip q2 to
// layer 1, a clip of Q played on layer 1 itself, or H's own clip played on layer 3, which takes over
// from H. H is stopped and never runs out, so N never comes, whether the play was asked before the
// hand-over was queued or after it, on time or in a frame late over the play's landing and H's end.
TEST(ShowLayersOneAtATimeClips, APlayTakingTheLayerThatHandsOverBeforeItsEndBringsNoHandOver) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 1, "next": "N", "items": [{"id": "h", "media": "red"}]},
      {"id": "N", "layer": 4, "items": [{"id": "n", "media": "blue"}]},
      {"id": "Q", "layer": 2, "items": [
        {"id": "q1", "media": "green", "group": "S"}, {"id": "q2", "media": "blue", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})";
  struct Case {
    const char* name;
    PlayTarget target;
    int layer;
    const char* shows;  // layers 1, 2 and 3 once the play is in
  };
  const Case cases[] = {
      {"Q's stack takes layer 1", PlayTarget{TargetKind::playlist, "Q", ""}, 2, "q2 q1 "},
      {"a clip of Q on layer 1", PlayTarget{TargetKind::clip, "Q", "q2"}, 1, "q2  "},
      {"H's clip on layer 3", PlayTarget{TargetKind::clip, "H", "h"}, 3, "  h"},
  };
  for (const Case& c : cases) {
    for (const double asked : {1.2, 1.5, 1.9}) {  // before the hand-over was queued, and after
      for (const bool late : {false, true}) {
        for (const double lead : {0.0, 0.05}) {
          const std::string what = std::string(c.name) + ", asked at " + std::to_string(asked) +
                                   (late ? ", a late frame over H's end" : ", on time") + ", lead " +
                                   std::to_string(lead);
          ShowDriver d(show, lead);
          double t = 0.0;
          ASSERT_TRUE(d.play_playlist("H", 1, 0.0)) << what;
          d.run(t, asked);
          PlayCommand cmd;
          cmd.target = c.target;
          cmd.layer = c.layer;
          std::string error;
          ASSERT_TRUE(d.layers.play(cmd, t, error)) << what << ": " << error;
          if (late) d.missed = [asked](double now) { return now > asked && now < 2.2; };
          const bool fine = d.run_checking(t, 3.0, [&](double) { return d.shows(4).empty(); });
          EXPECT_TRUE(fine) << what << ": N came at " << t;
          EXPECT_EQ(d.shows(1) + " " + d.shows(2) + " " + d.shows(3), c.shows) << what;
        }
      }
    }
  }
}

// A on layer 2 plays on for 5 s. O on layer 4 hands over to K on layer 3 at 1.6 s; K leads a stack
// whose clip k2 takes layer 2, so one at a time leaves that layer to the clip. The operator asked X
// on layer 2 after A (or after its clip) before the layers decided on K: the hand-over is the later,
// and its clip replaces A as it would without the request. Asked once the hand-over was queued, the
// request is the later one and holds the layer against the clip: A ends at K's start as on a layer no
// clip takes, and X follows it.
TEST(ShowLayersOneAtATimeClips, AStackTheLayersStartTakesItsClipLayerFromAnAfterRequestAskedBefore) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.6}},
    "playlists": [
      {"id": "A", "layer": 2, "items": [{"id": "a", "media": "red"}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "green"}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 3, "items": [
        {"id": "k1", "media": "red", "group": "S"}, {"id": "k2", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})";
  struct Case {
    const char* name;
    When when;
    bool asked_after_hand_over;
    const char* layer_2;  // what layer 2 shows from K's start on
  };
  const Case cases[] = {
      {"no request", When::now, false, "k2"},
      {"X after A, asked first", When::after_playlist, false, "k2"},
      {"X after a, asked first", When::after_clip, false, "k2"},
      {"X after A, asked once the hand-over was queued", When::after_playlist, true, "x"},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("O", 4, 0.0)) << what;
      d.run(t, 0.5);
      const bool asks = c.when != When::now;
      if (asks && !c.asked_after_hand_over) {
        ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      }
      d.run(t, 1.5);
      ASSERT_TRUE(d.player(3) && d.player(3)->has_queued_play()) << what << ": no hand-over queued ahead";
      if (asks && c.asked_after_hand_over) {
        ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        // An end of one at a time lands a command lead after K's start.
        const double ended = std::string(c.layer_2) == "x" ? lead : 0.0;
        if (now < 1.6 + lead + ended + 0.02) return true;
        if (d.shows(3) != "k1" || d.shows(2) != c.layer_2)
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// H on layer 3 runs its stack (h1, and h2 on clip layer 2) for 2 s and hands over to K on layer 4,
// whose stack takes layers 3 and 2 for k2 and k3. The operator played A over h2 and asked X after A
// (or after a) while H's round still held layer 2: that request came after H's play, not after K's
// start. As where no other stack held the layer, K's clip replaces A if the request was asked before
// the layers decided on K; asked once the hand-over was queued, it holds the layer, A ends at K's
// start and X follows.
TEST(ShowLayersOneAtATimeClips, AStartsClipIsSetAgainstItsOwnLeaderOnALayerAnotherStackHolds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 3, "next": "K", "items": [
        {"id": "h1", "media": "red", "group": "S"}, {"id": "h2", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]},
      {"id": "K", "layer": 4, "items": [{"id": "k1", "media": "red", "group": "T"},
        {"id": "k2", "media": "green", "group": "T"}, {"id": "k3", "media": "blue", "group": "T"}],
       "stacks": [{"id": "T", "after": "seconds", "seconds": 3, "loops": 1}]},
      {"id": "A", "layer": 2, "items": [{"id": "a", "media": "red"}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "green"}]}]})";
  struct Case {
    const char* name;
    When when;
    bool asked_after_hand_over;
    const char* layer_2;  // what layer 2 shows from K's start on
  };
  const Case cases[] = {
      {"X after A, asked first", When::after_playlist, false, "k3"},
      {"X after a, asked first", When::after_clip, false, "k3"},
      {"X after A, asked once the hand-over was queued", When::after_playlist, true, "x"},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 3, 0.0)) << what;
      d.run(t, 0.5);
      ASSERT_EQ(d.shows(2), "h2") << what;
      ASSERT_TRUE(d.play_playlist("A", 2, t)) << what;
      d.run(t, 1.0);
      if (!c.asked_after_hand_over) {
        ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      }
      d.run(t, 1.95);
      ASSERT_TRUE(d.player(4) && d.player(4)->has_queued_play()) << what << ": no hand-over queued ahead";
      if (c.asked_after_hand_over) {
        ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        // An end of one at a time lands a command lead after K's start.
        const double ended = std::string(c.layer_2) == "x" ? lead : 0.0;
        if (now < 2.0 + lead + ended + 0.02) return true;
        if (d.shows(4) != "k1" || d.shows(3) != "k2" || d.shows(2) != c.layer_2)
          found = "layers 4, 3 and 2 show '" + d.shows(4) + "', '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// A on layer 2 plays a (1 s); X, fading in over 0.3 s, is asked after it, by the operator or the
// schedule, and takes over 0.3 s before a's end. O on layer 4 (0.4 s), played at 0.8 s, hands over to
// K on layer 3, fading in over O's last 0.3 s, while X still fades in over a: the layers decide on K
// after X took over, so K's stack is the later and its clip k2 takes layer 2 from X, as from any
// playlist played before. Held against the clip for the rest of X's fade, X played on beside K, which
// one at a time, having left the layer to the clip, did not end.
TEST(ShowLayersOneAtATimeClips, AStackDecidedWhileAnAfterSwitchFadesInTakesItsClipLayer) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 0.4}, "grey": {"path": "grey.png", "duration": 1}},
    "playlists": [
      {"id": "A", "layer": 2, "items": [{"id": "a", "media": "grey"}]},
      {"id": "X", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "x", "media": "green"}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 3, "transition": {"type": "fade", "ms": 300}, "items": [
        {"id": "k1", "media": "red", "group": "S"}, {"id": "k2", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})";
  struct Case {
    const char* name;
    When when;
    bool scheduled;
  };
  const Case cases[] = {
      {"X after a", When::after_clip, false},
      {"X after A", When::after_playlist, false},
      {"X after a, by the schedule", When::after_clip, true},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      d.run(t, 0.3);
      if (c.scheduled) {
        ScheduledSwitch s;
        s.id = "w";
        s.time = 0.4;
        s.target = PlayTarget{TargetKind::playlist, "X", ""};
        s.when = c.when;
        d.layers.schedule({s});
      } else {
        ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      }
      d.run(t, 0.8);
      ASSERT_EQ(d.shows(2), "x") << what << ": X has not taken over";
      ASSERT_TRUE(d.play_playlist("O", 4, t)) << what;
      const double k_in = t + lead + 0.1;
      std::string found;
      const bool fine = d.run_checking(t, 2.0, [&](double now) {
        if (now < k_in + 0.02) return true;
        if (d.shows(3) != "k1" || d.shows(2) != "k2")
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// O on layer 4 (1.5 s) hands over to K on layer 3, queued ahead with the ends one playlist at a time
// calls for at K's moment. The operator plays SP on layer 5 as that is queued: its x (0.75 s) ends
// as O runs out, and its stack's clip b takes layer 4 at that very moment. O ran out by itself and K
// comes in: its start ends SP, as it ends whatever plays when it comes in. The clip, seen as taking
// the handing layer from O, took back the ends queued for K's start, and left SP playing beside K.
TEST(ShowLayersOneAtATimeClips, AClipTakingTheHandingLayerAsItRunsOutLeavesTheNextPlaylistsEnds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 0.75}, "grey": {"path": "grey.png", "duration": 1.5}},
    "playlists": [
      {"id": "SP", "layer": 5, "items": [{"id": "x", "media": "blue"},
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "grey"}]},
      {"id": "K", "layer": 3, "items": [{"id": "k", "media": "red"}]}]})";
  for (const double first : {0.0, 0.007}) {
    for (const double lead : {0.0, 0.05, 0.1}) {
      const std::string what = "first frame " + std::to_string(first) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = first;
      ASSERT_TRUE(d.play_playlist("O", 4, t)) << what;
      d.run(t, first + 0.75 - 1e-9);
      ASSERT_TRUE(d.play_playlist("SP", 5, t)) << what;
      const double k_in = first + lead + 1.5;
      std::string found;
      const bool fine = d.run_checking(t, 2.5, [&](double now) {
        if (now > k_in + lead + 0.05 && (d.shows(3) != "k" || d.shows(5) != ""))
          found = "layers 3 and 5 show '" + d.shows(3) + "' and '" + d.shows(5) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// SP on layer 3 runs rounds of 0.6 s of its stack (a, and b on clip layer 2) from the command lead
// on, each entering with a 0.3 s fade, so queued that far ahead. O on layer 5 hands over to K on layer
// 6, fading in over 0.3 s: one at a time fades SP's layers out with it, dark at the moment of SP's
// round at 2.4 s or just before it, within the same frame. That round was queued while the fade ran:
// SP does not come back with it.
TEST(ShowLayersOneAtATimeClips, AStackFadedOutForAStartRunsNoRoundQueuedDuringTheFade) {
  auto show = [](int loops, double handing) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": )") +
           std::to_string(handing) + R"(}},
    "playlists": [
      {"id": "SP", "layer": 3, "items": [
        {"id": "a", "media": "red", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.6, "loops": )" +
           std::to_string(loops) + R"(}]},
      {"id": "O", "layer": 5, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 6, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "k", "media": "red"}]}]})";
  };
  for (const int loops : {0, 9}) {
    for (const double lead : {0.0, 0.05}) {
      for (const double dark_before_round : {0.0, 0.008}) {
        const std::string what = "loops " + std::to_string(loops) + ", lead " + std::to_string(lead) + ", dark " +
                                 std::to_string(dark_before_round) + " s before the round";
        // O and SP begin a lead in; K's start, and the end it queues, a fade before O's end.
        ShowDriver d(show(loops, 2.4 - lead - dark_before_round), lead);
        double t = 0.007;  // the round and the darkness in one frame
        ASSERT_TRUE(d.play_playlist("SP", 3, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("O", 5, 0.0)) << what;
        std::string found;
        const bool fine = d.run_checking(t, 4.0, [&](double now) {
          if (now < 2.4 + lead + 0.05) return true;
          if (!d.shows(3).empty() || !d.shows(2).empty() || d.shows(6) != "k")
            found = "layers 3, 2 and 6 show '" + d.shows(3) + "', '" + d.shows(2) + "' and '" + d.shows(6) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// H on layer 6 (1 s) hands over to K on layer 5, which ends layer 4's P by one playlist at a time or,
// when K leads a stack of two, gives layer 4 to the stack's clip. Once the hand-over is queued the
// operator asks X after P on layer 4, or the schedule sets it: the later request holds the layer
// against the clip, and P ends all the same, with X after it, as where no clip was to take the layer.
TEST(ShowLayersOneAtATime, AnAfterSwitchHoldingAStartsClipLayerLetsItsPlaylistEndAsTheOthers) {
  for (const bool scheduled : {false, true}) {
    for (const bool stack : {false, true}) {
      for (const bool fades : {false, true}) {
        const std::string what = std::string(scheduled ? "by the schedule" : "by the operator") +
                                 (stack ? ", K leads a stack" : ", K alone") + (fades ? ", K fades in" : "");
        const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30},
                "green": {"path": "green.png", "duration": 30}},
      "playlists": [
        {"id": "H", "layer": 6, "next": "K", "items": [{"id": "h", "media": "red"}]},
        {"id": "K", "layer": 5, )") +
                                 (fades ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                                 (stack ? R"("items": [{"id": "k0", "media": "blue", "group": "S"},
                {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]},)"
                                        : R"("items": [{"id": "k0", "media": "blue"}]},)") +
                                 R"(
        {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
        {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
        ShowDriver d(show, 0.05);
        double t = 0.0;
        ASSERT_TRUE(d.play_playlist("P", 4, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("H", 6, 0.0)) << what;
        d.run(t, fades ? 0.6 : 0.8);  // before K's start, a fade earlier when it fades in
        if (scheduled) {
          ScheduledSwitch s;
          s.id = "w";
          s.time = t;
          s.target = PlayTarget{TargetKind::playlist, "X", ""};
          s.when = When::after_playlist;
          d.layers.schedule({s});
        } else {
          ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_playlist)) << what;
        }
        std::string found;
        const bool fine = d.run_checking(t, 2.5, [&](double now) {
          if (now > 1.2 && (d.shows(5) != "k0" || d.shows(4) != "x"))
            found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// The same with K leading its stack and fading in, and X asked after P at 0.6 s, once the hand-over
// is queued, at some moment after a frame's tick. The layers can end P for K's start only in a tick
// that finds X holding the layer, but that end was decided with the hand-over, before X was asked.
// Dated by the tick that queued it, the fade to black counted X, landing before that tick, as asked
// before it and took it away as it ended: layer 4 stood empty.
// So when the next frame is late, over K's start (0.75 s with the lead) or further: stepped at once to
// the frame's moment, layer 4 took k1, queued for that start, before the tick found X holding the
// layer, and X was armed over k1, to come only at its end.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchHoldingAStartsClipLayerFollowsTheEndWhereverItLands) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30},
              "green": {"path": "green.png", "duration": 30}},
    "playlists": [
      {"id": "H", "layer": 6, "next": "K", "items": [{"id": "h", "media": "red"}]},
      {"id": "K", "layer": 5, "transition": {"type": "fade", "ms": 300}, "items": [
        {"id": "k0", "media": "blue", "group": "S"}, {"id": "k1", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]},
      {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
  struct Case {
    const char* name;
    When when;
    double into_frame;  // how long after the last frame's tick X is asked
    double late_to;     // the next frame comes only then (0: on time)
    double asked_near = 0.6;
    double frame = 1.0 / 60;
  };
  // Asked in the last frame before k1's moment (0.75 s), the request holds the layer whatever the
  // frame rate: frames of 0.035 s tick at 0.735 and 0.77, around the request and the clip.
  const Case cases[] = {{"after P, right after a tick", When::after_playlist, 0.0, 0.0},
                        {"after P, between frames", When::after_playlist, 0.005, 0.0},
                        {"after p, between frames", When::after_clip, 0.005, 0.0},
                        {"after P, just before a frame", When::after_playlist, 0.016, 0.0},
                        {"after P, right after a tick, late over K's start", When::after_playlist, 0.0, 0.8},
                        {"after P, between frames, late to H's end", When::after_playlist, 0.005, 1.02},
                        {"after p, between frames, late past K's fade", When::after_clip, 0.005, 1.5},
                        {"after P, just before a frame, late past K's fade", When::after_playlist, 0.016, 1.85},
                        {"after P, in the frame before k1's moment", When::after_playlist, 0.01, 0.0, 0.74, 0.035},
                        {"after p, in the frame before k1's moment", When::after_clip, 0.01, 0.0, 0.74, 0.035}};
  for (const Case& c : cases) {
    ShowDriver d(show, 0.05);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("P", 4, 0.0)) << c.name;
    ASSERT_TRUE(d.play_playlist("H", 6, 0.0)) << c.name;
    d.run(t, c.asked_near, c.frame);
    ASSERT_TRUE(d.player(5) && d.player(5)->has_queued_play()) << c.name << ": no hand-over queued ahead";
    ASSERT_TRUE(d.play_playlist("X", 4, t - c.frame + c.into_frame, c.when)) << c.name;
    const double next = t;
    if (c.late_to > 0) d.missed = [&c, next](double now) { return now > next - 0.001 && now < c.late_to; };
    std::string found;
    const bool fine = d.run_checking(
        t, 2.5,
        [&](double now) {
          if (now > 1.2 && (d.shows(5) != "k0" || d.shows(4) != "x"))
            found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
          return found.empty();
        },
        c.frame);
    EXPECT_TRUE(fine) << c.name << ": at " << t << " " << found;
  }
}

// H on layer 5 runs one round of its stack (h0, and h1 on clip layer 4) of 1.5 s and hands over to K,
// whose stack takes layer 4 as well. The operator plays P on layer 4 over h1, then asks X after P
// there, in the tick that decides the hand-over or a frame later: the later request holds the layer
// against K's clip, and P ends at K's start all the same, X after it. That holds while P still fades
// in over h1 as the switch comes, and where the switch came in with the very tick that decided the
// start, before K's clip was ever queued on the layer.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchHoldingAStartsClipLayerEndsAPlayOverAnotherStacksClip) {
  struct Case {
    const char* what;
    bool p_fades;
    bool same_tick;
  };
  const Case cases[] = {{"P fades in over h1, X a frame after the start was decided", true, false},
                        {"P fades in over h1, X with the tick that decided the start", true, true},
                        {"P cut in over h1, X with the tick that decided the start", false, true},
                        {"P cut in over h1, X a frame after the start was decided", false, false}};
  for (const Case& c : cases) {
    const std::string show = std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"red": {"path": "red.png", "duration": 30}, "blue": {"path": "blue.png", "duration": 30},
                "green": {"path": "green.png", "duration": 30}},
      "playlists": [
        {"id": "H", "layer": 5, "next": "K", "items": [{"id": "h0", "media": "red", "group": "S"},
          {"id": "h1", "media": "red", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 1.5, "loops": 1}]},
        {"id": "K", "layer": 5, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "k0", "media": "blue", "group": "T"},
          {"id": "k1", "media": "blue", "group": "T"}], "stacks": [{"id": "T", "after": "seconds", "seconds": 5, "loops": 1}]},
        {"id": "P", "layer": 4, )") +
                             (c.p_fades ? R"("transition": {"type": "fade", "ms": 300}, )" : "") +
                             R"("items": [{"id": "p", "media": "green"}]},
        {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
    // The frame whose tick decides the hand-over, found on a run without the switch.
    double decided = -1.0;
    {
      ShowDriver d(show, 0.05);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 5, 0.0)) << c.what;
      d.run(t, 0.3);
      ASSERT_TRUE(d.play_playlist("P", 4, t)) << c.what;
      d.run_checking(t, 1.2, [&](double now) {
        for (const std::string& line : d.log)
          if (line.rfind("playlist H hands over to K", 0) == 0) decided = now;
        return decided < 0;
      });
    }
    ASSERT_GT(decided, 0.4) << c.what;
    ShowDriver d(show, 0.05);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("H", 5, 0.0)) << c.what;
    d.run(t, 0.3);
    ASSERT_TRUE(d.play_playlist("P", 4, t)) << c.what;
    d.run(t, decided - 0.001 + (c.same_tick ? 0.0 : 1.0 / 60));
    ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_playlist)) << c.what;
    std::string found;
    const bool fine = d.run_checking(t, 2.5, [&](double now) {
      if (now > 1.7 && (d.shows(5) != "k0" || d.shows(4) != "x"))
        found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << c.what << ": at " << t << " " << found;
  }
}

// K on layer 5 runs rounds of its stack (k0, and k1 on clip layer 4) of 1 s for ever. The operator
// plays P on layer 4 over the clip and then asks X after P there. The next round is no start of K:
// one at a time ends nothing then, and the layers play as without it, P to its end and X after it.
TEST(ShowLayersOneAtATimeClips, AStacksNextRoundEndsNoPlaylistAnAfterRequestHoldsOnItsClipLayer) {
  auto show = [](bool one_at_a_time) {
    return std::string("{") + (one_at_a_time ? R"("one_at_a_time": true, "one_at_a_time_per_output": false, )" : "") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 2}},
    "playlists": [
      {"id": "K", "layer": 5, "items": [{"id": "k0", "media": "red", "group": "S"}, {"id": "k1", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 0}]},
      {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
  };
  for (const When when : {When::after_playlist, When::after_clip}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(when == When::after_clip ? "after P's clip" : "after P") + ", lead " +
                               std::to_string(lead);
      ShowDriver d(show(true), lead), plain(show(false), lead);
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) ASSERT_TRUE(s->play_playlist("K", 5, 0.0)) << what;
      d.run(t, 0.3);
      plain.run(u, 0.3);
      for (ShowDriver* s : {&d, &plain}) ASSERT_TRUE(s->play_playlist("P", 4, t)) << what;
      d.run(t, 0.6);
      plain.run(u, 0.6);
      for (ShowDriver* s : {&d, &plain}) ASSERT_TRUE(s->play_playlist("X", 4, t, when)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 3.0, [&](double now) {
        plain.run(u, now + 1e-9);
        found = d.differs_from(plain, 4, now);
        if (found.empty() && now > 1.1 && now < 2.2 && d.shows(4) != "p") found = "layer 4 shows '" + d.shows(4) + "'";
        if (found.empty() && now > 2.5 && d.shows(4) != "x") found = "layer 4 shows '" + d.shows(4) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// SP on layer 3 plays p, then one round of its stack (a, and b on clip layer 2) from 0.5 s to 1.5 s,
// and leaves it there: it ends, or Y, asked after it, follows. X, asked on layer 2 after b (or after
// SP's clip as a playlist), follows b as the stack lets it go at 1.5 s. With layer 3 free of SP, O on
// layer 4 hands over to SP (p first, no stack) at 2 s. What stood on layer 2 at that moment was X,
// asked before the hand-over was decided: SP's start ends it. The clip of SP's pass before was gone
// by then, and so was what sparing SP's own clip meant.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchFollowingAClipLetGoBeforeItsPlaylistStartsAgainEnds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 2}, "short": {"path": "short.png", "duration": 0.5}},
    "playlists": [
      {"id": "SP", "layer": 3, "items": [{"id": "p", "media": "short"},
        {"id": "a", "media": "red", "group": "S"}, {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "Y", "layer": 3, "items": [{"id": "y", "media": "red"}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "green"}]},
      {"id": "O", "layer": 4, "next": "SP", "items": [{"id": "o", "media": "blue"}]}]})";
  struct Case {
    const char* name;
    bool y_follows;  // Y takes layer 3 as SP leaves its stack, else SP ends there
    When when;       // X's request over b
  };
  const Case cases[] = {
      {"SP ends, X after b", false, When::after_clip},
      {"SP ends, X after SP's clip", false, When::after_playlist},
      {"Y follows SP, X after b", true, When::after_clip},
      {"Y follows SP, X after SP's clip", true, When::after_playlist},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("SP", 3, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("O", 4, 0.0)) << what;
      if (c.y_follows) {
        ASSERT_TRUE(d.play_playlist("Y", 3, 0.0, When::after_playlist)) << what;
      }
      d.run(t, 0.8);
      ASSERT_EQ(d.shows(2), "b") << what;
      ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      d.run(t, 1.7);
      ASSERT_EQ(d.shows(2), "x") << what;
      std::string found;
      const bool fine = d.run_checking(t, 2.45, [&](double now) {
        // The plays asked at 0 land a lead late, and the end of one at a time a lead after O's end.
        if (now < 2.0 + 2 * lead + 0.02) return true;
        if (d.shows(3) != "p" || d.shows(2) != "")
          found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// A on layer 2 plays a (1 s); X, fading in over 0.3 s, is asked after it by the operator or set by
// the schedule and takes over at 0.7 s. O on layer 4, played at 0.2 s, hands over to K on layer 3 at
// 0.9 s: the layers decide on K as O is played. X asked before that followed A's pass: K's start ends
// it, or K's clip k2 takes its layer first and X waits behind the clip. X asked since is the later
// command, whoever asked it: it holds the layer against the clip and K's start leaves it playing.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchAskedOnceAStartWasDecidedStaysWhoeverAskedIt) {
  auto show = [](bool stack) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1}, "grey": {"path": "grey.png", "duration": 1}},
    "playlists": [
      {"id": "A", "layer": 2, "items": [{"id": "a", "media": "grey"}]},
      {"id": "X", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "x", "media": "green"}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 3, "transition": {"type": "fade", "ms": 300}, "items": [)") +
           (stack ? R"({"id": "k1", "media": "red", "group": "S"}, {"id": "k2", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 3, "loops": 1}]}]})"
                  : R"({"id": "k1", "media": "red"}]}]})");
  };
  struct Form {
    const char* name;
    When when;
    bool scheduled;
  };
  const Form forms[] = {
      {"X after a", When::after_clip, false},
      {"X after A", When::after_playlist, false},
      {"X after a, by the schedule", When::after_clip, true},
      {"X after A, by the schedule", When::after_playlist, true},
  };
  struct Case {
    bool stack;
    bool asked_after_decision;
    const char* layer_2;  // what layer 2 shows once K is in
  };
  const Case cases[] = {{true, false, "k2"}, {true, true, "x"}, {false, false, ""}, {false, true, "x"}};
  for (const Form& f : forms) {
    for (const Case& c : cases) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(f.name) + (c.stack ? ", K leads a stack" : ", K alone") +
                                 (c.asked_after_decision ? ", asked after O's play" : ", asked before O's play") +
                                 ", lead " + std::to_string(lead);
        ShowDriver d(show(c.stack), lead);
        double t = 0.0;
        auto ask_x = [&] {
          if (!f.scheduled) {
            ASSERT_TRUE(d.play_playlist("X", 2, t, f.when)) << what;
            return;
          }
          ScheduledSwitch s;
          s.id = "w";
          s.time = t;
          s.target = PlayTarget{TargetKind::playlist, "X", ""};
          s.when = f.when;
          d.layers.schedule({s});
        };
        ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
        d.run(t, 0.1);
        if (!c.asked_after_decision) ask_x();
        d.run(t, 0.2);
        ASSERT_TRUE(d.play_playlist("O", 4, t)) << what;
        d.run(t, 0.4);
        if (c.asked_after_decision) ask_x();
        // K fades in from 0.9 s; an end of one at a time lands a command lead after that and fades
        // the layer out with K.
        const double k_in = 0.9 + lead;
        const double settled = k_in + 0.02 + (std::string(c.layer_2).empty() ? 0.3 + lead : 0.0);
        std::string found;
        const bool fine = d.run_checking(t, 2.0, [&](double now) {
          if (now < settled) return true;
          if (d.shows(3) != "k1" || d.shows(2) != c.layer_2)
            found = "layers 3 and 2 show '" + d.shows(3) + "' and '" + d.shows(2) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// A on layer 6 (output B) hands over to K on layer 3 (output A), which fades in over A's last 0.3 s
// and runs out 0.2 s after A's end; K hands over in turn to N on layer 5 (every output), whose stack
// takes layers 4 and 3 for its clips. K's hand-over is found only once K has faded in, at A's end, too
// late for N's fade: N begins at once, in the tick that finds A's end, and its clip takes K's layer.
// K played there as A ended: A's end does not start K again over N's clip, beside N (with its own
// clip on layer 2, where K leads a stack). Without one playlist at a time too: there K's clip replaced
// N's own and the layer went dark for the rest of N's round.
TEST(ShowLayersOneAtATimeClips, ANextPlaylistHandedOverAheadIsNotStartedAgainWhereAStackTookItsLayerSince) {
  auto show = [](bool one_at_a_time, bool k_leads) {
    return std::string(one_at_a_time ? R"({"one_at_a_time": true,)" : "{") + R"(
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.01}, "grey": {"path": "grey.png", "duration": 0.5}},
    "playlists": [
      {"id": "A", "layer": 6, "next": "K", "targets": ["o:B"], "items": [{"id": "a", "media": "blue"}]},)" +
           (k_leads ? R"(
      {"id": "K", "layer": 3, "next": "N", "targets": ["o:A"], "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "k", "media": "red", "group": "S"}, {"id": "kc", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": 1}]},)"
                    : R"(
      {"id": "K", "layer": 3, "next": "N", "targets": ["o:A"], "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "k", "media": "grey"}]},)") +
           R"(
      {"id": "N", "layer": 5, "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "n5", "media": "red", "group": "T"}, {"id": "n4", "media": "green", "group": "T"},
                 {"id": "n3", "media": "red", "group": "T"}],
       "stacks": [{"id": "T", "after": "seconds", "seconds": 2, "loops": 1}]}]})";
  };
  for (const bool one_at_a_time : {true, false}) {
    for (const bool k_leads : {false, true}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(one_at_a_time ? "one at a time, " : "") +
                                 (k_leads ? "K leads a stack" : "K plays one item") + ", lead " + std::to_string(lead);
        ShowDriver d(show(one_at_a_time, k_leads), lead);
        double t = 0.0;
        d.layers.set_outputs({"A", "B"}, 1920, 1080);
        ASSERT_TRUE(d.play_playlist("A", 6, t)) << what;
        const double a_end = lead + 1.01;
        d.run(t, a_end - 0.1);
        ASSERT_EQ(d.shows(3), "k") << what;
        std::string found;
        const bool fine = d.run_checking(t, a_end + 1.0, [&](double now) {
          if (now < a_end + 0.05) return true;
          if (d.shows(5) != "n5" || d.shows(4) != "n4" || d.shows(3) != "n3" || !d.shows(2).empty())
            found = "layers 5 to 2 show '" + d.shows(5) + "', '" + d.shows(4) + "', '" + d.shows(3) + "' and '" +
                    d.shows(2) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// SP on layer 3 runs one round of its stack (a, and b on clip layer 2) to 1.3 s, then goes on to c.
// X is asked on layer 2 after b (or after SP's clip as a playlist). O on layer 4, played at 0.3 s,
// hands over to K on layer 5, which fades in from 1 s to 1.5 s: one at a time fades SP's layers out
// with it, and the stack lets b go at 1.3 s within that fade. X asked before K's start was decided
// followed the pass the fade ends and goes with it, as at the fade's end or under a stop: it does not
// come in as the stack lets b go and play on beside K. X asked once the fade runs is the later command.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchOnAClipGoesWithTheFadeOfAStartWhenItsStackLetsTheClipGo) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 1.2}},
    "playlists": [
      {"id": "SP", "layer": 3, "items": [{"id": "a", "media": "red", "group": "S"},
        {"id": "b", "media": "green", "group": "S"}, {"id": "c", "media": "red"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1.3, "loops": 1}]},
      {"id": "X", "layer": 2, "items": [{"id": "x", "media": "green"}]},
      {"id": "O", "layer": 4, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 5, "transition": {"type": "fade", "ms": 500}, "items": [{"id": "k", "media": "red"}]}]})";
  struct Case {
    const char* name;
    double asked;  // when X is asked over b
    When when;
    bool stays;  // asked after K's start was decided
  };
  const Case cases[] = {
      {"X after b, asked before", 0.1, When::after_clip, false},
      {"X after SP's clip, asked before", 0.1, When::after_playlist, false},
      {"X after b, asked during the fade", 1.1, When::after_clip, true},
      {"X after SP's clip, asked during the fade", 1.1, When::after_playlist, true},
  };
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.name) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("SP", 3, 0.0)) << what;
      d.run(t, std::min(c.asked, 0.3));
      if (c.asked > 0.3) {
        ASSERT_TRUE(d.play_playlist("O", 4, t)) << what;
        d.run(t, c.asked);
      }
      ASSERT_EQ(d.shows(2), "b") << what;
      ASSERT_TRUE(d.play_playlist("X", 2, t, c.when)) << what;
      if (c.asked < 0.3) {
        d.run(t, 0.3);
        ASSERT_TRUE(d.play_playlist("O", 4, t)) << what;
      }
      std::string found;
      const bool fine = d.run_checking(t, 2.6, [&](double now) {
        if (now < 1.5 + 2 * lead + 0.05) return true;
        const std::string want = c.stays ? "x" : "";
        if (d.shows(5) != "k" || d.shows(3) != "" || d.shows(2) != want)
          found = "layers 5, 3 and 2 show '" + d.shows(5) + "', '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// K on layer 5 leads a stack (clip k1 on layer 4). It starts at 1.01 s, between frames, as KK's own
// next, by the operator's after switch over K0 (1.01 s), or as H's next playlist (queued ahead). The
// operator played P on layer 4 and asks X after P once that moment has passed: P ends at K's start
// all the same, X after it, and X holds the layer against the round due as it comes in, as a switch
// carried out at its clip's end does; the round after takes the layer again. Only a start still
// queued was looked at, and then a start by an after switch was taken for a client's play, whose ends
// are queued as it comes in. A round the switch held back while it waited for P's own end stayed held
// once one playlist at a time had carried it out early: X kept the layer for such rounds only, how
// many depending on how K was started and how long its rounds are.
TEST(ShowLayersOneAtATime, AnAfterSwitchHoldingTheClipLayerOfAStartFoundLateLetsItsPlaylistEnd) {
  auto show_of = [](const std::string& rounds) {
    return R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"blue": {"path": "blue.png", "duration": 30}, "green": {"path": "green.png", "duration": 30},
              "short": {"path": "short.png", "duration": 1.01}},
    "playlists": [
      {"id": "K0", "layer": 5, "items": [{"id": "z", "media": "short"}]},
      {"id": "H", "layer": 6, "next": "K", "items": [{"id": "h", "media": "short"}]},
      {"id": "KK", "layer": 5, "next": "KK", "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", )" +
           rounds + R"(}]},
      {"id": "K", "layer": 5, "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", )" +
           rounds + R"(}]},
      {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
  };
  enum class How { own_next, after_switch, hand_over };
  struct Case {
    const char* what;
    How how;
    double asked;  // when X is asked after P
  };
  const Case cases[] = {
      {"own next, asked just after its end", How::own_next, 1.012},
      {"own next, asked later in that frame", How::own_next, 1.015},
      {"after switch, asked just after its moment", How::after_switch, 1.012},
      {"after switch, asked later in that frame", How::after_switch, 1.015},
      {"hand-over, asked just after its moment", How::hand_over, 1.012},
      {"hand-over, asked later in that frame", How::hand_over, 1.015},
  };
  struct Rounds {
    const char* json;
    double length;
  };
  for (const Rounds& r : {Rounds{R"("seconds": 0.505, "loops": 2)", 0.505}, Rounds{R"("seconds": 0.2525, "loops": 4)", 0.2525}}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", rounds of " + std::to_string(r.length) + " s";
      ShowDriver d(show_of(r.json), 0.0);
      double t = 0.0;
      if (c.how == How::after_switch) {
        ASSERT_TRUE(d.play_playlist("K0", 5, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("K", 5, 0.2, When::after_playlist)) << what;
      } else if (c.how == How::hand_over) {
        ASSERT_TRUE(d.play_playlist("H", 6, 0.0)) << what;
      } else {
        ASSERT_TRUE(d.play_playlist("KK", 5, 0.0)) << what;
      }
      d.run(t, 0.5);
      ASSERT_TRUE(d.play_playlist("P", 4, t)) << what;
      d.run(t, 1.0);
      ASSERT_LT(t, 1.01) << what;
      ASSERT_TRUE(d.play_playlist("X", 4, c.asked, When::after_playlist)) << what;
      const double round_after = 1.01 + r.length;
      std::string found;
      const bool fine = d.run_checking(t, 2.0, [&](double now) {
        const char* clip = now < round_after ? "x" : "k1";
        if (now > 1.1 && std::fabs(now - round_after) > 0.02 && (d.shows(5) != "k0" || d.shows(4) != clip))
          found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// The same start found by a frame late from 1.0 s to 1.6 s, which carries K on to its second round
// (1.515 s) in that tick: the clip asked then is that round's, and its pass began at 1.01 s, before X
// was asked. P ends for K's start all the same and X comes after it. The start was looked for only
// where the round asked began, and P played on beside K until KK's next pass, X waiting behind it.
TEST(ShowLayersOneAtATime, AStartALateFrameCarriesToALaterRoundEndsThePlaylistAnAfterSwitchHolds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"blue": {"path": "blue.png", "duration": 30}, "green": {"path": "green.png", "duration": 30},
              "short": {"path": "short.png", "duration": 1.01}},
    "playlists": [
      {"id": "K0", "layer": 5, "items": [{"id": "z", "media": "short"}]},
      {"id": "KK", "layer": 5, "next": "KK", "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 0.505, "loops": 2}]},
      {"id": "K", "layer": 5, "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 0.505, "loops": 2}]},
      {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
  struct Case {
    bool by_switch;  // K by the operator's after switch over K0, not KK as its own next
    double asked;    // X after P
    double late_to;  // the late frame from 1.0 s
  };
  // A frame longer than rounds are queued ahead leaves them behind the show's time: the start is then
  // not looked for where its pass began, and X, asked after that moment, waits for P's next pass.
  const Case cases[] = {{false, 1.012, 1.6}, {false, 1.3, 1.6}, {true, 1.012, 1.6},
                        {true, 1.3, 1.6},    {false, 1.3, 2.2}, {false, 1.5, 2.2}};
  for (const Case& c : cases) {
    const bool by_switch = c.by_switch;
    const double asked = c.asked;
    const std::string what = std::string(by_switch ? "K by an after switch" : "KK its own next") + ", X asked at " +
                             std::to_string(asked) + ", a late frame to " + std::to_string(c.late_to);
    ShowDriver d(show, 0.0);
    double t = 0.0;
    if (by_switch) {
      ASSERT_TRUE(d.play_playlist("K0", 5, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("K", 5, 0.2, When::after_playlist)) << what;
    } else {
      ASSERT_TRUE(d.play_playlist("KK", 5, 0.0)) << what;
    }
    d.run(t, 0.5);
    ASSERT_TRUE(d.play_playlist("P", 4, t)) << what;
    d.run(t, 1.0);
    ASSERT_TRUE(d.play_playlist("X", 4, asked, When::after_playlist)) << what;
    d.run(t, c.late_to, c.late_to - t);
    bool x_seen = false;
    std::string found;
    const bool fine = d.run_checking(t, 3.6, [&](double now) {
      x_seen = x_seen || d.shows(4) == "x";
      // The ends the late tick finds land with the frame after it.
      if (now > c.late_to + 0.02 && now < (by_switch ? 2.0 : 3.0) && (d.shows(4) == "p" || d.shows(5) != "k0"))
        found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    EXPECT_TRUE(x_seen) << what;
  }
}

// K on layer 5 leads a stack (clip k1 on layer 4) and fades in over 0.3 s as the operator's after
// switch over K0, from 0.71 s. The operator played P on layer 4 and asks X after its clip a hair before
// that moment, within the breadth that counts as the moment, in a frame of its own: X holds the layer
// against K's clip, and the frame after, finding K begun, fades P to black for K's start, X after the
// fade. Asked only then, past the moment, the fade counted as asked at that moment, and X, asked a hair
// earlier, went with it as a switch the fade replaces: the layer stood empty.
TEST(ShowLayersOneAtATime, AnAfterSwitchHoldingTheClipLayerOfAStartFoundLateFollowsItsPlaylistsFade) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"blue": {"path": "blue.png", "duration": 30}, "green": {"path": "green.png", "duration": 30},
              "short": {"path": "short.png", "duration": 1.01}},
    "playlists": [
      {"id": "K0", "layer": 5, "items": [{"id": "z", "media": "short"}]},
      {"id": "K", "layer": 5, "transition": {"type": "fade", "ms": 300},
        "items": [{"id": "k0", "media": "blue", "group": "S"}, {"id": "k1", "media": "green", "group": "S"}],
        "stacks": [{"id": "S", "after": "seconds", "seconds": 1.01, "loops": 1}]},
      {"id": "P", "layer": 4, "items": [{"id": "p", "media": "blue"}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
  ShowDriver d(show, 0.0);
  double t = 0.0;
  ASSERT_TRUE(d.play_playlist("K0", 5, 0.0));
  ASSERT_TRUE(d.play_playlist("K", 5, 0.2, When::after_playlist));
  d.run(t, 0.5);
  ASSERT_TRUE(d.play_playlist("P", 4, t));
  d.run(t, 0.69);
  t = 0.709;
  ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_clip));
  std::string found;
  const bool fine = d.run_checking(t, 1.6, [&](double now) {
    // P fades out until 1.01 s; K's round lasts until 1.72 s.
    if ((now < 1.0 && d.shows(4) != "p") || (now > 1.05 && d.shows(4) != "x") || (now > 0.8 && d.shows(5) != "k0"))
      found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
    return found.empty();
  });
  EXPECT_TRUE(fine) << "at " << t << " " << found;
}

// The operator plays Q on layer 2, then L on layer 3, whose stack S puts its clip b on layer 2 (one
// at a time ends Q), then asks Q or Y after the playlist on layer 2: three commands that reach the
// layers in one frame, as after a late one. The request is carried out or waits. The tick took L, a
// client's play, for a start of the layers found past its moment and ended layer 2 for it once more:
// the request went with that end, and the layer stood empty with nothing waiting.
TEST(ShowLayersOneAtATimeClips, AnAfterRequestInTheFrameOfAClientsPlayIsNotLostToItsEnds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "L", "layer": 3, "items": [{"id": "a", "media": "red", "group": "S"},
        {"id": "b", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 1.4, "loops": 1}]},
      {"id": "Q", "layer": 2, "items": [{"id": "q", "media": "blue"}]},
      {"id": "Y", "layer": 2, "items": [{"id": "y", "media": "blue"}]}]})";
  for (const char* asked : {"Q", "Y"}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(asked) + " asked after the playlist, lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      d.run(t, 0.5);
      ASSERT_TRUE(d.play_playlist("Q", 2, t)) << what;
      ASSERT_TRUE(d.play_playlist("L", 3, t)) << what;
      ASSERT_TRUE(d.play_playlist(asked, 2, t, When::after_playlist)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 2.5, [&](double now) {
        const ProgramPlayer* p = d.player(2);
        const bool waits = p && const_cast<ProgramPlayer*>(p)->layer_status(now).get("pending").kind != JsonKind::null;
        if (now > 0.5 + lead + 0.02 && !waits && d.shows(2) != (asked == std::string("Q") ? "q" : "y"))
          found = "layer 2 shows '" + d.shows(2) + "' with nothing waiting";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

// A (1 s) goes on to B; B leads a stack (b1 on the clip layer below) for one round of 0.8 s and goes
// on to A. The operator plays both so that A runs out a little before B: B still plays as A ends, so
// A's end starts no B, and B's end brings A, one playlist at a time ending B's clip. So a frame apart;
// in one frame A's end started B again, and B's own next came a hair after that new pass, was taken
// for the same moment, ended nothing and played on beside B's clip.
TEST(ShowLayersOneAtATimeClips, ANextPlaylistStillPlayingAtAnEndInTheSameFrameIsNotStartedAgain) {
  struct Case {
    const char* what;
    int a_layer;
    double hair;  // how long after A's end B's run is over
  };
  const Case cases[] = {
      {"A below B, a fraction of a millisecond", 1, 0.0004},
      {"A below B, over a millisecond", 1, 0.0015},
      {"A below B, a frame", 1, 0.02},
      {"A above B, a fraction of a millisecond", 4, 0.0004},
      {"A above B, over a millisecond", 4, 0.0015},
      {"A above B, a frame", 4, 0.02},
  };
  for (const Case& c : cases) {
    const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
      "media": {"one": {"path": "one.png", "duration": 1}, "long": {"path": "long.png", "duration": 5}},
      "playlists": [
        {"id": "A", "layer": )" + std::to_string(c.a_layer) +
                             R"(, "next": "B", "items": [{"id": "a", "media": "one"}]},
        {"id": "B", "layer": 3, "next": "A", "items": [{"id": "b0", "media": "long", "group": "S"},
          {"id": "b1", "media": "long", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 0.8, "loops": 1}]}]})";
    ShowDriver d(show, 0.0);
    ASSERT_TRUE(d.play_playlist("A", c.a_layer, 0.01)) << c.what;
    double t = 0.0;
    d.run(t, 0.2);
    ASSERT_TRUE(d.play_playlist("B", 3, 0.21 + c.hair)) << c.what;
    d.run(t, 1.0);
    ASSERT_EQ(d.shows(3), "b0") << c.what;
    std::string found;
    const bool fine = d.run_checking(t, 1.6, [&](double now) {
      if (now > 1.01 + c.hair + 0.02 && (d.shows(c.a_layer) != "a" || d.shows(3) != "" || d.shows(2) != ""))
        found = "A's layer shows '" + d.shows(c.a_layer) + "', B's '" + d.shows(3) + "' and '" + d.shows(2) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << c.what << ": at " << t << " " << found;
  }
}

// P plays on layer 1; the schedule starts K on empty layer 2 at 1.2 s, whose stack gives k1 to clip
// layer 1. The operator asks X after P in the frame whose tick is that moment, on time or at the end
// of a late frame: the later request holds the layer against the clip, P ends for K's start and X
// comes in after it. With no command lead the stop landed as it was asked, before it was placed
// ahead of X, and took X with it: layer 1 stood empty, the request answered ok and gone.
TEST(ShowLayersOneAtATimeClips, AnAfterRequestAskedAtTheMomentAStartTakesItsClipLayerComesInAfterTheEnd) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 30}, "blue": {"path": "blue.png", "duration": 30},
              "green": {"path": "green.png", "duration": 30}},
    "playlists": [
      {"id": "P", "layer": 1, "items": [{"id": "p", "media": "red"}]},
      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "green"}]},
      {"id": "K", "layer": 2, "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "blue", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]}]})";
  struct Case {
    const char* what;
    double lead;
    double frame;  // the one that ends at the start's moment
  };
  const Case cases[] = {{"on time", 0.0, 1.0 / 60},
                        {"late frame", 0.0, 0.4},
                        {"on time, with a command lead", 0.05, 1.0 / 60},
                        {"late frame, with a command lead", 0.05, 0.4}};
  for (const Case& c : cases) {
    ShowDriver d(show, c.lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("P", 1, 0.0)) << c.what;
    d.run(t, 0.5);
    ScheduledSwitch k;
    k.id = "k";
    k.time = 1.2;
    k.target = PlayTarget{TargetKind::playlist, "K", ""};
    k.when = When::after_clip;
    d.layers.schedule({k});
    d.run(t, 1.2 - c.frame - 0.001);
    d.run(t, 1.2 - 0.001, c.frame);
    ASSERT_NEAR(t, 1.2, 0.002) << c.what;
    t = 1.2;  // the tick at the start's moment
    ASSERT_TRUE(d.play_playlist("X", 1, t, When::after_playlist)) << c.what;
    std::string found;
    const bool fine = d.run_checking(t, 2.0, [&](double now) {
      if (now > 1.3 && (d.shows(2) != "k0" || d.shows(1) != "x"))
        found = "layers 1 and 2 show '" + d.shows(1) + "' and '" + d.shows(2) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << c.what << ": at " << t << " " << found;
  }
}

// H on layer 4 goes from x into one 0.5 s round of its stack (a, and b on clip layer 3), entered
// with a 0.3 s fade, then hands over to N on layer 3, the clip layer. Fading in over 0.3 s, N's moment
// is inside that entry fade: the hand-over is decided in the first frame after it, for that frame's
// moment. R on layer 2 runs out and starts again as its own next in that very frame, a few
// milliseconds earlier: N is the later start and ends R's new pass. The hand-over was decided as the
// run-out left layer 2 empty, and N, come in on the clip layer as the stack's clips were given out,
// was no longer queued when R's start looked for later starts: R played on beside N. Cutting in, N is
// queued ahead for the round's end and ends R then, as before.
TEST(ShowLayersOneAtATimeClips, AHandOverDecidedInTheFrameOfANextPlaylistsStartEndsIt) {
  auto show = [](bool fade) {
    return std::string(R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"half": {"path": "half.png", "duration": 0.5}, "r": {"path": "r.png", "duration": 0.51},
              "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 4, "next": "N", "items": [{"id": "x", "media": "half"},
        {"id": "a", "media": "long", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "long", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.5, "loops": 1}]},
      {"id": "N", "layer": 3, )") +
           (fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "") + R"("items": [{"id": "n", "media": "long"}]},
      {"id": "R", "layer": 2, "next": "R", "items": [{"id": "r", "media": "r"}]}]})";
  };
  for (const bool fade : {true, false}) {
    for (const double lead : {0.0, 0.05}) {
      for (const bool late : {false, true}) {
        const std::string what = std::string(fade ? "N fades in" : "N cuts in") + ", lead " + std::to_string(lead) +
                                 (late ? ", late frame" : ", on time");
        ShowDriver d(show(fade), lead);
        // The round's fade ends 0.503 s after the lead, R 0.51 s after it: no frame falls between
        // them, and the late frame holds both.
        if (late) d.missed = [](double now) { return now > 0.3 && now < 0.56; };
        ASSERT_TRUE(d.play_playlist("R", 2, 0.0)) << what;
        ASSERT_TRUE(d.play_playlist("H", 4, 0.003)) << what;
        double t = 0.0;
        // N starts with the frame after the fade, or at the round's end.
        const double n_at = fade ? 0.5 + lead + 1.0 / 60 : 0.703 + lead;
        std::string found;
        const bool fine = d.run_checking(t, 1.5, [&](double now) {
          if (now > n_at + 2 * lead + (fade ? 0.3 : 0.0) + 0.1 && (d.shows(2) != "" || d.shows(3) != "n"))
            found = "layers 2 and 3 show '" + d.shows(2) + "' and '" + d.shows(3) + "'";
          return found.empty();
        });
        EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      }
    }
  }
}

// Without one playlist at a time: SP's rounds on layers 3 and 2, O handing over to K on layer 2, a
// clip layer of SP's stack, as O runs out at 2 s. On time the round due then takes layer 2 back from K,
// which never runs out, and N, K's next, never comes. A late frame over the hand-over leaves the same.
TEST(ShowLayersOneAtATimeClips, ALateFrameOverAHandOverOntoAStacksClipLayerRunsItsRoundsAsOnTime) {
  auto show = [](bool fade) {
    const std::string in = fade ? R"("transition": {"type": "fade", "ms": 300}, )" : "";
    return std::string(R"({"one_at_a_time": false,
    "media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
              "blue": {"path": "blue.png", "duration": 2}, "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "SP", "layer": 3, "loop": true, "items": [
        {"id": "a", "media": "red", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "b", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 0.4, "loops": 0}]},
      {"id": "O", "layer": 5, "next": "K", "items": [{"id": "o", "media": "blue"}]},
      {"id": "K", "layer": 2, "next": "N", )") +
           in + R"("items": [{"id": "k", )" + in + R"("media": "short"}]},
      {"id": "N", "layer": 4, "items": [{"id": "n", "media": "red"}]}]})";
  };
  struct Case {
    const char* name;
    double from, to;  // the frames the late one misses
  };
  const Case cases[] = {
      {"over the hand-over", 1.5, 2.3},
      {"over the hand-over and K's end", 1.5, 2.6},
  };
  for (const bool fade : {true, false}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.name) + (fade ? ", K fading in" : ", K cutting in");
      ShowDriver d(show(fade)), plain(show(fade));
      double t = 0.0, u = 0.0;
      for (ShowDriver* s : {&d, &plain}) {
        ASSERT_TRUE(s->play_playlist("SP", 3, 0.0)) << what;
        ASSERT_TRUE(s->play_playlist("O", 5, 0.0)) << what;
      }
      d.missed = [&](double now) { return now > c.from && now < c.to; };
      std::string found;
      const bool fine = d.run_checking(t, 3.5, [&](double now) {
        plain.run(u, now + 1e-9);
        if (now < c.to) return true;
        for (const int layer : {2, 3, 4})
          if (found.empty()) found = d.differs_from(plain, layer, now);
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(plain.shows(4), "") << what;
    }
  }
}

// O on layer 1 (2 s) goes on to K on layer 3, whose first item l0 (1.8 s) leads no stack; a round of
// its stack S (l1, and l2 on clip layer 2) follows. Y plays on layer 2. K plays from 0 s, so its round
// at 1.8 s is queued ahead on layer 2; the operator stops layer 3 (with its stack, or alone) at 1.5 s,
// and O's hand-over to K is queued for 2 s. The stopped leader asks for that round no more, so l2 never
// comes: Y stands on layer 2 at K's start and ends there, as what plays anywhere else does. Taken for
// K's own clip, it was spared and played on beside K.
TEST(ShowLayersOneAtATimeClips, AClipQueuedForAStoppedLeaderSparesNothingAtItsPlaylistsNextStart) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 1.8},
              "blue": {"path": "blue.png", "duration": 5}},
    "playlists": [
      {"id": "O", "layer": 1, "next": "K", "items": [{"id": "o", "media": "red"}]},
      {"id": "K", "layer": 3, "items": [{"id": "l0", "media": "green"},
        {"id": "l1", "media": "blue", "group": "S"}, {"id": "l2", "media": "blue", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]},
      {"id": "Y", "layer": 2, "items": [{"id": "y", "media": "blue"}]}]})";
  for (const bool alone : {false, true}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(alone ? "layer 3 stopped alone" : "layer 3 stopped with its stack") +
                               ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("O", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("Y", 2, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("K", 3, 0.0)) << what;
      d.run(t, 1.5);
      ASSERT_TRUE(d.transport(TransportAction::stop, 3, t, alone)) << what;
      std::string found;
      const bool fine = d.run_checking(t, 2.6, [&](double now) {
        // Y plays until K's start, and its end lands a lead after it.
        const bool before = now > 1.5 + lead + 0.02 && now < 2.0 + lead - 0.01;
        const bool ended = now > 2.0 + 2 * lead + 0.02;
        if (before && d.shows(2) != "y") found = "layer 2 shows '" + d.shows(2) + "' before K's start";
        if (ended && d.shows(2) != "") found = "layer 2 shows '" + d.shows(2) + "' beside K";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
      EXPECT_EQ(d.shows(3), "l0") << what;
      EXPECT_EQ(d.shows(1), "") << what;
    }
  }
}

}  // namespace

namespace {

// H on layer 2 (1 s, fading in over 0.3 s) hands over to N on layer 6, fading in over 0.3 s from
// 0.7 s; the hand-over and one at a time's ends for N's start are queued ahead. Q on layer 3 fades in
// over 0.5 s; its q1 fades in over q0's last 0.3 s and leads a stack whose clip q2 takes layer 2. q1
// waits for Q's own fade in, so the round comes in as N does, or just after it, dated back to where
// it began on the play clock, before N's moment. N has begun by then, while H still stood on layer 2:
// its start fades Q's layers out, not one left playing beside N.
TEST(ShowLayersOneAtATimeClips, AStackClipDatedBeforeAHandOverThatBeganLeavesItsEnds) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"short": {"path": "short.png", "duration": 0.6}, "one": {"path": "one.png", "duration": 1},
              "long": {"path": "long.png", "duration": 5}},
    "playlists": [
      {"id": "H", "layer": 2, "next": "N", "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "h", "media": "one"}]},
      {"id": "N", "layer": 6, "transition": {"type": "fade", "ms": 300}, "items": [{"id": "n", "media": "long"}]},
      {"id": "Q", "layer": 3, "transition": {"type": "fade", "ms": 500}, "items": [{"id": "q0", "media": "short"},
        {"id": "q1", "media": "long", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "q2", "media": "long", "group": "S"}],
       "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]}]})";
  struct Row {
    const char* what;
    double q_at;  // Q's round comes in 0.5 s after Q, whose play is asked then
  };
  const Row rows[] = {{"the clip comes in as N does", 0.2}, {"the clip comes in 0.05 s after N", 0.25}};
  for (const Row& row : rows) {
    for (const double lead : {0.0, 0.05, 0.1}) {
      const std::string what = std::string(row.what) + ", lead " + std::to_string(lead);
      ShowDriver d(show, lead);
      double t = 0.0;
      ASSERT_TRUE(d.play_playlist("H", 2, t)) << what;
      d.run(t, row.q_at - 1e-9);
      ASSERT_TRUE(d.play_playlist("Q", 3, t)) << what;
      d.run(t, 0.7 + lead + 0.03);
      ASSERT_EQ(d.shows(6), "n") << what << ": N has not come in";
      // N's ends land a lead after its moment and fade over 0.3 s.
      const double dark = 1.0 + 2 * lead + 0.05;
      std::string found;
      const bool fine = d.run_checking(t, 2.0, [&](double now) {
        if (now > dark && (d.shows(6) != "n" || d.shows(3) != "" || d.shows(2) != ""))
          found = "layers 6, 3 and 2 show '" + d.shows(6) + "', '" + d.shows(3) + "' and '" + d.shows(2) + "'";
        return found.empty();
      });
      EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
    }
  }
}

}  // namespace

// H on layer 4 (2 s) goes on to K, whose stack S puts k2 on layer 3, where P plays p (2 s, fading into
// what follows). Before the hand-over is decided the schedule is set to play P again after p's clip,
// at a moment after that decision: set first, that switch is no later request than the stack, so K's
// clip takes layer 3 at K's start and the switch waits behind it. Taken as asked at its moment, it
// held the layer against the clip, faded in P over p's last moments, before K's start, and one at a
// time then spared that pass as asked since its end: P played on beside K.
TEST(ShowLayersOneAtATimeClips, AScheduleSwitchSetBeforeAStartWasDecidedHoldsNoClipLayerAgainstIt) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 3},
              "blue": {"path": "blue.png", "duration": 0.8}},
    "playlists": [
      {"id": "H", "layer": 4, "next": "K", "items": [{"id": "h", "media": "red"}]},
      {"id": "K", "layer": 4, "items": [{"id": "k1", "media": "green", "group": "S"},
                                        {"id": "k2", "media": "green", "group": "S"}],
       "stacks": [{"id": "S", "after": "longest", "seconds": 1, "loops": 1}]},
      {"id": "P", "layer": 3, "transition": {"type": "fade", "ms": 300},
       "items": [{"id": "p", "media": "red"}, {"id": "q", "media": "blue", "loops": 4}]}]})";
  for (const double lead : {0.0, 0.05}) {
    const std::string what = "lead " + std::to_string(lead);
    ShowDriver d(show, lead);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("H", 4, 0.0)) << what;
    ASSERT_TRUE(d.play_playlist("P", 3, 0.0)) << what;
    d.run(t, 1.0);  // the hand-over is decided 0.75 s ahead of H's end
    ScheduledSwitch again;
    again.id = "again";
    again.time = t + 0.5;
    again.target = PlayTarget{TargetKind::playlist, "P", ""};
    again.when = When::after_clip;
    d.layers.schedule({again});
    const double start = 2.0 + lead;
    std::string found;
    const bool fine = d.run_checking(t, 2.9, [&](double now) {
      if (now < start + lead + 0.02) return true;
      if (d.shows(4) != "k1" || d.shows(3) != "k2")
        found = "layer 4 shows '" + d.shows(4) + "', layer 3 '" + d.shows(3) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}
// Q on layer 5 plays q0 for 1.5 s, then its stack T (q1, and q2 on clip layer 4); H on layer 6 hands
// over to K at 1 s, whose stack takes layer 4 as well and replaces Q before its round. P loops p
// (1.3 s) on layer 4, and X is asked after p once both clips are queued there: the switch, due at
// p's pass end, holds the layer against K's clip but not Q's, due later. P ends at K's start all the
// same and X comes after it. Q's clip, still queued, kept that end away as if a clip were still to
// take the layer at the start: P played on beside K until p's pass ended.
TEST(ShowLayersOneAtATimeClips, AnAfterSwitchHoldingAStartsClipLayerEndsItsPlaylistWithALaterClipQueuedThere) {
  const std::string show = R"({"one_at_a_time": true, "one_at_a_time_per_output": false,
    "media": {"red": {"path": "red.png", "duration": 1}, "blue": {"path": "blue.png", "duration": 30},
              "green": {"path": "green.png", "duration": 30}, "long": {"path": "long.png", "duration": 1.5},
              "loop": {"path": "loop.png", "duration": 1.3}},
    "playlists": [
      {"id": "H", "layer": 6, "next": "K", "items": [{"id": "h", "media": "red"}]},
      {"id": "K", "layer": 5, "items": [{"id": "k0", "media": "blue", "group": "S"},
        {"id": "k1", "media": "green", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 5, "loops": 1}]},
      {"id": "Q", "layer": 5, "items": [{"id": "q0", "media": "long"}, {"id": "q1", "media": "blue", "group": "T"},
        {"id": "q2", "media": "green", "group": "T"}], "stacks": [{"id": "T", "after": "seconds", "seconds": 5, "loops": 1}]},
      {"id": "P", "layer": 4, "items": [{"id": "p", "media": "loop", "loops": 0}]},
      {"id": "X", "layer": 4, "items": [{"id": "x", "media": "green"}]}]})";
  for (const double asked : {0.9, 0.97}) {
    const std::string what = "asked at " + std::to_string(asked);
    ShowDriver d(show, 0.05);
    double t = 0.0;
    ASSERT_TRUE(d.play_playlist("P", 4, 0.0)) << what;
    ASSERT_TRUE(d.play_playlist("H", 6, 0.0)) << what;
    ASSERT_TRUE(d.play_playlist("Q", 5, 0.0)) << what;
    d.run(t, asked);
    const auto& queued = d.player(4)->queued_commands();
    ASSERT_EQ(std::count_if(queued.begin(), queued.end(),
                            [](const QueuedCommand& q) { return q.state.kind == TargetKind::clip; }),
              2)
        << what << ": both clips queued on layer 4";
    ASSERT_TRUE(d.play_playlist("X", 4, t, When::after_clip)) << what;
    std::string found;
    const bool fine = d.run_checking(t, 2.5, [&](double now) {
      if (now > 1.2 && (d.shows(5) != "k0" || d.shows(4) != "x"))
        found = "layers 4 and 5 show '" + d.shows(4) + "' and '" + d.shows(5) + "'";
      return found.empty();
    });
    EXPECT_TRUE(fine) << what << ": at " << t << " " << found;
  }
}
