/*
 * Keeps small pictures in named memory for the client: the engine preview and one for each view.
 * command() makes, retargets or closes a view, and capture_views() refreshes the views that are
 * due. Each view remembers its source's size, so a change of size can be noticed and the picture
 * fitted again.
 */
#include "server/previews_win.h"

#include "base/wide_text_win.h"

void Previews::open_preview(Gpu& gpu, const std::wstring& name, uint32_t composition_width,
                            uint32_t composition_height) {
  preview_open_ = !name.empty() && preview_.open(name);
  if (preview_open_) preview_.resize(gpu, composition_width, composition_height, kPreviewBox);
}

void Previews::composition_resized(Gpu& gpu, uint32_t width, uint32_t height) {
  if (preview_open_) preview_.resize(gpu, width, height, kPreviewBox);
}

bool Previews::command(Gpu& gpu, const PreviewViewCommand& cmd, uint32_t composition_width,
                       uint32_t composition_height, std::string& error) {
  if (cmd.close) {
    views_.erase(cmd.view);
    return true;
  }
  auto found = views_.find(cmd.view);
  // Known views with the same memory are only retargeted. Otherwise a new view is built, and it
  // replaces the old one only after its memory has opened, so a refused command leaves the old
  // view as it was.
  if (found == views_.end() || found->second->memory != cmd.memory) {
    auto made = std::make_unique<View>();
    made->memory = cmd.memory;
    const std::wstring name = utf8_to_wide(cmd.memory);
    if (name.empty() || !made->shm.open(name)) {
      error = "cannot open that view";
      return false;
    }
    made->shm.resize(gpu, composition_width, composition_height, kViewBox);
    made->source_width = composition_width;
    made->source_height = composition_height;
    views_[cmd.view] = std::move(made);
  }
  View& view = *views_[cmd.view];
  view.output = cmd.output;
  // A view of an output is fitted in capture_views() instead, where the size of that output is
  // known.
  if (view.output.empty() &&
      (view.source_width != composition_width || view.source_height != composition_height)) {
    view.shm.resize(gpu, composition_width, composition_height, kViewBox);
    view.source_width = composition_width;
    view.source_height = composition_height;
  }
  return true;
}

void Previews::capture_views(Gpu& gpu, const RenderTarget& composition, double t, const FindOutput& find) {
  for (auto& [name, view] : views_) {
    if (view->output.empty()) {
      if (view->shm.due(t)) view->shm.capture(gpu, composition.texture ? &composition : nullptr, t);
      continue;
    }
    OutputPicture picture;
    const bool open = find(view->output, picture);
    // While its output is not open, a view keeps its last picture size.
    if (open && (picture.width != view->source_width || picture.height != view->source_height)) {
      view->shm.resize(gpu, picture.width, picture.height, kPreviewBox);
      view->source_width = picture.width;
      view->source_height = picture.height;
    }
    if (!view->shm.due(t)) continue;
    // An output that is not open shows as opaque black, so the client sees it is gone.
    view->shm.begin_picture(gpu, t);
    if (open) picture.draw(view->shm.width(), view->shm.height());
    view->shm.end_picture(gpu, t);
  }
}
