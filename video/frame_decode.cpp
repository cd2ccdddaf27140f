#include "video/frame_decode.h"

#include <atomic>
#include <vector>

#include "video/hap.h"
#include "video/thread_pool.h"

bool unpack_frame(int32_t index, const uint8_t* frame, uint64_t size, const FrameLayout& layout,
                  ThreadPool& pool, std::string& error) {
  const std::string name = "frame " + std::to_string(index);
  std::vector<HapTexture> textures;
  std::string parse_error;
  if (!parse_hap_frame(frame, size, textures, parse_error)) {
    error = name + ": " + parse_error;
    return false;
  }
  if (static_cast<int32_t>(textures.size()) != layout.texture_count) {
    error = name + " has the wrong number of textures";
    return false;
  }
  struct Job {
    const HapChunk* chunk;
    uint8_t* dest;
  };
  std::vector<Job> jobs;
  for (int32_t j = 0; j < layout.texture_count; ++j) {
    const HapTexture& t = textures[static_cast<size_t>(j)];
    if (t.format != layout.formats[j]) {
      error = name + " carries another texture format than its track";
      return false;
    }
    if (t.unpacked_bytes != layout.dest_size[j]) {
      error = name + " does not unpack to the picture's size";
      return false;
    }
    uint64_t at = 0;
    for (const HapChunk& chunk : t.chunks) {
      jobs.push_back({&chunk, layout.dest[j] + at});
      at += chunk.unpacked;
    }
  }
  std::atomic<bool> damaged{false};
  pool.parallel_for(jobs.size(), [&](uint64_t k) {
    if (!unpack_hap_chunk(frame, *jobs[k].chunk, jobs[k].dest, jobs[k].chunk->unpacked)) damaged.store(true);
  });
  if (damaged.load()) {
    error = name + ": damaged Snappy chunk";
    return false;
  }
  return true;
}
