#pragma once
// Sound files the tests write and write over while the mixer reads them, the way an operator's copy
// does: whole, in place, or a piece at a time.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/media/media_writer.h"

// Stereo 16-bit at 48 kHz holding one value.
inline std::vector<uint8_t> steady_wav(int16_t value, size_t frames) {
  Bytes data;
  for (size_t i = 0; i < 2 * frames; ++i) data.le16(static_cast<uint16_t>(value));
  return wav_file("RIFF", {{"fmt ", wav_fmt(1, 2, 48000, 4, 16)}, {"data", data.b}});
}

enum class Write { whole, append, in_place };

// `whole` makes the file anew, `append` adds at its end, `in_place` writes from its start over what
// is there and keeps its size where the bytes are fewer.
inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes, Write how = Write::whole) {
  const std::ios::openmode mode = how == Write::whole    ? std::ios::trunc
                                  : how == Write::append ? std::ios::app
                                                         : std::ios::in;
  std::fstream(path, std::ios::binary | std::ios::out | mode)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
