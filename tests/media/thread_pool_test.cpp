/*
 * Exercises ThreadPool through its public calls: submitting single tasks, splitting work with
 * parallel_for, and destroying a pool that still has work queued. The tasks report back through
 * atomics that the test thread polls, and some tests hold the only worker inside a task so that
 * the queue's state is known while they look at it.
 */
#include "video/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

TEST(ThreadPool, ZeroWorkersStartsOne) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.worker_count(), 1u);
  std::atomic<bool> ran{false};
  pool.submit([&] { ran = true; });
  // Polls at most 2000 times, 1 ms apart, so a task that never starts ends in a failed expectation
  // after about two seconds, not an endless loop.
  for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(ran);
}

TEST(ThreadPool, ParallelForRunsEveryIndexOnce) {
  ThreadPool pool(3);
  // The sizes cover no work, fewer indices than the three workers, a count that does not divide
  // evenly among them, and far more than they are.
  for (uint64_t n : {0u, 1u, 2u, 7u, 1000u}) {
    std::vector<std::atomic<int>> hits(n);
    pool.parallel_for(n, [&](uint64_t i) { hits[i]++; });
    // The counts are read straight after parallel_for returns, so this also fails if it returns
    // before its last piece is done.
    for (uint64_t i = 0; i < n; ++i) EXPECT_EQ(hits[i].load(), 1) << "n " << n << " index " << i;
  }
}

TEST(ThreadPool, SinglePieceRunsOnCallerWithoutQueue) {
  ThreadPool pool(1);
  // Occupy the only worker so a queued piece could not run before we look.
  std::atomic<bool> release{false}, busy{false};
  pool.submit([&] {
    busy = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::thread::id where;
  pool.parallel_for(1, [&](uint64_t) { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, std::this_thread::get_id());
  EXPECT_FALSE(pool.run_one());  // nothing was queued
  release = true;
}

TEST(ThreadPool, NestedParallelForOnOneWorkerCompletes) {
  ThreadPool pool(1);
  std::atomic<int> pieces{0};
  std::atomic<bool> finished{false};
  pool.submit([&] {
    // The only worker waits here for its own pieces: it must run them itself.
    pool.parallel_for(16, [&](uint64_t) { pieces++; });
    finished = true;
  });
  for (int i = 0; i < 5000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(finished);
  EXPECT_EQ(pieces.load(), 16);
}

TEST(ThreadPool, ManyNestedCallsFromEveryWorker) {
  ThreadPool pool(2);
  std::atomic<int> pieces{0};
  // Eight outer pieces each wait for eight inner ones, 64 in all. Both workers can be waiting at
  // once, so waiting threads have to run pieces too.
  pool.parallel_for(8, [&](uint64_t) { pool.parallel_for(8, [&](uint64_t) { pieces++; }); });
  EXPECT_EQ(pieces.load(), 64);
}

TEST(ThreadPool, DestroyingDropsQueuedTasksUnrun) {
  std::atomic<int> ran{0};
  std::atomic<bool> busy{false}, release{false};
  std::thread releaser;
  {
    ThreadPool pool(1);
    pool.submit([&] {
      busy = true;
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ran++;
    });
    while (!busy) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Each dropped task would add 100, so even one that ran would show as 101 against the held
    // task's 1.
    for (int i = 0; i < 10; ++i) pool.submit([&] { ran += 100; });
    // Let the held task end only once the destructor has begun waiting for it.
    releaser = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      release = true;
    });
  }
  releaser.join();
  EXPECT_EQ(ran.load(), 1);
}

TEST(ThreadPool, TasksRunInSubmissionOrderOnOneWorker) {
  std::vector<int> order;
  {
    ThreadPool pool(1);
    std::atomic<int> left{20};
    // The vector has no lock because a single worker does all the pushing. Each task counts down
    // after its push, so zero means all twenty entries are in.
    for (int i = 0; i < 20; ++i) pool.submit([&, i] { order.push_back(i); left--; });
    while (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}
