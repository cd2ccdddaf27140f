#pragma once
// QuickTime (.mov) and MP4 files: the facts and frame table of the video track, and the facts and
// chunk table of a PCM sound track. Only the movie header (`moov`) is read; frames are located, never read.
#include <cstdint>
#include <string>
#include <vector>

#include "media/file_reader.h"

// One atom header found inside a buffer: payload [begin, end).
struct AtomRef {
  uint32_t type = 0;
  uint64_t begin = 0;
  uint64_t end = 0;
};

struct VideoTrackInfo {
  std::string fourcc;  // format of the first sample description, 4 characters
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t timescale = 0;  // units per second of the track
  uint32_t fps_num = 0;    // frame rate as a reduced fraction
  uint32_t fps_den = 1;    // never 0
  double duration = 0.0;   // seconds
  std::vector<uint64_t> frame_offsets;  // absolute file offset of every frame, decode order
  std::vector<uint32_t> frame_sizes;    // byte size of every frame; its length is the frame count
  std::vector<uint64_t> frame_times;    // decode time of every frame in timescale units
};

struct SoundChunk {
  uint64_t offset = 0;  // absolute file offset
  uint64_t bytes = 0;   // PCM bytes in the chunk
};

// Filled by read_sound_track for movies and by read_wav_info (audio/pcm_file.h) for WAV files.
struct SoundTrackInfo {
  std::string fourcc;
  std::string codec;    // "PCM 16-bit", "PCM 32-bit float", "PCM", "AAC", ...
  bool playable = false;
  std::string problem;  // why it is not played; empty when playable
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint32_t bits = 0;
  bool is_float = false;
  bool big_endian = false;
  bool is_signed = true;
  uint32_t bytes_per_frame = 0;
  uint64_t frames = 0;
  std::vector<SoundChunk> chunks;
};

// Reads the atom header at `position`; on success fills `out` and moves `position` past the atom.
// False without a message when fewer than 8 bytes remain, with a message when the header is damaged.
bool read_atom(const std::vector<uint8_t>& buffer, uint64_t& position, uint64_t end, AtomRef& out,
               std::string& error);

// The first atom of `type` among the atoms in [begin, end); damage ends the search as a miss.
bool find_atom(const std::vector<uint8_t>& buffer, uint64_t begin, uint64_t end, uint32_t type, AtomRef& out);

// Reads the payload of the file's top-level `moov` atom into `movie_header`.
bool find_movie_header(const FileReader& file, std::vector<uint8_t>& movie_header, std::string& error);

// read_sound_track's message for a movie that has no sound track at all (silence, not damage).
constexpr const char* kNoSoundTrack = "no audio track";

// Open the file, read its movie header, close it and parse. The error is set on every false result.
bool read_video_track(const std::wstring& path, VideoTrackInfo& info, std::string& error);
bool read_sound_track(const std::wstring& path, SoundTrackInfo& info, std::string& error);

// The same over a reader that is already open (a file or bytes in memory). The pictures' reader is
// closed once the movie header is in memory; the sound's is left open, as the sound is then read
// through it, from the very file whose header was read.
bool read_video_track(FileReader& file, VideoTrackInfo& info, std::string& error);
bool read_sound_track(FileReader& file, SoundTrackInfo& info, std::string& error);
