// A new program while the layer plays, and media that fail.
#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include "show/program_lookups.h"
#include "show/program_player.h"

void ProgramPlayer::set_program(const Program& new_program, double now) {
  set_program(SharedProgram(new_program), now);
}

SharedProgram ProgramPlayer::set_program(SharedProgram new_program, double now) {
  SharedProgram old = std::exchange(program, std::move(new_program));
  const double c = now >= 0 ? play_clock(now) : 0.0;
  for (std::optional<PlayState>* slot : {&current, &incoming}) {
    if (!*slot) continue;
    PlayState& st = **slot;
    const Playlist* pl = find_playlist(program, st.playlist);
    if (!pl) continue;
    int32_t idx = item_index(*pl, st.item.id);
    if (idx < 0) continue;  // it plays on; what follows comes from its old place
    const Item& s = pl->items[size_t(idx)];

    if (st.crossfade_loops)
      st.loop_count = s.loops;
    else
      st.item.loops = s.loops;
    st.item.end = s.end;
    st.item.end_fade = s.end_fade;
    st.item.loop_xfade = s.loop_xfade;

    if (!st.crossfade_loops && now >= 0 && s.loop_xfade > 0 && !s.pingpong && s.loops != 1 && st.loop_length > 0) {
      // Switched on while playing: the running loop becomes the first of a chain of loops, so the
      // same picture stays and its end already crossfades into the next.
      double k = std::floor(std::max(c - st.start, 0.0) / st.loop_length);
      if (s.loops == 0 || k < double(s.loops)) {
        st.crossfade_loops = true;
        st.loop_count = s.loops;
        st.loop_number = int32_t(std::min(k + 1.0, double(INT32_MAX)));
        st.item.loops = 1;
        st.start = st.start + k * st.loop_length;
      }
    }

    // The span of the file that plays: an item given another medium plays its own file on.
    Item at_present_speed = s;
    at_present_speed.speed = st.item.speed;
    at_present_speed.media = st.item.media;
    double in_point = 0, length = 0;
    if (s.enabled && clip_span(at_present_speed, in_point, length) && length > 0) {
      st.picture_length = 0;
      st.in_point = in_point;
      st.loop_length = length;
    }
    st.item.in_s = s.in_s;
    st.item.out_s = s.out_s;

    st.item.wav = s.wav;
    st.wav_path.clear();
    auto w = program->media.find(s.wav.media);
    if (!s.wav.media.empty() && w != program->media.end() && w->second.playable) st.wav_path = w->second.path;

    bool plain = std::fabs(s.speed - 1.0) < 1e-9 && !s.reverse && !s.pingpong;
    plan_wav_end(st, s, st.picture_length > 0 ? st.picture_length : st.loop_length, plain);
    arm_end(st);
    if (now >= 0) retime(st, s, c);
  }
  change_counter += 1;
  return old;
}

void ProgramPlayer::media_failed(const std::string& media_id, const std::string& message, double now) {
  auto it = program->media.find(media_id);
  if (it == program->media.end() || !it->second.playable) return;  // a medium fails once
  // Marked on this layer alone: the other layers may still find the file.
  program.own_copy().media.at(media_id).playable = false;
  messages.push_back(message);
  change_counter += 1;
  if (incoming && incoming->item.media == media_id) incoming.reset();
  if (current && current->item.media == media_id) {
    PlayState next;
    // A single clip never goes on to another item, not even past its own failed file.
    if (current->kind != TargetKind::clip && advance(*current, next)) {
      current.reset();
      start_play_state(std::move(next), nullptr, play_clock(now), -1.0);
    } else if (!incoming) {
      stop_all(now);
    } else {
      current.reset();
    }
  }
}
