#pragma once
// The engine's open decks by key. New decks are opened on a loader thread of the cache's own, so
// the main thread never waits for an opening: a deck not ready yet draws nothing this frame and is
// asked for again on the next. Decks no longer wanted stay open as a few spares, reused for the
// same file. Windows only (decks need the GPU).
//
// Threads: get, keep_only, construction and destruction on the main thread; the loader touches an
// entry's deck and error only before it publishes the entry's state.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "video/deck_win.h"
#include "video/gpu_win.h"

class DeckCache {
 public:
  enum State : int32_t { kLoading = 0, kReady = 1, kFailed = 2 };
  static constexpr size_t kMaxIdleSpares = 4;

  struct Entry {
    std::string path;  // UTF-8
    std::unique_ptr<Deck> deck;
    std::atomic<int32_t> state{kLoading};
    std::string error;  // "<file name>: <message>" once failed
    bool error_reported = false;
  };

  explicit DeckCache(Gpu& gpu);
  DeckCache(const DeckCache&) = delete;
  DeckCache& operator=(const DeckCache&) = delete;
  // Stops the loader after the opening in progress; queued entries are never opened. The decks'
  // decode tasks must be finished (the thread pool gone) before this runs.
  ~DeckCache();

  // The ready deck under key, or null while it opens or when it failed; always null on the call that
  // queues the opening. A failure's message is written to `error` on the first call after it only.
  Deck* get(int64_t key, const std::string& path, std::string& error);
  // Called once per tick after every get: keys not listed become spares (failed ones are dropped).
  void keep_only(const std::vector<int64_t>& keys);

  // Decks held: in use plus spares.
  size_t deck_count() const { return entries_.size() + spares_.size(); }
  size_t spare_count() const { return spares_.size(); }

 private:
  void load_loop();

  Gpu& gpu_;
  std::map<int64_t, std::shared_ptr<Entry>> entries_;
  std::vector<std::shared_ptr<Entry>> spares_;  // oldest first
  std::mutex mutex_;                            // guards queue_ and stop_
  std::condition_variable wake_;
  std::deque<std::shared_ptr<Entry>> queue_;
  bool stop_ = false;
  std::thread loader_;
};
