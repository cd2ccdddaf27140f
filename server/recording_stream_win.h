#pragma once
// The recording's way out: each frame read back from the GPU and written to standard output as
// raw rows. Main thread only (it uses the GPU's immediate context). Windows only.
#include <d3d11.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/com_ptr_win.h"
#include "video/gpu_win.h"

class RecordingStream {
 public:
  // The stream carries raw pixels: no text-mode translation of line ends may touch it.
  static void make_binary(FILE* out);

  // Reads width x height RGBA pixels of the source back and writes them to `out`, top row first,
  // no padding. False with the recording's reason when they cannot be read back or written.
  bool write_frame(Gpu& gpu, ID3D11Texture2D* source, uint32_t width, uint32_t height, FILE* out,
                   std::string& why);
  // Gives the read-back copy back when a recording ends.
  void release() { staging_.reset(); }

 private:
  ComPtr<ID3D11Texture2D> staging_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
};
