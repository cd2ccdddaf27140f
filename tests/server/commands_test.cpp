// The client's commands as read from their messages: defaults, clamps, wrong JSON kinds and the
// refusals a message earns by itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "server/commands.h"
#include "tests/server/json_test_util.h"
#include "tests/cpu_time.h"

namespace {

// Reads one message and checks both the result and the error text, so an accepted message must
// leave the error empty. Failures are not fatal and the command is returned even after a refusal,
// so callers that expect one should not look at its fields.
template <typename Command>
Command read(const std::string& text, bool want_ok = true, const std::string& want_error = "") {
  Command c;
  std::string error;
  EXPECT_EQ(read_command(parse(text), c, error), want_ok) << text;
  EXPECT_EQ(error, want_error) << text;
  return c;
}

TEST(PreviewLayerCommand, LayersAreRoundedAndClamped) {
  // layer is held to 0..1500 and layers to 1..1500. Fractions are rounded first, with 2.5 going up
  // to 3. Strings and booleans are not converted; they count as left out.
  struct Case {
    const char* json;
    int32_t layer, layers;
  } cases[] = {
      {R"({})", 0, 1},
      {R"({"layer": -3, "layers": 0})", 0, 1},
      {R"({"layer": 2000, "layers": 2000})", 1500, 1500},
      {R"({"layer": 2.5, "layers": 3.4})", 3, 3},
      {R"({"layer": "4", "layers": true})", 0, 1},
      {R"({"layer": 1e300, "layers": -1e300})", 0, 1},  // beyond any integer: the default
  };
  for (const Case& c : cases) {
    const PreviewLayerCommand p = read<PreviewLayerCommand>(c.json);
    EXPECT_EQ(p.layer, c.layer) << c.json;
    EXPECT_EQ(p.layers, c.layers) << c.json;
  }
}

TEST(AudioCommand, EveryKeyLeftOutGoesBackToItsDefault) {
  // The message carries milliseconds and the command seconds, so 40 becomes 0.04. The limits are
  // -60..12 dB, half a second either way and layers 0..1500. Only a real false disables the sound:
  // the number 0 is of the wrong kind and leaves the default, true.
  struct Case {
    const char* json;
    bool enabled;
    const char* device;
    double gain_db, av_offset;
    int32_t layer;
  } cases[] = {
      {R"({"device": "Speakers"})", true, "Speakers", 0, 0, 0},
      {R"({"enabled": false, "gain_db": -6, "av_offset_ms": 40, "layer": 3})", false, "", -6, 0.04, 3},
      {R"({"gain_db": -100, "av_offset_ms": -900, "layer": -1})", true, "", -60, -0.5, 0},
      {R"({"gain_db": 50, "av_offset_ms": 900, "layer": 1501})", true, "", 12, 0.5, 1500},
      {R"({"enabled": 0, "device": 7, "gain_db": "-6", "av_offset_ms": null, "layer": "2"})", true, "", 0, 0, 0},
  };
  for (const Case& c : cases) {
    const AudioCommand a = read<AudioCommand>(c.json);
    EXPECT_EQ(a.enabled, c.enabled) << c.json;
    EXPECT_EQ(a.device, c.device) << c.json;
    EXPECT_DOUBLE_EQ(a.gain_db, c.gain_db) << c.json;
    EXPECT_DOUBLE_EQ(a.av_offset, c.av_offset) << c.json;
    EXPECT_EQ(a.layer, c.layer) << c.json;
    EXPECT_TRUE(a.routes.empty()) << c.json;
  }
}

TEST(AudioCommand, RoutesByLayerNumberEachNameOnce) {
  using Routes = std::map<int32_t, std::vector<std::string>>;
  // Layers outside 1..1500 are dropped, not clamped, and "x" goes the same way because it reads as
  // 0. Within a list, names keep the order of their first appearance and anything but a string is
  // skipped. A value that is not a list, or an empty list, leaves no entry for its layer.
  struct Case {
    const char* json;
    Routes routes;
  } cases[] = {
      {R"({"routes": {"2": ["card", "card", 5, "o:A"], "0": ["card"], "x": ["card"]}})", {{2, {"card", "o:A"}}}},
      // Names are read like atoi: leading digits count, a sign too.
      {R"({"routes": {"12b": ["card"], " 3": ["o:B"], "-4": ["card"]}})", {{3, {"o:B"}}, {12, {"card"}}}},
      {R"({"routes": {"1500": ["card"], "1501": ["card"], "7": "card", "8": []}})", {{1500, {"card"}}}},
      // Two members for one layer add up, still without repeats.
      {R"({"routes": {"5": ["o:A"], "05": ["o:A", "card"]}})", {{5, {"o:A", "card"}}}},
      {R"({"routes": [["card"]]})", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(read<AudioCommand>(c.json).routes, c.routes) << c.json;
}

// 40,000 different routes for one layer read in about the time of the same routes spread over 1,500 layers, not in
// the square of the list. Best of three interleaved runs of processor time each, with a factor no loaded machine
// reaches while the square of 40,000 names is hundreds of times slower.
TEST(AudioCommand, ALongRouteListReadsInLinearTime) {
  const int n = 40000;
  // Builds a message with n different names dealt out in turn over the given number of layers. As
  // no name repeats, looking for duplicates can never stop early, which is the slowest case for a
  // search through the list.
  auto routes = [n](int layers) {
    JsonValue message = JsonValue::make_object();
    JsonValue by_layer = JsonValue::make_object();
    std::vector<JsonValue> lists(static_cast<size_t>(layers), JsonValue::make_array());
    for (int i = 0; i < n; ++i) lists[static_cast<size_t>(i % layers)].push(JsonValue::make_string("o:" + std::to_string(i)));
    // Keys start at 1 because routes for layer 0 are dropped; 1500 layers use the range right up
    // to its end.
    for (int l = 0; l < layers; ++l) by_layer.set(std::to_string(l + 1), std::move(lists[static_cast<size_t>(l)]));
    message.set("routes", std::move(by_layer));
    return message;
  };
  // Both messages hold the same 40,000 names, but a list in the spread one has only about 27.
  // Comparing each name with those before it would take some 800 million steps for the single list
  // and about half a million for the spread ones.
  const JsonValue one = routes(1), spread = routes(1500);
  auto seconds_to_read = [](const JsonValue& message) {
    const double start = cpu_seconds();
    AudioCommand a;
    std::string error;
    EXPECT_TRUE(read_command(message, a, error));
    const double seconds = cpu_seconds() - start;
    // Counted after the clock has stopped. Without this check, a reader that dropped names would
    // pass as a fast one.
    size_t names = 0;
    for (const auto& [layer, list] : a.routes) names += list.size();
    EXPECT_EQ(names, static_cast<size_t>(n));
    return seconds;
  };
  // Larger than any real time, so the first run replaces it. The best of the runs is kept because
  // disturbances only add time.
  double one_best = 1e9, spread_best = 1e9;
  for (int run = 0; run < 3; ++run) {
    spread_best = std::min(spread_best, seconds_to_read(spread));
    one_best = std::min(one_best, seconds_to_read(one));
  }
  EXPECT_LT(one_best, 5.0 * spread_best) << "one layer " << one_best << " s, 1,500 layers " << spread_best << " s";
}

// The two commands have their own words and share only toggle, so each message is read as both.
// Case matters. A word that is not known does not refuse the message: the read succeeds and the
// action is unknown.
TEST(ActionCommands, OnlyTheExactWordsAreActions) {
  struct Case {
    const char* action;
    VisibleAction visible;
    FreezeAction freeze;
  } cases[] = {
      {"show", VisibleAction::show, FreezeAction::unknown},
      {"hide", VisibleAction::hide, FreezeAction::unknown},
      {"toggle", VisibleAction::toggle, FreezeAction::toggle},
      {"on", VisibleAction::unknown, FreezeAction::on},
      {"off", VisibleAction::unknown, FreezeAction::off},
      {"Show", VisibleAction::unknown, FreezeAction::unknown},
      {"", VisibleAction::unknown, FreezeAction::unknown},
  };
  for (const Case& c : cases) {
    const std::string json = std::string(R"({"action": ")") + c.action + "\"}";
    EXPECT_EQ(read<OutputsVisibleCommand>(json).action, c.visible) << json;
    EXPECT_EQ(read<FreezeCommand>(json).action, c.freeze) << json;
  }
  EXPECT_EQ(read<FreezeCommand>(R"({"action": true})").action, FreezeAction::unknown);
}

TEST(SmallCommands, Defaults) {
  EXPECT_TRUE(read<CadenceCommand>(R"({})").on);
  // The number 0 is not a JSON false, so the default stays on.
  EXPECT_TRUE(read<CadenceCommand>(R"({"on": 0})").on);
  EXPECT_FALSE(read<CadenceCommand>(R"({"on": false})").on);

  // Here cols and rows are only held to a million either way, so zero or negative counts can still
  // come through and the grid has to set its own limits. 5e9 does not fit 32 bits, so it must be
  // clamped before it is narrowed to int. As elsewhere, 2.5 rounds to 3 and the string "4" counts
  // as left out.
  struct Case {
    const char* json;
    const char* output;
    int cols, rows;
  } snapshots[] = {
      {R"({})", "", 1, 1},
      {R"({"output": "A", "cols": 4, "rows": 3})", "A", 4, 3},
      {R"({"cols": -5e9, "rows": 5e9})", "", -1000000, 1000000},
      {R"({"output": 1, "cols": "4", "rows": 2.5})", "", 1, 3},
  };
  for (const Case& c : snapshots) {
    const SnapshotCommand s = read<SnapshotCommand>(c.json);
    EXPECT_EQ(s.output, c.output) << c.json;
    EXPECT_EQ(s.cols, c.cols) << c.json;
    EXPECT_EQ(s.rows, c.rows) << c.json;
  }

  // A resume without a layer means layer 1, unlike play and transport, where a missing layer reads
  // as 0.
  EXPECT_EQ(read<ResumeCommand>(R"({})").layer, 1);
  const ResumeCommand r = read<ResumeCommand>(R"({"layer": 4, "point": {"playlist": "P"}})");
  EXPECT_EQ(r.layer, 4);
  // The point is kept as JSON and not taken apart here; only the spacing of the message is lost.
  EXPECT_EQ(r.point.to_string(), R"({"playlist":"P"})");
}

TEST(ProgramCommand, TheProgramReadersRefusalIsTheCommands) {
  // The result is not needed: read() itself checks the refusal and its text.
  read<ProgramCommand>(R"({"program": "none"})", false, "the program is not an object");
  const ProgramCommand p = read<ProgramCommand>(R"({"program": {"rev": 7}})");
  EXPECT_EQ(p.program.rev, 7);
}

TEST(PlayCommand, WhenTransitionLayerAndGroup) {
  const std::string refusal = "when must be now, after_clip or after_playlist";
  // A missing when means now, but a string has to match exactly, so "Now" is refused. A transition
  // counts only if it is an object; true is ignored without a refusal. The layer is passed on
  // unclamped, so -2 arrives as -2 and its user must deal with the range.
  struct Case {
    const char* json;
    bool ok;
    When when;
    bool has_transition;
    long long layer;
  } cases[] = {
      {R"({})", true, When::now, false, 0},
      {R"({"when": "now", "layer": 3})", true, When::now, false, 3},
      {R"({"when": "after_clip", "transition": {"type": "fade", "ms": 2000}})", true, When::after_clip, true, 0},
      {R"({"when": "after_playlist", "transition": true, "layer": -2})", true, When::after_playlist, false, -2},
      {R"({"when": "later"})", false, When::now, false, 0},
      {R"({"when": "Now"})", false, When::now, false, 0},
      {R"({"when": 1})", true, When::now, false, 0},  // not a string: read as ""
  };
  for (const Case& c : cases) {
    const PlayCommand p = read<PlayCommand>(c.json, c.ok, c.ok ? "" : refusal);
    // After a refusal the fields carry no promise, so only the error is checked.
    if (!c.ok) continue;
    EXPECT_EQ(p.when, c.when) << c.json;
    EXPECT_EQ(p.has_transition, c.has_transition) << c.json;
    EXPECT_EQ(p.layer, c.layer) << c.json;
  }
  // The type "over" sets both flags, fade and over, so code that tests fade alone also catches it.
  // 2000 ms becomes 2 s.
  const PlayCommand p = read<PlayCommand>(
      R"({"target": {"kind": "clip", "id": "P", "item": "b"}, "group": "G", "transition": {"type": "over", "ms": 2000}})");
  EXPECT_EQ(p.target.kind, TargetKind::clip);
  EXPECT_EQ(p.target.id, "P");
  EXPECT_EQ(p.target.item, "b");
  EXPECT_EQ(p.group, "G");
  EXPECT_TRUE(p.transition.fade);
  EXPECT_TRUE(p.transition.over);
  EXPECT_DOUBLE_EQ(p.transition.seconds, 2);
}

TEST(TransportCommand, ActionsFadesAndOutputs) {
  // fade_ms turns into seconds and is never negative: 1500 gives 1.5 and -200 gives 0. alone and
  // over need a real true; 1 and "yes" leave them off. A missing or unknown action is not refused
  // here but reads as unknown, so whoever carries out the command has to handle that value.
  struct Case {
    const char* json;
    TransportAction action;
    bool alone, over;
    double fade;
  } cases[] = {
      {R"({"action": "toggle"})", TransportAction::toggle, false, false, 0},
      {R"({"action": "pause", "alone": true})", TransportAction::pause, true, false, 0},
      {R"({"action": "resume", "alone": 1})", TransportAction::resume, false, false, 0},
      {R"({"action": "stop"})", TransportAction::stop, false, false, 0},
      {R"({"action": "black", "fade_ms": -200, "over": true})", TransportAction::black, false, true, 0},
      {R"({"action": "black", "fade_ms": 1500, "over": "yes"})", TransportAction::black, false, false, 1.5},
      {R"({"action": "off", "fade_ms": "500"})", TransportAction::off, false, false, 0},
      {R"({"action": "next"})", TransportAction::next, false, false, 0},
      {R"({"action": "previous"})", TransportAction::previous, false, false, 0},
      {R"({"action": "jump"})", TransportAction::unknown, false, false, 0},
      {R"({})", TransportAction::unknown, false, false, 0},
  };
  for (const Case& c : cases) {
    const TransportCommand t = read<TransportCommand>(c.json);
    EXPECT_EQ(t.action, c.action) << c.json;
    EXPECT_EQ(t.alone, c.alone) << c.json;
    EXPECT_EQ(t.over, c.over) << c.json;
    EXPECT_DOUBLE_EQ(t.fade, c.fade) << c.json;
    EXPECT_EQ(t.layer, 0) << c.json;
  }
  // The log names an unknown action as sent, and a known one by the name it was read from.
  EXPECT_EQ(read<TransportCommand>(R"({"action": "jump"})").text, "jump");
  // Takes each action to its name and back, so the names that are written and those that are read
  // cannot drift apart. A new action has to be added to this list by hand.
  for (TransportAction a : {TransportAction::toggle, TransportAction::pause, TransportAction::resume,
                            TransportAction::stop, TransportAction::black, TransportAction::off,
                            TransportAction::next, TransportAction::previous}) {
    const std::string name = transport_action_name(a);
    EXPECT_EQ(read<TransportCommand>(R"({"action": ")" + name + "\"}").action, a) << name;
  }

  // At most 64 outputs are kept. The number and the null are skipped without using up a place, so
  // "A" and o0 to o62 fill the list and o63 to o69 are cut off.
  std::string many = R"({"action": "off", "outputs": [1, "A", null)";
  for (int i = 0; i < 70; ++i) many += ", \"o" + std::to_string(i) + "\"";
  const TransportCommand off = read<TransportCommand>(many + "]}");
  ASSERT_EQ(off.outputs.size(), 64u);
  EXPECT_EQ(off.outputs.front(), "A");
  EXPECT_EQ(off.outputs.back(), "o62");
  // A single name outside a list is not taken as a list of one.
  EXPECT_TRUE(read<TransportCommand>(R"({"outputs": "A"})").outputs.empty());
}

// Two of the five entries survive, in their order. The one without an id, the one with an unknown
// when and the bare number are dropped, and none of them refuses the message or the entries around
// it.
TEST(ScheduleCommand, MalformedSwitchesAreDropped) {
  const ScheduleCommand s = read<ScheduleCommand>(R"({"switches": [
      {"id": "a", "at": 1700000000.5, "when": "after_clip", "target": {"kind": "playlist", "id": "P"},
       "transition": {"type": "fade", "ms": 1000}, "group": "G", "event": "E",
       "targets": ["A", 3, "B"], "off_outputs": ["C"]},
      {"at": 5},
      {"id": "c", "when": "soon"},
      {"id": "d", "at": "noon", "transition": 2, "targets": "A"},
      7
  ]})");
  ASSERT_EQ(s.switches.size(), 2u);
  const ScheduledSwitch& a = s.switches[0];
  EXPECT_EQ(a.id, "a");
  EXPECT_DOUBLE_EQ(a.time, 1700000000.5);
  EXPECT_EQ(a.when, When::after_clip);
  EXPECT_EQ(a.target.kind, TargetKind::playlist);
  EXPECT_EQ(a.target.id, "P");
  EXPECT_TRUE(a.has_transition);
  EXPECT_TRUE(a.transition.fade);
  EXPECT_DOUBLE_EQ(a.transition.seconds, 1);
  EXPECT_EQ(a.group, "G");
  EXPECT_EQ(a.event, "E");
  // Whether a list of targets was sent is kept apart from its contents. The "A" that switch d
  // sends as a plain string counts as no list at all.
  EXPECT_TRUE(a.has_targets);
  EXPECT_EQ(a.targets, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(a.off_outputs, (std::vector<std::string>{"C"}));
  // Bad values other than when do not cost the switch its place: the time, transition and targets
  // of d fall back to their defaults.
  const ScheduledSwitch& d = s.switches[1];
  EXPECT_EQ(d.id, "d");
  EXPECT_EQ(d.time, 0.0);  // the Unix epoch, long past
  EXPECT_EQ(d.when, When::now);
  EXPECT_FALSE(d.has_transition);
  EXPECT_FALSE(d.has_targets);
  EXPECT_TRUE(d.targets.empty());

  // An empty list is a valid schedule with no switches. An object in place of the list is read the
  // same way, even though its member looks like a switch.
  EXPECT_TRUE(read<ScheduleCommand>(R"({"switches": []})").switches.empty());
  EXPECT_TRUE(read<ScheduleCommand>(R"({"switches": {"a": {"id": "a"}}})").switches.empty());
}

}  // namespace
