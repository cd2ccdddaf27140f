// Turning a program's item into a play state, and walking playlists, chains and stacks forwards.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {

int32_t item_count(const Playlist& playlist) {
  return int32_t(std::min<size_t>(playlist.items.size(), size_t(INT32_MAX)));
}

// The successor's index of a state's item in its playlist: after the item, or, when the item has
// gone from the playlist, the item that took its place.
int32_t successor_index(const Playlist& playlist, const PlayState& state) {
  int32_t idx = item_index(playlist, state.item.id);
  if (idx >= 0) return idx + 1;
  return std::clamp(state.index, 0, item_count(playlist));
}

}  // namespace

bool ProgramPlayer::clip_span(const Item& item, double& in_point, double& length) const {
  return ::clip_span(program, item, in_point, length);
}

bool ProgramPlayer::start_item(TargetKind kind, const std::string& chain, int32_t chain_pos,
                               const Playlist& playlist, int32_t index, PlayState& out) const {
  if (index < 0 || index >= item_count(playlist)) return false;
  const Item& item = playlist.items[size_t(index)];
  double in_point = 0, length = 0;
  if (!item.enabled || !clip_span(item, in_point, length)) return false;

  PlayState s;
  s.kind = kind;
  s.chain = chain;
  s.chain_pos = chain_pos;
  s.playlist = playlist.id;
  s.index = index;
  s.item = item;

  s.media_entry = program->media.at(item.media);
  if (!item.wav.media.empty()) {
    auto w = program->media.find(item.wav.media);
    if (w != program->media.end() && w->second.playable) s.wav_path = w->second.path;
  }
  s.in_point = in_point;
  s.loop_length = length;
  if (item.loop_xfade > 0 && !item.pingpong && item.loops != 1) {
    // Each loop plays as a state of its own that crossfades into the next.
    s.crossfade_loops = true;
    s.loop_count = item.loops;
    s.item.loops = 1;
  }
  bool plain = std::fabs(item.speed - 1.0) < 1e-9 && !item.reverse && !item.pingpong;
  plan_wav_end(s, item, length, plain);
  arm_end(s);
  out = std::move(s);
  return true;
}

bool ProgramPlayer::start_clip(const std::string& playlist_id, const std::string& item_id, PlayState& out,
                               std::string& error) const {
  const Playlist* pl = find_playlist(program, playlist_id);
  if (!pl) {
    error = "That playlist does not exist";
    return false;
  }
  int32_t idx = item_index(*pl, item_id);
  if (idx < 0) {
    error = "That clip is not in the playlist";
    return false;
  }
  if (!start_item(TargetKind::clip, "", 0, *pl, idx, out)) {
    error = "That clip cannot be played";
    return false;
  }
  return true;
}

bool ProgramPlayer::start_requested_clip(const std::string& playlist_id, const std::string& item_id, PlayState& out,
                                         std::string& error) const {
  if (!start_clip(playlist_id, item_id, out, error)) return false;
  const Playlist& pl = *find_playlist(program, playlist_id);  // start_clip found it and the item
  out.group = pl.items[size_t(item_index(pl, item_id))].group;
  out.requested = true;
  return true;
}

bool ProgramPlayer::start_first_playable(TargetKind kind, const std::string& chain, int32_t chain_pos,
                                         const Playlist& playlist, int32_t from, int32_t to,
                                         PlayState& out) const {
  int32_t end = std::min(to, item_count(playlist));
  for (int32_t i = std::max(from, 0); i < end; ++i)
    if (is_stack_leader(program, playlist, i) && start_item(kind, chain, chain_pos, playlist, i, out)) return true;
  return false;
}

bool ProgramPlayer::start_target(const PlayTarget& target, PlayState& out, std::string& error) const {
  if (target.kind == TargetKind::playlist) {
    const Playlist* pl = find_playlist(program, target.id);
    if (!pl) {
      error = "That playlist does not exist";
      return false;
    }
    int32_t b = 0;
    if (!target.item.empty()) {
      int32_t idx = item_index(*pl, target.item);
      if (idx < 0) {
        error = "That clip is not in the playlist";
        return false;
      }
      // Starting at a later clip of a stack starts the stack from its first clip.
      b = stack_leader(program, *pl, idx);
    }
    int32_t n = item_count(*pl);
    if (start_first_playable(TargetKind::playlist, "", 0, *pl, b, n, out)) return true;
    if (pl->loop && start_first_playable(TargetKind::playlist, "", 0, *pl, 0, b, out)) return true;
    error = "Nothing in that playlist can be played";
    return false;
  }
  if (target.kind == TargetKind::chain) {
    const Chain* ch = find_chain(program, target.id);
    if (!ch) {
      error = "That chain does not exist";
      return false;
    }
    int32_t count = int32_t(std::min<size_t>(ch->playlists.size(), size_t(INT32_MAX)));
    for (int32_t pos = 0; pos < count; ++pos) {
      const Playlist* pl = find_playlist(program, ch->playlists[size_t(pos)]);
      if (pl && start_first_playable(TargetKind::chain, ch->id, pos, *pl, 0, item_count(*pl), out)) return true;
    }
    error = "Nothing in that chain can be played";
    return false;
  }
  error = "Unknown target";
  return false;
}

Transition ProgramPlayer::entry_transition(const std::string& playlist_id, const std::string& item_id) const {
  PlayState scratch;
  std::string error;
  if (!start_clip(playlist_id, item_id, scratch, error)) return Transition{};
  return transition_for(scratch);
}

Transition ProgramPlayer::transition_or_entry(const PlayState& state, const Transition* given) const {
  if (given) return *given;
  return entry_transition(state.playlist, state.item.id);
}

Transition ProgramPlayer::transition_for(const PlayState& state) const {
  if (!state.item.transition_absent) return state.item.transition;
  if (!state.item.group.empty()) {
    const Stack* st = find_stack(program, state.playlist, state.item.group);
    if (st && st->has_transition) return st->transition;
  }
  if (const Playlist* pl = find_playlist(program, state.playlist)) return pl->transition;
  return Transition{};
}

double ProgramPlayer::clamp_transition(const PlayState& state, const FollowOn& follow) const {
  if (!follow.transition.fade || !(follow.transition.seconds > 0)) return 0.0;
  double t = std::min(follow.transition.seconds, state.loop_length);
  if (!follow.ends) t = std::min(t, follow.next.loop_length);
  return t;
}

void ProgramPlayer::arm_end(PlayState& state) const {
  if (state.item.group.empty() || state.crossfade_loops || state.item.loops < 1 || state.item.end == ItemEnd::go_on || state.after_length > 0)
    return;
  // A stack member that ends holds, fades or goes black on its own layer while its stack runs on.
  if (state.item.end == ItemEnd::fade_black)
    state.after_mode = AfterPicture::black;
  else if (state.item.end == ItemEnd::fade_out)
    state.after_mode = AfterPicture::fade_out;
  else if (state.item.end == ItemEnd::hold)
    state.after_mode = AfterPicture::hold;
  state.after_length = std::max(state.item.end_fade, 0.001);
}

double ProgramPlayer::wav_remaining(const Item& item, double in_point, double length) const {
  double duration = 0;
  auto w = program->media.find(item.wav.media);
  if (w != program->media.end()) duration = w->second.duration;
  double wav_end = item.wav.offset + duration - in_point;
  if (item.wav.cut_s >= 0 && item.wav.cut_s - in_point < wav_end) wav_end = item.wav.cut_s - in_point;
  return std::max(wav_end - length, 0.0);
}

void ProgramPlayer::plan_wav_end(PlayState& state, const Item& item, double length, bool plain) const {
  state.after_length = 0;
  state.picture_length = 0;
  state.loop_length = length;
  state.after_mode = state.item.wav.after;
  if (state.wav_path.empty() || !state.item.wav.end_with_sound || !plain || state.crossfade_loops) return;
  double rest = wav_remaining(item, state.in_point, length);
  if (item.loops == 1) {
    // After the picture the state lasts until the WAV is over.
    state.item.loops = 1;
    state.after_length = rest;
  } else if (rest > 0) {
    // Every loop lasts as long as the WAV, which starts again with every loop.
    state.picture_length = length;
    state.item.loops = item.loops;
    state.loop_length = length + rest;
  }
}

double ProgramPlayer::item_end(const PlayState& state) const {
  return item_end_for(state, pending_switch ? &*pending_switch : nullptr);
}

bool ProgramPlayer::goes_on_before(const PlayState& state, double armed_at) const {
  // A late frame can find an item over before an after_clip switch was asked, with the next item of
  // its playlist playing by then: the switch is for that one, as on time, not for the item before.
  // A stack's member or a single clip goes on by the layers' rounds, not by itself, but for the leader
  // of a stack's last round: the layers gave that round its end, and there it goes on out of the stack.
  if (state.kind == TargetKind::clip || state.loop_length <= 0) return false;
  double end = state.item.loops <= 0 ? kInfinity
                                     : state.start + double(state.item.loops) * state.loop_length + state.after_length;
  if (!state.item.group.empty()) {
    if (state.serial != stack_round_pass || !std::isfinite(stack_round_end) ||
        !stack_ends(program, state.playlist, state.item.group))
      return false;
    end = item_end_for(state, nullptr);
  }
  PlayState next;
  Transition fade;
  return end < armed_at && goes_on_by_itself(state, next, fade);
}

double ProgramPlayer::item_end_for(const PlayState& state, const PendingSwitch* armed, bool own_round) const {
  // A stack's pass its playlist went on into from the stack's last round (looping into the stack
  // again) has no round end until the layers give it its own: the one they gave is its forerunner's,
  // already behind it, and a switch reading it would take over at once instead of after this round.
  if (armed && state.serial != stack_round_pass) own_round = false;
  const double L = state.loop_length;
  if (L <= 0) return state.start;
  double end = state.item.loops <= 0 ? kInfinity : state.start + double(state.item.loops) * L + state.after_length;
  if (!state.item.group.empty()) {
    if (state.kind == TargetKind::clip) {
      if (clip_ends_with_stack && !state.crossfade_loops) end = kInfinity;
      else if (!state.crossfade_loops) end = std::max(end, state.let_go_at);
    } else if (stack_ends(program, state.playlist, state.item.group)) {
      const double round_end = own_round ? stack_round_end : kInfinity;
      end = state.crossfade_loops ? std::min(end, round_end) : round_end;
    }
  }
  if (armed) {
    // The end of the loop that was running when the switch was armed.
    double k = std::max(0.0, std::floor((std::max(state.start, armed->armed_at) - state.start) / L));
    double pass_end = state.start + (k + 1) * L;
    if (armed->when == When::after_clip) {
      if (end < armed->armed_at && goes_on_before(state, armed->armed_at)) return end;
      return std::max(std::min(pass_end, end), armed->armed_at);
    }
    // An endless item's pass is its loop, unless the layers ended it sooner: a stack's last round ends
    // its leader, whose playlist goes on from there as from any other item's end.
    if (armed->when == When::after_playlist && state.item.loops <= 0 && pass_end < end) return pass_end;
    // A playlist that went on into its next pass (it loops) before the switch was asked is not over:
    // the switch follows that pass, as on time, and the item ends where it did.
    if (armed->when == When::after_playlist && end < armed->armed_at && goes_on_before(state, armed->armed_at))
      return end;
    // A late frame can find the clip, or the playlist, over before the switch was asked: the switch
    // takes over from the moment it was asked, never before it. A clip is all of its pass: a stack's
    // clip held on its last picture is over as well, wherever its item stands in the playlist.
    if (armed->when == When::after_playlist && end < armed->armed_at &&
        (state.kind == TargetKind::clip || at_playlist_end(state)))
      return armed->armed_at;
  }
  return end;
}

int32_t ProgramPlayer::chain_pos_of(const PlayState& state, const Chain& chain) const {
  // The position comes from outside (a resume point): out of range counts as absent.
  const int64_t count = int64_t(std::min<size_t>(chain.playlists.size(), size_t(INT32_MAX)));
  const int64_t pos = state.chain_pos;
  if (pos >= 0 && pos < count && chain.playlists[size_t(pos)] == state.playlist) return int32_t(pos);
  int64_t best = -1;
  int64_t best_distance = 0;
  for (int64_t i = 0; i < count; ++i) {
    if (chain.playlists[size_t(i)] != state.playlist) continue;
    int64_t distance = i > pos ? i - pos : pos - i;
    if (best < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  if (best >= 0) return int32_t(best);
  return int32_t(std::clamp<int64_t>(pos, 0, count) - 1);
}

void ProgramPlayer::retime(PlayState& state, const Item& item, double now_play) const {
  const double old_speed = std::max(state.item.speed, 0.05);
  const double new_speed = std::max(item.speed, 0.05);
  if (std::fabs(new_speed - old_speed) < 1e-9 && item.reverse == state.item.reverse && item.pingpong == state.item.pingpong)
    return;
  if (state.loop_length <= 0) return;
  const double L = state.loop_length;
  double elapsed = std::max(now_play - state.start, 0.0);
  if (state.item.loops > 0) elapsed = std::min(elapsed, double(state.item.loops) * L - 1e-6);
  double k = std::floor(elapsed / L);
  double span = L * old_speed;
  double pos = std::min(span, std::max((elapsed - k * L) * old_speed, 0.0));
  double m = k + (state.crossfade_loops ? double(state.loop_number) - 1.0 : 0.0);
  bool odd = std::fmod(m, 2.0) == 1.0;
  bool old_back = state.item.reverse != (odd && state.item.pingpong);
  bool new_back = item.reverse != (odd && item.pingpong);
  if (old_back != new_back) pos = span - pos;
  // The same frame stays on screen and the loop number is kept.
  state.item.speed = item.speed;
  state.item.reverse = item.reverse;
  state.item.pingpong = item.pingpong;
  state.loop_length = span / new_speed;
  state.start = now_play - (k * state.loop_length + pos / new_speed);
}

bool ProgramPlayer::advance(const PlayState& state, PlayState& out) const {
  const Playlist* pl = find_playlist(program, state.playlist);
  const bool in_chain = state.kind == TargetKind::chain;
  if (pl) {
    int32_t pos = successor_index(*pl, state);
    if (start_first_playable(state.kind, state.chain, state.chain_pos, *pl, pos, item_count(*pl), out)) return true;
    // Inside a chain a looping playlist does not repeat on its own: the chain goes on.
    if (pl->loop && !in_chain) return start_first_playable(state.kind, state.chain, state.chain_pos, *pl, 0, pos, out);
  }
  if (!in_chain) return false;
  const Chain* ch = find_chain(program, state.chain);
  if (!ch || ch->playlists.empty()) return false;
  const int64_t count = int64_t(std::min<size_t>(ch->playlists.size(), size_t(INT32_MAX)));
  int64_t i = int64_t(chain_pos_of(state, *ch)) + 1;
  for (int64_t tries = 0; tries < count; ++tries, ++i) {
    int64_t position = i;
    if (i >= count) {
      if (!ch->loop) return false;
      position = i % count;
    }
    const Playlist* next = find_playlist(program, ch->playlists[size_t(position)]);
    if (next && start_first_playable(TargetKind::chain, ch->id, int32_t(position), *next, 0, item_count(*next), out))
      return true;
  }
  return false;
}

bool ProgramPlayer::at_playlist_end(const PlayState& state) const {
  const Playlist* pl = find_playlist(program, state.playlist);
  if (!pl) return true;
  // An item that fades out at its own end takes its playlist off the layer there: the playlist's end
  // is noted and its next playlist follows, so a switch asked for after the playlist takes over there
  // too. A hold or a fade to black still shows the playlist; a stack going on leaves it running.
  if (state.item.end == ItemEnd::fade_out &&
      (state.item.group.empty() || !stack_ends(program, state.playlist, state.item.group)))
    return true;
  PlayState scratch;
  return !start_first_playable(state.kind, state.chain, state.chain_pos, *pl, successor_index(*pl, state),
                               item_count(*pl), scratch);
}

std::string ProgramPlayer::item_after_stack(const std::string& playlist_id, const std::string& stack_id, bool wraps) const {
  const Playlist* pl = find_playlist(program, playlist_id);
  if (!pl || stack_id.empty()) return "";
  int32_t last = -1;
  for (int32_t i = 0; i < item_count(*pl); ++i)
    if (pl->items[size_t(i)].group == stack_id) last = i;
  if (last < 0) return "";
  PlayState found;
  if (start_first_playable(TargetKind::playlist, "", 0, *pl, last + 1, item_count(*pl), found)) return found.item.id;
  if (wraps && pl->loop && start_first_playable(TargetKind::playlist, "", 0, *pl, 0, last + 1, found)) return found.item.id;
  return "";
}
