// The capture program's test pattern seen through the engine's own live deck: the two programs share
// no code and meet only in the live-frame memory, so this is the one test of them together.
#include <windows.h>

#include <string>

#include "tests/gpu/gpu_test_util.h"
#include "tests/start_process_win.h"
#include "video/deck_win.h"

namespace {

// CRC-32 of the key "123456789" is the standard check value.
const wchar_t kKey[] = L"123456789";
const wchar_t kHash[] = L"cbf43926";
const uint32_t kW = 320, kH = 180;

std::wstring capture_program() {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir = self;
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  // The test sits in tests/capture/ of the build tree, the program at its top.
  return dir + L"..\\..\\nuvra_player_capture.exe";
}

struct Capture {
  PROCESS_INFORMATION process{};
  bool start(const std::wstring& tag) {
    std::wstring line = L"\"" + capture_program() + L"\" --test-pattern --tag " + tag +
                        L" --device \"E2E Card\" --key " + kKey + L" --grace 30 --idle-exit 5";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return start_process(nullptr, line, FALSE, si, process);
  }
  ~Capture() {
    if (process.hProcess) {
      TerminateProcess(process.hProcess, 0);
      WaitForSingleObject(process.hProcess, 5000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }
};

std::vector<uint8_t> draw_deck(Gpu& gpu, const Deck& deck) {
  RenderTarget target;
  EXPECT_TRUE(make_target(gpu, int32_t(kW), int32_t(kH), target));
  gpu.begin_target(target.rtv.get(), kW, kH, 0.0f);
  for (DrawItem item : deck.draw_items({-1, 1, 1, -1}, 1.0f, true, false)) {
    item.straight = true;
    gpu.draw(item);
  }
  gpu.unbind_textures();
  std::vector<uint8_t> pixels = read_back(gpu, target.texture.get(), kW, kH);
  return pixels;
}

int difference(const uint8_t* rgba, int r, int g, int b) {
  return std::max({std::abs(rgba[0] - r), std::abs(rgba[1] - g), std::abs(rgba[2] - b)});
}

TEST(CaptureToEngine, TestPatternArrivesThroughTheLiveDeck) {
  Gpu& gpu = test_gpu();
  const std::wstring tag = L"e2e-" + std::to_wstring(GetCurrentProcessId());
  Deck deck;
  std::string error;
  // The engine opens the memory first, as it does when a program names a card before it runs.
  ASSERT_TRUE(deck.open(gpu, L"ndi:Local\\nuvra-player-capture-v3-" + tag + L"-" + kHash, error)) << error;
  Capture capture;
  ASSERT_TRUE(capture.start(tag));

  int checked = 0;
  uint64_t last_frame = 0;
  for (ULONGLONG end = GetTickCount64() + 20000; GetTickCount64() < end && checked < 3; Sleep(40)) {
    DeckStats stats;
    deck.show_frame(gpu, 0, &stats);
    if (deck.last_live_frame == 0 || deck.last_live_frame == last_frame) continue;
    last_frame = deck.last_live_frame;
    ASSERT_EQ(deck.track.width, kW);
    ASSERT_EQ(deck.track.height, kH);
    const std::vector<uint8_t> pixels = draw_deck(gpu, deck);
    ASSERT_EQ(pixels.size(), size_t(kW) * kH * 4);
    // Blue left half, green right half, a 16-pixel white bar 4 pixels further right every frame.
    const uint32_t bar = 4 * uint32_t((last_frame - 1) % 80);
    for (uint32_t y : {0u, kH / 2, kH - 1}) {
      for (uint32_t x = 0; x < kW; ++x) {
        const uint8_t* p = &pixels[(size_t(y) * kW + x) * 4];
        // Columns beside the bar's edges may blend through chroma subsampling.
        if (x + 2 >= bar && x < bar + 18) {
          if (x >= bar + 2 && x + 2 < bar + 16) {
            ASSERT_LE(difference(p, 255, 255, 255), 3) << x << "," << y;
          }
          continue;
        }
        if (x + 2 >= kW / 2 && x < kW / 2 + 2) continue;
        if (x < kW / 2) {
          ASSERT_LE(difference(p, 0, 0, 255), 3) << x << "," << y << " frame " << last_frame;
        } else {
          ASSERT_LE(difference(p, 0, 255, 0), 3) << x << "," << y << " frame " << last_frame;
        }
      }
    }
    ++checked;
  }
  EXPECT_EQ(checked, 3) << "frames seen from the capture program";
}

}  // namespace
