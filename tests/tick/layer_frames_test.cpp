// The arithmetic of a layer's frame and of the drawing order: frame spans, deck keys, cross-fade
// pairs, the effects transform, routing picks, gains and the routing tests.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "server/draw_order.h"
#include "server/layer_frames.h"

namespace {

// Layer and slot pack into one 64-bit number, layer times 4096 plus slot. A negative layer
// subtracts its slot instead: -1 with slot 7 gives -4103.
TEST(LayerFrames, DeckKeysKeepLayersAndSlotsApart) {
  EXPECT_EQ(deck_key(0, 7), 7);
  EXPECT_EQ(deck_key(3, 7), 3 * 4096 + 7);
  EXPECT_EQ(deck_key(-1, 7), -4096 - 7);
  EXPECT_NE(deck_key(3, 7), deck_key(3, 8));
  // Both keys must follow the same sign rule: -1 with slot 1 is -4097, and -2 with slot 4095 would
  // land on -4097 too if its slot were added.
  EXPECT_NE(deck_key(-1, 1), deck_key(-2, 4095));
  EXPECT_EQ(deck_key(int64_t{1} << 40, 4095), (int64_t{1} << 40) * 4096 + 4095);
}

TEST(LayerFrames, FrameSpans) {
  struct Case {
    const char* what;
    double rate;
    int32_t count;
    bool endless;
    int32_t in, out;
    double media_rate, position, step;
    FrameSpan want;
  };
  // In and out are counted at media_rate and rescaled to the file's rate: 20 and 60 at 50 become
  // 10 and 30 at 25. The end is exclusive and a span keeps at least one frame, even with out
  // before in. The position, seconds times rate, is held inside: 2.0 x 25 = 50 becomes 29. For the
  // live source, 1000000000 x 60 / 25 would overflow int32_t, so the end stops at 2^30.
  const Case cases[] = {
      // 29 x 0.04 x 25 is 28.999999999999996 in doubles.
      {"position just below a whole frame", 25, 100, false, 0, 100, 25, 1.16, 1, {0, 100, 1, 29}},
      {"position past the end", 25, 100, false, 0, 100, 25, 4.2, 1, {0, 100, 1, 99}},
      {"player counts fields", 25, 100, false, 20, 60, 50, 0.0, 1, {10, 30, 1, 10}},
      {"position before the in point", 25, 100, false, 20, 60, 50, 0.1, 1, {10, 30, 1, 10}},
      {"position after the out point", 25, 100, false, 20, 60, 50, 2.0, 1, {10, 30, 1, 29}},
      {"step just above 2", 25, 100, false, 0, 100, 25, 0.0, 2.0000000001, {0, 100, 2, 0}},
      {"step 2.5", 25, 100, false, 0, 100, 25, 0.0, 2.5, {0, 100, 3, 0}},
      {"step below 1", 25, 100, false, 0, 100, 25, 0.0, 0.5, {0, 100, 1, 0}},
      {"out before in", 25, 100, false, 50, 10, 25, 0.0, 1, {50, 51, 1, 50}},
      {"in beyond the file", 25, 100, false, 500, 600, 25, 0.0, 1, {99, 100, 1, 99}},
      {"still picture", 25, 1, true, 0, 1, 25, 7.0, 1, {0, 1, 1, 0}},
      {"live source", 60, 0, true, 0, 1000000000, 25, 3.0, 1, {0, 1073741824, 1, 180}},
      {"media rate 0", 25, 100, false, 10, 20, 0, 1.0, 1, {99, 100, 1, 99}},
      {"NaN position", 25, 100, false, 0, 100, 25, NAN, 1, {0, 100, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameSpan s = frame_span(c.rate, c.count, c.endless, c.in, c.out, c.media_rate, c.position, c.step);
    EXPECT_EQ(s.first, c.want.first);
    EXPECT_EQ(s.end, c.want.end);
    EXPECT_EQ(s.step, c.want.step);
    EXPECT_EQ(s.position, c.want.position);
  }
  EXPECT_EQ(deck_rate(30000, 1001), 30000.0 / 1001);
  // A zero denominator must not reach the division; the rate falls back to 25.
  EXPECT_EQ(deck_rate(30, 0), 25.0);
}

Picture picture(float opacity, float fade_weight, int32_t second = 0) {
  Picture p;
  p.opacity = opacity;
  p.under_opacity = fade_weight;
  p.split_transition = second;
  return p;
}

TEST(LayerFrames, CrossFadePairAndRoutingPicks) {
  const Picture out = picture(1.0f, 0.4f), in = picture(0.6f, 1.0f), plain = picture(1.0f, 1.0f);
  const Picture second = picture(0.3f, 1.0f, 1), second2 = picture(0.2f, 1.0f, 1);
  struct Case {
    std::vector<const Picture*> pictures;
    int faded, cover, routing, second_routing;
  };
  // In these rows faded is the last picture with under_opacity below 1, and cover the last with
  // opacity below 1. Routing takes the most opaque picture whose split_transition is 0, the later
  // one on a tie. The second pick goes by position instead: index 2 at opacity 0.2 beats index 0
  // at 0.3.
  const Case cases[] = {
      {{}, -1, -1, -1, -1},
      {{&plain}, -1, -1, 0, -1},
      {{&out, &in}, 0, 1, 0, -1},
      {{&out, &plain}, 0, -1, 1, -1},  // later on equal opacity
      {{&in, &out}, 1, 0, 1, -1},
      {{&out, &out, &in}, 1, 2, 1, -1},  // later on equal opacity
      {{&second, &plain, &second2}, -1, 2, 1, 2},
      {{&second}, -1, 0, -1, 0},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    const Case& c = cases[i];
    const FadePair p = fade_pair(c.pictures);
    EXPECT_EQ(p.faded, c.faded);
    EXPECT_EQ(p.cover, c.cover);
    EXPECT_EQ(routing_picture(c.pictures), c.routing);
    EXPECT_EQ(second_routing_picture(c.pictures), c.second_routing);
  }
}

// A layer tries to make its target on every frame it has pictures for; the client hears of a
// failure once, and again only once a make has worked in between.
TEST(LayerFrames, TargetFailureIsToldOncePerLayerUntilAMakeWorks) {
  struct Case {
    const char* what;
    std::vector<bool> made;  // one make a frame
    std::vector<bool> told;
  };
  const Case cases[] = {
      {"a minute of frames that fail", std::vector<bool>(3600, false), [] {
         std::vector<bool> once(3600, false);
         once[0] = true;
         return once;
       }()},
      {"fails, works, fails again", {false, false, true, false, false}, {true, false, false, true, false}},
      {"works from the start", {true, true, false}, {false, false, true}},
  };
  for (const Case& c : cases) {
    // The flag carries the outcome from frame to frame, so each case needs a fresh one. In the
    // second case the first failure is told, the next stays quiet, and the success resets the flag
    // so that the fourth frame is told again.
    bool memory = false;
    std::vector<bool> told;
    for (bool made : c.made) told.push_back(tell_target_failure(made, memory));
    EXPECT_EQ(told, c.told) << c.what;
  }
  // Each layer keeps its own memory: a second layer that fails is told about too.
  bool first = false, second = false;
  EXPECT_TRUE(tell_target_failure(false, first));
  EXPECT_TRUE(tell_target_failure(false, second));
  EXPECT_FALSE(tell_target_failure(false, first));
}

// Entries sort by their first value, then by the second, where 0 goes ahead of 1. At order 3 both
// slots of layer 5 therefore come before layer 3 itself, and layer 4's second slot comes before
// its main one.
TEST(DrawOrder, SortsByOrderWithMovedSlotsBelowTheHomeLayer) {
  // Layers 1, 2, 3; layer 5 lowered to 3 with its second slot; layer 4 with a second slot at home.
  std::vector<DrawOrderEntry> e = {{1, 1, false, 1}, {2, 1, false, 2}, {3, 1, false, 3},
                                   {4, 0, true, 4},  {4, 1, false, 4}, {3, 0, true, 5},
                                   {3, 0, false, 5}};
  sort_draw_order(e);
  const std::vector<std::pair<int32_t, bool>> want = {{1, false}, {2, false}, {5, true}, {5, false},
                                                      {3, false}, {4, true},  {4, false}};
  // A size mismatch has to stop the test here, because the loop indexes want by the size of e.
  ASSERT_EQ(e.size(), want.size());
  for (size_t i = 0; i < e.size(); ++i) {
    EXPECT_EQ(e[i].number, want[i].first) << i;
    EXPECT_EQ(e[i].second, want[i].second) << i;
  }
}

TEST(DrawOrder, GainsOfEndingOutputs) {
  struct Case {
    bool cut;
    double fade, now;
    float gain;
  };
  // Output A ends at 10.0. A fade falls linearly from there: at 10.5 with 2.0 s it is 1 - 0.5 / 2
  // = 0.75. A cut holds 1 through 11.99 and drops to 0 at 12.0. A fade of 0 gives 0 from 10.0 on.
  const Case cases[] = {
      {false, 2.0, 9.9, 1.0f},  {false, 2.0, 10.5, 0.75f}, {false, 2.0, 12.0, 0.0f},
      {false, 2.0, 99.0, 0.0f}, {true, 2.0, 10.5, 1.0f},   {true, 2.0, 11.99, 1.0f},
      {true, 2.0, 12.0, 0.0f},  {false, 0.0, 10.0, 0.0f},  {false, 0.0, 9.99, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cut << " " << c.fade << " " << c.now);
    const std::map<std::string, EndedOutput> ended = {{"A", {10.0, c.fade, c.cut}}};
    const auto gains = gains_at(ended, c.now);
    EXPECT_FLOAT_EQ(gain_for(gains, "o:A"), c.gain);
    // An empty target list admits every output, so the gain alone decides whether A still shows.
    EXPECT_EQ(slot_shows_on({}, ended, gains, "A"), c.gain > 0.0f);
    EXPECT_TRUE(slot_shows_on({}, ended, gains, "B"));
  }
  EXPECT_FLOAT_EQ(gain_for({{"A", 0.5f}}, "o:X"), 1.0f);
}

TEST(DrawOrder, RoutingTests) {
  struct Case {
    std::vector<std::string> targets;
    std::string id;
    bool shows;
  };
  // An s: target counts for the output named before its slash, and that name must match whole:
  // s:B/left shows on B but not on Bx. One match in the list is enough.
  const Case cases[] = {
      {{"o:A"}, "A", true},   {{"o:A"}, "B", false},       {{"s:B/left"}, "B", true},
      {{"s:B/left"}, "Bx", false}, {{}, "A", true},        {{"-"}, "A", false},
      {{"o:A", "s:B/1"}, "B", true}, {{"o:AB"}, "A", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(slot_shows_on(c.targets, {}, {}, c.id), c.shows) << c.id;

  EXPECT_TRUE(targets_admit({}, "o:A", ""));
  EXPECT_TRUE(targets_admit({"o:A"}, "o:A", "s:A/1"));
  EXPECT_TRUE(targets_admit({"s:A/1"}, "o:A", "s:A/1"));
  // Without the s: name as third argument, s:A/1 does not admit o:A, although slot_shows_on would
  // show such a target on A.
  EXPECT_FALSE(targets_admit({"s:A/1"}, "o:A", ""));
  EXPECT_FALSE(targets_admit({"-"}, "o:A", "s:A/1"));
}

}  // namespace
