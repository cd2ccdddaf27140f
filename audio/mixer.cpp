/*
 * Keeps the sound sources that the plans name alive and loaded while output threads render from
 * them. A new plan first makes and stamps its sources, then is swapped in whole and the loader
 * woken. The loader thread loops: it drops sources whose stamp has grown old, swaps caches whose
 * files changed for new ones, then pumps the file caches in turns. Failures it meets are queued as
 * messages until the caller takes them. Sources are shared pointers, so one dropped here lives on
 * while a render still holds it.
 */
#include "audio/mixer.h"

#include <chrono>
#include <cmath>
#include <utility>

// The plan starts empty rather than null, so a render before the first set_plan has something to
// walk. The thread starts in the body, once the members it uses are built.
Mixer::Mixer(std::function<double()> clock) : clock_(std::move(clock)), plan_(std::make_shared<const Plan>()) {
  loader_ = std::thread([this] { loader_main(); });
}

Mixer::~Mixer() {
  {
    std::lock_guard<std::mutex> hold(sources_lock_);
    stop_ = true;
  }
  wake_.notify_all();
  if (loader_.joinable()) loader_.join();
  // No other thread uses the mixer now; live sources join their capture threads as they go.
  plan_.reset();
  states_.clear();
  errors_.clear();
  caches_.clear();
  lives_.clear();
}

// A negative gain becomes 0, and so does NaN, since it fails the comparison.
void Mixer::set_gain(double g) { gain.exchange(g > 0 ? g : 0.0); }

std::vector<std::string> Mixer::take_errors() {
  std::lock_guard<std::mutex> hold(errors_lock_);
  std::vector<std::string> out;
  out.swap(errors_);
  return out;
}

void Mixer::check_files_now() {
  check_files_.store(true);
  wake_.notify_all();
}

void Mixer::set_plan(std::vector<AudioPlanEntry>&& plan) {
  const double now = clock_();
  // Stamped before the swap, so the loader can begin on the files before a render meets the new
  // plan.
  for (const AudioPlanEntry& e : plan) touch_sources(e.plan.voices, now);
  auto next = std::make_shared<const Plan>(std::move(plan));
  std::shared_ptr<const Plan> old;
  {
    std::lock_guard<std::mutex> hold(plan_lock_);
    old = std::exchange(plan_, std::move(next));
  }
  // Freed after the lock is released, so a render waiting for its snapshot is not held up by the
  // destruction of a large plan.
  old.reset();
  wake_.notify_all();
}

void Mixer::set_single_plan(const AudioPlan& p) {
  std::vector<AudioPlanEntry> plan(1);
  plan[0].layer = 0;
  plan[0].plan = p;
  plan[0].routes = {"*"};
  set_plan(std::move(plan));
}

std::shared_ptr<PcmCache> Mixer::pcm_cache(const std::string& path, double now) {
  std::lock_guard<std::mutex> hold(sources_lock_);
  // A new path inserts a null pointer here, filled before the lock is released, so other threads
  // never see it empty.
  std::shared_ptr<PcmCache>& c = caches_[path];
  if (!c) c = std::make_shared<PcmCache>(path);
  c->last_used = now;
  return c;
}

std::shared_ptr<LiveSource> Mixer::live_source(const std::string& name, double now) {
  std::lock_guard<std::mutex> hold(sources_lock_);
  std::shared_ptr<LiveSource>& l = lives_[name];
  if (!l) l = std::make_shared<LiveSource>(name);
  l->last_used = now;
  return l;
}

void Mixer::touch_sources(const std::vector<AudioVoice>& voices, double now) {
  for (const AudioVoice& v : voices) {
    if (!v.source.empty()) pcm_cache(v.source, now);
    // Only the second source can be live: "live:cam" asks for the source "cam", while v.source is
    // always taken as a file path.
    if (v.second_source.rfind("live:", 0) == 0)
      live_source(v.second_source.substr(5), now);
    else if (!v.second_source.empty())
      pcm_cache(v.second_source, now);
  }
}

void Mixer::set_live_sync(const std::string& name, double frame_period, double sound_delay) {
  std::lock_guard<std::mutex> hold(sources_lock_);
  live_sync_[name] = LiveSync{frame_period, sound_delay};
}

std::vector<LiveDelay> Mixer::live_delays() {
  std::lock_guard<std::mutex> hold(sources_lock_);
  std::vector<LiveDelay> out;
  // A delay stays in delays_ after its source has aged out, so names no longer in lives_ are
  // passed over.
  for (const auto& [name, seconds] : delays_)
    if (lives_.count(name)) out.push_back(LiveDelay{name, seconds});
  return out;
}

std::vector<LiveStatus> Mixer::live_statuses() {
  std::lock_guard<std::mutex> hold(sources_lock_);
  std::vector<LiveStatus> out;
  for (const auto& [name, source] : lives_) out.push_back(LiveStatus{name, source->status()});
  return out;
}

// The reference outlives the lock because map entries do not move when others are added, and none
// is erased before the destructor.
OutputMixState& Mixer::output_state(const std::string& output) {
  std::lock_guard<std::mutex> hold(states_lock_);
  return states_[output];
}

void Mixer::loader_main() {
  std::vector<std::shared_ptr<PcmCache>> work;
  std::vector<std::shared_ptr<LiveSource>> doomed;
  for (;;) {
    double now = 0.0;
    {
      std::unique_lock<std::mutex> hold(sources_lock_);
      // No predicate is needed: a wake-up missed while the loader was working costs at most 20 ms.
      wake_.wait_for(hold, std::chrono::milliseconds(20));
      if (stop_) return;
      now = clock_();
      for (auto it = caches_.begin(); it != caches_.end();) {
        if (now - it->second->last_used > 60.0) {
          it = caches_.erase(it);
        } else {
          work.push_back(it->second);
          ++it;
        }
      }
      for (auto it = lives_.begin(); it != lives_.end();) {
        if (now - it->second->last_used > 5.0) {
          doomed.push_back(std::move(it->second));
          it = lives_.erase(it);
        } else {
          ++it;
        }
      }
    }
    doomed.clear();  // capture threads are joined here, outside the lock
    renew_changed_files(work, now, check_files_.exchange(false));

    // One pump per cache and pass, so one busy file does not hold the others back.
    for (int pass = 0; pass < 64; ++pass) {
      bool busy = false;
      for (const auto& c : work) {
        const int32_t before = c->state.load();
        busy |= c->pump();
        // Only the change to state 2 counts, so a cache that had already failed is not handled
        // again on each pass.
        if (before != 2 && c->state.load() == 2) {
          // A copy over a file in use may be caught just begun, the file emptied and nothing written
          // yet: that failure is told only once a later look finds the file still so.
          if (c->replaced && c->opened_empty())
            c->failed_at_look = c->looks();
          else
            report_failure(*c);
        }
        if (c->take_first_play()) {
          std::lock_guard<std::mutex> hold(errors_lock_);
          reported_.erase(c->path);
        }
      }
      if (!busy) break;
    }
    work.clear();
  }
}

void Mixer::renew_changed_files(std::vector<std::shared_ptr<PcmCache>>& work, double now, bool at_once) {
  for (std::shared_ptr<PcmCache>& c : work) {
    if (!c->file_changed(now, at_once)) {
      // A failure at look 3 is told at look 4 if the file has not changed by then; if it has, the
      // new cache starts afresh.
      if (c->failed_at_look >= 0 && c->looks() > c->failed_at_look) {
        report_failure(*c);
        c->failed_at_look = -1;
      }
      continue;
    }
    auto renewed = std::make_shared<PcmCache>(c->path);
    renewed->replaced = true;
    {
      std::lock_guard<std::mutex> hold(sources_lock_);
      // The old stamp is carried over, so renewing a file does not prolong its 60 seconds.
      renewed->last_used = c->last_used;
      caches_[c->path] = renewed;  // render calls take it from here; one still busy ends on the old blocks
    }
    c = std::move(renewed);
  }
}

void Mixer::report_failure(const PcmCache& c) {
  std::lock_guard<std::mutex> hold(errors_lock_);
  // Failures A, A, B, A on one path queue A, B, A.
  std::string& last = reported_[c.path];
  if (last == c.error) return;
  last = c.error;
  errors_.push_back(c.error);
}
