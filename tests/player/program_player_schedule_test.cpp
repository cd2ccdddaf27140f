// Schedules of tens of thousands of switches due at once: fired in their order with the outcome a
// few would have, in time that grows with their count. A schedule handed again to a layer that fired
// part of it already, held in place, holds what a copy of it would.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <numeric>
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

// The places of `list` as a layer holds them: those without a valid time first, then by time, equal
// times in list order.
std::shared_ptr<const std::vector<uint32_t>> held_order(const std::vector<ScheduledSwitch>& list) {
  std::vector<uint32_t> order(list.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    const bool fa = std::isfinite(list[a].time), fb = std::isfinite(list[b].time);
    return fa != fb ? fb : fa && list[a].time < list[b].time;
  });
  return std::make_shared<const std::vector<uint32_t>>(std::move(order));
}

std::string held_text(const ProgramPlayer& p) {
  std::string out;
  for (const ScheduledSwitch& s : p.held_switches()) {
    char at[32];
    std::snprintf(at, sizeof at, "%g", s.time);
    out += " " + s.id + "@" + at + (s.has_transition && s.transition.fade ? "~" : "");
  }
  return out;
}

std::string queue_text(const ProgramPlayer& p) {
  std::string out;
  for (const QueuedCommand& c : p.queued_commands())
    out += " " + c.switch_id + "@" + std::to_string(c.time) + "/" + std::to_string(int(c.type));
  return out;
}

// A layer that fired or queued switches and is handed the schedule again holds it in place, and
// holds, tells and fires what a copy of it gave: the switches fired at their moment (within two
// seconds, by id), queued at a later moment (a stop at the end of a fade over), or older than what
// the fired log still remembers are left out; each without a valid time is told, in its order. An
// arming change reaches the held switches near the present and the far ones alike.
TEST(LongSchedule, AScheduleSentAgainAfterSwitchesFiredIsHeldInPlaceAsACopyWouldBe) {
  auto end_of_p1 = [](const std::string& id, double t) {
    return scheduled_switch(id, t, {TargetKind::end, "P1", "playlist"});
  };
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  std::vector<ScheduledSwitch> forgotten;  // the first is forgotten by the bounded fired log
  for (int i = 0; i <= 2000; ++i) forgotten.push_back(end_of_p1("f" + std::to_string(i), 1.0 + 0.001 * i));
  ScheduledSwitch fade_over = end_of_p1("e", 10.5);  // queued as a stop at 13.5
  fade_over.has_transition = true;
  fade_over.transition = Transition{true, 3.0, true};
  struct Case {
    const char* name;
    std::vector<ScheduledSwitch> fired;  // fired at 10 while P1 plays
    std::vector<ScheduledSwitch> sent;
    const char* held;
    size_t told;  // switches without a valid time
  };
  const Case cases[] = {
      {"nothing fired", {}, {end_of_p1("a", 9), end_of_p1("b", nan), end_of_p1("a", 30)}, " a@9 a@30", 1},
      {"a switch fired at its moment",
       {end_of_p1("a", 9)},
       {end_of_p1("a", 9.5), end_of_p1("a", 10.9), end_of_p1("b", 10.9), end_of_p1("a", 11), end_of_p1("a", 12),
        end_of_p1("b", 30)},
       " b@10.9 a@11 a@12 b@30", 0},
      {"other ids at the moment of a fired one",
       {end_of_p1("a", 9)},
       {end_of_p1("b", 9), end_of_p1("a", 9), end_of_p1("c", 9), end_of_p1("a", 40)},
       " b@9 c@9 a@40", 0},
      {"what the fired log forgot",
       forgotten,
       {end_of_p1("f0", 1.0), end_of_p1("g", 1.0), end_of_p1("g", 1.0005), end_of_p1("f1", 1.001),
        end_of_p1("f2000", 3.0), end_of_p1("f2000", 5.0), end_of_p1("g", 40)},
       " g@1.0005 f2000@5 g@40", 0},
      {"a switch queued later than its moment",
       {fade_over},
       {end_of_p1("e", 10.5), end_of_p1("f", 13.5), end_of_p1("e", 15.4), end_of_p1("e", 15.6), end_of_p1("e", 50)},
       " f@13.5 e@15.6 e@50", 0},
      {"switches without a valid time",
       {end_of_p1("a", 9)},
       {end_of_p1("n1", nan), end_of_p1("a", 9), end_of_p1("n2", inf), end_of_p1("b", 20), end_of_p1("n3", -inf),
        end_of_p1("a", 10)},
       " b@20", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramPlayer copied = player_for(show_program()), shared = player_for(show_program());
    for (ProgramPlayer* p : {&copied, &shared}) {
      std::string error;
      ASSERT_TRUE(p->request_switch({TargetKind::playlist, "P1", ""}, When::now, nullptr, 0, error, "")) << error;
      step(*p, 1);
      p->set_switches(c.fired);
      step(*p, 10);
      ASSERT_TRUE(p->take_messages().empty());
    }
    std::vector<ScheduledSwitch> sent = c.sent;
    copied.set_switches(sent);
    shared.share_switches(sent, held_order(sent));
    EXPECT_EQ(shared.held_switches().shared_list(), &sent);
    EXPECT_EQ(held_text(copied), c.held);
    EXPECT_EQ(held_text(shared), c.held);
    const std::vector<std::string> told = copied.take_messages();
    EXPECT_EQ(told.size(), c.told);
    EXPECT_EQ(shared.take_messages(), told);
    EXPECT_EQ(shared.armed_count(), copied.armed_count());

    // Arming makes the nearest and the furthest held switch fade, in place for the shared list.
    const size_t held = shared.held_switches().size();
    for (const size_t i : {size_t(0), held - 1}) {
      const ScheduledSwitch& s = shared.held_switches()[i];
      auto in_list = std::find_if(sent.begin(), sent.end(),
                                  [&](const ScheduledSwitch& x) { return x.id == s.id && x.time == s.time; });
      ASSERT_NE(in_list, sent.end());
      in_list->has_transition = true;
      in_list->transition = Transition{true, 1.0, false};
      copied.update_switch(*in_list);
      shared.update_switch(*in_list);
    }
    EXPECT_EQ(held_text(shared), held_text(copied));
    EXPECT_NE(held_text(shared), c.held);
    for (const double t : {11.0, 13.0, 16.0, 60.0}) {
      step(copied, t);
      step(shared, t);
      EXPECT_EQ(held_text(shared), held_text(copied)) << "at " << t;
      EXPECT_EQ(queue_text(shared), queue_text(copied)) << "at " << t;
      EXPECT_EQ(shared.fired_count(), copied.fired_count()) << "at " << t;
      EXPECT_EQ(shared.take_messages(), copied.take_messages()) << "at " << t;
    }
  }
}

}  // namespace
