#pragma once
// Helpers of the deck tests under Wine: the generated media folder, seen from Windows as Z:, and a
// deck drawn into a fresh target and read back.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/gpu/gpu_test_util.h"
#include "video/deck_win.h"

inline std::string media_path(const std::string& name) {
  const char* dir = std::getenv("NUVRA_TEST_MEDIA_DIR");
  return std::string(dir ? dir : NUVRA_TEST_MEDIA_DIR) + "/" + name;
}
inline std::wstring wide_path(const std::string& name) {
  const std::string p = media_path(name);
  return std::wstring(L"Z:") + std::wstring(p.begin(), p.end());
}
inline std::vector<uint8_t> read_file(const std::string& name) {
  std::ifstream in("Z:" + media_path(name), std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}
inline void write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out("Z:" + media_path(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Draws the deck's tiles with straight colour into a w x h target cleared to transparent black.
inline std::vector<uint8_t> draw_deck(Gpu& gpu, const Deck& deck, uint32_t w, uint32_t h,
                                      const Float4& rect = {-1, 1, 1, -1}, const Float4* crop = nullptr) {
  RenderTarget target;
  EXPECT_TRUE(make_target(gpu, static_cast<int32_t>(w), static_cast<int32_t>(h), target));
  gpu.begin_target(target.rtv.get(), w, h, 0.0f);
  for (DrawItem item : deck.draw_items(rect, 1.0f, true, false, crop)) {
    item.straight = true;
    gpu.draw(item);
  }
  gpu.unbind_textures();
  auto pixels = read_back(gpu, target.texture.get(), w, h);
  return pixels;
}
