#pragma once
// PCM sound from WAV files (RIFF, RF64, BW64) and from the sound tracks of movies, read as interleaved
// 32-bit float frames.
#include <cstdint>
#include <string>
#include <vector>

#include "media/file_reader.h"
#include "media/movie_reader.h"

// The file begins with "RIFF", "RF64" or "BW64" and has the form type "WAVE".
bool is_wav_file(const std::wstring& path);

// The facts of a WAV file. True when a format chunk of at least 16 bytes and a data chunk were found;
// `info` is then replaced and `playable` tells whether it can be played. On false `info` is untouched.
bool read_wav_info(const std::wstring& path, SoundTrackInfo& info, std::string& error);
// The same over a reader that is already open (a file or bytes in memory); the reader is left open.
bool read_wav_info(const FileReader& file, SoundTrackInfo& info, std::string& error);

// Converts `samples` samples of the form `info` describes into floats: integers scaled by a power of
// two without clamping, floats unchanged.
void convert_pcm_samples(const SoundTrackInfo& info, const uint8_t* bytes, uint64_t samples, float* out);

class PcmFile {
 public:
  PcmFile() = default;
  PcmFile(const PcmFile&) = delete;
  PcmFile& operator=(const PcmFile&) = delete;

  // Opens a WAV file or a movie's sound track and reads its facts through the reader it keeps. True
  // only when the sound is playable; otherwise `info` still holds the facts and `error` says why not.
  bool open(const std::wstring& path, std::string& error);
  // Up to `count` frames from frame `first` into `out` (room for count x channels floats), interleaved
  // in the file's channel order. Returns the frames written; fewer at the end or on a read error.
  uint64_t read(uint64_t first, uint64_t count, float* out);
  // Whether the open file was written since it was opened, so that what a read gets may no longer be
  // the sound its facts describe. One look at the open file.
  bool changed() const { return handle.stamp() != opened; }

  FileReader handle;
  FileStamp opened;  // the open file's stamp before its facts were read
  SoundTrackInfo info;
  std::vector<uint64_t> chunk_starts;  // first frame of each chunk of info.chunks
  std::vector<uint8_t> read_buffer;    // raw bytes of one read, reused
};
