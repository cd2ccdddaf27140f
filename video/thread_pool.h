#pragma once
// The engine's pool of decode workers. A thread that waits in parallel_for runs queued tasks itself,
// so a decode task may split its frame over the pool even when it occupies the only worker.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class ThreadPool {
 public:
  explicit ThreadPool(unsigned int n);  // starts max(n, 1) workers
  ~ThreadPool();                        // stops and joins the workers; queued tasks are dropped unrun
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  void submit(std::function<void()> task);
  // Runs the front task on the calling thread; false when the queue was empty.
  bool run_one();
  // Runs f(0) .. f(n - 1), the caller taking part, and returns when all have finished.
  void parallel_for(uint64_t n, const std::function<void(uint64_t)>& f);

  std::size_t worker_count() const { return workers.size(); }

 private:
  void worker_loop();

  std::vector<std::thread> workers;
  std::deque<std::function<void()>> tasks;
  std::mutex mutex;  // guards tasks and stop
  std::condition_variable cv;
  bool stop = false;
};
