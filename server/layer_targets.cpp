/*
 * Maps play targets to layer numbers and finds the layers that a stack's transport reaches. Both
 * rest on one layout: a stack's first member plays on the playlist's layer and each further member
 * one layer lower. Lookups that fail fall back to layer 1 or an empty stack id instead of
 * reporting an error.
 */
#include "server/layer_targets.h"

#include "show/program_lookups.h"

std::string stack_of(const Program& program, const std::string& playlist_id, const std::string& item_id) {
  const Playlist* playlist = find_playlist(program, playlist_id);
  if (!playlist) return std::string();
  const int32_t index = item_index(*playlist, item_id);
  if (index < 0) return std::string();
  return playlist->items[static_cast<size_t>(index)].group;
}

int32_t layer_of(const Program& program, const PlayTarget& target) {
  if (target.kind == TargetKind::playlist) {
    const Playlist* playlist = find_playlist(program, target.id);
    return playlist ? playlist->layer : 1;
  }
  if (target.kind == TargetKind::clip) {
    const Playlist* playlist = find_playlist(program, target.id);
    if (!playlist) return 1;
    const int32_t index = item_index(*playlist, target.item);
    if (index < 0) return 1;
    const std::string& stack = playlist->items[static_cast<size_t>(index)].group;
    if (stack.empty()) return playlist->layer;
    const std::vector<int32_t> members = stack_members(program, *playlist, stack);
    // The position in the stack, not in the playlist, sets the depth: on a playlist of layer 5 the
    // third member asks for layer 3.
    for (size_t position = 0; position < members.size(); ++position)
      if (members[position] == index) return playlist->layer - static_cast<int32_t>(position);
    return playlist->layer;
  }
  if (target.kind == TargetKind::chain) {
    const Chain* chain = find_chain(program, target.id);
    if (!chain) return 1;
    for (const std::string& id : chain->playlists)
      if (const Playlist* playlist = find_playlist(program, id)) return playlist->layer;
    return 1;
  }
  // An end target carries the kind of what it ends in its item field, so the question is asked
  // again for that kind with the same id.
  if (target.kind == TargetKind::end) return layer_of(program, PlayTarget{target_kind_of(target.item), target.id, std::string()});
  return 1;
}

std::vector<int32_t> stack_layer_numbers(const Program& program, int32_t n, const std::vector<LayerContent>& layers) {
  std::string playlist_of_n;
  for (const LayerContent& l : layers)
    if (l.number == n && l.plays && (l.target.kind == TargetKind::playlist || l.target.kind == TargetKind::clip)) playlist_of_n = l.target.id;
  std::vector<int32_t> out;
  for (const LayerContent& l : layers) {
    // Layer n is listed even when it plays nothing.
    if (l.number == n) {
      out.push_back(n);
      continue;
    }
    if (l.number > n || !l.plays || l.target.kind != TargetKind::clip) continue;
    const Playlist* playlist = find_playlist(program, l.target.id);
    // A clip belongs here if its playlist is assigned to layer n, or if layer n currently plays
    // that playlist although it is assigned elsewhere.
    if ((playlist && playlist->layer == n) || (!playlist_of_n.empty() && l.target.id == playlist_of_n))
      out.push_back(l.number);
  }
  return out;
}
