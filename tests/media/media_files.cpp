/*
 * Finds the test media folder and reads and writes whole files there. Paths are built from the
 * folder, then go straight to the C file functions here, or through wide_path to code that takes
 * wide strings.
 */
#include "media_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

std::string media_dir() {
  const char* env = std::getenv("NUVRA_TEST_MEDIA_DIR");
  // An environment variable that is set but empty counts as unset, so the built-in folder applies.
  std::string dir = env && *env ? env : NUVRA_TEST_MEDIA_DIR;
#ifdef _WIN32
  // Wine hands the Linux environment through unchanged.
  if (!dir.empty() && dir[0] == '/') dir = "Z:" + dir;
#endif
  return dir;
}

std::string media_file(const std::string& name) { return media_dir() + "/" + name; }

std::wstring wide_path(const std::string& path) {
  std::wstring out;
  // Going through unsigned char keeps a byte above 127 from being sign-extended.
  for (unsigned char c : path) out += wchar_t(c);  // test paths are ASCII
  return out;
}

bool file_exists(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f) std::fclose(f);
  return f != nullptr;
}

std::vector<uint8_t> load_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives the same empty result as an empty one.
  if (!f) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

std::vector<float> load_floats(const std::string& path) {
  std::vector<uint8_t> bytes = load_bytes(path);
  // Up to three trailing bytes are dropped: 10 bytes give 2 floats.
  std::vector<float> out(bytes.size() / 4);
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

bool save_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so that the file is closed after a short write too; buffered bytes may fail
  // only here.
  return std::fclose(f) == 0 && ok;
}
