/*
 * Drives a ProgramPlayer to a chosen time and judges what it then shows or plans to sound. A
 * scenario builds a target or switch, steps the player with pictures_at or audio_plan_at, and
 * passes the result to the matchers. Those compare times within a tolerance, as they come from
 * floating-point sums. The describe functions turn the same result into text, which check_with
 * adds to the check's name, so a failing line shows the values it saw.
 */
#include "selftest/player_fixtures.h"

#include <cmath>
#include <cstdio>

#include "selftest/selftest.h"

PlayTarget target_p1(const char* item) { return PlayTarget{TargetKind::playlist, "P1", item}; }
PlayTarget target_p2() { return PlayTarget{TargetKind::playlist, "P2", ""}; }
PlayTarget target_playlist(const char* id, const char* item) { return PlayTarget{TargetKind::playlist, id, item}; }

// A null transition leaves has_transition and transition at their defaults. `when` arrives as an
// int and is cast unchecked, so it must be the value of a When enumerator.
ScheduledSwitch make_switch(const char* id, double time, const PlayTarget& target, int when,
                            const Transition* transition) {
  ScheduledSwitch s;
  s.id = id;
  s.time = time;
  s.target = target;
  s.when = When(when);
  if (transition) {
    s.has_transition = true;
    s.transition = *transition;
  }
  return s;
}

Frame pictures_at(ProgramPlayer& player, double t) {
  Frame f;
  player.step_frame(t, f.pictures, f.master, f.preloads);
  return f;
}

// The player is stepped to t before the plan is built for the same t. Tests that need the pictures
// too call pictures_at once and then build_audio_plan themselves.
AudioPlan audio_plan_at(ProgramPlayer& player, double t) {
  pictures_at(player, t);
  AudioPlan plan;
  player.build_audio_plan(t, plan);
  return plan;
}

// Two equal infinities do not match: their difference is NaN, and a comparison with NaN is false.
bool near(double a, double b, double tolerance) { return std::fabs(a - b) <= tolerance; }

bool shows_only(const std::vector<Picture>& pictures, const char* media, double position, double tolerance) {
  return pictures.size() == 1 && pictures[0].media == media && near(pictures[0].position, position, tolerance) &&
         pictures[0].opacity == 1.0f;
}
bool shows_only_a(const std::vector<Picture>& pictures, double position, double tolerance) {
  return shows_only(pictures, "A", position, tolerance);
}
bool shows_only_b(const std::vector<Picture>& pictures, double position, double tolerance) {
  return shows_only(pictures, "B", position, tolerance);
}

// An endless voice is matched by isinf because near fails on infinities. Gain, fades, loops and
// second_source are not compared, so callers test those separately.
bool plan_has_voice(const AudioVoice& voice, const char* source, double start, double until, double loop_length) {
  bool end_ok = std::isinf(until) ? std::isinf(voice.until) && voice.until > 0 : near(voice.until, until, 1e-6);
  return voice.source == source && near(voice.start, start, 1e-6) && near(voice.in_point, 0.0, 1e-6) &&
         near(voice.loop_length, loop_length, 1e-6) && end_ok;
}

std::string describe_pictures(const std::vector<Picture>& pictures) {
  std::string out = "[";
  for (size_t i = 0; i < pictures.size(); ++i) {
    char entry[96];
    std::snprintf(entry, sizeof entry, "%s%s@%.3f x%.2f", i ? " " : "", pictures[i].media.c_str(),
                  pictures[i].position, double(pictures[i].opacity));
    out += entry;
  }
  return out + "]";
}

// Prints source but not second_source, so a voice that sounds only a linked WAV appears with an
// empty name.
std::string describe_plan(const AudioPlan& plan) {
  std::string out = "[";
  for (size_t i = 0; i < plan.voices.size(); ++i) {
    const AudioVoice& v = plan.voices[i];
    char entry[200];
    std::snprintf(entry, sizeof entry, "%s%s start %.2f until %.2f in %.2f len %.2f x%d fade-in %.2f+%.2f fade-out %.2f+%.2f",
                  i ? " | " : "", v.source.c_str(), v.start, v.until, v.in_point, v.loop_length, int(v.loops),
                  v.fade_in_start, v.fade_in_seconds, v.fade_out_start, v.fade_out_seconds);
    out += entry;
  }
  char tail[200];
  std::snprintf(tail, sizeof tail, "] paused %d black %d %.2f+%.2f end %.2f", plan.paused ? 1 : 0,
                plan.to_black ? 1 : 0, plan.black_start, plan.black_seconds, plan.end);
  return out + tail;
}

// The two texts are joined without a separator, so sentences passed here end in a space.
void check_with(bool passed, const char* sentence, const std::string& observed) {
  std::string name = std::string(sentence) + observed;
  selftest_check(passed, name.c_str());
}

long long status_int(const JsonValue& status, const char* key) { return status.get(key).as_int(0); }

bool status_is(const JsonValue& status, const char* key, const char* text) {
  const JsonValue& v = status.get(key);
  return v.kind == JsonKind::string && v.text == text;
}

Item& item_of(Program& program, const char* playlist, const char* item) {
  for (Playlist& pl : program.playlists)
    if (pl.id == playlist)
      for (Item& it : pl.items)
        if (it.id == item) return it;
  // A scenario that names no item changes a scratch one and its checks fail on their own.
  static Item scratch;
  // Reset on every miss, so edits made through an earlier miss do not carry over.
  scratch = Item{};
  return scratch;
}
