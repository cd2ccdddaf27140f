// Schedules of tens of thousands of switches due at once: fired in their order with the outcome a
// few would have, in time that grows with their count.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "player_test_util.h"
#include "tests/cpu_time.h"

namespace {

double moment(double from, size_t i) { return from + 0.0001 * static_cast<double>(i / 4 + 1); }

// A play of P2 at `from` (or a stop just after it), then `count` fades to black after the clip, four to
// a moment, within half a second of it for 20,000.
std::vector<ScheduledSwitch> long_schedule(size_t count, double from, bool stop_first = false) {
  std::vector<ScheduledSwitch> list;
  if (stop_first)
    list.push_back(scheduled_switch("stop", from + 0.00005, {TargetKind::stop, "", ""}, When::now));
  else
    list.push_back(scheduled_switch("play", from, {TargetKind::playlist, "P2", ""}, When::now));
  for (size_t i = 0; i < count; ++i)
    list.push_back(scheduled_switch("black" + std::to_string(i), moment(from, i), {TargetKind::black, "", ""},
                                    When::after_clip));
  return list;
}

TEST(LongSchedule, DueSwitchesQueueInTheirOrderBehindEarlierCommandsAndApplyAsFewWould) {
  const size_t n = 20000;
  ProgramPlayer p = player_for(show_program());
  QueuedCommand pause;
  pause.type = CommandType::pause;
  pause.time = moment(10, 10000);  // the moment of black10000 to black10003, queued before them
  p.queue_command(pause);
  p.set_switches(long_schedule(n, 10));
  step(p, 9.5);  // all due within the look-ahead, none applied yet
  EXPECT_TRUE(p.held_switches().empty());
  EXPECT_EQ(p.fired_count(), 2000u);
  EXPECT_EQ(p.armed_count(), n + 1);
  const auto& queue = p.queued_commands();
  ASSERT_EQ(queue.size(), n + 2);
  EXPECT_EQ(queue[0].switch_id, "play");
  EXPECT_EQ(queue[0].type, CommandType::play);
  for (size_t i = 0; i < n; ++i) {
    const QueuedCommand& c = queue[1 + i + (i >= 10000 ? 1 : 0)];
    ASSERT_EQ(c.switch_id, "black" + std::to_string(i));
    ASSERT_EQ(c.type, CommandType::arm_switch) << "a play is queued ahead of it";
    ASSERT_EQ(c.time, moment(10, i));
  }
  EXPECT_EQ(queue[10001].type, CommandType::pause);
  EXPECT_TRUE(std::is_sorted(queue.begin(), queue.end(),
                             [](const QueuedCommand& a, const QueuedCommand& b) { return a.time < b.time; }));

  step(p, 11);
  EXPECT_TRUE(p.queued_commands().empty());
  ASSERT_NE(p.shown(), nullptr);
  EXPECT_EQ(p.shown()->playlist, "P2");
  EXPECT_TRUE(p.is_paused());
  ASSERT_TRUE(p.armed_switch().has_value());
  EXPECT_EQ(p.armed_switch()->target.kind, TargetKind::black);
  EXPECT_EQ(p.armed_switch()->when, When::after_clip);
  EXPECT_TRUE(p.take_messages().empty());

  // Sent again, the fired and the forgotten stay gone; moved on by ten seconds, all are new.
  p.set_switches(long_schedule(n, 10));
  EXPECT_TRUE(p.held_switches().empty());
  p.set_switches(long_schedule(n, 20));
  EXPECT_EQ(p.held_switches().size(), n + 1);
}

// One layer firing 20,000 switches does the work of ten layers firing 2,000 each, not ten times it: armed behind a
// queued play, and armed over a playing layer that a stop then ends, so that each is carried out at once. Best of
// three runs of processor time each, with a factor no loaded machine reaches while the square of the count is an
// order of magnitude slower. The one layer's queue takes blocks of tens of megabytes at once, which would otherwise
// come anew from the system every run while the ten layers' smaller ones are reused: freed memory is kept.
TEST(LongSchedule, FiringGrowsWithTheNumberOfSwitches) {
  keep_freed_memory();
  for (const bool stop_first : {false, true}) {
    auto seconds_to_fire = [stop_first](size_t layers, size_t each) {
      std::vector<ProgramPlayer> players(layers, player_for(show_program()));
      std::string error;
      for (ProgramPlayer& p : players) {
        if (stop_first) {
          EXPECT_TRUE(p.request_switch({TargetKind::playlist, "P2", ""}, When::now, nullptr, 1, error, ""));
        }
        step(p, 2);
        p.set_switches(long_schedule(each, 10, stop_first));
      }
      // All are fired before any is applied, so that the ten hold as many commands at once as the one.
      const double start = cpu_seconds();
      for (ProgramPlayer& p : players) step(p, 9.5);
      for (ProgramPlayer& p : players) step(p, 11);
      const double seconds = cpu_seconds() - start;
      for (ProgramPlayer& p : players) {
        EXPECT_TRUE(p.queued_commands().empty());
        EXPECT_EQ(p.plays(), !stop_first);
      }
      return seconds;
    };
    seconds_to_fire(1, 20000);  // the heap grows to its size once, outside the measurement
    double one_best = 1e9, ten_best = 1e9;
    for (int run = 0; run < 3; ++run) {
      ten_best = std::min(ten_best, seconds_to_fire(10, 2000));
      one_best = std::min(one_best, seconds_to_fire(1, 20000));
    }
    EXPECT_LT(one_best, 4.0 * ten_best) << (stop_first ? "stop first: " : "play first: ") << "one layer " << one_best
                                        << " s, ten layers " << ten_best << " s";
  }
}

}  // namespace
