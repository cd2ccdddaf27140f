#pragma once
// The engine's end of the control connection: one local message-mode named pipe, one client at a
// time, one UTF-8 JSON text per message. A thread of its own accepts the client, assembles incoming
// messages into the inbox and writes the outbox; the main thread polls the inbox once per turn.
//
// Every message carries the number of the connection it belongs to. The main thread answers under
// that number, so nothing queued for one client can ever reach the next one.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

class PipeServer {
 public:
  static constexpr size_t kBufferBytes = 1048576;
  static constexpr size_t kMaxMessageBytes = 67108864;
  static constexpr size_t kMaxQueued = 2000;
  static constexpr DWORD kWriteTimeoutMs = 3000;
  static constexpr ULONGLONG kLingerMs = 1000;

  PipeServer() = default;
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Where complete messages go, on the pipe thread, instead of the inbox that poll() reads; set before
  // start(). Lets the engine read a long message while its frames go on.
  using MessageSink = std::function<void(std::string text, uint64_t connection)>;
  void set_message_sink(MessageSink sink) { sink_ = std::move(sink); }

  bool start(const std::wstring& name, std::string& error);
  // Oldest received message and the connection it arrived on.
  bool poll(std::string& out, uint64_t& connection);
  // Queue for the client of `connection`; false (nothing queued) when that client is gone.
  // A full outbox sheds its oldest event; replies are never shed.
  bool send_reply(const std::string& text, uint64_t connection);
  bool send_event(const std::string& text, uint64_t connection);
  // Ends that connection once everything already queued is written.
  void drop_client(uint64_t connection);
  void stop();

  bool connected() const { return connected_.load(std::memory_order_acquire); }
  uint64_t connection_count() const { return connections_.load(std::memory_order_acquire); }

 private:
  struct Outgoing {
    std::string text;
    bool reply = false;
  };
  struct Incoming {
    uint64_t connection = 0;
    std::string text;
  };

  bool queue(const std::string& text, uint64_t connection, bool reply);
  void run();
  void serve_connection(char* buffer, HANDLE read_event, HANDLE write_event);
  bool write_outbox(HANDLE write_event);
  // After a requested drop: waits a little for the client to read; true while a read is pending.
  bool linger(char* buffer, OVERLAPPED& overlapped, HANDLE read_event);

  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE stop_event_ = nullptr;
  HANDLE wake_event_ = nullptr;
  MessageSink sink_;
  std::thread thread_;
  std::mutex queue_mutex_;  // guards inbox_ and outbox_, and orders connection changes against sends
  std::deque<Incoming> inbox_;
  std::deque<Outgoing> outbox_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> drop_requested_{false};
  std::atomic<uint64_t> connections_{0};
};
