// How a layer's audio plan follows the show program: voices, loops, fades, pauses, black, linked
// WAVs, WAV clips, a capture card's sound and how late a live sound is heard.
#include <cmath>
#include <limits>

#include "audio/live_source.h"
#include "selftest/player_fixtures.h"
#include "selftest/selftest.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();
// Takes the message that request_switch wants to write; the checks judge the resulting plan and do
// not read it.
std::string g_error;

// The switch is made at 0 s, so the times in a scenario are seconds since its clip started, until
// a pause shifts the play clock.
ProgramPlayer playing(const Program& program, const PlayTarget& target) {
  ProgramPlayer p;
  p.set_program(program, -1);
  p.request_switch(target, When::now, nullptr, 0, g_error, "");
  return p;
}

// c1 has its own 1 s fade, which would start C before b1 has ended. Without it P1's cut applies:
// with b1 ending at 2 s, C is alone at 2.1 s and stands at 0.1 s.
void no_own_transition(Program& program) {
  Item& c1 = item_of(program, "P1", "c1");
  c1.transition_absent = true;
  c1.transition = Transition{};
}

// The ids used here, K and W, are not in the test program, so indexing adds a new entry. The
// fields are then all set by hand, since no parser fills them in.
Program with_media(const char* id, const char* path, double duration, bool audio_only, const char* sound) {
  Program program = make_test_program();
  Media& m = program.media[id];
  m.path = path;
  m.duration = duration;
  m.fps = 25;
  m.playable = true;
  m.audio_only = audio_only;
  m.sound = sound;
  m.sound_delay = 0;
  return program;
}

void cut_and_fade() {
  ProgramPlayer p = playing(make_test_program(), target_p1(""));
  AudioPlan plan = audio_plan_at(p, 1);
  // A reference to the plan's own vector, so after each new assignment to `plan` the checks below
  // see the new voices.
  const auto& v = plan.voices;
  // loop_length is one pass (4 s), while until covers both passes (8 s).
  check_with(v.size() == 2 && plan_has_voice(v[0], "a.mov", 0, 8, 4) && v[0].loops == 2 &&
                 plan_has_voice(v[1], "b.mov", 8, 10, 2) && v[1].fade_in_seconds == 0 && !plan.paused,
             "audio plan at 1 s: A (2 loops, until 8) and B planned from 8, a cut ", describe_plan(plan));
  plan = audio_plan_at(p, 8.5);
  // c1's own fade wins over P1's cut: C starts at 10 - 1 = 9 s while B sounds on until 10 s. The
  // check is made at 8.5 s, because both fades must already be in the plan before they begin.
  check_with(v.size() == 2 && plan_has_voice(v[0], "b.mov", 8, 10, 2) && near(v[0].fade_out_start, 9, 1e-6) &&
                 near(v[0].fade_out_seconds, 1, 1e-6) && plan_has_voice(v[1], "c.mov", 9, 12, 3) &&
                 near(v[1].fade_in_start, 9, 1e-6) && near(v[1].fade_in_seconds, 1, 1e-6),
             "audio plan at 8.5 s: B fades out over 9-10 s and C fades in from 9 s -- known before the fade starts ",
             describe_plan(plan));
  plan = audio_plan_at(p, 9.5);
  check_with(v.size() == 2 && plan_has_voice(v[0], "b.mov", 8, 10, 2) && plan_has_voice(v[1], "c.mov", 9, 12, 3) &&
                 near(v[1].fade_in_seconds, 1, 1e-6),
             "audio plan during the fade: the same two voices (C, one loop, until 12 s) ", describe_plan(plan));
  plan = audio_plan_at(p, 10.5);
  check_with(v.size() == 1 && plan_has_voice(v[0], "c.mov", 9, 12, 3) && near(plan.end, 12, 1e-6) && !plan.to_black,
             "audio plan on the last clip: C until 12 s, then silence (a cut) ", describe_plan(plan));
}

void loops_pause_black() {
  ProgramPlayer p = playing(make_test_program(), target_p2());
  AudioPlan plan = audio_plan_at(p, 0.5);
  const auto& v = plan.voices;
  check_with(v.size() == 1 && std::isinf(v[0].until) && v[0].loops == 0, "a clip that loops forever sounds without an end ",
             describe_plan(plan));
  // b2 has no end of its own, so after-clip means the end of the pass being played. The request at
  // 0.5 s falls in the pass from 0 to 2 s; A then starts at 2 s and its two loops last until 2 + 8
  // = 10 s.
  p.request_switch(target_p1(""), When::after_clip, nullptr, 0.5, g_error, "");
  plan = audio_plan_at(p, 0.6);
  check_with(v.size() == 2 && plan_has_voice(v[0], "b.mov", 0, 2, 2) && plan_has_voice(v[1], "a.mov", 2, 10, 4),
             "after-clip on it: B until the end of its pass (2 s), A from 2 s ", describe_plan(plan));
  p.request_pause(1.0);
  plan = audio_plan_at(p, 3.0);
  // While paused the offset is still 0; the time spent standing still is added to it at the
  // resume.
  check_with(plan.paused && near(plan.paused_at, 1.0, 1e-6) && near(plan.clock_offset, 0, 1e-6),
             "paused: the plan says so, and where ", describe_plan(plan));
  p.request_resume(3.0);
  plan = audio_plan_at(p, 3.1);
  // Paused at 1 s and resumed at 3 s, the offset is 2 s, and engine time 3.1 s is 1.1 s of play
  // clock. Voice times are in play clock, so A still starts at 2 s.
  check_with(!plan.paused && near(plan.clock_offset, 2.0, 1e-6) && v.size() >= 2 && plan_has_voice(v[1], "a.mov", 2, 10, 4),
             "resumed after 2 s: play clock = engine clock - 2 s, the plan in play-clock time is unchanged ",
             describe_plan(plan));
  p.request_black(2.0, 3.1);
  plan = audio_plan_at(p, 3.2);
  // The request comes at engine time 3.1 s, which is 1.1 s on the play clock; 2 s of fade put the
  // end at 3.1 s of play clock. That it equals the engine time of the request is a coincidence of
  // the numbers.
  check_with(plan.to_black && near(plan.black_start, 1.1, 1e-6) && near(plan.black_seconds, 2.0, 1e-6) &&
                 near(plan.end, 3.1, 1e-6),
             "black with a fade: silence over 2 s of play clock, then the end ", describe_plan(plan));
}

void linked_wav() {
  Program program = make_test_program();
  Item& b1 = item_of(program, "P1", "b1");
  b1.audio = false;
  b1.gain_db = -6;
  b1.wav.media = "C";
  b1.wav.offset = 0.25;
  b1.wav.gain_db = -20;
  ProgramPlayer p = playing(program, target_p1("b1"));
  AudioPlan plan = audio_plan_at(p, 0.1);
  const auto& v = plan.voices;
  // The two gains stay apart: the item's -6 dB is 10^(-6/20) = 0.501187 in gain, and the WAV's -20
  // dB is 10^(-20/20) = 0.1 in second_gain.
  selftest_check(!v.empty() && v[0].source.empty() && v[0].second_source == "c.mov" && near(v[0].second_offset, 0.25, 1e-6) &&
                     near(v[0].second_gain, 0.1, 1e-6) && near(v[0].gain, 0.501187, 1e-5),
                 "a clip with its sound off and a linked WAV: no movie track, the WAV at -20 dB");
  // Turning the clip's own sound back on must not bring back its movie track while a WAV is
  // linked, so source stays empty. Calling set_program again brings the edit to the running
  // player.
  b1.audio = true;
  p.set_program(program, -1);
  plan = audio_plan_at(p, 0.12);
  check_with(!v.empty() && v[0].source.empty() && v[0].second_source == "c.mov",
             "a linked WAV takes the place of the clip's own sound ", describe_plan(plan));
}

void sound_switched_while_playing() {
  Program program = make_test_program();
  Item& b1 = item_of(program, "P1", "b1");
  b1.audio = false;
  b1.gain_db = -6;
  ProgramPlayer p = playing(program, target_p1("b1"));
  // The plan is not looked at. This step makes the player play with the sound off first, so that
  // the next edit is a change during playback and not a starting state.
  audio_plan_at(p, 0.1);
  b1.audio = true;
  b1.gain_db = 0;
  p.set_program(program, -1);
  AudioPlan plan = audio_plan_at(p, 0.15);
  const auto& v = plan.voices;
  check_with(!v.empty() && v[0].source == "b.mov" && near(v[0].gain, 1.0, 1e-6),
             "sound switched on and its gain changed while the clip plays: heard at once ", describe_plan(plan));
  b1.audio = false;
  b1.gain_db = -6;
  p.set_program(program, -1);
  plan = audio_plan_at(p, 0.18);
  check_with(!v.empty() && v[0].source.empty(), "and switched off again: silent at once ", describe_plan(plan));
  p.request_stop(0.2);
  const Transition one{true, 1.0, false};
  // Nothing has played since the stop at 0.2 s, so the fade has no outgoing side: one voice is
  // expected, fading in from 5 to 6 s. It has no end because b2 loops forever.
  p.request_switch(target_p2(), When::now, &one, 5.0, g_error, "");
  plan = audio_plan_at(p, 5.3);
  check_with(v.size() == 1 && plan_has_voice(v[0], "b.mov", 5, kInf, 2) && near(v[0].fade_in_start, 5, 1e-6) &&
                 near(v[0].fade_in_seconds, 1, 1e-6),
             "starting from silence with a fade: the clip fades in ", describe_plan(plan));
  p.request_stop(6.0);
  selftest_check(audio_plan_at(p, 6.1).voices.empty(), "stopped: no voices");
}

// ---- Linked WAVs at the clip's end, WAV clips and live sound ----

void wav_longer_than_clip(AfterPicture after, const char* word) {
  // B's video lasts 2 s and the WAV C 3 s, so b1 lasts 3 s and at 2.5 s its picture is past the
  // end of the video. `after` decides what is shown from 2 to 3 s.
  Program program = make_test_program();
  Item& b1 = item_of(program, "P1", "b1");
  b1.wav.media = "C";
  b1.wav.end_with_sound = true;
  b1.wav.after = after;
  b1.end_fade = 0;
  ProgramPlayer p = playing(program, target_p1("b1"));
  // The player is already running when the fade is taken off c1, so the program has to be set once
  // more. With the fade, C would be on screen from 3 - 1 = 2 s, and the check at 2.5 s expects B
  // alone.
  no_own_transition(program);
  p.set_program(program, -1);
  Frame f = pictures_at(p, 2.5);
  AudioPlan plan;
  p.build_audio_plan(2.5, plan);
  JsonValue status = p.layer_status(2.5);
  bool ok = status_is(status, "item", "b1") && !plan.voices.empty() && plan.voices[0].continues &&
            near(plan.voices[0].until, 3, 1e-6) && f.pictures.size() == 1 && f.pictures[0].media == "B";
  if (ok) {
    const Picture& pic = f.pictures[0];
    // Hold keeps the last position, 2.0 s, and must not be black; loop starts the video again at 2
    // s, so at 2.5 s it stands at 0.5 s. Black is recognised by the red tint alone, and the
    // position is then left unchecked.
    if (after == AfterPicture::hold) ok = !(float(pic.effects.tint_r) < 0.01f) && near(pic.position, 2.0, 0.001);
    if (after == AfterPicture::black) ok = float(pic.effects.tint_r) < 0.01f;
    if (after == AfterPicture::loop) ok = near(pic.position, 0.5, 0.001);
  }
  std::string name = std::string("a longer WAV played to its end: at 2.5 s the clip still plays and sounds until 3 s; the picture ") +
                     word + " ";
  check_with(ok, name.c_str(), describe_pictures(f.pictures));
  selftest_check(shows_only(pictures_at(p, 3.1).pictures, "C", 0.1, 1e-6), "and at 3 s the next clip follows");
}

// Makes all edits before the player starts, unlike wav_longer_than_clip. `edit` is a plain
// function pointer, so the lambdas passed in must not capture anything.
ProgramPlayer b1_edited(void (*edit)(Item&)) {
  Program program = make_test_program();
  edit(item_of(program, "P1", "b1"));
  no_own_transition(program);
  return playing(program, target_p1("b1"));
}

void wav_at_clip_end() {
  {
    // end_with_sound is left unset, so B's 2 s count and not the WAV's 3 s.
    ProgramPlayer p = b1_edited([](Item& b1) { b1.wav.media = "C"; });
    selftest_check(shows_only(pictures_at(p, 2.1).pictures, "C", 0.1, 1e-6),
                   "set to end with the video, a longer WAV is cut off at the video's end");
  }
  auto forever = [](Item& b1) {
    b1.loops = 0;
    b1.wav.media = "C";
    b1.wav.end_with_sound = true;
  };
  {
    ProgramPlayer p = b1_edited(forever);
    Frame at25 = pictures_at(p, 2.5);
    Frame at35 = pictures_at(p, 3.5);
    AudioPlan plan;
    p.build_audio_plan(3.5, plan);
    // One pass is as long as the WAV, 3 s. At 2.5 s the video is over and held at 2.0 s; 3.5 s is
    // 0.5 s into the second pass. The voice repeats every 3 s instead of every 2 s and has no end.
    bool ok = at25.pictures.size() == 1 && at25.pictures[0].media == "B" && near(at25.pictures[0].position, 2.0, 0.001) &&
              at35.pictures.size() == 1 && at35.pictures[0].media == "B" && near(at35.pictures[0].position, 0.5, 0.001) &&
              !plan.voices.empty() && !plan.voices[0].continues && near(plan.voices[0].loop_length, 3, 1e-6) &&
              std::isinf(plan.voices[0].until);
    check_with(ok, "a clip set to loop forever, played to the end of a longer WAV, loops as one long clip: held at 2.5 s, "
                   "from its start again at 3.5 s, the WAV again every loop ",
               describe_pictures(at35.pictures));
  }
  {
    ProgramPlayer p = b1_edited([](Item& b1) {
      b1.loops = 3;
      b1.wav.media = "C";
      b1.wav.end_with_sound = true;
    });
    // Three passes of 3 s end at 9 s. 8.9 s is 2.9 s into the last pass, so B is held at 2.0 s.
    // The steps run left to right, so the player's time only moves forward.
    bool ok = shows_only_b(pictures_at(p, 8.9).pictures, 2.0, 0.001) &&
              shows_only(pictures_at(p, 9.1).pictures, "C", 0.1, 1e-6);
    selftest_check(ok, "three loops of the long clip: B until 9 s, then C");
  }
  {
    ProgramPlayer p = b1_edited([](Item& b1) {
      b1.in_s = 0.5;
      b1.wav.media = "C";
      b1.wav.end_with_sound = true;
      b1.end_fade = 0;
    });
    AudioPlan plan = audio_plan_at(p, 0.1);
    Frame at24 = pictures_at(p, 2.4);
    // The in point is skipped in both files: the offset becomes 0 - 0.5 = -0.5 s, and 3 - 0.5 =
    // 2.5 s of the WAV remain. At 2.4 s the video would be at 0.5 + 2.4 = 2.9 s, beyond its 2 s,
    // so it is held at the end.
    bool ok = !plan.voices.empty() && near(plan.voices[0].second_offset, -0.5, 1e-6) && near(plan.voices[0].until, 2.5, 1e-6) &&
              shows_only_b(at24.pictures, 2.0, 0.001) && shows_only(pictures_at(p, 2.6).pictures, "C", 0.1, 1e-6);
    check_with(ok, "an in point of 0.5 s starts video and WAV together: the WAV from 0.5 s, the clip ends with it at 2.5 s ",
               describe_pictures(at24.pictures));
  }
  {
    ProgramPlayer p = b1_edited([](Item& b1) {
      b1.wav.media = "C";
      b1.wav.end_with_sound = true;
      b1.wav.cut_s = 2.5;
      b1.end_fade = 0;
    });
    Frame at23 = pictures_at(p, 2.3);
    AudioPlan plan;
    p.build_audio_plan(2.3, plan);
    const JsonValue elapsed = p.layer_status(2.3).get("elapsed");
    // The cut replaces the WAV's own 3 s as the end of the clip, and the short fade lies before
    // it: 2.5 - 0.02 = 2.48 s. The elapsed time has to run on past the 2 s of video instead of
    // stopping there.
    bool ok = at23.pictures.size() == 1 && at23.pictures[0].media == "B" && !plan.voices.empty() &&
              near(plan.voices[0].until, 2.5, 1e-6) && near(plan.voices[0].fade_out_start, 2.48, 1e-6) &&
              near(plan.voices[0].fade_out_seconds, 0.02, 1e-6) && elapsed.kind == JsonKind::number &&
              near(elapsed.number, 2.3, 0.001) &&
              shows_only(pictures_at(p, 2.6).pictures, "C", 0.1, 1e-6);
    check_with(ok, "a longer WAV cut short at 2.5 s: the clip ends there with a 20 ms fade of its sound, the status says it "
                   "has played 2.3 s at 2.3 s ",
               describe_pictures(at23.pictures));
  }
}

void capture_card_sound() {
  // The media's own sound arrives in second_source, the field a linked WAV uses, and source stays
  // empty. The item's audio switch must silence it all the same.
  Program program = with_media("K", "ndi:Local-cap", 86400, false, "live:in:Line (Magewell Pro Capture)");
  item_of(program, "P1", "b1").media = "K";
  ProgramPlayer p = playing(program, target_p1("b1"));
  AudioPlan plan = audio_plan_at(p, 0.5);
  bool before = !plan.voices.empty() && plan.voices[0].second_source == "live:in:Line (Magewell Pro Capture)" &&
                plan.voices[0].source.empty();
  item_of(program, "P1", "b1").audio = false;
  p.set_program(program, 0.6);
  plan = audio_plan_at(p, 0.7);
  check_with(before && !plan.voices.empty() && plan.voices[0].second_source.empty(),
             "a capture card's clip sounds its own audio input; its sound switched off, nothing ", describe_plan(plan));

  Program capture;
  std::string error;
  bool parsed = parse_program(json_from_text(R"({"media": {"K": {"path": "ndi:Local-cap", "sound": "live:in:X", "sound_delay": 0.04},
    "L": {"path": "ndi:Local-cap2", "sound": "live:in:Y", "sound_delay": -5}}, "playlists": []})"),
                              capture, error);
  // 0.04 lies within the limits and is kept; -5 is raised to the lower limit, -0.2.
  check_with(parsed && near(capture.media["K"].sound_delay, 0.04, 1e-12) && near(capture.media["L"].sound_delay, -0.2, 1e-12),
             "a capture card's sound delay comes from the program, kept within -0.2 .. 1 s ", error);

  bool delays;
  {
    LiveSource source("test:no such source");
    // The second argument is the length of a frame. Both framed values equal 1.5 frames plus 34
    // ms: 50 + 34 = 84 at 30 fps and 25 + 34 = 59 at 60 fps. A length of 0 does not follow that
    // sum and gives 60 ms.
    delays = near(source.delay(0.03, 0), 0.06, 1e-6) && near(source.delay(0.03, 1.0 / 30), 0.084, 1e-6) &&
             near(source.delay(0.03, 1.0 / 60), 0.059, 1e-6);
  }
  selftest_check(delays, "a capture card's sound is heard as late as its picture: 30 fps 84 ms, 60 fps 59 ms (with 30 ms ahead)");
}

void wav_linked_while_playing() {
  Program program = make_test_program();
  ProgramPlayer p = playing(program, target_p1("b1"));
  AudioPlan plan = audio_plan_at(p, 0.5);
  // Kept in a variable because `plan` is overwritten before the check is reported.
  bool before = !plan.voices.empty() && plan.voices[0].second_source.empty() && plan.voices[0].source == "b.mov";
  Item& b1 = item_of(program, "P1", "b1");
  b1.wav.media = "C";
  b1.wav.end_with_sound = true;
  p.set_program(program, 0.6);
  plan = audio_plan_at(p, 0.7);
  // Linking the WAV in mid-clip also moves the end of the running clip from 2 to 3 s. c1 keeps its
  // fade here; a fade overlaps the end of a voice and does not shorten `until`.
  check_with(before && !plan.voices.empty() && plan.voices[0].second_source == "c.mov" && plan.voices[0].source.empty() &&
                 near(plan.voices[0].until, 3, 1e-6),
             "a WAV linked while the clip plays sounds at once, in place of its own sound, to its end ", describe_plan(plan));
}

void wav_clip() {
  Program program = with_media("W", "w.wav", 6, true, "");
  Item& b1 = item_of(program, "P1", "b1");
  b1.media = "W";
  b1.in_s = 1;
  b1.gain_db = -6;
  // Linked on purpose to show that it is ignored: a WAV clip sounds its own file.
  b1.wav.media = "C";
  ProgramPlayer p = playing(program, target_p1("b1"));
  Frame f = pictures_at(p, 0.5);
  bool opened = false;
  for (const PreloadRequest& r : f.preloads) opened = opened || r.path == "w.wav";
  JsonValue status = p.layer_status(0.5);
  // No picture is drawn and no preload names the WAV, yet the status must still report the clip as
  // playing.
  check_with(f.pictures.empty() && !opened && status_is(status, "state", "playing") && status_is(status, "item", "b1"),
             "a WAV clip plays with no layer and nothing opened for its picture ", describe_pictures(f.pictures));
  AudioPlan plan;
  p.build_audio_plan(0.5, plan);
  const auto& v = plan.voices;
  // From 1 s in, 6 - 1 = 5 s remain and the offset is -1. The WAV's level is in second_gain, and
  // here it comes from the item's own -6 dB.
  check_with(!v.empty() && v[0].source.empty() && v[0].second_source == "w.wav" && near(v[0].second_offset, -1.0, 1e-6) &&
                 near(v[0].second_gain, 0.501187, 1e-5) && near(v[0].loop_length, 5, 1e-6),
             "its sound: the WAV itself from its 1 s in point, 5 s long, at its own -6 dB, not the linked WAV ",
             describe_plan(plan));
  f = pictures_at(p, 4.5);
  // The clip ends at 5 s, so C's 1 s fade starts at 4 s and is half-way at 4.5 s. The WAV clip
  // adds no picture of its own, which leaves C alone in the list.
  check_with(f.pictures.size() == 1 && f.pictures[0].media == "C" && near(f.pictures[0].opacity, 0.5, 1e-6),
             "the next clip fades in over the WAV clip's transparent layer (C at 50 %) ", describe_pictures(f.pictures));
  b1.audio = false;
  p.set_program(program, -1);
  plan = audio_plan_at(p, 4.6);
  bool heard = false;
  // At 4.6 s the fade is under way and C has a voice too, so the whole list is searched and not
  // just its first entry.
  for (const AudioVoice& voice : plan.voices) heard = heard || voice.second_source == "w.wav";
  check_with(!heard, "its sound switched off: the WAV is not heard ", describe_plan(plan));
}

void wav_clip_after_clip() {
  Program program = with_media("W", "w.wav", 6, true, "");
  item_of(program, "P1", "c1").media = "W";
  ProgramPlayer p = playing(program, target_p1("b1"));
  Frame f = pictures_at(p, 0.2);
  check_with(shows_only_b(f.pictures, 0.2, 1e-6) && f.preloads.empty(), "B plays; the WAV clip after it opens nothing ahead ",
             describe_pictures(f.pictures));
  f = pictures_at(p, 1.5);
  // c1 keeps its 1 s fade although its media is now a WAV. B ends at 2 s, so the fade runs from 1
  // to 2 s, and B has to fade out over nothing.
  check_with(f.pictures.size() == 1 && f.pictures[0].media == "B" && near(f.pictures[0].opacity, 0.5, 1e-6),
             "fading from B to the WAV clip: B fades out (50 % half-way) ", describe_pictures(f.pictures));
  AudioPlan plan;
  p.build_audio_plan(1.5, plan);
  const auto& v = plan.voices;
  // The fade-in belongs to the voice, so it also covers a sound carried in second_source.
  check_with(v.size() == 2 && v[0].source == "b.mov" && v[1].second_source == "w.wav" && near(v[1].fade_in_seconds, 1, 1e-6),
             "and the sound crossfades from B to the WAV ", describe_plan(plan));
  f = pictures_at(p, 2.5);
  check_with(f.pictures.empty(), "after the fade only the WAV plays: nothing drawn ", describe_pictures(f.pictures));
}

}  // namespace

// Each scenario builds its own program and player, so they can be reordered or run alone; g_error
// is the one variable of this group that they share.
void test_audio_plans() {
  g_error.clear();
  cut_and_fade();
  loops_pause_black();
  linked_wav();
  sound_switched_while_playing();
  wav_longer_than_clip(AfterPicture::hold, "holds");
  wav_longer_than_clip(AfterPicture::black, "is black");
  wav_longer_than_clip(AfterPicture::loop, "loops");
  wav_at_clip_end();
  capture_card_sound();
  wav_linked_while_playing();
  wav_clip();
  wav_clip_after_clip();
}
