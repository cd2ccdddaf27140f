// DeckCache under Wine: decks of ffmpeg-made HAP movies and a PNG opened on the loader thread,
// failures reported once with the file's name, spares reused and limited.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <windows.h>

#include "base/wide_text_win.h"
#include "server/deck_cache_win.h"
#include "tests/gpu/gpu_test_util.h"
#include "video/thread_pool.h"

namespace {

std::string media(const std::string& name) {
  const char* dir = std::getenv("NUVRA_TEST_MEDIA_DIR");
  return "Z:" + std::string(dir ? dir : NUVRA_TEST_MEDIA_DIR) + "/" + name;
}

// True when nobody else has the file open: an open deck shares it, so it keeps this from succeeding.
bool opens_alone(const std::string& path) {
  HANDLE h = CreateFileW(utf8_to_wide(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

// Asks for key every 2 ms, as the tick would, until the deck is ready or an error comes.
Deck* wait_for(DeckCache& cache, int64_t key, const std::string& path, std::string* error = nullptr) {
  for (int i = 0; i < 15000; ++i) {  // up to half a minute on a loaded machine
    std::string e;
    if (Deck* d = cache.get(key, path, e)) return d;
    if (!e.empty()) {
      if (error) *error = e;
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << path << " neither opened nor failed";
  return nullptr;
}

// Shows `frame` of a deck that decodes it, once it is ready (decoded or failed); false when it never is.
bool show_when_decoded(Deck& deck, int32_t frame, DeckStats* stats) {
  for (int i = 0; i < 2000; ++i) {
    if (deck.show_frame(test_gpu(), frame, stats)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

TEST(DeckCache, OpensMoviesAndPicturesOnTheLoader) {
  struct Case {
    const char* file;
    bool still;
    int32_t frames;
    uint32_t width, height;
  };
  const Case cases[] = {
      {"tick-hap.mov", false, 12, 64, 36},
      {"tick-hap-q.mov", false, 12, 64, 36},
      {"tick-pic.png", true, 0, 48, 24},
  };
  DeckCache cache(test_gpu());
  int64_t key = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    // The first request only queues the opening.
    EXPECT_EQ(cache.get(++key, media(c.file), error), nullptr);
    Deck* deck = wait_for(cache, key, media(c.file), &error);
    ASSERT_NE(deck, nullptr) << error;
    EXPECT_EQ(deck->still, c.still);
    if (!c.still) {
      EXPECT_EQ(deck->frame_count(), c.frames);
      EXPECT_EQ(deck->track.width, c.width);
      EXPECT_EQ(deck->track.height, c.height);
    }
    EXPECT_EQ(cache.get(key, media(c.file), error), deck) << "the same key keeps its deck";
  }
  EXPECT_EQ(cache.deck_count(), 3u);
}

TEST(DeckCache, FailureIsReportedOnceWithTheFileName) {
  const char* files[] = {"tick-missing.mov", "tick-text.mov", "tick-cut.png", "tick-cut.mov",
                         "tick-missing.png"};
  DeckCache cache(test_gpu());
  int64_t key = 0;
  for (const char* file : files) {
    SCOPED_TRACE(file);
    std::string error;
    EXPECT_EQ(wait_for(cache, ++key, media(file), &error), nullptr);
    const std::string prefix = std::string(file) + ": ";
    ASSERT_EQ(error.compare(0, prefix.size(), prefix), 0) << error;
    EXPECT_GT(error.size(), prefix.size()) << "the opening's own message follows";
    // Later frames get null and no message; the entry is not opened again.
    for (int i = 0; i < 3; ++i) {
      std::string again;
      EXPECT_EQ(cache.get(key, media(file), again), nullptr);
      EXPECT_EQ(again, "");
    }
  }
  // Failed entries leave with their keys instead of becoming spares.
  cache.keep_only({});
  EXPECT_EQ(cache.deck_count(), 0u);
  std::string error;
  EXPECT_EQ(wait_for(cache, 99, media(files[0]), &error), nullptr);
  EXPECT_FALSE(error.empty()) << "a new key tries the file again";
}

TEST(DeckCache, SpareIsReusedForTheSameFileAndUploadsAgain) {
  DeckCache cache(test_gpu());
  ThreadPool pool(2);  // destroyed first: no decode task outlives the cache's decks
  const std::string movie = media("tick-hap.mov");
  Deck* deck = wait_for(cache, 1, movie);
  ASSERT_NE(deck, nullptr);
  deck->schedule(3, 2, false, pool);
  ASSERT_TRUE(show_when_decoded(*deck, 3, nullptr));
  ASSERT_EQ(deck->current_frame, 3);
  Deck* picture = wait_for(cache, 2, media("tick-pic.png"));
  ASSERT_NE(picture, nullptr);
  const int32_t picture_frame = picture->current_frame;

  cache.keep_only({});
  EXPECT_EQ(cache.spare_count(), 2u);
  EXPECT_EQ(cache.deck_count(), 2u);
  std::string error;
  // Paths are compared byte for byte: another spelling of the movie's path does not take its spare
  // (whether its own opening has failed yet is up to the loader).
  EXPECT_EQ(cache.get(9, movie + " ", error), nullptr);
  EXPECT_EQ(cache.spare_count(), 2u);
  // Another key for the same file gets the open deck at once, made to upload its frame again.
  EXPECT_EQ(cache.get(7, movie, error), deck);
  EXPECT_EQ(deck->current_frame, -1);
  EXPECT_EQ(cache.get(8, media("tick-pic.png"), error), picture);
  EXPECT_EQ(picture->current_frame, picture_frame) << "a still picture keeps its upload";
  EXPECT_EQ(cache.spare_count(), 0u);
  while (deck->pending.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

TEST(DeckCache, DeckThatMetADamagedFrameIsNotReused) {
  DeckCache cache(test_gpu());
  ThreadPool pool(2);  // destroyed first: no decode task outlives the cache's decks
  const std::string movie = media("tick-bad-frames.mov");
  Deck* deck = wait_for(cache, 1, movie);
  ASSERT_NE(deck, nullptr);
  deck->schedule(0, 1, false, pool);
  DeckStats stats;
  show_when_decoded(*deck, 0, &stats);
  ASSERT_EQ(stats.failed, 1);
  EXPECT_NE(deck->take_error(), "");
  while (deck->pending.load() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));

  cache.keep_only({});
  // The next picture of the file must hear of the damage itself: it gets a deck of its own.
  std::string error;
  EXPECT_EQ(cache.get(2, movie, error), nullptr);
  Deck* fresh = wait_for(cache, 2, movie);
  ASSERT_NE(fresh, nullptr);
  EXPECT_NE(fresh, deck);
}

TEST(DeckCache, SpareStillLoadingIsNotReused) {
  DeckCache cache(test_gpu());
  const std::string movie = media("tick-hap-q.mov");
  std::string error;
  ASSERT_EQ(cache.get(1, movie, error), nullptr);
  cache.keep_only({});
  Deck* second = cache.get(2, movie, error);
  if (second != nullptr) GTEST_SKIP() << "the loader finished before the second request";
  EXPECT_EQ(cache.deck_count(), 2u) << "a second opening is queued";
  second = wait_for(cache, 2, movie);
  ASSERT_NE(second, nullptr);
  // Once the first opening is done, its spare is the one a third key gets.
  Deck* third = nullptr;
  for (int i = 0; i < 2000 && !third; ++i) {
    third = cache.get(3, movie, error);
    if (!third) {
      cache.keep_only({2});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, second);
}

TEST(DeckCache, IdleSparesAreLimitedButBusyOnesStay) {
  struct Case {
    int busy;  // the oldest spares that still have decode tasks pending
    size_t spares_left;
  };
  const Case cases[] = {{0, 4}, {2, 4}, {5, 5}, {6, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.busy);
    DeckCache cache(test_gpu());
    std::vector<Deck*> decks;
    for (int64_t key = 1; key <= 6; ++key) {
      decks.push_back(wait_for(cache, key, media("tick-hap.mov")));
      ASSERT_NE(decks.back(), nullptr);
    }
    for (int i = 0; i < c.busy; ++i) decks[i]->pending.store(1);
    cache.keep_only({});  // spares in ascending key order, oldest first
    EXPECT_EQ(cache.spare_count(), c.spares_left);
    // The oldest spare left is the first deck when it was busy.
    std::string error;
    if (c.busy > 0) {
      EXPECT_EQ(cache.get(100, media("tick-hap.mov"), error), decks[0]);
    }
    for (int i = 0; i < c.busy; ++i) decks[i]->pending.store(0);
    cache.keep_only({});
    EXPECT_LE(cache.spare_count(), 4u) << "idle again, the extra spares go";
  }
}

// A cache destroyed while openings are queued, one in progress and some spares still loading gives
// every file back: no deck outlives it and its loader opens nothing after it is gone.
TEST(DeckCache, DestroyedWithOpeningsQueued) {
  const std::string movie = media("tick-hap-q.mov");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    {
      DeckCache cache(test_gpu());
      ASSERT_NE(wait_for(cache, 100, movie), nullptr);
      ASSERT_FALSE(opens_alone(movie)) << "an open deck holds its file, or the check below proves nothing";
      std::string error;
      for (int64_t key = 0; key < 8; ++key) EXPECT_EQ(cache.get(key, movie, error), nullptr);
      cache.keep_only({100, 0, 1, 2, 3});  // 4 to 7 become spares, most of them still queued
      EXPECT_EQ(cache.deck_count(), 9u);
    }
    EXPECT_TRUE(opens_alone(movie)) << "a deck or the loader still holds the movie";
  }
}

}  // namespace
