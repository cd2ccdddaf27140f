#pragma once
// Paths of the sound files make_mixer_media.sh generates, and the value the ramp files hold at a frame.
#include <cstdint>
#include <cstdlib>
#include <string>

// A file of the mixer media by its whole name.
inline std::string mixer_file(const std::string& file) {
  const char* dir = std::getenv("NUVRA_TEST_MEDIA_DIR");
  std::string path = std::string(dir ? dir : NUVRA_TEST_MEDIA_DIR) + "/mixer/" + file;
#ifdef _WIN32
  if (!path.empty() && path[0] == '/') path = "Z:" + path;  // Wine sees the Linux root as drive Z:
#endif
  return path;
}

// A WAV of the mixer media by its name without ".wav".
inline std::string mixer_media(const std::string& name) { return mixer_file(name + ".wav"); }

// Left channel of ramp.wav and ramp_mono.wav at frame n (the right channel of ramp.wav is its negative).
inline float ramp_at(int64_t n) { return static_cast<float>((n % 32768) - 16384) / 32768.0f; }
