/*
 * Runs the test groups one after another and returns 0 when nothing failed, otherwise 1. Groups
 * report through selftest_check, which prints a line and raises g_failures, or print for
 * themselves and call selftest_count_failure; that counter also picks the closing line. The show
 * programs come from JSON text parsed afresh on each call, so a scenario may edit its program
 * without touching another's.
 */
#include "selftest/selftest.h"

#include <cstdio>

namespace {

// Never reset, so a second run_selftest in the same process would start from the first one's
// count.
unsigned g_failures = 0;

// Tests hard-code times that follow from these numbers: in P1, A plays 2 x 4 = 8 s, B runs from 8
// to 10 s, and C's 1 s fade starts it at 9 s, so it ends at 12 s.
const char* const kTestProgram = R"({"rev": 7,
      "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
                "C": {"path": "c.mov", "duration": 3, "fps": 25}, "X": {"path": "x.mov", "duration": 3, "fps": 25, "playable": false}},
      "playlists": [
        {"id": "P1", "loop": false, "transition": {"type": "cut", "ms": 500}, "items": [
          {"id": "a1", "media": "A", "loops": 2}, {"id": "b1", "media": "B"},
          {"id": "c1", "media": "C", "transition": {"type": "fade", "ms": 1000}}]},
        {"id": "P2", "items": [{"id": "b2", "media": "B", "loops": 0}]},
        {"id": "P3", "items": [{"id": "x3", "media": "X"}, {"id": "b3", "media": "B"}]},
        {"id": "P4", "loop": true, "transition": {"type": "fade", "ms": 1000}, "items": [{"id": "a4", "media": "A"}]}],
      "chains": [{"id": "CH", "playlists": ["P1", "P2"]}]})";

const char* const kGroupProgram = R"({"rev": 1,
      "media": {"A": {"path": "a.mov", "duration": 4, "fps": 25}, "B": {"path": "b.mov", "duration": 2, "fps": 25},
                "C": {"path": "c.mov", "duration": 3, "fps": 25}},
      "playlists": [
        {"id": "P5", "layer": 1, "items": [
          {"id": "g1", "media": "A", "group": "G"}, {"id": "g2", "media": "B", "group": "G"},
          {"id": "c5", "media": "C"}]}],
      "chains": []})";

// The result and the error text are dropped here; a test that checks them calls parse_program
// itself.
Program program_from(const char* text) {
  Program p;
  std::string error;
  parse_program(json_from_text(text), p, error);
  return p;
}

}  // namespace

void selftest_check(bool passed, const char* sentence) {
  std::printf("%s %s\n", passed ? "ok:" : "FAIL:", sentence);
  if (!passed) ++g_failures;
}

void selftest_count_failure() { ++g_failures; }

JsonValue json_from_text(const char* text) {
  JsonValue v;
  std::string error;
  json_parse(text, v, error);
  return v;
}

Program make_test_program(bool loop_p1) {
  Program p = program_from(kTestProgram);
  if (loop_p1) {
    for (Playlist& pl : p.playlists) {
      if (pl.id == "P1") pl.loop = true;
    }
  }
  return p;
}

Program make_group_program() { return program_from(kGroupProgram); }

int run_selftest() {
  test_json();
  test_playlists();
  test_audio_plans();
  test_command_lead();
  test_clip_ends();
  test_speed();
  test_ping_pong();
  test_loop_crossfade();
  test_schedule();
  test_playlist_end();
  test_clip_groups();
  test_group_loop();
  std::printf("\n");
  if (g_failures == 0) {
    std::printf("ALL PASSED\n");
  } else {
    std::printf("%d FAILURE(S)\n", static_cast<int>(g_failures));
  }
  // Redirected output is usually block-buffered, so it is pushed out before returning.
  std::fflush(stdout);
  return g_failures == 0 ? 0 : 1;
}
