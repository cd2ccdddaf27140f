// Any bytes as a movie file's sound track: never a crash or a hang; a played track promises only
// sound that lies inside the file, and its samples convert.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/pcm_file.h"
#include "media/movie_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileReader file;
  file.open_memory(data, size);
  SoundTrackInfo info;
  std::string error;
  if (!read_sound_track(file, info, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!info.playable) {
    if (info.problem.empty() || !info.chunks.empty()) std::abort();
    return 0;
  }
  if (info.bytes_per_frame == 0 || info.bytes_per_frame != info.bits * info.channels / 8) std::abort();
  uint64_t total = 0;
  std::vector<float> out;
  for (const SoundChunk& c : info.chunks) {
    if (c.bytes > (c.offset < size ? size - c.offset : 0)) std::abort();
    total += c.bytes;
    if (c.bytes == 0) continue;
    const uint64_t frames = c.bytes / info.bytes_per_frame;
    out.resize(frames * info.channels);
    convert_pcm_samples(info, data + c.offset, frames * info.channels, out.data());
  }
  if (info.frames != total / info.bytes_per_frame) std::abort();
  return 0;
}
