/*
 * Copies a GPU picture into a CPU-readable texture kept between frames, then writes its rows to a
 * C stream.
 */
#include "server/recording_stream_win.h"

#include <fcntl.h>
#include <io.h>

#include "server/recording.h"

void RecordingStream::make_binary(FILE* out) {
  // Text already buffered must leave under the old mode.
  fflush(out);
  _setmode(_fileno(out), _O_BINARY);
}

bool RecordingStream::write_frame(Gpu& gpu, ID3D11Texture2D* source, uint32_t width, uint32_t height, FILE* out,
                                  std::string& why) {
  if (!staging_ || width_ != width || height_ != height) {
    const bool ok = make_staging(gpu, width, height, staging_);
    // Zeros after a failure force a rebuild on the next frame.
    width_ = ok ? width : 0;
    height_ = ok ? height : 0;
    if (!ok) {
      why = record_why::kNoReadBack;
      return false;
    }
  }
  gpu.context->CopyResource(staging_.get(), source);
  D3D11_MAPPED_SUBRESOURCE mapped{};
  if (FAILED(gpu.context->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped))) {
    why = record_why::kNoReadBack;
    return false;
  }
  // RowPitch may exceed this (400 bytes at width 100), so rows are written singly.
  const size_t row = size_t{width} * 4;
  bool written = true;
  for (uint32_t y = 0; y < height && written; ++y)
    written = fwrite(static_cast<const uint8_t*>(mapped.pData) + size_t{y} * mapped.RowPitch, 1, row, out) == row;
  // Needed after a failed write too: the next frame copies into this texture.
  gpu.context->Unmap(staging_.get(), 0);
  if (!written) why = record_why::kWriteFailed;
  return written;
}
