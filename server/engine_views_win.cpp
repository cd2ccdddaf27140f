// The outputs part's previews, views and recording: which picture the engine preview shows, the
// outputs the views draw, what the recording reads back, and their commands.
#include "server/engine.h"

#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/layer_win.h"
#include "server/log.h"

// The preview takes the composition's size at this moment, so open() must have made the
// composition first, as start_up does.
void EngineOutputs::open_preview(const std::wstring& name) {
  previews_.open_preview(gpu_, name, static_cast<uint32_t>(composition_.width),
                         static_cast<uint32_t>(composition_.height));
}

bool EngineOutputs::preview_view(const PreviewViewCommand& cmd, std::string& error) {
  return previews_.command(gpu_, cmd, static_cast<uint32_t>(composition_.width),
                           static_cast<uint32_t>(composition_.height), error);
}

void EngineOutputs::capture_preview(double t) {
  // Asked before anything is gathered or drawn, so a frame on which no preview is due costs almost
  // nothing.
  if (!previews_.preview_due(t)) return;
  std::map<int32_t, Layer*> shown;  // the layers with pictures, by number
  for (Layer* l : layers_.all())
    if (!l->pictures.empty()) shown[l->number] = l;
  // The previewed layers drawn together, each second slot under its first, as the composition has them.
  auto draw_layers = [&](int32_t first, int32_t last) -> const RenderTarget* {
    // The target is made on first use and again when the composition has changed size. If there is
    // still no view to draw into, null is returned and no drawing is attempted.
    if (!preview_target_.texture || preview_target_.width != composition_.width ||
        preview_target_.height != composition_.height)
      make_target(gpu_, composition_.width, composition_.height, preview_target_);
    if (!preview_target_.rtv) return nullptr;
    gpu_.begin_target(preview_target_.rtv.get(), preview_target_.width, preview_target_.height, 1.0f);
    bool drawn = false;
    // The map is sorted by number, so higher layers are drawn later. For the range 2 to 4 with
    // pictures on layers 1, 2 and 4, the walk starts at 2, goes on to 4 and stops.
    for (auto it = shown.lower_bound(first); it != shown.end() && it->first <= last; ++it) {
      const Layer& l = *it->second;
      if (l.slots[1].used && l.slots[1].target.srv)
        draw_fitted(gpu_, l.slots[1].target, preview_target_.width, preview_target_.height, 1.0f);
      if (l.slots[0].target.srv) draw_fitted(gpu_, l.slots[0].target, preview_target_.width, preview_target_.height, 1.0f);
      drawn = true;
    }
    // Direct3D 11 does not allow a texture to be bound for reading and drawn into at once, and the
    // slots' targets are drawn into again on later frames.
    gpu_.unbind_textures();
    return drawn ? &preview_target_ : nullptr;
  };
  const RenderTarget* source = nullptr;
  // A preview layer below 1 selects the whole composition.
  if (preview_layer_ < 1) {
    source = composition_.texture ? &composition_ : nullptr;
  } else if (preview_layer_count_ <= 1) {
    // A single layer without a second slot is handed over as it is, sparing a draw. With a second
    // slot in use, the two must first be drawn together.
    auto found = shown.find(preview_layer_);
    if (found != shown.end())
      source = found->second->slots[1].used ? draw_layers(preview_layer_, preview_layer_)
                                                  : &found->second->slots[0].target;
  } else {
    // The range ends at the chosen layer: layer 5 with a count of 3 gives 3 to 5. Layer 2 with a
    // count of 4 gives -1 to 2, which simply starts at the lowest layer present.
    source = draw_layers(preview_layer_ - preview_layer_count_ + 1, preview_layer_);
  }
  previews_.capture_preview(gpu_, source, t);
}

// The previews ask for outputs by id through this callback; false tells them that no open output
// has that id.
void EngineOutputs::capture_views(double t, const std::vector<LayerDrawEntry>& order) {
  previews_.capture_views(gpu_, composition_, t, [&](const std::string& id, Previews::OutputPicture& out) {
    OutputEntry* found = nullptr;
    for (OutputEntry& e : outputs_)
      if (e.id == id && e.output) found = &e;
    if (!found) return false;
    out.width = static_cast<uint32_t>(found->output->width);
    out.height = static_cast<uint32_t>(found->output->height);
    // The closure holds a pointer into outputs_ and a reference to order, so it may run only
    // during this call, never be kept for a later frame.
    out.draw = [this, found, &order](uint32_t w, uint32_t h) { render_output(*found, order, w, h, true); };
    return true;
  });
}

void EngineOutputs::start_recording(const RecordCommand& cmd, double now) {
  // Ending the old recording first sends its "recorded" event before the recorder's state is taken
  // over by the new one.
  if (recorder_.running()) end_recording(record_why::kReplaced);
  recorder_.start(cmd, now);
  log_line(recording_started_line(cmd));
}

void EngineOutputs::record_frame(const RecordFrameReport& frame) {
  if (!recorder_.running()) return;
  RecordSource source;
  if (recorder_.output().empty()) {
    source.texture = composition_.texture.get();
    source.width = static_cast<uint32_t>(composition_.width);
    source.height = static_cast<uint32_t>(composition_.height);
  } else {
    const OutputEntry* found = nullptr;
    for (const OutputEntry& e : outputs_)
      if (e.id == recorder_.output() && e.output) found = &e;
    // An output that closes during a recording is passed on as not open instead of being skipped,
    // so the recorder still gets its call for this frame.
    source.open = found && found->output->offscreen && found->output->offscreen_texture;
    if (source.open) {
      source.texture = found->output->offscreen_texture.get();
      source.width = static_cast<uint32_t>(found->output->width);
      source.height = static_cast<uint32_t>(found->output->height);
    }
  }
  // True means that this frame ended the recording, whose result is then reported at once.
  if (recorder_.record_frame(gpu_, source, frame)) report_recording_end();
}

void EngineOutputs::end_recording(const std::string& why) {
  recorder_.end(why);
  report_recording_end();
}

// take_end hands over a waiting end; when there is none, nothing is logged or sent. The log line
// and the event carry the same figures.
void EngineOutputs::report_recording_end() {
  RecordEnd end;
  if (!recorder_.take_end(end)) return;
  log_line(recording_ended_line(end.written, end.wanted, end.why));
  send_event_(recorded_event(end.written, end.wanted, end.why));
}

bool Engine::command_preview_view(const PreviewViewCommand& cmd, double, JsonValue&, std::string& error) {
  return outputs->preview_view(cmd, error);
}

// The reply only echoes the number of frames asked for; how many were written follows in the
// "recorded" event when the recording ends.
bool Engine::command_record(const RecordCommand& cmd, double, JsonValue& reply, std::string& error) {
  // The earlier recording's end goes first, so the client knows where its frames stop; the new one
  // starts from the ordinary clock, not from the clock the earlier one held.
  if (outputs->recording()) outputs->end_recording(record_why::kReplaced);
  outputs->start_recording(cmd, clock_now());
  layers->show().set_command_lead(0.0);
  reply.set("frames", JsonValue::make_number(static_cast<double>(cmd.frames)));
  return true;
}
