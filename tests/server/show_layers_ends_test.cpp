// A playlist's end on the show's layers: its hand-over to the next playlist, taken back when the
// playlist does not run out (stopped, faded to black, paused, left by a switch), and an item's own
// fade out at its end, which ends the playlist there and which its stack's clips follow; and a
// chain's end, where a late frame finds it.
#include <algorithm>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "tests/server/show_driver.h"
#include "tests/server/show_layers_show.h"

namespace {

// P on layer 2 runs 1 s and hands over to N on layer 1, where Y plays, or on P's own layer; the
// hand-over is queued up to 0.75 s ahead of P's end. A stop or fade to black of layer 2 asked before
// that end, whether or not the hand-over was queued by then, ends P first: P does not run out, Y stays
// on layer 1 and layer 2 stays empty.
TEST(ShowLayersAfter, AStoppedPlaylistDoesNotHandOverToItsNextPlaylist) {
  struct Case {
    const char* what;
    TransportAction action;
    double asked;
  } cases[] = {{"stop before the hand-over is queued", TransportAction::stop, 0.1},
               {"stop once the hand-over is queued", TransportAction::stop, 0.6},
               {"fade to black once the hand-over is queued", TransportAction::black, 0.6}};
  for (const Case& c : cases) {
    for (const int n_layer : {1, 2}) {
      for (const double lead : {0.0, 0.05}) {
        const std::string what =
            std::string(c.what) + ", N on layer " + std::to_string(n_layer) + ", lead " + std::to_string(lead);
        Show show(R"({"rev": 1,
        "media": {"A": {"path": "a.mov", "duration": 1, "fps": 25}, "C": {"path": "c.mov", "duration": 3, "fps": 25}},
        "playlists": [{"id": "P", "layer": 2, "next": "N", "items": [{"id": "p", "media": "A"}]},
                      {"id": "N", "layer": )" + std::to_string(n_layer) + R"(, "items": [{"id": "n", "media": "C"}]},
                      {"id": "Y", "layer": 1, "items": [{"id": "y", "media": "C"}]}]})");
        show.layers.set_command_lead(lead);
        ASSERT_TRUE(show.play("Y", When::now, 1, 0.0)) << what;
        ASSERT_TRUE(show.play("P", When::now, 2, 0.0)) << what;
        for (int frame = 0; frame <= 60 * 2; ++frame) {
          const double t = frame / 60.0;
          if (frame == static_cast<int>(c.asked * 60)) {
            TransportCommand cmd;
            cmd.action = c.action;
            cmd.layer = 2;
            cmd.fade = 0.2;
            std::string error;
            ASSERT_TRUE(show.layers.transport(cmd, t, error)) << what << ": " << error;
          }
          show.layers.tick(t);
          if (t < lead) continue;  // Y is on its way
          ASSERT_EQ(show.player(1).current_item_id(), "y") << what << " at " << t;
          if (t > 1.0 + lead) {
            ASSERT_EQ(show.player(2).current_item_id(), "") << what << " at " << t;
          }
        }
        EXPECT_TRUE(show.errors.empty()) << what;
      }
    }
  }
}

// P on layer 1 plays p (1 s) then q (0.5 s, three times) and hands over to N at 2.5 s; the hand-over
// is queued by 1.75 s. An after_clip switch to X asked at 1.8 s takes over at the end of q's second
// pass, at 2 s: P never runs out, so N, on P's layer or another, does not come in at 2.5 s over X or
// beside it.
TEST(ShowLayersAfter, ASwitchBeforeThePlaylistsEndTakesBackItsQueuedHandOver) {
  for (const int n_layer : {1, 2}) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = "N on layer " + std::to_string(n_layer) + ", lead " + std::to_string(lead);
      Show show(R"({"rev": 1,
        "media": {"A": {"path": "a.png", "duration": 1}, "B": {"path": "b.png", "duration": 0.5},
                  "C": {"path": "c.png", "duration": 3}},
        "playlists": [{"id": "P", "layer": 1, "next": "N", "items": [{"id": "p", "media": "A"}, {"id": "q", "media": "B", "loops": 3}]},
                      {"id": "N", "layer": )" + std::to_string(n_layer) + R"(, "items": [{"id": "n", "media": "C"}]},
                      {"id": "X", "layer": 1, "items": [{"id": "x", "media": "C"}]}]})");
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("P", When::now, 1, 0.0)) << what;
      for (int frame = 0; frame <= 60 * 3; ++frame) {
        const double t = frame / 60.0;
        if (frame == 108) {  // 1.8 s
          ASSERT_TRUE(show.play("X", When::after_clip, 1, t)) << what;
        }
        show.layers.tick(t);
        if (t < 2.1) continue;
        ASSERT_EQ(show.player(1).current_item_id(), "x") << what << " at " << t;
        if (n_layer != 1) {
          ASSERT_EQ(show.player(n_layer).current_item_id(), "") << what << " at " << t;
        }
      }
      EXPECT_TRUE(show.errors.empty()) << what;
    }
  }
}

// P on layer 2 runs 1 s and hands over to N on layer 1; the hand-over is queued up to 0.75 s ahead
// of P's end. Paused after that, P does not run out, so N waits: it comes once the resume has let
// P's last half second run, not while P stands paused.
TEST(ShowLayersPause, APausedPlaylistDoesNotHandOverToItsNextPlaylist) {
  struct Case {
    double lead;
    const char* fade;  // N's transition
  } cases[] = {{0.0, ""}, {0.05, ""}, {0.0, R"(, "transition": {"type": "fade", "ms": 300})"},
               {0.05, R"(, "transition": {"type": "fade", "ms": 300})"}};
  for (const Case& c : cases) {
    const std::string what = "lead " + std::to_string(c.lead) + (*c.fade ? ", N fades in" : "");
    ShowDriver d(std::string(R"({"media": {"one": {"path": "one.png", "duration": 1}, "five": {"path": "five.png", "duration": 5}},
      "playlists": [{"id": "P", "layer": 2, "next": "N", "items": [{"id": "p", "media": "one"}]},
                    {"id": "N", "layer": 1)") + c.fade + R"(, "items": [{"id": "n", "media": "five"}]}]})",
                 c.lead);
    ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
    double t = 0.0;
    d.run(t, 0.5);
    ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
    if (!d.run_checking(t, 2.0, [&](double) { return d.shows(1).empty(); }))
      ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t << " while P stands paused";
    ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << what;
    d.run(t, 2.0 + c.lead + 0.5 + 1.0 / 60);
    EXPECT_EQ(d.shows(1), "n") << what;
    EXPECT_TRUE(d.errors.empty()) << what;
  }
}

// P (1 s) on layer 2 hands over to N on layer 1; the hand-over is queued 0.75 s ahead of P's end.
// The client pauses P in the frames around the one that first queues it, resumes it, which queues
// it again as the end is near, and pauses it once more, then resumes it for good. Each pause takes
// back the hand-over queued before it lands, also one queued in the frame the pause was asked or
// landed, and N comes only at P's end after the last resume.
TEST(ShowLayersPause, EachPauseTakesBackTheHandOverQueuedUpToItsLanding) {
  for (const double lead : {0.0, 0.05})
    for (int frame = 12; frame <= 18; ++frame) {
      const std::string what = "lead " + std::to_string(lead) + ", pause in frame " + std::to_string(frame);
      ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}, "five": {"path": "five.png", "duration": 5}},
        "playlists": [{"id": "P", "layer": 2, "next": "N", "items": [{"id": "p", "media": "one"}]},
                      {"id": "N", "layer": 1, "items": [{"id": "n", "media": "five"}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("P", 2, 0.0)) << what;
      double t = 0.0;
      auto stays_dark = [&](double until, const char* when) {
        if (!d.run_checking(t, until, [&](double) { return d.shows(1).empty(); }))
          ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t << " " << when;
      };
      d.run(t, frame / 60.0);
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
      stays_dark(0.6, "while P stands paused");
      ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << what;
      d.run(t, 0.7);
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
      stays_dark(2.0, "while P stands paused again");
      ASSERT_TRUE(d.transport(TransportAction::resume, 2, t)) << what;
      stays_dark(2.4, "before P's end");
      d.run(t, 3.0);
      EXPECT_EQ(d.shows(1), "n") << what;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// A on layer 1 ends its one 3 s item with a fade out of its own, then hands over to B on layer 2,
// which fades in over 1 s: unlike a fade to black the client asks, the playlist's own end fade is
// how it runs out, so B comes in from 2 s however long that fade is.
TEST(ShowLayersAfter, APlaylistFadingOutAtItsOwnEndStillHandsOver) {
  for (const double lead : {0.0, 0.05}) {
    for (const int fade_ms : {0, 500, 1500, 2500}) {
      const std::string what = "fade " + std::to_string(fade_ms) + " ms, lead " + std::to_string(lead);
      Show show(R"({"rev": 1,
        "media": {"red": {"path": "red.png", "duration": 3}, "green": {"path": "green.png", "duration": 5}},
        "playlists": [
          {"id": "A", "layer": 1, "next": "B", "items": [
            {"id": "x", "media": "red", "end": "fade_out", "end_fade_ms": )" + std::to_string(fade_ms) + R"(}]},
          {"id": "B", "layer": 2, "transition": {"type": "fade", "ms": 1000}, "items": [{"id": "y", "media": "green"}]}]})");
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("A", When::now, 1, 0.0)) << what;
      for (int frame = 0; frame <= 60 * 4; ++frame) {
        const double t = frame / 60.0;
        show.layers.tick(t);
        if (t >= 2.6) {
          ASSERT_EQ(show.player(2).current_item_id(), "y") << what << " at " << t;
        }
      }
    }
  }
}

// An item that fades out at its own end takes its playlist off the layer there, before its last
// item: a switch asked for after the playlist takes over at that end instead of going with it.
TEST(ShowLayersAfter, AnAfterPlaylistSwitchTakesOverWhereAnItemsOwnFadeOutEndsThePlaylist) {
  for (const double lead : {0.0, 0.05}) {
    for (const int fade_ms : {0, 500, 1500}) {
      const std::string what = "fade " + std::to_string(fade_ms) + " ms, lead " + std::to_string(lead);
      Show show(R"({"rev": 1,
        "media": {"red": {"path": "red.png", "duration": 2}, "green": {"path": "green.png", "duration": 5}},
        "playlists": [
          {"id": "A", "layer": 1, "items": [
            {"id": "x", "media": "red", "end": "fade_out", "end_fade_ms": )" + std::to_string(fade_ms) + R"(},
            {"id": "w", "media": "red"}]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "green"}]}]})");
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("A", When::now, 1, 0.0)) << what;
      for (int frame = 0; frame <= 60 * 4; ++frame) {
        const double t = frame / 60.0;
        if (frame == 30) {
          ASSERT_TRUE(show.play("B", When::after_playlist, 1, t)) << what;
        }
        show.layers.tick(t);
        if (t >= 2.2) {
          ASSERT_EQ(show.player(1).current_item_id(), "y") << what << " at " << t;
        }
      }
    }
  }
}

// A stack whose leader fades out at its own end as the stack ends: an after switch asked on its
// clip takes over where the clip ends with its leader, as it does when the leader ends with a cut.
TEST(ShowLayersAfter, AnAfterClipSwitchOnAClipWhoseLeaderFadesOutTakesOverAtTheStacksEnd) {
  for (const double lead : {0.0, 0.05}) {
    for (const int fade_ms : {0, 500, 1500}) {
      const std::string what = "fade " + std::to_string(fade_ms) + " ms, lead " + std::to_string(lead);
      Show show(R"({"rev": 1,
        "media": {"red": {"path": "red.png", "duration": 3}, "green": {"path": "green.png", "duration": 5}},
        "playlists": [
          {"id": "A", "layer": 2, "items": [
            {"id": "x", "media": "red", "group": "S", "end": "fade_out", "end_fade_ms": )" + std::to_string(fade_ms) + R"(},
            {"id": "z", "media": "red", "group": "S"}],
           "stacks": [{"id": "S", "after": "seconds", "seconds": 1.2, "loops": 1}]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "green"}]}]})");
      show.layers.set_command_lead(lead);
      ASSERT_TRUE(show.play("A", When::now, 2, 0.0)) << what;
      for (int frame = 0; frame <= 60 * 3; ++frame) {
        const double t = frame / 60.0;
        if (frame == 30) {
          ASSERT_EQ(show.player(1).current_item_id(), "z") << what;
          ASSERT_TRUE(show.play("B", When::after_clip, 1, t)) << what;
        }
        show.layers.tick(t);
        if (t >= 1.4) {
          ASSERT_EQ(show.player(1).current_item_id(), "y") << what << " at " << t;
        }
      }
    }
  }
}

// A stack of x (fading out over 0.5 s at its own end) on layer 2 and its clip z on layer 1 runs two
// rounds of 1 s. A late frame past the second round's start brings z's round and an after switch to
// y asked on z, which waits behind that round's clip and lands a command lead later, after x's end
// fade has begun: asked before the fade was passed on to z, it takes the fade's place as a switch
// armed already does. z keeps its picture until y takes over as the stack ends, also when a second
// late frame carries the layers past that end and past the fade's: passed on, the fade ended z only
// after the stack's end and took the switch with it, and layer 1 was left dark.
TEST(ShowLayersAfter, AnAfterSwitchAskedOnAClipJustBeforeItsLeadersEndFadeTakesThatFadesPlace) {
  const double lead = 0.05;
  struct Case {
    double asked;  // the late frame the switch is asked in, past the second round's start at 1.0
    double late;   // a second late frame, past the stack's end at 2.0 (0: none)
  } cases[] = {{1.4, 0.0}, {1.55, 0.0}, {1.6, 0.0}, {1.4, 2.5}, {1.55, 2.5}, {1.6, 2.5}};
  for (const When when : {When::after_clip, When::after_playlist})
    for (const Case& c : cases) {
      const std::string what = std::string(when == When::after_clip ? "after the clip" : "after the playlist") +
                               ", asked at " + std::to_string(c.asked) +
                               (c.late > 0 ? ", a late frame at " + std::to_string(c.late) : "");
      ShowDriver d(R"({"media": {"red": {"path": "red.png", "duration": 3}, "green": {"path": "green.png", "duration": 5}},
        "playlists": [
          {"id": "A", "layer": 2, "items": [
            {"id": "x", "media": "red", "group": "S", "end": "fade_out", "end_fade_ms": 500},
            {"id": "z", "media": "red", "group": "S"}],
           "stacks": [{"id": "S", "after": "seconds", "seconds": 1.0, "loops": 2}]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "green"}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.9);
      t = c.asked;
      ASSERT_TRUE(d.play_playlist("B", 1, t, when)) << what;
      if (!d.run_checking(t, c.late > 0 ? 1.8 : 3.0, [&](double at) {
            if (d.shows(1) == "y") return true;
            return d.shows(1) == "z" && at < 2.0 + lead + 0.02 && d.player(1)->black_status(at, nullptr, nullptr) < 0;
          }))
        ADD_FAILURE() << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\""
                      << (d.shows(1) == "z" && d.player(1)->black_status(t, nullptr, nullptr) >= 0 ? " fading" : "");
      if (c.late > 0) {
        t = c.late;
        EXPECT_TRUE(d.run_checking(t, 3.0, [&](double) { return d.shows(1) == "y"; }))
            << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\"";
      }
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// C plays c on layer 1. A on layer 2 plays p from 0.05, then a round of its stack of x and its clip
// z, which takes layer 1 from 0.55; its round ends at 1.25, where w fades in over 0.3 s and the stack
// lets z go. A late frame past z's start asks, on layer 1, an after switch to B, which waits behind
// z's play already due and lands a command lead later, after the frame in which the stack let z go:
// asked before, it is the earlier command and takes over from z as it lands. With a second late
// frame past the fade the stack would give z, that fade, begun before the switch landed, took the
// switch with z and left layer 1 dark.
TEST(ShowLayersAfter, AnAfterSwitchAskedJustBeforeAStackLetsItsClipGoTakesOverAsItLands) {
  const double lead = 0.05;
  struct Case {
    double asked;  // a late frame from 0.5, past z's start, just before the stack lets it go
    double late;   // a second late frame after the one that finds that end (0: none)
  } cases[] = {{1.22, 0.0}, {1.24, 0.0}, {1.22, 1.8}, {1.24, 1.8}, {1.22, 2.5}, {1.24, 2.5}};
  for (const When when : {When::after_clip, When::after_playlist})
    for (const Case& c : cases) {
      const std::string what = std::string(when == When::after_clip ? "after the clip" : "after the playlist") +
                               ", asked at " + std::to_string(c.asked) +
                               (c.late > 0 ? ", a late frame at " + std::to_string(c.late) : "");
      ShowDriver d(R"({"media": {"red": {"path": "red.png", "duration": 5}, "green": {"path": "green.png", "duration": 5},
          "short": {"path": "blue.png", "duration": 0.5}},
        "playlists": [
          {"id": "A", "layer": 2, "items": [
            {"id": "p", "media": "short"},
            {"id": "x", "media": "red", "group": "S"},
            {"id": "z", "media": "red", "group": "S"},
            {"id": "w", "media": "red", "transition": {"type": "fade", "ms": 300}}],
           "stacks": [{"id": "S", "after": "seconds", "seconds": 1.0, "loops": 1}]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "green"}]},
          {"id": "C", "layer": 1, "items": [{"id": "c", "media": "green"}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("C", 1, 0.0)) << what;
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      double t = 0.0;
      d.run(t, 0.5);
      ASSERT_EQ(d.shows(1), "c") << what;
      t = c.asked;
      ASSERT_TRUE(d.play_playlist("B", 1, t, when)) << what;
      // On time up to the frame that finds the stack's end, before the switch lands.
      const auto fine = [&](double at) {
        if (d.shows(1) == "y") return true;
        return d.shows(1) == "z" && at < c.asked + lead + 0.02 && d.player(1)->black_status(at, nullptr, nullptr) < 0;
      };
      if (!d.run_checking(t, c.late > 0 ? c.asked + lead - 0.001 : 3.0, fine))
        ADD_FAILURE() << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\"";
      if (c.late > 0) {
        t = c.late;
        EXPECT_TRUE(d.run_checking(t, 3.0, [&](double) { return d.shows(1) == "y"; }))
            << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\"";
      }
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// A stack of x and its clip z on layer 1 runs two rounds of 1 s and A ends with it: layer 2 is left
// empty at 2.0. An after switch to y on z (armed at 0.5, or asked at 1.55 while x fades out at its own
// end and on its way still) takes over where the stack let z go, as a plain clip's end is followed
// where it came. A late frame past that end (from 1.8 to 2.5) starts y there all the same, as on time:
// y's clock began at the frame instead, the whole of y and all after it as late as the frame was.
TEST(ShowLayersAfter, AnAfterSwitchOnAClipWhoseStackEndsWithItsPlaylistTakesOverAtThatEndInALateFrame) {
  struct Case {
    const char* what;
    bool end_fade;  // x fades out over its last 0.5 s
    double asked;
  } cases[] = {{"armed before", false, 0.5}, {"armed before, x fading out", true, 0.5},
               {"on its way as x fades out", true, 1.55}};
  for (const Case& c : cases)
    for (const When when : {When::after_clip, When::after_playlist})
      for (const double lead : {0.0, 0.05}) {
        const std::string what = std::string(c.what) + (when == When::after_clip ? ", after the clip" : ", after the playlist") +
                                 ", lead " + std::to_string(lead);
        const std::string show = std::string(R"({"media": {"red": {"path": "red.png", "duration": 3},
            "green": {"path": "green.png", "duration": 5}},
          "playlists": [
            {"id": "A", "layer": 2, "items": [
              {"id": "x", "media": "red", "group": "S")") +
                                 (c.end_fade ? R"(, "end": "fade_out", "end_fade_ms": 500)" : "") + R"(},
              {"id": "z", "media": "red", "group": "S"}],
             "stacks": [{"id": "S", "after": "seconds", "seconds": 1.0, "loops": 2}]},
            {"id": "B", "layer": 1, "items": [{"id": "y", "media": "green"}]}]})";
        double on_time = -1.0;
        for (const bool late : {false, true}) {
          ShowDriver d(show, lead);
          ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
          double t = 0.0;
          d.run(t, c.asked);
          ASSERT_TRUE(d.play_playlist("B", 1, t, when)) << what;
          if (late) d.missed = [](double at) { return at > 1.8 && at < 2.5; };
          d.run(t, 2.6);
          ASSERT_EQ(d.shows(1), "y") << what << (late ? ", late" : "");
          const double began = d.player(1)->shown()->start_engine;
          if (!late) {
            EXPECT_NEAR(began, 2.0 + lead, 0.02) << what;
            on_time = began;
          } else {
            EXPECT_NEAR(began, on_time, 0.02) << what << ": y began at " << began << " after a late frame";
          }
          EXPECT_TRUE(d.errors.empty()) << what;
        }
      }
}

// A stack whose leader fades out at its own end as the stack ends; its clip layer, paused alone
// before that fade, stays paused with its clip and clock through the fade, and ends with its leader:
// the fade passed on from the leader ran on a running clock and took the clip out of its pause.
TEST(ShowLayersPause, AClipLayerPausedAloneStaysPausedAsItsLeaderFadesOutAtItsEnd) {
  for (const double lead : {0.0, 0.05}) {
    for (const int fade_ms : {500, 1500}) {
      const std::string what = "fade " + std::to_string(fade_ms) + " ms, lead " + std::to_string(lead);
      ShowDriver d(R"({"media": {"five": {"path": "five.png", "duration": 5}},
        "playlists": [{"id": "A", "layer": 2, "items": [
            {"id": "a", "media": "five", "group": "S", "end": "fade_out", "end_fade_ms": )" +
                       std::to_string(fade_ms) + R"(},
            {"id": "b", "media": "five", "group": "S"}],
          "stacks": [{"id": "S", "after": "seconds", "seconds": 2, "loops": 1}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      double t = 1.0 / 60;
      d.run(t, 0.25);
      ASSERT_EQ(d.shows(1), "b") << what;
      ASSERT_TRUE(d.transport(TransportAction::pause, 1, t, true)) << what;
      d.run(t, 0.4);
      const double clock = d.player(1)->play_clock(t);
      EXPECT_TRUE(d.run_checking(t, 3.0, [&](double at) {
        if (at > 2.0 && d.shows(1).empty()) return true;
        return d.shows(1) == "b" && d.player(1)->is_paused() && d.player(1)->play_clock(at) == clock;
      })) << what << " at " << t << ": " << d.shows(1) << (d.player(1)->is_paused() ? " paused" : " running");
    }
  }
}

// A stack paused as its leader begins to fade out at its own end: the leader's fade, passed on to
// the clip layer and landing there after the pause (a command lead), waits for the resume as the
// leader's own fade does. As the operator's fade to black it ran on a running clock and took the
// clip out of its pause.
TEST(ShowLayersPause, ALeadersEndFadeLandingOnItsPausedClipWaitsForTheResume) {
  for (const double lead : {0.0, 0.05}) {
    for (const int frame : {40, 41, 42, 43}) {
      const std::string what = "pause at frame " + std::to_string(frame) + ", lead " + std::to_string(lead);
      ShowDriver d(R"({"media": {"five": {"path": "five.png", "duration": 5}},
        "playlists": [{"id": "A", "layer": 2, "items": [
            {"id": "x", "media": "five", "group": "S", "end": "fade_out", "end_fade_ms": 300},
            {"id": "z", "media": "five", "group": "S"}],
          "stacks": [{"id": "S", "after": "seconds", "seconds": 1, "loops": 1}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      double t = 1.0 / 60;
      d.run(t, frame / 60.0 - 1e-9);
      ASSERT_TRUE(d.transport(TransportAction::pause, 2, t)) << what;
      d.run(t, t + lead + 0.05);
      const double clock = d.player(1)->play_clock(t);
      EXPECT_TRUE(d.run_checking(t, 2.5, [&](double at) {
        return d.shows(1) == "z" && d.player(1)->is_paused() && d.player(1)->play_clock(at) == clock;
      })) << what << " at " << t << ": " << d.shows(1) << (d.player(1)->is_paused() ? " paused" : " running");
    }
  }
}

// A stack of x (1.6 s, fading out 2.5 s at its own end) on layer 2 and its clip z (1 s, fading out at
// its own end) on layer 1 runs three rounds of 1.3 s; z fades out with its leader's end fade over
// its whole second, so its pass ends as that fade does, at or after the next round is due. An after
// switch to y asked on z while it fades takes over where the fade ends and holds layer 1 against the
// round due by then. Asked before the fade began, after the clip it takes over at z's picture end,
// and the round after that takes layer 1 back; after the playlist it waits for z's whole pass. A
// shorter fade to black the client asked first ends z sooner: the switch takes over there, and the
// next round takes layer 1 back. After the clip and asked during z's fade, the switch was armed for
// z's picture end, and the round's clip, landing before the fade ended, took it away unseen.
TEST(ShowLayersAfter, AnAfterSwitchAskedWhileItsClipFadesOutTakesOverWhereTheFadeEnds) {
  struct Case {
    When when;
    int clip_fade_ms;  // z's own end fade: its pass ends 1 s plus this after it starts
    double asked;
    double shows_from;  // y shows from here until a round after z's pass takes layer 1 back
    double shows_until;
    double black_at = 0.0;  // the client fades layer 1 to black over 0.3 s from here (0: not)
  } cases[] = {{When::after_clip, 300, 0.5, 1.31, 2.6},     {When::after_clip, 300, 1.0, 1.31, 2.6},
               {When::after_clip, 500, 0.7, 1.51, 2.6},     {When::after_clip, 500, 1.2, 1.51, 2.6},
               {When::after_clip, 300, 0.2, 1.0, 1.3},      {When::after_playlist, 500, 0.7, 1.51, 2.6},
               {When::after_playlist, 300, 0.2, 1.31, 2.6}, {When::after_clip, 500, 0.55, 0.76, 1.3, 0.4}};
  for (const Case& c : cases) {
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.when == When::after_clip ? "after the clip" : "after the playlist") +
                               ", z fades " + std::to_string(c.clip_fade_ms) + " ms, y asked at " +
                               std::to_string(c.asked) + (c.black_at > 0 ? " after a fade to black" : "") +
                               ", lead " + std::to_string(lead);
      ShowDriver d(R"({"media": {"long": {"path": "long.png", "duration": 1.6}, "one": {"path": "one.png", "duration": 1},
          "five": {"path": "five.png", "duration": 5}},
        "playlists": [
          {"id": "A", "layer": 2, "items": [
            {"id": "x", "media": "long", "group": "S", "transition": {"type": "fade", "ms": 300}, "end": "fade_out", "end_fade_ms": 2500},
            {"id": "z", "media": "one", "group": "S", "transition": {"type": "fade", "ms": 300}, "end": "fade_out", "end_fade_ms": )" +
                       std::to_string(c.clip_fade_ms) + R"(}],
           "stacks": [{"id": "S", "after": "longest", "loops": 3}]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "five"}]}]})",
                   lead);
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      double t = 0.0;
      if (c.black_at > 0) {
        d.run(t, c.black_at);
        TransportCommand black;
        black.action = TransportAction::black;
        black.layer = 1;
        black.fade = 0.3;
        std::string error;
        ASSERT_TRUE(d.layers.transport(black, t, error)) << what << ": " << error;
      }
      d.run(t, c.asked);
      ASSERT_EQ(d.shows(1), "z") << what;
      ASSERT_TRUE(d.play_playlist("B", 1, t, c.when)) << what;
      d.run(t, c.shows_from + lead);
      if (!d.run_checking(t, c.shows_until + lead, [&](double) { return d.shows(1) == "y"; }))
        ADD_FAILURE() << what << ": layer 1 shows \"" << d.shows(1) << "\" at " << t;
      d.run(t, c.shows_until + lead + 0.05);
      EXPECT_EQ(d.shows(1), "z") << what;
      EXPECT_TRUE(d.errors.empty()) << what;
    }
  }
}

// A stack of x (fading out 2.5 s at its own end) on layer 2 and its clip z (1 s) on layer 1 runs
// rounds of 1 s for ever from 0.2, each coming in over 0.3 s: z fades out with its leader's end fade
// over its whole second, and the next round's z comes in at 0.9, inside that fade. That fade ends the
// old round's z only: the new one plays its round. So also when the client, with R on layer 1, has
// asked B there after the clip before A was played (B waits behind the rounds' clips), and pauses
// layer 2 alone once the new round is in: B, armed over the new z then, follows it at its end.
// Carried on over the new z, the old z's fade ended it at 1.2, and B with it: the layer stood dark
// with nothing pending.
TEST(ShowLayersAfter, AClipsOwnEndFadeEndsItsRoundOnlyNotTheNextRoundsClip) {
  struct Case {
    const char* what;
    bool asked;  // B asked after the clip at 0.1, layer 2 paused alone at 1.05
    double until;
  };
  for (const Case& c : {Case{"the stack's own course", false, 1.55}, Case{"B asked, layer 2 paused alone", true, 2.5}})
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(c.what) + ", lead " + std::to_string(lead);
      ShowDriver d(R"({"media": {"one": {"path": "one.png", "duration": 1}, "two": {"path": "two.png", "duration": 1.8},
          "five": {"path": "five.png", "duration": 5}},
        "playlists": [
          {"id": "A", "layer": 2, "transition": {"type": "fade", "ms": 300}, "items": [
            {"id": "x", "media": "two", "group": "S", "end": "fade_out", "end_fade_ms": 2500},
            {"id": "z", "media": "one", "group": "S", "end": "fade_out", "end_fade_ms": 0}],
           "stacks": [{"id": "S", "after": "shortest", "loops": 0}]},
          {"id": "R", "layer": 1, "items": [{"id": "r", "media": "five"}]},
          {"id": "B", "layer": 1, "items": [{"id": "y", "media": "five"}]}]})",
                   lead);
      double t = 0.0;
      if (c.asked) {
        ASSERT_TRUE(d.play_playlist("R", 1, t)) << what;
        d.run(t, 0.1);
        ASSERT_TRUE(d.play_playlist("B", 1, t, When::after_clip)) << what;
      }
      d.run(t, 0.2);
      ASSERT_TRUE(d.play_playlist("A", 2, t)) << what;
      d.run(t, 1.05);
      if (c.asked) {
        ASSERT_TRUE(d.transport(TransportAction::pause, 2, t, true)) << what;
      }
      // The new round's z (begun at 0.9) until its end at 1.9, then y.
      const double began = 0.9 + lead, ends = 1.9 + lead;
      if (!d.run_checking(t, c.until + lead, [&](double at) {
            const PlayState* s = d.player(1)->shown();
            if (at < ends - 0.02) return d.shows(1) == "z" && std::abs(s->start_engine - began) < 0.02;
            return at < ends + 0.02 || d.shows(1) == "y";
          }))
        ADD_FAILURE() << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\""
                      << (d.player(1)->shown() ? " begun at " + std::to_string(d.player(1)->shown()->start_engine) : "");
    }
}

// An after switch to B asked on layer 1 while what it shows fades out at its own end takes over where
// that fade ends, also when a frame comes late, past that end: B is on time from then. Plainly (A's
// a, 1 s, fading out over its last 0.3 s, then B's b of 0.4 s): b shows from 1.0 to 1.4. As a stack's
// clip (z, 0.4 s and its 0.1 s fade out, in rounds every 0.7 s led by x on layer 2, fading out with
// x's 0.3 s fade into its next round): asked after the playlist at 1.75, as z fades from 1.6 to 1.9,
// also in a late frame that finds layer 1 dark between rounds and brings z: b shows from 1.9 until
// the round at 2.1 takes layer 1 back. All a command lead later with one. Taken over at the moment of
// the frame that found the fade over instead, b began there: shown past its end, or, in a frame late
// past the next round, begun with that round's clip and never shown.
TEST(ShowLayersAfter, AnAfterSwitchAskedDuringAnEndFadeTakesOverWhereTheFadeEndsInALateFrame) {
  const char* plain = R"({
    "media": {"one": {"path": "one.png", "duration": 1}, "short": {"path": "short.png", "duration": 0.4}},
    "playlists": [
      {"id": "A", "layer": 1, "items": [{"id": "a", "media": "one", "end": "fade_out", "end_fade_ms": 300}]},
      {"id": "B", "layer": 1, "items": [{"id": "b", "media": "short"}]}]})";
  const char* stacked = R"({
    "media": {"one": {"path": "one.png", "duration": 1}, "short": {"path": "short.png", "duration": 0.4},
      "five": {"path": "five.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 2, "items": [
        {"id": "x", "media": "one", "group": "S", "transition": {"type": "fade", "ms": 300}, "end": "fade_out", "end_fade_ms": 1500},
        {"id": "z", "media": "short", "group": "S", "end": "fade_out", "end_fade_ms": 100}],
       "stacks": [{"id": "S", "after": "longest", "loops": 0}]},
      {"id": "B", "layer": 1, "items": [{"id": "b", "media": "five"}]}]})";
  struct Case {
    const char* json;
    int layer;           // A's
    double since;        // the last frame on time
    double asked;        // the frame the switch is asked in, inside the fade
    double late;         // the frame after the one on time after it
    double faded;        // the fade's end
    double shows_until;  // b shows from the fade's end up to here, and not after it
    bool after_clip_too = true;  // else after the playlist only
  } cases[] = {{plain, 1, 0.78, 0.8, 0.8 + 2.0 / 60, 1.0, 1.4},
               {plain, 1, 0.78, 0.8, 1.2, 1.0, 1.4},
               {plain, 1, 0.93, 0.95, 1.35, 1.0, 1.4},
               {stacked, 2, 1.73, 1.75, 1.75 + 2.0 / 60, 1.9, 2.1, false},
               {stacked, 2, 1.3, 1.75, 1.75 + 2.0 / 60, 1.9, 2.1, false},
               {stacked, 2, 1.3, 1.75, 2.05, 1.9, 2.1, false},
               {stacked, 2, 1.73, 1.75, 2.05, 1.9, 2.1, false}};
  for (const Case& c : cases)
    for (const When when : {When::after_clip, When::after_playlist})
      for (const double lead : {0.0, 0.05}) {
        if (when == When::after_clip && !c.after_clip_too) continue;
        const std::string what = std::string(c.json == plain ? "plainly" : "as a stack's clip") +
                                 (when == When::after_clip ? ", after the clip" : ", after the playlist") +
                                 ", frames at " + std::to_string(c.since) + ", " + std::to_string(c.asked) + ", " +
                                 std::to_string(c.late) + ", lead " + std::to_string(lead);
        ShowDriver d(c.json, lead);
        ASSERT_TRUE(d.play_playlist("A", c.layer, 0.0)) << what;
        double t = 0.0;
        d.run(t, c.since + 1e-9);
        t = c.asked;
        ASSERT_TRUE(d.play_playlist("B", 1, t, when)) << what;
        d.layers.tick(t);
        d.layers.tick(t + 1.0 / 60);
        for (t = c.late; t < c.shows_until + lead + 0.5; t += 1.0 / 60) {
          d.layers.tick(t);
          const PlayState* s = d.player(1)->shown();
          const bool from_fade = s && std::abs(s->start_engine - (c.faded + lead)) < 1e-6;
          if (t > c.faded + lead + 0.02 && t < c.shows_until + lead - 0.02 &&
              (d.shows(1) != "b" || !from_fade)) {
            ADD_FAILURE() << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\" begun at "
                          << (s ? s->start_engine : -1.0) << ", not b begun at " << c.faded + lead;
            break;
          }
          if (t > c.shows_until + lead + 0.02 && d.shows(1) == "b") {
            ADD_FAILURE() << what << ": at " << t << " layer 1 still shows b";
            break;
          }
        }
        EXPECT_TRUE(d.errors.empty()) << what;
      }
}

// A looping playlist A on layer 2 whose stack runs x (2 s) there and z (1.8 s, fading out 0.1 s at
// its own end) on layer 1, two rounds a pass; x fades 0.3 s into what follows, so a round comes every
// 1.7 s and z, ending with that fade, fades from 1.6 s into its round while the next round brings z
// again at 1.7 s. That z plays its round: the fade ended the pass before it only, where it went on
// over the new z and ended it at 1.9 s, leaving layer 1 dark until the next pass; an after switch to
// y asked on that z, taken over its end, was dropped with it. Asked at 2.5 s, the switch waits for the
// pass of z then showing and takes over as it ends (its picture, or its fade out), holding layer 1
// against the round that came in meanwhile; the round after that takes layer 1 back.
TEST(ShowLayersAfter, AClipsOwnEndFadeAsItsStacksNextRoundComesInEndsTheOldPassOnly) {
  const char* json = R"({"media": {"two": {"path": "two.png", "duration": 2}, "most": {"path": "most.png", "duration": 1.8},
      "five": {"path": "five.png", "duration": 5}},
    "playlists": [
      {"id": "A", "layer": 2, "loop": true, "items": [
        {"id": "x", "media": "two", "group": "S", "transition": {"type": "fade", "ms": 300}},
        {"id": "z", "media": "most", "group": "S", "end": "fade_out", "end_fade_ms": 100}],
       "stacks": [{"id": "S", "after": "longest", "loops": 2}]},
      {"id": "B", "layer": 1, "items": [{"id": "y", "media": "five"}]}]})";
  struct Case {
    bool asked;  // the after switch to y, at 2.5 s
    When when;
    double y_from;  // y shows from here until the round at 5.1 s; z at all other times
  } cases[] = {{false, When::now, 0.0}, {true, When::after_playlist, 3.6}, {true, When::after_clip, 3.5}};
  for (const Case& c : cases)
    for (const double lead : {0.0, 0.05}) {
      const std::string what = std::string(!c.asked                          ? "no switch"
                                           : c.when == When::after_playlist ? "after the playlist"
                                                                            : "after the clip") +
                               ", lead " + std::to_string(lead);
      ShowDriver d(json, lead);
      ASSERT_TRUE(d.play_playlist("A", 2, 0.0)) << what;
      bool asked = false;
      const auto fine = [&](double at) {
        const double x = at - lead;
        if (x < 0.02) return true;
        if (asked && x > c.y_from + 0.02 && x < 5.1 - 0.02) return d.shows(1) == "y";
        if (asked && x > c.y_from - 0.02 && x < 5.1 + 0.02) return true;
        // Till then the switch waits, as the status says.
        return d.shows(1) == "z" && (!asked || x > 5.1 ||
                                     d.layers.layer(1).player.layer_status(at).get("pending").kind != JsonKind::null);
      };
      double t = 0.0;
      if (d.run_checking(t, 2.5, fine)) {
        if (c.asked) {
          ASSERT_TRUE(d.play_playlist("B", 1, t, c.when)) << what;
        }
        asked = c.asked;
        d.run_checking(t, 6.0, fine);
      }
      if (t < 6.0) ADD_FAILURE() << what << ": at " << t << " layer 1 shows \"" << d.shows(1) << "\"";
      EXPECT_TRUE(d.errors.empty()) << what;
    }
}

// Chain C plays A and then B, each a looping playlist of one 0.3 s round of its stack; nothing
// follows the chain. Asked after A's pass at 0.35, C plays A from 0.6 and B from 0.9, and the layer
// ends at 1.2 as the chain does. A late frame that carries the layer over B's round end ends it
// there too: B, which loops only outside a chain, does not play on by itself.
TEST(ShowLayersAfter, ALateFrameOverAChainsLastRoundEndsTheChain) {
  const char* json = R"({
    "media": {"long": {"path": "long.png", "duration": 2}},
    "playlists": [
      {"id": "A", "layer": 1, "loop": true, "items": [{"id": "a", "media": "long", "group": "S"},
        {"id": "a2", "media": "long", "group": "S"}], "stacks": [{"id": "S", "after": "seconds", "seconds": 0.3}]},
      {"id": "B", "layer": 1, "loop": true, "items": [{"id": "b", "media": "long", "group": "T"},
        {"id": "b2", "media": "long", "group": "T"}], "stacks": [{"id": "T", "after": "seconds", "seconds": 0.3}]}],
    "chains": [{"id": "C", "playlists": ["A", "B"]}]})";
  // The late frame: none (on time), within B's round, or past its end.
  for (const double late : {0.0, 1.05, 1.25, 1.5}) {
    const std::string what = late > 0 ? "a late frame at " + std::to_string(late) : std::string("on time");
    ShowDriver d(json);
    ASSERT_TRUE(d.play_playlist("A", 1, 0.0)) << what;
    int f = 0;
    for (; f < 21; ++f) d.layers.tick(f / 60.0);
    PlayCommand cmd;
    cmd.target = PlayTarget{TargetKind::chain, "C", ""};
    cmd.when = When::after_playlist;
    cmd.layer = 1;
    std::string error;
    ASSERT_TRUE(d.layers.play(cmd, f / 60.0, error)) << what << ": " << error;
    for (; f < 36; ++f) d.layers.tick(f / 60.0);
    if (late > 0) d.layers.tick(late);
    for (double t = std::max(late, f / 60.0); t < 1.8; t += 1.0 / 60) {
      if (t > late) d.layers.tick(t);
      PlayTarget shown;
      const bool plays = d.player(1)->plays() && d.player(1)->current_target(shown);
      if (t > 1.2 + 0.02 && plays) {
        ADD_FAILURE() << what << ": at " << t << " layer 1 still plays " << shown.id << " after chain C ended";
        break;
      }
      if (t < 1.2 - 0.02 && t > 0.62 && (!plays || shown.kind != TargetKind::chain)) {
        ADD_FAILURE() << what << ": at " << t << " layer 1 does not play chain C";
        break;
      }
    }
  }
}

}  // namespace
