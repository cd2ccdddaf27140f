// The player's state model: its two slots, the play clock, starting a state and stopping.
#include "show/program_player.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "show/program_lookups.h"

// Compares against target_kind_name, so the spellings live in one place; a new kind must join this
// list as well as that switch. Unmatched text, the empty string included, gives unknown.
TargetKind target_kind_of(const std::string& text) {
  static const TargetKind kinds[] = {TargetKind::clip,  TargetKind::playlist, TargetKind::chain, TargetKind::group,
                                     TargetKind::black, TargetKind::stop,     TargetKind::end};
  for (TargetKind kind : kinds)
    if (text == target_kind_name(kind)) return kind;
  return TargetKind::unknown;
}

const char* target_kind_name(TargetKind kind) {
  switch (kind) {
    case TargetKind::clip: return "clip";
    case TargetKind::playlist: return "playlist";
    case TargetKind::chain: return "chain";
    case TargetKind::group: return "group";
    case TargetKind::black: return "black";
    case TargetKind::stop: return "stop";
    case TargetKind::end: return "end";
    case TargetKind::unknown: break;
  }
  return "";
}

// The end on the play clock, infinite for endless loops. With crossfaded loops `start` has to be
// that of the loop now running, since only the loops from loop_number on are added: start 100,
// length 4, loop 2 of 3 and 1 s after it give 100 + 8 + 1 = 109.
double state_end_time(const PlayState& state) {
  double remaining_loops;
  if (state.crossfade_loops) {
    if (state.loop_count <= 0) return ProgramPlayer::kInfinity;
    remaining_loops = std::max(1.0, double(state.loop_count) - double(state.loop_number) + 1.0);
  } else {
    // Without crossfades the loop number plays no part: `start` is that of the first loop, and all
    // of them are added.
    if (state.item.loops <= 0) return ProgramPlayer::kInfinity;
    remaining_loops = double(state.item.loops);
  }
  return remaining_loops * state.loop_length + state.start + state.after_length;
}

PlayState restarted(const PlayState& state) {
  // The first item starts again from its beginning: crossfaded loops count from the first again.
  PlayState again = state;
  again.loop_number = 1;
  return again;
}

std::vector<std::string> state_outputs(const PlayState& state) {
  std::vector<std::string> names;
  for (const OutputList& list : state.output_lists)
    for (const std::string& name : list.outputs)
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  return names;
}

std::string ProgramPlayer::current_item_id() const {
  if (incoming) return incoming->item.id;
  if (current) return current->item.id;
  return "";
}

// Infinite means no end is known: nothing plays, a transition runs, or the item loops endlessly.
double ProgramPlayer::current_remaining(double now) const {
  if (!current || incoming) return kInfinity;
  double end = state_end_time(*current);
  if (!std::isfinite(end)) return kInfinity;
  return std::max(end - play_clock(now), 0.0);
}

bool ProgramPlayer::current_done(double now) const {
  if (!current || incoming) return false;
  double end = state_end_time(*current);
  return std::isfinite(end) && end <= play_clock(now);
}

double ProgramPlayer::incoming_remaining(double now) const {
  if (!incoming || !(crossfade_length > 0)) return 0.0;
  return std::max(crossfade_start + crossfade_length - play_clock(now), 0.0);
}

// The swap leaves the member empty, so each ended playlist is handed out once.
std::vector<EndedPlaylist> ProgramPlayer::take_ended_playlists() {
  std::vector<EndedPlaylist> out;
  out.swap(ended_playlists);
  return out;
}

std::vector<std::string> ProgramPlayer::take_messages() {
  std::vector<std::string> out;
  out.swap(messages);
  return out;
}

void ProgramPlayer::commit_group() {
  // With no running group the earlier previous_group stays, and keeps_group goes on answering for
  // it.
  if (!group.empty()) previous_group = group;
  group.clear();
}

// Returns the seconds until the layer goes dark or stops: 0 while a fade to black runs, -1 when
// nothing is near. A black queued 1.2 s ahead with a 2 s fade returns 1.2, with `remaining` 2.
double ProgramPlayer::black_status(double now, bool* fading, double* remaining) const {
  if (fading) *fading = false;
  if (remaining) *remaining = 0.0;
  if (to_black) {
    if (fading) *fading = true;
    if (remaining) *remaining = std::max(black_start + black_length - play_clock(now), 0.0);
    return 0.0;
  }
  for (const QueuedCommand& c : queue) {
    if (c.type != CommandType::stop && c.type != CommandType::black) continue;
    double ahead = c.time - now;
    // The window also takes in commands slightly overdue. The queue ascends by time, so the first
    // one inside it is the nearest.
    if (ahead < -0.5 || ahead > 2.5) continue;
    if (c.type == CommandType::black) {
      if (fading) *fading = true;
      if (remaining) *remaining = c.fade_seconds;
    }
    return std::max(ahead, 0.0);
  }
  return -1.0;
}

void ProgramPlayer::stop_all(double now) {
  if (paused) {
    paused = false;
    // Adding the pause's length keeps the play clock from jumping: with offset 10, paused at 50
    // and now 60, it reads 40 before, and 60 - 20 = 40 after.
    clock_offset += now - paused_at;
  }
  // Has to come before the slots are reset. A stop on an empty layer leaves the earlier emptied_at
  // standing. Queued commands are not touched here.
  if (const PlayState* s = shown()) {
    emptied_at = now;
    emptied_of = s->serial;
  }
  current.reset();
  incoming.reset();
  pending_switch.reset();
  change_counter += 1;
  to_black = false;
  black_of_course = false;
  black_of_let_go = false;
  stop_at = kInfinity;
  note_end_after_fade = false;
}

// `at` is play-clock time; a negative `engine_time` asks for the engine time to be worked out from
// it. The new state replaces the current one at once on a cut, or waits in `incoming` on a fade.
void ProgramPlayer::start_play_state(PlayState state, const Transition* transition, double at,
                                     double engine_time) {
  to_black = false;
  black_of_course = false;
  black_of_let_go = false;
  note_end_after_fade = false;
  stop_at = kInfinity;
  if (incoming) {
    // A transition is still running: whichever side is past half-way is what plays on.
    bool settled = !(crossfade_length > 0) || (at - crossfade_start) / crossfade_length >= 0.5;
    // For a 2 s fade begun at 10, a start at 10.9 keeps the outgoing item and one at 11 keeps the
    // incoming. An empty current slot takes the incoming item at any point.
    if (settled || !current) current = std::move(incoming);
    // A moved-from optional still holds a value, so without this a cut would leave a hollow
    // incoming state that shown() prefers.
    incoming.reset();
  }
  // Each pass gets its own serial, so a note such as handled_end_serial cannot be mistaken for a
  // later pass of the same item.
  serial_counter += 1;
  state.serial = int64_t(serial_counter);
  state.start = at;
  // The round end belonged to the pass before; the new one has none until the engine sets it.
  stack_round_end = kInfinity;
  state.start_engine = engine_time < 0 ? clock_offset + at : engine_time;
  if (transition && transition->fade && transition->seconds > 0) {
    crossfade_start = at;
    crossfade_over = transition->over;
    // The fade never outlasts one loop of the new item: 5 s asked over a 3 s loop becomes 3 s.
    // This must be read before `state` is moved away.
    crossfade_length = std::min(state.loop_length, transition->seconds);
    incoming = std::move(state);
  } else {
    current = std::move(state);
  }
  change_counter += 1;
}

bool ProgramPlayer::plays_clip() const {
  if (current && current->kind == TargetKind::clip) return true;
  if (incoming && incoming->kind == TargetKind::clip) return true;
  for (const QueuedCommand& c : queue)
    if (c.type == CommandType::play && c.state.kind == TargetKind::clip) return true;
  return false;
}

const PlayState* ProgramPlayer::shown() const {
  if (incoming) return &*incoming;
  return current ? &*current : nullptr;
}

bool ProgramPlayer::keeps_group(const std::string& group_id) const {
  // A held last picture whose end was already noted no longer keeps its group.
  const bool busy = incoming.has_value() || (current.has_value() && handled_end_serial != current->serial) ||
                    has_queued_play();
  // The previous group is kept whatever plays; the running one only while it is busy.
  return previous_group == group_id || (busy && group == group_id);
}

bool ProgramPlayer::current_target(PlayTarget& out) const {
  const PlayState* s = shown();
  if (!s) return false;
  out = target_of(*s);
  return true;
}

// Every kind but chain and clip, a group's pass included, is reported as its playlist.
PlayTarget ProgramPlayer::target_of(const PlayState& state) {
  if (state.kind == TargetKind::chain) return PlayTarget{TargetKind::chain, state.chain, ""};
  if (state.kind == TargetKind::clip) return PlayTarget{TargetKind::clip, state.playlist, state.item.id};
  return PlayTarget{TargetKind::playlist, state.playlist, ""};
}

// Records `group` as it stands, so a commit_group called earlier would leave the entry without its
// group.
void ProgramPlayer::note_playlist_end(const PlayState& state, double time) {
  if (state.kind == TargetKind::chain || state.kind == TargetKind::clip) return;
  ended_playlists.push_back(EndedPlaylist{state.playlist, group, time, state.start_engine, state.item.id});
}

// Searches by id in the program held now, so it gives null once an update has removed the playlist
// or the item.
const Item* ProgramPlayer::live_item(const PlayState& state) const {
  const Playlist* pl = find_playlist(program, state.playlist);
  if (!pl) return nullptr;
  int32_t idx = item_index(*pl, state.item.id);
  return idx >= 0 ? &pl->items[size_t(idx)] : nullptr;
}
