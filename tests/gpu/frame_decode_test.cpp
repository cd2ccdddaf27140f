// The CPU side of a deck's frame decode: the checks against the track and the parallel unpack.
#include <gtest/gtest.h>

#include <cstring>

#include "video/frame_decode.h"
#include "video/thread_pool.h"

namespace {

// A frame of one texture stored whole (section type 0xA0 | format) with `bytes` of block data.
std::vector<uint8_t> stored_frame(uint8_t format, const std::vector<uint8_t>& bytes) {
  // The header is the payload length in three bytes, low byte first, then the type. The length
  // leaves out the header itself, so 24 bytes of format 0x0B start with 18 00 00 AB.
  std::vector<uint8_t> f = {uint8_t(bytes.size() & 0xFF), uint8_t((bytes.size() >> 8) & 0xFF),
                            uint8_t((bytes.size() >> 16) & 0xFF), uint8_t(0xA0 | format)};
  f.insert(f.end(), bytes.begin(), bytes.end());
  return f;
}

// A chunked texture (0xC0 | format): decode instructions, then the chunks stored uncompressed.
std::vector<uint8_t> chunked_frame(uint8_t format, const std::vector<std::vector<uint8_t>>& chunks,
                                   uint8_t compressor = 0x0A) {
  std::vector<uint8_t> compressors, sizes, data;
  for (const auto& c : chunks) {
    compressors.push_back(compressor);
    // Each size takes four bytes, low byte first, in the same order as the compressor bytes: a
    // 16-byte chunk adds 10 00 00 00.
    for (int b = 0; b < 4; ++b) sizes.push_back(uint8_t((c.size() >> (8 * b)) & 0xFF));
    data.insert(data.end(), c.begin(), c.end());
  }
  auto section = [](uint8_t type, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> s = {uint8_t(payload.size()), uint8_t(payload.size() >> 8), uint8_t(payload.size() >> 16), type};
    s.insert(s.end(), payload.begin(), payload.end());
    return s;
  };
  std::vector<uint8_t> instructions = section(0x02, compressors);
  const auto size_table = section(0x03, sizes);
  instructions.insert(instructions.end(), size_table.begin(), size_table.end());
  // Section 0x01 wraps both tables, and the chunk data follows it inside the outer section. Three
  // chunks of 8, 16 and 8 bytes give tables of 7 and 16 bytes, an instruction section of 27, a
  // payload of 59 and a frame of 63.
  std::vector<uint8_t> payload = section(0x01, instructions);
  payload.insert(payload.end(), data.begin(), data.end());
  return section(uint8_t(0xC0 | format), payload);
}

TEST(UnpackFrame, ChunksLandInPlaceAndMismatchesAreNamed) {
  ThreadPool pool(2);
  std::vector<uint8_t> dest(32, 0);
  FrameLayout layout;
  layout.formats[0] = 0x0B;
  layout.dest[0] = dest.data();
  layout.dest_size[0] = dest.size();

  std::vector<std::vector<uint8_t>> chunks = {std::vector<uint8_t>(8, 1), std::vector<uint8_t>(16, 2),
                                              std::vector<uint8_t>(8, 3)};
  const auto good = chunked_frame(0x0B, chunks);
  std::string error;
  ASSERT_TRUE(unpack_frame(4, good.data(), good.size(), layout, pool, error)) << error;
  // The chunks differ in size, so their places must come from summed sizes: they start at 0, 8 and
  // 8 + 16 = 24. Bytes 23 and 24 sit on either side of the last border.
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[8], 2);
  EXPECT_EQ(dest[23], 2);
  EXPECT_EQ(dest[24], 3);

  // Claims 16 unpacked bytes, then a literal that runs past its end.
  std::vector<uint8_t> snappy_garbage(16, 0x7F);
  // Two such chunks claim 2 x 16 = 32 bytes, exactly what dest holds, so the sizes agree and only
  // the chunk contents can be refused.
  snappy_garbage[0] = 0x10;
  struct Case {
    std::vector<uint8_t> frame;
    int32_t texture_count;
    const char* message;
  };
  const Case cases[] = {
      {stored_frame(0x0E, std::vector<uint8_t>(32)), 1, "frame 7 carries another texture format than its track"},
      {stored_frame(0x0B, std::vector<uint8_t>(24)), 1, "frame 7 does not unpack to the picture's size"},
      {stored_frame(0x0B, std::vector<uint8_t>(32)), 2, "frame 7 has the wrong number of textures"},
      {chunked_frame(0x0B, {snappy_garbage, snappy_garbage}, 0x0B), 1, "frame 7: damaged Snappy chunk"},
      {std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xAB}, 1, "frame 7: HAP section runs past the end of the frame"},
  };
  for (const Case& c : cases) {
    // The layout is shared by all cases, so the count is set anew each time, and the error is
    // cleared so that an earlier message cannot pass for this one.
    layout.texture_count = c.texture_count;
    error.clear();
    EXPECT_FALSE(unpack_frame(7, c.frame.data(), c.frame.size(), layout, pool, error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
