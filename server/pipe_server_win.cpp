/*
 * Serves one local client at a time over a named pipe, with the pipe's reads and writes done on
 * one thread. run() waits for a client and hands it to serve_connection(), which keeps a read
 * pending while it also waits for the stop and wake events. Complete messages go to the sink or
 * the inbox. Senders only append to the outbox and set the wake event; write_outbox() then does
 * the writing. The queue mutex also covers the change of connection number, which ties each queued
 * text to its client. stop() joins the thread before it closes the handles.
 */
#include "server/pipe_server_win.h"

#include <sddl.h>

#include <memory>
#include <vector>

namespace {

// A protected DACL for LocalSystem, the administrators and the engine's own user, nobody else.
// Returns a descriptor to be freed with LocalFree, or null.
PSECURITY_DESCRIPTOR make_owner_only_descriptor() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  // This call only asks for the size: it fails for want of a buffer and leaves the needed byte
  // count in `size`.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> info(size > 0 ? size : 1, 0);
  BOOL ok = size > 0 && GetTokenInformation(token, TokenUser, info.data(), size, &size);
  CloseHandle(token);
  if (!ok) return nullptr;
  wchar_t* sid_text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(info.data())->User.Sid, &sid_text)) return nullptr;
  std::wstring sddl = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;GA;;;";
  sddl += sid_text;
  sddl += L")";
  LocalFree(sid_text);
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
    return nullptr;
  return descriptor;
}

}  // namespace

PipeServer::~PipeServer() { stop(); }

bool PipeServer::start(const std::wstring& name, std::string& error) {
  // Without our descriptor the pipe would take the default one, which may let other local users
  // in: better not to serve at all.
  PSECURITY_DESCRIPTOR descriptor = make_owner_only_descriptor();
  if (!descriptor) {
    error = "cannot build the security descriptor of the engine pipe";
    return false;
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  // The first-instance flag and the limit of one instance make creation fail when the name is
  // already served. Overlapped mode lets the pipe thread wait for I/O and for the stop event
  // together.
  pipe_ = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS, 1,
                           static_cast<DWORD>(kBufferBytes), static_cast<DWORD>(kBufferBytes), 0, &attributes);
  // Read before LocalFree, which may change the thread's last error.
  DWORD create_error = GetLastError();
  LocalFree(descriptor);
  if (pipe_ == INVALID_HANDLE_VALUE) {
    if (create_error == ERROR_ACCESS_DENIED || create_error == ERROR_PIPE_BUSY)
      error = "another engine already serves this pipe";
    else
      error = "cannot create the engine pipe";
    return false;
  }
  // Manual reset: once set, it ends every later wait of the pipe thread too. The wake event resets
  // itself; several sends may merge into one wake, which is enough because write_outbox() goes on
  // until the queue is empty.
  stop_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  wake_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!stop_event_ || !wake_event_) {
    error = "cannot create the events of the engine pipe";
    stop();
    return false;
  }
  thread_ = std::thread([this] { run(); });
  return true;
}

// Does not wait: with an empty inbox it returns false and leaves both arguments untouched. With a
// sink set, messages bypass this queue.
bool PipeServer::poll(std::string& out, uint64_t& connection) {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (inbox_.empty()) return false;
  out = std::move(inbox_.front().text);
  connection = inbox_.front().connection;
  inbox_.pop_front();
  return true;
}

bool PipeServer::queue(const std::string& text, uint64_t connection, bool reply) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Checked under the mutex that serve_connection() holds while it takes the next number, so the
    // client cannot be replaced between this test and the push.
    if (!connected_.load(std::memory_order_acquire) || connection == 0 ||
        connections_.load(std::memory_order_acquire) != connection)
      return false;
    // With 2000 texts waiting, the oldest event makes room. If all 2000 are replies, a new event
    // is refused but a new reply still goes in, as number 2001.
    if (outbox_.size() >= kMaxQueued) {
      auto oldest_event = outbox_.begin();
      while (oldest_event != outbox_.end() && oldest_event->reply) ++oldest_event;
      if (oldest_event != outbox_.end()) {
        outbox_.erase(oldest_event);
      } else if (!reply) {
        return false;  // only replies are waiting: the new event is the oldest one to shed
      }
    }
    outbox_.push_back(Outgoing{text, reply});
  }
  SetEvent(wake_event_);
  return true;
}

bool PipeServer::send_reply(const std::string& text, uint64_t connection) { return queue(text, connection, true); }

bool PipeServer::send_event(const std::string& text, uint64_t connection) { return queue(text, connection, false); }

// Sets a flag and leaves the hanging up to the pipe thread, which writes the outbox before it
// looks at the flag. A number that is no longer current is ignored, so a late call cannot cut off
// the next client.
void PipeServer::drop_client(uint64_t connection) {
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    if (connections_.load(std::memory_order_acquire) != connection) return;
    drop_requested_.store(true, std::memory_order_release);
  }
  if (wake_event_) SetEvent(wake_event_);
}

// The join comes before the closing because the thread waits on these handles. They are reset
// afterwards, so a second call, such as the destructor's, finds nothing to do. Must not be called
// from the sink: that runs on the pipe thread, which would then join itself.
void PipeServer::stop() {
  if (stop_event_) SetEvent(stop_event_);
  if (thread_.joinable()) thread_.join();
  if (pipe_ != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  if (stop_event_) {
    CloseHandle(stop_event_);
    stop_event_ = nullptr;
  }
  if (wake_event_) {
    CloseHandle(wake_event_);
    wake_event_ = nullptr;
  }
}

void PipeServer::run() {
  std::unique_ptr<char[]> buffer(new char[kBufferBytes]());
  HANDLE connect_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE read_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE write_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  while (connect_event && read_event && write_event) {
    if (WaitForSingleObject(stop_event_, 0) == WAIT_OBJECT_0) break;
    ResetEvent(connect_event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = connect_event;
    // An overlapped connect returns zero even when all is well: ERROR_IO_PENDING means no client
    // yet, ERROR_PIPE_CONNECTED that one arrived before the call and can be served at once.
    if (!ConnectNamedPipe(pipe_, &overlapped)) {
      DWORD error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        HANDLE waits[2] = {stop_event_, connect_event};
        DWORD which = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD unused = 0;
        if (which != WAIT_OBJECT_0 + 1) {
          CancelIoEx(pipe_, &overlapped);
          GetOverlappedResult(pipe_, &overlapped, &unused, TRUE);  // the OVERLAPPED must outlive the I/O
          break;
        }
        if (!GetOverlappedResult(pipe_, &overlapped, &unused, FALSE)) {
          DisconnectNamedPipe(pipe_);
          continue;
        }
      } else if (error != ERROR_PIPE_CONNECTED) {
        DisconnectNamedPipe(pipe_);
        // Keeps a connect that fails at once each time from spinning.
        Sleep(50);
        continue;
      }
    }
    serve_connection(buffer.get(), read_event, write_event);
  }
  if (connect_event) CloseHandle(connect_event);
  if (read_event) CloseHandle(read_event);
  if (write_event) CloseHandle(write_event);
}

void PipeServer::serve_connection(char* buffer, HANDLE read_event, HANDLE write_event) {
  uint64_t connection = 0;
  {
    // Whatever the previous client left behind, in either direction, is not for this one.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    outbox_.clear();
    inbox_.clear();
    drop_requested_.store(false, std::memory_order_release);
    // fetch_add returns the old value, so the first client is number 1 and 0 stays free to mean no
    // connection.
    connection = connections_.fetch_add(1, std::memory_order_acq_rel) + 1;
    connected_.store(true, std::memory_order_release);
  }
  std::string assembly;
  OVERLAPPED overlapped{};
  bool read_pending = false;

  // A finished read: false when the connection has to end.
  auto take_read = [&](bool complete, DWORD count) {
    // A message longer than the buffer arrives in pieces: 2,500,000 bytes take two incomplete
    // reads of 1,048,576 and a last one of 402,848.
    assembly.append(buffer, count);
    if (complete) {
      if (sink_) {
        // Called without the mutex, but on the pipe thread: no read or write goes on until the
        // sink returns.
        sink_(std::move(assembly), connection);
      } else {
        std::lock_guard<std::mutex> lock(queue_mutex_);
        inbox_.push_back(Incoming{connection, std::move(assembly)});
      }
      // A moved-from string has unspecified contents, so it is emptied before the next message is
      // gathered.
      assembly.clear();
      return true;
    }
    return assembly.size() <= kMaxMessageBytes;
  };

  bool alive = true;
  while (alive) {
    ResetEvent(read_event);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = read_event;
    DWORD count = 0;
    if (ReadFile(pipe_, buffer, static_cast<DWORD>(kBufferBytes), nullptr, &overlapped)) {
      GetOverlappedResult(pipe_, &overlapped, &count, FALSE);
      alive = take_read(true, count);
      continue;
    }
    DWORD error = GetLastError();
    if (error == ERROR_MORE_DATA) {
      GetOverlappedResult(pipe_, &overlapped, &count, FALSE);
      alive = take_read(false, count);
      continue;
    }
    if (error != ERROR_IO_PENDING) break;
    // From here the system owns `buffer` and `overlapped` until the read ends. The flag tells the
    // exit below whether it must wait for that.
    read_pending = true;
    for (;;) {
      HANDLE waits[3] = {stop_event_, read_event, wake_event_};
      DWORD which = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0 + 1) {
        read_pending = false;
        if (GetOverlappedResult(pipe_, &overlapped, &count, FALSE))
          alive = take_read(true, count);
        else if (GetLastError() == ERROR_MORE_DATA)
          alive = take_read(false, count);
        else
          alive = false;
        break;
      }
      // The pending read stays as it is during a write; the loop then waits for the same read
      // again.
      if (which == WAIT_OBJECT_0 + 2) {
        bool written = write_outbox(write_event);
        if (written && drop_requested_.load(std::memory_order_acquire)) {
          read_pending = linger(buffer, overlapped, read_event);
          alive = false;
          break;
        }
        if (!written) {
          alive = false;
          break;
        }
        continue;
      }
      alive = false;  // stop, or a failed wait
      break;
    }
  }

  connected_.store(false, std::memory_order_release);
  // Cancelling only asks for the read to end. Waiting for it keeps `overlapped` alive long enough
  // and keeps late data out of the buffer the next client will use.
  CancelIoEx(pipe_, nullptr);
  if (read_pending) {
    DWORD unused = 0;
    GetOverlappedResult(pipe_, &overlapped, &unused, TRUE);
  }
  DisconnectNamedPipe(pipe_);
}

bool PipeServer::linger(char* buffer, OVERLAPPED& overlapped, HANDLE read_event) {
  // Hanging up throws away whatever the client has not read yet, the refusal that ends this
  // connection included. Give it a moment to read, ignoring anything it still sends; a client that
  // goes away ends the wait early.
  const ULONGLONG deadline = GetTickCount64() + kLingerMs;
  for (;;) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) return true;
    HANDLE waits[2] = {stop_event_, read_event};
    // Waits only for the time left. On a timeout or a stop the read is still pending, so true
    // tells the caller to cancel it and wait.
    if (WaitForMultipleObjects(2, waits, FALSE, static_cast<DWORD>(deadline - now)) != WAIT_OBJECT_0 + 1)
      return true;
    DWORD count = 0;
    if (!GetOverlappedResult(pipe_, &overlapped, &count, FALSE) && GetLastError() != ERROR_MORE_DATA) return false;
    // Starts the next read at once and drops what arrives; a read has to be pending for the
    // client's leaving to be noticed.
    for (;;) {
      if (GetTickCount64() >= deadline) return false;  // the last read finished: none is pending
      ResetEvent(read_event);
      overlapped = OVERLAPPED{};
      overlapped.hEvent = read_event;
      if (ReadFile(pipe_, buffer, static_cast<DWORD>(kBufferBytes), nullptr, &overlapped)) continue;
      const DWORD error = GetLastError();
      if (error == ERROR_MORE_DATA) continue;
      if (error != ERROR_IO_PENDING) return false;
      break;
    }
  }
}

bool PipeServer::write_outbox(HANDLE write_event) {
  for (;;) {
    std::string message;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      if (outbox_.empty()) return true;
      // Moved out under the lock and written without it, so a slow client does not block the
      // senders. The local string must live until the write is over.
      message = std::move(outbox_.front().text);
      outbox_.pop_front();
    }
    ResetEvent(write_event);
    OVERLAPPED overlapped{};
    overlapped.hEvent = write_event;
    DWORD count = 0;
    if (!WriteFile(pipe_, message.data(), static_cast<DWORD>(message.size()), nullptr, &overlapped)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      HANDLE waits[2] = {stop_event_, write_event};
      DWORD which = WaitForMultipleObjects(2, waits, FALSE, kWriteTimeoutMs);
      if (which != WAIT_OBJECT_0 + 1) {
        // A client that does not read for 3 s loses its connection; the write must be over before
        // its OVERLAPPED and buffer go away.
        CancelIoEx(pipe_, &overlapped);
        GetOverlappedResult(pipe_, &overlapped, &count, TRUE);
        return false;
      }
    }
    if (!GetOverlappedResult(pipe_, &overlapped, &count, FALSE)) return false;
  }
}
