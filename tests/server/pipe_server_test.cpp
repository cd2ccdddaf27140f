// The pipe server against a real client on a real pipe (under Wine in the Windows build).
#include "server/pipe_server_win.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Runs a PipeServer and a Client in one process, joined by a pipe whose name is new for each test.
// What the client writes is fetched from the server with poll, and what the server queues with
// send_reply or send_event is read back by the client. The server notices clients coming and going
// on its own thread, so tests wait through wait_until or poll_wait before they judge its state.
// Connections are numbered from 1 in the order they are taken, and answers are addressed by that
// number, hence the literal 1 and 2 in the tests.
std::wstring unique_pipe_name(const char* tag) {
  static int counter = 0;
  return L"\\\\.\\pipe\\nuvra-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter) +
         L"-" + std::wstring(tag, tag + strlen(tag));
}

// A message-mode client with overlapped reads and writes, so a test can wait with a time-out.
class Client {
 public:
  explicit Client(const std::wstring& name) {
    // Tries for about 2 s, since the pipe may not be ready for another client right after the last
    // one left. The constructor reports no failure itself, so tests check ok() first.
    for (int attempt = 0; attempt < 200 && pipe_ == INVALID_HANDLE_VALUE; ++attempt) {
      pipe_ = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
      if (pipe_ == INVALID_HANDLE_VALUE) Sleep(10);
    }
    if (pipe_ != INVALID_HANDLE_VALUE) {
      // A client handle starts in byte mode. Message mode makes a read stop at the end of a
      // message and report ERROR_MORE_DATA when the buffer was too small for it.
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(pipe_, &mode, nullptr, nullptr);
    }
    // Manual-reset and shared by read and write, so a client can have just one operation under way
    // at a time; each resets it before starting.
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~Client() {
    close();
    CloseHandle(event_);
  }
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  void close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    // Forgetting the handle lets a test close early and the destructor call close again without
    // closing it twice.
    pipe_ = INVALID_HANDLE_VALUE;
  }

  bool write(const std::string& text, DWORD timeout_ms = 5000) {
    OVERLAPPED o{};
    o.hEvent = event_;
    ResetEvent(event_);
    DWORD n = 0;
    if (!WriteFile(pipe_, text.data(), static_cast<DWORD>(text.size()), nullptr, &o)) {
      if (GetLastError() != ERROR_IO_PENDING) return false;
      if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) {
        // The kernel may still use the OVERLAPPED and the caller's text, so after cancelling, the
        // blocking GetOverlappedResult must return before this frame goes away.
        CancelIoEx(pipe_, &o);
        GetOverlappedResult(pipe_, &o, &n, TRUE);
        return false;
      }
    }
    return GetOverlappedResult(pipe_, &o, &n, FALSE) && n == text.size();
  }

  // One whole message; false on time-out or a broken pipe.
  bool read(std::string& out, DWORD timeout_ms = 5000) {
    out.clear();
    std::vector<char> buffer(65536);
    // One pass takes at most 65536 bytes and ERROR_MORE_DATA leads to another: a message of 150000
    // bytes arrives as 65536, 65536 and 18928. The time-out applies to each pass, not to the whole
    // message.
    for (;;) {
      OVERLAPPED o{};
      o.hEvent = event_;
      ResetEvent(event_);
      DWORD n = 0;
      BOOL done = ReadFile(pipe_, buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &o);
      // Only a pending read is waited for. One that ended at once, even with part of a message,
      // goes straight to the result below.
      if (!done && GetLastError() == ERROR_IO_PENDING) {
        if (WaitForSingleObject(event_, timeout_ms) != WAIT_OBJECT_0) {
          CancelIoEx(pipe_, &o);
          GetOverlappedResult(pipe_, &o, &n, TRUE);
          return false;
        }
      }
      BOOL got = GetOverlappedResult(pipe_, &o, &n, FALSE);
      out.append(buffer.data(), n);
      if (got) return true;
      if (GetLastError() != ERROR_MORE_DATA) return false;
    }
  }

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE event_ = nullptr;
};

// Waits up to 5 s for the next inbox message.
bool poll_wait(PipeServer& server, std::string& text, uint64_t& connection) {
  for (int i = 0; i < 500; ++i) {
    if (server.poll(text, connection)) return true;
    Sleep(10);
  }
  return false;
}

// Looks every 10 ms for up to 5 s, so a state that comes and goes between two looks can be missed.
// It takes a plain function pointer, which is why the two predicates below exist.
bool wait_until(bool (*predicate)(PipeServer&), PipeServer& server) {
  for (int i = 0; i < 500; ++i) {
    if (predicate(server)) return true;
    Sleep(10);
  }
  return false;
}

bool is_connected(PipeServer& s) { return s.connected(); }
bool is_disconnected(PipeServer& s) { return !s.connected(); }

// GoogleTest builds a new fixture for each test, so connection numbers start again at 1. A client
// local to a test body is destroyed before server_.
class PipeServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = unique_pipe_name(::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::string error;
    ASSERT_TRUE(server_.start(name_, error)) << error;
  }
  std::wstring name_;
  PipeServer server_;
};

TEST_F(PipeServerTest, MessagesTravelBothWaysUnderTheirConnection) {
  Client client(name_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(wait_until(is_connected, server_));
  EXPECT_EQ(server_.connection_count(), 1u);

  ASSERT_TRUE(client.write("{\"cmd\":\"hello\"}"));
  ASSERT_TRUE(client.write("second"));
  std::string text;
  uint64_t connection = 0;
  ASSERT_TRUE(poll_wait(server_, text, connection));
  EXPECT_EQ(text, "{\"cmd\":\"hello\"}");
  EXPECT_EQ(connection, 1u);
  ASSERT_TRUE(poll_wait(server_, text, connection));
  EXPECT_EQ(text, "second");

  // A reply and an event with room in the queue reach the client in the order they were queued.
  EXPECT_TRUE(server_.send_reply("reply one", 1));
  EXPECT_TRUE(server_.send_event("event two", 1));
  EXPECT_FALSE(server_.send_event("for a connection that does not exist", 2));
  std::string got;
  ASSERT_TRUE(client.read(got));
  EXPECT_EQ(got, "reply one");
  ASSERT_TRUE(client.read(got));
  EXPECT_EQ(got, "event two");
}

TEST_F(PipeServerTest, SecondServerOnTheSameNameIsRefused) {
  PipeServer second;
  std::string error;
  EXPECT_FALSE(second.start(name_, error));
  EXPECT_EQ(error, "another engine already serves this pipe");
}

TEST_F(PipeServerTest, LargeMessagesArriveWholeAndOversizedOnesEndTheConnection) {
  Client client(name_);
  ASSERT_TRUE(client.ok());
  std::string big(3 * 1024 * 1024, 'x');
  // Distinct ends let the comparison show pieces joined in the wrong order, which a run of one
  // letter would hide.
  big[0] = '[';
  big.back() = ']';
  ASSERT_TRUE(client.write(big));
  std::string text;
  uint64_t connection = 0;
  ASSERT_TRUE(poll_wait(server_, text, connection));
  EXPECT_EQ(text.size(), big.size());
  EXPECT_EQ(text, big);

  // Past 64 MiB the server stops reading and hangs up. Windows fails the client's write; Wine may
  // report it written, so what counts is that the message never reaches the inbox.
  std::string huge(PipeServer::kMaxMessageBytes + 2 * PipeServer::kBufferBytes, 'y');
  client.write(huge, 20000);
  huge.clear();
  // clear alone keeps the capacity, so this hands back more than 64 MiB before the test goes on.
  huge.shrink_to_fit();
  ASSERT_TRUE(wait_until(is_disconnected, server_));
  EXPECT_FALSE(server_.poll(text, connection));

  Client next(name_);
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(next.write("after"));
  ASSERT_TRUE(poll_wait(server_, text, connection));
  EXPECT_EQ(text, "after");
  EXPECT_EQ(connection, 2u);
  EXPECT_TRUE(server_.send_reply("ok", 2));
  std::string got;
  ASSERT_TRUE(next.read(got));
  EXPECT_EQ(got, "ok");
}

TEST_F(PipeServerTest, NothingOfAPreviousClientReachesTheNextOne) {
  // Number 1 is refused as well, because it belongs to nobody until the first client is taken.
  EXPECT_FALSE(server_.send_event("nobody is there", 0));
  EXPECT_FALSE(server_.send_event("nobody is there", 1));
  {
    Client first(name_);
    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.write("left behind"));
    ASSERT_TRUE(wait_until(is_connected, server_));
    Sleep(100);  // the server has read the message into its inbox
  }
  ASSERT_TRUE(wait_until(is_disconnected, server_));
  // Answers for the first client after it left go nowhere.
  EXPECT_FALSE(server_.send_reply("late reply", 1));

  Client second(name_);
  ASSERT_TRUE(second.ok());
  ASSERT_TRUE(second.write("fresh"));
  // The main thread may still find the first client's message before the pipe thread has taken
  // the new connection; it carries its own connection, and answers to it go nowhere.
  std::string text;
  uint64_t connection = 0;
  ASSERT_TRUE(poll_wait(server_, text, connection));
  if (text == "left behind") {
    EXPECT_EQ(connection, 1u);
    EXPECT_FALSE(server_.send_reply("late reply", 1));
    ASSERT_TRUE(poll_wait(server_, text, connection));
  }
  EXPECT_EQ(text, "fresh");
  EXPECT_EQ(connection, 2u);
  EXPECT_FALSE(server_.send_reply("late reply", 1));
  EXPECT_TRUE(server_.send_reply("for you", 2));
  std::string got;
  ASSERT_TRUE(second.read(got));
  EXPECT_EQ(got, "for you");
}

TEST_F(PipeServerTest, DropClientDeliversWhatIsQueuedThenHangsUp) {
  Client client(name_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(wait_until(is_connected, server_));
  server_.drop_client(7);  // another connection's drop changes nothing
  // Queued before the drop, so it must still arrive; the read after it finds the pipe ended.
  EXPECT_TRUE(server_.send_reply("not authorised", 1));
  server_.drop_client(1);
  std::string got;
  ASSERT_TRUE(client.read(got));
  EXPECT_EQ(got, "not authorised");
  // read also gives false on a time-out, so it is the wait below that shows the server hung up.
  EXPECT_FALSE(client.read(got, 2000));
  ASSERT_TRUE(wait_until(is_disconnected, server_));
  client.close();

  Client next(name_);
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(wait_until(is_connected, server_));
  // Counts the connections taken so far, not those open now: the dropped one is still included.
  EXPECT_EQ(server_.connection_count(), 2u);
  EXPECT_TRUE(server_.send_reply("still here", 2));
  ASSERT_TRUE(next.read(got));
  EXPECT_EQ(got, "still here");
}

TEST_F(PipeServerTest, AFullOutboxShedsTheOldestEventsButNoReply) {
  Client client(name_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(wait_until(is_connected, server_));
  // A message bigger than the pipe's buffer keeps the writer busy while the client is not reading,
  // so what follows piles up in the outbox.
  std::string blocker(4 * PipeServer::kBufferBytes, 'b');
  ASSERT_TRUE(server_.send_event(blocker, 1));
  // Gives the writer time to take the blocker out of the outbox. Still queued, it would be the
  // oldest event and the first to be shed.
  Sleep(200);
  for (int i = 0; i < 2500; ++i) {
    // Shedding is not reported to the sender: send_event returns true even when an older event had
    // to make room.
    ASSERT_TRUE(server_.send_event("e" + std::to_string(i), 1));
    if (i == 5) {
      ASSERT_TRUE(server_.send_reply("reply", 1));
    }
  }
  std::string got;
  ASSERT_TRUE(client.read(got));
  EXPECT_EQ(got.size(), blocker.size());
  ASSERT_TRUE(client.read(got));
  EXPECT_EQ(got, "reply");
  // The reply holds one place of kMaxQueued, leaving the newest kMaxQueued - 1 events. Were the
  // limit 1000, the loop would run from e1501 to e2499, which is 999 events. The reply was queued
  // behind e0 to e5 but comes first, as those were shed.
  for (int i = 2500 - (int)PipeServer::kMaxQueued + 1; i < 2500; ++i) {
    ASSERT_TRUE(client.read(got));
    ASSERT_EQ(got, "e" + std::to_string(i));
  }
  EXPECT_FALSE(client.read(got, 300));
}

TEST_F(PipeServerTest, StopWithAConnectedClientEndsCleanly) {
  Client client(name_);
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(wait_until(is_connected, server_));
  server_.stop();
  // A repeated stop must do no harm.
  server_.stop();
  EXPECT_FALSE(server_.connected());
  std::string got;
  EXPECT_FALSE(client.read(got, 2000));
}

}  // namespace
