// exit_probe MODE [ARGS...]: ends and uses Wine in the ways tools/wine-run must handle, for wine_run_exit.sh
// and wine_run_desktop.sh.
//   exit N       returns N
//   threads N    leaves four busy threads running and returns N
//   crash        writes through a null pointer while four busy threads run
//   args A...    prints each argument on a line of its own
//   stdin        copies its standard input to its standard output
//   sleep MARK   says "sleeping MARK" and sleeps a minute
//   desktop MARK SECONDS  uses Wine's desktop, says "on the desktop MARK" and keeps it that long
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <iostream>
#include <string>
#include <thread>

namespace {

void leave_busy_threads() {
  for (int i = 0; i < 4; ++i) {
    std::thread([] {
      // A statement of its own: as a for loop's step, the assignment's value counts as used, which
      // C++20 deprecates for a volatile.
      volatile unsigned n = 0;
      for (;;) n = n + 1;
    }).detach();
  }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"exit" && argc > 2) return _wtoi(argv[2]);
  if (mode == L"threads" && argc > 2) {
    leave_busy_threads();
    return _wtoi(argv[2]);
  }
  if (mode == L"crash") {
    leave_busy_threads();
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
  }
  if (mode == L"args") {
    for (int i = 2; i < argc; ++i) std::printf("%ls\n", argv[i]);
    return 0;
  }
  if (mode == L"stdin") {
    std::string line;
    while (std::getline(std::cin, line)) std::printf("%s\n", line.c_str());
    return 0;
  }
  if (mode == L"sleep" && argc > 2) {
    std::printf("sleeping %ls\n", argv[2]);
    std::fflush(stdout);
    Sleep(60000);
    return 0;
  }
  if (mode == L"desktop" && argc > 3) {
    GetDesktopWindow();
    std::printf("on the desktop %ls\n", argv[2]);
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(_wtoi(argv[3])) * 1000);
    return 0;
  }
  std::fputs("usage: exit_probe exit N | threads N | crash | args A... | stdin | sleep MARK | desktop MARK SECONDS\n",
             stderr);
  return 2;
}
