// The audio plan the mixer consumes, the schedule, keyed output lists and failing media.
#include <cmath>
#include <cstdio>

#include <gtest/gtest.h>

#include "player_test_util.h"

namespace {

// Requests a switch at engine time t and returns whether the player accepted it. The error text is
// dropped and most callers ignore the result, so a refused request shows up only later, as a plan
// or slot that differs from the expected one.
bool play(ProgramPlayer& p, const PlayTarget& target, double t, const Transition* tr = nullptr,
          When when = When::now) {
  std::string error;
  return p.request_switch(target, when, tr, t, error, "");
}

// Steps the player to t before building the plan, so commands due by then have been applied. This
// moves the player on, so a test that takes several plans from one player passes rising times.
AudioPlan plan_at(ProgramPlayer& p, double t) {
  step(p, t);
  AudioPlan plan;
  p.build_audio_plan(t, plan);
  return plan;
}

// One line per voice and one for the plan, with only what differs from a plain voice.
std::string summary(const AudioPlan& plan) {
  std::string out;
  char buf[256];
  for (const AudioVoice& v : plan.voices) {
    // A dash stands for an empty first source, and a second source follows after a plus sign. The
    // joined string is a temporary that lives until the end of the full expression, so its c_str()
    // stays valid during the snprintf call.
    std::snprintf(buf, sizeof buf, "%s%s start %g until %g len %g x%d", v.source.empty() ? "-" : v.source.c_str(),
                  v.second_source.empty() ? "" : (" +" + v.second_source).c_str(), v.start, v.until, v.loop_length,
                  int(v.loops));
    out += buf;
    // A gain of exactly 1 is the plain case and is not printed. Four significant digits keep
    // converted decibels readable: -6 dB is 10^(-6/20) = 0.501187 and prints as 0.5012.
    if (v.gain != 1.0 || v.second_gain != 1.0) {
      std::snprintf(buf, sizeof buf, " gain %.4g/%.4g", v.gain, v.second_gain);
      out += buf;
    }
    if (v.second_offset != 0) {
      std::snprintf(buf, sizeof buf, " offset %g", v.second_offset);
      out += buf;
    }
    if (v.continues) out += " continues";
    // The length decides whether a fade is printed, so a start time without a length leaves no
    // trace in the summary.
    if (v.fade_in_seconds > 0) {
      std::snprintf(buf, sizeof buf, " in %g+%g", v.fade_in_start, v.fade_in_seconds);
      out += buf;
    }
    if (v.fade_out_seconds > 0) {
      std::snprintf(buf, sizeof buf, " out %g+%g", v.fade_out_start, v.fade_out_seconds);
      out += buf;
    }
    out += "; ";
  }
  for (const PauseSpan& s : plan.pauses) {
    // Only the plain span is skipped: one with an infinite start that runs with no offset. After a
    // pause and resume the infinite start remains but the offset does not, so that span is
    // printed.
    if (std::isinf(s.from) && !s.paused && s.clock_offset == 0) continue;
    std::snprintf(buf, sizeof buf, "span %g %s offset %g; ", s.from, s.paused ? "paused" : "runs", s.clock_offset);
    out += buf;
  }
  if (plan.to_black) {
    std::snprintf(buf, sizeof buf, "black %g+%g; ", plan.black_start, plan.black_seconds);
    out += buf;
  }
  // The end is printed for every plan, so each expected string closes with it. An infinite end
  // prints as inf.
  std::snprintf(buf, sizeof buf, "end %g", plan.end);
  return out + buf;
}

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. The edit is
// made before a player is built, which means the player starts with the changed program.
Program edited(void (*edit)(Program&)) {
  Program program = show_program();
  edit(program);
  return program;
}

// Each row builds its own player, drives it to a moment and compares the whole plan as one string.
// A voice, fade or span too many fails the row just as a missing one does.
TEST(AudioPlan, TheExamples) {
  struct Case {
    const char* what;
    AudioPlan (*run)();
    const char* expected;
  } cases[] = {
      {"two loops, then the next item by a cut",
       [] {
         // Item a1 takes 2 passes of 4 s, so b1 starts at 8 and ends at 10. At time 1 the plan
         // holds the current item and the one after it: c1 is absent, and so is the fade out of b1
         // into c1.
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P1", ""}, 0);
         return plan_at(p, 1);
       },
       "a.mov start 0 until 8 len 4 x2; b.mov start 8 until 10 len 2 x1; end inf"},
      {"a fade into the next item is known before it starts",
       [] {
         // With b1 current, its follower c1 is planned too. The 1 s fade overlaps the two items,
         // so c1 starts at 10 - 1 = 9 and both fades run from 9 to 10; c1 lasts 3 s and ends at
         // 12.
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P1", ""}, 0);
         return plan_at(p, 8.5);
       },
       "b.mov start 8 until 10 len 2 x1 out 9+1; c.mov start 9 until 12 len 3 x1 in 9+1; end inf"},
      {"the last item, then silence",
       [] {
         // The fade was over at 10, so it is no longer listed, but the voice keeps its true start
         // of 9. Nothing follows c1, which gives the plan a finite end.
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P1", ""}, 0);
         return plan_at(p, 10.5);
       },
       "c.mov start 9 until 12 len 3 x1; end 12"},
      {"after the pass of a clip that loops for ever",
       [] {
         // The request comes at 0.5, inside the first 2 s pass, so b2 gets an end at 2 and a1
         // starts there. The loop count stays 0, the value for endless looping; the until time
         // alone stops the voice.
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P2", ""}, 0);
         play(p, {TargetKind::playlist, "P1", ""}, 0.5, nullptr, When::after_clip);
         return plan_at(p, 0.6);
       },
       "b.mov start 0 until 2 len 2 x0; a.mov start 2 until 10 len 4 x2; end inf"},
      {"paused, then resumed after 2 s: the voices keep their play-clock times",
       [] {
         // The pause lasts from 1 to 3, which gives the clock an offset of 2. The voice still
         // starts at 0, because the offset is carried by the span and not added to the voice
         // times.
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P2", ""}, 0);
         p.pause(1);
         p.resume(3);
         return plan_at(p, 3.5);
       },
       "b.mov start 0 until inf len 2 x0; span -inf runs offset 2; end inf"},
      {"a fade to black of 2 s",
       [] {
         // The fade starts at 1 and lasts 2 s, so the plan ends at 3. The voice itself keeps an
         // infinite until time, so a reader of the plan has to respect the black span and the end
         // as well.
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P2", ""}, 0);
         p.request_black(2, 1);
         return plan_at(p, 1.5);
       },
       "b.mov start 0 until inf len 2 x0; black 1+2; end 3"},
      {"sound off with a linked WAV at -20 dB",
       [] {
         // Switching the clip's sound off empties the first source, while the linked WAV fills the
         // second. Its -20 dB lands in the second gain as 10^(-20/20) = 0.1 and the first gain
         // stays at 1. The timing remains that of the 2 s picture.
         ProgramPlayer p = player_for(edited([](Program& pr) {
           Item& b1 = edit_item(pr, "P1", "b1");
           b1.audio = false;
           b1.wav.media = "C";
           b1.wav.gain_db = -20;
         }));
         play(p, {TargetKind::playlist, "P1", "b1"}, 0);
         return plan_at(p, 0.1);
       },
       "- +c.mov start 0 until 2 len 2 x1 gain 1/0.1 out 1+1; c.mov start 1 until 4 len 3 x1 in 1+1; end inf"},
      {"a longer WAV played to its end, cut short",
       [] {
         // The cut at 2.5 s outlasts the 2 s picture, so the voice is marked as continuing and c1
         // waits until 2.5. A short fade of 0.02 s starts at 2.5 - 0.02 = 2.48. Taking away the
         // transition of c1 makes it start by a cut, without an overlap.
         ProgramPlayer p = player_for(edited([](Program& pr) {
           Item& b1 = edit_item(pr, "P1", "b1");
           b1.wav.media = "C";
           b1.wav.end_with_sound = true;
           b1.wav.cut_s = 2.5;
           edit_item(pr, "P1", "c1").transition_absent = true;
         }));
         play(p, {TargetKind::playlist, "P1", "b1"}, 0);
         return plan_at(p, 0.1);
       },
       "- +c.mov start 0 until 2.5 len 2 x1 continues out 2.48+0.02; c.mov start 2.5 until 5.5 len 3 x1; end inf"},
      {"a WAV clip from its 1 s in point",
       [] {
         // The in point leaves 6 - 1 = 5 s per pass and appears as a second offset of -1. The
         // clip's own file is the second source here, and the WAV linked to the item does not
         // appear in the plan.
         ProgramPlayer p = player_for(edited([](Program& pr) {
           pr.media["W"] = Media{"w.wav", 6, 25, true, true, "", 0};
           Item& b2 = edit_item(pr, "P2", "b2");
           b2.media = "W";
           b2.in_s = 1;
           b2.wav.media = "C";
         }));
         play(p, {TargetKind::playlist, "P2", ""}, 0);
         return plan_at(p, 0.1);
       },
       "- +w.wav start 0 until inf len 5 x0 offset -1; end inf"},
      {"a live picture's own sound, and one with a named input",
       [] {
         // Without a named input the source is formed from the media path, so ndi:cam becomes
         // live:ndi:cam-audio. A named input such as live:in:X is used as it stands. Item a1 still
         // makes 2 passes, hence 2 x 86400 = 172800.
         ProgramPlayer p = player_for(edited([](Program& pr) {
           pr.media["N"] = Media{"ndi:cam", 86400, 25, true, false, "", 0};
           pr.media["M"] = Media{"ndi:cam2", 86400, 25, true, false, "live:in:X", 0};
           edit_item(pr, "P1", "a1").media = "N";
           edit_item(pr, "P2", "b2").media = "M";
         }));
         play(p, {TargetKind::playlist, "P1", ""}, 0);
         AudioPlan plan = plan_at(p, 0.1);
         play(p, {TargetKind::playlist, "P2", ""}, 1);
         AudioPlan second = plan_at(p, 1.1);
         // Keeps only the first voice of the first plan and adds the first voice of the second, so
         // one summary covers both kinds of live source.
         plan.voices.resize(1);
         plan.voices.push_back(second.voices.at(0));
         return plan;
       },
       "- +live:ndi:cam-audio start 0 until 172800 len 86400 x2; - +live:in:X start 1 until inf len 86400 x0; end inf"},
      {"a live picture with its sound off and no WAV is silent",
       [] {
         // A silent item still has a voice with its full timing, only with both sources empty.
         // Code that reads the plan cannot take the presence of a voice as a sign of sound.
         ProgramPlayer p = player_for(edited([](Program& pr) {
           pr.media["N"] = Media{"ndi:cam", 86400, 25, true, false, "", 0};
           Item& b2 = edit_item(pr, "P2", "b2");
           b2.media = "N";
           b2.audio = false;
         }));
         play(p, {TargetKind::playlist, "P2", ""}, 0);
         return plan_at(p, 0.1);
       },
       "- start 0 until inf len 86400 x0; end inf"},
      {"a command lead: the play is planned from the moment it applies",
       [] {
         // The request made at 1 applies at 1.05. The plan taken at 1.0 already contains it, with
         // the later start, although the command is still waiting in the queue.
         ProgramPlayer p = player_for(show_program());
         p.set_command_lead(0.05);
         play(p, {TargetKind::playlist, "P1", ""}, 1);
         return plan_at(p, 1.0);
       },
       "a.mov start 1.05 until 9.05 len 4 x2; end inf"},
      {"a queued next cuts the voice where it applies",
       [] {
         // The next is requested at 4 and applies at 4.05, in the middle of a pass of a1 that
         // would have run to 5.05. The voice of a1 is cut there and b1 starts at the same instant.
         ProgramPlayer p = player_for(show_program());
         p.set_command_lead(0.05);
         play(p, {TargetKind::playlist, "P1", ""}, 1);
         step(p, 2);
         std::string error;
         p.request_next(4, error, nullptr);
         return plan_at(p, 4);
       },
       "a.mov start 1.05 until 4.05 len 4 x2; b.mov start 4.05 until 6.05 len 2 x1; end inf"},
      {"a queued pause and a queued stop",
       [] {
         ProgramPlayer p = player_for(show_program());
         play(p, {TargetKind::playlist, "P2", ""}, 0);
         // The lead is set after the play, so b2 starts at 0 while the pause and the stop are each
         // delayed by 0.05.
         p.set_command_lead(0.05);
         p.request_pause(2);
         AudioPlan plan = plan_at(p, 2);
         // The pause is due at 2.05 and would have applied before the stop is planned at 3.
         // Clearing the queue lets the stop be seen on a layer that is still running.
         PlayerInternals::queue(p).clear();
         p.request_stop(3);
         AudioPlan stop = plan_at(p, 3);
         // The result mixes two plans: the pause span comes from the first, the voices and the end
         // from the second.
         plan.voices = stop.voices;
         plan.end = stop.end;
         return plan;
       },
       "b.mov start 0 until 3.05 len 2 x0; span 2.05 paused offset 0; end 3.05"},
      {"played slowly, reversed or ping-pong a clip has no sound",
       [] {
         // Half speed doubles the 4 s pass of a1 to 8 s, and 2 passes make 16. Reverse and
         // ping-pong leave the lengths at 2 and 3 s. In all three the sources are empty but the
         // voice timing remains.
         ProgramPlayer p = player_for(edited([](Program& pr) {
           edit_item(pr, "P1", "a1").speed = 0.5;
           edit_item(pr, "P1", "b1").reverse = true;
           edit_item(pr, "P1", "c1").pingpong = true;
         }));
         AudioPlan plan;
         std::string error;
         for (const char* item : {"a1", "b1", "c1"}) {
           // Each item is played on a copy, so no request finds the layer already busy with the
           // item before it.
           ProgramPlayer one = p;
           one.request_play_clip("P1", item, nullptr, 0, error);
           // Only the voices are collected. The end and the spans in the summary are those of the
           // default AudioPlan, which is why the row expects an infinite end.
           plan.voices.push_back(plan_at(one, 0.1).voices.at(0));
         }
         return plan;
       },
       "- start 0 until 16 len 8 x2; - start 0 until 2 len 2 x1; - start 0 until 3 len 3 x1 in 0+1; end inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(c.run()), c.expected) << c.what;
}

// A program changed during playback must alter the sound without restarting the clip: the voice
// starts at 0 in both plans. has_audio follows set_program at once, before any step.
TEST(AudioPlan, SoundOnAndOffIsHeardInTheNextPlan) {
  Program program = show_program();
  ProgramPlayer p = player_for(program);
  play(p, {TargetKind::playlist, "P2", ""}, 0);
  EXPECT_TRUE(p.has_audio());
  edit_item(program, "P2", "b2").audio = false;
  p.set_program(program, 0.5);
  EXPECT_FALSE(p.has_audio());
  EXPECT_EQ(summary(plan_at(p, 0.5)), "- start 0 until inf len 2 x0; end inf");
  edit_item(program, "P2", "b2").gain_db = -6;
  edit_item(program, "P2", "b2").audio = true;
  p.set_program(program, 0.6);
  EXPECT_EQ(summary(plan_at(p, 0.6)), "b.mov start 0 until inf len 2 x0 gain 0.5012/1; end inf");
}

// ---- Schedule ----

TEST(Schedule, ASwitchEntersTheQueueOneSecondAhead) {
  // The switch is due at 10 and enters the queue at 9, so 8.99 is just too early. It counts as
  // armed both while it is held and while it is queued, and stops counting once it has applied.
  ProgramPlayer p = player_for(show_program());
  p.set_switches({scheduled_switch("a", 10, {TargetKind::playlist, "P2", ""})});
  step(p, 8.99);
  EXPECT_TRUE(p.queued_commands().empty());
  EXPECT_EQ(p.armed_count(), 1u);
  step(p, 9.0);
  ASSERT_EQ(p.queued_commands().size(), 1u);
  EXPECT_EQ(p.queued_commands()[0].time, 10.0);
  EXPECT_EQ(p.queued_commands()[0].switch_id, "a");
  EXPECT_EQ(p.armed_count(), 1u);
  step(p, 10.0);
  EXPECT_EQ(p.armed_count(), 0u);
}

TEST(Schedule, ReSendingDoesNotRepeatAndTwoSecondsApartIsANewMoment) {
  // The first sending has its moment at 10. A re-sent time less than 2 s away is the same moment,
  // so 11.9 and 8.1 are dropped; 12.0 is exactly 2 s away and counts as new.
  struct Case {
    double resent_at;
    bool armed;        // re-sent while the first is queued
    bool armed_after;  // re-sent again once the first has applied
  } cases[] = {{10, false, false}, {11.9, false, false}, {8.1, false, false}, {12.0, true, true},
               {7.5, true, false}};  // 7.5 fires at its new moment and is then known too
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    p.set_switches({scheduled_switch("a", 10, {TargetKind::playlist, "P2", ""})});
    step(p, 9.5);  // queued, not applied yet
    p.set_switches({scheduled_switch("a", c.resent_at, {TargetKind::playlist, "P2", ""})});
    // The first switch is in the queue by now and is not among the held ones, so this size shows
    // only what became of the re-sent one.
    EXPECT_EQ(p.held_switches().size(), c.armed ? 1u : 0u) << c.resent_at;
    // By 10.5 the first switch has applied. A switch moved to 12.0 enters the queue only at 11, so
    // it is still held, and sending it once more must leave one entry and not two.
    step(p, 10.5);
    p.set_switches({scheduled_switch("a", c.resent_at, {TargetKind::playlist, "P2", ""})});
    EXPECT_EQ(p.held_switches().size(), c.armed_after ? 1u : 0u) << "after it applied, " << c.resent_at;
  }
}

TEST(Schedule, AReSentScheduleDoesNotReplaySwitchesTheFiredLogHasForgotten) {
  ProgramPlayer p = player_for(show_program());
  std::vector<ScheduledSwitch> schedule;
  // The moments run from 1 to 2100, so the single step to 3000 passes them all. The fired log
  // keeps 2000 entries, which leaves the first 100 switches without a record.
  for (int i = 0; i < 2100; ++i)
    schedule.push_back(scheduled_switch("s" + std::to_string(i), 1 + i, {TargetKind::stop, "", ""}));
  p.set_switches(schedule);
  step(p, 3000);
  EXPECT_TRUE(p.held_switches().empty());
  EXPECT_EQ(p.fired_count(), 2000u);
  p.set_switches(schedule);
  EXPECT_TRUE(p.held_switches().empty()) << "the 100 oldest are no longer in the log, yet they have gone";
  // A switch moved to a new moment is still armed.
  p.set_switches({scheduled_switch("s0", 4000, {TargetKind::playlist, "P2", ""})});
  // The id s0 belongs to the forgotten ones, and its first moment was 1. The new moment at 4000
  // lies ahead of the player's time, so a known id does not stop it from being armed.
  EXPECT_EQ(p.held_switches().size(), 1u);
}

TEST(Schedule, APlaySwitchDecadesInThePastIsRefusedInsteadOfReplayingThem) {
  // A switch without "at" arrives at Unix time 0: about 1.7e9 s before engine time.
  const double decades_ago = 5 - 1.7e9;
  Program program = show_program();
  ProgramPlayer p = player_for(program);
  play(p, {TargetKind::playlist, "P2", ""}, 0);
  p.set_switches({scheduled_switch("late", decades_ago, {TargetKind::chain, "CL", ""})});
  step(p, 5);
  std::vector<std::string> messages = p.take_messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0], "Scheduled switch late: its moment passed long ago");
  EXPECT_EQ(p.current_slot()->item.id, "b2") << "the layer plays on";
  // The counter is read after the refusal. Ten more frames at 60 per second must leave it alone,
  // or the refused switch would be tried again on every frame.
  const uint64_t changes = p.changes();
  for (int i = 0; i < 10; ++i) step(p, 5 + i / 60.0);
  EXPECT_EQ(p.changes(), changes) << "no churn";
  // The client sends its schedule again: the refused switch is neither armed nor reported again.
  p.set_switches({scheduled_switch("late", decades_ago + 0.01, {TargetKind::chain, "CL", ""})});
  // The re-sent time differs by 0.01 s, well inside the 2 s that count as the same moment, so the
  // refusal is remembered like a switch that has fired.
  EXPECT_TRUE(p.held_switches().empty());
  step(p, 6);
  EXPECT_TRUE(p.take_messages().empty());
}

// Stopping, going black or ending a playlist needs no replay of past items, so those apply however
// late they are. A play switch is accepted when it is only slightly late.
TEST(Schedule, LateSwitchesThatAreHarmlessStillApply) {
  struct Case {
    ScheduledSwitch s;
    bool plays_after;
  } cases[] = {
      {scheduled_switch("stop", -1.7e9, {TargetKind::stop, "", ""}), false},
      {scheduled_switch("black", -1.7e9, {TargetKind::black, "", ""}), false},
      {scheduled_switch("end", -1.7e9, {TargetKind::end, "P2", "playlist"}), false},
      {scheduled_switch("recent", -30, {TargetKind::playlist, "P2", ""}), true},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    // Something has to play first, otherwise a stop that did nothing would look the same as one
    // that worked.
    play(p, {TargetKind::playlist, "P2", ""}, 0);
    p.set_switches({c.s});
    step(p, 5);
    EXPECT_EQ(bool(p.current_slot()), c.plays_after) << c.s.id;
    EXPECT_TRUE(p.take_messages().empty()) << c.s.id;
  }
  // A switch 30 s late plays as if it had begun at its moment.
  ProgramPlayer p = player_for(show_program());
  p.set_switches({scheduled_switch("recent", -30, {TargetKind::playlist, "P2", ""})});
  Step s = step(p, 5);
  ASSERT_EQ(s.pictures.size(), 1u);
  // At 5 the playlist has run for 35 s since its moment at -30. The clip loops every 2 s, so 17
  // passes are complete and the picture stands at 1.0.
  EXPECT_NEAR(s.pictures[0].position, 1.0, 1e-9);
}

// A switch taken into the queue while the layer plays waits there for its moment; when the playlist
// has ended by then, there is nothing left to wait for and the switch is carried out at its moment.
TEST(Schedule, AnAfterSwitchWhosePlaylistEndedBeforeItsMomentIsCarriedOut) {
  struct Case {
    PlayTarget target;
    When when;
    const char* shows;  // item playing after the switch's moment, "" for none
    const char* message;
  } cases[] = {
      {{TargetKind::playlist, "P2", ""}, When::after_playlist, "b2", ""},
      {{TargetKind::playlist, "P2", ""}, When::after_clip, "b2", ""},
      {{TargetKind::black, "", ""}, When::after_playlist, "", ""},
      {{TargetKind::stop, "", ""}, When::after_clip, "", ""},
      {{TargetKind::playlist, "nope", ""}, When::after_playlist, "", "Scheduled switch s: That playlist does not exist"},
  };
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    play(p, {TargetKind::playlist, "P1", "b1"}, 0);  // b1, then c1 until 4.0, then the playlist ends
    p.set_switches({scheduled_switch("s", 4.5, c.target, c.when)});
    // Steps by 0.1 up to 4.4, so the switch is queued while c1 plays and the playlist is over
    // before the switch's moment at 4.5.
    for (int i = 0; i <= 44; ++i) step(p, i * 0.1);  // taken into the queue at 3.5, while c1 plays
    ASSERT_FALSE(p.plays());
    AudioPlan plan;
    p.build_audio_plan(4.4, plan);
    // The plan at 4.4 must already hold the coming voice, starting at 4.5. Black, stop and the
    // unknown playlist bring no voice.
    EXPECT_EQ(plan.voices.size(), *c.shows ? 1u : 0u) << "its sound is planned before it starts";
    if (*c.shows && !plan.voices.empty()) { EXPECT_DOUBLE_EQ(plan.voices[0].start, 4.5); }
    Step s = step(p, 4.6);
    EXPECT_EQ(p.current_item_id(), c.shows) << c.message;
    if (*c.shows) {
      ASSERT_EQ(s.pictures.size(), 1u);
      EXPECT_NEAR(s.pictures[0].position, 0.1, 1e-9) << "it starts at the switch's moment";
    }
    EXPECT_FALSE(p.armed_switch()) << "nothing is left waiting for an end that never comes";
    // Only the unknown playlist leaves a message. Comparing the whole list also catches messages
    // the other cases should not produce.
    std::vector<std::string> expected;
    if (*c.message) expected.push_back(c.message);
    EXPECT_EQ(p.take_messages(), expected);
  }
}

// The schedule names single clips like the play command does: the playlist and the clip in it.
TEST(Schedule, AClipSwitchPlaysThatClipAlone) {
  // The passes of b2 end at 2 and 4. The after-clip switch is taken at 2.0, exactly on a boundary,
  // so the pass that begins there plays out and b1 starts at 4.0.
  struct Case {
    When when;
    bool playing;  // P2 (b2, looping for ever) plays when the switch is taken
    double starts;
  } cases[] = {{When::now, false, 2.0}, {When::now, true, 2.0}, {When::after_clip, true, 4.0}};
  for (const Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    if (c.playing) play(p, {TargetKind::playlist, "P2", ""}, 0);
    p.set_switches({scheduled_switch("s", 2.0, {TargetKind::clip, "P1", "b1"}, c.when)});
    // The time is summed in steps of 0.1 and gathers rounding errors, so the loop may stop just
    // short of the start. The extra step afterwards makes sure the switch's moment has passed.
    for (double t = 0; t < c.starts; t += 0.1) step(p, t);
    step(p, c.starts + 0.1);
    EXPECT_TRUE(p.take_messages().empty()) << c.starts;
    ASSERT_TRUE(p.current_slot().has_value()) << c.starts;
    EXPECT_EQ(p.current_slot()->item.id, "b1") << c.starts;
    EXPECT_EQ(p.current_slot()->kind, TargetKind::clip) << "it does not go on to c1";
    EXPECT_NEAR(p.current_slot()->start, c.starts, 1e-9);
  }
}

// A scheduled switch after a single clip that loops for ever (b2 of P2, 2 s): armed at its moment,
// it is carried out at the end of the pass that plays, sound and picture together.
TEST(Schedule, AnAfterSwitchOverALoopingSingleClipEndsItsPassWithItsSound) {
  struct Case {
    const char* what;
    ScheduledSwitch s;
    bool fades;          // the switch comes with a 1 s fade
    // In the fading row the 1 s fade is placed before the end of the pass, from 1 to 2, so black
    // is complete when the pass ends. The other rows cut at 2.
    const char* planned;  // the sound planned at 0.9
    const char* shows;    // at 2.1, "" when stopped
  } cases[] = {
      {"black after the clip", scheduled_switch("s", 0.5, {TargetKind::black, "", ""}, When::after_clip), false,
       "b.mov start 0 until 2 len 2 x0; end 2", ""},
      {"black after the playlist, fading", scheduled_switch("s", 0.5, {TargetKind::black, "", ""}, When::after_playlist),
       true, "b.mov start 0 until 2 len 2 x0 out 1+1; black 1+1; end 2", ""},
      {"a playlist after the clip", scheduled_switch("s", 0.5, {TargetKind::playlist, "P1", ""}, When::after_clip),
       false, "b.mov start 0 until 2 len 2 x0; a.mov start 2 until 10 len 4 x2; end inf", "a1"},
      {"a clip after the clip", scheduled_switch("s", 0.5, {TargetKind::clip, "P1", "b1"}, When::after_clip), false,
       "b.mov start 0 until 2 len 2 x0; b.mov start 2 until 4 len 2 x1; end inf", "b1"},
  };
  for (Case& c : cases) {
    ProgramPlayer p = player_for(show_program());
    std::string error;
    ASSERT_TRUE(p.request_play_clip("P2", "b2", nullptr, 0, error)) << error;
    // The transition is written into the row itself, which is why the loop takes its rows by
    // non-const reference.
    if (c.fades) {
      c.s.has_transition = true;
      c.s.transition = Transition{true, 1, false};
    }
    p.set_switches({c.s});
    step(p, 0);
    // At 0 the moment at 0.5 is less than a second ahead, yet the switch is not reported as armed.
    // That begins at its own moment and lasts until the pass ends.
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what << ": not pending before its moment";
    step(p, 0.5);
    EXPECT_TRUE(p.armed_switch().has_value()) << c.what;
    EXPECT_EQ(summary(plan_at(p, 0.9)), c.planned) << c.what;
    // The steps at 1.99 and 2.1 lie on both sides of the end of the pass. The old picture must
    // still be there in the first, even while fading, and gone in the second.
    Step before = step(p, 1.99);
    ASSERT_EQ(before.pictures.size(), 1u) << c.what;
    EXPECT_EQ(before.pictures[0].path, "b.mov") << c.what;
    Step after = step(p, 2.1);
    EXPECT_EQ(p.current_item_id(), c.shows) << c.what;
    ASSERT_EQ(after.pictures.size(), *c.shows ? 1u : 0u) << c.what << ": the picture ends with the sound";
    if (*c.shows) { EXPECT_NEAR(after.pictures[0].position, 0.1, 1e-9) << c.what; }
    EXPECT_FALSE(p.armed_switch().has_value()) << c.what;
  }
}

TEST(Schedule, ASwitchWithoutAUsableTimeIsRefused) {
  ProgramPlayer p = player_for(show_program());
  // NaN compares false with every number, so an ordinary lateness check would not catch it. Both
  // switches are refused as soon as they are set, each with its own message and without a step.
  p.set_switches({scheduled_switch("nan", std::nan(""), {TargetKind::playlist, "P2", ""}),
                  scheduled_switch("inf", -std::numeric_limits<double>::infinity(), {TargetKind::playlist, "P2", ""})});
  EXPECT_TRUE(p.held_switches().empty());
  EXPECT_EQ(p.take_messages().size(), 2u);
}

TEST(Schedule, EndSwitchesByTheirOutputsAndLists) {
  const Transition over{true, 1, true};
  ProgramPlayer p = player_for(show_program());
  play(p, {TargetKind::playlist, "P2", ""}, 0);
  ScheduledSwitch s = scheduled_switch("e1", 5, {TargetKind::end, "P2", "playlist"});
  s.has_transition = true;
  s.transition = over;
  p.set_switches({s});
  // The end at 5 is already in the queue at 4.5. It is turned into a stop at 5 + 1 = 6, because
  // this transition is an over fade of 1 s.
  step(p, 4.5);
  ASSERT_EQ(p.queued_commands().size(), 1u);
  EXPECT_EQ(p.queued_commands()[0].type, CommandType::stop);
  EXPECT_DOUBLE_EQ(p.queued_commands()[0].time, 6.0) << "an over ending stops once the fade's time has passed";

  ProgramPlayer q = player_for(show_program());
  play(q, {TargetKind::playlist, "P2", ""}, 0);
  ScheduledSwitch off = scheduled_switch("e2", 5, {TargetKind::end, "P2", "playlist"});
  // Naming outputs limits the ending to them: the layer keeps its picture, and the ending is
  // recorded on that picture under each output.
  off.off_outputs = {"o:1"};
  off.has_transition = true;
  off.transition = Transition{true, 0.5, false};
  q.set_switches({off});
  step(q, 5.25);
  Step frame = step(q, 5.25);
  ASSERT_EQ(frame.pictures.size(), 1u);
  ASSERT_EQ(frame.pictures[0].ended_outputs.count("o:1"), 1u);
  const EndedOutput& e = frame.pictures[0].ended_outputs.at("o:1");
  // The ending carries the switch's own moment, 5, and not the time of the step that applied it,
  // so a fade seen at 5.25 is already halfway through its 0.5 s.
  EXPECT_DOUBLE_EQ(e.time, 5);
  EXPECT_DOUBLE_EQ(e.fade, 0.5);
  EXPECT_FALSE(e.over);
}

// ---- Keyed output lists ----

TEST(OutputLists, SwitchingAListOnAndOff) {
  ProgramPlayer p = player_for(show_program());
  EXPECT_FALSE(p.set_output_list("e1", {"o1", "o2"}, true)) << "nothing plays";
  play(p, {TargetKind::playlist, "P1", ""}, 0);
  struct Case {
    const char* key;
    std::vector<std::string> outputs;
    bool on;
    bool changed;
    std::vector<std::string> shown;
  } cases[] = {
      {"e1", {"o1", "o2"}, true, true, {"o1", "o2"}},
      {"e1", {"o1", "o2"}, true, false, {"o1", "o2"}},
      {"e2", {"o2", "o3"}, true, true, {"o1", "o2", "o3"}},
      {"e1", {"o2"}, true, true, {"o2", "o3"}},
      {"e1", {}, false, true, {"o2", "o3"}},
      {"e9", {}, false, false, {"o2", "o3"}},
      {"e2", {}, false, true, {}},
  };
  for (const Case& c : cases) {
    const uint64_t before = p.changes();
    EXPECT_EQ(p.set_output_list(c.key, c.outputs, c.on), c.changed) << c.key;
    // The change counter must move exactly when the call reports a change, including the row where
    // e1 goes off and the shown outputs stay the same.
    EXPECT_EQ(p.changes() != before, c.changed) << c.key;
    EXPECT_EQ(state_outputs(*p.current_slot()), c.shown) << c.key;
  }
}

TEST(OutputLists, EndingOnOutputsKeepsTheFirstEndingAndANewPlayShowsEverywhereAgain) {
  ProgramPlayer p = player_for(show_program());
  play(p, {TargetKind::playlist, "P1", ""}, 0);
  // An ending without outputs queues nothing; it is not taken to mean all outputs.
  p.request_off({}, 1, false, 1);
  EXPECT_TRUE(p.queued_commands().empty());
  p.request_off({"o1", "o1"}, -3, false, 1);
  // Output o1 already ends at 1, so this later request leaves its time and fade alone and adds
  // only o2. The repeated o1 in the request before makes a single entry.
  p.request_off({"o1", "o2"}, 2, true, 1.5);
  step(p, 2);
  const auto& ended = p.current_slot()->ended_outputs;
  ASSERT_EQ(ended.size(), 2u);
  EXPECT_DOUBLE_EQ(ended.at("o1").time, 1);
  EXPECT_DOUBLE_EQ(ended.at("o1").fade, 0) << "a negative fade ends at once";
  EXPECT_TRUE(ended.at("o2").over);
  // The next item of the playlist carries the endings on; a play request starts clean.
  Step s = step(p, 8.5);
  EXPECT_EQ(s.pictures.at(0).ended_outputs.size(), 2u);
  play(p, {TargetKind::playlist, "P1", ""}, 9);
  EXPECT_TRUE(step(p, 9.5).pictures.at(0).ended_outputs.empty());
}

// ---- Failing media ----

TEST(MediaFailed, OnceOnlyAndTheIncomingItemIsDropped) {
  ProgramPlayer p = player_for(show_program());
  play(p, {TargetKind::playlist, "P1", "b1"}, 0);
  // Item b1 runs to 2 and c1 comes in at 1, so at 1.5 both slots are filled and the failure hits
  // the incoming one.
  step(p, 1.5);  // b1 fades into c1
  ASSERT_TRUE(p.incoming_slot().has_value());
  p.media_failed("C", "c.mov cannot be opened", 1.5);
  p.media_failed("C", "c.mov cannot be opened", 1.6);
  p.media_failed("nowhere", "no such medium", 1.6);
  // The second failure of C and the failure of a medium the program does not know are both silent,
  // so one message remains.
  EXPECT_EQ(p.take_messages(), std::vector<std::string>{"c.mov cannot be opened"});
  EXPECT_FALSE(p.incoming_slot().has_value());
  ASSERT_TRUE(p.current_slot().has_value());
  EXPECT_EQ(p.current_slot()->item.id, "b1");
  step(p, 2.5);
  EXPECT_FALSE(p.current_slot() || p.incoming_slot()) << "nothing playable follows b1 any more";
}

// A single clip was asked for by itself (or given to this layer by a stack): another clip of its
// playlist was not, so a clip whose file fails leaves the layer black.
TEST(MediaFailed, ASingleClipIsNotFollowedByTheNextClipOfItsPlaylist) {
  for (const char* media : {"A", "B"}) {  // while it plays, and while it holds its last picture
    ProgramPlayer p = player_for(show_program());
    std::string error;
    // The comparison goes through std::string because comparing the two char pointers would test
    // addresses and not text.
    ASSERT_TRUE(p.request_play_clip("P1", media == std::string("A") ? "a1" : "b1", nullptr, 0, error));
    step(p, 3);
    p.media_failed(media, "it failed", 3);
    step(p, 3.1);
    EXPECT_FALSE(p.plays()) << media;
    EXPECT_EQ(p.take_messages(), std::vector<std::string>{"it failed"});
  }
}

TEST(MediaFailed, ThePlayMovesOnAtOnceWithACut) {
  ProgramPlayer p = player_for(show_program());
  play(p, {TargetKind::playlist, "P1", ""}, 0);
  step(p, 1);
  // Item a1 would have played until 8. Its failure at 1 starts b1 at that moment, so a quarter of
  // a second later there is a single picture at position 0.25, with no fade from the failed clip.
  p.media_failed("A", "a.mov failed", 1);
  Step s = step(p, 1.25);
  ASSERT_EQ(s.pictures.size(), 1u);
  EXPECT_EQ(s.pictures[0].media, "B");
  EXPECT_NEAR(s.pictures[0].position, 0.25, 1e-9);
}

}  // namespace
