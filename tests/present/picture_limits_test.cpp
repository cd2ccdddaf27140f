// Picture sizes taken from a file's header are judged before anything is allocated for them.
#include "video/picture_limits.h"

#include <gtest/gtest.h>

namespace {

TEST(PictureLimits, RefusesSidesAndAreasBeyondWhatIsShown) {
  struct Case {
    uint32_t width, height;
    const char* error;  // null: allowed
  };
  const Case cases[] = {
      {1, 1, nullptr},
      {20000, 100, nullptr},
      {65536, 1, nullptr},
      {16384, 16384, nullptr},
      {65537, 1, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
      {1, 65537, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
      // 4 x 65536 x 65536 bytes is 16 GiB, and 0 when computed in 32 bits.
      {65536, 65536, "the picture is larger than Nuvra Player shows (268435456 pixels in all)"},
      {16384, 16385, "the picture is larger than Nuvra Player shows (268435456 pixels in all)"},
      {0xffffffffu, 0xffffffffu, "the picture is larger than Nuvra Player shows (65536 pixels a side)"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(picture_size_allowed(c.width, c.height, error), c.error == nullptr) << c.width << "x" << c.height;
    EXPECT_EQ(error, c.error ? c.error : "") << c.width << "x" << c.height;
  }
}

}  // namespace
