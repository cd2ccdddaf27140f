// Drawing one output: its test pattern, or its projection slices, or the layers routed to it.
#include <algorithm>

#include "server/draw_order.h"
#include "server/engine_layers_win.h"
#include "server/engine_outputs_win.h"
#include "server/output_settings_parse.h"
#include "base/wide_text_win.h"
#include "video/labels_win.h"
#include "video/test_patterns_win.h"

namespace {

// Draws one output from the tick's drawing order, either as its test pattern, as its slices, or as
// whole layer pictures fitted to the target. Each entry of the order is read through a Slot, which
// only points into the layer's own slot, and routed_opacity turns that slot's routes and gains
// into one number, where 0 means skip. Entries are drawn in the order given, so later ones lie
// over earlier ones. In the tick, the caller begins the target first and unbinds the textures
// afterwards.
struct Slot {
  const RenderTarget* picture = nullptr;
  const std::vector<std::string>* targets = nullptr;
  const std::map<std::string, float>* gains = nullptr;
  bool active = true;
};

// The pointers lead into the layer itself, so a Slot must not outlive the layer or a change of its
// slots.
Slot slot_of(const LayerDrawEntry& d) {
  const LayerSlot& s = d.layer->slots[d.second ? 1 : 0];
  return {&s.target, &s.targets, &s.gains, s.used};
}

// The slot's opacity on an output from its fade-out gains; 0 when it is not to be drawn there.
float routed_opacity(const Slot& s, const std::string& id, const std::string& route_key,
                     const std::string& slice_key) {
  // Routing is settled before gains: a slot that is out of use or not admitted gives 0 whatever
  // its gains say.
  if (!s.active || !targets_admit(*s.targets, route_key, slice_key)) return 0.0f;
  if (s.gains->empty() || id.empty()) return 1.0f;
  // The gain is looked up by the output's key even when a slice is drawn, so all slices of an
  // output fade together.
  const float gain = gain_for(*s.gains, route_key);
  return gain > 0.0f ? gain : 0.0f;
}

}  // namespace

// Width and height are those of the target drawn into; out_w and out_h are the output's own. They
// differ when a smaller view is drawn.
void EngineOutputs::render_output(OutputEntry& entry, const std::vector<LayerDrawEntry>& order, uint32_t width,
                                  uint32_t height, bool preview) {
  const uint32_t out_w = entry.output && entry.output->width > 0 ? uint32_t(entry.output->width) : 0;
  const uint32_t out_h = entry.output && entry.output->height > 0 ? uint32_t(entry.output->height) : 0;
  const std::string route_key = "o:" + entry.id;

  if (entry.pattern != Pattern::none) {
    double scale = 1.0;
    // A view does not redraw the label: it shrinks the texture as it stands. A view 480 wide of an
    // output 1920 wide gives a scale of 0.25.
    if (!preview) {
      const std::wstring text = utf8_to_wide(entry.name.empty() ? entry.id : entry.name) + L"\n" +
                                std::to_wstring(out_w) + L" x " + std::to_wstring(out_h);
      std::string error;
      if (!draw_label(gpu_, text, out_w, out_h, *entry.label, error) && !error.empty())
        send_error_("output " + entry.id + ": " + error);
    } else if (out_w > 0) {
      scale = static_cast<double>(width) / out_w;
    }
    draw_pattern(gpu_, entry.pattern, *entry.label, width, height, scale);
    return;
  }

  if (entry.slices.empty()) {
    for (const LayerDrawEntry& d : order) {
      const Slot s = slot_of(d);
      // An output that takes the whole show skips routed_opacity, so routes, gains and the slot's
      // active flag do not count there.
      const float opacity = entry.whole_show ? 1.0f : routed_opacity(s, entry.id, route_key, "");
      if (opacity > 0.0f && s.picture->srv) draw_fitted(gpu_, *s.picture, width, height, opacity);
    }
    return;
  }
  render_slices(entry, order, width, height, preview);
}

// Projection slices: each draws the layers routed to the output or to the slice itself, or its
// pattern and label.
void EngineOutputs::render_slices(OutputEntry& entry, const std::vector<LayerDrawEntry>& order, uint32_t width,
                                  uint32_t height, bool preview) {
  const uint32_t out_w = entry.output && entry.output->width > 0 ? uint32_t(entry.output->width) : 0;
  const uint32_t out_h = entry.output && entry.output->height > 0 ? uint32_t(entry.output->height) : 0;
  const std::string route_key = "o:" + entry.id;
  // A view draws the output smaller: output pixels are view pixels divided by the view's scale.
  double sx = 1.0;
  double sy = 1.0;
  if (preview) {
    // An unknown output size leaves the scale at 1, which avoids a division by zero.
    if (out_w > 0) sx = static_cast<double>(width) / out_w;
    if (out_h > 0) sy = static_cast<double>(height) / out_h;
  }
  for (size_t i = 0; i < entry.slices.size(); ++i) {
    // A copy, because the view's scaling and each layer's picture and opacity are written into it.
    DrawItem item = entry.slices[i];
    if (preview) scale_slice_for_view(item.inv, item.uv_scale, sx, sy);
    if (item.slice_pattern != 0) {
      item.colour = composition_.srv.get();  // not sampled by a pattern, but the slot must hold a picture
      gpu_.draw(item);
      // The label lists may be shorter than the slice list; such a slice shows its pattern without
      // text.
      if (i >= entry.slice_label_cache.size() || !entry.slice_label_cache[i]) continue;
      LabelTexture& label = *entry.slice_label_cache[i];
      const SliceCentre centre = i < entry.slice_centres.size() ? entry.slice_centres[i] : SliceCentre{};
      if (!preview) {
        std::string error;
        const std::wstring text = i < entry.slice_labels.size() ? entry.slice_labels[i] : std::wstring();
        if (!draw_label(gpu_, text, static_cast<uint32_t>(item.uv_scale[0]),
                        static_cast<uint32_t>(item.uv_scale[1]), label, error) &&
            !error.empty())
          send_error_("output " + entry.id + ": " + error);
        draw_picture(gpu_, label, width, height, centre.x, centre.y, 1.0);
      } else {
        // The smaller scale keeps the lettering in proportion: with sx 0.5 and sy 0.25 the label
        // is drawn at 0.25.
        draw_picture(gpu_, label, width, height, centre.x * sx, centre.y * sy, std::min(sx, sy));
      }
      continue;
    }
    const std::string slice_key =
        "s:" + entry.id + "/" + (i < entry.slice_ids.size() ? entry.slice_ids[i] : std::string());
    // Kept aside because item.opacity is overwritten for each layer. With a slice at 0.5 and two
    // layers at gain 0.5, both draw at 0.25; multiplying in place would give the second 0.125.
    const float opacity = item.opacity;
    for (const LayerDrawEntry& d : order) {
      const Slot s = slot_of(d);
      const float gain = routed_opacity(s, entry.id, route_key, slice_key);
      if (gain <= 0.0f || !s.picture->srv) continue;
      item.colour = s.picture->srv.get();
      item.opacity = opacity * gain;
      gpu_.draw(item);
    }
  }
}
