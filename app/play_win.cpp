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
#include "video/deck_win.h"
#include "video/draw_math.h"
#include "video/gpu_win.h"
#include "video/output_win.h"
#include "video/thread_pool.h"

namespace {

double process_cpu_seconds() {
  FILETIME created, ended, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user)) return 0.0;
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

double deck_rate(const Deck& deck) {
  return deck.track.fps_den == 0 ? 25.0 : static_cast<double>(deck.track.fps_num) / deck.track.fps_den;
}

std::string deck_stats_json(const char* label, const Deck& deck, const DeckStats& s, double seconds) {
  char text[512];
  std::snprintf(text, sizeof text,
                "\"deck\": \"%s\", \"fourcc\": \"%s\", \"size\": \"%ux%u\", \"fps\": %.3f, \"shown\": %ld, "
                "\"skipped\": %ld, \"late\": %ld, \"failed\": %ld, \"read_mb_s\": %.1f, ",
                label, json_escape(deck.track.fourcc).c_str(), deck.track.width, deck.track.height, deck_rate(deck),
                static_cast<long>(s.shown), static_cast<long>(s.skipped), static_cast<long>(s.late),
                static_cast<long>(s.failed), seconds > 0.0 ? static_cast<double>(s.bytes_read) / seconds / 1e6 : 0.0);
  std::string out = "{";
  out += text;
  percentile_json(out, "decode_ms", s.decode_ms);
  out += ", ";
  percentile_json(out, "upload_ms", s.upload_ms);
  out += "}";
  return out;
}

// Joins the "Playback" task class and a 1 ms timer period for the whole run; undone on every way out.
struct PlaybackPriority {
  PlaybackPriority() {
    timeBeginPeriod(1);
    DWORD index = 0;
    task = AvSetMmThreadCharacteristicsW(L"Playback", &index);
  }
  ~PlaybackPriority() {
    if (task) AvRevertMmThreadCharacteristics(task);
    timeEndPeriod(1);
  }
  HANDLE task = nullptr;
};

void draw_deck(Gpu& gpu, const Deck& deck, const Output& out, float opacity, bool point) {
  Float4 rect = fit_rect(deck.track.width, deck.track.height, static_cast<uint32_t>(out.width),
                         static_cast<uint32_t>(out.height));
  for (const DrawItem& item : deck.draw_items(rect, opacity, point, true)) gpu.draw(item);
}

}  // namespace

int run_play(const PlayOptions& o) {
  PlaybackPriority priority;
  Gpu gpu;
  std::string error;
  if (!gpu.open(error)) return print_error("%s", error.c_str());
  Deck deck_a;
  if (!deck_a.open(gpu, o.deck_a, error)) return print_error("%s", error.c_str());
  std::unique_ptr<Deck> deck_b;
  if (!o.deck_b.empty()) {
    deck_b = std::make_unique<Deck>();
    if (!deck_b->open(gpu, o.deck_b, error)) return print_error("deck B: %s", error.c_str());
  }
  // Declared after the decks so that it is joined before they go: no decode task outlives its deck.
  ThreadPool pool(o.threads > 0 ? static_cast<unsigned int>(o.threads) : automatic_decode_threads());

  std::vector<std::unique_ptr<Output>> outputs;
  bool cursor_hidden = false;
  if (!o.offscreens.empty()) {
    for (size_t i = 0; i < o.offscreens.size(); ++i) {
      const OffscreenSize& s = o.offscreens[i];
      auto out = std::make_unique<Output>();
      if (!open_offscreen_output(gpu, static_cast<uint32_t>(s.width), static_cast<uint32_t>(s.height), s.hz,
                                 i == 0 ? 1 : 0, "offscreen " + std::to_string(i), *out, error))
        return print_error("%s", error.c_str());
      outputs.push_back(std::move(out));
    }
  } else if (!o.windows.empty()) {
    int32_t x = 60;
    for (size_t i = 0; i < o.windows.size(); ++i) {
      const WindowSize& s = o.windows[i];
      ScreenRect rect{x, 80, x + s.width, 80 + s.height};
      x += s.width + 40;
      auto out = std::make_unique<Output>();
      if (!open_window_output(gpu, rect, false, i == 0 ? 1 : 0, o.waitable, "window " + std::to_string(i), *out,
                              error))
        return print_error("%s", error.c_str());
      outputs.push_back(std::move(out));
    }
  } else {
    std::vector<MonitorEntry> monitors = list_monitors();
    std::vector<int32_t> wanted = o.monitors;
    if (wanted.empty()) {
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
      if (m < 0 || static_cast<size_t>(m) >= monitors.size())
        return print_error("monitor %d does not exist (see --list-monitors)", m);
      auto out = std::make_unique<Output>();
      if (!open_window_output(gpu, monitors[m].rect, true, i == 0 ? 1 : 0, o.waitable,
                              "monitor " + std::to_string(m), *out, error))
        return print_error("%s", error.c_str());
      outputs.push_back(std::move(out));
    }
    ShowCursor(FALSE);
    cursor_hidden = true;
  }

  // Every deck that opened has at least one frame: an empty movie is refused by its reader.
  const int32_t frames_a = deck_a.frame_count();
  const double rate_a = deck_rate(deck_a);
  const int32_t frames_b = deck_b ? deck_b->frame_count() : 1;
  const double rate_b = deck_b ? deck_rate(*deck_b) : 25.0;
  int32_t start_b = 0;
  if (deck_b) {
    const double wanted = std::clamp(std::floor(o.start_b * rate_b), -1e15, 1e15);
    start_b = static_cast<int32_t>((static_cast<int64_t>(wanted) % frames_b + frames_b) % frames_b);
  }
  DeckStats stats_a, stats_b;

  {
    const double until = now_seconds() + 5.0;
    bool shown_a = false, shown_b = !deck_b;
    while (!(shown_a && shown_b) && now_seconds() < until) {
      deck_a.schedule(0, o.ahead, o.loop, pool);
      if (!shown_a) shown_a = deck_a.show_frame(gpu, 0, &stats_a);
      if (deck_b) {
        deck_b->schedule(start_b, o.ahead, true, pool);
        if (!shown_b) shown_b = deck_b->show_frame(gpu, start_b, &stats_b);
      }
      Sleep(1);
    }
  }
  std::printf("playing %s %ux%u %ld frames at %.3f fps%s on %zu output(s), %u decode threads, GPU %s\n",
              deck_a.track.fourcc.c_str(), deck_a.track.width, deck_a.track.height, static_cast<long>(frames_a),
              rate_a, deck_b ? " + deck B" : "", outputs.size(), static_cast<unsigned>(pool.worker_count()),
              gpu.name.c_str());
  std::fflush(stdout);

  const double t0 = now_seconds();
  const double cpu0 = process_cpu_seconds();
  double last_stats = t0, pause_start = 0.0, paused_total = 0.0;
  bool paused = false;
  std::vector<float> frame_ms, present_ms;
  long presented = 0, refreshes = 0;
  int32_t shown_at_stats = stats_a.shown;
  for (;;) {
    if (!pump_window_messages()) break;
    outputs[0]->wait_turn();
    const double now = now_seconds();
    const bool p = playback_paused();
    if (p && !paused) pause_start = now;
    if (!p && paused) paused_total += now - pause_start;
    paused = p;
    const double t = (paused ? pause_start : now) - t0 - paused_total;

    bool last_turn = false;
    int64_t f = std::max<int64_t>(0, static_cast<int64_t>(std::floor(rate_a * t + 1e-6)));
    if (o.loop) {
      f %= frames_a;
    } else if (f >= frames_a) {
      f = frames_a - 1;
      last_turn = true;
    }
    deck_a.schedule(static_cast<int32_t>(f), o.ahead, o.loop, pool);
    if (!deck_a.show_frame(gpu, static_cast<int32_t>(f), &stats_a)) ++stats_a.late;
    float opacity_b = 0.0f;
    if (deck_b) {
      const double time_b = start_b / rate_b + t;
      int64_t fb = std::max<int64_t>(0, static_cast<int64_t>(std::floor(time_b * rate_b + 1e-6))) % frames_b;
      deck_b->schedule(static_cast<int32_t>(fb), o.ahead, true, pool);
      if (!deck_b->show_frame(gpu, static_cast<int32_t>(fb), &stats_b)) ++stats_b.late;
      opacity_b = crossfade_opacity(t, o.xfade);
    }

    for (auto& out : outputs) {
      gpu.begin_target(out->target_view, static_cast<uint32_t>(out->width), static_cast<uint32_t>(out->height), 1.0f);
      if (o.checker) {
        DrawItem checker;
        checker.mode = MODE_CHECKER;
        gpu.draw(checker);
      }
      draw_deck(gpu, deck_a, *out, 1.0f, o.point);
      if (deck_b) draw_deck(gpu, *deck_b, *out, opacity_b, o.point);
    }
    const double t_draw = now_seconds();
    for (auto& out : outputs) gpu.present(*out);
    const double t_present = now_seconds();
    frame_ms.push_back(static_cast<float>((t_draw - now) * 1000.0));
    present_ms.push_back(static_cast<float>((t_present - t_draw) * 1000.0));

    for (Deck* d : {&deck_a, deck_b.get()}) {
      if (!d) continue;
      std::string e = d->take_error();
      if (!e.empty()) std::fprintf(stderr, "ERROR: %s\n", e.c_str());
    }
    ++refreshes;
    const double now2 = now_seconds();
    if (o.stats && now2 - last_stats >= 1.0) {
      const double d = now2 - last_stats;
      std::printf("stats t=%.1f refresh=%.1f frames=%.1f skipped=%ld late=%ld decode_p99=%.2fms upload_p99=%.2fms\n",
                  now2 - t0, refreshes / d, (stats_a.shown - shown_at_stats) / d, static_cast<long>(stats_a.skipped),
                  static_cast<long>(stats_a.late), percentile(stats_a.decode_ms, 0.99),
                  percentile(stats_a.upload_ms, 0.99));
      std::fflush(stdout);
      refreshes = 0;
      last_stats = now2;
      shown_at_stats = stats_a.shown;
    }
    ++presented;
    if ((o.seconds > 0.0 && now2 - t0 >= o.seconds) || last_turn) break;
  }

  const double t_end = now_seconds();
  const double cpu1 = process_cpu_seconds();
  const unsigned int hw = std::thread::hardware_concurrency();
  if (cursor_hidden) ShowCursor(TRUE);
  const double seconds = t_end - t0;
  double load_avg = 0.0, load_max = 0.0;
  if (!stats_a.decode_ms.empty()) {
    for (float v : stats_a.decode_ms) load_avg += v;
    load_avg /= static_cast<double>(stats_a.decode_ms.size());
    load_max = *std::max_element(stats_a.decode_ms.begin(), stats_a.decode_ms.end());
  }
  const long failed = static_cast<long>(stats_a.failed) + static_cast<long>(stats_b.failed);
  std::printf("SUMMARY presented=%ld loaded=%ld skipped=%ld late=%ld failed=%ld load_avg=%.2fms load_max=%.2fms "
              "seconds=%.2f\n",
              presented, static_cast<long>(stats_a.shown), static_cast<long>(stats_a.skipped),
              static_cast<long>(stats_a.late), failed, load_avg, load_max, seconds);
  if (o.bench) {
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof memory;
    const double peak_mb = K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory)
                               ? static_cast<double>(memory.PeakWorkingSetSize) / (1024.0 * 1024.0)
                               : 0.0;
    double cores = 0.0, refresh_hz = 0.0, cpu_percent = 0.0;
    if (seconds > 0.0) {
      cores = (cpu1 - cpu0) / seconds;
      refresh_hz = presented / seconds;
      cpu_percent = cores / std::max(hw, 1u) * 100.0;
    }
    char text[512];
    std::snprintf(text, sizeof text,
                  "\"gpu\": \"%s\", \"threads\": %u, \"ahead\": %d, \"outputs\": %zu, \"offscreen\": %s, "
                  "\"seconds\": %.3f, \"refreshes\": %ld, \"refresh_hz\": %.2f, \"cpu_percent\": %.2f, "
                  "\"cpu_cores_used\": %.3f, \"peak_working_set_mb\": %.1f, ",
                  json_escape(gpu.name).c_str(), static_cast<unsigned>(pool.worker_count()), o.ahead, outputs.size(),
                  outputs[0]->offscreen ? "true" : "false", seconds, presented, refresh_hz, cpu_percent, cores,
                  peak_mb);
    std::string bench = "{";
    bench += text;
    percentile_json(bench, "frame_ms", frame_ms);
    bench += ", ";
    percentile_json(bench, "present_ms", present_ms);
    bench += ", \"output_sizes\": [";
    for (size_t i = 0; i < outputs.size(); ++i) {
      char size[64];
      std::snprintf(size, sizeof size, "%s\"%ux%u\"", i ? ", " : "", static_cast<unsigned>(outputs[i]->width),
                    static_cast<unsigned>(outputs[i]->height));
      bench += size;
    }
    bench += "], \"decks\": [";
    bench += deck_stats_json("A", deck_a, stats_a, seconds);
    if (deck_b) {
      bench += ", ";
      bench += deck_stats_json("B", *deck_b, stats_b, seconds);
    }
    bench += "]}";
    std::printf("BENCH %s\n", bench.c_str());
  }
  std::fflush(stdout);
  return failed != 0 ? 1 : 0;
}
