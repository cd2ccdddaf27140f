// Stacks across layers: a small stand-in for the engine's share carries the leader's requests to
// the players beside it, as assignments, every frame.
#include <gtest/gtest.h>

#include "player_test_util.h"

namespace {

Program stack_program() {
  return program_from(R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
              "C": {"path": "c.mov", "duration": 3, "fps": 25}, "D": {"path": "d.mov", "duration": 1, "fps": 25}},
    "playlists": [{"id": "S", "items": [
      {"id": "intro", "media": "C"},
      {"id": "g1", "media": "A", "group": "G"}, {"id": "g2", "media": "B", "group": "G"},
      {"id": "g3", "media": "D", "group": "G"},
      {"id": "after", "media": "C"}]}]})");
}

// Layer i beside the leader plays item i of every stack the leader asks for. A clip whose leader
// shows no item of the clip's stack any more ends, as the engine ends it.
struct Stage {
  ProgramPlayer leader;
  std::vector<ProgramPlayer> beside;
  double fade = 0;
  Step leader_frame;
  std::vector<Step> beside_frames;

  explicit Stage(size_t followers, const Program& program = stack_program()) {
    leader = player_for(program);
    for (size_t i = 0; i < followers; ++i) beside.push_back(player_for(program));
    beside_frames.resize(followers);
  }

  void tick(double t) {
    leader_frame = step(leader, t);
    const std::vector<StackRequest> requests = leader.stack_requests(t);
    const PlayState* leads = leader.shown();
    for (size_t i = 0; i < beside.size(); ++i) {
      std::vector<StackAssignment> mine;
      for (const StackRequest& r : requests)
        if (r.items.size() > i + 1)
          mine.push_back({r.playlist, r.stack, r.items[i + 1], r.start, r.has_transition, r.transition, r.exit_fade});
      beside[i].take_stack_assignments(mine, t, fade, false, leader.is_paused());
      const PlayState* clip = beside[i].shown();
      if (leads && clip && !clip->group.empty() && leads->item.group != clip->group)
        beside[i].end_stack_clip(t, fade, false);
      beside[i].set_clip_ends_with_stack(true);
      beside_frames[i] = step(beside[i], t);
    }
  }
};

TEST(StackHarness, FollowersStartAtTheLeadersExactMomentAndFadeOutWhenItMovesOn) {
  Stage stage(2);
  stage.fade = 0.5;
  std::string error;
  // The playlist starts at an exact moment; its stack follows the 3 s intro.
  ASSERT_TRUE(stage.leader.queue_play({TargetKind::playlist, "S", ""}, nullptr, 0.37, "", error));
  for (double t = 0; t < 3.3; t += 1.0 / 60) stage.tick(t);
  // Announced ahead: both followers hold the stack clip queued for the leader's moment.
  for (ProgramPlayer& f : stage.beside) {
    ASSERT_EQ(f.queued_commands().size(), 1u);
    EXPECT_DOUBLE_EQ(f.queued_commands()[0].time, 3.37);
    EXPECT_FALSE(f.current_slot().has_value());
  }
  stage.tick(3.37);
  ASSERT_TRUE(stage.leader.current_slot().has_value());
  EXPECT_EQ(stage.leader.current_slot()->item.id, "g1");
  const double leader_start = stage.leader.current_slot()->start_engine;
  EXPECT_NEAR(leader_start, 3.37, 1e-9);
  const char* items[] = {"g2", "g3"};
  for (size_t i = 0; i < 2; ++i) {
    ProgramPlayer& f = stage.beside[i];
    ASSERT_TRUE(f.current_slot().has_value()) << i;
    EXPECT_EQ(f.current_slot()->item.id, items[i]);
    EXPECT_DOUBLE_EQ(f.current_slot()->start_engine, leader_start) << i;
  }
  stage.tick(3.5);
  ASSERT_EQ(stage.leader_frame.pictures.size(), 1u);
  for (const Step& s : stage.beside_frames) {
    ASSERT_EQ(s.pictures.size(), 1u);
    EXPECT_NEAR(s.pictures[0].position, stage.leader_frame.pictures[0].position, 1e-9);
  }
  // The shorter clips hold their last picture while the stack runs on.
  stage.tick(6.0);
  EXPECT_NEAR(stage.beside_frames[1].pictures.at(0).position, 1.0, 1e-5);
  EXPECT_TRUE(stage.leader.current_slot().has_value());
  EXPECT_EQ(stage.leader.current_slot()->item.id, "g1");
  EXPECT_LT(stage.leader.time_to_hand_over(6.0), 0) << "a playable item follows the stack";

  // The stack is over: the leader moves on and the clips beside it fade out over 0.5 s.
  ASSERT_TRUE(stage.leader.leave_stack(7.5));
  stage.tick(7.5);
  EXPECT_EQ(stage.leader.current_slot()->item.id, "after");
  stage.tick(7.75);
  for (const Step& s : stage.beside_frames) {
    ASSERT_EQ(s.pictures.size(), 1u);
    EXPECT_NEAR(s.master, 0.5, 1e-6);
  }
  stage.tick(8.1);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_TRUE(stage.beside_frames[i].pictures.empty()) << i;
    EXPECT_FALSE(stage.beside[i].current_slot() || stage.beside[i].incoming_slot()) << i;
    EXPECT_TRUE(stage.beside[i].take_ended_playlists().empty()) << "a clip beside a stack is no playlist end";
  }
  EXPECT_TRUE(stage.leader.stack_requests(8.1).empty());
}

// A looping playlist: stack G (g1, g2), then a 1 s item. The leader leaves the stack at 2 s; while
// the short item plays, the next pass already asks the follower for g2 from 3 s.
TEST(StackHarness, AClipEndsWhenItsLeaderLeavesTheStackAndTheNextPassStartsItAgain) {
  const Program looping = program_from(R"({"rev": 1,
    "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
              "D": {"path": "d.mov", "duration": 1, "fps": 25}},
    "playlists": [{"id": "L", "loop": true, "items": [
      {"id": "g1", "media": "A", "group": "G"}, {"id": "g2", "media": "B", "group": "G"},
      {"id": "short", "media": "D"}]}]})");
  struct Case {
    const char* what;
    double fade;
    double lead;   // the follower's command lead
    float master;  // the follower's master at 2.25 s; -1: it shows nothing
  };
  const std::vector<Case> cases = {
      {"ends at once", 0.0, 0.0, -1.0f},
      {"fades out", 0.5, 0.0, 0.5f},
      {"a fade that would begin after the next pass's clip starts is left out", 0.5, 1.2, 1.0f},
  };
  for (const Case& c : cases) {
    Stage stage(1, looping);
    stage.fade = c.fade;
    stage.beside[0].set_command_lead(c.lead);
    std::string error;
    ASSERT_TRUE(stage.leader.request_switch({TargetKind::playlist, "L", ""}, When::now, nullptr, 0, error, ""));
    for (double t = 0; t < 2.0; t += 0.02) stage.tick(t);
    ASSERT_TRUE(stage.leader.leave_stack(2.0)) << c.what;
    stage.tick(2.0);
    ASSERT_EQ(stage.leader.current_slot()->item.id, "short") << c.what;
    stage.tick(2.25);
    const Step& during = stage.beside_frames[0];
    if (c.master < 0) {
      EXPECT_TRUE(during.pictures.empty()) << c.what;
    } else {
      ASSERT_EQ(during.pictures.size(), 1u) << c.what;
      EXPECT_NEAR(during.master, c.master, 1e-6) << c.what;
    }
    stage.tick(2.75);
    if (c.lead == 0) {
      EXPECT_TRUE(stage.beside_frames[0].pictures.empty()) << c.what << ": over before the next pass";
    }
    for (double t = 3.0; t < 3.5; t += 0.02) stage.tick(t);
    stage.tick(3.5);
    ASSERT_EQ(stage.leader.current_slot()->item.id, "g1") << c.what;
    const ProgramPlayer& f = stage.beside[0];
    ASSERT_TRUE(f.current_slot().has_value()) << c.what;
    EXPECT_EQ(f.current_slot()->item.id, "g2") << c.what;
    EXPECT_NEAR(f.current_slot()->start_engine, 3.0, 1e-9) << c.what << ": from its own start";
    ASSERT_EQ(stage.beside_frames[0].pictures.size(), 1u) << c.what;
    EXPECT_NEAR(stage.beside_frames[0].pictures[0].position, 0.5, 1e-6) << c.what;
    EXPECT_NEAR(stage.beside_frames[0].master, 1.0, 1e-6) << c.what;
  }
}

TEST(StackHarness, AnAssignmentSeenAgainIsActedOnOnce) {
  Stage stage(1);
  std::string error;
  ASSERT_TRUE(stage.leader.request_switch({TargetKind::playlist, "S", "g2"}, When::now, nullptr, 0, error, ""));
  for (int i = 0; i < 30; ++i) stage.tick(i * 0.02);
  ProgramPlayer& f = stage.beside[0];
  ASSERT_TRUE(f.current_slot().has_value());
  EXPECT_EQ(f.current_slot()->item.id, "g2");
  EXPECT_EQ(f.current_slot()->serial, 1) << "started once, never restarted by the same assignment";
  EXPECT_EQ(PlayerInternals::taken_count(f), 1u);
}

TEST(StackHarness, AFollowerPausedWithItsLeaderStandsWhereTheLeaderStands) {
  Stage stage(1);
  std::string error;
  ASSERT_TRUE(stage.leader.request_switch({TargetKind::playlist, "S", "g1"}, When::now, nullptr, 0, error, ""));
  stage.tick(0);
  stage.tick(1.0);
  ProgramPlayer& f = stage.beside[0];
  ASSERT_TRUE(f.current_slot().has_value());
  PlayerInternals::current(f)->start += 0.03;  // the follower has slipped behind
  // The engine hands the leader's positions over, then both pause at the same moment.
  f.follow_positions(stage.leader.sources_in_use(1.2));
  EXPECT_FALSE(PlayerInternals::kept_positions(f).empty());
  stage.leader.pause(1.2);
  f.pause(1.2);
  EXPECT_TRUE(PlayerInternals::kept_positions(f).empty());
  Step l = step(stage.leader, 5);
  Step s = step(f, 5);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_NEAR(s.pictures[0].position, l.pictures.at(0).position, 1e-9);
  EXPECT_NEAR(s.pictures[0].position, 1.2, 1e-9);
  // A follower that is paused already takes the positions at once.
  PlayerInternals::current(f)->start -= 0.5;
  f.follow_positions(stage.leader.sources_in_use(5));
  EXPECT_NEAR(step(f, 6).pictures.at(0).position, 1.2, 1e-9);
}

// The leader stands paused in the intro and the operator steps on into the stack: the clips beside
// it join the stack paused on their first frame, whether or not they were paused with the leader.
TEST(StackHarness, ClipsThatJoinAPausedLeaderStartPaused) {
  for (bool followers_paused : {false, true}) {
    Stage stage(2);
    std::string error;
    ASSERT_TRUE(stage.leader.request_switch({TargetKind::playlist, "S", ""}, When::now, nullptr, 0, error, ""));
    stage.tick(0);
    stage.tick(1.0);
    stage.leader.pause(1.0);
    if (followers_paused)
      for (ProgramPlayer& f : stage.beside) f.pause(1.0);
    stage.tick(1.5);
    ASSERT_TRUE(stage.leader.request_next(1.5, error, nullptr)) << error;
    stage.tick(1.5);
    ASSERT_EQ(stage.leader.current_slot()->item.id, "g1");
    ASSERT_TRUE(stage.leader.is_paused());
    for (double t : {1.5, 2.0, 4.0}) {
      stage.tick(t);
      for (size_t i = 0; i < 2; ++i) {
        const ProgramPlayer& f = stage.beside[i];
        EXPECT_TRUE(f.is_paused()) << followers_paused << " " << t << " " << i;
        ASSERT_EQ(stage.beside_frames[i].pictures.size(), 1u) << followers_paused << " " << t << " " << i;
        EXPECT_NEAR(stage.beside_frames[i].pictures[0].position, 0.0, 1e-9) << followers_paused << " " << t << " " << i;
      }
    }
    // They play on with the leader, in step with it.
    stage.leader.resume(5.0);
    for (ProgramPlayer& f : stage.beside) f.resume(5.0);
    stage.tick(5.5);
    for (const Step& s : stage.beside_frames) {
      ASSERT_EQ(s.pictures.size(), 1u);
      EXPECT_NEAR(s.pictures[0].position, stage.leader_frame.pictures.at(0).position, 1e-9);
      EXPECT_NEAR(s.pictures[0].position, 0.5, 1e-9);
    }
  }
}

TEST(StackRequests, OnlyTheLeaderAsksAndNotTwiceForTheSameMoment) {
  ProgramPlayer p = player_for(stack_program());
  std::string error;
  ASSERT_TRUE(p.request_play_clip("S", "g1", nullptr, 0, error));
  EXPECT_TRUE(p.stack_requests(0).empty()) << "a clip played on its own leads no stack";
  ASSERT_TRUE(p.request_switch({TargetKind::playlist, "S", "g1"}, When::now, nullptr, 1, error, ""));
  std::vector<StackRequest> list = p.stack_requests(1);
  ASSERT_EQ(list.size(), 1u);
  p.add_stack_request(*p.current_slot(), p.current_slot()->start_engine + 5e-7, false, Transition{}, list);
  EXPECT_EQ(list.size(), 1u);
  PlayState g2;
  ASSERT_TRUE(p.start_item(TargetKind::playlist, "", 0, p.own_program().playlists[0], 2, g2));
  p.add_stack_request(g2, 9, false, Transition{}, list);
  EXPECT_EQ(list.size(), 1u) << "only the stack's first member asks";
}

}  // namespace
