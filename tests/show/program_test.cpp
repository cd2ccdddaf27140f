/*
 * Checks how a show program is read from JSON and how the lookups answer on it. parse takes text
 * through json_parse and parse_program; with_item wraps one item in a minimal document and
 * only_item takes it out again. Below the top level reading is lenient: in the cases here,
 * missing, mistyped or out-of-range fields get defaults or limits, while a document that is not an
 * object is refused.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "show/program.h"
#include "show/program_lookups.h"
#include "tests/cpu_time.h"

namespace {

Program parse(const std::string& text) {
  JsonValue doc;
  std::string error;
  EXPECT_TRUE(json_parse(text, doc, error)) << error;
  Program p;
  EXPECT_TRUE(parse_program(doc, p, error)) << error;
  return p;
}

// The reference points into p, so with a temporary Program it is good only until the end of the
// full expression. at throws when the playlist or item is absent.
const Item& only_item(const Program& p) { return p.playlists.at(0).items.at(0); }

Program with_item(const std::string& item_json) {
  return parse("{\"playlists\":[{\"items\":[" + item_json + "]}]}");
}

TEST(ParseProgram, RefusesNonObjectsAndKeepsTheOldProgram) {
  for (const char* text : {"[]", "\"x\"", "3", "null"}) {
    JsonValue doc;
    std::string error;
    ASSERT_TRUE(json_parse(text, doc, error));
    Program p;
    // Marks the old program, which a refused document must leave alone.
    p.rev = 9;
    EXPECT_FALSE(parse_program(doc, p, error));
    EXPECT_EQ(error, "the program is not an object");
    EXPECT_EQ(p.rev, 9);
  }
  Program empty = parse("{}");
  EXPECT_EQ(empty.rev, 0);
  EXPECT_FALSE(empty.one_at_a_time);
  EXPECT_TRUE(empty.one_at_a_time_per_output);
  EXPECT_TRUE(empty.media.empty() && empty.playlists.empty() && empty.chains.empty() && empty.groups.empty());
}

TEST(ParseProgram, MediaDefaultsAndClamps) {
  // An fps out of range falls back to 25 instead of the nearest limit: 1000 gives 25, while 999.5
  // stays. sound_delay is limited to -0.2 and 1.0, and a negative duration becomes 0. The last row
  // shows that an entry that is not an object still becomes a record with defaults.
  struct Case {
    const char* json;
    double fps, duration, sound_delay;
  } cases[] = {
      {"{\"fps\":0}", 25, 0, 0},        {"{\"fps\":1000}", 25, 0, 0},       {"{\"fps\":999.5}", 999.5, 0, 0},
      {"{\"fps\":\"30\"}", 25, 0, 0},   {"{\"duration\":-3}", 25, 0, 0},    {"{\"duration\":4.5}", 25, 4.5, 0},
      {"{\"sound_delay\":5}", 25, 0, 1.0}, {"{\"sound_delay\":-1}", 25, 0, -0.2}, {"7", 25, 0, 0},
  };
  for (const Case& c : cases) {
    Program p = parse(std::string("{\"media\":{\"M\":") + c.json + "}}");
    const Media& m = p.media.at("M");
    EXPECT_EQ(m.fps, c.fps) << c.json;
    EXPECT_EQ(m.duration, c.duration) << c.json;
    EXPECT_EQ(m.sound_delay, c.sound_delay) << c.json;
    EXPECT_TRUE(m.playable);
  }
  EXPECT_TRUE(parse("{\"media\":[{\"path\":\"x\"}]}").media.empty());
}

TEST(ParseProgram, PlaylistAndItemClamps) {
  // Layers are rounded and kept within 1 to 1500, so 2.5 gives 3. A string is not converted: "4"
  // gives the default 1.
  struct LayerCase {
    const char* value;
    int32_t layer;
  } layers[] = {{"0", 1}, {"2000", 1500}, {"2.5", 3}, {"\"4\"", 1}, {"-7", 1}};
  for (const LayerCase& c : layers) {
    EXPECT_EQ(parse(std::string("{\"playlists\":[{\"layer\":") + c.value + "}]}").playlists[0].layer, c.layer);
  }
  EXPECT_EQ(only_item(with_item("{\"loops\":-1}")).loops, 0);
  EXPECT_EQ(only_item(with_item("{\"loops\":2000000}")).loops, 1000000);
  // The JSON holds milliseconds and the item seconds: 100000 ms is 100 s, limited to 60. Leaving
  // the field out gives 1 s, not the 0 that a negative value gives.
  EXPECT_EQ(only_item(with_item("{\"end_fade_ms\":100000}")).end_fade, 60.0);
  EXPECT_EQ(only_item(with_item("{\"end_fade_ms\":-5}")).end_fade, 0.0);
  EXPECT_EQ(only_item(with_item("{}")).end_fade, 1.0);
  EXPECT_EQ(only_item(with_item("{\"sound_offset_ms\":-20000}")).sound_offset, -10.0);
  EXPECT_EQ(only_item(with_item("{\"speed\":0}")).speed, 0.05);
  EXPECT_EQ(only_item(with_item("{\"speed\":50}")).speed, 20.0);
  // A negative out_s is kept as given, though a negative in_s becomes 0.
  EXPECT_EQ(only_item(with_item("{\"out_s\":-9}")).out_s, -9.0);
  EXPECT_EQ(only_item(with_item("{\"in_s\":-2}")).in_s, 0.0);
  EXPECT_EQ(only_item(with_item("{\"end\":\"fade_black\"}")).end, ItemEnd::fade_black);
  EXPECT_EQ(only_item(with_item("{\"end\":\"Hold\"}")).end, ItemEnd::go_on);
  // A copy, because the Program made by with_item is gone after this statement.
  Item wav = only_item(with_item(
      "{\"wav\":{\"media\":\"W\",\"offset_ms\":250,\"end\":\"sound\",\"after\":\"loop\",\"cut_s\":3}}"));
  EXPECT_EQ(wav.wav.media, "W");
  EXPECT_EQ(wav.wav.offset, 0.25);
  EXPECT_TRUE(wav.wav.end_with_sound);
  EXPECT_EQ(wav.wav.after, AfterPicture::loop);
  EXPECT_EQ(wav.wav.cut_s, 3.0);
  EXPECT_EQ(parse("{\"playlists\":[{\"stacks\":[{\"id\":\"S\",\"loops\":200000}]}]}").playlists[0].stacks[0].loops,
            100000);
}

TEST(ParseProgram, Transitions) {
  // fade needs the type fade or over and a positive time; over without ms sets neither flag. A cut
  // keeps its 0.5 s, so seconds alone does not mean that something fades.
  struct Case {
    const char* json;
    bool fade, over;
    double seconds;
  } cases[] = {
      {"{\"type\":\"over\"}", false, false, 0},        {"{\"type\":\"fade\",\"ms\":500}", true, false, 0.5},
      {"{\"type\":\"cut\",\"ms\":500}", false, false, 0.5}, {"{\"type\":\"over\",\"ms\":250}", true, true, 0.25},
      {"{\"type\":\"fade\",\"ms\":-5}", false, false, 0},   {"{}", false, false, 0},
  };
  for (const Case& c : cases) {
    JsonValue v;
    std::string error;
    ASSERT_TRUE(json_parse(c.json, v, error));
    // Starts as the opposite of the expected value, so the check fails if parse_transition does
    // not write it.
    bool absent = true;
    Transition t = parse_transition(v, &absent);
    EXPECT_FALSE(absent) << c.json;
    EXPECT_EQ(t.fade, c.fade) << c.json;
    EXPECT_EQ(t.over, c.over) << c.json;
    EXPECT_EQ(t.seconds, c.seconds) << c.json;
  }
  EXPECT_TRUE(only_item(with_item("{}")).transition_absent);
  EXPECT_FALSE(only_item(with_item("{\"transition\":{}}")).transition_absent);
  bool absent = false;
  parse_transition(JsonValue::make_number(3), &absent);
  EXPECT_TRUE(absent);
}

TEST(ParseProgram, WhenNames) {
  // Starts away from now, so that the empty name is seen to set it. An unknown name returns false
  // and leaves w as it was.
  When w = When::after_clip;
  EXPECT_TRUE(parse_when("", w));
  EXPECT_EQ(w, When::now);
  EXPECT_TRUE(parse_when("after_playlist", w));
  EXPECT_EQ(w, When::after_playlist);
  EXPECT_FALSE(parse_when("later", w));
  EXPECT_EQ(w, When::after_playlist);
  EXPECT_STREQ(when_name(When::after_clip), "after_clip");
  EXPECT_STREQ(when_name(static_cast<When>(7)), "after_playlist");
}

TEST(ParseProgram, ImplicitStacksAndDroppedOnes) {
  Program p = parse(
      "{\"playlists\":[{\"stacks\":[{\"id\":\"\"},{\"id\":\"D\",\"end\":\"nothing\",\"after\":\"seconds\"}],"
      "\"items\":[{\"group\":\"U\"},{\"group\":\"D\"},{\"group\":\"U\"},{\"group\":\"V\"}]}]}");
  // The stack with the empty id is dropped. Groups that no stack declares get one each after the
  // declared ones, in order of first use: U once, although two items name it, then V.
  const std::vector<Stack>& stacks = p.playlists[0].stacks;
  ASSERT_EQ(stacks.size(), 3u);
  EXPECT_EQ(stacks[0].id, "D");
  EXPECT_FALSE(stacks[0].ends);
  EXPECT_EQ(stacks[0].after, StackLength::seconds);
  EXPECT_EQ(stacks[1].id, "U");
  EXPECT_TRUE(stacks[1].ends);
  EXPECT_EQ(stacks[1].seconds, 10.0);
  EXPECT_EQ(stacks[2].id, "V");
}

// A playlist whose items each name a stack of their own reads in about the time of one whose items share one stack,
// not in the square of its length. Best of three interleaved runs of processor time each, with a factor no loaded
// machine reaches while the square of 40,000 items is tens of times slower.
TEST(ParseProgram, ALongPlaylistOfItsOwnStacksReadsInLinearTime) {
  const size_t n = 40000;
  // The documents differ only in their group names, g0 to g39999 against g0 throughout. JSON
  // reading happens here, outside the timing, so only parse_program is measured.
  auto playlist = [n](bool own_stacks) {
    std::string items;
    for (size_t i = 0; i < n; ++i)
      items += (i ? ",{\"group\":\"g" : "{\"group\":\"g") + std::to_string(own_stacks ? i : 0) + "\"}";
    JsonValue doc;
    std::string error;
    EXPECT_TRUE(json_parse("{\"playlists\":[{\"items\":[" + items + "]}]}", doc, error)) << error;
    return doc;
  };
  const JsonValue own = playlist(true), shared = playlist(false);
  auto seconds_to_read = [](const JsonValue& doc, size_t stacks) {
    const double start = cpu_seconds();
    Program p;
    std::string error;
    EXPECT_TRUE(parse_program(doc, p, error));
    const double seconds = cpu_seconds() - start;
    EXPECT_EQ(p.playlists.at(0).stacks.size(), stacks);
    return seconds;
  };
  double own_best = 1e9, shared_best = 1e9;
  for (int run = 0; run < 3; ++run) {
    shared_best = std::min(shared_best, seconds_to_read(shared, 1));
    own_best = std::min(own_best, seconds_to_read(own, n));
  }
  EXPECT_LT(own_best, 5.0 * shared_best) << "own stacks " << own_best << " s, one stack " << shared_best << " s";
}

TEST(ParseProgram, TargetsListsAndWrongKinds) {
  std::string many;
  // The number 5 goes in before t3. It is dropped without using up a place, so the 64 kept are t0
  // to t63 and the last 6 strings are cut off.
  for (int i = 0; i < 70; ++i) many += std::string(i ? "," : "") + (i == 3 ? "5," : "") + "\"t" + std::to_string(i) + "\"";
  Item it = only_item(with_item("{\"targets\":[" + many + "]}"));
  EXPECT_TRUE(it.has_targets);
  ASSERT_EQ(it.targets.size(), 64u);
  EXPECT_EQ(it.targets[63], "t63");
  EXPECT_TRUE(only_item(with_item("{\"targets\":[]}")).has_targets);
  EXPECT_FALSE(only_item(with_item("{\"targets\":{\"a\":\"o:1\"}}")).has_targets);
  // A list given as an object reads its member values; a non-object element still becomes a record.
  Program p = parse("{\"playlists\":{\"x\":{\"id\":\"P\"},\"y\":{\"id\":\"Q\",\"items\":[3]}}}");
  ASSERT_EQ(p.playlists.size(), 2u);
  EXPECT_EQ(p.playlists[1].id, "Q");
  ASSERT_EQ(p.playlists[1].items.size(), 1u);
  EXPECT_EQ(p.playlists[1].items[0].loops, 1);
  // A playlist's targets, unlike an item's, may be an object: its strings are taken and the number
  // is dropped.
  EXPECT_EQ(parse("{\"playlists\":{\"x\":{\"targets\":{\"a\":\"o:1\",\"b\":2}}}}").playlists[0].targets,
            std::vector<std::string>{"o:1"});
}

TEST(ParseProgram, EffectsCropsLimitEachOther) {
  Item a = only_item(with_item("{\"effects\":{\"crop_left\":0.9,\"crop_right\":0.9,\"zoom\":0,\"flip_x\":true}}"));
  // The right crop gets what the left one leaves of 0.95: 0.95 - 0.9 = 0.05. The subtraction is
  // not exact in binary, hence the tolerance.
  EXPECT_NEAR(a.effects.crop_right, 0.05, 1e-12);
  EXPECT_EQ(a.effects.zoom, 0.01);
  EXPECT_TRUE(a.effects.flip_x);
  EXPECT_EQ(only_item(with_item("{\"effects\":{\"crop_right\":0.99}}")).effects.crop_right, 0.95);
  EXPECT_EQ(only_item(with_item("{\"effects\":[1]}")).effects.zoom, 1.0);
}

TEST(ProgramLookups, StackRules) {
  // By index, items 0 to 2 are in S with 0 disabled, 3 is alone in Q, and 4 has an empty id and no
  // group. S and Q exist only because items name them.
  Program p = parse(
      "{\"media\":{\"M\":{\"duration\":2},\"Z\":{\"duration\":0}},\"playlists\":[{\"id\":\"P\","
      "\"stacks\":[{\"id\":\"N\",\"end\":\"nothing\"}],\"items\":["
      "{\"id\":\"a\",\"media\":\"M\",\"group\":\"S\",\"enabled\":false},{\"id\":\"b\",\"media\":\"M\",\"group\":\"S\"},"
      "{\"id\":\"c\",\"media\":\"M\",\"group\":\"S\"},{\"id\":\"d\",\"media\":\"Z\",\"group\":\"Q\"},{\"id\":\"\",\"media\":\"M\"}]}]}");
  const Playlist& pl = *find_playlist(p, "P");
  // Disabled item 0 is left out of the members, yet it maps to leader 1 and is_stack_leader is
  // true for it, so that call alone does not single out one item per stack.
  EXPECT_EQ(stack_members(p, pl, "S"), (std::vector<int32_t>{1, 2}));
  for (int i : {0, 1, 2}) EXPECT_EQ(stack_leader(p, pl, i), 1);
  EXPECT_TRUE(is_stack_leader(p, pl, 0));
  EXPECT_TRUE(is_stack_leader(p, pl, 1));
  EXPECT_FALSE(is_stack_leader(p, pl, 2));
  EXPECT_FALSE(is_stack_leader(p, pl, 9));
  EXPECT_EQ(stack_leader(p, pl, 3), 3);
  // An index out of range comes back unchanged, so the result needs its own range check before
  // use.
  EXPECT_EQ(stack_leader(p, pl, -4), -4);
  EXPECT_TRUE(stack_members(p, pl, "").empty());
  EXPECT_EQ(item_index(pl, ""), 4);
  EXPECT_EQ(item_index(pl, "zz"), -1);
  EXPECT_EQ(find_stack(p, "P", ""), nullptr);
  // False can mean that the stack is declared with the end "nothing", or that the stack or
  // playlist does not exist.
  EXPECT_FALSE(stack_ends(p, "P", "N"));
  EXPECT_TRUE(stack_ends(p, "P", "S"));
  EXPECT_FALSE(stack_ends(p, "P", "nope"));
  EXPECT_FALSE(stack_ends(p, "nope", "S"));
}

TEST(ProgramLookups, ClipSpan) {
  // in and length are compared only when ok is true. length is playing time: 4 s at speed 2 takes
  // 2 s. An out point past the end is cut back, 9 to 4. At 25 fps a frame lasts 0.04 s, so the
  // limit is 0.999 x 0.04 = 0.03996 s: 0.0399 fails and 0.04 passes.
  struct Case {
    const char* item;
    bool ok;
    double in, length;
  } cases[] = {
      {"{\"media\":\"M\"}", true, 0, 4},
      {"{\"media\":\"M\",\"in_s\":1,\"out_s\":3}", true, 1, 2},
      {"{\"media\":\"M\",\"in_s\":9}", false, 0, 0},              // nothing left after the in point
      {"{\"media\":\"M\",\"out_s\":0.0399}", false, 0, 0},         // under 0.999 of a 25 fps frame
      {"{\"media\":\"M\",\"out_s\":0.04}", true, 0, 0.04},
      {"{\"media\":\"M\",\"speed\":2}", true, 0, 2},
      {"{\"media\":\"M\",\"out_s\":9}", true, 0, 4},
      {"{\"media\":\"X\"}", false, 0, 0},
      {"{\"media\":\"missing\"}", false, 0, 0},
      {"{\"media\":\"M\",\"enabled\":false}", false, 0, 0},
  };
  for (const Case& c : cases) {
    Program p = parse(std::string("{\"media\":{\"M\":{\"duration\":4,\"fps\":25},\"X\":{\"duration\":4,\"playable\":false}},"
                                  "\"playlists\":[{\"items\":[") + c.item + "]}]}");
    double in = -1, length = -1;
    EXPECT_EQ(item_playable(p, only_item(p), in, length), c.ok) << c.item;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(in, c.in) << c.item;
      EXPECT_DOUBLE_EQ(length, c.length) << c.item;
    }
  }
}

}  // namespace
