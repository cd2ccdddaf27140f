// Through PulseAudio's null sink: a float WAV mixed onto the card comes back through the sink's
// monitor as the "in:" live sound with its length and level; the input and program lists.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio/audio_device_win.h"
#include "audio/audio_lists_win.h"
#include "audio/live_source.h"
#include "audio/mixer.h"
#include "base/clock.h"
#include "tests/card/wait_until.h"

namespace {

std::string media(const char* name) {
  const char* dir = std::getenv("NUVRA_TEST_MEDIA_DIR");
  return std::string(dir ? dir : NUVRA_TEST_MEDIA_DIR) + "/card/" + name;
}

TEST(Loopback, WavPlayedOnTheCardComesBackFromTheMonitor) {
  Mixer mixer;
  AudioDevice card(&mixer);
  card.start("");
  ASSERT_TRUE(wait_until(3.0, [&] { return card.running.load(); })) << card.message();
  // The default input is the null sink's monitor.
  std::shared_ptr<LiveSource> in = mixer.live_source("in:", now_seconds());
  // Wine's PulseAudio driver hands over the first captured packets a second or two after the start.
  ASSERT_TRUE(wait_until(5.0, [&] { return in->sync_state().valid; })) << in->status();
  EXPECT_EQ(in->status(), "capturing");

  // One pass of the tone through the card and back: the levels of the last 1.9 s of the ring in 10 ms windows.
  const std::string wav = media("tone_half_second.wav");
  bool clock_ran = true;
  int passes = 0;
  auto pass = [&]() {
    if (passes++ > 0) Sleep(1000);  // the last pass's tone has left the part of the ring that is read
    const double start = card.clock() + 0.3;
    AudioPlan plan;
    AudioVoice voice;
    voice.source = wav;
    voice.start = start;
    voice.loop_length = 0.5;
    voice.loops = 1;
    plan.voices.push_back(voice);
    std::vector<AudioPlanEntry> entries(1);
    entries[0].layer = 1;
    entries[0].plan = plan;
    entries[0].routes = {"card"};
    mixer.set_plan(std::move(entries));
    std::vector<double> levels;
    clock_ran = clock_ran && wait_until(4.0, [&] { return card.clock() > start + 0.9; });
    Sleep(200);
    const LiveSyncState sync = in->sync_state();
    const double to = now_seconds();
    for (double t = to - 1.9; t + 0.01 <= to; t += 0.01) {
      double sum = 0.0;
      for (int i = 0; i < 480; ++i) {
        float frame[2] = {0.0f, 0.0f};
        in->read(sync, t + i / 48000.0, 2, frame, 1.0f);
        sum += static_cast<double>(frame[0]) * frame[0] + static_cast<double>(frame[1]) * frame[1];
      }
      levels.push_back(std::sqrt(sum / 960.0));
    }
    return levels;
  };
  // On a busy machine Wine's driver stalls now and then. Where the card runs late it plays silence inside
  // the tone, which moves part of it later but keeps all of it. Where the capture runs late it loses
  // frames, and a loss shorter than the ring marks as a gap leaves the tone shorter than the file, at its
  // edges or inside it. Such a pass (or one whose tone is not all inside the part read) is played again: a
  // tone that the card itself cuts short comes back short every time, and the last pass is judged.
  const double power = 0.35355 * 0.35355;  // a half-scale sine's
  auto tone_seconds = [&](const std::vector<double>& levels) {
    double energy = 0.0;
    for (double l : levels) energy += l * l * 0.01;
    return energy / power;
  };
  auto whole = [&](const std::vector<double>& levels) {
    size_t first = levels.size(), last = 0;
    for (size_t i = 0; i < levels.size(); ++i)
      if (levels[i] > 0.1) {
        first = std::min(first, i);
        last = i;
      }
    return first < levels.size() && first >= 5 && last + 5 < levels.size() && last - first + 1 >= 49 &&
           std::fabs(tone_seconds(levels) - 0.5) <= 0.04;
  };
  std::vector<double> levels;
  while (passes < 8 && !whole(levels)) levels = pass();
  ASSERT_TRUE(clock_ran);
  EXPECT_TRUE(mixer.take_errors().empty());

  std::string shape = std::to_string(passes) + " passes: ";  // the levels, shown when a check fails
  for (double l : levels) shape += std::to_string(l).substr(0, 4) + " ";
  std::vector<double> loud;
  for (double l : levels)
    if (l > 0.1) loud.push_back(l);
  ASSERT_FALSE(loud.empty()) << "the tone did not come back: " << shape;
  // Length as the tone's energy over a half-scale sine's power.
  EXPECT_NEAR(tone_seconds(levels), 0.5, 0.04) << "seconds of tone: " << shape;
  std::sort(loud.begin(), loud.end());
  const double median_db = 20.0 * std::log10(loud[loud.size() / 2] / 0.35355);
  EXPECT_NEAR(median_db, 0.0, 1.0) << "level against a half-scale sine: " << shape;
}

TEST(Lists, InputsStartWithTheDefaultAndIncludeTheMonitor) {
  const std::vector<std::string> inputs = list_audio_inputs();
  ASSERT_FALSE(inputs.empty());
  bool monitor = false;
  for (size_t i = 0; i < inputs.size(); ++i) {
    monitor = monitor || inputs[i].find("Monitor") != std::string::npos;
    for (size_t j = i + 1; j < inputs.size(); ++j) EXPECT_NE(inputs[i], inputs[j]);
  }
  EXPECT_TRUE(monitor);
  // Each listed name opens as an "in:" live sound, in any letter case; an unknown one is not connected.
  std::string upper = inputs[0];
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  LiveSource by_name("in:" + upper);
  LiveSource missing("in:No Such Input");
  EXPECT_TRUE(wait_until(3.0, [&] { return by_name.status() == "capturing"; })) << by_name.status();
  EXPECT_TRUE(wait_until(1.0, [&] { return missing.status() == "not connected"; })) << missing.status();
}

TEST(Lists, ProgramsLeaveOutThisProcess) {
  Mixer mixer;
  AudioDevice card(&mixer);
  card.start("");
  ASSERT_TRUE(wait_until(3.0, [&] { return card.running.load(); }));
  wchar_t path[MAX_PATH];
  std::wstring own(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  own = own.substr(own.find_last_of(L"\\/") + 1);
  std::string own_utf8(own.begin(), own.end());
  const std::vector<AudioAppEntry> apps = list_audio_apps();
  for (const AudioAppEntry& app : apps) EXPECT_NE(app.exe, own_utf8);
}

}  // namespace
