// Any bytes as a WAV file: never a crash or a hang (chunk walks always move forward); a playable WAV
// has its data inside the file and its samples convert.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "audio/pcm_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileReader file;
  file.open_memory(data, size);
  SoundTrackInfo info;
  std::string error;
  if (!read_wav_info(file, info, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (!info.playable) {
    if (info.problem.empty()) std::abort();
    return 0;
  }
  if (info.chunks.size() != 1) std::abort();
  const SoundChunk& c = info.chunks[0];
  if (c.offset > size || c.bytes > size - c.offset || info.frames != c.bytes / info.bytes_per_frame) std::abort();
  std::vector<float> out(info.frames * info.channels);
  convert_pcm_samples(info, data + c.offset, out.size(), out.data());
  return 0;
}
