// The sound card path when there is no card at all (PulseAudio unreachable, ALSA driver off), and
// the card's sample formats. Runs without any sound device.
#include <windows.h>
#include <mmreg.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "audio/audio_device_win.h"
#include "audio/audio_lists_win.h"
#include "audio/mixer.h"
#include "base/clock.h"

namespace {

const GUID kFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID kPcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// With Wine's ALSA driver loaded but no card behind it there is no endpoint (E_NOTFOUND); with no
// driver at all the device enumerator itself cannot be made. NUVRA_CARD_NO_DRIVER=1 says which.
std::string expected(const std::string& wanted) {
  const char* no_driver = std::getenv("NUVRA_CARD_NO_DRIVER");
  if (no_driver && std::string(no_driver) == "1") return "No audio output: playing without sound";
  return "The audio output \"" + wanted + "\" is not connected: playing without sound";
}

// Waits up to `seconds` for a message from the card thread.
std::string wait_message(AudioDevice& dev, double seconds) {
  const double until = now_seconds() + seconds;
  while (now_seconds() < until) {
    std::string m = dev.message();
    if (!m.empty()) return m;
    Sleep(5);
  }
  return std::string();
}

TEST(NoCard, ClockIsTheSystemClockBeforeStart) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  const double before = now_seconds();
  const double c = dev.clock();
  const double after = now_seconds();
  EXPECT_GE(c, before);
  EXPECT_LE(c, after);
  EXPECT_FALSE(dev.running.load());
  const double s = dev.stream_clock();
  EXPECT_GE(s, c);
  EXPECT_LE(s, now_seconds());
}

TEST(NoCard, OneOperatorMessageAndTheSystemClockPlaysOn) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  const double offset_before = dev.clock() - now_seconds();
  dev.start("");
  EXPECT_EQ(wait_message(dev, 2.0), expected(""));
  // Past the 2 s retry: the same text is not posted again.
  EXPECT_EQ(wait_message(dev, 2.6), "");
  EXPECT_FALSE(dev.running.load());
  EXPECT_EQ(dev.underruns.load(), 0u);
  // Engine time keeps following the system clock, at its rate and without a jump.
  double last = dev.clock();
  for (int i = 0; i < 200; ++i) {
    const double c = dev.clock();
    ASSERT_GE(c, last);
    last = c;
    EXPECT_NEAR(c - now_seconds(), offset_before, 0.002);
    Sleep(1);
  }
  // A stop during the retry pause ends the thread at once.
  const double t0 = now_seconds();
  dev.stop();
  EXPECT_LT(now_seconds() - t0, 0.3);
}

TEST(NoCard, NamedOutputIsNotConnected) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  dev.start("Stage Left");
  EXPECT_EQ(wait_message(dev, 2.0), expected("Stage Left"));
}

TEST(NoCard, RestartPostsTheMessageAgainOnlyWhenItChanges) {
  Mixer mixer;
  AudioDevice dev(&mixer);
  dev.start("");
  EXPECT_EQ(wait_message(dev, 2.0), expected(""));
  dev.start("");  // the same problem again: nothing has played in between, so no new message
  EXPECT_EQ(wait_message(dev, 0.5), "");
  dev.start("Desk");
  const std::string desk = expected("Desk");
  EXPECT_EQ(wait_message(dev, 2.0), desk == expected("") ? "" : desk);
}

struct FormatCase {
  const char* what;
  WORD tag;
  WORD bits;
  WORD cb_size;
  bool float_subtype;  // extensible only
  bool accepted;
  bool is_float;
};

TEST(CardFormat, AcceptsTheFormatsItWrites) {
  const FormatCase cases[] = {
      {"float 32", WAVE_FORMAT_IEEE_FLOAT, 32, 0, false, true, true},
      {"float 64", WAVE_FORMAT_IEEE_FLOAT, 64, 0, false, false, false},
      {"pcm 8", WAVE_FORMAT_PCM, 8, 0, false, false, false},
      {"pcm 16", WAVE_FORMAT_PCM, 16, 0, false, true, false},
      {"pcm 24", WAVE_FORMAT_PCM, 24, 0, false, true, false},
      {"pcm 32", WAVE_FORMAT_PCM, 32, 0, false, true, false},
      {"ext float 32", WAVE_FORMAT_EXTENSIBLE, 32, 22, true, true, true},
      {"ext float 64", WAVE_FORMAT_EXTENSIBLE, 64, 22, true, false, false},
      {"ext pcm 24", WAVE_FORMAT_EXTENSIBLE, 24, 22, false, true, false},
      {"ext pcm 8", WAVE_FORMAT_EXTENSIBLE, 8, 22, false, false, false},
      {"ext float, short cbSize", WAVE_FORMAT_EXTENSIBLE, 32, 21, true, false, false},
      {"a-law", 6, 8, 0, false, false, false},
  };
  for (const auto& c : cases) {
    WAVEFORMATEXTENSIBLE f{};
    f.Format.wFormatTag = c.tag;
    f.Format.nChannels = 2;
    f.Format.nSamplesPerSec = 48000;
    f.Format.wBitsPerSample = c.bits;
    f.Format.cbSize = c.cb_size;
    f.Samples.wValidBitsPerSample = 20;  // not what decides the width
    f.SubFormat = c.float_subtype ? kFloat : kPcm;
    CardSampleFormat got{};
    const bool ok = card_sample_format(f.Format, &got);
    EXPECT_EQ(ok, c.accepted) << c.what;
    if (ok) {
      EXPECT_EQ(got.is_float, c.is_float) << c.what;
      EXPECT_EQ(got.bits, c.bits) << c.what;
    }
  }
}

TEST(CardFormat, IntegerSamplesClampAndRoundHalfAway) {
  const float in[] = {1.0f, 1.5f, -1.0f, -7.0f, 0.0f, 2.0f / 3.0f, -2.0f / 3.0f, 0.25f};
  const size_t n = sizeof(in) / sizeof(in[0]);
  struct Width {
    unsigned bits;
    int64_t full;
  };
  for (const Width w : {Width{16, 32767}, Width{24, 8388607}, Width{32, 2147483647}}) {
    std::vector<uint8_t> out(n * w.bits / 8 + 1, 0xAB);
    float_to_pcm(in, n, w.bits, out.data());
    auto sample = [&](size_t i) {
      const size_t bytes = w.bits / 8;
      uint32_t u = 0;
      for (size_t b = 0; b < bytes; ++b) u |= static_cast<uint32_t>(out[i * bytes + b]) << (8 * b);
      const unsigned shift = 32 - w.bits;
      return static_cast<int64_t>(static_cast<int32_t>(u << shift) >> shift);  // sign-extend
    };
    EXPECT_EQ(sample(0), w.full) << w.bits;
    EXPECT_EQ(sample(1), w.full) << w.bits;
    EXPECT_EQ(sample(2), -w.full) << w.bits;
    EXPECT_EQ(sample(3), -w.full) << w.bits;
    EXPECT_EQ(sample(4), 0) << w.bits;
    EXPECT_EQ(sample(7), std::llround(0.25 * static_cast<double>(w.full))) << w.bits;
    if (w.bits == 16) {  // 21844.67: rounded, not truncated, on both sides of zero
      EXPECT_EQ(sample(5), 21845);
      EXPECT_EQ(sample(6), -21845);
    }
    EXPECT_EQ(out.back(), 0xAB) << "wrote past the samples at " << w.bits;
  }
}

TEST(AudioApps, OneEntryPerProgramInNameOrder) {
  AudioAppList list;
  const struct {
    const wchar_t* exe;
    bool active;
  } sessions[] = {
      {L"Player.exe", false}, {L"Zed.exe", false},  {L"PLAYER.EXE", true}, {L"a.b.exe", false},
      {L"noext", false},      {L"apple.exe", true}, {L"Player.exe", false},
  };
  for (const auto& s : sessions) list.add_session(s.exe, s.active);
  const std::vector<AudioAppEntry> got = list.entries();
  const struct {
    const char* exe;
    const char* name;
    bool active;
  } want[] = {
      {"a.b.exe", "a.b", false},      {"apple.exe", "apple", true}, {"noext", "noext", false},
      {"Player.exe", "Player", true}, {"Zed.exe", "Zed", false},
  };
  ASSERT_EQ(got.size(), sizeof(want) / sizeof(want[0]));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].exe, want[i].exe) << i;
    EXPECT_EQ(got[i].name, want[i].name) << i;
    EXPECT_EQ(got[i].active, want[i].active) << i;
  }
}

}  // namespace
