// A layer's sound as one plan: the voices of what plays and follows, pauses, fades and the end,
// worked out ahead so that sound and picture change together.
#include <algorithm>
#include <cmath>

#include "show/program_player.h"

namespace {
// Turns decibels into a linear factor: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
double gain_of(double db) { return std::pow(10.0, db / 20.0); }

void fade_in(AudioVoice& v, double start, double seconds) {
  v.fade_in_start = start;
  v.fade_in_seconds = seconds;
}
}  // namespace

// Builds the voice of one pass from its state. A pass without sound still gets a voice with its
// times, only with both sources empty, which is what has_audio looks at.
AudioVoice ProgramPlayer::voice_of(const PlayState& state) const {
  // Sound switches and gains are read live from the program, so edits are heard at once.
  const Item* live = live_item(state);
  const bool audio = live ? live->audio : state.item.audio;
  const double gain_db = live ? live->gain_db : state.item.gain_db;
  const double sound_offset = live ? live->sound_offset : state.item.sound_offset;
  const double wav_gain_db = live ? live->wav.gain_db : state.item.wav.gain_db;
  // Changed speed, reverse or pingpong leaves both sources empty, so such an item is silent, its
  // linked WAV included.
  const bool plays_normally = std::fabs(state.item.speed - 1.0) < 1e-9 && !state.item.reverse && !state.item.pingpong;
  const std::string& path = state.media_entry.path;
  const bool live_picture = path.compare(0, 4, "ndi:") == 0;

  AudioVoice v;
  v.serial = state.serial;
  if (state.media_entry.audio_only) {
    // A WAV given as the item's media: the file itself, at the item's gain.
    if (audio && plays_normally) v.second_source = path;
    v.second_offset = -state.in_point;
    v.gain = v.second_gain = gain_of(gain_db);
  } else {
    if (audio && !live_picture && plays_normally) {
      // A linked WAV takes the place of the clip's own sound.
      if (state.wav_path.empty())
        v.source = path;
      else
        v.second_source = state.wav_path;
    } else if (plays_normally) {
      // With the item's sound switched off, a linked WAV still plays. For a live picture with
      // sound on, the lines below replace it by the entry's own sound or by a name made from the
      // path: "ndi:Cam" becomes "live:ndi:Cam-audio".
      v.second_source = state.wav_path;
      if (live_picture && audio) {
        if (!state.media_entry.sound.empty())
          v.second_source = state.media_entry.sound;
        else
          v.second_source = "live:ndi:" + path.substr(4) + "-audio";
        v.second_gain = gain_of(gain_db);
      }
    }
    v.continues = state.item.wav.end_with_sound && state.picture_length <= 0;
    // With a WAV offset of 3 and an in point of 2 this gives 1 when the item ends with its sound,
    // else 3.
    v.second_offset = state.item.wav.offset - (state.item.wav.end_with_sound ? state.in_point : 0.0);
    if (!live_picture) v.second_gain = gain_of(wav_gain_db);
    v.gain = gain_of(gain_db);
  }
  v.sound_offset = sound_offset;
  v.start = state.start;
  v.in_point = state.in_point;
  v.loop_length = state.loop_length;
  v.loops = state.item.loops;
  // Only a counted number of loops sets an end here. A start of 100 with 3 loops of 10 s ends at
  // 130, and an after length of 4 moves that to 134 when the item ends with its sound.
  if (state.item.loops > 0) {
    v.until = state.start + double(state.item.loops) * state.loop_length;
    if (state.item.wav.end_with_sound) {
      v.until += state.after_length;
      // A sound that is cut gets a 20 ms ramp up to its end, here 133.98 to 134, since a hard cut
      // can click.
      if (state.item.wav.cut_s >= 0 && state.after_length > 0) {
        v.fade_out_start = v.until - 0.02;
        v.fade_out_seconds = 0.02;
      }
    }
  }
  return v;
}

bool ProgramPlayer::has_audio() const {
  for (const std::optional<PlayState>* slot : {&current, &incoming}) {
    if (!*slot) continue;
    AudioVoice v = voice_of(**slot);
    if (!v.source.empty() || !v.second_source.empty()) return true;
  }
  return false;
}

// Refills the caller's plan from nothing: first what the layer's present state leads to, then the
// first queued command that the pause does not hold, worked on top of it. Times of voices and
// fades are on the play clock, while pause spans begin at show time.
void ProgramPlayer::build_audio_plan(double now, AudioPlan& plan) {
  plan.voices.clear();
  plan.pauses.clear();
  plan.to_black = false;
  plan.black_start = 0;
  plan.black_seconds = 0;
  plan.end = kInfinity;
  plan.paused = paused;
  plan.clock_offset = clock_offset;
  plan.paused_at = paused_at;
  // The first span reaches back without limit, so the present clock state holds until a later span
  // takes over.
  plan.pauses.push_back(PauseSpan{-kInfinity, paused, clock_offset, paused_at});
  if (to_black) {
    plan.to_black = true;
    plan.black_start = black_start;
    plan.black_seconds = black_length;
    plan.end = black_start + black_length;
  }
  if (std::isfinite(stop_at)) plan.end = std::min(plan.end, stop_at);

  if (current && incoming) {
    const double s = crossfade_start, d = crossfade_length;
    AudioVoice out = voice_of(*current);
    // The outgoing voice is over when the crossfade is, unless its counted loops end sooner.
    out.until = std::min(out.until, s + d);
    out.fade_out_start = s;
    out.fade_out_seconds = d;
    plan.voices.push_back(std::move(out));
    AudioVoice in = voice_of(*incoming);
    fade_in(in, s, d);
    plan.voices.push_back(std::move(in));
  } else if (current) {
    AudioVoice v = voice_of(*current);
    const double u = item_end(*current);
    // The follow-on is planned only when no stop is set and the item has an end; otherwise the
    // voice stands alone.
    if (!std::isfinite(stop_at) && std::isfinite(u)) {
      const FollowOn fo = follow_on(*current);
      const double E = clamp_transition(*current, fo);
      v.until = std::min(v.until, u);
      // The transition lies before the item's end: with an end at 60 and 2 s, this voice fades out
      // from 58 to 60 while the next one starts at 58 and fades in.
      if (E > 0) {
        v.fade_out_start = u - E;
        v.fade_out_seconds = E;
      }
      if (fo.ends) {
        // With nothing to follow, the transition becomes a fade to black, but a fade already
        // running keeps its own times.
        if (E > 0 && !plan.to_black) {
          plan.to_black = true;
          plan.black_start = u - E;
          plan.black_seconds = E;
        }
        plan.end = std::min(plan.end, u);
        plan.voices.push_back(std::move(v));
      } else {
        PlayState next = fo.next;
        next.start = E > 0 ? u - E : u;
        plan.voices.push_back(std::move(v));
        AudioVoice nv = voice_of(next);
        if (E > 0) fade_in(nv, u - E, E);
        plan.voices.push_back(std::move(nv));
      }
    } else {
      plan.voices.push_back(std::move(v));
    }
  } else if (incoming) {
    AudioVoice in = voice_of(*incoming);
    fade_in(in, crossfade_start, crossfade_length);
    plan.voices.push_back(std::move(in));
  }
  // A play the pause holds back changes nothing until the resume that lets it go.
  for (const QueuedCommand& c : queue)
    if (!held_by_pause(c)) {
      // Only one command is worked in; those queued after it wait for a later plan.
      plan_first_command(c, plan);
      break;
    }
}

// Reckons on the plan what apply_command does to the layer when the command lands. The two must
// agree, or sound and picture part at that moment.
void ProgramPlayer::plan_first_command(const QueuedCommand& command, AudioPlan& plan) {
  // The command's moment on the play clock, which stands still during a pause. Paused at 50 with
  // an offset of 5, a command at 60 lands at 45, the same value the offset of 15 after the resume
  // gives.
  const double c = (paused ? paused_at : command.time) - clock_offset;
  switch (command.type) {
    case CommandType::play: {
      if (paused) add_pause_span(command, plan, false);  // the play starts the clock again
      // The fade is no longer than one loop of the new clip: 3 s onto a 2 s clip becomes 2 s.
      double f = command.has_transition && command.transition.fade
                     ? std::min(command.state.loop_length, command.transition.seconds)
                     : 0.0;
      // Cutting comes before starting: cut_voices drops voices that do not begin before the
      // moment, so the other order would drop the new voice too.
      cut_voices(plan, c, f);
      start_voice(command.state, c, f, plan);
      break;
    }
    case CommandType::pause:
      // As in pause, a layer that is empty or already paused gets no new span. The voices need no
      // change, because their times follow the clock that stops.
      if ((current || incoming) && !paused)
        plan.pauses.push_back(PauseSpan{command.time, true, clock_offset, command.time});
      break;
    case CommandType::resume:
      if (paused) add_pause_span(command, plan, false);
      break;
    case CommandType::black:
      // Without a fade time, or with nothing on the layer, black is carried out as a stop.
      if ((current || incoming) && command.fade_seconds > 0) {
        if (paused) add_pause_span(command, plan, false);
        if (!paused && keeps_running_black(command, plan.to_black, plan.black_start, plan.black_seconds, c)) break;
        // Goes on from the darkness reached and rewrites the plan's fade in place. A fade from 10
        // over 4 s is half dark at 12; a new one of 3 s then counts as 6 s from 9 and is black at
        // 15.
        if (continue_fade(plan.to_black, plan.black_start, plan.black_seconds, c, command.fade_seconds)) {
          plan.to_black = true;
          plan.end = std::min(plan.end, c + command.fade_seconds);
        }
        break;
      }
      [[fallthrough]];
    case CommandType::stop:
      cut_voices(plan, c, 0.0);
      plan.end = std::min(plan.end, c);
      break;
    case CommandType::next:
    case CommandType::previous: {
      // During a crossfade the step is taken from the item coming in.
      const PlayState* from = incoming ? &*incoming : current ? &*current : nullptr;
      if (!from) break;
      PlayState target;
      if (command.type == CommandType::next) {
        // With nothing to advance to, next ends the layer's sound as a stop does.
        if (!advance(*from, target)) {
          cut_voices(plan, c, 0.0);
          plan.end = std::min(plan.end, c);
          break;
        }
      } else if (!find_previous(*from, target)) {
        target = restarted(*from);
      }
      Transition t = command.has_transition ? command.transition : entry_transition(target.playlist, target.item.id);
      double f = t.fade ? std::min(target.loop_length, t.seconds) : 0.0;
      cut_voices(plan, c, f);
      start_voice(std::move(target), c, f, plan);
      break;
    }
    case CommandType::resume_point: {
      PlayState state;
      bool exact = false;
      std::string error;
      // A resume point that cannot be used leaves the plan as it was, so this check comes before
      // any change.
      if (!check_resume_point(command.resume_point, state, exact, error)) break;
      const bool comes_paused = command.resume_point.get("state").as_string() == "paused";
      if (paused || comes_paused) add_pause_span(command, plan, comes_paused);
      cut_voices(plan, c, 0.0);
      double start = c;
      const JsonValue& e = command.resume_point.get("elapsed");
      // An exact point starts in the past: at 100 with 12 s elapsed the voice starts at 88 and is
      // 12 s in. The old voices are still cut at 100.
      if (exact && e.kind == JsonKind::number && e.number > 0) start -= e.number;
      start_voice(std::move(state), start, 0.0, plan);
      break;
    }
    case CommandType::arm_switch: {
      QueuedCommand at_once;
      std::string error;
      // When the target cannot be resolved, switch_at_once returns true with the type still
      // arm_switch. Without the type check this call would repeat itself without end.
      if (switch_at_once(command, at_once, error) && at_once.type != CommandType::arm_switch)
        plan_first_command(at_once, plan);
      break;
    }
    case CommandType::output_list:
    case CommandType::end_outputs:
      break;
  }
}

// Adds the time the layer stood to the offset, the same sum as resume: an offset of 5, paused at
// 50, with a command at 60, gives 15. The flag tells whether the clock stands after the command.
void ProgramPlayer::add_pause_span(const QueuedCommand& command, AudioPlan& plan, bool paused_flag) const {
  double offset = clock_offset + (paused ? command.time - paused_at : 0.0);
  plan.pauses.push_back(PauseSpan{command.time, paused_flag, offset, command.time});
}

void ProgramPlayer::start_voice(PlayState state, double start, double fade, AudioPlan& plan) const {
  state.start = start;
  AudioVoice v = voice_of(state);
  if (fade > 0) fade_in(v, start, fade);
  // The new pass replaces the one that a planned fade to black or end was for, so both are
  // cleared; left in, they would silence it.
  plan.to_black = false;
  plan.end = kInfinity;
  plan.voices.push_back(std::move(v));
}

void ProgramPlayer::cut_voices(AudioPlan& plan, double t, double fade) const {
  std::vector<AudioVoice> kept;
  for (AudioVoice& v : plan.voices) {
    // A voice that would begin at or after the cut never sounds, such as a follow-on planned for
    // 58 when a command lands at 50.
    if (!(v.start < t)) continue;
    if (fade > 0) {
      v.fade_out_seconds = fade;
      // A fade out or end that already lies earlier keeps its moment, so a cut never lengthens a
      // voice.
      v.fade_out_start = std::min(t, v.fade_out_start);
      v.until = std::min(t + fade, v.until);
    } else {
      v.until = std::min(t, v.until);
    }
    kept.push_back(std::move(v));
  }
  plan.voices.swap(kept);
}
