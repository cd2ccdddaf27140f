// The operator's next and previous: stepping to the item after or before the one that shows.
#include <algorithm>
#include <climits>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {
// Playlist positions are int32_t throughout, so the size is capped at INT32_MAX before the cast; a
// larger one would turn negative.
int32_t item_count(const Playlist& playlist) {
  return int32_t(std::min<size_t>(playlist.items.size(), size_t(INT32_MAX)));
}
}  // namespace

// Steps from the incoming item while a transition runs, so a second next in mid-fade moves on from
// the item being faded in. Returns false only when nothing plays; running past the end counts as
// success.
bool ProgramPlayer::apply_next(double now, std::string& error, const Transition* transition) {
  const PlayState* from = incoming ? &*incoming : current ? &*current : nullptr;
  if (!from) {
    error = "Nothing is playing";
    return false;
  }
  // A copy, because `from` points into current or incoming, which stop_all and start_play_state
  // may change while the state is still needed.
  const PlayState state = *from;
  PlayState next;
  if (!advance(state, next)) {
    // Next past the last item ends the playlist.
    stop_all(now);
    note_playlist_end(state, now);
    return true;
  }
  Transition t = transition_or_entry(next, transition);
  bool fades = t.fade && t.seconds > 0;
  start_play_state(std::move(next), fades ? &t : nullptr, play_clock(now), -1.0);
  return true;
}

bool ProgramPlayer::apply_previous(double now, std::string& error, const Transition* transition) {
  const PlayState* from = incoming ? &*incoming : current ? &*current : nullptr;
  if (!from) {
    error = "Nothing is playing";
    return false;
  }
  const PlayState state = *from;
  PlayState previous;
  // With nothing to go back to, the same item starts again, so previous fails only on an empty
  // layer.
  if (!find_previous(state, previous)) previous = restarted(state);
  Transition t = transition_or_entry(previous, transition);
  bool fades = t.fade && t.seconds > 0;
  start_play_state(std::move(previous), fades ? &t : nullptr, play_clock(now), -1.0);
  return true;
}

// Searches backwards through the positions from `from` up to but not including `to`: 0 and 3 try
// 2, 1, 0. Items inside a stack are passed over, as are those start_item refuses.
bool ProgramPlayer::last_playable_before(TargetKind kind, const std::string& chain, int32_t chain_pos,
                                         const Playlist& playlist, int32_t from, int32_t to, PlayState& out) const {
  for (int32_t i = std::min(to, item_count(playlist)) - 1; i >= std::max(from, 0); --i)
    if (is_stack_leader(program, playlist, i) && start_item(kind, chain, chain_pos, playlist, i, out)) return true;
  return false;
}

bool ProgramPlayer::find_previous(const PlayState& state, PlayState& out) const {
  const bool in_chain = state.kind == TargetKind::chain;
  if (const Playlist* pl = find_playlist(program, state.playlist)) {
    int32_t pos = item_index(*pl, state.item.id);
    // The item may have left the playlist while it showed: its last index stands in. Index 5 in a
    // playlist now holding 3 items becomes 3, and the search starts at item 2.
    if (pos < 0) pos = std::clamp(state.index, 0, item_count(*pl));
    if (last_playable_before(state.kind, state.chain, state.chain_pos, *pl, 0, pos, out)) return true;
    // Inside a chain a looping playlist does not wrap: the chain goes back instead.
    if (pl->loop && !in_chain)
      return last_playable_before(state.kind, state.chain, state.chain_pos, *pl, pos + 1, item_count(*pl), out);
  }
  if (!in_chain) return false;
  const Chain* ch = find_chain(program, state.chain);
  if (!ch || ch->playlists.empty()) return false;
  const int64_t count = int64_t(std::min<size_t>(ch->playlists.size(), size_t(INT32_MAX)));
  const int64_t a = std::max<int64_t>(chain_pos_of(state, *ch), 0);
  // Goes back a playlist at a time, entering each at its end. In a looping chain of 3 from
  // position 0 this tries 2, 1, then 0 again, so the last step may return to the same playlist.
  for (int64_t j = 1; j <= count; ++j) {
    int64_t b = a - j;
    if (b < 0) {
      if (!ch->loop) return false;
      b += count;
    }
    const Playlist* pl = find_playlist(program, ch->playlists[size_t(b)]);
    if (pl && last_playable_before(TargetKind::chain, ch->id, int32_t(b), *pl, 0, item_count(*pl), out)) return true;
  }
  return false;
}
