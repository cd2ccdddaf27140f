// Where each playing layer is heard: the sound card, NDI sound rings, the audio layer and routes
// given by hand.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "server/draw_order.h"
#include "server/sound_routes.h"
#include "show/json.h"
#include "show/program.h"

namespace {

using Routes = std::map<int32_t, std::vector<std::string>>;

SoundOutput local(const std::string& id) { return SoundOutput{id, false, false, false}; }
// With ring false the output adds no sound output of its own. With whole_show true its ring also
// hears layers seen only elsewhere: a layer on "o:M" is heard on "o:W" too.
SoundOutput ndi(const std::string& id, bool ring, bool whole_show = false) {
  return SoundOutput{id, true, ring, whole_show};
}
// An empty target list means the layer is seen everywhere, so a layer seen nowhere has to say so
// with "-".
SoundLayer layer(int32_t number, std::vector<std::string> targets = {}) {
  SoundLayer l;
  l.number = number;
  l.targets = std::move(targets);
  return l;
}
// A layer seen only on "M" whose item ends there from 10 s over 2 s, as it stands at `now`.
SoundLayer ending_on_m(double now, bool cut) {
  SoundLayer l = layer(1, {"o:M"});
  // Keyed by the bare output id, while the target above carries the "o:" prefix. The end runs from
  // 10 s to 12 s: with cut set the layer is still heard at 11.9 s, and either way it is silent at
  // 12.0 s.
  l.ended["M"] = EndedOutput{10.0, 2.0, cut};
  // The routes are chosen without a clock, so the gains have to be worked out for `now` here.
  l.gains = gains_at(l.ended, now);
  return l;
}

TEST(SoundRoutes, SoundOutputsAreTheCardThenNdiRingsInListOrder) {
  EXPECT_EQ(sound_outputs({}), std::vector<std::string>{"card"});
  // B stays ahead of A because the list order counts, not the alphabet. M is local and shares the
  // one "card" entry, and X has no ring to name.
  EXPECT_EQ(sound_outputs({ndi("B", true), local("M"), ndi("X", false), ndi("A", true)}),
            (std::vector<std::string>{"card", "o:B", "o:A"}));
}

TEST(SoundRoutes, LayersAreHeardWhereTheyAreSeen) {
  struct Case {
    const char* what;
    std::vector<SoundLayer> playing;
    std::vector<SoundOutput> outputs;
    // 0 means no audio layer, and each layer follows its targets. With 2, layer 1 falls silent and
    // layer 2 goes to the card.
    int32_t audio_layer;
    // An entry replaces whatever the targets or the audio layer would give, and its names are not
    // checked against the outputs. An entry for a layer that is not playing adds nothing.
    Routes by_hand;
    // Each playing layer keeps its key even when silent, so {1, {}} and a missing 1 are different
    // results.
    Routes want;
  };
  const std::vector<SoundOutput> m_and_n = {local("M"), ndi("N", true)};
  const std::vector<Case> cases = {
      {"no outputs, no targets", {layer(1)}, {}, 0, {}, {{1, {"card"}}}},
      {"no targets: everywhere", {layer(1)}, m_and_n, 0, {}, {{1, {"card", "o:N"}}}},
      {"only on an NDI output with sound", {layer(1, {"o:N"})}, m_and_n, 0, {}, {{1, {"o:N"}}}},
      {"on a monitor, NDI output hears the whole show", {layer(1, {"o:M"})},
       {local("M"), ndi("W", true, true)}, 0, {}, {{1, {"card", "o:W"}}}},
      {"a slice of a local output", {layer(1, {"s:M/left"})}, m_and_n, 0, {}, {{1, {"card"}}}},
      {"target names no output", {layer(1, {"o:gone"})}, m_and_n, 0, {}, {{1, {}}}},
      {"targets before outputs exist", {layer(1, {"o:M"})}, {}, 0, {}, {{1, {}}}},
      {"\"-\": seen nowhere", {layer(1, {"-"})}, m_and_n, 0, {}, {{1, {}}}},
      {"NDI output without sound: neither card nor ring", {layer(1, {"o:X"})},
       {local("M"), ndi("X", false)}, 0, {}, {{1, {}}}},
      {"audio layer 2 of layers 1 and 2", {layer(1), layer(2)}, {}, 2, {}, {{1, {}}, {2, {"card"}}}},
      {"by hand beside the audio layer", {layer(1), layer(2)}, {}, 2, {{1, {"card"}}},
       {{1, {"card"}}, {2, {"card"}}}},
      {"by hand taken as given", {layer(3, {"o:M"})}, m_and_n, 0, {{3, {"o:nowhere", "*"}}},
       {{3, {"o:nowhere", "*"}}}},
      {"by hand, empty: silent", {layer(3)}, m_and_n, 0, {{3, {}}}, {{3, {}}}},
      {"by hand for a layer that does not play", {layer(1)}, {}, 0, {{7, {"card"}}}, {{1, {"card"}}}},
      {"fading out on M, half way", {ending_on_m(11.0, false)}, m_and_n, 0, {}, {{1, {"card"}}}},
      {"faded out on M", {ending_on_m(12.0, false)}, m_and_n, 0, {}, {{1, {}}}},
      {"covered on M, not yet over", {ending_on_m(11.9, true)}, m_and_n, 0, {}, {{1, {"card"}}}},
      {"covered on M, over", {ending_on_m(12.0, true)}, m_and_n, 0, {}, {{1, {}}}},
      {"nothing plays", {}, m_and_n, 0, {{1, {"card"}}}, {}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(choose_sound_routes(c.playing, c.outputs, c.audio_layer, c.by_hand), c.want) << c.what;
}

// A play on an idle layer is queued behind what the sound card has rendered already; its sound
// must be in the plan the command hands over, before the play applies.
TEST(SoundRoutes, ALayerTakesPartFromItsQueuedPlayUntilItStops) {
  JsonValue doc;
  std::string error;
  ASSERT_TRUE(json_parse(R"({"rev": 1,
      "media": {"w": {"path": "C:/show/tone.wav", "duration": 5, "audio_only": true}},
      "playlists": [{"id": "P", "layer": 1, "items": [{"id": "w", "media": "w"}]}]})",
                         doc, error)) << error;
  Program program;
  ASSERT_TRUE(parse_program(doc, program, error)) << error;
  ProgramPlayer player;
  player.set_program(program, 0.0);
  // The lead puts the play later than the request, which opens the queued state this test looks
  // at.
  player.set_command_lead(0.1);
  EXPECT_FALSE(layer_in_sound_plan(player)) << "idle";

  ASSERT_TRUE(player.request_switch(PlayTarget{TargetKind::playlist, "P", ""}, When::now, nullptr, 10.0, error, "")) << error;
  // Without this check the next line could pass merely because the layer is already playing.
  ASSERT_FALSE(player.current_slot().has_value());
  EXPECT_TRUE(layer_in_sound_plan(player)) << "play queued";
  AudioPlan plan;
  player.build_audio_plan(10.0, plan);
  ASSERT_EQ(plan.voices.size(), 1u);
  EXPECT_EQ(plan.voices[0].second_source, "C:/show/tone.wav");

  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;
  float master = 1.0f;
  // 10.2 s is past the request at 10.0 s plus the 0.1 s lead, so this step turns the queued play
  // into the current slot.
  player.step_frame(10.2, pictures, master, preloads);
  ASSERT_TRUE(player.current_slot().has_value());
  EXPECT_TRUE(layer_in_sound_plan(player)) << "playing";

  player.request_stop(10.3);
  // The 5 s tone would still be sounding at 11.0 s, so the silence comes from the stop and not
  // from the end of the media.
  player.step_frame(11.0, pictures, master, preloads);
  EXPECT_FALSE(layer_in_sound_plan(player)) << "stopped";
}

}  // namespace
