/*
 * Checks how a path is sorted into live, picture or movie, and how an error text is put together
 * from a path and a reason. Both tests run over tables of literal inputs and expected results.
 */
#include <gtest/gtest.h>

#include "media/media_kind.h"

namespace {

TEST(MediaKind, PathsAsTheEngineShowsThem) {
  // The live prefix must match in case, while extensions match in either case. A path that fits
  // neither rule counts as a movie, the empty one included.
  const std::pair<const char*, MediaKind> paths[] = {
      {"ndi:Studio A", MediaKind::live},       {"NDI:Studio A", MediaKind::movie},
      {"C:\\a\\b.PNG", MediaKind::picture},    {"c.JpEg", MediaKind::picture},
      {"d.jpg", MediaKind::picture},           {"e.jpe", MediaKind::movie},
      {"f.mov", MediaKind::movie},             {"png", MediaKind::movie},
      {".png", MediaKind::picture},            {"", MediaKind::movie},
      {"ndi:", MediaKind::live},               {"caf\xC3\xA9.png", MediaKind::picture},
      {"x.png.mov", MediaKind::movie},         {"x.p\xC3\x8Eg", MediaKind::movie},
  };
  for (const auto& [path, kind] : paths) {
    EXPECT_EQ(media_kind(std::string(path)), kind) << path;
    const std::string text(path);
    // The wide overload must agree with the narrow one on the same characters.
    EXPECT_EQ(media_kind(std::wstring(text.begin(), text.end())), kind) << path;
  }
}

TEST(MediaKind, ErrorTextsNameTheFile) {
  // Both slash kinds separate folders, even mixed in one path.
  const struct {
    const char* path;
    const char* reason;
    const char* text;
  } cases[] = {
      {"C:\\shows\\clip.mov", "frame 3 cannot be read", "clip.mov: frame 3 cannot be read"},
      {"/media/a b/clip.mov", "cannot open the file", "clip.mov: cannot open the file"},
      {"C:\\shows/mixed\\x.png", "r", "x.png: r"},
      {"clip.mov", "r", "clip.mov: r"},
      {"C:\\shows\\clip.mov", "", ""},  // nothing failed: nothing to say
  };
  for (const auto& c : cases) EXPECT_EQ(media_error_text(c.path, c.reason), c.text) << c.path;
}

}  // namespace
