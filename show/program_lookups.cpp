/*
 * Answers questions about a program by scanning its vectors in order, so the first match wins
 * where ids repeat. Pointers handed back point into the caller's program and hold only until it
 * changes. clip_span judges the medium and the cut, item_playable puts the enabled flag before it,
 * and the stack functions build on that, so a stack's leader is its first playable item in
 * playlist order.
 */
#include "show/program_lookups.h"

#include <algorithm>

namespace {

template <class T>
const T* find_by_id(const std::vector<T>& list, const std::string& id) {
  for (const T& x : list) {
    if (x.id == id) return &x;
  }
  return nullptr;
}

bool in_range(const Playlist& playlist, int32_t index) {
  return index >= 0 && static_cast<size_t>(index) < playlist.items.size();
}

}  // namespace

const Playlist* find_playlist(const Program& program, const std::string& id) {
  return find_by_id(program.playlists, id);
}

const Chain* find_chain(const Program& program, const std::string& id) { return find_by_id(program.chains, id); }

const Group* find_group(const Program& program, const std::string& id) { return find_by_id(program.groups, id); }

const Stack* find_stack(const Program& program, const std::string& playlist_id, const std::string& stack_id) {
  // An item outside any stack has an empty group, so an empty id must never match a stack entry.
  if (stack_id.empty()) return nullptr;
  const Playlist* p = find_playlist(program, playlist_id);
  return p ? find_by_id(p->stacks, stack_id) : nullptr;
}

int32_t item_index(const Playlist& playlist, const std::string& item_id) {
  for (size_t i = 0; i < playlist.items.size(); ++i) {
    if (playlist.items[i].id == item_id) return static_cast<int32_t>(i);
  }
  return -1;
}

// On false both outputs are left untouched, so callers must set them beforehand or check the
// result.
bool clip_span(const Program& program, const Item& item, double& in_point, double& length) {
  auto it = program.media.find(item.media);
  if (it == program.media.end() || !it->second.playable || it->second.duration <= 0.0) return false;
  const Media& m = it->second;
  double in = std::clamp(item.in_s, 0.0, m.duration);
  // An out point at or before the in point, such as the default -1, means the end of the file.
  // With duration 10, in 2 and out 12 the span is 8, and speed 2 makes it 4 s on the play clock.
  double end = item.out_s > in ? std::min(m.duration, item.out_s) : m.duration;
  double span = end - in;
  // The factor just under 1 lets a span of exactly one frame survive rounding: at 25 fps the limit
  // is 0.03996 s.
  if (0.999 / m.fps > span) return false;
  in_point = in;
  // The floor keeps a zero or negative speed from giving an infinite or negative length.
  length = span / std::max(item.speed, 0.05);
  return true;
}

bool item_playable(const Program& program, const Item& item, double& in_point, double& length) {
  if (!item.enabled) return false;
  return clip_span(program, item, in_point, length);
}

bool item_playable(const Program& program, const Item& item) {
  double in_point = 0.0, length = 0.0;
  return item_playable(program, item, in_point, length);
}

std::vector<int32_t> stack_members(const Program& program, const Playlist& playlist, const std::string& stack_id) {
  std::vector<int32_t> out;
  if (stack_id.empty()) return out;
  for (size_t i = 0; i < playlist.items.size(); ++i) {
    const Item& item = playlist.items[i];
    if (item.group == stack_id && item_playable(program, item)) out.push_back(static_cast<int32_t>(i));
  }
  return out;
}

// Looks only at items before `index`: the item itself is not tested, so a disabled one ahead of
// the playable members also counts as leader here, while stack_leader names the first playable
// member.
bool is_stack_leader(const Program& program, const Playlist& playlist, int32_t index) {
  if (!in_range(playlist, index)) return false;
  const std::string& group = playlist.items[static_cast<size_t>(index)].group;
  if (group.empty()) return true;
  for (int32_t i = 0; i < index; ++i) {
    const Item& item = playlist.items[static_cast<size_t>(i)];
    if (item.group == group && item_playable(program, item)) return false;
  }
  return true;
}

int32_t stack_leader(const Program& program, const Playlist& playlist, int32_t index) {
  if (!in_range(playlist, index)) return index;
  std::vector<int32_t> members = stack_members(program, playlist, playlist.items[static_cast<size_t>(index)].group);
  return members.empty() ? index : members.front();
}

bool stack_ends(const Program& program, const std::string& playlist_id, const std::string& stack_id) {
  const Stack* s = find_stack(program, playlist_id, stack_id);
  return s && s->ends;
}
