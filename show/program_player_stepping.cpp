// Moving a layer through time: what follows a state, advancing the two slots, and the pictures and
// preloads of one frame.
#include <algorithm>
#include <climits>
#include <cmath>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {

constexpr int kMaxChangesPerRun = 256;  // very short loops must not make one frame take long
constexpr double kPreloadWindow = 6.0;  // media are announced this long before they are needed
constexpr double kSameMoment = 1e-6;  // seconds: closer moments are one moment

// Frame numbers from document values: saturate instead of overflowing the conversion.
int32_t frame_number(double value) {
  if (!(value > double(INT32_MIN))) return INT32_MIN;
  if (!(value < double(INT32_MAX))) return INT32_MAX;
  return int32_t(value);
}

bool is_odd(double k) { return std::fmod(k, 2.0) == 1.0; }

}  // namespace

const FollowOn& ProgramPlayer::follow_on(const PlayState& state) {
  if (follow_on_cache.valid && follow_on_serial == state.serial && follow_on_changes == change_counter)
    return follow_on_cache;

  FollowOn fo;
  fo.valid = true;
  const bool more_loops = state.crossfade_loops && (state.loop_count == 0 || state.loop_number < state.loop_count);
  auto next_loop = [&]() {
    fo.next = state;
    if (fo.next.loop_number < INT32_MAX) fo.next.loop_number += 1;
    if (state.item.loop_xfade > 0 && !state.item.pingpong) {
      // A loop crossfade lasts at most half a loop.
      fo.transition = Transition{true, std::min(0.5 * state.loop_length, state.item.loop_xfade), false};
    }
  };
  auto go_on = [&]() {
    if (!advance(state, fo.next)) {
      fo.ends = true;
      return;
    }
    fo.transition = go_on_transition(state, fo.next);
  };

  // A single clip never goes on to another item by itself: it loops on, or it ends.
  auto clip_goes_on = [&]() {
    if (more_loops) {
      next_loop();
      return;
    }
    fo.ends = true;
    fo.hold = state.item.end != ItemEnd::fade_out;
    if (state.exit_fade > 0) fo.transition = Transition{true, state.exit_fade, false};
  };
  const bool clip = state.kind == TargetKind::clip;
  bool take = false;
  if (pending_switch) {
    if (pending_switch->when == When::after_clip) {
      take = !after_clip_follows_next_item(state, *pending_switch, nullptr) &&
             !goes_on_before(state, pending_switch->armed_at);
    } else if (pending_switch->when == When::after_playlist) {
      // A single clip is its own playlist: it is over after its last loop, or, looping for ever,
      // after the pass that plays.
      // The crossfaded loops still to come of an item are part of its playlist, also of one whose
      // item fades out at its end: the playlist runs out after the last of them. One gone on into its
      // next pass before the switch was asked (a late frame) runs that pass first.
      const bool loops_to_come = state.crossfade_loops && state.loop_count > 0 && state.loop_number < state.loop_count;
      take = clip ? !more_loops || (state.crossfade_loops && state.loop_count == 0)
                  : (state.item.loops == 0 || (!loops_to_come && at_playlist_end(state))) &&
                        !goes_on_before(state, pending_switch->armed_at);
    }
  }

  bool next_from_switch = false;
  if (clip && !take) {
    clip_goes_on();
  } else {
    if (take) {
      fo.from_switch = true;
      const PendingSwitch& sw = *pending_switch;
      if (sw.target.kind == TargetKind::black || sw.target.kind == TargetKind::stop) {
        fo.ends = true;
        if (sw.has_transition) fo.transition = sw.transition;
      } else {
        std::string error;
        if (switch_target_state(sw.target, fo.next, error)) {
          next_from_switch = true;
          fo.next.output_lists = sw.output_lists;
          fo.transition = sw.has_transition ? sw.transition : transition_for(fo.next);
        } else if (clip) {
          // Dropped: the clip goes on as if it had never been armed, so it does not fall silent at
          // the end of a pass while its picture loops on.
          fo.from_switch = false;
          pending_switch.reset();
          change_counter += 1;
          clip_goes_on();
        } else {
          go_on();  // the switch is spent all the same
        }
      }
    } else if (more_loops) {
      next_loop();
    } else if (!goes_on_by_itself(state, fo.next, fo.transition)) {
      if (state.item.end == ItemEnd::hold) {
        fo.ends = fo.hold = true;
      } else if (state.item.end == ItemEnd::fade_black) {
        fo.ends = fo.hold = true;
        if (state.item.end_fade > 0) fo.transition = Transition{true, state.item.end_fade, false};
      } else if (state.item.end == ItemEnd::fade_out) {
        fo.ends = true;
        if (state.item.end_fade > 0) fo.transition = Transition{true, state.item.end_fade, false};
      } else {
        fo.ends = true;
      }
    }
  }

  if (!fo.ends && !next_from_switch) {
    bool same = state.kind == TargetKind::chain ? (fo.next.kind == TargetKind::chain && fo.next.chain == state.chain)
                                      : fo.next.playlist == state.playlist;
    if (same) {
      if (!state.output_lists.empty()) fo.next.output_lists = state.output_lists;
      fo.next.ended_outputs = state.ended_outputs;
    }
  }
  if (!fo.ends) {
    serial_counter += 1;
    fo.next.serial = int64_t(serial_counter);
  }
  follow_on_cache = std::move(fo);
  follow_on_serial = state.serial;
  follow_on_changes = change_counter;
  return follow_on_cache;
}

Transition ProgramPlayer::go_on_transition(const PlayState& state, const PlayState& next) const {
  // A one-item looping playlist does not fade into itself.
  if (next.playlist == state.playlist && next.item.id == state.item.id) return Transition{};
  return transition_for(next);
}

bool ProgramPlayer::goes_on_by_itself(const PlayState& state, PlayState& next, Transition& fade) const {
  // A stack that ends its clips takes its items on at its round's end, whatever their own ends.
  if (!state.item.group.empty() && stack_ends(program, state.playlist, state.item.group)) {
    if (!advance(state, next)) return false;
    fade = transition_for(next);
    return true;
  }
  if (state.item.end != ItemEnd::go_on || !advance(state, next)) return false;
  fade = go_on_transition(state, next);
  return true;
}

bool ProgramPlayer::after_clip_follows_next_item(const PlayState& state, const PendingSwitch& sw,
                                                PlayState* next_in) const {
  // A late frame can arm an after-clip switch over an item whose fade into the next one began before
  // the switch was asked: on time the next item was already coming in, and the switch follows it.
  // An item over by then is left to the switch, which takes over from the moment it was asked. Asked
  // at the very moment the fade ends, the next item is still the one on time frames have coming in.
  if (sw.when != When::after_clip || state.kind == TargetKind::clip) return false;
  if (state.crossfade_loops && (state.loop_count == 0 || state.loop_number < state.loop_count)) return false;
  const double f = item_end_for(state, nullptr);
  PlayState next;
  Transition fade;
  if (!std::isfinite(f) || f < sw.armed_at || !goes_on_by_itself(state, next, fade)) return false;
  if (!fade.fade || !(fade.seconds > 0)) return false;
  next.start = f - std::min({fade.seconds, state.loop_length, next.loop_length});
  // An item still fading in when its fade out would begin hands over only once it has come in (see
  // run_until): asked before then, the switch follows that item, not the one after it.
  if (std::max(next.start, came_in(state, f)) > sw.armed_at + 1e-9) return false;
  // Handed over then, the item after keeps its fade's own start, and so its end; only a stack's round
  // begins the next pass no sooner than it came in.
  if (state.kind != TargetKind::clip && !state.item.group.empty() &&
      stack_ends(program, state.playlist, state.item.group))
    next.start = std::max(next.start, came_in(state, f));
  if (next_in) *next_in = std::move(next);
  return true;
}

void ProgramPlayer::run_until(double now) {
  const double c = play_clock(now);
  for (int changes = 0; changes < kMaxChangesPerRun; ++changes) {
    if (!current) {
      if (incoming && c >= crossfade_start + crossfade_length) {
        current = std::move(incoming);
        incoming.reset();
        change_counter += 1;
        continue;
      }
      break;
    }
    if (incoming) {
      if (c >= crossfade_start + crossfade_length) {
        current = std::move(incoming);
        incoming.reset();
        change_counter += 1;
        continue;
      }
      break;
    }
    if (c >= stop_at) {
      // The ending fade is over.
      bool note = note_end_after_fade;
      double ended = now - (c - stop_at);
      const double faded_at = stop_at;  // the stop below forgets it
      PlayState played = *current;
      std::optional<PendingSwitch> waiting = pending_switch;
      stop_all(now);
      emptied_at = ended;
      if (switch_after_fade(std::move(waiting), -kInfinity, faded_at, now)) break;
      if (note) note_playlist_end(played, ended);
      break;
    }
    if (std::isfinite(stop_at)) break;

    // Nothing below asks for a follow-on again before this turn ends, so the cached answer holds.
    const FollowOn& fo = follow_on(*current);
    const double f = item_end(*current);
    if (!std::isfinite(f)) break;
    // A paused layer's clock stands still: the item does not end while it stands, also when a late
    // frame's tick had the layer's course behind the show's time as the pause landed (a stack's
    // rounds are run one a tick), so its frozen clock is already past the end. Ending it then would
    // move the paused layer on, or stop it and so end the pause; it ends as the layer resumes.
    if (paused && c >= f) break;

    if (fo.hold) {
      if (current->item.end == ItemEnd::fade_black && fo.ends && c >= f && handled_end_serial != current->serial) {
        handled_end_serial = current->serial;
        note_playlist_end(*current, now - (c - f));
        change_counter += 1;
      }
      break;  // the state stays on screen
    }

    // `at` is where the switch takes over on the play clock. Carried out, the switch holds the layer
    // as the client's play does: a stack's clip that a late frame finds due before it does not start
    // over it, or the switch would be gone without a word.
    auto take_switch = [&](double at) {
      if (fo.from_switch) spend_switch(fo, *current, at, f);
    };

    if (fo.transition.fade && fo.transition.seconds > 0) {
      double t = std::min(fo.transition.seconds, current->loop_length);
      if (!fo.ends) t = std::min(t, fo.next.loop_length);
      // A switch asked only after its clip was over (a late frame) changes over from when it was
      // asked: no part of what it starts is spent before anyone asked for it.
      const bool asked_late = fo.from_switch && pending_switch && f <= pending_switch->armed_at;
      // Asked inside the span of its fade, it fades in from that moment: begun earlier, the new pass
      // could start where the old round did and be taken for it, ending with it.
      const double asked_at = fo.from_switch && pending_switch ? pending_switch->asked_clock : -kInfinity;
      // Nor does it fade over a pass that is still fading in: the new pass would begin where that
      // one did and be taken for its round, ending with it. So with what follows a stack's round
      // (its playlist's next pass): a round no longer than the fade into its first member would
      // start that pass over again in every frame, its picture never moving.
      const bool round_ends = current->kind != TargetKind::clip && !current->item.group.empty() &&
                              stack_ends(program, current->playlist, current->item.group);
      const bool own_round = round_ends && current->serial == stack_round_pass;
      const double in_by = fo.from_switch || own_round ? came_in(*current, f) : -kInfinity;
      const double from = asked_late && !fo.ends ? f
                          : fo.ends              ? f - t
                                                 : std::max({f - t, asked_at, in_by});
      // A pass begun in this run (a late frame's, or a chain's next member playing the same stack)
      // has no round end of its own yet, only its forerunner's: the layers give it its own in this
      // tick, and see it out. So also a last pass, which nothing follows.
      if (round_ends && !own_round && !fo.from_switch && from <= current->start + 1e-9) break;
      // Due at the moment the layer stands at (asked while it stands), it fades in as the layer runs
      // again: taken on the standing clock, it would count as taken back when the layer stood still.
      const bool waits_for_resume = paused && fo.from_switch && from >= c;
      if (t > 0 && c >= from && !waits_for_resume) {
        take_switch(from);
        change_counter += 1;
        if (fo.ends) {
          note_end_after_fade = !fo.from_switch && !to_black;
          // A fade to black that already runs and ends sooner is kept; a later one goes on from
          // the darkness it has reached, so the picture never lights up again.
          if (!(to_black && black_start + black_length <= f) &&
              continue_fade(to_black, black_start, black_length, f - t, t))
            black_offset = clock_offset;
          to_black = true;
          stop_at = f;
          continue;
        }
        PlayState next = fo.next;
        // A switch starts the stack afresh even when it names the same one: its rounds are its own.
        if (fo.from_switch || next.item.group != current->item.group) stack_round_end = kInfinity;
        crossfade_start = from;
        crossfade_length = t;
        crossfade_over = fo.transition.over;
        next.start = from;
        next.start_engine = clock_offset + from;
        incoming = std::move(next);
        continue;
      }
    }
    {
      const bool stale_round = current->kind != TargetKind::clip && !current->item.group.empty() &&
                               current->serial != stack_round_pass && !fo.from_switch &&
                               stack_ends(program, current->playlist, current->item.group);
      if (stale_round && f <= current->start + 1e-9) break;
    }
    if (c < f) break;
    take_switch(f);
    change_counter += 1;
    if (!fo.ends) {
      PlayState next = fo.next;
      if (fo.from_switch || next.item.group != current->item.group) stack_round_end = kInfinity;
      next.start = f;
      next.start_engine = clock_offset + f;
      current = std::move(next);
      continue;
    }
    if (fo.from_switch || to_black) {
      stop_all(now);
    } else {
      PlayState played = *current;
      stop_all(now);
      note_playlist_end(played, now - (c - f));
    }
    emptied_at = now - (c - f);
    break;
  }
  if (to_black && (current || incoming) && black_length >= 0 && play_clock(now) >= black_start + black_length) {
    const double faded_at = black_start + black_length;
    std::optional<PendingSwitch> waiting = pending_switch;
    // The stack fading out the clip it let go asks nothing of the layer: a switch armed on the clip
    // meanwhile is no earlier command the fade replaces. On time the layers carried it out as it was
    // armed (see end_stack_clip), cutting the fade short; a late frame past the fade does so here.
    const bool let_go = black_of_let_go;
    const double asked_from = let_go ? -kInfinity : fade_asked_from();
    const double taken_from = let_go ? black_start : faded_at;
    // One playlist at a time's fade ended that playlist, as its stop does: the next round the layers
    // queued for its stack, or that round's clip here, goes with it.
    if (const PlayState* s = shown(); s && black_of_course) drop_stack_course(s->playlist, s->item.group, 0);
    stop_all(now);
    emptied_at = now - (play_clock(now) - faded_at);
    switch_after_fade(std::move(waiting), asked_from, taken_from, now);
  }
}

void ProgramPlayer::spend_switch(const FollowOn& fo, const PlayState& over, double at, double f) {
  client_play_at = std::max(client_play_at, clock_offset + at);
  play_queued_at = clock_offset + at;  // armed, not queued as a play
  // The schedule's switch was asked as it was set: an end of one at a time decided before then spares
  // what it starts, as the client's switch asked then; one decided after it was set, before its
  // moment, ends it as a play asked before.
  schedule_play_queued_at = pending_switch && pending_switch->asked_order == 0
                                ? std::min(pending_switch->asked_at, pending_switch->queued_at)
                                : -kInfinity;
  note_play_asked(clock_offset + at, pending_switch ? pending_switch->asked_order : 0);
  // An end of one at a time queued ahead for the pass this replaces before the start's moment, and
  // decided after the switch was asked, ends what the switch brings: a play asked before that start.
  // Aimed at the pass replaced, it took the next round of the switch's own stack for one begun since.
  if (!fo.ends && fo.next.kind == TargetKind::playlist)
    for (QueuedCommand& c : queue)
      if (c.by_course && c.course_ends == over.playlist && c.led_by_order > 0 &&
          clock_offset + at < c.course_moment + kSameMoment && !asked_after_course_end(c))
        c.course_ends = fo.next.playlist;
  // The stack's next round, queued ahead for the pass the switch replaces, would start over it:
  // on time the layers take it back in the tick after, when they see the switch's playlist.
  drop_round_again_after(clock_offset + at, over.playlist, over.item.group);
  taken_switch = pending_switch;
  switch_taken_at = clock_offset + at;
  switch_clip_end = clock_offset + f;
  switch_over = over.playlist;
  switch_followed = {target_of(over), over.playlist, over.item.id, clock_offset + at,
                     fo.ends ? -1 : fo.next.serial, pending_switch ? pending_switch->asked_at : -kInfinity,
                     pending_switch ? pending_switch->queued_at : -kInfinity};
  switch_carried = pending_switch;
  if (fo.ends)
    commit_group();
  else if (pending_switch)
    group = pending_switch->group;
  // What a switch asked during a fade to black starts is not faded out with what it follows.
  if (!fo.ends && to_black && pending_switch && pending_switch->armed_time >= fade_asked_from() - 1e-6)
    to_black = false;
  pending_switch.reset();
}

double ProgramPlayer::came_in(const PlayState& pass, double end) const {
  return std::abs(crossfade_start - pass.start) < 1e-9 ? std::min(end, crossfade_start + crossfade_length) : -kInfinity;
}

double ProgramPlayer::fade_asked_from() const {
  // A switch asked before the fade to black was asked is replaced by it. Told apart in engine time:
  // a switch armed while the layer stood has the clock the fade, running it again, starts from.
  return black_offset + std::min(black_start - std::max(command_lead, 0.0), black_asked);
}

bool ProgramPlayer::switch_after_fade(std::optional<PendingSwitch> waiting, double asked_from, double faded_at,
                                      double now) {
  if (!waiting || waiting->armed_time < asked_from - 1e-6) return false;
  // Armed again since (at a stack's next round), the client's switch asked before the fade still
  // followed the pass the fade ends.
  if (waiting->asked_order > 0 && waiting->asked_at < asked_from - 1e-6) return false;
  // It takes over from when the fade ended, or from when it was asked when a late frame found the
  // layer already dark.
  const double at = std::min(now, clock_offset + std::max(faded_at, waiting->armed_at));
  pending_switch = std::move(waiting);
  return carry_out_switch(at);
}

void ProgramPlayer::step_frame(double now, std::vector<Picture>& pictures, float& master,
                               std::vector<PreloadRequest>& preloads) {
  pictures.clear();
  preloads.clear();
  master = 1.0f;
  if (!tick_going_on) course_ends_landed_empty.clear();
  tick_going_on = false;
  fire_switches(now);
  std::optional<size_t> plays;  // counted once, when the first command is due
  // The plays a pause holds back stay queued at the front, passed over until a resume.
  size_t held = 0;
  while (held < queue.size() && queue[held].time <= now) {
    if (held_by_pause(queue[held])) {
      ++held;
      continue;
    }
    if (!plays || plays_waiting->first != queue.size())
      plays = size_t(std::count_if(queue.begin(), queue.end(),
                                   [](const QueuedCommand& c) { return c.type == CommandType::play; }));
    QueuedCommand command = std::move(queue[held]);
    // A client's play ends the pause and replaces what the pause held back of the layers' own course
    // ahead of it: queued before it for no later a moment, on time it would have come first and been
    // replaced, not come in after the play.
    const bool replaces_held = command.type == CommandType::play && !command.by_layers;
    const auto from = queue.begin() + static_cast<std::ptrdiff_t>(replaces_held ? 0 : held);
    if (command.type == CommandType::play) *plays -= 1;
    if (replaces_held)
      *plays -= size_t(std::count_if(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(held),
                                     [](const QueuedCommand& c) { return c.type == CommandType::play; }));
    queue.erase(from, queue.begin() + static_cast<std::ptrdiff_t>(held) + 1);
    held = 0;
    plays_waiting = std::make_pair(queue.size(), *plays);
    const double taken_before = switch_taken_at;
    const PlayState* was = shown();
    const std::string pass_playlist = was ? was->playlist : std::string();
    const std::string pass_stack = was ? was->item.group : std::string();
    const bool fading = to_black && black_of_course && was;
    run_until(command.time);
    // A switch carried out on the way took back the round again queued for the pass it replaced.
    if (switch_taken_at != taken_before && command.time > switch_taken_at + 1e-6 &&
        round_again_of(command, pass_playlist, pass_stack)) {
      change_counter += 1;
      continue;
    }
    // So did one playlist at a time's fade to black that ended that pass on the way, with its round's clip.
    if (fading && !shown() && command.by_layers && command.type == CommandType::play &&
        !pass_stack.empty() && command.state.playlist == pass_playlist && command.state.item.group == pass_stack &&
        command.handed_from.empty()) {
      change_counter += 1;
      continue;
    }
    if (command.by_course && !command.course_ends.empty() && !shown() &&
        (command.type == CommandType::stop || command.type == CommandType::black))
      course_ends_landed_empty.push_back(command);
    const PlayState* over = shown();
    const std::string over_playlist = over && over->kind != TargetKind::clip ? over->playlist : std::string();
    const std::string over_stack = over && over->kind != TargetKind::clip ? over->item.group : std::string();
    std::string error;
    if (!apply_command(command, command.time, error) && !error.empty()) messages.push_back(error);
    change_counter += 1;
    // Another stack's clip took the layer from a pass of its own stack: the round queued ahead for
    // that pass would start over the clip, in this very step when one frame finds both due. On time
    // the layers take it back in the clip's tick, as they see the layer showing the clip.
    const PlayState* now_shown = shown();
    if (command.type == CommandType::play && command.by_layers && command.state.kind == TargetKind::clip &&
        now_shown && now_shown->kind == TargetKind::clip && !over_stack.empty())
      drop_round_again_after(command.time, over_playlist, over_stack);
  }
  plays_waiting.reset();
  run_until(now);
  const double p = play_clock(now);

  if (to_black && (current || incoming))
    master = black_length > 0 ? float(std::clamp(1.0 - (p - black_start) / black_length, 0.0, 1.0)) : 0.0f;

  double x = 0;
  if (incoming) x = crossfade_length > 0 ? std::clamp((p - crossfade_start) / crossfade_length, 0.0, 1.0) : 1.0;

  bool have_current = false;
  if (current && !current->media_entry.audio_only) {
    // No picture comes in with an audio-only medium: the old one fades out instead.
    float o = incoming && incoming->media_entry.audio_only ? float(1.0 - x) : 1.0f;
    Picture pic;
    picture_of(*current, p, o, pic);
    pictures.push_back(std::move(pic));
    have_current = true;
  }
  if (incoming && !incoming->media_entry.audio_only) {
    Picture pic;
    picture_of(*incoming, p, float(x), pic);
    if (have_current) {
      Picture& old = pictures.front();
      bool together = old.outputs == pic.outputs && (incoming->item.group.empty() || incoming->item.group == current->item.group);
      if (!crossfade_over) {
        old.opacity *= float(1.0 - x);
        old.dissolve = true;
        pic.dissolve = true;
      } else if (!together) {
        old.under_opacity = float(1.0 - x);
      }
      if (!together) old.split_transition = 1;
    }
    pictures.push_back(std::move(pic));
  }

  if (current && !incoming && !std::isfinite(stop_at)) {
    const FollowOn& fo = follow_on(*current);
    const double f = item_end(*current);
    if (!fo.ends && std::isfinite(f) && !fo.next.media_entry.audio_only) {
      double lead = f - clamp_transition(*current, fo) - p;
      if (lead < kPreloadWindow) {
        Picture first;
        picture_of(fo.next, fo.next.start, 0.0f, first);
        preloads.push_back(PreloadRequest{fo.next.serial, first.path, first.fps, first.position, first.first_frame,
                                          first.end_frame, std::max(lead, 0.0)});
      }
    }
  }
  for (size_t i = 0; i < queue.size(); ++i) {
    const QueuedCommand& c = queue[i];
    if (c.type != CommandType::play || c.state.media_entry.audio_only) continue;
    Picture first;
    picture_of(c.state, c.state.start, 0.0f, first);
    preloads.push_back(PreloadRequest{-1 - int64_t(i), first.path, first.fps, first.position, first.first_frame,
                                      first.end_frame, std::max(c.time - now, 0.0)});
  }
}

void ProgramPlayer::picture_of(const PlayState& state, double p, float opacity, Picture& out) const {
  const double L = state.loop_length;
  const double n = double(state.item.loops);
  double elapsed = std::max(p - state.start, 0.0);
  bool loops_on_after = state.after_mode == AfterPicture::loop && state.after_length > 0 && elapsed >= n * L;
  if (!loops_on_after && n > 0 && elapsed > n * L - 1e-6) elapsed = n * L - 1e-6;

  double h = L > 0 ? std::fmod(elapsed, L) : 0.0;
  double span = L;
  bool past_picture = false;
  double m = 0;
  const double l = state.picture_length;
  if (l > 0) {
    span = l;
    if (h >= l) {
      // A loop lengthened by its WAV: the picture loops or holds while the WAV goes on.
      past_picture = true;
      m = h - l;
      h = state.after_mode == AfterPicture::loop ? std::fmod(m, l) : l - 1e-6;
    }
  }
  double k = L > 0 ? std::floor(elapsed / L) : 0.0;
  if (state.crossfade_loops) k += double(state.loop_number) - 1.0;
  const double s = std::max(state.item.speed, 0.05);
  const double file_span = span * s;
  const double d = std::clamp(h * s, 0.0, std::max(file_span - 1e-6, 0.0));
  const bool backwards = state.item.reverse != (state.item.pingpong && is_odd(k));

  out = Picture{};
  out.position = backwards ? state.in_point + std::max(file_span - d - 1e-6, 0.0) : state.in_point + d;
  out.reverse = backwards;
  out.serial = state.serial;
  out.media = state.item.media;
  out.path = state.media_entry.path;
  out.fps = state.media_entry.fps;
  out.elapsed = elapsed;
  out.first_frame = frame_number(std::floor(state.in_point * out.fps + 1e-6));
  int32_t last = frame_number(std::floor((state.in_point + file_span) * out.fps + 0.5));
  out.end_frame = out.first_frame < INT32_MAX ? std::max(out.first_frame + 1, last) : INT32_MAX;
  out.opacity = opacity;
  out.premultiplied = state.item.premultiplied;
  out.audio = state.item.audio;
  out.gain_db = state.item.gain_db;
  out.wav_path = state.wav_path;
  out.wav_offset = state.item.wav.offset;
  out.wav_gain_db = state.item.wav.gain_db;
  out.stack = state.item.group;
  out.speed = s;
  out.ended_outputs = state.ended_outputs;

  // Effects and outputs come from the program's item, so edits show at once.
  const Item* live = live_item(state);
  Item own;
  if (!live) {
    own.id = state.item.id;
    own.end = state.item.end;
    own.end_fade = state.item.end_fade;
    own.has_targets = state.item.has_targets;
    own.targets = state.item.targets;
    own.effects = state.item.effects;
  }
  const Item& item = live ? *live : own;
  out.effects = item.effects;
  if (item.has_targets) {
    out.outputs = item.targets;
  } else {
    out.outputs = state_outputs(state);
    if (out.outputs.empty())
      if (const Playlist* pl = find_playlist(program, state.playlist)) out.outputs = pl->targets;
  }

  double b = 0;
  const bool more_loops = state.crossfade_loops && (state.loop_count == 0 || state.loop_number < state.loop_count);
  if (item.end == ItemEnd::fade_black && !more_loops && state.item.loops >= 1 && !pending_switch) {
    double E = state.start + n * L + state.after_length;
    double F = std::min(n * L + state.after_length, item.end_fade);
    b = F > 0 ? std::clamp((p - (E - F)) / F, 0.0, 1.0) : (p >= E ? 1.0 : 0.0);
  }
  const double Fp = item.end_fade;
  const double pass_end = state.start + n * L;
  auto ramp = [&](double from) { return Fp > 0 ? std::clamp((p - from) / Fp, 0.0, 1.0) : (p >= from ? 1.0 : 0.0); };
  if (past_picture && state.after_mode == AfterPicture::black) {
    b = std::max(b, Fp > 0 ? std::clamp(m / Fp, 0.0, 1.0) : 1.0);
    if (state.after_length > 0) b = std::max(b, ramp(pass_end));
  }
  if (state.after_length > 0 && state.after_mode == AfterPicture::black) b = std::max(b, ramp(pass_end));
  if (state.after_length > 0 && state.after_mode == AfterPicture::fade_out && n >= 1)
    out.opacity *= float(1.0 - ramp(pass_end - Fp));
  if (b > 0) {
    Effects& e = out.effects;
    e.brightness *= (1 - b);
    e.contrast = (e.contrast - 1) * (1 - b) + 1;
    e.tint_r *= (1 - b);
    e.tint_g *= (1 - b);
    e.tint_b *= (1 - b);
  }
}
