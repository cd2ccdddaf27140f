#pragma once
// The CPU side of decoding one HAP movie frame: check its textures against the track and unpack its
// chunks in parallel into the slot's texture buffers. Portable; Deck::decode runs it on a pool worker.
#include <cstdint>
#include <string>

class FileReader;
class ThreadPool;

struct FrameLayout {
  int32_t texture_count = 1;
  uint8_t formats[2] = {0, 0};      // HAP texture format codes the track promises
  uint8_t* dest[2] = {nullptr, nullptr};
  uint64_t dest_size[2] = {0, 0};   // bytes of each texture at the track's size
};

// Unpacks frame `index` (its bytes read from the file) into layout.dest. False with a message that
// names the frame; the pool helps with the chunks and the caller takes part.
bool unpack_frame(int32_t index, const uint8_t* frame, uint64_t size, const FrameLayout& layout,
                  ThreadPool& pool, std::string& error);

// Reads frame `index`, `size` bytes at `offset` of `file`, into `frame` (room for `size` bytes) and
// unpacks it as unpack_frame does. Only the frame's headers are read first; each chunk is then read
// by the worker that unpacks it, so a large frame's reading is spread over the pool and overlaps
// its unpacking. The caller has checked that the frame lies inside the file.
bool read_and_unpack_frame(int32_t index, const FileReader& file, uint64_t offset, uint32_t size, uint8_t* frame,
                           const FrameLayout& layout, ThreadPool& pool, std::string& error);
