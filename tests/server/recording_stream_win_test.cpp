// The recording's frames on their way out: read back from the GPU and written as raw rows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/recording.h"
#include "server/recording_stream_win.h"
#include "tests/gpu/gpu_test_util.h"

namespace {

// Every byte different, so that a row out of place or a padding byte shows.
std::vector<uint8_t> pattern(uint32_t w, uint32_t h, uint8_t seed) {
  std::vector<uint8_t> p(size_t{w} * h * 4);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
  return p;
}

std::vector<uint8_t> contents(FILE* f) {
  fflush(f);
  std::vector<uint8_t> out;
  rewind(f);
  int c;
  while ((c = fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
  return out;
}

TEST(RecordingStream, FramesAreRawRowsWhateverTheirSize) {
  Gpu& gpu = test_gpu();
  const std::vector<uint8_t> a = pattern(64, 36, 1), b = pattern(30, 17, 2);  // 30 x 4 rows are padded on the GPU
  TestTexture ta = make_rgba_texture(gpu, 64, 36, a), tb = make_rgba_texture(gpu, 30, 17, b);
  FILE* out = tmpfile();
  ASSERT_NE(out, nullptr);
  RecordingStream::make_binary(out);
  RecordingStream stream;
  std::string why;
  ASSERT_TRUE(stream.write_frame(gpu, ta.texture.get(), 64, 36, out, why)) << why;
  ASSERT_TRUE(stream.write_frame(gpu, ta.texture.get(), 64, 36, out, why)) << why;
  ASSERT_TRUE(stream.write_frame(gpu, tb.texture.get(), 30, 17, out, why)) << why;
  std::vector<uint8_t> want = a;
  want.insert(want.end(), a.begin(), a.end());
  want.insert(want.end(), b.begin(), b.end());
  EXPECT_TRUE(contents(out) == want) << "the stream is not the three frames' rows";
  fclose(out);
}

TEST(RecordingStream, LineEndsPassUntouchedAndFailedWritesAreReported) {
  // Bytes 10 in the picture would gain a 13 before them on a text-mode stream.
  char path[MAX_PATH], dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  GetTempFileNameA(dir, "rec", 0, path);
  FILE* text = fopen(path, "w");
  ASSERT_NE(text, nullptr);
  RecordingStream::make_binary(text);
  Gpu& gpu = test_gpu();
  const std::vector<uint8_t> newlines(16 * 16 * 4, 10);
  TestTexture t = make_rgba_texture(gpu, 16, 16, newlines);
  RecordingStream stream;
  std::string why;
  ASSERT_TRUE(stream.write_frame(gpu, t.texture.get(), 16, 16, text, why)) << why;
  fclose(text);
  FILE* back = fopen(path, "rb");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(contents(back).size(), newlines.size());
  // A stream that takes no writes ends the recording with its reason.
  EXPECT_FALSE(stream.write_frame(gpu, t.texture.get(), 16, 16, back, why));
  EXPECT_EQ(why, record_why::kWriteFailed);
  fclose(back);
  DeleteFileA(path);
}

}  // namespace
