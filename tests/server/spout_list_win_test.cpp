// The machine's Spout sender list as the engine's sender changes it: only under the list's mutex,
// and a mutex another program holds is reported instead of waited for.
#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "server/spout_output_win.h"

namespace {

TEST(SpoutSenderListWin, AHeldMutexLeavesTheListAloneAndAFreeOneEditsIt) {
  // Held open here, as a receiver would, so that the list outlives each edit.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(kSpoutListBytes), L"SpoutSenderNames");
  ASSERT_NE(mapping, nullptr);
  const uint8_t* list = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kSpoutListBytes));
  ASSERT_NE(list, nullptr);

  HANDLE taken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE let_go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread other_program([&] {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, L"SpoutSenderNames_mutex");
    WaitForSingleObject(mutex, INFINITE);
    SetEvent(taken);
    WaitForSingleObject(let_go, INFINITE);
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  ASSERT_EQ(WaitForSingleObject(taken, 10000), WAIT_OBJECT_0);

  bool edited = false;
  const auto add = [&](uint8_t* l, size_t bytes) { edited = spout_list_add(l, bytes, "Stage left"); };
  EXPECT_EQ(edit_spout_sender_list(add, kSpoutListWaitMs), SpoutListEdit::held);
  EXPECT_FALSE(edited);
  EXPECT_FALSE(spout_list_has(list, kSpoutListBytes, "Stage left"));

  SetEvent(let_go);
  other_program.join();
  EXPECT_EQ(edit_spout_sender_list(add, kSpoutListWaitMs), SpoutListEdit::done);
  EXPECT_TRUE(edited);
  EXPECT_TRUE(spout_list_has(list, kSpoutListBytes, "Stage left"));
  EXPECT_EQ(edit_spout_sender_list([](uint8_t* l, size_t bytes) { spout_list_remove(l, bytes, "Stage left"); },
                                   kSpoutListWaitMs),
            SpoutListEdit::done);
  EXPECT_FALSE(spout_list_has(list, kSpoutListBytes, "Stage left"));

  UnmapViewOfFile(list);
  CloseHandle(mapping);
  CloseHandle(taken);
  CloseHandle(let_go);
}

}  // namespace
