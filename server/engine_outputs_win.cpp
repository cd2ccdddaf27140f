// The outputs part's configuration: the composition's pace and size and the list of outputs, their
// visibility and freeze. Outputs whose opening description did not change stay open (no flicker, no
// new window); the rest open anew.
#include <algorithm>
#include <cmath>

#include "server/engine_outputs_win.h"

#include "server/engine_layers_win.h"
#include "server/log.h"
#include "server/sound_routes.h"
#include "server/status_figures.h"
#include "server/output_description.h"
#include "server/output_pacing.h"
#include "server/output_targets.h"
#include "base/clock.h"
#include "base/wide_text_win.h"
#include "video/draw_math.h"

// Keeps the open outputs in step with the list the client sends. configure_outputs is the way in:
// it settles the composition, rebuilds the list when its signature changed, sets the pace, applies
// the settings and replies with the result. The order of outputs_ carries meaning, since the entry
// at the front is the one the clock is paced by, so a rebuild sorts open outputs ahead of failed
// ones. Visibility and freeze are mostly flags set here and acted on by the tick's steps.
EngineOutputs::EngineOutputs(Gpu& gpu, EngineClock& clock, EngineLayers& layers, ErrorSink send_error,
                             EventSink send_event)
    : gpu_(gpu), clock_(clock), layers_(layers), send_error_(std::move(send_error)),
      send_event_(std::move(send_event)) {}

EngineOutputs::~EngineOutputs() = default;

// The composition starts at 1920 x 1080 until a request asks for another size. When it cannot be
// made, the layers are not told of any size.
bool EngineOutputs::open() {
  if (!make_target(gpu_, 1920, 1080, composition_)) return false;
  layers_.resize_targets(composition_.width, composition_.height);
  return true;
}

// Resetting one by one fixes the closing order, which clearing the vector alone would not promise.
void EngineOutputs::close() {
  for (OutputEntry& e : outputs_) e.output.reset();  // windows close in list order
  outputs_.clear();
}

void EngineOutputs::configure_outputs(const JsonValue& request, JsonValue& reply, std::string signature) {
  const CompositionRequest asked =
      read_composition(request.get("composition"), composition_.width, composition_.height);
  clock_.set_composition_rate(asked.rate);
  // Skipped when the size is unchanged, so a repeated request does not remake the targets of the
  // composition and its layers.
  if (asked.width != composition_.width || asked.height != composition_.height)
    resize_composition(asked.width, asked.height);

  const JsonValue& list = request.get("outputs");
  // The same signature leaves all windows and senders alone; only pace and settings are applied
  // again.
  if (signature != signature_) {
    rebuild_outputs(list);
    signature_ = std::move(signature);
    ++revision_;
    // Windows the rebuild has just opened must be hidden too while the outputs are hidden. This
    // raises the revision once more.
    if (hidden_) set_outputs_visible(false);
  }
  // Comes after the rebuild because it reads the front entry, and the settings come next so that
  // newly opened entries get theirs before the reply is written.
  pace_by_first_output();
  apply_output_settings(list);
  reply.set("outputs", outputs_json());
}

void EngineOutputs::resize_composition(int32_t width, int32_t height) {
  gpu_.unbind_textures();
  if (!make_target(gpu_, width, height, composition_)) send_error_("cannot create a composition of that size");
  // compose skips an empty order while this flag is true, so a new picture would otherwise never
  // get its first clearing.
  composition_clear_ = false;
  // Layers follow the composition as it is, even when the new size could not be made.
  layers_.resize_targets(composition_.width, composition_.height);
  composition_staging_.reset();  // the next snapshot makes it at the new size
  previews_.composition_resized(gpu_, static_cast<uint32_t>(composition_.width),
                                static_cast<uint32_t>(composition_.height));
}

// Matches old entries to the new list, closes the rest, then opens what is missing. With A and B
// open and a list of B and C, B is moved over, A closes and C opens.
void EngineOutputs::rebuild_outputs(const JsonValue& list) {
  std::vector<OutputEntry> old = std::move(outputs_);
  outputs_.clear();
  const std::vector<JsonValue>& elements = output_elements(list);

  // Take over open outputs whose id and signature are unchanged; each old entry serves one element.
  // A failed output is never taken over: it is tried again with every changed list.
  std::vector<int> taken(elements.size(), -1);
  std::vector<bool> used(old.size(), false);
  std::vector<std::string> signatures;
  for (size_t i = 0; i < elements.size(); ++i) {
    signatures.push_back(output_signature(elements[i]));
    const std::string& id = elements[i].get("id").as_string();
    for (size_t j = 0; j < old.size(); ++j) {
      if (used[j] || !old[j].output || old[j].id != id || old[j].signature != signatures[i]) continue;
      used[j] = true;
      taken[i] = static_cast<int>(j);
      break;
    }
  }
  // Kept entries are moved out before the old list is cleared, or their windows would close with
  // it.
  std::vector<OutputEntry> kept(elements.size());
  for (size_t i = 0; i < elements.size(); ++i)
    if (taken[i] >= 0) kept[i] = std::move(old[static_cast<size_t>(taken[i])]);
  // The outputs moved out above are null here, so only those about to close are looked at. A new
  // swap chain could get the address of a closed one, and measure_present_latency would then mix
  // its marks with the old ones.
  for (OutputEntry& o : old) {
    if (o.output && o.output->swap_chain.get() == tracked_swap_chain_) tracked_swap_chain_ = nullptr;
  }
  old.clear();  // windows of outputs no longer listed close here

  const std::vector<MonitorInfo> monitors = list_monitors();
  bool monitor_open = false;
  for (size_t i = 0; i < elements.size(); ++i) {
    if (taken[i] >= 0) {
      if (kept[i].kind == "monitor") monitor_open = true;
      outputs_.push_back(std::move(kept[i]));
      continue;
    }
    // True while no open output stands earlier in the list, so when the first element fails to
    // open, the next one is opened as the first.
    const bool first =
        std::none_of(outputs_.begin(), outputs_.end(), [](const OutputEntry& e) { return e.output != nullptr; });
    OutputEntry entry;
    entry.id = elements[i].get("id").as_string();
    entry.kind = elements[i].get("kind").as_string();
    entry.signature = signatures[i];
    // Counts every attempt, failed ones included. A kept entry keeps its number, so a changed
    // number shows that the output was opened anew.
    entry.opened = ++openings_;
    entry.output = std::make_unique<Output>();
    std::string error;
    if (open_output(entry, elements[i], monitors, first, error)) {
      if (entry.kind == "monitor") monitor_open = true;
    } else {
      // A failed output stays in the list without an Output, so the status can still report its id
      // and error; code that walks outputs_ has to test the pointer.
      entry.output.reset();
      entry.error = error;
      send_error_("output " + entry.id + ": " + error);
    }
    outputs_.push_back(std::move(entry));
  }

  // Open outputs first; among them screens and windows before offscreen targets, each in list order.
  auto open_end =
      std::stable_partition(outputs_.begin(), outputs_.end(), [](const OutputEntry& e) { return e.output != nullptr; });
  // For example, offscreen A, failed B and window C become A, C, B after the first partition and
  // C, A, B after this one, so C sets the pace.
  std::stable_partition(outputs_.begin(), open_end, [](const OutputEntry& e) { return !e.output->offscreen; });
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i].output) outputs_[i].output->sync_interval = i == 0 ? 1 : 0;

  monitor_output_open_ = monitor_open;
}

// Expects entry.output to exist already and fills it in. On false, the error says why and the
// caller drops the Output.
bool EngineOutputs::open_output(OutputEntry& entry, const JsonValue& description,
                                const std::vector<MonitorInfo>& monitors, bool first, std::string& error) {
  Output& out = *entry.output;
  // Only a starting value: the rebuild sets the intervals again once the list is sorted.
  const uint8_t sync = first ? 1 : 0;
  if (entry.kind == "monitor") {
    std::vector<std::string> names;
    for (const MonitorInfo& m : monitors) names.push_back(wide_to_utf8(m.device));
    // The names are in the order of the monitors, so the index serves both lists; below 0 means no
    // match.
    const int64_t index = choose_monitor(description, names);
    if (index < 0) {
      error = "that screen is not connected";
      return false;
    }
    return open_window_output(gpu_, monitors[static_cast<size_t>(index)].rect, true, sync, true,
                              "monitor " + std::to_string(index), out, error);
  }
  if (entry.kind == "window") {
    const WindowRect r = read_window_rect(description);
    // The rectangle holds edges, not a size: a window at 100, 50 of 1280 x 720 becomes 100, 50,
    // 1380, 770.
    const ScreenRect rect{r.x, r.y, r.x + r.width, r.y + r.height};
    return open_window_output(gpu_, rect, false, sync, true, "window", out, error);
  }
  if (entry.kind == "offscreen") {
    const OffscreenSize s = read_offscreen_size(description);
    return open_offscreen_output(gpu_, s.width, s.height, s.hz, sync, "offscreen", out, error);
  }
  if (entry.kind == "ndi") {
    const OffscreenSize s = read_shared_output_size(description);
    if (!open_offscreen_output(gpu_, s.width, s.height, s.hz, sync, "ndi", out, error)) return false;
    // The header carries the rate the output really renders at, which the presenter chose for a
    // rate of 0 or below.
    entry.ndi = std::make_unique<NdiShm>();
    if (!entry.ndi->open(gpu_, utf8_to_wide(description.get("shm").as_string()), s.width, s.height, out.hz)) {
      // The failed entry stays in the list, and other code takes a sender that is set to mean that
      // the output shares frames.
      entry.ndi.reset();
      error = "cannot share the NDI frames";
      return false;
    }
    return true;
  }
  if (entry.kind == "spout") {
    const OffscreenSize s = read_shared_output_size(description);
    if (!open_offscreen_output(gpu_, s.width, s.height, s.hz, sync, "spout", out, error)) return false;
    entry.spout = std::make_unique<SpoutOutput>();
    if (!entry.spout->open(gpu_.device.get(), description.get("spout_name").as_string(), s.width, s.height, error)) {
      entry.spout.reset();
      return false;
    }
    return true;
  }
  error = "unknown output kind " + entry.kind;
  return false;
}

// Only the front output may wait for its screen, and only when the clock says it presents: three
// open outputs then get intervals 1, 0, 0. Otherwise all get 0.
void EngineOutputs::pace_by_first_output() {
  clock_.pace_by_first_output(outputs_.empty() ? nullptr : outputs_.front().output.get());
  const bool first_presents = clock_.first_output_presents();
  for (size_t i = 0; i < outputs_.size(); ++i)
    if (outputs_[i].output) outputs_[i].output->sync_interval = i == 0 && first_presents ? 1 : 0;
}

JsonValue EngineOutputs::outputs_json() const {
  JsonValue list = JsonValue::make_array();
  for (const OutputEntry& e : outputs_) {
    OutputStatus status;
    status.id = e.id;
    status.kind = e.kind;
    status.open = e.output != nullptr;
    status.opened = e.opened;
    status.pattern = pattern_name(e.pattern);
    if (e.output) {
      status.width = e.output->width;
      status.height = e.output->height;
    }
    status.error = e.error;
    list.push(output_status_json(status));
  }
  return list;
}

// Windows are matched by handle; one whose output has already left the list matches nothing and is
// passed over.
void EngineOutputs::report_closed_windows() {
  for (HWND window : take_closed_windows()) {
    for (const OutputEntry& e : outputs_) {
      if (!e.output || e.output->hwnd != window) continue;
      // In server mode the close box only reports: the client decides what the show does.
      JsonValue event = JsonValue::make_object();
      event.set("event", JsonValue::make_string("output_closed"));
      event.set("output", JsonValue::make_string(e.id));
      send_event_(event);
      log_line("output " + (e.name.empty() ? e.id : e.name) + " was closed with its cross");
      break;
    }
  }
}

void EngineOutputs::show_output_windows(bool visible) {
  // Offscreen targets have no window and are skipped. Windows are shown without being activated,
  // so the keyboard focus stays where it is.
  for (const OutputEntry& e : outputs_)
    if (e.output && e.output->hwnd) ShowWindow(e.output->hwnd, visible ? SW_SHOWNOACTIVATE : SW_HIDE);
}

// Failed outputs count as well, since only the id is compared with the targets.
std::set<std::string> EngineOutputs::outputs_of_targets(const std::vector<std::string>& targets) const {
  std::set<std::string> ids;
  for (const OutputEntry& entry : outputs_)
    if (targets_overlap(targets, {"o:" + entry.id})) ids.insert(entry.id);
  return ids;
}

std::vector<SoundOutput> EngineOutputs::sound_outputs() const {
  std::vector<SoundOutput> sound_outs;
  sound_outs.reserve(outputs_.size());
  for (const OutputEntry& entry : outputs_)
    sound_outs.push_back(
        SoundOutput{entry.id, entry.ndi != nullptr, entry.ndi && entry.ndi->audio(), entry.whole_show});
  return sound_outs;
}

// Outputs without an NDI sender, or whose sender has no audio, get no route.
std::vector<NdiAudioRoute> EngineOutputs::ndi_audio_routes() const {
  std::vector<NdiAudioRoute> routes;
  for (const OutputEntry& entry : outputs_) {
    if (!entry.ndi || !entry.ndi->audio()) continue;
    routes.push_back(NdiAudioRoute{"o:" + entry.id, entry.ndi->audio(), entry.output ? entry.output->hz : 0.0});
  }
  return routes;
}

void EngineOutputs::set_preview_layers(int32_t layer, int32_t count) {
  preview_layer_ = layer;
  preview_layer_count_ = count;
}

// Hiding also keeps the tick from presenting outputs, except those that share NDI frames.
void EngineOutputs::set_outputs_visible(bool visible) {
  hidden_ = !visible;
  show_output_windows(visible);
  ++revision_;
  log_line(visible ? "outputs shown" : "outputs hidden");
}

// Unlike set_outputs_visible, this sends an event, because the change did not come from a client's
// command, and it notes the time.
void EngineOutputs::hide_by_hot_key() {
  hidden_ = true;
  hide_hotkey_time_ = now_seconds();
  show_output_windows(false);
  ++revision_;
  log_line("outputs hidden");
  JsonValue event = JsonValue::make_object();
  event.set("event", JsonValue::make_string("outputs_hidden"));
  event.set("hidden", JsonValue::make_bool(true));
  send_event_(event);
}

void EngineOutputs::freeze(bool on) {
  if (on) {
    if (frozen_) return;
    // Only a request: hold_frozen_frame turns it into the frozen state during the tick, so that
    // render_held can first draw the picture to hold.
    freeze_requested_ = true;
    log_line("freeze: the outputs hold their picture");
    return;
  }
  if (!frozen_) return;
  frozen_ = false;
  freeze_requested_ = false;
  // Frees the held pictures; render_held makes new ones at the output's size for the next freeze.
  for (OutputEntry& e : outputs_) e.held.reset();
  log_line("freeze: off, the outputs are live again");
}
