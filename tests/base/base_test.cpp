/*
 * Checks small helpers shared across the program: the clock and the error line everywhere, text
 * conversion and COM release on Windows only.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/error_line.h"

#ifdef _WIN32
#include <windows.h>

#include "base/com_ptr_win.h"
#include "base/wide_text_win.h"
#endif

namespace {

TEST(BaseHelpers, ClockNeverGoesBackwards) {
  double last = now_seconds();
  for (int i = 0; i < 100000; ++i) {
    double t = now_seconds();
    // Equal readings pass, since two calls may fall within one clock tick.
    ASSERT_GE(t, last);
    last = t;
  }
}

TEST(BaseHelpers, PrintErrorWritesOneLineAndReturnsTwo) {
  testing::internal::CaptureStderr();
  int code = print_error("cannot read %s (%zu bytes)", "x", static_cast<size_t>(12));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: cannot read x (12 bytes)\n");
  EXPECT_EQ(code, 2);
}

#ifdef _WIN32
TEST(BaseHelpers, Utf8ToWide) {
  EXPECT_EQ(utf8_to_wide(""), L"");
  EXPECT_EQ(utf8_to_wide("\xC3\xA9"), std::wstring(1, wchar_t(0x00E9)));
  // U+1F600 does not fit in 16 bits, so it becomes a surrogate pair.
  EXPECT_EQ(utf8_to_wide("\xF0\x9F\x98\x80"), (std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}));
}

TEST(BaseHelpers, WideToUtf8RoundTripsAndNullIsEmpty) {
  for (const std::string text : {"", "plain", "caf\xC3\xA9", "\xF0\x9F\x98\x80 x"}) {
    EXPECT_EQ(wide_to_utf8(utf8_to_wide(text)), text);
    EXPECT_EQ(wide_to_utf8(utf8_to_wide(text).c_str()), text);
  }
  EXPECT_EQ(wide_to_utf8(static_cast<const wchar_t*>(nullptr)), "");
}

// Release() only counts and frees nothing, so the object can live on the stack.
struct Counted {
  int releases = 0;
  unsigned long Release() { return static_cast<unsigned long>(++releases); }
};

TEST(BaseHelpers, ReleaseComReleasesOnceAndNulls) {
  Counted c;
  Counted* p = &c;
  release_com(p);
  // The first call set p to null, so this one must not release again.
  release_com(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(c.releases, 1);
  {
    // ComPtr takes over the reference without adding one, and leaving the scope releases it.
    ComPtr<Counted> held(&c);
  }
  EXPECT_EQ(c.releases, 2);
}
#endif

}  // namespace
