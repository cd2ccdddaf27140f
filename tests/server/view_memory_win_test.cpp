// The named mapping behind a preview or a view, seen the way the controlling client sees it:
// through a second view of its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/view_memory.h"

namespace {

// Opens the mapping read-only by name, with a handle and view of its own that do not depend on the
// writer's. A failed open or map leaves view null, so a test has to check it before reading.
struct Reader {
  HANDLE mapping = nullptr;
  const uint8_t* view = nullptr;
  explicit Reader(const std::wstring& name) {
    mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping) view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kViewBytes));
  }
  ~Reader() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
};

// The process id keeps test runs going on at the same time from sharing a memory, and the word
// passed in separates the tests of one run.
std::wstring unique_name(const wchar_t* what) {
  return std::wstring(L"Local\\nuvra-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-view";
}

std::vector<uint8_t> solid(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> p(size_t{width} * height * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = r;
    p[i + 1] = g;
    p[i + 2] = b;
    p[i + 3] = 255;
  }
  return p;
}

TEST(ViewMapping, ReaderSeesPicturesAndKeepsTheLastAfterClosing) {
  const std::wstring name = unique_name(L"last");
  auto writer = std::make_unique<ViewMapping>();
  ASSERT_TRUE(writer->open(name));
  Reader reader(name);
  ASSERT_NE(reader.view, nullptr);
  ViewPicture got;
  EXPECT_FALSE(read_view(reader.view, got)) << "opening writes nothing";

  const std::vector<uint8_t> red = solid(384, 216, 200, 10, 20);
  ASSERT_TRUE(ViewMemory(writer->view()).publish(red.data(), 384 * 4, 384, 216, GetTickCount64()));
  ASSERT_TRUE(read_view(reader.view, got));
  EXPECT_EQ(got.width, 384u);
  EXPECT_EQ(got.height, 216u);
  // Pixel (200, 100) at four bytes each in rows of 384: byte 154400 holds its red, and two bytes
  // further on is its blue.
  EXPECT_EQ(got.rgba[4 * (100 * 384 + 200)], 200);

  // Windows keeps a mapping's pages while a handle or view of it remains, so the reader's own keep
  // the picture after the writer is gone.
  writer.reset();
  ASSERT_TRUE(read_view(reader.view, got)) << "the reader still holds the last picture";
  EXPECT_EQ(got.sequence, 2u);
  EXPECT_EQ(got.rgba[4 * (100 * 384 + 200) + 2], 20);
}

TEST(ViewMapping, TwoOpeningsOfOneNameShareItAndEmptyOrSmallMemoriesAreRefused) {
  const std::wstring name = unique_name(L"shared");
  ViewMapping a, b;
  ASSERT_TRUE(a.open(name));
  ASSERT_TRUE(b.open(name));
  const std::vector<uint8_t> blue = solid(16, 16, 0, 0, 255);
  ASSERT_TRUE(ViewMemory(a.view()).publish(blue.data(), 64, 16, 16, 1));
  EXPECT_EQ(ViewMemory(b.view()).sequence(), 2u);

  ViewMapping empty;
  EXPECT_FALSE(empty.open(L""));
  EXPECT_FALSE(empty.is_open());

  // A memory of that name made smaller by someone else must not be written past its end.
  const std::wstring small_name = unique_name(L"small");
  // This handle has to stay open until too_small has tried the name: once the last handle closes
  // the name vanishes, and the open would no longer meet the 4096-byte memory.
  HANDLE small = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, small_name.c_str());
  ASSERT_NE(small, nullptr);
  ViewMapping too_small;
  EXPECT_FALSE(too_small.open(small_name));
  CloseHandle(small);
}

}  // namespace
