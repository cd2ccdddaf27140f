/*
 * Turns raw client text into records on a worker thread, with one mutex guarding the queues
 * between the threads. A pushed text waits in incoming_ until the worker prepares it outside the
 * lock and puts the result in ready_ for the loop to take. Spent messages come back through used_
 * and are destroyed on the worker. The preparer carries the last program and schedule it could
 * read from one message to the next, so texts must pass through it singly and in arrival order.
 */
#include "server/message_intake.h"

#include <utility>

#include "server/output_description.h"

namespace {

// Only what the loop reads of a message whose body is already in its record: the reply's id and
// the command's name. The body's tree is freed here.
JsonValue id_and_cmd(const JsonValue& message) {
  JsonValue kept = JsonValue::make_object();
  kept.set("id", JsonValue(message.get("id")));
  kept.set("cmd", JsonValue(message.get("cmd")));
  return kept;
}

}  // namespace

PreparedMessage MessagePreparer::prepare(std::string text, uint64_t connection) {
  PreparedMessage out;
  out.connection = connection;
  out.readable = json_parse(text, out.message, out.parse_error);
  std::string().swap(text);
  if (!out.readable) return out;
  const std::string cmd = out.message.get("cmd").as_string();
  if (cmd == "program") {
    out.kind = PreparedMessage::Kind::program;
    out.read_ok = read_command(out.message, out.program, out.read_error);
    // A program that cannot be read leaves program_ and both serials alone, so later schedules are
    // still placed by the last good one. With one schedule between two good programs, the second
    // program carries program serial 2 and schedule serial 1.
    if (out.read_ok) {
      program_ = out.program.program;
      out.program_serial = ++program_serial_;
      out.held_schedule = prepare_schedule(schedule_, program_, program_serial_);
      out.schedule_serial = schedule_serial_;
    }
    out.message = id_and_cmd(out.message);
  } else if (cmd == "schedule") {
    out.kind = PreparedMessage::Kind::schedule;
    ScheduleCommand read;
    out.read_ok = read_command(out.message, read, out.read_error);
    out.message = id_and_cmd(out.message);
    out.program_serial = program_serial_;
    if (out.read_ok) {
      // Kept before the switches are moved away below, because the next program has to place them
      // again.
      schedule_ = read.switches;
      out.schedule_serial = ++schedule_serial_;
      out.schedule = prepare_schedule(std::move(read.switches), program_, program_serial_);
    }
  } else if (cmd == "outputs") {
    out.kind = PreparedMessage::Kind::outputs;
    out.outputs_signature = outputs_list_signature(out.message.get("outputs"));
  }
  return out;
}

MessageIntake::MessageIntake() : worker_([this] { run(); }) {}

MessageIntake::~MessageIntake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void MessageIntake::push(std::string text, uint64_t connection) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    incoming_.push_back(Incoming{std::move(text), connection});
    ++preparing_;
  }
  wake_.notify_all();
}

bool MessageIntake::take(PreparedMessage& out) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_.empty()) return false;
  out = std::move(ready_.front());
  ready_.pop_front();
  return true;
}

void MessageIntake::discard(PreparedMessage message) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    used_.push_back(std::move(message));
  }
  wake_.notify_all();
}

bool MessageIntake::busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return preparing_ != 0;
}

void MessageIntake::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !incoming_.empty() || !used_.empty(); });
    // Stopping comes before any queued work, so the destructor waits for at most the message in
    // hand.
    if (stop_) return;
    if (!used_.empty()) {
      std::vector<PreparedMessage> freed = std::move(used_);
      used_.clear();
      // Freeing a large program can take a while; without the lock held, push() and take() go on
      // meanwhile.
      lock.unlock();
      freed.clear();
      lock.lock();
      continue;
    }
    Incoming next = std::move(incoming_.front());
    incoming_.pop_front();
    lock.unlock();
    PreparedMessage made = preparer_.prepare(std::move(next.text), next.connection);
    lock.lock();
    // Queued and counted down under one hold of the lock, so once busy() is false no pushed
    // message is still on its way to ready_.
    ready_.push_back(std::move(made));
    --preparing_;
  }
}
