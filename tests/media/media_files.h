#pragma once
// Where the generated test media live, and small file helpers that work natively and under Wine.
#include <cstdint>
#include <string>
#include <vector>

// The folder of generated media (NUVRA_TEST_MEDIA_DIR), made by make_media.sh before the tests run.
std::string media_dir();
// A path inside media_dir().
std::string media_file(const std::string& name);
// The path as the program's file functions take it; under Wine the Linux root is drive Z:.
std::wstring wide_path(const std::string& path);

bool file_exists(const std::string& path);
std::vector<uint8_t> load_bytes(const std::string& path);
std::vector<float> load_floats(const std::string& path);
bool save_bytes(const std::string& path, const std::vector<uint8_t>& bytes);
