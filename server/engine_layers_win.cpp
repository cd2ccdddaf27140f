// The engine's side of the layers: the show's layers made as drawn layers, their targets following
// the composition, and the tick's playback steps.
#include "server/engine_layers_win.h"

#include "audio/mixer.h"
#include "server/layer_targets.h"
#include "server/log.h"
#include "video/gpu_win.h"

void Layer::describe_outputs(LayerView& view) const {
  view.targets = slots[0].targets;
  for (const auto& [output, ended] : slots[0].ended_outputs) view.ended_outputs.push_back(output);
  view.picture_width = picture_width;
  view.picture_height = picture_height;
}

EngineLayers::EngineLayers(Gpu& gpu, DeckCache& decks, ThreadPool& pool, Mixer& mixer, ErrorSink send_error)
    : gpu_(gpu),
      decks_(decks),
      pool_(pool),
      mixer_(mixer),
      send_error_(send_error),
      show_(send_error, [](const std::string& line) { log_line(line); }, [] { return std::make_unique<Layer>(); }) {}

EngineLayers::~EngineLayers() = default;

std::vector<Layer*> EngineLayers::all() {
  std::vector<Layer*> out;
  out.reserve(show_.layers().size());
  for (const auto& [number, l] : show_.layers()) out.push_back(&drawn(*l));
  return out;
}

void EngineLayers::resize_targets(int32_t width, int32_t height) {
  width_ = width;
  height_ = height;
  for (Layer* l : all()) {
    l->cleared = false;
    for (LayerSlot& slot : l->slots)
      if (slot.target.texture && !make_target(gpu_, width, height, slot.target))
        send_error_("cannot create a composition of that size");
  }
}

void EngineLayers::take_new_program(Program program, double now, std::vector<std::shared_ptr<const void>>& replaced,
                                    PreparedSchedule* placed, ScheduleClocks clocks) {
  // An operator may have copied new sound files over the ones the show plays.
  mixer_.check_files_now();
  show_.take_new_program(std::move(program), now, replaced, placed, clocks);
}

void EngineLayers::step_show(double t, std::vector<std::string> output_ids) {
  show_.set_outputs(std::move(output_ids), width_, height_);
  show_.tick(t);
}
