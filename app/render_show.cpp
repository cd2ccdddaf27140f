// The offline renderer's core: reading the script, interleaving refreshes and sound blocks in simulated
// time, and writing the WAV file and the log.
#include "app/render_show.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "audio/mixer.h"
#include "base/error_line.h"
#include "show/program.h"
#include "show/program_player.h"

namespace {

// Script times get this added before they reach the player or the mixer. The log and the effect
// lines show script time without it.
constexpr double kStart = 1000.0;  // engine time of script time 0
// The whole sound is held in memory until the WAV file is written. A day-long render at the highest
// rate and channel count would want hundreds of GiB; a six-hour stereo render at 48 kHz fits.
constexpr double kMaxSoundBytes = 8.0 * 1024 * 1024 * 1024;
// With 1 ms of sleep between tries, a block waits at least about two seconds for its sounds before
// the last try is kept as it is.
constexpr int kMaxRendersAgain = 2000;

double clamp(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Settings {
  int rate = 48000;
  unsigned channels = 2;
  double fps = 60.0;
  double seconds = 5.0;
  double latency = 0.02;
  double video_delay = 0.0;
  double gain = 1.0;
};

// Values out of range are pulled to the nearest limit instead of being refused, and milliseconds
// become seconds: latency_ms 2500 is cut to 1000 and stored as 1.0. The gain alone is taken
// without limits.
Settings read_settings(const JsonValue& script) {
  Settings s;
  s.rate = static_cast<int>(std::clamp<long long>(script.get("rate").as_int(48000), 8000, 384000));
  s.channels = static_cast<unsigned>(std::clamp<long long>(script.get("channels").as_int(2), 1, 8));
  s.fps = clamp(number_or(script.get("fps"), 60.0), 1.0, 1000.0);
  // Six hours at most. That alone does not bound the memory, since 384000 Hz with 8 channels would
  // still need about 247 GiB, so render_show checks the product as well.
  s.seconds = clamp(number_or(script.get("seconds"), 5.0), 0.1, 21600.0);
  s.latency = clamp(number_or(script.get("latency_ms"), 20.0), 0.0, 1000.0) / 1000.0;
  s.video_delay = clamp(number_or(script.get("video_delay_ms"), 0.0), 0.0, 1000.0) / 1000.0;
  s.gain = number_or(script.get("gain"), 1.0);
  return s;
}

// Low byte first whatever the host's byte order, as WAV wants it. Bits above the lower 16 are
// dropped.
void put_u16(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
}

// The low half goes first: 0x12345678 is stored as 78 56 34 12.
void put_u32(unsigned char* p, uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

// A write is only done when the close succeeded too: buffered bytes may fail to reach the disk there.
bool write_wav(const NativePath& path, const float* samples, uint64_t count, int rate, unsigned channels) {
  FILE* f = open_native(path, "wb");
  if (!f) return false;
  // count is in samples over all channels, not frames, and each sample is a four-byte float.
  const uint64_t bytes = count * 4;
  unsigned char h[44] = {};
  std::copy_n("RIFF", 4, h);
  // The size fields have 32 bits, but a permitted render may exceed 4 GiB, so both are capped
  // instead of wrapping to a small number. The 36 is the part of the 44-byte header that follows
  // this field.
  put_u32(h + 4, static_cast<uint32_t>(std::min<uint64_t>(std::min<uint64_t>(bytes, 0xFFFFFFF0u) + 36, 0xFFFFFFFFu)));
  std::copy_n("WAVEfmt ", 8, h + 8);
  put_u32(h + 16, 16);
  // Format tag 3 means IEEE float and belongs with the 32 bits per sample below.
  put_u16(h + 20, 3);
  put_u16(h + 22, channels);
  put_u32(h + 24, static_cast<uint32_t>(rate));
  put_u32(h + 28, static_cast<uint32_t>(rate) * channels * 4);
  put_u16(h + 32, channels * 4);
  put_u16(h + 34, 32);
  std::copy_n("data", 4, h + 36);
  put_u32(h + 40, static_cast<uint32_t>(std::min<uint64_t>(bytes, 0xFFFFFFF0u)));
  bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
  if (ok && count > 0) ok = std::fwrite(samples, sizeof(float), count, f) == count;
  // fclose stands first in the condition so that the file is closed after a failed write too.
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

// An empty text is a success without any write and leaves an empty file. As in write_wav, the
// close decides as well.
bool write_text(const NativePath& path, const std::string& text) {
  FILE* f = open_native(path, "wb");
  if (!f) return false;
  bool ok = text.empty() || std::fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

bool read_file(const NativePath& path, std::string& out) {
  FILE* f = open_native(path, "rb");
  if (!f) return false;
  std::vector<char> piece(65536);
  size_t n;
  while ((n = std::fread(piece.data(), 1, piece.size(), f)) > 0) out.append(piece.data(), n);
  std::fclose(f);
  return true;
}

// Turns one command into one request to the player. The request is made at now; the command's own
// "at" serves only for the error line.
bool run_script_command(ProgramPlayer& player, const JsonValue& command, double now) {
  const std::string& cmd = command.get("cmd").as_string();
  const double at = number_or(command.get("at"), 0.0);
  std::string error;
  bool ok = true;
  if (cmd == "play") {
    When when = When::now;
    if (!parse_when(command.get("when").as_string(), when)) {
      ok = false;
      error = "bad when";
    } else {
      PlayTarget target;
      const JsonValue& t = command.get("target");
      target.kind = target_kind_of(t.get("kind").as_string());
      target.id = t.get("id").as_string();
      target.item = t.get("item").as_string();
      const JsonValue& tv = command.get("transition");
      Transition transition;
      if (tv.kind == JsonKind::object) transition = parse_transition(tv);
      // A null transition tells the player that the script gave none, which differs from passing a
      // default-made one.
      ok = player.request_switch(target, when, tv.kind == JsonKind::object ? &transition : nullptr, now, error, "");
    }
  } else if (cmd == "transport") {
    const std::string& action = command.get("action").as_string();
    if (action == "pause") {
      player.request_pause(now);
    } else if (action == "resume") {
      player.request_resume(now);
    } else if (action == "stop") {
      player.request_stop(now);
    } else if (action == "black") {
      player.request_black(number_or(command.get("fade_ms"), 0.0) / 1000.0, now);
    } else if (action == "next") {
      ok = player.request_next(now, error, nullptr);
    } else if (action == "previous") {
      ok = player.request_previous(now, error, nullptr);
    }
  } else if (cmd == "program") {
    // Parsed into a local program first, so that a faulty one leaves the player's present program
    // in place.
    Program program;
    ok = parse_program(command.get("program"), program, error);
    if (ok) player.set_program(program, -1.0);
  } else {
    ok = false;
    error = "unknown command " + cmd;
  }
  if (!ok) std::printf("ERROR: %s at %.3f s: %s\n", cmd.c_str(), at, error.c_str());
  return ok;
}

int render_show(const NativePath& script_path, const NativePath& wav_path, const NativePath& log_path) {
  std::string text;
  if (!read_file(script_path, text)) return print_error("cannot read %s", native_to_utf8(script_path).c_str());
  JsonValue script;
  std::string error;
  if (!json_parse(text, script, error)) return print_error("the script is not JSON: %s", error.c_str());
  Program program;
  if (!parse_program(script.get("program"), program, error)) return print_error("%s", error.c_str());

  const Settings s = read_settings(script);
  // The frame count comes from the length itself, so S seconds give exactly rate x S frames.
  const uint64_t total_frames = static_cast<uint64_t>(std::ceil(s.seconds * s.rate - 1e-6));
  // Computed as a double and checked before anything is allocated. Five seconds of stereo at 48000
  // Hz give 240000 x 2 x 4 = 1920000 bytes.
  const double sound_bytes = static_cast<double>(total_frames) * s.channels * sizeof(float);
  if (sound_bytes > kMaxSoundBytes)
    return print_error("the render would hold %.1f GiB of sound in memory, more than the %.0f GiB allowed: "
                       "lower \"seconds\", \"rate\" or \"channels\"",
                       sound_bytes / (1024.0 * 1024 * 1024), kMaxSoundBytes / (1024.0 * 1024 * 1024));
  const uint64_t total_samples = total_frames * s.channels;
  // nothrow turns a failed allocation into an error line. The floats start uninitialised, so the
  // loop below must fill every one before the file is written; it leaves only once frames_written
  // has reached total_frames.
  std::unique_ptr<float[]> sound(new (std::nothrow) float[total_samples]);
  if (!sound) return print_error("cannot get %.1f GiB of memory for the sound", sound_bytes / (1024.0 * 1024 * 1024));

  // An object is counted by its members but holds no command objects: each member is an empty command.
  std::vector<JsonValue> commands;
  const JsonValue& list = script.get("commands");
  if (list.kind == JsonKind::array) commands = list.children;
  if (list.kind == JsonKind::object) commands.resize(list.children.size());

  ProgramPlayer player;
  player.set_program(program, -1.0);
  player.set_command_lead(s.latency);
  Mixer mixer;
  mixer.set_gain(s.gain);

  // Ten milliseconds, rounded down to whole frames: 480 at 48000 Hz, 220 at 22050 Hz. Because of
  // that rounding, block times are computed from frames and not in steps of 10 ms.
  const unsigned block = static_cast<unsigned>(s.rate / 100);
  std::vector<float> block_buffer(static_cast<size_t>(block) * s.channels);
  uint64_t frames_written = 0;
  uint64_t blocks = 0;  // blocks rendered; the next one starts at script time blocks x block / rate
  long long refreshes = 0;
  long long rendered_again = 0;
  size_t next_command = 0;
  std::string log = "[";
  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;

  // Each pass does one refresh or one sound block, whichever is due. With 60 fps, 20 ms latency
  // and 48000 Hz, blocks 0 and 1 come first, then refresh 0 once audio_s is 0.02; refresh 1 at
  // 0.0167 needs audio_s of 0.0367 and so waits for blocks 2 and 3.
  for (;;) {
    const double audio_s = static_cast<double>(blocks * block) / s.rate;  // script time of the next block
    const double refresh_s = static_cast<double>(refreshes) / s.fps;
    const bool audio_done = frames_written >= total_frames;
    // Both ends count: 5 s at 60 fps give 301 refreshes, 0 to 300. The tolerance keeps rounding
    // from losing the last one.
    const bool refresh_left = refresh_s <= s.seconds + 1e-9;
    // Sound has to run ahead of the picture by the latency. Once all sound is rendered, the
    // remaining refreshes follow without that condition.
    if (refresh_left && (audio_done || audio_s - s.latency >= refresh_s - 1e-9)) {
      const double t = refresh_s + s.video_delay;  // picture time, script seconds
      const double picture = kStart + t;
      // Sound already rendered past the picture: a command issued now takes effect with the first
      // sound not yet rendered, so picture and sound change together.
      const double lead = std::max(0.0, audio_s - t);
      // At refresh 1 of the example above, audio_s is 0.04 and t is 0.0167, so the lead is 0.0233
      // and the effect line prints 0.04. A video delay past the rendered sound gives a lead of 0.
      player.set_command_lead(lead);
      while (next_command < commands.size()) {
        const JsonValue& c = commands[next_command];
        const JsonValue& at = c.get("at");
        // Commands run in list order: one that is not due yet holds back those after it, even if
        // their times are earlier. A command without a numeric time is due at once.
        if (at.kind == JsonKind::number && !(at.number + kStart <= kStart + refresh_s + 1e-9)) break;
        // Advanced before the command runs, so a failing one is reported once and not tried again
        // at the next refresh.
        ++next_command;
        if (!run_script_command(player, c, picture)) continue;
        const std::string& cmd = c.get("cmd").as_string();
        if (cmd == "program") continue;
        const std::string& name = cmd == "transport" ? c.get("action").as_string() : cmd;
        std::printf("effect %s %.6f %.6f\n", name.c_str(), number_or(at, 0.0), lead + t);
      }
      float master = 1.0f;
      pictures.clear();
      preloads.clear();
      // Runs after the commands, so that this refresh already shows them, and before the audio
      // plan, which the sound blocks up to the next refresh are mixed with.
      player.step_frame(picture, pictures, master, preloads);
      AudioPlan plan;
      player.build_audio_plan(picture, plan);
      mixer.set_single_plan(plan);
      for (const std::string& m : player.take_messages()) std::printf("ERROR: %s\n", m.c_str());

      JsonValue entry = JsonValue::make_object();
      entry.set("t", JsonValue::make_number(t));
      entry.set("master", JsonValue::make_number(master));
      JsonValue layers = JsonValue::make_array();
      for (const Picture& p : pictures) {
        JsonValue one = JsonValue::make_array();
        one.push(JsonValue::make_string(p.media));
        one.push(JsonValue::make_number(p.position));
        one.push(JsonValue::make_number(p.opacity));
        layers.push(std::move(one));
      }
      entry.set("layers", std::move(layers));
      if (refreshes > 0) log += ',';
      entry.dump(log);
      ++refreshes;
    } else if (!audio_done) {
      const double t_audio = kStart + audio_s;
      // A starved count that did not move during the render means that no sound was missing.
      // Otherwise the same block is rendered again for the same time, overwriting the buffer.
      for (int again = 0;; ++again) {
        const uint64_t starved = mixer.starved.load();
        mixer.render(t_audio, s.rate, s.channels, block, block_buffer.data(), "card");
        if (mixer.starved.load() == starved || again == kMaxRendersAgain) break;
        // A sound is still loading; the loader was woken, give it a moment and render the block again.
        ++rendered_again;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      for (const std::string& e : mixer.take_errors()) std::printf("ERROR: %s\n", e.c_str());
      // The last block may be cut: 0.1 s at 22050 Hz is 2205 frames, ten blocks of 220 and then 5
      // frames.
      const uint64_t n = std::min<uint64_t>(block, total_frames - frames_written);
      std::copy_n(block_buffer.data(), n * s.channels, sound.get() + frames_written * s.channels);
      frames_written += n;
      ++blocks;
    } else {
      break;
    }
  }
  log += ']';

  // The WAV file is written first, so it remains on disk when only the log fails.
  if (!write_wav(wav_path, sound.get(), total_samples, s.rate, s.channels))
    return print_error("cannot write %s", native_to_utf8(wav_path).c_str());
  if (!write_text(log_path, log)) return print_error("cannot write %s", native_to_utf8(log_path).c_str());
  std::printf("rendered %.3f s: %zu audio frames at %u Hz, %lld refreshes at %g fps, %lld blocks rendered again\n",
              s.seconds, static_cast<size_t>(frames_written), static_cast<unsigned>(s.rate), refreshes, s.fps,
              rendered_again);
  std::fflush(stdout);
  return 0;
}
