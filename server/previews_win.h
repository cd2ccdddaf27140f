#pragma once
// The engine's small live pictures for the controlling client: the engine preview named on the
// command line, which always shows the composition, and the named views the client makes, each of
// the composition or of one output. The engine owns one Previews; it chooses the preview's source
// and draws outputs for the views when asked. Main thread only. Windows only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/view_shm_win.h"
#include "server/views.h"
#include "video/gpu_win.h"

class Previews {
 public:
  // Opens the engine preview fitted to the composition; without a name, or when the memory cannot
  // be made, the engine runs without one and says nothing.
  void open_preview(Gpu& gpu, const std::wstring& name, uint32_t composition_width, uint32_t composition_height);
  // Whether the engine preview takes a picture at engine time t; the engine then draws its source.
  bool preview_due(double t) { return preview_open_ && preview_.due(t); }
  void capture_preview(Gpu& gpu, const RenderTarget* source, double t) { preview_.capture(gpu, source, t); }
  // The composition has a new size: the preview is fitted again; views of the composition keep
  // their picture size until "preview_view" names them again.
  void composition_resized(Gpu& gpu, uint32_t width, uint32_t height);

  // "preview_view": makes, retargets or closes a view; false with the refusal.
  bool command(Gpu& gpu, const PreviewViewCommand& cmd, uint32_t composition_width, uint32_t composition_height,
               std::string& error);

  // An output a view shows: its size, and how to draw it at a given size into the bound target.
  struct OutputPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::function<void(uint32_t width, uint32_t height)> draw;
  };
  // Finds the open output with that id; false when there is none.
  using FindOutput = std::function<bool(const std::string& id, OutputPicture& out)>;
  // Takes the views' pictures that are due at t.
  void capture_views(Gpu& gpu, const RenderTarget& composition, double t, const FindOutput& find);

  size_t view_count() const { return views_.size(); }

 private:
  ViewShm preview_;
  bool preview_open_ = false;
  std::map<std::string, std::unique_ptr<View>> views_;
};
