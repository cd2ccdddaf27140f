#include "server/deck_cache_win.h"

#include <algorithm>
#include <new>

#include "base/wide_text_win.h"
#include "media/media_kind.h"

DeckCache::DeckCache(Gpu& gpu) : gpu_(gpu) {
  loader_ = std::thread([this] { load_loop(); });
}

DeckCache::~DeckCache() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  if (loader_.joinable()) loader_.join();
  queue_.clear();
  spares_.clear();
  entries_.clear();
}

Deck* DeckCache::get(int64_t key, const std::string& path, std::string& error) {
  std::shared_ptr<Entry> entry;
  if (auto it = entries_.find(key); it != entries_.end()) {
    entry = it->second;
  } else {
    for (auto s = spares_.begin(); s != spares_.end(); ++s) {
      // A deck that met a damaged frame has told its picture already and would not tell again, so
      // the next picture of the file gets a deck of its own.
      if ((*s)->path != path || (*s)->state.load() != kReady || (*s)->deck->has_decode_error()) continue;
      entry = *s;
      spares_.erase(s);
      // The deck may still hold the frame it is asked for next; make it upload that frame again.
      if (!entry->deck->live() && !entry->deck->still) entry->deck->current_frame = -1;
      break;
    }
    if (!entry) {
      entry = std::make_shared<Entry>();
      entry->path = path;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(entry);
      }
      wake_.notify_one();
      entries_.emplace(key, entry);
      // The call that queues an opening never sees its outcome, however fast the loader is, so a
      // tick's result does not depend on the loader's timing.
      return nullptr;
    }
    entries_.emplace(key, entry);
  }
  switch (entry->state.load()) {
    case kReady:
      return entry->deck.get();
    case kFailed:
      if (!entry->error_reported) {
        entry->error_reported = true;
        error = entry->error;
      }
      return nullptr;
    default:
      return nullptr;
  }
}

void DeckCache::keep_only(const std::vector<int64_t>& keys) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (std::find(keys.begin(), keys.end(), it->first) != keys.end()) {
      ++it;
      continue;
    }
    if (it->second->state.load() != kFailed) spares_.push_back(it->second);
    it = entries_.erase(it);
  }
  while (spares_.size() > kMaxIdleSpares) {
    // Spares still opening or still decoding are kept until they are idle.
    auto idle = std::find_if(spares_.begin(), spares_.end(), [](const std::shared_ptr<Entry>& e) {
      return e->state.load() == kReady && e->deck->pending.load() == 0;
    });
    if (idle == spares_.end()) break;
    spares_.erase(idle);
  }
}

void DeckCache::load_loop() {
  for (;;) {
    std::shared_ptr<Entry> entry;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      entry = std::move(queue_.front());
      queue_.pop_front();
    }
    // An opening that runs out of memory fails this medium only: nothing thrown may end the loader,
    // and with it the engine.
    std::unique_ptr<Deck> deck;
    std::string message;
    bool opened = false;
    try {
      deck = std::make_unique<Deck>();
      opened = deck->open(gpu_, utf8_to_wide(entry->path), message);
    } catch (const std::bad_alloc&) {
      deck.reset();
      message = "not enough memory to open it";
    }
    if (opened) {
      entry->deck = std::move(deck);
      entry->state.store(kReady);
    } else {
      entry->error = media_error_text(entry->path, message);
      entry->state.store(kFailed);
    }
  }
}
