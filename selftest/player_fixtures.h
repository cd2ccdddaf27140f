#pragma once
// Fixtures of the playback groups: targets, switches, one frame of a player, picture and voice
// matchers, and the descriptions that failing checks carry in their names.
#include <string>
#include <vector>

#include "show/audio_plan.h"
#include "show/program_player.h"

PlayTarget target_p1(const char* item);
PlayTarget target_p2();
PlayTarget target_playlist(const char* id, const char* item);
ScheduledSwitch make_switch(const char* id, double time, const PlayTarget& target, int when,
                            const Transition* transition);

struct Frame {
  std::vector<Picture> pictures;
  std::vector<PreloadRequest> preloads;
  float master = 1.0f;
};
Frame pictures_at(ProgramPlayer& player, double t);
AudioPlan audio_plan_at(ProgramPlayer& player, double t);

bool shows_only(const std::vector<Picture>& pictures, const char* media, double position, double tolerance);
bool shows_only_a(const std::vector<Picture>& pictures, double position, double tolerance);
bool shows_only_b(const std::vector<Picture>& pictures, double position, double tolerance);
bool plan_has_voice(const AudioVoice& voice, const char* source, double start, double until, double loop_length);

// The assignments for the layer beside a stack's leader: item n of every request that has one.
std::vector<StackAssignment> beside_requests(const std::vector<StackRequest>& requests, size_t n);

std::string describe_pictures(const std::vector<Picture>& pictures);
std::string describe_plan(const AudioPlan& plan);

// A check whose name is its sentence followed by a description of what it looked at.
void check_with(bool passed, const char* sentence, const std::string& observed);

// The item of a test program that a scenario changes.
Item& item_of(Program& program, const char* playlist, const char* item);

// Small readers of a status object.
bool near(double a, double b, double tolerance);
long long status_int(const JsonValue& status, const char* key);
bool status_is(const JsonValue& status, const char* key, const char* text);
