#pragma once
// The engine's outputs part: the composition the layers are drawn into, the configured outputs
// (screens, windows, offscreen targets, NDI memories), their visibility and freeze, the snapshot that reads a
// picture back, the present latency measured on the first output, and the cadence rows. Network
// outputs, previews and recording take their pictures from here too.
//
// Threads: the main thread only (output windows belong to the thread that opened them).
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/com_ptr_win.h"
#include "server/cadence_log.h"
#include "server/engine_clock_win.h"
#include "server/ndi_audio_feed.h"
#include "server/output_entry_win.h"
#include "server/previews_win.h"
#include "server/recorder_win.h"
#include "show/json.h"
#include "video/gpu_win.h"

class EngineLayers;
struct LayerDrawEntry;
struct SoundOutput;

class EngineOutputs {
 public:
  using ErrorSink = std::function<void(const std::string&)>;
  using EventSink = std::function<void(const JsonValue&)>;

  EngineOutputs(Gpu& gpu, EngineClock& clock, EngineLayers& layers, ErrorSink send_error, EventSink send_event);
  EngineOutputs(const EngineOutputs&) = delete;
  EngineOutputs& operator=(const EngineOutputs&) = delete;
  ~EngineOutputs();

  // Makes the composition at its first size, 1920 x 1080.
  bool open();
  // Closes every output, windows in list order.
  void close();

  // ---- configuration ----
  // Applies an "outputs" request (composition and output list); fills the reply's "outputs".
  // `signature` is outputs_list_signature of its list, worked out beside the loop.
  void configure_outputs(const JsonValue& request, JsonValue& reply, std::string signature);
  // The outputs as the status event and the "outputs" reply report them.
  JsonValue outputs_json() const;
  // Ids of the configured outputs that a target list addresses.
  std::set<std::string> outputs_of_targets(const std::vector<std::string>& targets) const;
  // Every output as the sound routing sees it.
  std::vector<SoundOutput> sound_outputs() const;
  // The NDI outputs whose sound rings the feeder fills.
  std::vector<NdiAudioRoute> ndi_audio_routes() const;
  // What the clock reads of the outputs.
  FirstOutput first_output();
  int64_t revision() const { return revision_; }
  int32_t composition_width() const { return composition_.width; }
  int32_t composition_height() const { return composition_.height; }
  // A screen output is open: the display must stay awake.
  bool monitor_output_open() const { return monitor_output_open_; }
  // The "preview_layer" setting, kept for the previews of the layers.
  void set_preview_layers(int32_t layer, int32_t count);

  // ---- visibility, freeze, closed windows ----
  bool hidden() const { return hidden_; }
  void set_outputs_visible(bool visible);
  // The operator's hot key hid the outputs.
  void hide_by_hot_key();
  // The hot key that just hid the outputs often arrives as a toggle too: seconds since it did.
  double since_hot_key(double now) const { return now - hide_hotkey_time_; }
  // Reports output windows closed with their close box since the last call.
  void report_closed_windows();
  // "freeze" on or off: on holds the next frame's pictures; off lets the outputs live again.
  void freeze(bool on);
  // The outputs hold their pictures.
  bool frozen() const { return frozen_; }
  // Frozen, or about to be with the next frame.
  bool frozen_or_asked() const { return frozen_ || freeze_requested_; }

  // ---- the tick ----
  // Draws the layers into the composition; false when there was nothing to draw and the
  // composition is already clear.
  bool compose(const std::vector<LayerDrawEntry>& order);
  // Draws every output that is shown (holding pictures while frozen).
  void render_outputs(double t, const std::vector<LayerDrawEntry>& order);
  // Draws one output into whatever target is bound, at the given size.
  void render_output(OutputEntry& entry, const std::vector<LayerDrawEntry>& order, uint32_t width, uint32_t height,
                     bool preview);
  // A freeze asked for takes hold with the frame just rendered; true when it did.
  bool hold_frozen_frame();
  // Presents the shown outputs; false when none was handled, so the pacer presents instead.
  bool present_outputs();
  void measure_present_latency();
  void record_cadence(double t);
  CadenceLog& cadence() { return cadence_; }

  // ---- previews, views and recording ----
  // Opens the engine preview named on the command line (empty: none; a failure is silent).
  void open_preview(const std::wstring& name);
  // "preview_view": makes, retargets or closes a named view.
  bool preview_view(const PreviewViewCommand& cmd, std::string& error);
  // The engine preview's picture of this frame: the composition or the previewed layers.
  void capture_preview(double t);
  // The named views' pictures of this frame.
  void capture_views(double t, const std::vector<LayerDrawEntry>& order);
  // Starts a recording at the ordinary engine time `now`; one that still runs is ended first.
  void start_recording(const RecordCommand& cmd, double now);
  bool recording() const { return recorder_.running(); }
  // The recording's frame, after the outputs and views are drawn and before they are presented.
  void record_frame(const RecordFrameReport& frame);
  void end_recording(const std::string& why);

  // Reads the composition (empty id) or an offscreen output back as rows x cols average colours.
  bool snapshot(int cols, int rows, const std::string& output_id, JsonValue& reply, std::string& error);

 private:
  void resize_composition(int32_t width, int32_t height);
  void rebuild_outputs(const JsonValue& list);
  bool open_output(OutputEntry& entry, const JsonValue& description, const std::vector<MonitorInfo>& monitors,
                   bool first, std::string& error);
  void pace_by_first_output();
  // Gives every output the in-place settings of its element of an "outputs" list (name, pattern,
  // whole_show, freezes, slices) without opening anything again.
  void apply_output_settings(const JsonValue& outputs_list);
  void show_output_windows(bool visible);
  // Logs a recording's end and sends its "recorded" event.
  void report_recording_end();
  // Shares a Spout output's frame and reports the sender's failures.
  void send_to_spout(OutputEntry& entry, Output& out);
  // The picture an output holds while frozen, drawn from this frame's layers.
  void render_held(OutputEntry& entry, const std::vector<LayerDrawEntry>& order);
  void render_slices(OutputEntry& entry, const std::vector<LayerDrawEntry>& order, uint32_t width, uint32_t height,
                     bool preview);

  Gpu& gpu_;
  EngineClock& clock_;
  EngineLayers& layers_;
  ErrorSink send_error_;
  EventSink send_event_;

  RenderTarget composition_;
  bool composition_clear_ = false;  // cleared with no layer on it since it was made
  // The snapshot's CPU copy of the composition; reset it when the composition changes size.
  ComPtr<ID3D11Texture2D> composition_staging_;
  std::vector<OutputEntry> outputs_;  // configured outputs, in the order they are rendered
  std::string signature_ = "null";    // no list applied yet: even an empty one is a change
  int64_t openings_ = 0;
  int64_t revision_ = 0;
  bool monitor_output_open_ = false;
  bool hidden_ = false;
  double hide_hotkey_time_ = -1e9;
  bool frozen_ = false;
  bool freeze_requested_ = false;
  int32_t preview_layer_count_ = 1;
  int32_t preview_layer_ = 0;
  CadenceLog cadence_;
  // Present latency of the first output.
  double present_latency_ = 0.0;  // 0: not measured
  double present_latency_time_ = 0.0;
  IDXGISwapChain1* tracked_swap_chain_ = nullptr;  // not owned
  std::deque<std::pair<uint32_t, double>> present_marks_;
  uint32_t last_statistics_count_ = 0;
  // After the composition, so that the views go before it.
  RenderTarget preview_target_;  // composition-sized: the previewed layers drawn together
  Previews previews_;
  Recorder recorder_{stdout};  // standard output carries nothing else in server mode
};
