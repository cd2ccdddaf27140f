// Live decks under Wine: frames published by the writer program in every pixel format and converted
// on the GPU; the choice of frame by age; sizes refused; a writer racing the reader.
#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "base/clock.h"
#include "tests/gpu/deck_test_util.h"
#include "tests/present/live_pattern.h"
#include "tests/start_process_win.h"
#include "video/deck_win.h"
#include "video/live_frame.h"

namespace {

std::wstring memory_name(const char* what) {
  return L"Local\\nuvra-present-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
         std::wstring(what, what + std::strlen(what));
}

// Runs the writer program (next to this test) and waits for it; its exit code.
DWORD run_writer(const std::wstring& arguments) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring program = self;
  program = program.substr(0, program.find_last_of(L"\\/") + 1) + L"present_live_writer.exe";
  std::wstring command = L"\"" + program + L"\" " + arguments;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!start_process(program.c_str(), command, FALSE, startup, process)) {
    ADD_FAILURE() << "cannot start the writer";
    return 999;
  }
  WaitForSingleObject(process.hProcess, 60000);
  DWORD code = 999;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

int largest_difference(const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
  if (got.size() != want.size()) return 256;
  int largest = 0;
  for (size_t i = 0; i < got.size(); ++i) largest = std::max(largest, std::abs(int(got[i]) - int(want[i])));
  return largest;
}

// A second view of a deck's memory, for writing frames from this process.
struct WriterView {
  explicit WriterView(const std::wstring& name) {
    mapping = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (mapping) memory = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (memory) live_writer_start(header(), 99);
  }
  ~WriterView() {
    if (memory) UnmapViewOfFile(memory);
    if (mapping) CloseHandle(mapping);
  }
  LiveHeader& header() { return *reinterpret_cast<LiveHeader*>(memory); }
  // Publishes one frame of the test pattern stamped `age_ms` in the past (negative: in the future).
  uint64_t publish(uint32_t code, uint32_t w, uint32_t h, double age_ms) {
    const LiveWrite write = live_begin_write(header());
    live_pattern::fill(live_slot_pixels(memory, write.slot), code, w, h, write.frame_number);
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    const int64_t qpc = now.QuadPart - static_cast<int64_t>(age_ms / 1000.0 * double(frequency.QuadPart));
    live_end_write(header(), write, code, w, h, qpc, 60, 1);
    return write.frame_number;
  }
  HANDLE mapping = nullptr;
  uint8_t* memory = nullptr;
};

TEST(LiveDeck, OpensBeforeAnyWriterAndShowsThePlaceholder) {
  Gpu& gpu = test_gpu();
  Deck deck;
  std::string error;
  const std::wstring name = memory_name("placeholder");
  ASSERT_TRUE(deck.open(gpu, L"ndi:" + name, error)) << error;
  EXPECT_TRUE(deck.live());
  EXPECT_EQ(deck.live_header->accepted_formats, deck.bgrx_sampled ? 254u : 188u);
  EXPECT_NE(deck.live_header->reader_stamp, 0u);
  EXPECT_EQ(deck.track.width, 16u);
  EXPECT_EQ(deck.track.height, 9u);
  DeckStats stats;
  EXPECT_TRUE(deck.show_frame(gpu, 0, &stats));
  EXPECT_EQ(stats.shown, 0);
  for (uint8_t v : draw_deck(gpu, deck, 16, 9)) ASSERT_EQ(v, 0) << "transparent black";

  Deck refused;
  EXPECT_FALSE(refused.open(gpu, L"ndi:" + std::wstring(201, L'x'), error));
  EXPECT_EQ(error, "no NDI source");
  EXPECT_FALSE(refused.open(gpu, L"ndi:", error));
  EXPECT_EQ(error, "no NDI source");
}

TEST(LiveDeck, EveryPixelFormatFromTheWriterProgramIsConverted) {
  Gpu& gpu = test_gpu();
  constexpr uint32_t kW = 38, kH = 21;  // odd height: the 4:2:0 chroma planes round up
  struct Case {
    uint32_t code;
    uint32_t taken_as;  // with B8G8R8X8 sampling
    int tolerance;
  };
  const Case cases[] = {
      {LIVE_RGBA, 0, 0}, {LIVE_BGRX, 1, 0}, {LIVE_YUY2, 2, 2}, {LIVE_UYVY, 3, 2}, {LIVE_NV12, 4, 2},
      {LIVE_I420, 5, 2}, {LIVE_YV12, 6, 2}, {LIVE_BGRA, 7, 0}, {LIVE_UYVA, 8, 2}, {9, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("format " + std::to_string(c.code));
    const std::wstring name = memory_name(("format-" + std::to_string(c.code)).c_str());
    Deck deck;
    std::string error;
    ASSERT_TRUE(deck.open(gpu, L"ndi:" + name, error)) << error;
    ASSERT_EQ(run_writer(name + L" " + std::to_wstring(c.code) + L" 38 21 1 0 25 1"), 0u);
    DeckStats stats;
    EXPECT_TRUE(deck.show_frame(gpu, 0, &stats));
    EXPECT_EQ(stats.shown, 1);
    EXPECT_EQ(deck.last_live_frame, 1u);
    const bool via_rgba = (c.code == LIVE_BGRX || c.code == LIVE_BGRA) && !deck.bgrx_sampled;
    EXPECT_EQ(deck.last_live_format, via_rgba ? 0 : static_cast<int32_t>(c.taken_as));
    EXPECT_DOUBLE_EQ(deck.live_period, 0.04);
    ASSERT_EQ(deck.track.width, kW);
    ASSERT_EQ(deck.track.height, kH);
    const std::vector<uint8_t> want = live_pattern::expected(c.code, kW, kH, 1, deck.bgrx_sampled);
    EXPECT_LE(largest_difference(draw_deck(gpu, deck, kW, kH), want), c.tolerance);
    // The same frame is never taken twice.
    EXPECT_TRUE(deck.show_frame(gpu, 0, &stats));
    EXPECT_EQ(stats.shown, 1);
  }
}

TEST(LiveDeck, TakesTheNewestFrameOldEnoughElseTheOldest) {
  Gpu& gpu = test_gpu();
  const std::wstring name = memory_name("age");
  Deck deck;
  std::string error;
  ASSERT_TRUE(deck.open(gpu, L"ndi:" + name, error)) << error;
  WriterView writer(name);
  ASSERT_NE(writer.memory, nullptr);
  DeckStats stats;
  // At 60 fps a frame must be 4 ms + 16.7 ms old.
  writer.publish(LIVE_RGBA, 8, 8, 100);
  const uint64_t second = writer.publish(LIVE_RGBA, 8, 8, 50);
  writer.publish(LIVE_RGBA, 8, 8, -1000);  // too young, however long the draws below take
  deck.show_frame(gpu, 0, &stats);
  EXPECT_EQ(deck.last_live_frame, second);
  deck.show_frame(gpu, 0, &stats);
  EXPECT_EQ(deck.last_live_frame, second) << "nothing new is old enough yet";
  EXPECT_EQ(stats.shown, 1);

  const uint64_t fourth = writer.publish(LIVE_RGBA, 8, 8, 30);  // replaces the first, the oldest
  deck.show_frame(gpu, 0, &stats);
  EXPECT_EQ(deck.last_live_frame, fourth);

  // Every frame younger than the deadline: the oldest complete one.
  const uint64_t fifth = writer.publish(LIVE_RGBA, 8, 8, -1000);
  writer.publish(LIVE_RGBA, 8, 8, -1000);
  writer.publish(LIVE_RGBA, 8, 8, -1000);
  deck.show_frame(gpu, 0, &stats);
  EXPECT_EQ(deck.last_live_frame, fifth);

  // A slot left odd by a writer is never taken, however old.
  const LiveWrite open_write = live_begin_write(writer.header());
  writer.header().slots[open_write.slot].qpc = 0;
  writer.header().slots[open_write.slot].frame_number = 1000;
  const uint64_t before = deck.last_live_frame;
  deck.show_frame(gpu, 0, &stats);
  EXPECT_NE(deck.last_live_frame, 1000u);
  EXPECT_GE(deck.last_live_frame, before);
  EXPECT_EQ(stats.shown, 4);
}

// Another program leaves a number of its own in a slot of a memory the deck shows: the deck takes the
// writer's newest frame again within three frames, then every frame.
TEST(LiveDeck, ANumberLeftByAnotherProgramDoesNotFreezeThePicture) {
  Gpu& gpu = test_gpu();
  for (const uint64_t left : {~uint64_t{0}, uint64_t{0xF000000000000000}}) {
    for (uint32_t slot = 0; slot < kLiveSlotCount; ++slot) {
      SCOPED_TRACE(testing::Message() << left << " left in slot " << slot);
      const std::wstring name = memory_name(("left-" + std::to_string(slot) + "-" + std::to_string(left)).c_str());
      Deck deck;
      std::string error;
      ASSERT_TRUE(deck.open(gpu, L"ndi:" + name, error)) << error;
      WriterView writer(name);
      ASSERT_NE(writer.memory, nullptr);
      DeckStats stats;
      for (int i = 0; i < 10; ++i) {
        const uint64_t number = writer.publish(LIVE_RGBA, 8, 8, 100);
        deck.show_frame(gpu, 0, &stats);
        ASSERT_EQ(deck.last_live_frame, number);
      }
      writer.header().slots[slot].frame_number = left;
      int first_taken = -1;
      for (int i = 0; i < 8; ++i) {
        const uint64_t number = writer.publish(LIVE_RGBA, 8, 8, 100);
        deck.show_frame(gpu, 0, &stats);
        const bool taken = deck.last_live_frame == number;
        if (taken && first_taken < 0) first_taken = i;
        if (first_taken >= 0) {
          EXPECT_TRUE(taken) << "frame " << i << " (" << number << ")";
        }
      }
      EXPECT_TRUE(first_taken >= 0 && first_taken < 3) << "first taken: frame " << first_taken;
    }
  }
}

TEST(LiveDeck, FramesBeyondASlotAreRefused) {
  Gpu& gpu = test_gpu();
  const std::wstring name = memory_name("sizes");
  Deck deck;
  std::string error;
  ASSERT_TRUE(deck.open(gpu, L"ndi:" + name, error)) << error;
  WriterView writer(name);
  ASSERT_NE(writer.memory, nullptr);
  DeckStats stats;
  // The claim alone: a slot holds no more than 3840 x 2160 x 4 bytes.
  LiveHeader& h = writer.header();
  LiveWrite w = live_begin_write(h);
  live_end_write(h, w, LIVE_RGBA, 3840, 2161, 0, 60, 1);
  deck.show_frame(gpu, 0, &stats);
  EXPECT_EQ(stats.shown, 0);
  EXPECT_EQ(deck.track.width, 16u);

  w = live_begin_write(h);
  std::memset(live_slot_pixels(writer.memory, w.slot), 0x7f, 3840ull * 2160 * 4);
  live_end_write(h, w, LIVE_RGBA, 3840, 2160, 0, 60, 1);
  deck.show_frame(gpu, 0, &stats);
  EXPECT_EQ(stats.shown, 1);
  EXPECT_EQ(deck.track.width, 3840u);
  EXPECT_EQ(deck.track.height, 2160u);
}

// A writer that publishes as fast as it can into a reader that shows and draws every frame it takes:
// each picture drawn must be one frame, never the mix of two.
TEST(LiveDeck, ATornCopyIsNeverShown) {
  Gpu& gpu = test_gpu();
  constexpr uint32_t kW = 640, kH = 360;
  const std::wstring name = memory_name("torn");
  Deck deck;
  std::string error;
  ASSERT_TRUE(deck.open(gpu, L"ndi:" + name, error)) << error;
  WriterView writer(name);
  ASSERT_NE(writer.memory, nullptr);
  std::atomic<bool> stop{false};
  // Looks the reader has begun and finished. After each burst the writer pauses until a look begun
  // after the burst has finished, so that the reader takes frames however slowly a busy machine lets
  // it run, while looks begun during a burst still meet a writer that laps them.
  std::atomic<uint64_t> looks_begun{0}, looks_done{0};
  std::thread hammer([&] {
    while (!stop.load()) {
      const LiveWrite w = live_begin_write(writer.header());
      uint8_t* pixels = live_slot_pixels(writer.memory, w.slot);
      const uint8_t value = static_cast<uint8_t>(w.frame_number * 37);
      for (uint32_t row = 0; row < kH; ++row) std::memset(pixels + uint64_t(row) * kW * 4, value, kW * 4);
      live_end_write(writer.header(), w, LIVE_RGBA, kW, kH, 0, 60, 1);
      if (w.frame_number % 3 == 0) {  // bursts that lap the reader, pauses that let it take frames
        Sleep(20);
        const uint64_t begun = looks_begun.load();
        while (looks_done.load() <= begun && !stop.load()) Sleep(1);
      }
    }
  });
  DeckStats stats;
  int mixed = 0;
  const double give_up = now_seconds() + 30.0;
  while (stats.shown < 60 && now_seconds() < give_up) {
    ++looks_begun;
    deck.show_frame(gpu, 0, &stats);
    ++looks_done;
    if (deck.last_live_frame == 0) continue;
    const std::vector<uint8_t> pixels = draw_deck(gpu, deck, kW, kH);
    const uint8_t want = static_cast<uint8_t>(deck.last_live_frame * 37);
    size_t wrong = 0;
    for (uint8_t v : pixels) wrong += v != want;
    mixed += wrong != 0;
  }
  stop = true;
  hammer.join();
  EXPECT_GT(stats.shown, 10);
  EXPECT_EQ(mixed, 0) << "pictures that were not the frame taken";
}

}  // namespace
