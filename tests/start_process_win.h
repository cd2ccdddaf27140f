#pragma once
// Starts a child program for a test. Wine now and then fails to bring a new process up
// (ERROR_INTERNAL_ERROR: the process died before its Windows side began, seen on a loaded machine);
// none of the program ran, so it is started again. Any other failure is the test's to see.
#include <windows.h>

#include <string>

inline bool start_process(const wchar_t* program, std::wstring command, BOOL inherit_handles,
                          STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(program, command.data(), nullptr, nullptr, inherit_handles, 0, nullptr, nullptr, &startup,
                       &process))
      return true;
    DWORD error = GetLastError();
    if (error != ERROR_INTERNAL_ERROR || attempt == 5) {
      SetLastError(error);
      return false;
    }
    Sleep(200 * attempt);
  }
}
