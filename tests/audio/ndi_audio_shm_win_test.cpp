// The named mapping behind the NPNA ring, seen the way the NDI sender sees it: through a second view.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "audio/ndi_audio_shm.h"

namespace {

// A reader's own view of the mapping, as another process would open it.
struct Reader {
  HANDLE mapping = nullptr;
  const uint8_t* view = nullptr;
  explicit Reader(const std::wstring& name) {
    // This opens an existing mapping and creates none, so a Reader must be built after some
    // NdiAudioShm has opened the name.
    mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping) view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kNpnaBytes));
  }
  // Until this runs, the reader's own view keeps the memory alive, which lets a test look at the
  // magic after the last writer has gone.
  ~Reader() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
  // A failed open gives false here, while at() does not check the view; tests assert the magic
  // before reading fields.
  bool has_magic() const { return view && std::memcmp(view, "NPNA", 4) == 0; }
  template <class T>
  T at(size_t offset) const {
    T v;
    std::memcpy(&v, view + offset, sizeof v);
    return v;
  }
};

// The process id keeps simultaneous test runs apart, and `what` keeps the tests of one run apart.
std::wstring unique_name(const wchar_t* what) {
  return std::wstring(L"Local\\nuvra-test-") + what + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-audio";
}

TEST(NdiAudioShm, LastHolderClearsTheMagic) {
  const std::wstring name = unique_name(L"two");
  auto first = std::make_unique<NdiAudioShm>();
  ASSERT_TRUE(first->open(name));
  const float block[2 * 480] = {};
  first->write(block, 480, 3.0);
  // Lowered so that the second open's reset can be seen through the first object, whose flag()
  // turns true again.
  first->set_flag(false);
  Reader reader(name);
  ASSERT_TRUE(reader.has_magic());
  EXPECT_EQ(reader.at<uint64_t>(npna::kTotal), 480u);

  auto second = std::make_unique<NdiAudioShm>();
  ASSERT_TRUE(second->open(name));  // resets the header
  EXPECT_EQ(reader.at<uint64_t>(npna::kTotal), 0u);
  EXPECT_EQ(reader.at<double>(npna::kTime), -1.0);
  EXPECT_TRUE(first->flag());
  first.reset();
  EXPECT_TRUE(reader.has_magic());  // the second still holds the name
  second.reset();
  EXPECT_FALSE(reader.has_magic());
}

TEST(NdiAudioShm, WritesReachTheMapping) {
  const std::wstring name = unique_name(L"write");
  NdiAudioShm shm;
  ASSERT_TRUE(shm.open(name));
  Reader reader(name);
  ASSERT_TRUE(reader.has_magic());
  EXPECT_EQ(shm.time(), -1.0);
  float block[2 * 480];
  for (int i = 0; i < 960; ++i) block[i] = static_cast<float>(i);
  shm.write(block, 480, 10.0);
  shm.push_frame_time(42, 10.0);
  EXPECT_EQ(reader.at<uint64_t>(npna::kTotal), 480u);
  EXPECT_DOUBLE_EQ(reader.at<double>(npna::kTime), 10.01);
  // One write takes the sequence from 0 to 2; the stamp pushed after it leaves the sequence alone.
  EXPECT_EQ(reader.at<uint64_t>(npna::kSequence), 2u);
  // The right sample of frame 479 is float 2 * 479 + 1 = 959 of the block.
  EXPECT_EQ(reader.at<float>(npna::kRing + 8 * 479 + 4), 959.0f);
  EXPECT_EQ(reader.at<uint64_t>(npna::kStamps), 42u);
}

TEST(NdiAudioShm, UnopenedObjectDoesNothing) {
  NdiAudioShm shm;
  EXPECT_FALSE(shm.flag());
  EXPECT_EQ(shm.time(), -1.0);
  const float block[2] = {1.0f, 1.0f};
  shm.write(block, 1, 0.0);
  shm.push_frame_time(1, 0.0);
  // Without a mapping there is nowhere to keep the flag, so it still reads false afterwards.
  shm.set_flag(true);
  EXPECT_FALSE(shm.flag());
}

}  // namespace
