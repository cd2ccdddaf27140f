/*
 * Plays one or two movies on monitors, windows or off-screen targets until the time is up, the
 * clip ends or the message pump says stop. run_play opens the GPU, decks, thread pool and outputs
 * in that order, shows the first frames and only then starts the clock. Each turn waits on the
 * first output, turns the time into a frame number per deck, draws the decks to every output and
 * presents them all. DeckStats and PlayRun gather the counts and timings along the way, and the
 * summary, benchmark line and exit code are made from them.
 */
#include "app/play_win.h"

#include <windows.h>

#include <avrt.h>
#include <psapi.h>
#include <timeapi.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "app/one_shot_tools_win.h"
#include "app/play_math.h"
#include "show/json.h"
#include "base/clock.h"
#include "base/error_line.h"
#include "video/deck_draw_win.h"
#include "video/deck_win.h"
#include "video/gpu_win.h"
#include "video/output_win.h"
#include "video/thread_pool.h"

namespace {

// Sums kernel and user time over all threads of the process, so it can grow faster than the wall
// clock. A failed query counts as 0.
double process_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0.0;
  auto seconds = [](const FILETIME& t) {
    // FILETIME holds a 64-bit count of 100 ns units in two halves, hence the shift and the
    // division by 1e7.
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

double deck_rate(const Deck& deck) {
  // A track with a zero denominator is played at 25 fps instead of dividing by zero; 30000/1001
  // gives about 29.97.
  return deck.track.fps_den == 0 ? 25.0 : static_cast<double>(deck.track.fps_num) / deck.track.fps_den;
}

// "{" and the fields already written, then the percentiles of two lists of timings; still open.
std::string json_with_timings(const char* fields, const char* first, const std::vector<float>& first_ms,
                              const char* second, const std::vector<float>& second_ms) {
  std::string out = "{";
  out += fields;
  percentile_json(out, first, first_ms);
  out += ", ";
  percentile_json(out, second, second_ms);
  return out;
}

// Builds one complete object. The fixed fields end in a comma and a space because the timings
// follow directly, and the closing brace is added here since json_with_timings leaves it open.
std::string deck_stats_json(const char* label, const Deck& deck, const DeckStats& s, double seconds) {
  char text[512];
  std::snprintf(text, sizeof text,
                "\"deck\": \"%s\", \"fourcc\": \"%s\", \"size\": \"%ux%u\", \"fps\": %.3f, \"shown\": %ld, "
                "\"skipped\": %ld, \"late\": %ld, \"failed\": %ld, \"read_mb_s\": %.1f, ",
                label, json_escape(deck.track.fourcc).c_str(), deck.track.width, deck.track.height, deck_rate(deck),
                static_cast<long>(s.shown), static_cast<long>(s.skipped), static_cast<long>(s.late),
                static_cast<long>(s.failed), seconds > 0.0 ? static_cast<double>(s.bytes_read) / seconds / 1e6 : 0.0);
  return json_with_timings(text, "decode_ms", s.decode_ms, "upload_ms", s.upload_ms) + "}";
}

// Joins the "Playback" task class and a 1 ms timer period for the whole run; undone on every way out.
struct PlaybackPriority {
  PlaybackPriority() {
    // The 1 ms period lets the Sleep(1) waits last about that long. Each timeBeginPeriod must be
    // matched by a timeEndPeriod with the same value, which the destructor sees to.
    timeBeginPeriod(1);
    DWORD index = 0;
    task = AvSetMmThreadCharacteristicsW(L"Playback", &index);
  }
  ~PlaybackPriority() {
    // The task handle is null when joining the class failed; playback then goes on at normal
    // priority and there is nothing to revert.
    if (task) AvRevertMmThreadCharacteristics(task);
    timeEndPeriod(1);
  }
  HANDLE task = nullptr;
};

void draw_deck(Gpu& gpu, const Deck& deck, const Output& out, float opacity, bool point) {
  PictureLook look;
  look.opacity = opacity;
  look.point = point;
  draw_deck_picture(gpu, deck, static_cast<uint32_t>(out.width), static_cast<uint32_t>(out.height), look);
}

// Deck A, and deck B cross-faded over it when one is named, with what they have shown so far.
struct PlayDecks {
  Deck a;
  // Null when no second deck is named; the code below tests this pointer, not the option.
  std::unique_ptr<Deck> b;
  DeckStats stats_a, stats_b;
  int32_t frames_a = 1;
  double rate_a = 25.0;
  int32_t frames_b = 1;
  double rate_b = 25.0;
  int32_t start_b = 0;  // deck B's frame at play time 0
};

bool open_decks(Gpu& gpu, const PlayOptions& o, PlayDecks& decks, std::string& error) {
  if (!decks.a.open(gpu, o.deck_a, error)) return false;
  if (!o.deck_b.empty()) {
    decks.b = std::make_unique<Deck>();
    if (!decks.b->open(gpu, o.deck_b, error)) {
      error = "deck B: " + error;
      return false;
    }
  }
  // Every deck that opened has at least one frame: an empty movie is refused by its reader.
  decks.frames_a = decks.a.frame_count();
  decks.rate_a = deck_rate(decks.a);
  if (decks.b) {
    decks.frames_b = decks.b->frame_count();
    decks.rate_b = deck_rate(*decks.b);
    // Clamped while still a double, because converting a value outside the int64_t range is
    // undefined.
    const double wanted = std::clamp(std::floor(o.start_b * decks.rate_b), -1e15, 1e15);
    // Wraps the start into the clip, negative starts included: at 25 fps with 100 frames, -1 s is
    // frame -25, which becomes 75, and 5 s is frame 125, which becomes 25. The added frame count
    // is needed because % keeps the sign of its left side.
    decks.start_b = static_cast<int32_t>((static_cast<int64_t>(wanted) % decks.frames_b + decks.frames_b) %
                                         decks.frames_b);
  }
  return true;
}

using Outputs = std::vector<std::unique_ptr<Output>>;

bool open_offscreens(Gpu& gpu, const PlayOptions& o, Outputs& outputs, std::string& error) {
  for (size_t i = 0; i < o.offscreens.size(); ++i) {
    const OffscreenSize& s = o.offscreens[i];
    auto out = std::make_unique<Output>();
    // The first output is opened with 1 and the others with 0, in all three openers; it is also
    // the one run_play waits on.
    if (!open_offscreen_output(gpu, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height), s.hz,
                               i == 0 ? 1 : 0, "offscreen " + std::to_string(i), *out, error))
      return false;
    outputs.push_back(std::move(out));
  }
  return true;
}

bool open_windows(Gpu& gpu, const PlayOptions& o, Outputs& outputs, std::string& error) {
  int32_t x = 60;
  for (size_t i = 0; i < o.windows.size(); ++i) {
    const WindowSize& s = o.windows[i];
    ScreenRect rect{x, 80, x + s.width, 80 + s.height};
    // Windows stand side by side with a gap of 40: after one 800 wide at x = 60, the next starts
    // at 900.
    x += s.width + 40;
    auto out = std::make_unique<Output>();
    if (!open_window_output(gpu, rect, false, i == 0 ? 1 : 0, o.waitable, "window " + std::to_string(i), *out,
                            error))
      return false;
    outputs.push_back(std::move(out));
  }
  return true;
}

// Full-screen on the monitors asked for; without any, on the first monitor that is not the primary.
bool open_monitors(Gpu& gpu, const PlayOptions& o, Outputs& outputs, std::string& error) {
  std::vector<MonitorEntry> monitors = list_monitors();
  std::vector<int32_t> wanted = o.monitors;
  if (wanted.empty()) {
    // Monitor 0 stays the choice when no other than the primary is found.
    int32_t pick = 0;
    for (size_t i = 0; i < monitors.size(); ++i) {
      if (!monitors[i].primary) {
        pick = static_cast<int32_t>(i);
        break;
      }
    }
    wanted.push_back(pick);
  }
  for (size_t i = 0; i < wanted.size(); ++i) {
    int32_t m = wanted[i];
    // The negative test must come first, since the cast to size_t would turn -1 into a huge index.
    if (m < 0 || static_cast<size_t>(m) >= monitors.size()) {
      error = "monitor " + std::to_string(m) + " does not exist (see --list-monitors)";
      return false;
    }
    auto out = std::make_unique<Output>();
    if (!open_window_output(gpu, monitors[m].rect, true, i == 0 ? 1 : 0, o.waitable, "monitor " + std::to_string(m),
                            *out, error))
      return false;
    outputs.push_back(std::move(out));
  }
  return true;
}

// Shows each deck's first frame, waiting up to 5 seconds for them to decode.
void show_first_frames(Gpu& gpu, const PlayOptions& o, PlayDecks& decks, ThreadPool& pool) {
  // Running out of time is not an error: playback then starts without the missing frame, and later
  // turns ask for their own frames.
  const double until = now_seconds() + 5.0;
  // Without a deck B its half counts as done, so the loop waits for deck A alone.
  bool shown_a = false, shown_b = !decks.b;
  while (!(shown_a && shown_b) && now_seconds() < until) {
    decks.a.schedule(0, o.ahead, o.loop, pool);
    if (!shown_a) shown_a = decks.a.show_frame(gpu, 0, &decks.stats_a);
    if (decks.b) {
      // Deck B is scheduled as looping whatever --loop says, matching the wrap in show_frames_at.
      decks.b->schedule(decks.start_b, o.ahead, true, pool);
      if (!shown_b) shown_b = decks.b->show_frame(gpu, decks.start_b, &decks.stats_b);
    }
    Sleep(1);
  }
}

// Play time: seconds since the start that stand still while playback is paused.
class PlayTime {
 public:
  explicit PlayTime(double start) : start_(start) {}
  // Changes state on each switch between playing and paused, so it must see every turn's time in
  // order. Started at 100, paused at 110 and resumed at 115, it gives 10 throughout the pause and
  // 15 at time 120.
  double at(double now, bool paused) {
    if (paused && !paused_) pause_start_ = now;
    if (!paused && paused_) paused_total_ += now - pause_start_;
    paused_ = paused;
    return (paused_ ? pause_start_ : now) - start_ - paused_total_;
  }

 private:
  double start_;
  double pause_start_ = 0.0;
  double paused_total_ = 0.0;
  bool paused_ = false;
};

// Makes each deck's frame for play time t current and decodes ahead of it. True once deck A, not
// looping, has reached its last frame.
bool show_frames_at(Gpu& gpu, const PlayOptions& o, double t, PlayDecks& decks, ThreadPool& pool) {
  bool last_turn = false;
  // The small addition keeps a product such as 49.9999999 from falling back to frame 49 when 50 is
  // due.
  int64_t f = std::max<int64_t>(0, static_cast<int64_t>(std::floor(decks.rate_a * t + 1e-6)));
  if (o.loop) {
    f %= decks.frames_a;
  } else if (f >= decks.frames_a) {
    // Holds the last frame instead of running past it. The caller still draws and presents this
    // turn before it stops.
    f = decks.frames_a - 1;
    last_turn = true;
  }
  decks.a.schedule(static_cast<int32_t>(f), o.ahead, o.loop, pool);
  // A false result means the wanted frame could not be shown this turn, which counts as late;
  // playback does not wait for it, as time sets the next frame.
  if (!decks.a.show_frame(gpu, static_cast<int32_t>(f), &decks.stats_a)) ++decks.stats_a.late;
  if (decks.b) {
    // The start frame goes back to seconds so that both decks share t. With start frame 75, 25 fps
    // and 100 frames, t = 2 gives 5 s, frame 125 and so frame 25.
    const double time_b = decks.start_b / decks.rate_b + t;
    int64_t fb =
        std::max<int64_t>(0, static_cast<int64_t>(std::floor(time_b * decks.rate_b + 1e-6))) % decks.frames_b;
    decks.b->schedule(static_cast<int32_t>(fb), o.ahead, true, pool);
    if (!decks.b->show_frame(gpu, static_cast<int32_t>(fb), &decks.stats_b)) ++decks.stats_b.late;
  }
  return last_turn;
}

void draw_outputs(Gpu& gpu, const PlayOptions& o, const PlayDecks& decks, float opacity_b, Outputs& outputs) {
  for (auto& out : outputs) {
    gpu.begin_target(out->target_view.get(), static_cast<uint32_t>(out->width), static_cast<uint32_t>(out->height), 1.0f);
    // Drawing order is layering order: the checker lies below deck A, and deck B goes on last to
    // fade over both.
    if (o.checker) {
      DrawItem checker;
      checker.mode = MODE_CHECKER;
      gpu.draw(checker);
    }
    draw_deck(gpu, decks.a, *out, 1.0f, o.point);
    if (decks.b) draw_deck(gpu, *decks.b, *out, opacity_b, o.point);
  }
}

void print_deck_errors(PlayDecks& decks) {
  // Deck errors are printed without ending playback; the pointer for deck B may be null, hence the
  // test below.
  for (Deck* d : {&decks.a, decks.b.get()}) {
    if (!d) continue;
    std::string e = d->take_error();
    if (!e.empty()) std::fprintf(stderr, "ERROR: %s\n", e.c_str());
  }
}

// The "stats" line of --stats, once a second: refreshes and frames per second since the last one.
class StatsLine {
 public:
  // Takes the count of frames already shown before the start, so the first line does not include
  // them in its rate.
  StatsLine(double start, int32_t shown) : start_(start), last_(start), shown_at_last_(shown) {}
  void refreshed(double now, const DeckStats& s) {
    ++refreshes_;
    if (now - last_ < 1.0) return;
    // Rates are divided by the real interval, which is at least a second: 60 refreshes in 1.2 s
    // print as 50.0. The skipped and late counts and the percentiles are not reset here.
    const double d = now - last_;
    std::printf("stats t=%.1f refresh=%.1f frames=%.1f skipped=%ld late=%ld decode_p99=%.2fms upload_p99=%.2fms\n",
                now - start_, refreshes_ / d, (s.shown - shown_at_last_) / d, static_cast<long>(s.skipped),
                static_cast<long>(s.late), percentile(s.decode_ms, 0.99), percentile(s.upload_ms, 0.99));
    std::fflush(stdout);
    refreshes_ = 0;
    last_ = now;
    shown_at_last_ = s.shown;
  }

 private:
  double start_;
  double last_;
  int32_t shown_at_last_;
  long refreshes_ = 0;
};

// What the run measured, for the summary and the benchmark line.
struct PlayRun {
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  // Counts turns of the loop, not single outputs: 60 turns on three outputs make 60.
  long presented = 0;
  // One entry per turn: frame_ms runs from the end of the wait until the draws are issued,
  // present_ms covers presenting to all outputs.
  std::vector<float> frame_ms, present_ms;
};

long failed_frames(const PlayDecks& decks) {
  return static_cast<long>(decks.stats_a.failed) + static_cast<long>(decks.stats_b.failed);
}

// Describes deck A, except that the failed count adds both decks, the same sum that decides the
// exit code.
void print_summary(const PlayRun& run, const PlayDecks& decks) {
  const DeckStats& a = decks.stats_a;
  double load_avg = 0.0, load_max = 0.0;
  // Without any decoded frame both load figures stay 0, which avoids a division by zero and
  // reading the maximum of an empty list.
  if (!a.decode_ms.empty()) {
    for (float v : a.decode_ms) load_avg += v;
    load_avg /= static_cast<double>(a.decode_ms.size());
    load_max = *std::max_element(a.decode_ms.begin(), a.decode_ms.end());
  }
  std::printf("SUMMARY presented=%ld loaded=%ld skipped=%ld late=%ld failed=%ld load_avg=%.2fms load_max=%.2fms "
              "seconds=%.2f\n",
              run.presented, static_cast<long>(a.shown), static_cast<long>(a.skipped), static_cast<long>(a.late),
              failed_frames(decks), load_avg, load_max, run.seconds);
}

void print_bench(const PlayRun& run, const PlayOptions& o, const Gpu& gpu, const ThreadPool& pool,
                 const Outputs& outputs, const PlayDecks& decks) {
  const unsigned int hw = std::thread::hardware_concurrency();
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  const double peak_mb = K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)
                             ? static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0)
                             : 0.0;
  double cores = 0.0, refresh_hz = 0.0, cpu_percent = 0.0;
  if (run.seconds > 0.0) {
    cores = run.cpu_seconds / run.seconds;
    refresh_hz = run.presented / run.seconds;
    // Two cores' worth of work on 8 hardware threads is 25 percent. hw may be 0 when unknown and
    // then counts as 1.
    cpu_percent = cores / std::max(hw, 1u) * 100.0;
  }
  char text[512];
  std::snprintf(text, sizeof text,
                "\"gpu\": \"%s\", \"threads\": %u, \"ahead\": %d, \"outputs\": %zu, \"offscreen\": %s, "
                "\"seconds\": %.3f, \"refreshes\": %ld, \"refresh_hz\": %.2f, \"cpu_percent\": %.2f, "
                "\"cpu_cores_used\": %.3f, \"peak_working_set_mb\": %.1f, ",
                json_escape(gpu.name).c_str(), static_cast<unsigned>(pool.worker_count()), o.ahead, outputs.size(),
                outputs[0]->offscreen ? "true" : "false", run.seconds, run.presented, refresh_hz, cpu_percent, cores,
                peak_mb);
  // The object stays open here; the output sizes and decks are appended and the last "]}" closes
  // it.
  std::string bench = json_with_timings(text, "frame_ms", run.frame_ms, "present_ms", run.present_ms);
  bench += ", \"output_sizes\": [";
  for (size_t i = 0; i < outputs.size(); ++i) {
    char size[64];
    std::snprintf(size, sizeof size, "%s\"%ux%u\"", i ? ", " : "", static_cast<unsigned>(outputs[i]->width),
                  static_cast<unsigned>(outputs[i]->height));
    bench += size;
  }
  bench += "], \"decks\": [";
  bench += deck_stats_json("A", decks.a, decks.stats_a, run.seconds);
  if (decks.b) {
    bench += ", ";
    bench += deck_stats_json("B", *decks.b, decks.stats_b, run.seconds);
  }
  bench += "]}";
  std::printf("BENCH %s\n", bench.c_str());
}

}  // namespace

int run_play(const PlayOptions& o) {
  // Declared first so that it is undone last, after the outputs, pool and decks are gone.
  PlaybackPriority priority;
  Gpu gpu;
  std::string error;
  if (!gpu.open(error)) return print_error("%s", error.c_str());
  PlayDecks decks;
  if (!open_decks(gpu, o, decks, error)) return print_error("%s", error.c_str());
  // Declared after the decks so that it is joined before they go: no decode task outlives its deck.
  ThreadPool pool(o.threads > 0 ? static_cast<unsigned int>(o.threads) : automatic_decode_threads());

  Outputs outputs;
  // Off-screen sizes win over windows, and windows over monitors; the kinds are not mixed in one
  // run.
  const bool on_monitors = o.offscreens.empty() && o.windows.empty();
  const bool opened = !o.offscreens.empty() ? open_offscreens(gpu, o, outputs, error)
                      : !o.windows.empty()  ? open_windows(gpu, o, outputs, error)
                                            : open_monitors(gpu, o, outputs, error);
  if (!opened) return print_error("%s", error.c_str());
  // ShowCursor keeps a counter, so this call is paired with the one after the loop.
  if (on_monitors) ShowCursor(FALSE);

  show_first_frames(gpu, o, decks, pool);
  std::printf("playing %s %ux%u %ld frames at %.3f fps%s on %zu output(s), %u decode threads, GPU %s\n",
              decks.a.track.fourcc.c_str(), decks.a.track.width, decks.a.track.height,
              static_cast<long>(decks.frames_a), decks.rate_a, decks.b ? " + deck B" : "", outputs.size(),
              static_cast<unsigned>(pool.worker_count()), gpu.name.c_str());
  std::fflush(stdout);

  // The clocks start after the first frames, so their decoding is not part of the measured run.
  const double t0 = now_seconds();
  const double cpu0 = process_cpu_seconds();
  PlayTime play_time(t0);
  StatsLine stats_line(t0, decks.stats_a.shown);
  PlayRun run;
  for (;;) {
    if (!pump_window_messages()) break;
    // Only the first output sets the pace; waiting on each in turn would add their delays
    // together.
    outputs[0]->wait_turn();
    const double now = now_seconds();
    // One time serves both decks and the cross-fade, so a pause holds the frames and the opacity
    // together.
    const double t = play_time.at(now, playback_paused());
    const bool last_turn = show_frames_at(gpu, o, t, decks, pool);
    draw_outputs(gpu, o, decks, decks.b ? crossfade_opacity(t, o.xfade) : 0.0f, outputs);
    const double t_draw = now_seconds();
    for (auto& out : outputs) gpu.present(*out);
    const double t_present = now_seconds();
    run.frame_ms.push_back(static_cast<float>((t_draw - now) * 1000.0));
    run.present_ms.push_back(static_cast<float>((t_present - t_draw) * 1000.0));

    print_deck_errors(decks);
    const double now2 = now_seconds();
    if (o.stats) stats_line.refreshed(now2, decks.stats_a);
    ++run.presented;
    // Tested at the end of the turn so that the last frame is presented first. The limit is wall
    // time, so pauses use it up, and 0 means no limit.
    if ((o.seconds > 0.0 && now2 - t0 >= o.seconds) || last_turn) break;
  }

  run.seconds = now_seconds() - t0;
  run.cpu_seconds = process_cpu_seconds() - cpu0;
  if (on_monitors) ShowCursor(TRUE);
  print_summary(run, decks);
  if (o.bench) print_bench(run, o, gpu, pool, outputs, decks);
  std::fflush(stdout);
  return failed_frames(decks) != 0 ? 1 : 0;
}
