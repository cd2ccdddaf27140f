#pragma once
// One playlist seen at a time: which layers the playlists the engine starts by itself end, and
// whether a higher layer already covers one that would start over the others. Portable decisions;
// the engine turns the actions into requests on the players.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/layer_view.h"
#include "show/program.h"

// The ids of the configured outputs (`output_ids`, in their order) that a target list addresses.
std::set<std::string> outputs_addressed(const std::vector<std::string>& targets, const std::vector<std::string>& output_ids);

// Whether a higher layer shows another playlist over which `playlist`, started with `transition`
// (a fade "over"), would not be seen. `layers` in ascending number.
bool blocked_by_higher_layer(const Program& program, const Playlist& playlist, const Transition& transition,
                             const std::vector<LayerView>& layers);

// The layers a playlist takes as it starts: its own, and below it those of the clips of the stack
// its first item leads. One playlist at a time leaves them to it.
void add_layers_taken(const Program& program, const Playlist& playlist, std::set<int32_t>& layers);

// A layer's outputs split by what the starting playlists take, each part in the layer's order.
struct OutputSplit {
  std::vector<std::string> common;  // taken by the new playlists
  std::vector<std::string> rest;    // still the layer's alone
};
OutputSplit split_outputs(const std::vector<std::string>& layer_outputs, const std::set<std::string>& taken);

// How a layer that one-at-a-time ends goes.
enum class LayerEnding { stop, stop_after, black, off };

struct LayerEndAction {
  int32_t layer = 1;
  LayerEnding ending = LayerEnding::stop;
  double fade = 0.0;                  // seconds: stop_after's delay, black's and off's fade
  std::vector<std::string> outputs;   // off: the outputs it ends on
  bool over = false;                  // off: covered by the new picture rather than faded
};

// The ending of a whole layer for an end fade v: a cut, held under the new picture until it has
// faded in, or faded to black.
LayerEnding whole_layer_ending(double fade, bool hold, bool covered);

// The picture sizes the coverage test needs.
struct Pictures {
  uint32_t composition_width = 1920;
  uint32_t composition_height = 1080;
  std::map<std::string, std::pair<uint32_t, uint32_t>> media;  // media id -> size of an open deck
};

// Whether what starts (the enabled items of `started`) hides what `layer` shows of playlist `shown`.
bool new_picture_covers(const std::vector<const Playlist*>& started, const Playlist& shown,
                        const LayerView& layer, const Pictures& pictures);

struct OneAtATimePlan {
  bool applies = false;  // the rule ran: the status goes out at once
  std::vector<LayerEndAction> actions;
};

// What starting `ids` with `transition` at once ends on the other layers. `blocked` is
// blocked_by_higher_layer's answer for them. `released`: a layer their stack's clip was to take and
// no longer does, ended like any other.
OneAtATimePlan enforce_one_at_a_time(const Program& program, const std::vector<std::string>& ids,
                                     const Transition& transition, bool blocked, const std::vector<LayerView>& layers,
                                     const std::vector<std::string>& output_ids, const Pictures& pictures,
                                     int32_t released = 0);
