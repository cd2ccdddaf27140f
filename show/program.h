#pragma once
// The show program document: media, playlists with their items and stacks, chains and groups.
// Parsing is lenient: every member has a default and a member of the wrong kind counts as missing.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "show/json.h"

struct Transition {
  bool fade = false;     // the change takes `seconds`
  double seconds = 0.0;
  bool over = false;     // the incoming item plays over the outgoing one
};

enum class When : int { now = 0, after_clip = 1, after_playlist = 2 };

// How an item's last loop ends: it goes on to what follows, or holds its last picture, or fades out
// to transparent, or fades to black.
enum class ItemEnd : int32_t { go_on = 0, hold = 1, fade_out = 2, fade_black = 3 };

// What the picture does while time is added after its last loop (a longer sound, a stack's ending).
enum class AfterPicture : int32_t { hold = 0, black = 1, loop = 2, fade_out = 3 };

// How long a round of a stack lasts: as its longest member, its shortest, or a given time.
enum class StackLength : int32_t { longest = 0, shortest = 1, seconds = 2 };

struct Media {
  std::string path;
  double duration = 0.0;
  double fps = 25.0;
  bool playable = true;
  bool audio_only = false;
  std::string sound;
  double sound_delay = 0.0;
};

struct WavLink {
  std::string media;
  double offset = 0.0;
  double gain_db = 0.0;
  bool end_with_sound = false;
  AfterPicture after = AfterPicture::hold;  // hold, black or loop
  double cut_s = -1.0;
};

// Where a picture lands in a target, in target pixels (y down).
struct PixelRect {
  double left = 0.0;
  double top = 0.0;
  double right = 0.0;
  double bottom = 0.0;
};

struct Effects {
  // The picture's placement in a target before rotation and crops: fitted by aspect, then
  // scaled, zoomed and moved. A content size of 0 counts as 1.
  PixelRect rect(uint32_t content_w, uint32_t content_h, uint32_t target_w, uint32_t target_h) const;
  // Whether this picture hides the other one completely (half a pixel of slack on each side).
  // A rotated or cropped picture never counts as covering: its rectangle is not where it draws.
  bool covers(uint32_t content_w, uint32_t content_h, const Effects& other, uint32_t other_w,
              uint32_t other_h, uint32_t target_w, uint32_t target_h) const;

  double zoom = 1.0;
  double scale_x = 1.0;
  double scale_y = 1.0;
  double pos_x = 0.0;
  double pos_y = 0.0;
  double rotation = 0.0;
  double brightness = 0.0;
  double contrast = 1.0;
  double saturation = 1.0;
  double tint_r = 1.0;
  double tint_g = 1.0;
  double tint_b = 1.0;
  bool flip_x = false;
  bool flip_y = false;
  double crop_left = 0.0;
  double crop_right = 0.0;
  double crop_top = 0.0;
  double crop_bottom = 0.0;
};

struct Item {
  std::string id;
  std::string media;
  ItemEnd end = ItemEnd::go_on;
  double end_fade = 1.0;
  double loop_xfade = 0.0;
  int32_t loops = 1;
  double in_s = 0.0;
  double out_s = -1.0;
  bool transition_absent = true;
  Transition transition;
  bool enabled = true;
  bool premultiplied = false;
  bool audio = true;
  double gain_db = 0.0;
  double sound_offset = 0.0;
  WavLink wav;
  std::string group;
  bool has_targets = false;
  std::vector<std::string> targets;
  double speed = 1.0;
  bool reverse = false;
  bool pingpong = false;
  Effects effects;
};

struct Stack {
  std::string id;
  bool ends = true;  // false for "nothing": the stack does not end its clips
  StackLength after = StackLength::longest;
  double seconds = 10.0;
  int32_t loops = 1;
  bool has_transition = false;
  Transition transition;
};

struct Playlist {
  std::string id;
  bool loop = false;
  Transition transition;
  int32_t layer = 1;
  std::vector<std::string> targets;
  std::vector<Item> items;
  std::string next;
  bool over = false;
  bool clears_over = false;
  bool solo_everywhere = false;
  std::vector<Stack> stacks;
};

struct Chain {
  std::string id;
  std::vector<std::string> playlists;
  bool loop = false;
};

struct Group {
  std::string id;
  std::vector<std::string> playlists;
  bool loop = false;
  std::string next;
  Transition transition;
};

struct Program {
  int64_t rev = 0;
  bool one_at_a_time = false;
  bool one_at_a_time_per_output = true;
  std::map<std::string, Media> media;
  std::vector<Playlist> playlists;
  std::vector<Chain> chains;
  std::vector<Group> groups;
};

bool parse_program(const JsonValue& doc, Program& out, std::string& error);
// An item with no routing of its own that fills the composition like any plain clip.
bool is_plain_item(const Item& item);
Transition parse_transition(const JsonValue& value, bool* absent = nullptr);
bool parse_when(const std::string& text, When& out);
const char* when_name(When when);
