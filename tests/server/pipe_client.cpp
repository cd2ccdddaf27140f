// pipe_client PIPE [--linger-ms N]
//
// A plain client of the engine's control pipe for tests and demos: every line read from stdin is
// sent as one pipe message, every message received is printed as one line on stdout. After stdin
// ends it keeps printing for the linger time (default 1000 ms) or until the engine hangs up.
// "pipe_client: connected" on stderr once the pipe is open.
// Exit codes: 0 done, 2 bad command line or no connection within 10 s.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

HANDLE g_pipe = INVALID_HANDLE_VALUE;
HANDLE g_closed = nullptr;  // set when the engine hangs up
std::atomic<bool> g_leaving{false};

// Waits for one overlapped operation to finish; false when it failed (ERROR_MORE_DATA included).
bool finish(OVERLAPPED& o, BOOL started, DWORD& count) {
  if (!started && GetLastError() != ERROR_IO_PENDING) return false;
  return GetOverlappedResult(g_pipe, &o, &count, TRUE) != FALSE;
}

void read_messages() {
  std::vector<char> buffer(1 << 20);
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string message;
  for (;;) {
    OVERLAPPED o{};
    o.hEvent = event;
    DWORD count = 0;
    BOOL started = ReadFile(g_pipe, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &o);
    bool whole = finish(o, started, count);
    message.append(buffer.data(), count);
    if (!whole && GetLastError() == ERROR_MORE_DATA) continue;
    if (!whole) break;
    fwrite(message.data(), 1, message.size(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
    message.clear();
  }
  CloseHandle(event);
  if (!g_leaving.load()) fprintf(stderr, "pipe_client: the engine closed the connection\n");
  SetEvent(g_closed);
}

bool send_message(const std::string& text, HANDLE event) {
  OVERLAPPED o{};
  o.hEvent = event;
  DWORD count = 0;
  BOOL started = WriteFile(g_pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &o);
  return finish(o, started, count) && count == text.size();
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2 && !(argc == 4 && wcscmp(argv[2], L"--linger-ms") == 0)) {
    fprintf(stderr, "usage: pipe_client \\\\.\\pipe\\NAME [--linger-ms N]\n");
    return 2;
  }
  const DWORD linger_ms = argc == 4 ? static_cast<DWORD>(wcstoul(argv[3], nullptr, 10)) : 1000;

  for (int attempt = 0; attempt < 200 && g_pipe == INVALID_HANDLE_VALUE; ++attempt) {
    g_pipe = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                         nullptr);
    if (g_pipe == INVALID_HANDLE_VALUE) Sleep(50);
  }
  if (g_pipe == INVALID_HANDLE_VALUE) {
    fprintf(stderr, "pipe_client: cannot connect (error %lu)\n", GetLastError());
    return 2;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(g_pipe, &mode, nullptr, nullptr);
  fputs("pipe_client: connected\n", stderr);
  fflush(stderr);
  g_closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread reader(read_messages);

  HANDLE write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (!send_message(line, write_event)) {
      fprintf(stderr, "pipe_client: cannot send a message\n");
      break;
    }
  }
  WaitForSingleObject(g_closed, linger_ms);
  g_leaving.store(true);
  CancelIoEx(g_pipe, nullptr);  // ends the reader's pending read
  reader.join();
  CloseHandle(write_event);
  CloseHandle(g_closed);
  CloseHandle(g_pipe);
  return 0;
}
