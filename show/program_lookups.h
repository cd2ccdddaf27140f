#pragma once
// Read-only questions asked of a program: finding things by id and the stack rules.
#include <cstdint>
#include <string>
#include <vector>

#include "show/program.h"

const Playlist* find_playlist(const Program& program, const std::string& id);
const Chain* find_chain(const Program& program, const std::string& id);
const Group* find_group(const Program& program, const std::string& id);
const Stack* find_stack(const Program& program, const std::string& playlist_id, const std::string& stack_id);
int32_t item_index(const Playlist& playlist, const std::string& item_id);
bool item_playable(const Program& program, const Item& item);
bool item_playable(const Program& program, const Item& item, double& in_point, double& length);
std::vector<int32_t> stack_members(const Program& program, const Playlist& playlist, const std::string& stack_id);
bool is_stack_leader(const Program& program, const Playlist& playlist, int32_t index);
int32_t stack_leader(const Program& program, const Playlist& playlist, int32_t index);
bool stack_ends(const Program& program, const std::string& playlist_id, const std::string& stack_id);

// The playable span of an item: its in point in the file and its length on the play clock.
// False when the medium is missing, not playable, has no duration, or the span is under a frame.
bool clip_span(const Program& program, const Item& item, double& in_point, double& length);
