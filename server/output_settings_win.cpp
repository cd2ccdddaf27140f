// The settings an open output takes from every "outputs" command, changed list or not.
#include "audio/ndi_audio_shm.h"
#include "server/engine_outputs_win.h"
#include "server/output_settings_parse.h"
#include "base/wide_text_win.h"
#include "video/test_patterns_win.h"

namespace {

DrawItem slice_item(const SliceSettings& s) {
  DrawItem item;
  item.mode = MODE_SLICE;
  item.point = s.point;
  item.blend_a = true;
  item.opacity = s.opacity;
  item.uv_scale = {s.width, s.height};
  item.inv = s.inv;
  item.uv_rect = {s.uv[0], s.uv[1], s.uv[2], s.uv[3]};
  item.slice_brightness = s.brightness;
  item.slice_pattern = pattern_mode(s.pattern);
  return item;  // the source picture is bound when the slice is drawn
}

void apply(const OutputSettings& settings, OutputEntry& entry) {
  entry.name = settings.name;
  entry.whole_show = settings.whole_show;
  entry.freezes = settings.freezes;
  entry.pattern = settings.pattern;
  entry.slices.clear();
  entry.slice_ids.clear();
  entry.slice_labels.clear();
  entry.slice_centres.clear();
  for (const SliceSettings& s : settings.slices) {
    entry.slice_ids.push_back(s.id);
    entry.slice_labels.push_back(utf8_to_wide(slice_label_text(s)));
    entry.slice_centres.push_back({s.centre_x, s.centre_y});
    // Label caches are only ever added: a slice that comes back finds its label already made.
    if (entry.slice_label_cache.size() <= entry.slices.size())
      entry.slice_label_cache.push_back(std::make_unique<LabelTexture>());
    entry.slices.push_back(slice_item(s));
  }
}

}  // namespace

void EngineOutputs::apply_output_settings(const JsonValue& outputs_list) {
  for (const JsonValue& element : outputs_list.items()) {
    const std::string& id = element.get("id").as_string();
    for (OutputEntry& entry : outputs_) {
      if (entry.id != id) continue;
      const bool sized = entry.output && entry.output->width > 0 && entry.output->height > 0;
      const uint32_t w = sized ? static_cast<uint32_t>(entry.output->width) : 0;
      const uint32_t h = sized ? static_cast<uint32_t>(entry.output->height) : 0;
      apply(read_output_settings(element, w, h), entry);
      if (entry.ndi && entry.ndi->audio()) entry.ndi->audio()->set_flag(bool_or(element.get("sound"), true));
    }
  }
}
