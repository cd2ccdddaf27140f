// The offline renderer driven through render_show() with real files: what it prints, the WAV file and
// the log it writes, and how it refuses.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/render_show.h"
#include "show/json.h"

namespace fs = std::filesystem;

namespace {

// The environment variable wins over the path compiled in under the same name. If it is set but
// empty, every path built from this becomes relative to the current directory.
std::string media_dir() {
  const char* env = std::getenv("NUVRA_TEST_MEDIA_DIR");
  std::string dir = env ? env : NUVRA_TEST_MEDIA_DIR;
#ifdef _WIN32
  // "/tmp/media" becomes "Z:/tmp/media"; a relative path or one that already has a drive letter
  // stays as it is. The empty check must come first, because dir[0] is looked at next.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;  // Wine sees the Linux root as drive Z:
#endif
  return dir;
}

// The folder is named after the running test, so this works only inside a test body, where
// current_test_info() is not null. Each call wipes the folder: a second call in the same test
// deletes what the first one collected.
fs::path work_dir() {
  fs::path dir = fs::path(media_dir()) / "render" / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Forward slashes on every platform, because the path is pasted into JSON text, where a backslash
// would start an escape.
std::string half_wav() {
  return (fs::path(media_dir()) / "mixer" / "half.wav").generic_string();
}

// Binary mode keeps the bytes as given. The stream closes on return, so the renderer finds the
// complete script.
void write(const fs::path& p, const std::string& text) {
  std::ofstream f(p, std::ios::binary);
  f << text;
}

// A file that cannot be opened reads as an empty string, so a missing file shows up in the
// caller's checks and not here.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The code starts at -1, which is neither the 0 of a render nor the 2 of a refusal.
struct Outcome {
  int code = -1;
  std::string out, err;
};

// Runs the renderer in this process with both streams captured. Each capture has to be ended by
// its GetCaptured call before the next render starts one, so nothing may return between them.
Outcome render(const fs::path& script, const fs::path& wav, const fs::path& log) {
  Outcome r;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // native() hands over the path in the platform's own character type, without a conversion that
  // could lose characters.
  r.code = render_show(script.native(), wav.native(), log.native());
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// riff and data are the byte counts from the header. The samples are interleaved, so channel c of
// frame f is at f * channels + c.
struct Wav {
  uint32_t riff = 0, data = 0, rate = 0;
  uint16_t format = 0, channels = 0, bits = 0;
  std::vector<float> samples;
  // A Wav that was never filled has no channels; it counts as zero frames instead of dividing by
  // zero.
  size_t frames() const { return channels ? samples.size() / channels : 0; }
};

// Little-endian, and the caller must make sure that at + 3 is inside the string. The step through
// uint8_t stops a negative char from spreading its sign over the upper bytes: 80 BB 00 00 gives
// 128 + 187 * 256 = 48000.
uint32_t u32(const std::string& b, size_t at) {
  return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
         uint32_t(uint8_t(b[at + 3])) << 24;
}

// Expects the plain 44-byte header with the data chunk right behind the format. A shorter file
// gives an empty Wav, which the callers notice by its zero channels. The checks are EXPECT because
// ASSERT cannot be used in a function that returns a value.
Wav read_wav(const fs::path& p) {
  Wav w;
  const std::string b = slurp(p);
  if (b.size() < 44) return w;
  EXPECT_EQ(b.substr(0, 4), "RIFF");
  EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32(b, 16), 16u);
  EXPECT_EQ(b.substr(36, 4), "data");
  w.riff = u32(b, 4);
  // The 16-bit fields are read as 32 bits and cut to the lower half: the four bytes at 20 hold the
  // format and then the channel count, and the cast keeps the format.
  w.format = uint16_t(u32(b, 20));
  w.channels = uint16_t(u32(b, 22));
  w.rate = u32(b, 24);
  // Bytes per second and bytes per frame must agree with four-byte samples: 48000 Hz in stereo
  // gives 384000 and 8.
  EXPECT_EQ(u32(b, 28), w.rate * w.channels * 4);
  EXPECT_EQ(uint16_t(u32(b, 32)), w.channels * 4);
  w.bits = uint16_t(u32(b, 34));
  w.data = u32(b, 40);
  // The count comes from the length of the file and not from the header's data size, so a test can
  // hold one against the other.
  w.samples.resize((b.size() - 44) / 4);
  std::memcpy(w.samples.data(), b.data() + 44, w.samples.size() * 4);
  return w;
}

// Text that does not parse fails the test here with the parser's message, but the caller still
// gets a value back and goes on.
JsonValue read_log(const fs::path& p) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(slurp(p), v, error)) << error;
  return v;
}

// One playlist of a medium that has no file behind it: the player draws it, nothing sounds.
const char* kSilentClip =
    R"("program": {"media": {"m1": {"path": "clip.mov", "duration": 10, "fps": 25}},
                   "playlists": [{"id": "P1", "items": [{"id": "i1", "media": "m1", "audio": false}]}]})";

}  // namespace

TEST(RenderShow, ProgramOnlyRendersFiveSilentSecondsAndThreeHundredOneRefreshes) {
  const fs::path dir = work_dir();
  write(dir / "s.json", R"({"program": {}})");
  // Without settings the defaults apply: 5 s, 48000 Hz, stereo and 60 fps. There is a refresh at
  // both ends, hence 5 * 60 + 1 = 301.
  const Outcome r = render(dir / "s.json", dir / "o.wav", dir / "o.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "rendered 5.000 s: 240000 audio frames at 48000 Hz, 301 refreshes at 60 fps, "
                   "0 blocks rendered again\n");

  const Wav w = read_wav(dir / "o.wav");
  EXPECT_EQ(w.format, 3);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 48000u);
  EXPECT_EQ(w.bits, 32);
  EXPECT_EQ(w.data, 240000u * 2 * 4);
  // The RIFF size leaves out its own first eight bytes, so 44 - 8 = 36 header bytes are added to
  // the data.
  EXPECT_EQ(w.riff, w.data + 36);
  ASSERT_EQ(w.frames(), 240000u);
  for (float v : w.samples) ASSERT_EQ(v, 0.0f);

  const std::string text = slurp(dir / "o.json");
  const std::string head = R"([{"t":0,"master":1,"layers":[]},{"t":0.0166666667,"master":1,"layers":[]},)";
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_EQ(text.back(), ']');
  const JsonValue log = read_log(dir / "o.json");
  ASSERT_EQ(log.items().size(), 301u);
  for (size_t i = 0; i < 301; ++i) {
    EXPECT_NEAR(log.at(i).get("t").number, i / 60.0, 1e-8);  // nine significant digits
    EXPECT_EQ(log.at(i).get("master").number, 1.0);
    EXPECT_EQ(log.at(i).get("layers").kind, JsonKind::array);
  }
  EXPECT_EQ(log.at(300).get("t").number, 5.0);
}

// Clamped settings, and lengths that are a whole number of frames but not of blocks: the frame count
// is exactly rate x seconds however many blocks it took.
TEST(RenderShow, SettingsAreClampedAndTheLengthIsExact) {
  struct Case {
    const char* settings;
    const char* line;
    uint16_t channels;
  };
  // Frames are rate x seconds, and refreshes are the whole part of seconds x fps plus one: 1.5 *
  // 59.94 = 89.91 gives 90, and 7.3 * 50 = 365 gives 366. Numbers out of range go to the nearest
  // limit, so 0.05 s becomes 0.1 s, 0.5 fps becomes 1, 1000 Hz becomes 8000 and 12 channels become
  // 8. A value of the wrong JSON kind gives the default.
  const Case cases[] = {
      {R"("seconds": 0.05)", "rendered 0.100 s: 4800 audio frames at 48000 Hz, 7 refreshes at 60 fps", 2},
      {R"("fps": 0.5)", "rendered 5.000 s: 240000 audio frames at 48000 Hz, 6 refreshes at 1 fps", 2},
      {R"("rate": 1000, "channels": 12, "seconds": 1)", "rendered 1.000 s: 8000 audio frames at 8000 Hz, 61 refreshes at 60 fps", 8},
      {R"("rate": "fast", "channels": [], "fps": "x")", "rendered 5.000 s: 240000 audio frames at 48000 Hz, 301 refreshes at 60 fps", 2},
      {R"("rate": 44100, "channels": 1, "seconds": 7.3, "fps": 50)", "rendered 7.300 s: 321930 audio frames at 44100 Hz, 366 refreshes at 50 fps", 1},
      {R"("rate": 22050, "seconds": 1.5, "fps": 59.94)", "rendered 1.500 s: 33075 audio frames at 22050 Hz, 90 refreshes at 59.94 fps", 2},
      {R"("rate": 384000, "channels": 8, "seconds": 0.25, "latency_ms": 5000)", "rendered 0.250 s: 96000 audio frames at 384000 Hz, 16 refreshes at 60 fps", 8},
  };
  const fs::path dir = work_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    write(dir / "s.json", std::string(R"({"program": {}, )") + c.settings + "}");
    const Outcome r = render(dir / "s.json", dir / "o.wav", dir / "o.json");
    ASSERT_EQ(r.code, 0) << r.err;
    // Only the beginning is compared; the count of blocks rendered again follows it and is left
    // open here.
    EXPECT_EQ(r.out.substr(0, std::strlen(c.line)), c.line);
    const Wav w = read_wav(dir / "o.wav");
    EXPECT_EQ(w.channels, c.channels);
    EXPECT_EQ(w.data, w.samples.size() * 4);
  }
}

TEST(RenderShow, PlayAtZeroShowsFromTheFirstSoundNotYetRendered) {
  const fs::path dir = work_dir();
  // kSilentClip is the inside of an object, so the braces are added around it here.
  write(dir / "s.json", std::string("{") + kSilentClip +
                            R"(, "commands": [{"at": 0, "cmd": "play", "target": {"kind": "playlist", "id": "P1"}}]})");
  const Outcome r = render(dir / "s.json", dir / "o.wav", dir / "o.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "effect play 0.000000 0.020000\n");
  const JsonValue log = read_log(dir / "o.json");
  ASSERT_EQ(log.items().size(), 301u);
  // 20 ms of sound are rendered ahead of the picture, so the clip starts at 0.02 s.
  EXPECT_EQ(log.at(0).get("layers").items().size(), 0u);
  EXPECT_EQ(log.at(1).get("layers").items().size(), 0u);
  // Refresh 1 is at 0.0167 s, still before the effect time; refresh 2 at 0.0333 s is the first one
  // past it and finds the clip 0.0133 s in.
  const JsonValue& first = log.at(2).get("layers");
  ASSERT_EQ(first.items().size(), 1u);
  EXPECT_EQ(first.at(0).at(0).as_string(), "m1");
  EXPECT_NEAR(first.at(0).at(1).number, 2 / 60.0 - 0.02, 1e-9);
  EXPECT_EQ(first.at(0).at(2).number, 1.0);
  // The last refresh is at 5 s, 4.98 s after the start and well within the clip's 10 s.
  EXPECT_NEAR(log.at(300).get("layers").at(0).at(1).number, 4.98, 1e-9);
}

// A WAV clip played at 0.5 s: its sound begins at exactly the frame of the printed effect time,
// whatever the latency and picture delay.
TEST(RenderShow, SoundStartsAtTheEffectTime) {
  struct Case {
    int latency_ms;
    int delay_ms;
    const char* effect;
    size_t first_frame;
  };
  // first_frame is the effect time x 48000, so 0.52 s gives 24960. A latency of 55 ms becomes a
  // lead of 60 ms. With a picture delay of 30 ms the effect comes 30 ms after the command, not 20
  // + 30.
  const Case cases[] = {
      {20, 0, "effect play 0.500000 0.520000\n", 24960},
      {0, 0, "effect play 0.500000 0.500000\n", 24000},
      {55, 0, "effect play 0.500000 0.560000\n", 26880},  // the sound is ahead by whole blocks
      {20, 30, "effect play 0.500000 0.530000\n", 25440}, // the picture is late: no lead
  };
  const fs::path dir = work_dir();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.effect);
    write(dir / "s.json",
          R"({"program": {"media": {"w": {"path": ")" + half_wav() +
              R"(", "duration": 3, "audio_only": true}}, "playlists": [{"id": "P", "items": [{"id": "a", "media": "w"}]}]},
              "seconds": 2, "latency_ms": )" +
              std::to_string(c.latency_ms) + R"(, "video_delay_ms": )" + std::to_string(c.delay_ms) +
              R"(, "commands": [{"at": 0.5, "cmd": "play", "target": {"kind": "playlist", "id": "P"}}]})");
    const Outcome r = render(dir / "s.json", dir / "o.wav", dir / "o.json");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.effect);
    const Wav w = read_wav(dir / "o.wav");
    ASSERT_EQ(w.frames(), 96000u);
    // The frame before the start must be silent and the one after it must sound. The starting
    // frame itself is left open, as is the level of the next 960 frames (20 ms), after which it
    // must hold at 0.5. The 3 s clip outlasts the 2 s render, so the level holds to the end.
    EXPECT_EQ(w.samples[(c.first_frame - 1) * 2], 0.0f);
    EXPECT_GT(w.samples[(c.first_frame + 1) * 2], 0.0f);
    for (size_t f = c.first_frame + 960; f < 96000; f += 97) {
      ASSERT_EQ(w.samples[f * 2], 0.5f) << f;
      ASSERT_EQ(w.samples[f * 2 + 1], 0.5f) << f;
    }
    // The clip is audio only: the log shows no picture.
    EXPECT_EQ(read_log(dir / "o.json").at(100).get("layers").items().size(), 0u);
  }
}

// Only a command that took effect gets an effect line; a refused one prints its error alone. A later
// command listed first holds back the ones after it.
TEST(RenderShow, EffectLinesOnlyForCommandsThatTookEffect) {
  const fs::path dir = work_dir();
  // Commands run in list order: pause at 0.7 and resume without a time wait behind the play at
  // 1.0, so both take effect at 1.02. The program command at 0.6 succeeds without printing a line,
  // and its empty program is why P1 no longer exists at 1.0. An unknown transport action such as
  // dance still gets an effect line.
  write(dir / "s.json", std::string("{") + kSilentClip + R"(, "seconds": 2, "commands": [
      {"at": 0, "cmd": "play", "when": "soon", "target": {"kind": "playlist", "id": "P1"}},
      {"at": 0.1, "cmd": "transport", "action": "next"},
      {"at": 0.2, "cmd": "play", "target": {"kind": "playlist", "id": "nope"}},
      {"at": 0.3, "cmd": "jump"},
      {"at": 0.4, "cmd": "transport", "action": "dance"},
      {"at": 0.5, "cmd": "program", "program": 7},
      {"at": 0.6, "cmd": "program", "program": {}},
      {"at": 1.0, "cmd": "play", "target": {"kind": "playlist", "id": "P1"}},
      {"at": 0.7, "cmd": "transport", "action": "pause"},
      {"cmd": "transport", "action": "resume"}]})");
  const Outcome r = render(dir / "s.json", dir / "o.wav", dir / "o.json");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find("rendered")),
            "ERROR: play at 0.000 s: bad when\n"
            "ERROR: transport at 0.100 s: Nothing is playing\n"
            "ERROR: play at 0.200 s: That playlist does not exist\n"
            "ERROR: jump at 0.300 s: unknown command jump\n"
            "effect dance 0.400000 0.420000\n"
            "ERROR: program at 0.500 s: the program is not an object\n"
            "ERROR: play at 1.000 s: That playlist does not exist\n"
            "effect pause 0.700000 1.020000\n"
            "effect resume 0.000000 1.020000\n");
}

TEST(RenderShow, FailuresExitTwoAndWriteNothingAfterThem) {
  struct Case {
    const char* name;
    const char* script;  // nullptr: no script file
    const char* wav;
    const char* log;
    const char* error;   // after "ERROR: "; a path is appended where the text ends in a blank
    bool wav_written;
  };
  // The last case needs 21600 * 384000 * 8 samples of four bytes, which is 265,420,800,000 bytes
  // or 247.2 GiB.
  const Case cases[] = {
      {"missing script", nullptr, "o.wav", "o.json", "cannot read ", false},
      {"not JSON", "{\"program\": ", "o.wav", "o.json", "the script is not JSON: ", false},
      {"no program", "{\"seconds\": 1}", "o.wav", "o.json", "the program is not an object", false},
      {"WAV in a missing folder", "{\"program\": {}}", "none/o.wav", "o.json", "cannot write ", false},
      {"log in a missing folder", "{\"program\": {}}", "o.wav", "none/o.json", "cannot write ", true},
      {"far too much sound", R"({"program": {}, "seconds": 21600, "rate": 384000, "channels": 8})", "o.wav",
       "o.json", "the render would hold 247.2 GiB of sound in memory, more than the 8 GiB allowed", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one test name and so one folder. Without a fresh one for each, the WAV left
    // by the case with the bad log path would make the next case fail.
    const fs::path dir = work_dir();
    if (c.script) write(dir / "s.json", c.script);
    const Outcome r = render(dir / "s.json", dir / c.wav, dir / c.log);
    EXPECT_EQ(r.code, 2);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind(std::string("ERROR: ") + c.error, 0), 0u) << r.err;
    EXPECT_EQ(r.err.back(), '\n');
    if (std::string(c.error) == "cannot write ") {
      // The WAV is written before the log. A bad log path therefore leaves a finished WAV behind,
      // while a bad WAV path leaves neither file.
      const fs::path failed = dir / (c.wav_written ? c.log : c.wav);
      EXPECT_EQ(r.err, "ERROR: cannot write " + failed.string() + "\n");
    }
    EXPECT_EQ(fs::exists(dir / c.wav), c.wav_written);
    EXPECT_FALSE(fs::exists(dir / c.log));
    EXPECT_EQ(r.out.find("rendered"), std::string::npos);
  }
}

#ifndef _WIN32
// A file that opens but cannot take the bytes (a full disk) is a failed write, not a render.
TEST(RenderShow, AFullDiskIsAFailedWrite) {
  // /dev/full can be opened, but writes to it fail for lack of space, so checking the open alone
  // would miss it.
  const fs::path dir = work_dir();
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  write(dir / "s.json", R"({"program": {}, "seconds": 1})");
  Outcome r = render(dir / "s.json", "/dev/full", dir / "o.json");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "ERROR: cannot write /dev/full\n");
  EXPECT_FALSE(fs::exists(dir / "o.json"));
  // The log of one second is short enough to sit in a stream buffer, so its failure may appear
  // only when that is flushed.
  r = render(dir / "s.json", dir / "o.wav", "/dev/full");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.err, "ERROR: cannot write /dev/full\n");
}
#endif
