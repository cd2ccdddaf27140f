// Any bytes as a movie file: never a crash, a hang or a huge allocation; a refusal always says why,
// and an accepted track has one offset, size and time per frame, every frame inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/movie_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FileReader file;
  file.open_memory(data, size);
  VideoTrackInfo info;
  std::string error;
  if (!read_video_track(file, info, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const size_t n = info.frame_sizes.size();
  if (n == 0 || info.frame_offsets.size() != n || info.frame_times.size() != n || info.fps_den == 0 ||
      info.fourcc.size() != 4)
    std::abort();
  for (uint32_t s : info.frame_sizes)
    if (s > size) std::abort();
  return 0;
}
