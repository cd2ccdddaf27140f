#pragma once
// The client's messages made ready beside the run loop: read as JSON, and the long ones (a show
// program, a schedule, an outputs configuration) read into their records and indexed, so that the
// loop only has to act on them between two frames. Portable.
//
// Threads: MessageIntake's worker prepares the messages, one at a time in the order they came, and
// frees what the loop hands back. push() may be called from any thread (the pipe's); take() and
// discard() from the run loop. The worker never touches the engine: what it needs of the show (the
// program a schedule's targets are placed by) it keeps from the program messages it read itself.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/commands.h"
#include "server/switch_arming.h"
#include "show/json.h"
#include "show/program.h"

struct PreparedMessage {
  enum class Kind { other, program, schedule, outputs };
  uint64_t connection = 0;
  bool readable = false;    // the text is JSON
  std::string parse_error;  // when it is not
  // The message itself; for a program or a schedule only its "id" and "cmd", the rest is read below.
  JsonValue message;
  Kind kind = Kind::other;
  bool read_ok = true;  // false: the message alone refuses its command, with `read_error`
  std::string read_error;
  ProgramCommand program;
  uint64_t program_serial = 0;  // which program this is, or which one a schedule was placed by
  PreparedSchedule schedule;
  // Which schedule this is, numbered from 1 (0: none yet); for a program, the schedule it prepared
  // again in `held_schedule` (placed by this program, times still the client's), to be used when
  // that schedule is the one in place.
  uint64_t schedule_serial = 0;
  PreparedSchedule held_schedule;
  std::string outputs_signature;  // the outputs configuration's list, as the outputs compare it
  // What taking the message replaced (the old program, the switches the layers held), freed with the
  // message on the worker.
  std::vector<std::shared_ptr<const void>> replaced;
};

// Makes messages ready in their order. Remembers the last program it read, numbered from 1 (0 is the
// empty program an engine starts with), so that a schedule's layers come from the program that will
// be in place when the loop takes it, unless the loop refused that program meanwhile. Likewise
// remembers the last schedule, which a new program places again.
class MessagePreparer {
 public:
  PreparedMessage prepare(std::string text, uint64_t connection);

 private:
  Program program_;
  uint64_t program_serial_ = 0;
  std::vector<ScheduledSwitch> schedule_;  // the last schedule's switches, as the client sent them
  uint64_t schedule_serial_ = 0;
};

class MessageIntake {
 public:
  MessageIntake();
  // Stops and joins the worker; messages not yet taken are dropped.
  ~MessageIntake();
  MessageIntake(const MessageIntake&) = delete;
  MessageIntake& operator=(const MessageIntake&) = delete;

  void push(std::string text, uint64_t connection);
  // The oldest message made ready; false when none is ready yet.
  bool take(PreparedMessage& out);
  // Hands a message back once acted on, with whatever it now holds (the schedule and program it
  // replaced), to be freed on the worker rather than between two frames.
  void discard(PreparedMessage message);
  // True while a message is pushed and not yet ready: for tests that wait for the worker.
  bool busy() const;

 private:
  struct Incoming {
    std::string text;
    uint64_t connection = 0;
  };
  void run();

  MessagePreparer preparer_;  // the worker's alone
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Incoming> incoming_;
  std::deque<PreparedMessage> ready_;
  std::vector<PreparedMessage> used_;
  size_t preparing_ = 0;
  bool stop_ = false;
  std::thread worker_;  // last: starts once everything it uses exists
};
