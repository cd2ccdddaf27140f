// Messages made ready beside the run loop: a schedule prepared there and taken at a frame's boundary
// leaves the layers exactly as the whole schedule handed out on the loop did; a refused message
// changes nothing of what later messages are prepared against; messages come out in their order.
#include "server/message_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "server/layer_seating.h"
#include "server/layer_targets.h"
#include "server/show_layers.h"
#include "server/switch_arming.h"
#include "server/unix_time.h"
#include "show/program_player.h"
#include "tests/server/json_test_util.h"

namespace {

const char* kShow = R"({
  "media": {"m": {"path": "m.png", "duration": 30}},
  "playlists": [
    {"id": "P", "layer": 2, "items": [{"id": "p", "media": "m"}]},
    {"id": "Q", "layer": 5, "items": [{"id": "q", "media": "m"}]},
    {"id": "R", "layer": 3, "items": [{"id": "r", "media": "m"}, {"id": "rz", "media": "m", "effects": {"zoom": 2}}]},
    {"id": "S", "layer": 4, "items": [{"id": "s1", "media": "m", "group": "st"}, {"id": "s2", "media": "m", "group": "st"}],
     "stacks": [{"id": "st"}]}],
  "chains": [{"id": "C", "playlists": ["R", "P"]}]
})";

// The same show with P and Q placed elsewhere.
const char* kMovedShow = R"({
  "media": {"m": {"path": "m.png", "duration": 30}},
  "playlists": [
    {"id": "P", "layer": 7, "items": [{"id": "p", "media": "m"}]},
    {"id": "Q", "layer": 1, "items": [{"id": "q", "media": "m"}]}]
})";

Program program_from(const std::string& text) {
  Program program;
  std::string error;
  EXPECT_TRUE(parse_program(parse(text), program, error)) << error;
  return program;
}

// The layers' side of the engine: players by layer number and the schedule, taken either the way the
// loop took a whole schedule, or prepared beside it and moved in.
struct Layers {
  const Program& program;
  std::map<int32_t, ProgramPlayer> players;
  SwitchSchedule schedule;
  std::vector<std::string> messages;

  explicit Layers(const Program& p, const std::vector<int32_t>& existing) : program(p) {
    for (int32_t n : existing) players[n].set_program(program, -1.0);
  }

  void make_placed_layers() {
    for (int32_t n : schedule.distribution().placed_layers())
      if (!players.count(clamp_layer(n))) players[clamp_layer(n)].set_program(program, -1.0);
  }

  void take_whole(std::vector<ScheduledSwitch> list, double engine_now, double unix_now) {
    for (ScheduledSwitch& s : list) s.time = unix_to_engine_time(s.time, engine_now, unix_now);
    schedule.replace(std::move(list), program);
    make_placed_layers();
    for (auto& [n, p] : players) p.set_switches(schedule.distribution().for_layer(n));
  }

  void take_prepared(std::vector<ScheduledSwitch> list, double engine_now, double unix_now) {
    PreparedSchedule prepared = prepare_schedule(std::move(list), program, 0);
    shift_to_engine_time(prepared, engine_now, unix_now);
    schedule.take_prepared(prepared);
    make_placed_layers();
    for (auto& [n, p] : players) {
      auto own = prepared.layer_lists.find(n);
      std::deque<ScheduledSwitch> copy;
      p.take_switches(own != prepared.layer_lists.end() ? own->second.switches : (copy = prepared.everywhere.switches));
    }
  }

  void step(double t) {
    for (auto& [n, p] : players) {
      std::vector<Picture> pictures;
      std::vector<PreloadRequest> preloads;
      float master = 1.0f;
      p.step_frame(t, pictures, master, preloads);
      for (std::string& m : p.take_messages()) messages.push_back(std::to_string(n) + ": " + m);
    }
  }

  // What each layer holds and queued, the messages, and what arming at t changes.
  std::string text(double t) {
    std::string out;
    for (auto& [n, p] : players) {
      out += "layer " + std::to_string(n) + ":";
      for (const ScheduledSwitch& s : p.held_switches()) out += " " + s.id + "@" + std::to_string(s.time);
      out += " | queued:";
      for (const QueuedCommand& c : p.queued_commands()) out += " " + c.switch_id + "@" + std::to_string(c.time);
      out += "\n";
    }
    for (const std::string& m : messages) out += m + "\n";
    std::vector<LayerView> views;
    for (auto& [n, p] : players) {
      LayerView v;
      v.number = n;
      v.plays = p.plays() && p.current_target(v.target);
      v.shown_item = p.current_item_id();
      views.push_back(std::move(v));
    }
    out += schedule.fade_near(t) ? "fade near:" : "no fade near:";
    for (const ScheduledSwitch* s : schedule.arm(t, program, views)) out += " " + s->id;
    return out;
  }
};

// A time as the client writes it, to the last digit.
std::string json_number(double value) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

ScheduledSwitch make_switch(std::mt19937& random, int i, double base) {
  static const PlayTarget kTargets[] = {
      {TargetKind::playlist, "P", ""}, {TargetKind::playlist, "Q", ""}, {TargetKind::chain, "C", ""},
      {TargetKind::end, "Q", "playlist"}, {TargetKind::end, "P", "playlist"}, {TargetKind::black, "", ""},
      {TargetKind::stop, "", ""}, {TargetKind::clip, "S", "s2"}, {TargetKind::playlist, "gone", ""}};
  ScheduledSwitch s;
  s.id = "s" + std::to_string(random() % 12);  // ids come again, as a client's do
  s.target = kTargets[random() % (sizeof kTargets / sizeof kTargets[0])];
  // Times a hair apart around a few moments: a large shift puts some of them on the same engine time.
  s.time = base + double(random() % 6) + 1e-13 * double(random() % 4);
  if (random() % 40 == 0) s.time = std::numeric_limits<double>::infinity();
  if (random() % 3 == 0) {
    s.has_transition = true;
    s.transition = Transition{random() % 2 == 0, 0.5, random() % 2 == 0};
  }
  (void)i;
  return s;
}

// Plays `target` at `t` on each layer of `numbers` (0: the layer its content asks for).
void play_on(ShowLayers& layers, const PlayTarget& target, const std::vector<long long>& numbers, double t) {
  for (const long long n : numbers) {
    PlayCommand play;
    play.target = target;
    play.layer = n;
    std::string error;
    ASSERT_TRUE(layers.play(play, t, error)) << error;
  }
}

}  // namespace

// A schedule prepared beside the loop, shifted to engine time and moved in leaves every layer holding,
// queuing and reporting what the whole schedule handed out on the loop left, frame by frame, also
// when the layers had fired part of an earlier schedule, and when the shift put switches a hair apart
// on one engine time. Seeded cases; a failing seed stays as a fixed case.
TEST(PreparedSchedule, LayersEndAsWhenTheWholeScheduleWasHandedOutOnTheLoop) {
  const Program program = program_from(kShow);
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    std::mt19937 random(seed);
    const std::vector<int32_t> existing = {1, int32_t(2 + random() % 5)};
    // A small shift keeps the times apart; a large one from small client times merges some.
    const double unix_now = random() % 2 ? 1.7e9 : 3.0;
    const double engine_now = random() % 2 ? 20.0 : 5.0e6;
    Layers whole(program, existing), prepared(program, existing);
    for (int round = 0; round < 2; ++round) {
      std::vector<ScheduledSwitch> list;
      const int count = int(random() % 25);
      for (int i = 0; i < count; ++i) list.push_back(make_switch(random, i, unix_now + 0.5 + 3.0 * round));
      whole.take_whole(list, engine_now, unix_now);
      prepared.take_prepared(list, engine_now, unix_now);
      for (int frame = 0; frame < 12; ++frame) {
        const double t = engine_now + 3.0 * round + 0.5 * frame;
        whole.step(t);
        prepared.step(t);
        ASSERT_EQ(prepared.text(t), whole.text(t)) << "seed " << seed << " round " << round << " frame " << frame;
      }
    }
  }
}

// The shift can only merge times, never reorder them: switches a hair apart in reverse list order
// meet on one engine time and are put back in list order, as a player sorts a whole list.
TEST(PreparedSchedule, SwitchesMetOnOneEngineTimeStandInListOrder) {
  const Program program = program_from(kShow);
  std::vector<ScheduledSwitch> list(3);
  const double times[] = {10.0 + 3e-15, 10.0, 10.0 + 1e-15};
  for (size_t i = 0; i < list.size(); ++i) {
    list[i].id = "e" + std::to_string(i);
    list[i].time = times[i];
    list[i].target = PlayTarget{TargetKind::end, "Q", "playlist"};
  }
  PreparedSchedule prepared = prepare_schedule(list, program, 0);
  ASSERT_EQ(prepared.layer_lists.at(5).switches[0].id, "e1");  // apart still, by time
  shift_to_engine_time(prepared, 1.0e7, 0.0);
  std::vector<std::string> ids;
  for (const ScheduledSwitch& s : prepared.layer_lists.at(5).switches) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"e0", "e1", "e2"}));
  std::vector<uint32_t> ends = prepared.times.ends;
  EXPECT_EQ(ends, (std::vector<uint32_t>{0, 1, 2}));
}

// What later messages are prepared against moves only with a program the engine will take: a
// message that is not JSON, a refused program and a refused schedule leave it as it was, and each
// carries the refusal the loop replies with.
TEST(MessagePreparer, ARefusedMessageChangesNothingLaterMessagesArePreparedAgainst) {
  MessagePreparer preparer;
  const std::string schedule =
      R"({"cmd":"schedule","id":9,"switches":[{"id":"a","at":1,"target":{"kind":"playlist","id":"P"}}]})";
  auto layers_of = [&](const std::string& text) {
    PreparedMessage m = preparer.prepare(text, 1);
    EXPECT_TRUE(m.readable && m.read_ok);
    std::vector<int32_t> numbers = m.schedule.placement.placed;
    numbers.push_back(static_cast<int32_t>(m.program_serial));
    return numbers;
  };
  // Before any program: a missing playlist is on layer 1, placed by the empty program (0).
  EXPECT_EQ(layers_of(schedule), (std::vector<int32_t>{1, 0}));

  PreparedMessage taken = preparer.prepare(std::string(R"({"cmd":"program","id":1,"program":)") + kShow + "}", 1);
  ASSERT_TRUE(taken.read_ok) << taken.read_error;
  EXPECT_EQ(taken.program_serial, 1u);
  EXPECT_EQ(taken.program.program.playlists.size(), 4u);
  EXPECT_EQ(taken.message.to_string(), R"({"id":1,"cmd":"program"})");
  EXPECT_EQ(layers_of(schedule), (std::vector<int32_t>{2, 1}));

  struct Refused {
    const char* text;
    bool readable;
  };
  const Refused refused[] = {
      {R"({"cmd":"program","program":)", false},
      {R"({"cmd":"program","id":2,"program":[{"playlists":[]}]})", true},
      {R"({"cmd":"program","id":3,"program":"not a program"})", true},
  };
  for (const Refused& r : refused) {
    PreparedMessage m = preparer.prepare(r.text, 1);
    EXPECT_EQ(m.readable, r.readable) << r.text;
    JsonValue json;
    std::string parse_error;
    EXPECT_EQ(json_parse(r.text, json, parse_error), r.readable);
    EXPECT_EQ(m.parse_error, parse_error) << r.text;
    if (!r.readable) continue;
    ProgramCommand read;
    std::string read_error;
    EXPECT_FALSE(read_command(json, read, read_error)) << r.text;
    EXPECT_FALSE(m.read_ok) << r.text;
    EXPECT_EQ(m.read_error, read_error) << r.text;
    EXPECT_EQ(m.message.get("id").to_string(), json.get("id").to_string());
  }
  EXPECT_EQ(layers_of(schedule), (std::vector<int32_t>{2, 1}));

  ASSERT_TRUE(preparer.prepare(std::string(R"({"cmd":"program","program":)") + kMovedShow + "}", 1).read_ok);
  EXPECT_EQ(layers_of(schedule), (std::vector<int32_t>{7, 2}));
}

// A program places the last schedule read again beside the loop, numbered with that schedule, so
// that the loop uses it only while that schedule is the one in place.
TEST(MessagePreparer, AProgramPlacesTheLastScheduleAgain) {
  MessagePreparer preparer;
  const std::string program = R"({"cmd":"program","program":)";
  PreparedMessage first = preparer.prepare(program + kShow + "}", 1);
  EXPECT_EQ(first.schedule_serial, 0u);
  EXPECT_TRUE(first.held_schedule.switches.empty() && first.held_schedule.layer_lists.empty());

  PreparedMessage schedule = preparer.prepare(
      R"({"cmd":"schedule","switches":[{"id":"a","at":1,"target":{"kind":"end","id":"P","item":"playlist"}},
          {"id":"b","at":2,"target":{"kind":"black"}},{"id":"c","at":3,"target":{"kind":"playlist","id":"Q"}}]})", 1);
  EXPECT_EQ(schedule.schedule_serial, 1u);
  PreparedMessage moved = preparer.prepare(program + kMovedShow + "}", 1);
  EXPECT_EQ(moved.schedule_serial, 1u);
  const SwitchPlacement fresh = place_switches(program_from(kMovedShow), schedule.schedule.switches);
  EXPECT_EQ(moved.held_schedule.placement.everywhere, fresh.everywhere);
  EXPECT_EQ(moved.held_schedule.placement.by_layer, fresh.by_layer);
  EXPECT_EQ(moved.held_schedule.placement.placed, fresh.placed);
  EXPECT_EQ(moved.held_schedule.placement.by_layer.at(7), (std::vector<size_t>{0}));
  EXPECT_EQ(moved.held_schedule.layer_lists.at(7).switches.front().id, "a");
}

// Messages come out whole, in the order they went in, each with its connection, whatever each costs
// to prepare: a long schedule does not let the short messages behind it overtake it.
TEST(MessageIntake, MessagesComeOutInTheirOrderWithTheirConnection) {
  std::string long_schedule = R"({"cmd":"schedule","id":"long","switches":[)";
  for (int i = 0; i < 20000; ++i)
    long_schedule += (i ? "," : "") + std::string(R"({"id":"e)") + std::to_string(i) + R"(","at":)" +
                     std::to_string(1000 + i) + R"(,"target":{"kind":"end","id":"P","item":"playlist"}})";
  long_schedule += "]}";
  const std::vector<std::pair<std::string, uint64_t>> sent = {
      {R"({"cmd":"hello","id":1})", 3}, {long_schedule, 3},  {R"({"cmd":"status","id":2})", 3},
      {"not json", 3},                  {R"({"cmd":"outputs","id":3,"outputs":[]})", 4},
      {R"({"cmd":"quit","id":4})", 4}};
  MessageIntake intake;
  for (const auto& [text, connection] : sent) intake.push(text, connection);
  std::vector<PreparedMessage> taken;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (taken.size() < sent.size() && std::chrono::steady_clock::now() < deadline) {
    PreparedMessage m;
    if (intake.take(m)) {
      taken.push_back(std::move(m));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(taken.size(), sent.size());
  EXPECT_FALSE(intake.busy());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(taken[i].connection, sent[i].second) << i;
    JsonValue json;
    std::string error;
    ASSERT_EQ(taken[i].readable, json_parse(sent[i].first, json, error)) << i;
    if (taken[i].readable) {
      EXPECT_EQ(taken[i].message.get("id").to_string(), json.get("id").to_string()) << i;
    }
  }
  EXPECT_EQ(taken[1].schedule.switches.size(), 20000u);
  EXPECT_EQ(taken[1].schedule.layer_lists.at(1).switches.size(), 20000u);
  for (PreparedMessage& m : taken) intake.discard(std::move(m));
}

// A new program reaches every layer as the show's one copy, also a layer that held a copy of its own
// since a medium failed on it; and every program the layers held before is handed back, its last
// holder the list of what was replaced, so that none of them is freed between two frames. A medium
// that fails afterwards is marked on its own layer alone, as before.
TEST(ShowLayersProgram, ANewProgramIsSharedByTheLayersAndTheOldOnesAreHandedBack) {
  ShowLayers layers{[](const std::string&) {}, [](const std::string&) {}};
  layers.take_new_program(program_from(kShow), 0.0);
  for (int32_t n = 1; n <= 8; ++n) layers.layer(n);
  layers.layer(3).player.media_failed("m", "m is gone", 0.0);
  ASSERT_FALSE(layers.layer(3).player.own_program().media.at("m").playable);
  ASSERT_TRUE(layers.layer(4).player.own_program().media.at("m").playable);
  std::vector<const Program*> held = {&layers.program()};
  for (ShowLayer* l : layers.all()) held.push_back(&l->player.own_program());

  std::vector<std::shared_ptr<const void>> replaced;
  layers.take_new_program(program_from(kMovedShow), 1.0, replaced);
  for (ShowLayer* l : layers.all())
    EXPECT_EQ(&l->player.own_program(), &layers.program()) << "layer " << l->number << " copied the program";
  for (const Program* old : held) {
    bool handed_back = false;
    for (const std::shared_ptr<const void>& r : replaced)
      handed_back = handed_back || (r.get() == old && r.use_count() == 1);
    EXPECT_TRUE(handed_back) << "a program the layers held would be freed on the loop";
  }

  layers.layer(4).player.media_failed("m", "m is gone", 2.0);
  EXPECT_FALSE(layers.layer(4).player.own_program().media.at("m").playable);
  EXPECT_TRUE(layers.layer(3).player.own_program().media.at("m").playable);
  EXPECT_TRUE(layers.program().media.at("m").playable);
}

// A new program hands the scheduled switches again only to the layers it moves them to or from: a
// layer whose switches stay where they were keeps the list it holds, and every layer ends holding
// what a show that took the new program first and the schedule after holds, whether the program's
// placement of the schedule came from beside the loop or was made on it.
TEST(ShowLayersProgram, ANewProgramHandsSwitchesOnlyToTheLayersItMovesThemBetween) {
  std::vector<ScheduledSwitch> list;
  const PlayTarget targets[] = {{TargetKind::end, "P", "playlist"}, {TargetKind::end, "Q", "playlist"},
                                {TargetKind::black, "", ""}, {TargetKind::playlist, "R", ""}};
  for (int i = 0; i < 40; ++i) {
    ScheduledSwitch s;
    s.id = "s" + std::to_string(i);
    s.time = 100.0 + i;
    s.target = targets[i % 4];
    list.push_back(s);
  }
  auto held = [](ShowLayers& layers) {
    std::map<int32_t, std::vector<std::string>> out;
    for (ShowLayer* l : layers.all())
      for (const ScheduledSwitch& s : l->player.held_switches()) out[l->number].push_back(s.id);
    return out;
  };
  const Program moved = program_from(kMovedShow);
  for (const bool placed_beside : {false, true}) {
    ShowLayers layers{[](const std::string&) {}, [](const std::string&) {}};
    layers.take_new_program(program_from(kShow), 0.0);
    for (int32_t n = 1; n <= 6; ++n) layers.layer(n);
    layers.schedule(list);
    std::map<int32_t, const ScheduledSwitch*> fronts;
    for (ShowLayer* l : layers.all()) fronts[l->number] = &l->player.held_switches().front();

    std::vector<std::shared_ptr<const void>> replaced;
    layers.take_new_program(program_from(kShow), 1.0, replaced);
    for (ShowLayer* l : layers.all())
      EXPECT_EQ(&l->player.held_switches().front(), fronts[l->number]) << "layer " << l->number << " was handed its switches again";

    ShowLayers fresh{[](const std::string&) {}, [](const std::string&) {}};
    fresh.take_new_program(moved, 0.0);
    for (int32_t n = 1; n <= 6; ++n) fresh.layer(n);
    fresh.schedule(list);
    PreparedSchedule prepared = prepare_schedule(list, moved, 0);
    layers.take_new_program(moved, 2.0, replaced, placed_beside ? &prepared : nullptr);
    EXPECT_EQ(held(layers), held(fresh)) << (placed_beside ? "placed beside the loop" : "placed on the loop");
  }
}

// A new program taken with the schedule in place prepared again beside the loop leaves every layer
// holding, queuing and reporting what the placement made on the loop leaves, frame by frame, while
// the layers fire part of the schedule and arming changes switches near their moments, and with the
// schedule's times moved from the client's clock. Seeded cases; a failing seed stays as a fixed case.
TEST(ShowLayersProgram, AScheduleThatANewProgramPlacesBesideTheLoopLeavesTheLayersAsOnTheLoop) {
  const char* shows[] = {kShow, kMovedShow};
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    const ScheduleClocks clocks{20.0, 1.7e9};
    std::vector<std::string> said[2];
    ShowLayers on_loop{[&](const std::string& e) { said[0].push_back(e); }, [](const std::string&) {}};
    ShowLayers beside{[&](const std::string& e) { said[1].push_back(e); }, [](const std::string&) {}};
    MessagePreparer preparer;
    const std::string first = shows[random() % 2];
    for (ShowLayers* layers : {&on_loop, &beside}) layers->take_new_program(program_from(first), clocks.engine_now);
    preparer.prepare(std::string(R"({"cmd":"program","program":)") + first + "}", 1);
    std::vector<ScheduledSwitch> list;
    const int count = int(1 + random() % 30);
    for (int i = 0; i < count; ++i) {
      list.push_back(make_switch(random, i, clocks.unix_now + 0.5));
      if (!std::isfinite(list.back().time)) list.back().time = clocks.unix_now + 1.0;  // the text cannot say it
    }
    std::string text = R"({"cmd":"schedule","switches":[)";
    for (size_t i = 0; i < list.size(); ++i) {
      const ScheduledSwitch& sw = list[i];
      text += (i ? "," : "") + std::string(R"({"id":")") + sw.id + R"(","at":)" + json_number(sw.time) +
              R"(,"target":{"kind":")" + target_kind_name(sw.target.kind) + R"(","id":")" + sw.target.id +
              R"(","item":")" + sw.target.item + "\"}" +
              (sw.has_transition ? std::string(R"(,"transition":{"type":"fade","ms":500})") : "") + "}";
    }
    PreparedMessage schedule = preparer.prepare(text + "]}", 1);
    ASSERT_TRUE(schedule.read_ok) << schedule.read_error;
    for (ShowLayers* layers : {&on_loop, &beside}) {
      PreparedSchedule copy = schedule.schedule;
      shift_to_engine_time(copy, clocks.engine_now, clocks.unix_now);
      layers->take_schedule(copy, true);
    }
    double t = clocks.engine_now;
    for (int round = 0; round < 3; ++round) {
      for (int frame = 0; frame < 4; ++frame, t += 0.25)
        for (ShowLayers* layers : {&on_loop, &beside}) layers->tick(t);
      const std::string show = shows[random() % 2];
      PreparedMessage program = preparer.prepare(std::string(R"({"cmd":"program","program":)") + show + "}", 1);
      ASSERT_EQ(program.schedule_serial, schedule.schedule_serial);
      std::vector<std::shared_ptr<const void>> replaced;
      on_loop.take_new_program(program_from(show), t, replaced);
      beside.take_new_program(std::move(program.program.program), t, replaced, &program.held_schedule, clocks);
      auto text_of = [&](ShowLayers& layers) {
        std::string out;
        for (ShowLayer* l : layers.all()) {
          out += "layer " + std::to_string(l->number) + ":";
          for (const ScheduledSwitch& s : l->player.held_switches())
            out += " " + s.id + "@" + std::to_string(s.time) + (s.has_transition ? "~" + std::to_string(s.transition.seconds) : "");
          out += " | queued:";
          for (const QueuedCommand& c : l->player.queued_commands()) out += " " + c.switch_id + "@" + std::to_string(c.time);
          out += "\n";
        }
        return out;
      };
      ASSERT_EQ(text_of(beside), text_of(on_loop)) << "seed " << seed << " round " << round;
      ASSERT_EQ(said[1], said[0]) << "seed " << seed << " round " << round;
    }
  }
}

// A layer a play makes while a long schedule is held takes its share of the switches in place: the
// switches every layer holds are the same ones on every such layer, not a copy each, also on a layer
// that holds switches of its own; and what those layers hold, in which order, and the switches without
// a valid time each layer holding them tells, are what the whole list copied to them gave.
TEST(ShowLayersSchedule, ALayerAPlayMakesSharesTheHeldScheduleInsteadOfCopyingIt) {
  std::vector<ScheduledSwitch> list;
  for (int i = 0; i < 3000; ++i) {
    ScheduledSwitch s;
    s.id = "s" + std::to_string(i);
    s.time = 1.7e9 + 100.0 + 0.5 * (i / 2);  // two to a moment
    s.target = i % 3 == 1 ? PlayTarget{TargetKind::end, "P", "playlist"} : PlayTarget{TargetKind::black, "", ""};
    if (i == 6 || i == 7) s.time = std::numeric_limits<double>::quiet_NaN();  // a black and an end of P
    list.push_back(s);
  }
  std::vector<std::string> said[2];
  ShowLayers copied{[&](const std::string& e) { said[0].push_back(e); }, [](const std::string&) {}};
  ShowLayers shared{[&](const std::string& e) { said[1].push_back(e); }, [](const std::string&) {}};
  for (ShowLayers* layers : {&copied, &shared}) {
    layers->take_new_program(program_from(kShow), 0.0);
    layers->layer(1);
    PreparedSchedule prepared = prepare_schedule(list, program_from(kShow), 0);
    shift_to_engine_time(prepared, 0.0, 1.7e9);
    layers->take_schedule(prepared, layers == &shared);  // not placed by this program: handed out whole
    for (const long long n : {9, 10, 0}) {  // 0: P's own layer, which holds P's ends too
      PlayCommand play;
      play.target = PlayTarget{TargetKind::playlist, "P", ""};
      play.layer = n;
      std::string error;
      ASSERT_TRUE(layers->play(play, 1.0, error)) << error;
    }
    layers->tick(1.0);
  }
  std::map<std::string, const ScheduledSwitch*> on_nine;
  for (const ScheduledSwitch& s : shared.layer(9).player.held_switches()) on_nine[s.id] = &s;
  for (const int32_t n : {2, 10}) {
    size_t every_layer = 0;
    for (const ScheduledSwitch& s : shared.layer(n).player.held_switches()) {
      if (s.target.kind != TargetKind::black) continue;
      ++every_layer;
      ASSERT_EQ(&s, on_nine[s.id]) << "layer " << n << " copied switch " << s.id;
    }
    EXPECT_EQ(every_layer, 1999u) << "layer " << n;
  }
  for (const int32_t n : {1, 2, 9, 10}) {
    std::vector<std::string> held[2];
    for (int k = 0; k < 2; ++k)
      for (const ScheduledSwitch& s : (k ? shared : copied).layer(n).player.held_switches())
        held[k].push_back(s.id + "@" + std::to_string(s.time));
    EXPECT_EQ(held[1], held[0]) << "layer " << n;
    EXPECT_EQ(shared.layer(n).player.armed_count(), copied.layer(n).player.armed_count()) << "layer " << n;
  }
  EXPECT_EQ(shared.layer(2).player.held_switches().size(), 2998u);
  EXPECT_EQ(said[1], said[0]);
  // Each layer holding it tells it: all four the black, P's own layer the end.
  EXPECT_EQ(std::count(said[1].begin(), said[1].end(), "Scheduled switch s6: it has no valid time"), 4);
  EXPECT_EQ(std::count(said[1].begin(), said[1].end(), "Scheduled switch s7: it has no valid time"), 1);
}

// A schedule taken while layers play is shared by each of them in place rather than copied to each,
// and a layer a play makes after a new program placed the schedule again shares its own switches as
// that program placed them. What the layers hold, in which order, and the switches without a valid
// time each layer holding them tells, are what the whole list copied to them gave.
TEST(ShowLayersSchedule, AScheduleTakenWhileLayersPlayAndALayerMadeAfterANewProgramShareIt) {
  std::vector<ScheduledSwitch> list;
  for (int i = 0; i < 3000; ++i) {
    ScheduledSwitch s;
    s.id = "s" + std::to_string(i);
    s.time = 1.7e9 + 100.0 + 0.5 * (i / 2);
    s.target = i % 3 == 1 ? PlayTarget{TargetKind::end, "P", "playlist"} : PlayTarget{TargetKind::black, "", ""};
    if (i == 6 || i == 7) s.time = std::numeric_limits<double>::quiet_NaN();  // a black and an end of P
    list.push_back(s);
  }
  const ScheduleClocks clocks{0.0, 1.7e9};
  std::vector<std::string> said[2];
  ShowLayers copied{[&](const std::string& e) { said[0].push_back(e); }, [](const std::string&) {}};
  ShowLayers shared{[&](const std::string& e) { said[1].push_back(e); }, [](const std::string&) {}};
  for (ShowLayers* layers : {&copied, &shared}) {
    layers->take_new_program(program_from(kShow), 0.0);
    play_on(*layers, PlayTarget{TargetKind::playlist, "R", ""}, {0, 9, 10}, 0.0);  // 0: R's own layer
    layers->tick(1.0);
    PreparedSchedule prepared = prepare_schedule(list, program_from(kShow), 0);
    shift_to_engine_time(prepared, clocks.engine_now, clocks.unix_now);
    layers->take_schedule(prepared, layers == &shared);  // the copy: not placed by this program
    layers->tick(1.5);
  }
  auto same_as_copy = [&](const std::vector<int32_t>& numbers) {
    for (const int32_t n : numbers) {
      std::vector<std::string> held[2];
      for (int k = 0; k < 2; ++k)
        for (const ScheduledSwitch& s : (k ? shared : copied).layer(n).player.held_switches())
          held[k].push_back(s.id + "@" + std::to_string(s.time));
      EXPECT_EQ(held[1], held[0]) << "layer " << n;
      EXPECT_NE(shared.layer(n).player.held_switches().shared_list(), nullptr) << "layer " << n << " holds a copy";
    }
    EXPECT_EQ(said[1], said[0]);
  };
  ASSERT_EQ(shared.layers().size(), 3u);
  same_as_copy({3, 9, 10});
  std::map<std::string, const ScheduledSwitch*> on_three;
  for (const ScheduledSwitch& s : shared.layer(3).player.held_switches()) on_three[s.id] = &s;
  for (const int32_t n : {9, 10})
    for (const ScheduledSwitch& s : shared.layer(n).player.held_switches())
      ASSERT_EQ(&s, on_three[s.id]) << "layer " << n << " copied switch " << s.id;
  EXPECT_EQ(std::count(said[1].begin(), said[1].end(), "Scheduled switch s6: it has no valid time"), 3);

  // P moves to layer 7, which no layer is on yet.
  std::vector<std::shared_ptr<const void>> replaced;
  PreparedSchedule placed = prepare_schedule(list, program_from(kMovedShow), 0);
  shared.take_new_program(program_from(kMovedShow), 2.0, replaced, &placed, clocks);
  copied.take_new_program(program_from(kMovedShow), 2.0);
  ASSERT_EQ(shared.layers().count(7), 0u);
  for (ShowLayers* layers : {&copied, &shared}) {
    PlayCommand play;
    play.target = PlayTarget{TargetKind::playlist, "P", ""};
    std::string error;
    ASSERT_TRUE(layers->play(play, 2.0, error)) << error;
    layers->tick(2.5);
  }
  same_as_copy({7});
  EXPECT_EQ(shared.layer(7).player.held_switches().size(), 2998u);
  EXPECT_EQ(std::count(said[1].begin(), said[1].end(), "Scheduled switch s7: it has no valid time"), 1);
}

// Layers that plays make while a schedule prepared beside the loop is held, and that share it, fire,
// arm, queue and report frame by frame what layers handed a copy of the whole list do, also after a
// new program moved the switches' targets (placed again beside the loop or on it), after arming
// changed switches near their moments, and when a new schedule is taken while layers play and have
// fired part of the last one; with clocks far apart, the shift puts switches a hair apart on one
// engine time. Seeded cases; a failing seed stays as a fixed case.
TEST(ShowLayersSchedule, LayersThatShareTheScheduleActAsLayersHandedACopy) {
  const char* shows[] = {kShow, kMovedShow};
  const PlayTarget plays[] = {{TargetKind::playlist, "P", ""}, {TargetKind::playlist, "Q", ""},
                              {TargetKind::chain, "C", ""}, {TargetKind::clip, "S", "s2"}};
  size_t frames_sharing = 0;  // frames with a layer that shares the schedule, so that the cases mean something
  size_t taken_playing = 0, placed_again = 0;
  for (uint32_t seed = 1; seed <= 150; ++seed) {
    std::mt19937 random(seed);
    std::mt19937 more(seed + 1000);  // the later cases' own draws, leaving the first ones' as they were
    const bool far = more() % 3 == 0;
    const ScheduleClocks clocks{far ? 5.0e6 : 20.0, far ? 3.0 : 1.7e9};
    std::vector<std::string> said[2];
    ShowLayers copied{[&](const std::string& e) { said[0].push_back(e); }, [](const std::string&) {}};
    ShowLayers shared{[&](const std::string& e) { said[1].push_back(e); }, [](const std::string&) {}};
    const Program first = program_from(shows[random() % 2]);
    std::vector<ScheduledSwitch> list;
    const int count = int(1 + random() % 30);
    for (int i = 0; i < count; ++i) list.push_back(make_switch(random, i, clocks.unix_now + 0.5));
    Program in_place = first;
    auto take = [&](const std::vector<ScheduledSwitch>& switches) {
      for (ShowLayers* layers : {&copied, &shared}) {
        PreparedSchedule prepared = prepare_schedule(switches, in_place, 0);
        shift_to_engine_time(prepared, clocks.engine_now, clocks.unix_now);
        layers->take_schedule(prepared, layers == &shared);
      }
    };
    copied.take_new_program(first, clocks.engine_now);
    shared.take_new_program(first, clocks.engine_now);
    take(list);
    double t = clocks.engine_now;
    for (int round = 0; round < 3; ++round) {
      if (round == 1 && more() % 2 == 0) {
        // Sent again while the layers play, partly changed: ids come again near their moments.
        for (int i = 0; i < 1 + int(more() % 30); ++i)
          list.push_back(make_switch(more, i, clocks.unix_now + 0.5 + (t - clocks.engine_now)));
        list.erase(list.begin(), list.begin() + std::ptrdiff_t(more() % list.size()));
        take(list);
        ++taken_playing;
      }
      if (round == 2) {
        const std::string show = shows[random() % 2];
        in_place = program_from(show);
        copied.take_new_program(program_from(show), t);
        if (more() % 2 == 0) {
          std::vector<std::shared_ptr<const void>> replaced;
          PreparedSchedule placed = prepare_schedule(list, in_place, 0);
          shared.take_new_program(program_from(show), t, replaced, &placed, clocks);
          ++placed_again;
        } else {
          shared.take_new_program(program_from(show), t);
        }
      }
      for (int frame = 0; frame < 6; ++frame, t += 0.25) {
        if (random() % 3 == 0) {
          PlayCommand play;
          play.target = plays[random() % 4];
          play.layer = random() % 2 ? 0 : 1 + random() % 9;
          std::string errors[2];
          const bool done = copied.play(play, t, errors[0]);
          EXPECT_EQ(shared.play(play, t, errors[1]), done);
          EXPECT_EQ(errors[1], errors[0]);
        }
        for (ShowLayers* layers : {&copied, &shared}) layers->tick(t);
        auto text_of = [&](ShowLayers& layers) {
          std::string out;
          for (ShowLayer* l : layers.all()) {
            out += "layer " + std::to_string(l->number) + ":";
            for (const ScheduledSwitch& s : l->player.held_switches())
              out += " " + s.id + "@" + std::to_string(s.time) + (s.has_transition ? "~" + std::to_string(s.transition.fade) : "");
            out += " | queued:";
            for (const QueuedCommand& c : l->player.queued_commands()) out += " " + c.switch_id + "@" + std::to_string(c.time);
            out += " | " + l->player.layer_status(t).to_string() + "\n";
          }
          return out;
        };
        ASSERT_EQ(text_of(shared), text_of(copied)) << "seed " << seed << " round " << round << " frame " << frame;
        ASSERT_EQ(said[1], said[0]) << "seed " << seed << " round " << round << " frame " << frame;
        for (ShowLayer* l : shared.all())
          if (l->player.held_switches().shared_list() && !l->player.held_switches().empty()) {
            ++frames_sharing;
            break;
          }
      }
    }
  }
  EXPECT_GT(frames_sharing, 200u);
  EXPECT_GT(taken_playing, 40u);
  EXPECT_GT(placed_again, 40u);
}

// Layers that fired switches of a long schedule, more than their fired log remembers, and queued
// one, share it in place when it is sent again instead of each being handed a copy, and hold, tell,
// queue and fire frame by frame what layers handed the copy do.
TEST(ShowLayersSchedule, LayersThatFiredSwitchesShareTheScheduleSentAgain) {
  std::vector<ScheduledSwitch> list;
  auto add = [&](const std::string& id, double at, PlayTarget target, When when) {
    ScheduledSwitch s;
    s.id = id;
    s.time = 1.7e9 + at;
    s.target = std::move(target);
    s.when = when;
    list.push_back(std::move(s));
  };
  for (int i = 0; i < 2500; ++i) add("d" + std::to_string(i), 0.0001 * i, {TargetKind::black, "", ""}, When::after_clip);
  add("q", 1.8, {TargetKind::black, "", ""}, When::now);  // queued at the first frame, not yet due
  for (int i = 0; i < 3000; ++i)
    add("s" + std::to_string(i), 100.0 + 0.5 * (i / 2),
        i % 3 == 1 ? PlayTarget{TargetKind::end, "R", "playlist"} : PlayTarget{TargetKind::black, "", ""}, When::now);
  list[2510].time = std::numeric_limits<double>::quiet_NaN();  // s9, a black
  list[2511].time = std::numeric_limits<double>::quiet_NaN();  // s10, an end of R
  std::vector<std::string> said[2];
  ShowLayers copied{[&](const std::string& e) { said[0].push_back(e); }, [](const std::string&) {}};
  ShowLayers shared{[&](const std::string& e) { said[1].push_back(e); }, [](const std::string&) {}};
  auto take = [&](ShowLayers& layers) {
    PreparedSchedule prepared = prepare_schedule(list, program_from(kShow), 0);
    shift_to_engine_time(prepared, 0.0, 1.7e9);
    layers.take_schedule(prepared, &layers == &shared);  // the copy: not placed by this program
  };
  for (ShowLayers* layers : {&copied, &shared}) {
    layers->take_new_program(program_from(kShow), 0.0);
    play_on(*layers, PlayTarget{TargetKind::playlist, "R", ""}, {0, 9, 10}, 0.0);  // 0: R's own layer
    take(*layers);
    layers->tick(1.0);
    take(*layers);
  }
  ASSERT_EQ(shared.layers().size(), 3u);
  const std::vector<ScheduledSwitch>* in_place = shared.layer(3).player.held_switches().shared_list();
  ASSERT_NE(in_place, nullptr);
  for (double t = 1.0; t < 104.0; t += 0.5) {
    if (t > 1.0) {
      copied.tick(t);
      shared.tick(t);
    }
    for (const int32_t n : {3, 9, 10}) {
      ProgramPlayer& c = copied.layer(n).player;
      ProgramPlayer& s = shared.layer(n).player;
      if (t == 1.0) {
        EXPECT_EQ(s.held_switches().shared_list(), in_place) << "layer " << n << " holds a copy";
        EXPECT_EQ(s.fired_count(), 2000u) << "layer " << n;
        EXPECT_EQ(s.held_switches().size(), n == 3 ? 2998u : 1999u) << "layer " << n;
      }
      std::vector<std::string> held[2], queued[2];
      for (int k = 0; k < 2; ++k) {
        for (const ScheduledSwitch& h : (k ? s : c).held_switches()) held[k].push_back(h.id);
        for (const QueuedCommand& q : (k ? s : c).queued_commands())
          queued[k].push_back(q.switch_id + "@" + std::to_string(q.time) + "/" + std::to_string(int(q.type)));
      }
      ASSERT_EQ(held[1], held[0]) << "layer " << n << " at " << t;
      ASSERT_EQ(queued[1], queued[0]) << "layer " << n << " at " << t;
      ASSERT_EQ(s.layer_status(t).to_string(), c.layer_status(t).to_string()) << "layer " << n << " at " << t;
    }
    ASSERT_EQ(said[1], said[0]) << "at " << t;
  }
  // Told by each layer holding it, at each of the two takes.
  EXPECT_EQ(std::count(said[1].begin(), said[1].end(), "Scheduled switch s9: it has no valid time"), 6);
  EXPECT_EQ(std::count(said[1].begin(), said[1].end(), "Scheduled switch s10: it has no valid time"), 2);
}
