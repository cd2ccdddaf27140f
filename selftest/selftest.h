#pragma once
// The engine's built-in self-test: scripted checks of the JSON code and the playback logic that
// need no device, clock or file. Each group reports "ok:"/"FAIL:" lines through selftest_check.
#include <string>

#include "show/json.h"
#include "show/program.h"

int run_selftest();
void selftest_check(bool passed, const char* sentence);
// For groups that print their own lines: counts one failure.
void selftest_count_failure();

// Fixtures shared by the groups.
Program make_test_program(bool loop_p1 = false);
Program make_group_program();
JsonValue json_from_text(const char* text);

// The groups, in the order run_selftest runs them.
void test_json();
void test_playlists();
void test_audio_plans();
void test_command_lead();
void test_clip_ends();
void test_speed();
void test_ping_pong();
void test_loop_crossfade();
void test_schedule();
void test_playlist_end();
void test_clip_groups();
void test_group_loop();
