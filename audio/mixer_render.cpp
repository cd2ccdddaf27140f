// Rendering one output route: the routed layers' plans turned into samples frame by frame.
#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "audio/mixer.h"

namespace {

// One voice's sources for one mix_entry call.
struct VoiceSources {
  const AudioVoice* voice = nullptr;
  std::shared_ptr<PcmCache> file;
  ReadCursor* file_cursor = nullptr;
  std::shared_ptr<PcmCache> second;
  ReadCursor* second_cursor = nullptr;
  std::shared_ptr<LiveSource> live;
  double delay = 0.0;
  LiveSyncState sync;
};

double clamp01(double v) { return v < 0 ? 0.0 : v > 1 ? 1.0 : v; }

// fmod(local, length) for local >= 0 without the library call; the rare off-by-one quotient near a
// loop end is put right, so the result stays in [0, length).
double loop_position(double local, double length, double per_loop) {
  double pos = local - std::floor(local * per_loop) * length;
  if (pos < 0) pos += length;
  if (pos >= length) pos -= length;
  return pos;
}

}  // namespace

void Mixer::render(double t, int rate, unsigned channels, unsigned frames, float* out, const std::string& output) {
  std::fill(out, out + static_cast<size_t>(channels) * frames, 0.0f);
  if (rate <= 0 || channels == 0 || frames == 0) return;
  OutputMixState& state = output_state(output);
  std::shared_ptr<const Plan> plan;
  {
    std::lock_guard<std::mutex> hold(plan_lock_);
    plan = plan_;
  }
  ++state.renders;

  std::set<int32_t> seen;
  bool not_ready = false;
  const float step = static_cast<float>(1.0 / std::max(1.0, rate * 0.01));
  const size_t samples = static_cast<size_t>(channels) * frames;
  for (const AudioPlanEntry& e : *plan) {
    if (!seen.insert(e.layer).second) continue;  // only the first entry of a layer sounds
    float target = 0.0f;
    for (const std::string& r : e.routes)
      if (r == output) target = 1.0f;
    if (target == 0.0f)
      for (const std::string& r : e.routes)
        if (r == "*") target = 1.0f;
    auto found = state.layer_gains.find(e.layer);
    float g = found != state.layer_gains.end() ? found->second : target;
    if (g <= 0 && target <= 0) {
      state.layer_gains[e.layer] = 0.0f;
      continue;
    }
    if (g == 1.0f && target == 1.0f) {
      not_ready |= mix_entry(e.plan, e.layer, state, t, static_cast<unsigned>(rate), channels, frames, out);
      state.layer_gains[e.layer] = 1.0f;
      continue;
    }
    // Switched onto or off this output: ramp over about 10 ms so the change does not click.
    state.scratch.assign(samples, 0.0f);
    not_ready |= mix_entry(e.plan, e.layer, state, t, static_cast<unsigned>(rate), channels, frames,
                           state.scratch.data());
    for (unsigned i = 0; i < frames; ++i) {
      g = target > g ? std::min(g + step, target) : std::max(g - step, target);
      const float* s = state.scratch.data() + static_cast<size_t>(i) * channels;
      float* o = out + static_cast<size_t>(i) * channels;
      for (unsigned c = 0; c < channels; ++c) o[c] += s[c] * g;
    }
    state.layer_gains[e.layer] = g;
  }
  for (auto it = state.layer_gains.begin(); it != state.layer_gains.end();)
    it = seen.count(it->first) ? std::next(it) : state.layer_gains.erase(it);
  // A cursor holds a whole block; one whose voice has left the plan would hold it for ever.
  for (auto it = state.cursors.begin(); it != state.cursors.end();)
    it = it->second.used_in == state.renders ? std::next(it) : state.cursors.erase(it);

  if (not_ready) {
    starved.fetch_add(1);
    wake_.notify_all();
  }
}

bool Mixer::mix_entry(const AudioPlan& plan, int32_t layer, OutputMixState& state, double t, unsigned rate,
                      unsigned channels, unsigned frames, float* out) {
  if (plan.voices.empty()) return false;
  static const std::vector<PauseSpan> kNoPause(1, PauseSpan{});
  const std::vector<PauseSpan>& spans = plan.pauses.empty() ? kNoPause : plan.pauses;
  const std::string prefix = std::to_string(layer) + "|";
  const double now = clock_();
  const float master = static_cast<float>(gain.load());
  const double offset = audio_clock_offset.load();

  bool not_ready = false;
  std::vector<VoiceSources> records;
  records.reserve(plan.voices.size());
  auto cursor = [&](const std::string& key) {
    MixCursor& m = state.cursors[key];
    m.used_in = state.renders;
    return &m.cursor;
  };
  for (const AudioVoice& v : plan.voices) {
    VoiceSources r;
    r.voice = &v;
    if (!v.source.empty() && v.gain > 0) {
      auto c = pcm_cache(v.source, now);
      const int32_t s = c->state.load();
      if (s == 0) not_ready = true;
      if (s == 1) {
        r.file = std::move(c);
        r.file_cursor = cursor(prefix + v.source);
      }
    }
    if (v.second_source.rfind("live:", 0) == 0) {
      if (v.second_gain > 0) {
        const std::string name = v.second_source.substr(5);
        auto l = live_source(name, now);
        LiveSync sync;
        {
          std::lock_guard<std::mutex> hold(sources_lock_);
          auto it = live_sync_.find(name);
          if (it != live_sync_.end()) sync = it->second;
        }
        const double lead = ndi_lead.load() + 0.045;
        const double wanted = std::max(lead, l->delay(picture_ahead.load(), sync.frame_period));
        const double held = l->hold_delay(wanted);
        r.delay = std::max(sync.sound_delay + held, lead);
        {
          std::lock_guard<std::mutex> hold(sources_lock_);
          delays_[name] = r.delay;
        }
        r.sync = l->sync_state();
        r.live = std::move(l);
      }
    } else if (!v.second_source.empty() && v.second_gain > 0) {
      auto c = pcm_cache(v.second_source, now);
      const int32_t s = c->state.load();
      if (s == 0) not_ready = true;
      if (s == 1) {
        r.second = std::move(c);
        r.second_cursor = cursor(prefix + "wav:" + v.second_source);
      }
    }
    if (r.file || r.second || r.live) records.push_back(std::move(r));
  }
  if (records.empty()) return not_ready;

  // The layer's play clock and fade to black per frame, shared by its voices; NaN marks a silent frame.
  const double silent = std::numeric_limits<double>::quiet_NaN();
  state.clock.resize(frames);
  state.black.resize(frames);
  bool linear = true;  // one span for the whole block and no silent frame: the play clock runs evenly
  const PauseSpan* first_span = nullptr;
  for (unsigned j = 0; j < frames; ++j) {
    const double tj = t + static_cast<double>(j) / rate;
    const PauseSpan* span = &spans.front();
    for (size_t k = spans.size(); k-- > 0;)
      if (spans[k].from <= tj) {
        span = &spans[k];
        break;
      }
    double p = tj - span->clock_offset;
    float black = 1.0f;
    if (span->paused || p >= plan.end) {
      p = silent;
    } else if (plan.to_black) {
      const float b = static_cast<float>(clamp01((p - plan.black_start) / std::max(plan.black_seconds, 1e-9)));
      black = 1.0f - b;
      if (black <= 0) p = silent;
    }
    state.clock[j] = p;
    state.black[j] = black;
    if (j == 0) first_span = span;
    if (span != first_span || std::isnan(p)) linear = false;
  }

  // A voice that has yet to begin, or whose loop comes round again, will want the start of its file:
  // that block is asked for now, as the block after the one playing is, so a cue's first moments and
  // the return of a loop longer than the blocks a cache holds are not lost waiting for the loader.
  const double* sounding = std::find_if(state.clock.data(), state.clock.data() + frames,
                                        [](double p) { return !std::isnan(p); });
  if (sounding != state.clock.data() + frames) {
    for (const VoiceSources& r : records) {
      const AudioVoice& v = *r.voice;
      if (v.loop_length <= 0 || *sounding >= v.until) continue;
      const double local = *sounding - v.start;
      const bool begins = local < 0;
      const bool comes_round = begins || v.loops <= 0 || std::floor(local / v.loop_length) + 1 < v.loops;
      if (r.file && comes_round) r.file->request_around((v.in_point - v.sound_offset) * r.file->info.rate);
      if (r.second && (v.continues ? begins : comes_round))
        r.second->request_around(-v.second_offset * r.second->info.rate);
    }
  }

  for (VoiceSources& r : records) {
    const AudioVoice& v = *r.voice;
    if (v.loop_length <= 0) continue;
    const double length = v.loop_length;
    const double per_loop = 1.0 / length;
    const double all_loops = v.loops * length;
    const bool plays_on = r.second && v.continues;
    const double file_rate = r.file ? static_cast<double>(r.file->info.rate) : 0.0;
    const double second_rate = r.second ? static_cast<double>(r.second->info.rate) : 0.0;
    const double out_rate = rate;
    const bool runs = r.file && !r.second && !r.live && file_rate == out_rate;
    for (unsigned j = 0; j < frames; ++j) {
      const double p = state.clock[j];
      if (std::isnan(p) || v.start > p || p >= v.until) continue;
      const double local = p - v.start;
      const bool ended = v.loops > 0 && local >= all_loops;
      if (ended && !plays_on) continue;
      const double pos = loop_position(local, length, per_loop);
      float a = state.black[j];
      // Outside a fade the factor is exactly 0 or 1: only frames inside one pay for the division.
      if (v.fade_in_seconds > 0) {
        const double in = p - v.fade_in_start;
        a = (in >= v.fade_in_seconds ? 1.0f : in <= 0 ? 0.0f : static_cast<float>(in / v.fade_in_seconds)) *
            state.black[j];
      }
      if (v.fade_out_seconds > 0) {
        const double in = p - v.fade_out_start;
        if (in > 0) a = a * (1.0f - (in >= v.fade_out_seconds ? 1.0f : static_cast<float>(in / v.fade_out_seconds)));
      }
      if (a <= 0) continue;
      float* f = out + static_cast<size_t>(j) * channels;
      if (r.file && !ended) {
        const double x = v.in_point + pos - v.sound_offset;
        if (x >= 0 && !r.file->sample(*r.file_cursor, x * file_rate, channels, f, static_cast<float>(v.gain * a) * master))
          not_ready = true;
        // A file voice alone, past its fade-in, at the output's rate on whole frames: the next frames
        // follow one file frame each until a loop end, its until, its fade-out or the block's end, so
        // they are added straight from the block, with the same gains the frame-by-frame path gives.
        if (x >= 0 && linear && runs && (v.fade_in_seconds <= 0 || p - v.fade_in_start >= v.fade_in_seconds)) {
          const double fx = x * file_rate;
          const int64_t first = static_cast<int64_t>(fx + 0.5);
          int64_t held = 0;
          const float* q = std::fabs(fx - static_cast<double>(first)) < 1e-5
                               ? r.file->held_frames(*r.file_cursor, first, held) : nullptr;
          if (q) {
            double room = std::min<double>(frames - 1 - j, static_cast<double>(held - 1));
            room = std::min(room, (v.until - p) * out_rate - 2);
            room = std::min(room, (length - pos) * out_rate - 2);
            if (v.fade_out_seconds > 0) room = std::min(room, (v.fade_out_start - p) * out_rate - 2);
            const unsigned m = room >= 1 ? static_cast<unsigned>(room) : 0;
            const unsigned fc = r.file->channels();
            const unsigned right = fc == 1 ? 0 : 1;
            for (unsigned k = 1; k <= m; ++k) {
              const float g = static_cast<float>(v.gain * state.black[j + k]) * master;
              const float* s = q + static_cast<size_t>(k) * fc;
              float* o = f + static_cast<size_t>(k) * channels;
              o[0] += g * s[0];
              if (channels != 1) o[1] += g * s[right];
            }
            j += m;
          }
        }
      }
      if (r.live) {
        const double tj = t + static_cast<double>(j) / rate;
        r.live->read(r.sync, tj - offset - r.delay, channels, f, static_cast<float>(v.second_gain * a) * master);
      }
      if (r.second) {
        const double y = (v.continues ? local : pos) - v.second_offset;
        if (y >= 0 &&
            !r.second->sample(*r.second_cursor, y * second_rate, channels, f, static_cast<float>(a * v.second_gain) * master))
          not_ready = true;
      }
    }
  }
  return not_ready;
}
