// The layer status and resume point as the client reads them: exact JSON text in a fixed key
// order, and a resume point taken from one player that a fresh one plays on from.
#include <gtest/gtest.h>

#include "player_test_util.h"

namespace {

// Requests with an empty group id and drops the error text. The callers below ignore the result as
// well, so a refused request shows only in the checks that follow it. A test that needs a group,
// such as "G7", calls request_switch itself.
bool play(ProgramPlayer& p, const PlayTarget& target, double t, const Transition* tr = nullptr,
          When when = When::now) {
  std::string error;
  return p.request_switch(target, when, tr, t, error, "");
}

// Each case compares the whole status text, so a new key, a moved key or a different number format
// fails here even when the values are right.
TEST(LayerStatus, ExactTextInKeyOrder) {
  struct Case {
    const char* what;
    // A plain function pointer, so a setup lambda can capture nothing and must reach everything
    // through the player it is given.
    void (*setup)(ProgramPlayer&);
    double at;
    const char* json;
  } cases[] = {
      {"a new layer", [](ProgramPlayer&) {}, 0, R"({"state":"stopped","rev":3,"armed":0})"},
      {"a stopped layer with a switch in 1 s",
       [](ProgramPlayer& p) {
         ScheduledSwitch s;
         s.id = "s1";
         s.time = 10;
         s.target = {TargetKind::playlist, "P1", ""};
         p.set_switches({s});
       },
       9, R"({"state":"stopped","rev":3,"armed":1,"next_switch":{"id":"s1","in":1}})"},
      {"the second loop of a1",
       [](ProgramPlayer& p) { play(p, {TargetKind::playlist, "P1", ""}, 0); }, 4.5,
       R"({"state":"playing","rev":3,"armed":0,"source":{"kind":"playlist","id":"P1"},"playlist":"P1","item":"a1",)"
       R"("index":0,"loop":2,"loops":2,"pos":0.5,"length":4,"elapsed":4.5,"in":0,"file_s":0.5,"file_rate":1,)"
       R"("remaining":3.5,"next":{"playlist":"P1","item":"b1"}})"},
      {"half-way through the fade into c1",
       [](ProgramPlayer& p) { play(p, {TargetKind::playlist, "P1", "b1"}, 0); }, 1.5,
       R"({"state":"playing","rev":3,"armed":0,"source":{"kind":"playlist","id":"P1"},"playlist":"P1","item":"b1",)"
       R"("index":1,"loop":1,"loops":1,"pos":1.5,"length":2,"elapsed":1.5,"in":0,"file_s":1.5,"file_rate":1,)"
       R"("remaining":0.5,"fade":0.5,"incoming":{"playlist":"P1","item":"c1"}})"},
      {"paused in a chain with a switch pending after the playlist",
       [](ProgramPlayer& p) {
         play(p, {TargetKind::chain, "CH", ""}, 0);
         play(p, {TargetKind::playlist, "P3", ""}, 1, nullptr, When::after_playlist);
         // The pause at 2 freezes the clock, so the status read at 5 still has pos 2. Remaining is
         // 6: the 2 s left of this pass plus the 4 s of the second. The waiting P3 appears as
         // pending and does not replace b1 as next.
         p.pause(2);
       },
       5,
       R"({"state":"paused","rev":3,"armed":0,"source":{"kind":"chain","id":"CH"},"playlist":"P1","item":"a1",)"
       R"("index":0,"loop":1,"loops":2,"pos":2,"length":4,"elapsed":2,"in":0,"file_s":2,"file_rate":0,)"
       R"("remaining":6,"next":{"playlist":"P1","item":"b1"},"pending":{"kind":"playlist","id":"P3","when":"after_playlist"}})"},
      {"the last pass of a clip that loops twice, over",
       [](ProgramPlayer& p) {
         // Two passes of 4 s are over at 8. Read at 8.5, elapsed runs on while pos stays just
         // under the length, file_rate is 0 and next is "hold".
         std::string error;
         p.request_play_clip("P1", "a1", nullptr, 0, error);
       },
       8.5,
       R"({"state":"playing","rev":3,"armed":0,"source":{"kind":"clip","id":"P1"},"playlist":"P1","item":"a1",)"
       R"("index":0,"loop":2,"loops":2,"pos":3.999999,"length":4,"elapsed":8.5,"in":0,"file_s":3.999999,)"
       R"("file_rate":0,"remaining":0,"next":"hold"})"},
  };
  for (const Case& c : cases) {
    // A fresh player for each case, since a setup leaves plays, pauses and switches behind.
    ProgramPlayer p = player_for(show_program());
    c.setup(p);
    step(p, c.at);
    EXPECT_EQ(p.layer_status(c.at).to_string(), c.json) << c.what;
  }
}

TEST(LayerStatus, AFadeBlackEndIsDoneAndHoldsBlack) {
  Program program = show_program();
  // The reference writes into `program` itself, so the changed ending is there when the player is
  // built from it.
  Item& b3 = edit_item(program, "P3", "b3");
  b3.end = ItemEnd::fade_black;
  b3.end_fade = 0.5;
  ProgramPlayer p = player_for(program);
  play(p, {TargetKind::playlist, "P3", ""}, 0);
  step(p, 1.9);
  EXPECT_FALSE(p.layer_status(1.9).has("done"));
  EXPECT_EQ(p.layer_status(1.9).get("to_black").kind, JsonKind::null)
      << "a fade-black end darkens the picture, not the layer";
  step(p, 2.5);
  JsonValue status = p.layer_status(2.5);
  // Being done does not change the state: the layer still reports "playing", and only the done
  // flag and next tell that the item has run out.
  EXPECT_EQ(status.get("state").as_string(), "playing");
  EXPECT_TRUE(status.get("done").boolean);
  EXPECT_EQ(status.get("next").as_string(), "hold_black");
}

TEST(LayerStatus, AFadeToBlackReportsItsProgress) {
  ProgramPlayer p = player_for(show_program());
  play(p, {TargetKind::playlist, "P2", ""}, 0);
  // A fade of 2 s that begins at 1, so at 1.5 it has run 0.5 of 2, which is 0.25.
  p.request_black(2, 1);
  step(p, 1.5);
  EXPECT_EQ(p.layer_status(1.5).get("to_black").number, 0.25);
}

TEST(ResumePoint, ExactTextInKeyOrder) {
  ProgramPlayer p = player_for(show_program());
  EXPECT_EQ(p.resume_point(0).to_string(), R"({"state":"stopped"})");
  std::string error;
  ASSERT_TRUE(p.request_switch({TargetKind::chain, "CH", ""}, When::now, nullptr, 0, error, "G7"));
  // The two 4 s passes of a1 end at 8, so at 8.5 the point names b1 with 0.5 s elapsed. The group
  // given with the request comes back in the point.
  step(p, 8.5);
  EXPECT_EQ(p.resume_point(8.5).to_string(),
            R"({"state":"playing","source":"chain","chain":"CH","chain_pos":0,"playlist":"P1","item":"b1",)"
            R"("elapsed":0.5,"group":"G7"})");
  p.pause(8.5);
  // Asked 11.5 s after the pause, the point still gives the elapsed time of the pause, not of the
  // call.
  EXPECT_EQ(p.resume_point(20).get("state").as_string(), "paused");
  EXPECT_EQ(p.resume_point(20).get("elapsed").number, 0.5);
}

// The clip is playing, yet its point reads the same as that of a player that never started.
TEST(ResumePoint, ASingleClipIsNotResumed) {
  ProgramPlayer p = player_for(show_program());
  std::string error;
  ASSERT_TRUE(p.request_play_clip("P1", "b1", nullptr, 0, error));
  EXPECT_EQ(p.resume_point(1).to_string(), R"({"state":"stopped"})");
}

// The fade from b1 into c1 runs from 1 to 2. At 1.4 the outgoing b1 is still named; at exactly
// half-way, 1.5, it is already c1, with its own 0.5 s since the fade began.
TEST(ResumePoint, DuringACrossfadeItNamesTheSideThatIsPastHalfWay) {
  ProgramPlayer p = player_for(show_program());
  play(p, {TargetKind::playlist, "P1", "b1"}, 0);
  step(p, 1.4);
  EXPECT_EQ(p.resume_point(1.4).get("item").as_string(), "b1");
  step(p, 1.5);
  EXPECT_EQ(p.resume_point(1.5).get("item").as_string(), "c1");
  EXPECT_EQ(p.resume_point(1.5).get("elapsed").number, 0.5);
}

TEST(ResumePoint, TakenFromOnePlayerItPlaysOnInAFreshOne) {
  ProgramPlayer first = player_for(show_program());
  play(first, {TargetKind::chain, "CH", ""}, 0);
  step(first, 10.75);  // c1 0.75 s in (it came in with its fade at 9)
  JsonValue parsed;
  std::string error;
  // The point travels to the client and back as text.
  ASSERT_TRUE(json_parse(first.resume_point(10.75).to_string(), parsed, error)) << error;

  ProgramPlayer second = player_for(show_program());
  // The lead delays the start: a request at 500 starts at 500.05.
  second.set_command_lead(0.05);
  ASSERT_TRUE(second.request_resume_point(parsed, 500, error)) << error;
  Step s = step(second, 500.25);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].media, "C");
  // c1 started at 9, so the point taken at 10.75 carries 1.75 s. By 500.25 another 0.2 s has
  // played since 500.05, which gives 1.95.
  EXPECT_NEAR(s.pictures[0].position, 1.75 + 0.2, 1e-9);
  // It is still inside the chain: after c1 comes P2.
  s = step(second, 502.5);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].media, "B");
  EXPECT_EQ(second.layer_status(502.5).get("source").get("id").as_string(), "CH");
  // And its sound was planned for the same moment.
  AudioPlan plan;
  // A third player, because the plan is built straight after the request, with no step before it.
  ProgramPlayer third = player_for(show_program());
  third.set_command_lead(0.05);
  ASSERT_TRUE(third.request_resume_point(parsed, 500, error));
  third.build_audio_plan(500, plan);
  ASSERT_FALSE(plan.voices.empty());
  EXPECT_EQ(plan.voices.back().source, "c.mov");
  // A voice's start is the moment its file would have been at zero: 1.75 s before the picture
  // starts at 500.05, so 498.3.
  EXPECT_NEAR(plan.voices.back().start, 500.05 - 1.75, 1e-9);
}

// The error texts are compared exactly, so rewording one in the player means changing it here. A
// state that is no string is refused just as "stopped" is.
TEST(ResumePoint, Refusals) {
  struct Case {
    const char* point;
    const char* error;
  } cases[] = {
      {R"({"state": "stopped"})", "Nothing to resume"},
      {R"({"state": 1, "playlist": "P1"})", "Nothing to resume"},
      {R"({"state": "playing", "playlist": "gone", "item": "a1"})", "The playlist to resume is gone"},
      {R"({"state": "playing", "playlist": "DEAD", "item": "x"})", "Nothing to resume in that playlist"},
      {R"({"state": "playing", "source": "clip", "playlist": "P3", "item": "x3"})", "That clip cannot be played"},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    play(p, {TargetKind::playlist, "P2", ""}, 0);
    // Something must be playing and paused beforehand, otherwise a refused request that stopped or
    // resumed the layer would go unnoticed.
    p.pause(1);
    JsonValue point;
    std::string error;
    ASSERT_TRUE(json_parse(c.point, point, error));
    EXPECT_FALSE(p.request_resume_point(point, 2, error)) << c.point;
    EXPECT_EQ(error, c.error) << c.point;
    EXPECT_TRUE(p.is_paused()) << "a refused point changes nothing";
    EXPECT_EQ(p.current_slot()->item.id, "b2");
  }
}

// Elapsed time belongs to the item it was measured in, so it is dropped with the missing item:
// 0.25 s after the start at 10 the position is 0.25, not 1.75. The group is kept, as it does not
// depend on the item.
TEST(ResumePoint, AnItemThatIsGoneResumesTheFirstPlayableOneFromItsStart) {
  ProgramPlayer p = player_for(show_program());
  JsonValue point;
  std::string error;
  ASSERT_TRUE(json_parse(R"({"state": "playing", "source": "playlist", "playlist": "P3", "item": "vanished",
                             "elapsed": 1.5, "group": "G"})",
                         point, error));
  ASSERT_TRUE(p.request_resume_point(point, 10, error));
  Step s = step(p, 10.25);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].media, "B");
  EXPECT_NEAR(s.pictures[0].position, 0.25, 1e-9) << "not exact: elapsed is not applied";
  EXPECT_EQ(p.group_id(), "G");
}

}  // namespace
