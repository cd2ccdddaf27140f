// Which layer a target asks for, and which layers a stack's transport reaches.
#include "server/layer_targets.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/player/player_test_util.h"

namespace {

// Playlist S on layer 2 holds a stack "st" of three playable members (b, c, e) around a disabled
// one (d); Q on layer 7; chain C names a missing playlist first; R on layer 5.
const char* kShow = R"({
  "media": {"m": {"path": "a.mov", "duration": 10}},
  "playlists": [
    {"id": "S", "layer": 2, "items": [
      {"id": "a", "media": "m"},
      {"id": "b", "media": "m", "group": "st"},
      {"id": "c", "media": "m", "group": "st"},
      {"id": "d", "media": "m", "group": "st", "enabled": false},
      {"id": "e", "media": "m", "group": "st"},
      {"id": "f", "media": "m", "group": "empty-stack-ref"}],
     "stacks": [{"id": "st"}]},
    {"id": "Q", "layer": 7, "items": [{"id": "q", "media": "m"}]},
    {"id": "R", "layer": 5, "items": [{"id": "r", "media": "m"}]}],
  "chains": [{"id": "C", "playlists": ["gone", "Q", "S"]}, {"id": "N", "playlists": ["gone"]}]
})";

TEST(LayerTargets, LayerOfEveryKindOfTarget) {
  const Program p = program_from(kShow);
  struct Case {
    PlayTarget target;
    int32_t layer;
  };
  const std::vector<Case> cases = {
      {{TargetKind::playlist, "Q", ""}, 7},
      {{TargetKind::playlist, "nope", ""}, 1},
      {{TargetKind::clip, "S", "a"}, 2},   // outside any stack
      {{TargetKind::clip, "S", "b"}, 2},   // first member
      {{TargetKind::clip, "S", "c"}, 1},
      {{TargetKind::clip, "S", "e"}, 0},   // third playable member: below layer 1, left for the caller to clamp
      {{TargetKind::clip, "S", "d"}, 2},   // disabled: not a member
      {{TargetKind::clip, "S", "f"}, 2},   // its stack has no other members
      {{TargetKind::clip, "S", "zz"}, 1},
      {{TargetKind::clip, "nope", "a"}, 1},
      {{TargetKind::chain, "C", ""}, 7},   // the first playlist of the chain that still exists
      {{TargetKind::chain, "N", ""}, 1},
      {{TargetKind::chain, "nope", ""}, 1},
      {{TargetKind::end, "R", "playlist"}, 5},
      {{TargetKind::end, "C", "chain"}, 7},
      {{TargetKind::group, "G", ""}, 1},
      {{TargetKind::black, "", ""}, 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(layer_of(p, c.target), c.layer) << target_kind_name(c.target.kind) << " " << c.target.id << " " << c.target.item;
  EXPECT_EQ(stack_of(p, "S", "c"), "st");
  EXPECT_EQ(stack_of(p, "S", "a"), "");
  EXPECT_EQ(stack_of(p, "nope", "c"), "");
}

TEST(LayerTargets, StackTransportReachesOwnLayerAndLowerClipLayers) {
  const Program p = program_from(R"({
    "media": {"m": {"path": "a.mov", "duration": 10}},
    "playlists": [{"id": "P", "layer": 5, "items": [{"id": "x", "media": "m"}]},
                  {"id": "P2", "layer": 5, "items": [{"id": "y", "media": "m"}]},
                  {"id": "O", "layer": 3, "items": [{"id": "z", "media": "m"}]}]})");
  const std::vector<LayerContent> layers = {
      {1, true, {TargetKind::clip, "O", "z"}},        // another playlist's clip
      {2, true, {TargetKind::clip, "P2", "y"}},       // a clip of a playlist placed on layer 5
      {3, true, {TargetKind::clip, "P", "x"}},        // a clip of what layer 5 plays
      {4, true, {TargetKind::playlist, "P", ""}},     // not a clip
      {5, true, {TargetKind::playlist, "P", ""}},
      {6, true, {TargetKind::clip, "P", "x"}},        // above: never
  };
  EXPECT_EQ(stack_layer_numbers(p, 5, layers), (std::vector<int32_t>{2, 3, 5}));
  // Layer 5 absent: only clips of playlists placed on 5.
  std::vector<LayerContent> without5 = layers;
  without5.erase(without5.begin() + 4);
  EXPECT_EQ(stack_layer_numbers(p, 5, without5), (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(stack_layer_numbers(p, 9, layers), (std::vector<int32_t>{}));
}

}  // namespace
