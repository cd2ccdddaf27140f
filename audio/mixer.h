#pragma once
// Where the engine's sound comes together: the layers' audio plans with their routes, the sound
// sources they name (files in PcmCaches, live sounds), a loader thread that keeps the files loaded,
// and rendering of one output route per call. Render paths never wait for files: sound that is not
// ready is left out of the block and counted in `starved`.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/live_source.h"
#include "audio/pcm_cache.h"
#include "base/clock.h"
#include "show/audio_plan.h"

// One layer's plan with the outputs it sounds on: "card", "o:" + output id, or "*" for every output.
struct AudioPlanEntry {
  int32_t layer = 0;
  AudioPlan plan;
  std::vector<std::string> routes;
};

// A file read position of one voice on one output, and the render call that last used it.
struct MixCursor {
  ReadCursor cursor;
  uint64_t used_in = 0;
};

// Per-output mixing state; each output name is rendered from one thread only.
struct OutputMixState {
  std::map<std::string, MixCursor> cursors;  // "<layer>|<source>" or "<layer>|wav:<second source>"
  std::map<int32_t, float> layer_gains;      // each layer's gain on this output, 0..1
  std::vector<float> scratch;                // one entry's sound while its layer gain ramps
  uint64_t renders = 0;                      // render calls so far
  std::vector<double> clock;                 // per frame of a block: play-clock time, NaN when silent
  std::vector<float> black;                  // per frame: the fade-to-black factor
};

struct LiveSync {
  double frame_period = 0.0;
  double sound_delay = 0.0;
};

struct LiveDelay {
  std::string name;
  double seconds = 0.0;
};

struct LiveStatus {
  std::string name;
  std::string text;
};

class Mixer {
 public:
  // `clock` says what time it is for the ageing of sources and the looks at their files; tests hold
  // it still so that only they decide when a file is looked at.
  explicit Mixer(std::function<double()> clock = now_seconds);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  void set_gain(double g);
  std::vector<std::string> take_errors();
  // A new program names its sound files again: the loader looks at once whether any was replaced.
  void check_files_now();
  void set_plan(std::vector<AudioPlanEntry>&& plan);
  // One plan on every output, as the offline renderer uses it.
  void set_single_plan(const AudioPlan& p);

  std::shared_ptr<PcmCache> pcm_cache(const std::string& path, double now);
  std::shared_ptr<LiveSource> live_source(const std::string& name, double now);
  // Makes and stamps every source the voices name.
  void touch_sources(const std::vector<AudioVoice>& voices, double now);

  // Fills out (channels x frames, interleaved) with the output's sound for the block whose first
  // frame is at engine time t. Sound goes on channels 0 and 1 only.
  void render(double t, int rate, unsigned channels, unsigned frames, float* out, const std::string& output);
  OutputMixState& output_state(const std::string& output);
  // Adds one layer's sound into out; true when some of it was not ready.
  bool mix_entry(const AudioPlan& plan, int32_t layer, OutputMixState& state, double t, unsigned rate,
                 unsigned channels, unsigned frames, float* out);

  void set_live_sync(const std::string& name, double frame_period, double sound_delay);
  std::vector<LiveDelay> live_delays();
  std::vector<LiveStatus> live_statuses();

  std::atomic<double> gain{1.0};
  std::atomic<double> audio_clock_offset{0.0};  // audio clock minus now_seconds, stored by the engine
  std::atomic<double> picture_ahead{0.0};       // tick presentation time minus audio clock
  std::atomic<double> ndi_lead{0.0};            // how far the NDI-audio feeder renders ahead
  std::atomic<uint64_t> starved{0};             // render calls in which some sound was not ready

 private:
  using Plan = std::vector<AudioPlanEntry>;
  void loader_main();
  // Loader thread: a cache whose file changed under it gives way to a new one for the same path,
  // which reads the header again.
  void renew_changed_files(std::vector<std::shared_ptr<PcmCache>>& work, double now, bool at_once);
  // Loader thread: a file that fails as it failed before is not told again, however often it is
  // renewed while a copy over it lasts, until it has played in between or fails another way.
  void report_failure(const PcmCache& c);

  const std::function<double()> clock_;
  std::mutex plan_lock_;
  std::shared_ptr<const Plan> plan_;  // replaced whole, never changed: a render keeps its snapshot

  std::mutex sources_lock_;  // the four maps, the sources' last_used stamps, the loader's wait and stop_
  std::map<std::string, std::shared_ptr<PcmCache>> caches_;
  std::map<std::string, std::shared_ptr<LiveSource>> lives_;
  std::map<std::string, LiveSync> live_sync_;
  std::map<std::string, double> delays_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::atomic<bool> check_files_{false};

  std::mutex states_lock_;
  std::map<std::string, OutputMixState> states_;

  std::mutex errors_lock_;
  std::vector<std::string> errors_;
  std::map<std::string, std::string> reported_;  // path -> the failure last told, until it plays

  std::thread loader_;
};
