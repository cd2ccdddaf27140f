#pragma once
// A show program held by every layer at once: one copy, which no holder changes once it is handed
// out, so that a new program reaches a hundred layers without a copy each, and the last holder can
// let it go on a thread where freeing it costs no frame. It reads as the program itself, so look-ups
// take it as they take a Program.
//
// Threads: a holder is used by one thread at a time; the program it shares is only read.
#include <memory>

#include "show/program.h"

class SharedProgram {
 public:
  SharedProgram() : held_(std::make_shared<const Program>()) {}
  explicit SharedProgram(Program program) : held_(std::make_shared<const Program>(std::move(program))) {}
  // A copy shares the program, never the copy of its own that a holder changed.
  SharedProgram(const SharedProgram& other) : held_(other.held_) {}
  SharedProgram& operator=(const SharedProgram& other) {
    held_ = other.held_;
    own_.reset();
    return *this;
  }
  SharedProgram(SharedProgram&&) = default;
  SharedProgram& operator=(SharedProgram&&) = default;

  operator const Program&() const { return *held_; }
  const Program* operator->() const { return held_.get(); }
  // The program as a handle, to be kept alive (or freed) elsewhere.
  std::shared_ptr<const Program> handle() const { return held_; }
  // The holder's own copy to change, made the first time it is asked for: the others keep theirs.
  Program& own_copy() {
    if (!own_) {
      own_ = std::make_shared<Program>(*held_);
      held_ = own_;
    }
    return *own_;
  }

 private:
  std::shared_ptr<const Program> held_;
  std::shared_ptr<Program> own_;  // when set, `held_` is this
};
