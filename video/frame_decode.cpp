/*
 * Unpacks one HAP frame into the caller's texture buffers, spreading its chunks over the thread
 * pool. read_and_unpack_frame loads the head of the frame, parses it through a callback that reads
 * further bytes on demand, checks the result with plan_jobs and lets each worker read and unpack
 * its own chunk. If chunks share bytes, it loads the whole frame and hands it to unpack_frame,
 * which works purely from memory.
 */
#include "video/frame_decode.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "media/file_reader.h"
#include "video/hap.h"
#include "video/thread_pool.h"

namespace {

// The first read of a frame: its section headers and decode instructions lie in its first bytes.
constexpr uint32_t kFrameHeadBytes = 4096;

// `chunk` points into the parsed HapTexture list, so that list must outlive the jobs and stay
// unchanged while they run.
struct Job {
  const HapChunk* chunk;
  uint8_t* dest;
};

std::string frame_name(int32_t index) { return "frame " + std::to_string(index); }

// Checks the parsed textures against the track and lists every chunk with its place.
bool plan_jobs(int32_t index, const std::vector<HapTexture>& textures, const FrameLayout& layout,
               std::vector<Job>& jobs, std::string& error) {
  const std::string name = frame_name(index);
  if (static_cast<int32_t>(textures.size()) != layout.texture_count) {
    error = name + " has the wrong number of textures";
    return false;
  }
  for (int32_t j = 0; j < layout.texture_count; ++j) {
    const HapTexture& t = textures[static_cast<size_t>(j)];
    if (t.format != layout.formats[j]) {
      error = name + " carries another texture format than its track";
      return false;
    }
    // Must match exactly, as the workers write straight into dest.
    if (t.unpacked_bytes != layout.dest_size[j]) {
      error = name + " does not unpack to the picture's size";
      return false;
    }
    // Chunks unpack back to back: sizes 100 and 50 land at offsets 0 and 100, so workers write to
    // separate ranges.
    uint64_t at = 0;
    for (const HapChunk& chunk : t.chunks) {
      jobs.push_back({&chunk, layout.dest[j] + at});
      at += chunk.unpacked;
    }
  }
  return true;
}

// Chunks may share bytes only in a damaged or contrived file; then the frame is read whole first,
// so that no worker reads into bytes another one is unpacking from.
bool chunks_overlap(const std::vector<Job>& jobs) {
  std::vector<std::pair<uint64_t, uint64_t>> spans;
  for (const Job& job : jobs)
    if (job.chunk->size) spans.push_back({job.chunk->offset, job.chunk->offset + job.chunk->size});
  // Once sorted by start, any overlap shows up between neighbours: 20-30 and 25-40 clash since 25
  // < 30, while 0-10 and 10-20 merely touch. Empty chunks are left out above.
  std::sort(spans.begin(), spans.end());
  for (size_t k = 1; k < spans.size(); ++k)
    if (spans[k].first < spans[k - 1].second) return true;
  return false;
}

}  // namespace

bool unpack_frame(int32_t index, const uint8_t* frame, uint64_t size, const FrameLayout& layout,
                  ThreadPool& pool, std::string& error) {
  std::vector<HapTexture> textures;
  std::string parse_error;
  if (!parse_hap_frame(frame, size, textures, parse_error)) {
    error = frame_name(index) + ": " + parse_error;
    return false;
  }
  std::vector<Job> jobs;
  if (!plan_jobs(index, textures, layout, jobs, error)) return false;
  std::atomic<bool> damaged{false};
  pool.parallel_for(jobs.size(), [&](uint64_t k) {
    if (!unpack_hap_chunk(frame, *jobs[k].chunk, jobs[k].dest, jobs[k].chunk->unpacked)) damaged.store(true);
  });
  // The workers only set the flag; it is read once parallel_for is done, so one bad chunk fails
  // the whole frame.
  if (damaged.load()) {
    error = frame_name(index) + ": damaged Snappy chunk";
    return false;
  }
  return true;
}

// `frame` needs room for all `size` bytes, because each part is read to the same offset it has
// within the frame.
bool read_and_unpack_frame(int32_t index, const FileReader& file, uint64_t offset, uint32_t size, uint8_t* frame,
                           const FrameLayout& layout, ThreadPool& pool, std::string& error) {
  const std::string unreadable = frame_name(index) + " cannot be read";
  // Bytes [0, loaded) of the frame are in `frame`; the parser's few reads beyond stay where they fall.
  const uint32_t loaded = std::min(size, kFrameHeadBytes);
  if (!file.read_at(offset, frame, loaded)) {
    error = unreadable;
    return false;
  }
  // Reads just what lies past the head. With 4096 bytes loaded, a span at 4000 of length 200 reads
  // 4096 to 4200; a span inside the head reads nothing.
  auto read_span = [&](uint64_t at, uint64_t length) {
    const uint64_t end = at + length;
    if (end <= loaded) return true;
    const uint64_t from = std::max<uint64_t>(at, loaded);
    return file.read_at(offset + from, frame + from, static_cast<uint32_t>(end - from));
  };
  // Tells a failed read apart from bad contents, since the parser reports failure for both.
  bool read_failed = false;
  const HapFetch fetch = [&](uint64_t at, uint64_t length) -> const uint8_t* {
    if (!read_span(at, length)) {
      read_failed = true;
      return nullptr;
    }
    return frame + at;
  };
  std::vector<HapTexture> textures;
  std::string parse_error;
  if (!parse_hap_frame(fetch, size, textures, parse_error)) {
    error = read_failed ? unreadable : frame_name(index) + ": " + parse_error;
    return false;
  }
  std::vector<Job> jobs;
  if (!plan_jobs(index, textures, layout, jobs, error)) return false;
  if (chunks_overlap(jobs)) {
    if (!read_span(0, size)) {
      error = unreadable;
      return false;
    }
    // Parses again from memory; the jobs listed above are dropped.
    return unpack_frame(index, frame, size, layout, pool, error);
  }
  std::atomic<bool> missing{false};
  std::atomic<bool> damaged{false};
  pool.parallel_for(jobs.size(), [&](uint64_t k) {
    const HapChunk& chunk = *jobs[k].chunk;
    if (!read_span(chunk.offset, chunk.size)) {
      missing.store(true);
    } else if (!unpack_hap_chunk(frame, chunk, jobs[k].dest, chunk.unpacked)) {
      damaged.store(true);
    }
  });
  // Tested before `damaged`, so a frame with both troubles is reported as unreadable.
  if (missing.load()) {
    error = unreadable;
    return false;
  }
  if (damaged.load()) {
    error = frame_name(index) + ": damaged Snappy chunk";
    return false;
  }
  return true;
}
