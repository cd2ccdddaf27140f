#include "audio/mixer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "mixer_media.h"
#include "base/clock.h"
#include "sound_file_writes.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

AudioVoice file_voice(const std::string& name, double loop_length = 2.0, int loops = 0) {
  AudioVoice v;
  v.source = mixer_media(name);
  v.loop_length = loop_length;
  v.loops = loops;
  return v;
}

AudioPlanEntry entry(int32_t layer, std::vector<AudioVoice> voices, std::vector<std::string> routes) {
  AudioPlanEntry e;
  e.layer = layer;
  e.plan.voices = std::move(voices);
  e.routes = std::move(routes);
  return e;
}

// Renders a block the way the offline renderer does: again until all of its sound was ready.
std::vector<float> render_ready(Mixer& m, double t, unsigned frames, const std::string& output = "card",
                                unsigned channels = 2) {
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    const uint64_t before = m.starved.load();
    m.render(t, 48000, channels, frames, out.data(), output);
    if (m.starved.load() == before) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "sound never became ready";
  return out;
}

float left_at(Mixer& m, double t) { return render_ready(m, t, 1)[0]; }

TEST(Mixer, PlanTimingAtOneFrame) {
  const float half = 0.5f;
  struct Case {
    const char* what;
    std::function<void(AudioPlan&)> setup;
    double t;
    float want;
  };
  const Case cases[] = {
      {"loops wrap the file position", [](AudioPlan& p) { p.voices = {file_voice("ramp", 2, 3)}; }, 2.5,
       ramp_at(24000)},
      {"last loop still sounds", [](AudioPlan& p) { p.voices = {file_voice("ramp", 2, 3)}; }, 5.9, ramp_at(91200)},
      {"3 loops of 2 s fall silent at 6 s", [](AudioPlan& p) { p.voices = {file_voice("ramp", 2, 3)}; }, 6.0, 0.0f},
      {"loops 0 loops for ever", [](AudioPlan& p) { p.voices = {file_voice("ramp", 2, 0)}; }, 7.0, ramp_at(48000)},
      {"in point starts each loop", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].in_point = 1.0;
       }, 2.5, ramp_at(72000)},
      {"sound offset: silent at the start of each pass", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].sound_offset = 0.5;
       }, 2.25, 0.0f},
      {"sound offset: then from file position 0", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].sound_offset = 0.5;
       }, 2.75, ramp_at(12000)},
      {"voice before its start", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].start = 1.0;
       }, 0.5, 0.0f},
      {"voice until", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.voices[0].until = 1.0;
       }, 1.0, 0.0f},
      {"plan end", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.end = 3.0;
       }, 3.0, 0.0f},
      {"before the plan end", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.end = 3.0;
       }, 2.9, half},
      {"zero loop length is silent", [](AudioPlan& p) { p.voices = {file_voice("half", 0, 0)}; }, 0.5, 0.0f},
      {"fade-in half way", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.voices[0].fade_in_start = 1.0;
         p.voices[0].fade_in_seconds = 2.0;
       }, 2.0, 0.25f},
      {"fade-in and fade to black both half way", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.voices[0].fade_in_start = 1.0;
         p.voices[0].fade_in_seconds = 2.0;
         p.to_black = true;
         p.black_start = 1.5;
         p.black_seconds = 1.0;
       }, 2.0, 0.125f},
      {"fade to black done", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.to_black = true;
         p.black_start = 1.5;
         p.black_seconds = 1.0;
       }, 2.5, 0.0f},
      {"black of 0 s cuts", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.to_black = true;
         p.black_start = 1.5;
       }, 1.6, 0.0f},
      {"fade-out a quarter way", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0)};
         p.voices[0].fade_out_start = 1.0;
         p.voices[0].fade_out_seconds = 2.0;
       }, 1.5, 0.375f},
      {"second file plays on past the last loop", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 3)};
         p.voices[0].second_source = mixer_media("ramp");
         p.voices[0].continues = true;
         p.voices[0].until = 7.5;
       }, 7.0, ramp_at(336000)},
      {"second file beside the file source", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 3)};
         p.voices[0].second_source = mixer_media("ramp");
         p.voices[0].continues = true;
       }, 1.0, 0.5f + ramp_at(48000)},
      {"second file wraps with the loop, after its offset", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].source.clear();
         p.voices[0].second_source = mixer_media("ramp");
         p.voices[0].second_offset = -0.5;
       }, 2.25, ramp_at(36000)},
      {"gains", [](AudioPlan& p) {
         p.voices = {file_voice("half", 2, 0), file_voice("half", 2, 0)};
         p.voices[0].gain = 0.5;
         p.voices[1].gain = 0.0;
       }, 0.5, 0.25f},
      {"two full-scale voices in phase add", [](AudioPlan& p) {
         p.voices = {file_voice("one", 1, 0), file_voice("one", 1, 0)};
       }, 0.5, 2.0f},
      {"pause span: before it", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 4, 0)};
         p.pauses = {PauseSpan{-kInf, false, 0.0, 0.0}, PauseSpan{10.005, true, 0.0, 10.005}};
       }, 10.0, ramp_at(96000)},
      {"pause span: paused", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 4, 0)};
         p.pauses = {PauseSpan{-kInf, false, 0.0, 0.0}, PauseSpan{10.005, true, 0.0, 10.005}};
       }, 11.0, 0.0f},
      {"pause span: resumed 2 s later plays from play clock 10", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 4, 0)};
         p.pauses = {PauseSpan{-kInf, false, 0.0, 0.0}, PauseSpan{10.005, true, 0.0, 10.005},
                     PauseSpan{12.0, false, 2.0, 12.0}};
       }, 12.0, ramp_at(96000)},
  };
  for (const Case& c : cases) {
    Mixer m;
    AudioPlan plan;
    c.setup(plan);
    m.set_single_plan(plan);
    EXPECT_FLOAT_EQ(left_at(m, c.t), c.want) << c.what;
  }
}

// A block is mixed with shortcuts where a voice simply runs on through a file block; whatever the
// voice does inside the block (loop end, until, fades, pause, the block boundary of the file), every
// frame must equal the frame rendered alone at its own time.
TEST(Mixer, BlockEqualsFrameByFrame) {
  struct Case {
    const char* what;
    std::function<void(AudioPlan&)> setup;
    double t;
    unsigned channels;
  };
  const Case cases[] = {
      {"steady", [](AudioPlan& p) { p.voices = {file_voice("ramp", 2, 0)}; }, 1.0, 2},
      {"loop end inside the block", [](AudioPlan& p) { p.voices = {file_voice("ramp", 0.5, 0)}; }, 0.495, 2},
      {"last loop ends inside the block", [](AudioPlan& p) { p.voices = {file_voice("ramp", 0.5, 2)}; }, 0.995, 2},
      {"until inside the block", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].until = 1.004;
       }, 1.0, 2},
      {"fade-in ends inside the block", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].fade_in_start = 0.9;
         p.voices[0].fade_in_seconds = 0.103;
       }, 1.0, 2},
      {"fade-out starts inside the block", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.voices[0].fade_out_start = 1.006;
         p.voices[0].fade_out_seconds = 1.0;
       }, 1.0, 2},
      {"fade to black across the block", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.to_black = true;
         p.black_start = 0.99;
         p.black_seconds = 0.05;
       }, 1.0, 2},
      {"pause inside the block", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 2, 0)};
         p.pauses = {PauseSpan{-kInf, false, 0.0, 0.0}, PauseSpan{1.003, true, 0.0, 1.003}};
       }, 1.0, 2},
      {"file block boundary inside the block", [](AudioPlan& p) { p.voices = {file_voice("ramp", 2, 0)}; },
       16200.0 / 48000, 2},
      {"mono file, odd start, gain", [](AudioPlan& p) {
         p.voices = {file_voice("ramp_mono", 2, 0)};
         p.voices[0].start = 0.1234;
         p.voices[0].gain = 0.7;
       }, 1.0, 2},
      {"mono output, six-channel file", [](AudioPlan& p) { p.voices = {file_voice("six", 1, 0)}; }, 0.5, 1},
      {"two voices", [](AudioPlan& p) {
         p.voices = {file_voice("ramp", 0.5, 0), file_voice("ramp", 2, 0)};
         p.voices[1].in_point = 0.25;
       }, 0.495, 6},
  };
  for (const Case& c : cases) {
    Mixer m;
    m.set_gain(0.9);
    AudioPlan plan;
    c.setup(plan);
    m.set_single_plan(plan);
    const unsigned frames = 480;
    const std::vector<float> block = render_ready(m, c.t, frames, "card", c.channels);
    for (unsigned j = 0; j < frames; ++j) {
      const std::vector<float> one = render_ready(m, c.t + j / 48000.0, 1, "card", c.channels);
      for (unsigned k = 0; k < c.channels; ++k)
        ASSERT_EQ(block[j * c.channels + k], one[k]) << c.what << ", frame " << j << ", channel " << k;
    }
  }
}

TEST(Mixer, PauseSpanSplitsABlock) {
  Mixer m;
  AudioPlan plan;
  plan.voices = {file_voice("half", 2, 0)};
  plan.pauses = {PauseSpan{-kInf, false, 0.0, 0.0}, PauseSpan{10.005, true, 0.0, 10.005}};
  m.set_single_plan(plan);
  const std::vector<float> out = render_ready(m, 10.0, 480);
  for (unsigned j = 0; j < 480; ++j) {
    if (j < 240) {
      EXPECT_EQ(out[2 * j], 0.5f) << j;
    } else if (j > 240) {
      EXPECT_EQ(out[2 * j], 0.0f) << j;
    }
  }
}

TEST(Mixer, Silence) {
  struct Case {
    const char* what;
    std::vector<AudioPlanEntry> plan;
    int rate;
  };
  const Case cases[] = {
      {"empty plan", {}, 48000},
      {"routed elsewhere", {entry(1, {file_voice("half")}, {"o:1"})}, 48000},
      {"no routes", {entry(1, {file_voice("half")}, {})}, 48000},
      {"rate 0", {entry(1, {file_voice("half")}, {"card"})}, 0},
  };
  for (const Case& c : cases) {
    Mixer m;
    std::vector<AudioPlanEntry> plan = c.plan;
    m.set_plan(std::move(plan));
    std::vector<float> out(960, 7.0f);
    for (int i = 0; i < 50; ++i) {
      m.render(0.0, c.rate, 2, 480, out.data(), "card");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (float v : out) ASSERT_EQ(v, 0.0f) << c.what;
  }
}

TEST(Mixer, OnlyTheFirstEntryOfALayerSounds) {
  Mixer m;
  std::vector<AudioPlanEntry> plan;
  plan.push_back(entry(3, {file_voice("half")}, {"card"}));
  plan.push_back(entry(3, {file_voice("one")}, {"card"}));
  m.set_plan(std::move(plan));
  EXPECT_EQ(left_at(m, 0.5), 0.5f);
}

TEST(Mixer, ExtraDeviceChannelsStaySilent) {
  Mixer m;
  AudioPlan plan;
  plan.voices = {file_voice("half")};
  m.set_single_plan(plan);
  const std::vector<float> out = render_ready(m, 0.0, 4, "card", 6);
  for (unsigned j = 0; j < 4; ++j)
    for (unsigned c = 0; c < 6; ++c) EXPECT_EQ(out[6 * j + c], c < 2 ? 0.5f : 0.0f);
}

TEST(Mixer, LayerRampsWhenRoutedOnAndOff) {
  Mixer m;
  auto routed = [&](std::vector<std::string> routes) {
    std::vector<AudioPlanEntry> plan;
    plan.push_back(entry(1, {file_voice("half", 2, 0)}, std::move(routes)));
    m.set_plan(std::move(plan));
  };
  routed({"o:1"});
  render_ready(m, 0.0, 480, "o:1");  // loads the file
  std::vector<float> out(2 * 960);
  m.render(0.0, 48000, 2, 960, out.data(), "card");
  for (float v : out) ASSERT_EQ(v, 0.0f);

  routed({"card"});
  m.render(0.02, 48000, 2, 960, out.data(), "card");
  EXPECT_NEAR(out[0], 0.5f / 480, 1e-6);
  EXPECT_NEAR(out[2 * 239], 0.25f, 1e-4);
  EXPECT_LT(out[2 * 470], 0.5f);
  for (unsigned j = 482; j < 960; ++j) ASSERT_EQ(out[2 * j], 0.5f) << j;

  routed({"o:1"});
  m.render(0.04, 48000, 2, 960, out.data(), "card");
  EXPECT_NEAR(out[0], 0.5f * (1 - 1.0f / 480), 1e-5);
  EXPECT_GT(out[2 * 470], 0.0f);
  for (unsigned j = 482; j < 960; ++j) ASSERT_EQ(out[2 * j], 0.0f) << j;
  std::fill(out.begin(), out.end(), 1.0f);
  m.render(0.06, 48000, 2, 960, out.data(), "card");
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

TEST(Mixer, NewLayerSoundsAtOnce) {
  Mixer m;
  AudioPlan plan;
  plan.voices = {file_voice("half", 2, 0)};
  m.set_single_plan(plan);
  const std::vector<float> out = render_ready(m, 0.0, 480);
  EXPECT_EQ(out[0], 0.5f);
  EXPECT_EQ(out[2 * 479], 0.5f);
}

TEST(Mixer, MasterGain) {
  const struct {
    double set;
    double stored;
  } cases[] = {{-3.0, 0.0}, {std::nan(""), 0.0}, {2.0, 2.0}, {0.5, 0.5}};
  for (const auto& c : cases) {
    Mixer m;
    m.set_gain(c.set);
    EXPECT_EQ(m.gain.load(), c.stored);
    AudioPlan plan;
    plan.voices = {file_voice("half", 2, 0)};
    m.set_single_plan(plan);
    EXPECT_FLOAT_EQ(left_at(m, 0.25), static_cast<float>(0.5 * c.stored));
  }
}

TEST(Mixer, OpenFailureIsReportedOncePerPath) {
  Mixer m;
  AudioPlan plan;
  plan.voices = {file_voice("missing"), file_voice("half")};
  m.set_single_plan(plan);
  std::vector<std::string> errors;
  for (int i = 0; i < 500 && errors.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    errors = m.take_errors();
  }
  ASSERT_EQ(errors, std::vector<std::string>{"missing.wav: cannot open the file"});
  EXPECT_EQ(left_at(m, 0.25), 0.5f);  // the rest of the plan sounds
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(m.take_errors().empty());
}

// A plan names every item's media as its sound. Pictures and movies without a sound track have none to
// give and are silent without a word; a movie whose sound track is damaged is reported.
TEST(Mixer, OnlySoundThatCannotPlayIsReported) {
  struct Case {
    const char* file;
    const char* error;  // "" when nothing is reported
  } cases[] = {
      {"still.PNG", ""},
      {"silent.mov", ""},
      {"damaged_sound.mov", "damaged_sound.mov: sound track lacks a sample table"},
      {"missing.jpeg", ""},  // a picture that is not there is the picture's failure, not the sound's
      {"missing.mov", "missing.mov: cannot open the file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Mixer m;
    AudioVoice v;
    v.source = mixer_file(c.file);
    v.loop_length = 2.0;
    AudioPlan plan;
    plan.voices = {v, file_voice("half")};
    m.set_single_plan(plan);
    EXPECT_EQ(left_at(m, 0.25), 0.5f);  // the other voice sounds either way; by now the file was opened
    // The loader reports just after the opening; a report that should not come has had time to.
    std::vector<std::string> errors;
    for (int i = 0; i < (c.error[0] ? 2500 : 50) && errors.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      errors = m.take_errors();
    }
    EXPECT_EQ(errors, c.error[0] ? std::vector<std::string>{c.error} : std::vector<std::string>{});
  }
}

// A mixer whose clock stands still: its files are looked at only when the test asks.
constexpr double kStillTime = 100.0;
double still_clock() { return kStillTime; }

// An operator copies files over a WAV that plays (the files are opened sharing write). A new program
// names it again and the mixer looks at once: another WAV plays its new content; a file that no longer
// reads as sound fails with one error and falls silent instead of playing its bytes as samples.
TEST(Mixer, SoundFileReplacedWhilePlaying) {
  const std::string path = mixer_file("replaced.wav");
  // Each file below has another size than the one before.
  write_file(path, steady_wav(8192, 48000));
  // Only the look the new program asks for: a look of the mixer's own, timed, could find the file
  // emptied and not yet written (a busy machine holds the copy up), which it rightly tells.
  Mixer m(still_clock);
  AudioVoice v;
  v.source = path;
  v.loop_length = 1.0;
  AudioPlan plan;
  plan.voices = {v};
  m.set_single_plan(plan);
  ASSERT_EQ(left_at(m, 0.25), 0.25f);

  struct Step {
    const char* what;
    std::vector<uint8_t> file;
    float left;
    const char* error;  // "" when nothing is reported
  } steps[] = {
      {"another WAV", steady_wav(-16384, 24000), -0.5f, ""},
      {"a 4 KiB garbage file", std::vector<uint8_t>(4096, 0xFF), 0.0f,
       "replaced.wav: not a QuickTime (.mov) or MP4 file"},
      {"a WAV again", steady_wav(4096, 48000), 0.125f, ""},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    write_file(path, s.file);
    m.check_files_now();
    std::vector<std::string> errors;
    float left = 1.0f;
    for (int i = 0; i < 2500 && (left != s.left || errors.size() < (s.error[0] ? 1u : 0u)); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (std::string& e : m.take_errors()) errors.push_back(std::move(e));
      left = left_at(m, 0.25);
    }
    EXPECT_EQ(left, s.left);
    EXPECT_EQ(errors, s.error[0] ? std::vector<std::string>{s.error} : std::vector<std::string>{});
  }
}

// One stereo voice of `path` that loops every `seconds`.
void play_file(Mixer& m, const std::string& path, double seconds) {
  AudioVoice v;
  v.source = path;
  v.loop_length = seconds;
  AudioPlan plan;
  plan.voices = {v};
  m.set_single_plan(plan);
}

// A copy over a WAV that plays, of bytes that are not sound: the blocks the loader reads after the
// copy began would play them as full-scale noise under the old header. None is mixed; the file is read
// anew at once, fails with one error and falls silent.
TEST(Mixer, BlocksReadAfterAnOverwriteAreNeverMixed) {
  const std::string path = mixer_file("overwritten.wav");
  const std::vector<uint8_t> playing = steady_wav(8192, 4 * 48000);
  write_file(path, playing);
  Mixer m(still_clock);
  play_file(m, path, 4.0);
  ASSERT_EQ(left_at(m, 0.1), 0.25f);
  // The block asked for ahead is loaded before the copy begins, so the loader reads nothing during it.
  const std::shared_ptr<PcmCache> cache = m.pcm_cache(path, kStillTime);
  for (int i = 0; i < 2500 && !cache->block(1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_NE(cache->block(1), nullptr);

  write_file(path, std::vector<uint8_t>(playing.size() + 1, 0x7F));  // 0x7F7F: 0.996 as a sample
  std::vector<std::string> errors;
  bool ready = false;
  for (int i = 0; i < 2500 && (errors.empty() || !ready); ++i) {
    const uint64_t before = m.starved.load();
    float f[2] = {1.0f, 1.0f};
    m.render(2.0, 48000, 2, 1, f, "card");  // a block of the file that was not loaded before the copy
    ready = m.starved.load() == before;
    ASSERT_EQ(f[0], 0.0f) << "render " << i;
    for (std::string& e : m.take_errors()) errors.push_back(std::move(e));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(ready);
  EXPECT_EQ(errors, std::vector<std::string>{"overwritten.wav: not a QuickTime (.mov) or MP4 file"});
}

// A copy over a WAV that plays, caught by the mixer's look just after it emptied the file: the empty
// file is not told as a failure while the copy goes on, only what the copy leaves, once; a file that
// stays empty is told at the next look.
TEST(Mixer, ACopyCaughtJustBegunIsNotToldAsAFailure) {
  const std::string path = mixer_file("emptied.wav");
  const std::string empty = "emptied.wav: no movie header -- not a QuickTime file, or it was not finished writing";
  const std::string not_sound = "emptied.wav: not a QuickTime (.mov) or MP4 file";
  write_file(path, steady_wav(8192, 12000));
  Mixer m(still_clock);
  play_file(m, path, 0.25);
  ASSERT_EQ(left_at(m, 0.05), 0.25f);
  std::vector<std::string> errors;
  // Looks at the file now; waits until the cache made for what it holds has failed and `told`
  // failures have come, and a little longer for any that should not.
  auto look = [&](bool renews, size_t told) {
    const std::shared_ptr<PcmCache> old = m.pcm_cache(path, kStillTime);
    m.check_files_now();
    for (int i = 0; i < 2500; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      for (std::string& e : m.take_errors()) errors.push_back(std::move(e));
      const std::shared_ptr<PcmCache> now = m.pcm_cache(path, kStillTime);
      if ((now != old || !renews) && now->state.load() == 2 && errors.size() >= told) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (std::string& e : m.take_errors()) errors.push_back(std::move(e));
  };
  write_file(path, {});
  look(true, 0);
  EXPECT_EQ(errors, std::vector<std::string>{}) << "the copy has only begun";
  write_file(path, std::vector<uint8_t>(4096, 0xFF));
  look(true, 1);
  EXPECT_EQ(errors, std::vector<std::string>{not_sound});
  write_file(path, {});
  look(true, 1);
  look(false, 2);
  EXPECT_EQ(errors, (std::vector<std::string>{not_sound, empty})) << "a file left empty";
}

// A copy that lasts several seconds over a WAV that plays: first a file that is not sound, in ten
// pieces, the mixer looking at the file after each; then a valid WAV, in two. The operator hears of
// the failure once, not at every look; the new WAV plays as soon as its first piece can be read, and
// once it has played, the same failure is news again. The WAVs fit in one block, so that the loader
// reads the file only when the test has finished writing.
TEST(Mixer, FileWrittenInPiecesOverOneThatPlays) {
  const std::string path = mixer_file("pieces.wav");
  const std::string not_sound = "pieces.wav: not a QuickTime (.mov) or MP4 file";
  write_file(path, steady_wav(8192, 12000));
  Mixer m(still_clock);
  play_file(m, path, 0.25);
  ASSERT_EQ(left_at(m, 0.05), 0.25f);

  struct Step {
    std::string what;
    std::vector<uint8_t> bytes;
    Write how;
    int32_t state;    // of the cache made for what the file now holds
    double t;
    float left;
    size_t errors;    // told so far
  };
  std::vector<Step> steps;
  for (int i = 0; i < 10; ++i)
    steps.push_back({"piece " + std::to_string(i + 1) + " of the file that is not sound",
                     std::vector<uint8_t>(512, 0xFF), i == 0 ? Write::whole : Write::append, 2, 0.05, 0.0f, 1});
  const std::vector<uint8_t> wav = steady_wav(-16384, 12000);
  const size_t half = wav.size() - 6000 * 4;  // the header and the first eighth of a second
  steps.push_back({"the first half of a WAV", {wav.begin(), wav.begin() + half}, Write::whole, 1, 0.05, -0.5f, 1});
  steps.push_back({"the rest of the WAV", {wav.begin() + half, wav.end()}, Write::append, 1, 0.2, -0.5f, 1});
  steps.push_back({"not sound again, after the WAV played", std::vector<uint8_t>(4096, 0xFF), Write::whole, 2, 0.05,
                   0.0f, 2});

  std::vector<std::string> errors;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const std::shared_ptr<PcmCache> old = m.pcm_cache(path, kStillTime);
    write_file(path, s.bytes, s.how);
    m.check_files_now();
    std::shared_ptr<PcmCache> now = old;
    for (int i = 0; i < 2500; ++i) {
      for (std::string& e : m.take_errors()) errors.push_back(std::move(e));
      now = m.pcm_cache(path, kStillTime);
      if (now != old && now->state.load() != 0 && errors.size() >= s.errors) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_NE(now, old);
    EXPECT_EQ(now->state.load(), s.state);
    EXPECT_EQ(errors.size(), s.errors);
    EXPECT_EQ(left_at(m, s.t), s.left);
  }
  for (std::string& e : m.take_errors()) errors.push_back(std::move(e));
  EXPECT_EQ(errors, (std::vector<std::string>{not_sound, not_sound}));
}

TEST(Mixer, SourcesAreSharedByName) {
  // The clock stands still so that the loader never takes the cache for one left unused.
  Mixer m(still_clock);
  std::vector<AudioPlanEntry> plan;
  AudioVoice live = file_voice("half");
  live.second_source = "live:test:tone";
  plan.push_back(entry(1, {file_voice("half")}, {"card"}));
  plan.push_back(entry(2, {live}, {"card"}));
  m.set_plan(std::move(plan));
  EXPECT_EQ(m.pcm_cache(mixer_media("half"), kStillTime), m.pcm_cache(mixer_media("half"), kStillTime));
  const std::vector<LiveStatus> lives = m.live_statuses();
  ASSERT_EQ(lives.size(), 1u);
  EXPECT_EQ(lives[0].name, "test:tone");
}

TEST(Mixer, LiveDelayFollowsPictureAndLead) {
  Mixer m;
  m.picture_ahead.store(0.1);
  AudioPlan plan;
  AudioVoice v;
  v.loop_length = 100;
  v.second_source = "live:test:tone";
  plan.voices = {v};
  m.set_single_plan(plan);
  std::vector<float> out(2 * 480);
  m.render(0.0, 48000, 2, 480, out.data(), "card");
  // held = the 10 ms step with room above max(0.045, delay(0.1, no interval) = 0.06): 0.07.
  std::vector<LiveDelay> delays = m.live_delays();
  ASSERT_EQ(delays.size(), 1u);
  EXPECT_EQ(delays[0].name, "test:tone");
  EXPECT_NEAR(delays[0].seconds, 0.07, 1e-12);

  // A sound delay adds to the held value; the NDI lead sets a floor.
  m.set_live_sync("test:tone", 1.0 / 30, 0.2);
  m.render(0.01, 48000, 2, 480, out.data(), "card");
  // wanted = delay(0.1, 1/30) = 0.154 rises above the held 0.07: held 0.17, plus the 0.2 s sound delay.
  EXPECT_NEAR(m.live_delays()[0].seconds, 0.37, 1e-9);
  m.set_live_sync("test:tone", 0.0, 0.0);
  m.ndi_lead.store(0.5);
  m.render(0.02, 48000, 2, 480, out.data(), "card");
  EXPECT_NEAR(m.live_delays()[0].seconds, 0.56, 1e-9);
}

// A live voice is read in the live time base (engine time minus the audio clock offset), its delay behind.
TEST(Mixer, LiveVoiceSoundsBehindRealTime) {
  Mixer m;
  const double engine_minus_now = 500.0;
  m.audio_clock_offset.store(engine_minus_now);
  AudioPlan plan;
  AudioVoice v;
  v.loop_length = 1e6;
  v.second_source = "live:test:tone";
  v.second_gain = 0.5;
  plan.voices = {v};
  m.set_single_plan(plan);
  std::vector<float> out(2 * 480);
  // The first block with sound may hold only its first few samples (on a slow machine the tone
  // starts late in the block): judge the level on the blocks after it.
  float peak = 0.0f;
  int loud_blocks = 0;
  for (int i = 0; i < 300 && loud_blocks < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m.render(now_seconds() + engine_minus_now, 48000, 2, 480, out.data(), "card");
    float block_peak = 0.0f;
    for (unsigned j = 0; j < 480; ++j) {
      EXPECT_EQ(out[2 * j], out[2 * j + 1]);
      block_peak = std::max(block_peak, std::fabs(out[2 * j]));
    }
    if (block_peak > 0.0f && loud_blocks++ > 0) peak = std::max(peak, block_peak);
  }
  EXPECT_NEAR(peak, 0.25f, 0.01f);  // the half-scale tone at gain 0.5
  // Read a second ahead of real time there is nothing yet.
  m.render(now_seconds() + engine_minus_now + 1.0, 48000, 2, 480, out.data(), "card");
  for (float x : out) EXPECT_EQ(x, 0.0f);
}

TEST(Mixer, CursorsOfVoicesThatLeftThePlanAreDropped) {
  Mixer m;
  AudioPlan plan;
  plan.voices = {file_voice("half"), file_voice("one")};
  m.set_single_plan(plan);
  render_ready(m, 0.0, 480);
  EXPECT_EQ(m.output_state("card").cursors.size(), 2u);
  plan.voices = {file_voice("one")};
  m.set_single_plan(plan);
  render_ready(m, 0.01, 480);
  EXPECT_EQ(m.output_state("card").cursors.size(), 1u);
  m.set_single_plan(AudioPlan{});
  render_ready(m, 0.02, 480);
  EXPECT_TRUE(m.output_state("card").cursors.empty());
}

// The sound card renders each block once: where a voice begins, and where a loop longer than the
// blocks a cache holds comes back to its start, the block must already be loaded, or the first
// moments of the sound are lost.
TEST(Mixer, SoundIsReadyWhereAVoiceBeginsOrComesBack) {
  struct Case {
    const char* what;
    std::function<AudioVoice()> voice;
    double at;  // engine time of the voice's first frame, or of the first frame of its next pass
  };
  const Case cases[] = {
      {"a voice that begins later", [] {
         AudioVoice v = file_voice("ramp_mono", 10, 0);
         v.start = 1.0;
         return v;
       }, 1.0},
      {"a 10 s loop comes back to its start", [] { return file_voice("ramp_mono", 10, 0); }, 10.0},
      {"a second file's 10 s loop comes back to its start", [] {
         AudioVoice v;
         v.second_source = mixer_media("ramp_mono");
         v.loop_length = 10;
         v.loops = 0;
         return v;
       }, 10.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mixer m;
    AudioPlan plan;
    plan.voices = {c.voice()};
    m.set_single_plan(plan);
    // Played up to just before that moment: every block of the file is loaded on the way.
    for (double t = 0.0; t < c.at - 0.01; t += 0.3) render_ready(m, t, 480);
    render_ready(m, c.at - 0.01, 480);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the loader has caught up
    const uint64_t before = m.starved.load();
    std::vector<float> out(2 * 480);
    m.render(c.at, 48000, 2, 480, out.data(), "card");
    EXPECT_EQ(m.starved.load(), before);
    EXPECT_EQ(out[0], ramp_at(0));
    EXPECT_EQ(out[2 * 479], ramp_at(479));
  }
}

#ifndef _WIN32
// A FIFO blocks the loader inside the file open for as long as the test wants, so the file stays
// "opening" while the render calls go on.
TEST(Mixer, RenderNeverWaitsForAFileStillOpening) {
  const std::string fifo = std::string(NUVRA_TEST_MEDIA_DIR) + "/mixer_fifo_" + std::to_string(getpid()) + ".wav";
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  {
    Mixer m;
    AudioPlan plan;
    AudioVoice slow;
    slow.source = fifo;
    slow.loop_length = 10;
    plan.voices = {slow, file_voice("half")};
    m.set_single_plan(plan);
    std::shared_ptr<PcmCache> cache = m.pcm_cache(fifo, now_seconds());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the loader is now stuck opening it
    ASSERT_EQ(cache->state.load(), 0);
    std::vector<float> out(2 * 480);
    const uint64_t before = m.starved.load();
    for (int i = 0; i < 20; ++i) {
      const auto start = std::chrono::steady_clock::now();
      m.render(0.01 * i, 48000, 2, 480, out.data(), "card");
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    }
    EXPECT_EQ(m.starved.load() - before, 20u);
    EXPECT_EQ(cache->state.load(), 0);
    // Let the open fail: keep offering writers that close at once until the loader gives up.
    for (int i = 0; i < 5000 && cache->state.load() == 0; ++i) {
      const int fd = open(fifo.c_str(), O_RDWR | O_NONBLOCK);  // never blocks on Linux, counts as a writer
      if (fd >= 0) close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(cache->state.load(), 2);
    out = render_ready(m, 1.0, 480);  // the failed source is skipped, the rest sounds
    EXPECT_EQ(out[0], 0.5f);
  }
  unlink(fifo.c_str());
}
#endif

// Render threads for two outputs, plan changes and status reads at once: the lock discipline under load.
TEST(Mixer, ConcurrentRenderPlanAndStatus) {
  Mixer m;
  std::atomic<bool> done{false};
  auto renderer = [&](const std::string& output) {
    std::vector<float> out(2 * 480);
    double t = 0.0;
    while (!done.load()) {
      m.render(t, 48000, 2, 480, out.data(), output);
      for (float v : out) ASSERT_TRUE(std::isfinite(v));
      t += 0.01;
    }
  };
  std::thread card(renderer, "card");
  std::thread ndi(renderer, "o:1");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  int round = 0;
  while (std::chrono::steady_clock::now() < until) {
    std::vector<AudioPlanEntry> plan;
    AudioVoice live = file_voice("ramp", 2, 0);
    live.second_source = "live:test:tone";
    plan.push_back(entry(1, {file_voice("half", 2, 0), live}, {round % 2 ? "card" : "*"}));
    plan.push_back(entry(2, {file_voice("missing", 2, 0)}, {"o:1"}));
    m.set_plan(std::move(plan));
    m.set_live_sync("test:tone", 1.0 / 60, 0.0);
    m.live_statuses();
    m.live_delays();
    m.take_errors();
    m.picture_ahead.store(0.01 * (round % 5));
    ++round;
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  done.store(true);
  card.join();
  ndi.join();
}

}  // namespace
