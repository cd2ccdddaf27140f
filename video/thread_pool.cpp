/*
 * Runs queued tasks on a fixed set of threads, first in, first out, and splits loops over them.
 * Workers sleep on the condition variable until a task or the stop flag appears, and the queue and
 * the flag change only under the pool's mutex. A loop's caller queues all pieces but the first,
 * runs that one itself, then takes further tasks from the same queue until a counter on its stack
 * reaches zero. Tasks run with the pool's mutex released, so they may submit work or start loops
 * of their own.
 */
#include "video/thread_pool.h"

#include <chrono>

ThreadPool::ThreadPool(unsigned int n) {
  unsigned int count = n < 1 ? 1 : n;
  workers.reserve(count);
  for (unsigned int i = 0; i < count; ++i) workers.emplace_back([this] { worker_loop(); });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Set under the mutex so that a worker cannot test the flag, miss the notification and then go
    // to sleep for good.
    stop = true;
  }
  cv.notify_all();
  // A worker in the middle of a task finishes it first, so destruction can last as long as the
  // longest running task.
  for (auto& w : workers) w.join();
}

void ThreadPool::worker_loop() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [this] { return stop || !tasks.empty(); });
      // Tested before the queue is touched, which is why tasks still waiting at shutdown are
      // dropped instead of drained.
      if (stop) return;
      task = std::move(tasks.front());
      tasks.pop_front();
    }
    // Runs after the inner block has released the lock; otherwise workers would run one at a time
    // and a task calling submit would deadlock.
    task();
  }
}

void ThreadPool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    tasks.push_back(std::move(task));
  }
  cv.notify_one();
}

bool ThreadPool::run_one() {
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Returns at once instead of waiting, so a caller can fall back to waiting for its own pieces.
    if (tasks.empty()) return false;
    task = std::move(tasks.front());
    tasks.pop_front();
  }
  task();
  return true;
}

namespace {
// Lives on the caller's stack; the call returns only when every piece has finished with it.
struct Completion {
  uint64_t remaining = 0;
  std::mutex mutex;
  std::condition_variable cv;

  void finish_one() {
    std::lock_guard<std::mutex> lock(mutex);
    // Notifies while still holding the mutex: the caller cannot see zero and destroy this object
    // until notify_all has returned.
    if (--remaining == 0) cv.notify_all();
  }
};
}  // namespace

void ThreadPool::parallel_for(uint64_t n, const std::function<void(uint64_t)>& f) {
  if (n == 0) return;
  if (n == 1) {
    f(0);
    return;
  }
  Completion done;
  // Counts all n pieces before the first is queued, so early finishers cannot bring it to zero.
  // With n = 4, three pieces are queued and the caller runs piece 0, making four calls of
  // finish_one.
  done.remaining = n;
  for (uint64_t i = 1; i < n; ++i) {
    // done and f are captured by reference, which holds only because this call stays in the loop
    // below until remaining is zero; i is copied, as it changes with each pass.
    submit([&done, &f, i] {
      f(i);
      done.finish_one();
    });
  }
  f(0);
  done.finish_one();
  std::unique_lock<std::mutex> lock(done.mutex);
  while (done.remaining > 0) {
    // Released before helping, because the task taken may be one of our own pieces, whose
    // finish_one locks this same mutex. It may also belong to another caller, so the return can be
    // delayed by unrelated work.
    lock.unlock();
    // Help with whatever the pool holds; when the queue is empty our pieces are running elsewhere.
    if (run_one()) {
      lock.lock();
      continue;
    }
    lock.lock();
    // Checked again because the last piece may have finished while the lock was released, and its
    // notification would be lost. The wait is capped at one millisecond since newly submitted
    // tasks do not signal this condition variable; after it the loop looks at the queue again.
    if (done.remaining > 0)
      done.cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(1));
  }
}
