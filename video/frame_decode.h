#pragma once
// The CPU side of decoding one HAP movie frame: check its textures against the track and unpack its
// chunks in parallel into the slot's texture buffers. Portable; Deck::decode runs it on a pool worker.
#include <cstdint>
#include <string>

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
