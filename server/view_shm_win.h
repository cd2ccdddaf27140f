#pragma once
// A preview or a view on the GPU side: its NPPV memory, the picture-sized target each picture is
// drawn into, and the three staging copies it is read back through without stalling the frame.
// Main thread only (it uses the GPU's immediate context). Windows only.
#include <d3d11.h>

#include <cstdint>
#include <string>

#include "base/com_ptr_win.h"
#include "server/view_memory.h"
#include "server/views.h"
#include "video/gpu_win.h"

class ViewShm {
 public:
  ViewShm() = default;
  ViewShm(const ViewShm&) = delete;
  ViewShm& operator=(const ViewShm&) = delete;

  // Maps the memory under that name (made when missing). Nothing is written until the first picture.
  bool open(const std::wstring& name);
  bool is_open() const { return mapping_.is_open(); }
  // Fits the picture for a source of width x height into the box and makes its textures; until
  // that succeeds no picture is taken.
  void resize(Gpu& gpu, uint32_t width, uint32_t height, uint32_t box);
  // Whether a picture is taken at engine time t; when it is, the next is due 1/30 s later.
  bool due(double t);

  // Publishes the oldest copy, then draws the source (none: opaque black) fitted into the picture
  // and copies it for a later publication.
  void capture(Gpu& gpu, const RenderTarget* source, double t);
  // The same in two halves for pictures drawn by someone else: begin_picture publishes and binds
  // the picture cleared to black; the caller draws at width() x height(); end_picture copies.
  void begin_picture(Gpu& gpu, double t);
  void end_picture(Gpu& gpu, double t);
  // Writes the oldest copy into the memory once the GPU has finished it (or it is too old to wait for).
  void publish(Gpu& gpu, double t);

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  ViewMapping mapping_;
  bool ready_ = false;  // the target and all three staging copies exist
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  RenderTarget target_;
  ComPtr<ID3D11Texture2D> staging_[3];
  ViewSlots slots_;
  double next_ = 0.0;
};

// A named view of the composition or of one output, made by the controlling client.
struct View {
  std::string memory;  // the name of its shared memory
  std::string output;  // "" is the composition
  uint32_t source_width = 0;  // the size its picture was fitted for
  uint32_t source_height = 0;
  ViewShm shm;
};
