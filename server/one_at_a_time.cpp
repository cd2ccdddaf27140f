/*
 * Works out which layers have to end, and how, when playlists start while only one may be seen at
 * a time. enforce_one_at_a_time collects the outputs and layers the started playlists take, then
 * gives an ending to the other playing layers that stand in their way. The caller asks
 * blocked_by_higher_layer first, because its answer decides whether an old picture may be held
 * under the new one. No state is kept between calls, and the result is only a plan.
 */
#include "server/one_at_a_time.h"

#include <algorithm>

#include "server/output_targets.h"
#include "show/program_lookups.h"

namespace {

// Null both for a layer that does not play and for one whose target is not found as a playlist, so
// callers skip the two with one test.
const Playlist* shown_playlist(const Program& program, const LayerView& l) {
  return l.plays ? find_playlist(program, l.target.id) : nullptr;
}

// One zero side makes the whole size unknown: 1280 x 0 becomes the composition's size, not a mix
// of the two.
std::pair<uint32_t, uint32_t> size_or_composition(uint32_t w, uint32_t h, const Pictures& pictures) {
  if (w == 0 || h == 0) return {pictures.composition_width, pictures.composition_height};
  return {w, h};
}

}  // namespace

// Adds to `layers` without clearing it, so the caller can gather several playlists in one set.
void add_layers_taken(const Program& program, const Playlist& playlist, std::set<int32_t>& layers) {
  layers.insert(playlist.layer);
  for (int32_t i = 0; i < static_cast<int32_t>(playlist.items.size()); ++i) {
    if (!item_playable(program, playlist.items[static_cast<size_t>(i)]) || !is_stack_leader(program, playlist, i))
      continue;
    const size_t members = stack_members(program, playlist, playlist.items[static_cast<size_t>(i)].group).size();
    // The leader plays on the playlist's own layer, so counting starts at 1 and goes down. A stack
    // of three on layer 5 takes 5, 4 and 3; on layer 2 it takes 2 and 1, as there is no layer
    // below 1.
    for (size_t k = 1; k < members && playlist.layer - static_cast<int32_t>(k) >= 1; ++k)
      layers.insert(playlist.layer - static_cast<int32_t>(k));
    // The first playable leader settles it; stacks further down the list claim no layers here.
    return;
  }
}

std::set<std::string> outputs_addressed(const std::vector<std::string>& targets, const std::vector<std::string>& output_ids) {
  std::set<std::string> ids;
  // Each output is tested as a target list of its own, which leaves the matching rules to
  // targets_overlap.
  for (const std::string& id : output_ids)
    if (targets_overlap(targets, {"o:" + id})) ids.insert(id);
  return ids;
}

bool blocked_by_higher_layer(const Program& program, const Playlist& playlist, const Transition& transition,
                             const std::vector<LayerView>& layers) {
  if (!program.one_at_a_time || playlist.over) return false;
  // Written as !(seconds > 0) so that a NaN length also counts as no fade.
  if (!transition.fade || !transition.over || !(transition.seconds > 0)) return false;
  for (const LayerView& l : layers) {
    if (l.number <= playlist.layer) continue;
    const Playlist* q = shown_playlist(program, l);
    if (!q || q->over || q->id == playlist.id) continue;
    // Without the per-output rule a higher playlist blocks wherever it plays; with it, the two
    // must share an output unless this playlist is solo everywhere.
    if (!program.one_at_a_time_per_output || playlist.solo_everywhere || targets_overlap(playlist.targets, l.targets))
      return true;
  }
  return false;
}

OutputSplit split_outputs(const std::vector<std::string>& layer_outputs, const std::set<std::string>& taken) {
  OutputSplit split;
  for (const std::string& id : layer_outputs) (taken.count(id) ? split.common : split.rest).push_back(id);
  return split;
}

// A 2 second fade gives stop_after when held and covered, else black over 2 seconds. Holding an
// uncovered picture would leave it visible around the new one and then cut it off.
LayerEnding whole_layer_ending(double fade, bool hold, bool covered) {
  if (fade <= 0) return LayerEnding::stop;
  return hold && covered ? LayerEnding::stop_after : LayerEnding::black;
}

bool new_picture_covers(const std::vector<const Playlist*>& started, const Playlist& shown,
                        const LayerView& layer, const Pictures& pictures) {
  const int32_t index = item_index(shown, layer.shown_item);
  // The item shown is no longer in the playlist, so there is nothing to compare and the new
  // picture counts as covering.
  if (index < 0) return true;
  const Item& below = shown.items[static_cast<size_t>(index)];
  const bool below_plain = is_plain_item(below);
  const auto below_size = size_or_composition(layer.picture_width, layer.picture_height, pictures);
  for (const Playlist* p : started) {
    for (const Item& s : p->items) {
      if (!s.enabled) continue;
      if (is_plain_item(s)) return true;
      // Over a plain item only another plain item counts, so sizes and effects are not compared.
      if (below_plain) continue;
      const auto found = pictures.media.find(s.media);
      const auto size = found == pictures.media.end() ? size_or_composition(0, 0, pictures)
                                                      : size_or_composition(found->second.first, found->second.second, pictures);
      if (s.effects.covers(size.first, size.second, below.effects, below_size.first, below_size.second,
                           pictures.composition_width, pictures.composition_height))
        return true;
    }
  }
  return false;
}

OneAtATimePlan enforce_one_at_a_time(const Program& program, const std::vector<std::string>& ids,
                                     const Transition& transition, bool blocked, const std::vector<LayerView>& layers,
                                     const std::vector<std::string>& output_ids, const Pictures& pictures,
                                     int32_t released) {
  OneAtATimePlan plan;
  if (!program.one_at_a_time || ids.empty()) return plan;
  std::vector<const Playlist*> started;
  bool over_any = false, solo_any = false, clears_any = false;
  for (const std::string& id : ids)
    if (const Playlist* p = find_playlist(program, id)) {
      started.push_back(p);
      over_any = over_any || p->over;
      solo_any = solo_any || p->solo_everywhere;
      clears_any = clears_any || p->clears_over;
    }
  // A playlist that plays over the others ends nothing, unless it clears them.
  if (over_any && !clears_any) return plan;
  // Set before the layers are looked at, so it is true even when no action follows.
  plan.applies = true;

  const double v = transition.fade ? std::max(transition.seconds, 0.0) : 0.0;
  const bool hold = transition.fade && transition.over && v > 0 && !blocked;
  std::set<std::string> taken;
  std::set<int32_t> played_on;
  for (const Playlist* p : started) {
    for (const std::string& id : outputs_addressed(p->targets, output_ids)) taken.insert(id);
    add_layers_taken(program, *p, played_on);
  }
  // Erased only after all started playlists have added their layers, or a later one could put it
  // back.
  played_on.erase(released);

  for (const LayerView& l : layers) {
    const Playlist* g = shown_playlist(program, l);
    if (!g || (g->over && !clears_any) || std::find(ids.begin(), ids.end(), g->id) != ids.end()) continue;
    // A layer that one of them starts on is taken over by that play at its moment, with its own
    // transition: ended as well, it would go dark before its playlist's end, or stop what follows.
    // So is a layer its stack's clip takes: an end landing a command lead later would stop the clip.
    if (played_on.count(l.number)) continue;
    const bool covered = new_picture_covers(started, *g, l, pictures);
    LayerEndAction action;
    action.layer = l.number;
    if (!solo_any && program.one_at_a_time_per_output) {
      std::vector<std::string> mine;
      for (const std::string& id : outputs_addressed(l.targets, output_ids)) mine.push_back(id);
      // Outputs already ended on this layer join the split once each; one that is not taken keeps
      // the layer from being ended as a whole.
      for (const std::string& id : l.ended_outputs)
        if (std::find(mine.begin(), mine.end(), id) == mine.end()) mine.push_back(id);
      OutputSplit split = split_outputs(mine, taken);
      if (split.common.empty()) continue;
      // For a layer on A and B, taking B ends it on B alone and A plays on. Taking both leaves
      // `rest` empty and falls through to the whole-layer ending; taking only C was skipped above.
      if (!split.rest.empty()) {
        action.ending = LayerEnding::off;
        action.fade = v;
        action.outputs = std::move(split.common);
        action.over = hold && covered;
        plan.actions.push_back(std::move(action));
        continue;
      }
    }
    action.ending = whole_layer_ending(v, hold, covered);
    action.fade = v;
    plan.actions.push_back(std::move(action));
  }
  return plan;
}
