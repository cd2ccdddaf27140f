#pragma once
// What one layer plays and what it hands to the engine: the play state of a slot, the commands that
// change it, the pictures it wants drawn and the media it wants opened ahead.
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "show/json.h"
#include "show/program.h"

// What to play: clip (id = playlist, item = clip), playlist, chain, group (item may name a start
// item), black, stop, and end in scheduled switches (item says "chain" or "playlist"). A kind the
// client spelled in no known way is `unknown`, and nothing plays it.
enum class TargetKind { unknown, clip, playlist, chain, group, black, stop, end };

// The kind a client's text names; `unknown` for any other text.
TargetKind target_kind_of(const std::string& text);
// The client's text for a kind; "" for `unknown`.
const char* target_kind_name(TargetKind kind);

struct PlayTarget {
  TargetKind kind = TargetKind::unknown;
  std::string id;
  std::string item;
};

// A named list of outputs on which an item shows; the schedule switches such lists on and off.
struct OutputList {
  std::string key;
  std::vector<std::string> outputs;
};

// An output on which an item has been ended while it plays on elsewhere.
struct EndedOutput {
  double time = 0.0;   // engine seconds from which it ends there
  double fade = 0.0;   // seconds the ending takes
  bool over = false;   // covered by what comes: whole until time + fade, then gone
};

// What one slot of a player plays. The block from `item` to `effects` is the program's Item, copied.
struct PlayState {
  int64_t serial = 0;
  TargetKind kind = TargetKind::unknown;  // clip, playlist or chain
  std::string chain;
  int32_t chain_pos = 0;
  std::string playlist;
  int32_t index = 0;
  // The item as it was when the state started; a program update retimes it (loops, end, span, speed).
  Item item;
  Media media_entry;
  std::string wav_path;
  double in_point = 0.0;      // file seconds at which every loop starts
  double loop_length = 0.0;   // play-clock seconds of one loop
  double start = 0.0;         // play clock: its first loop began here
  double start_engine = 0.0;  // engine time it began
  double assigned_start = -1.0;
  std::string group;
  bool requested = false;
  double exit_fade = 0.0;
  AfterPicture after_mode = AfterPicture::hold;  // during after_length
  bool crossfade_loops = false;
  // Play clock: a stack's clip held on its last picture past its own end ends no sooner than its
  // stack let it go.
  double let_go_at = -std::numeric_limits<double>::infinity();
  double after_length = 0.0;
  double picture_length = 0.0;
  int32_t loop_number = 1;
  int32_t loop_count = 1;
  std::vector<OutputList> output_lists;
  std::map<std::string, EndedOutput> ended_outputs;
};

// An after_clip or after_playlist switch waiting for its moment.
struct PendingSwitch {
  PlayTarget target;
  When when = When::after_clip;
  bool has_transition = false;
  Transition transition;
  double armed_at = 0.0;  // play clock
  // Engine time it was armed: a paused layer's clock stands still, so its play clock does not tell
  // it from what was asked later in the pause (a fade to black that runs the layer again).
  double armed_time = 0.0;
  std::string group;
  std::vector<OutputList> output_lists;
  std::string switch_id;  // the schedule's switch it came from, if any
  // Engine time at which the client or the schedule asked for it; it stays while the switch waits
  // behind queued plays and is placed again.
  double asked_at = -std::numeric_limits<double>::infinity();
  // Where the layer's clock stood then: a pause since, or one it was asked in, moves the engine time
  // of the asking away from the layer's time.
  double asked_clock = -std::numeric_limits<double>::infinity();
  uint64_t asked_order = 0;  // among the client's requests to all layers (0: not counted)
  // The schedule's: when its arming entered the queue (a second ahead of its moment, as on-time
  // frames take it), which may be well before the moment it was asked for.
  double queued_at = -std::numeric_limits<double>::infinity();
};

struct EndedPlaylist {
  std::string playlist;
  std::string group;
  double time = 0.0;   // engine seconds
  double began = 0.0;  // engine seconds its last item began
  std::string item;    // the item it ended on
};

// What comes after a PlayState.
struct FollowOn {
  bool valid = false;
  bool ends = false;
  bool hold = false;
  bool from_switch = false;
  PlayState next;
  Transition transition;
};

enum class CommandType : int32_t {
  play = 0,
  pause = 1,
  resume = 2,
  stop = 3,
  black = 4,
  next = 5,
  previous = 6,
  resume_point = 7,
  arm_switch = 8,
  output_list = 9,
  end_outputs = 10,
};

// One change asked of a player, applied at its engine time.
struct QueuedCommand {
  CommandType type = CommandType::play;
  double time = 0.0;
  PlayState state;
  bool has_transition = false;
  Transition transition;
  double fade_seconds = 0.0;
  JsonValue resume_point;
  PlayTarget target;
  When when = When::now;
  std::string switch_id;
  std::string group;
  // A play that hands over from this playlist when it runs out: an after switch armed over that
  // playlist takes its place. On a stop, black or end on outputs: one playlist at a time ends this
  // layer for that hand-over, and the end goes when the hand-over is taken back.
  std::string handed_from;
  // A play the layers queued themselves (a round, a hand-over, a next playlist or group, a stack's
  // clip), or a switch's arming that waits behind one: it keeps its place on the show's time, so a
  // pause holds it back and never ends by it.
  bool by_layers = false;
  // Queued by the layers before the layer was paused: the resume moves it on by the pause's length.
  bool before_pause = false;
  // An arming accepted already that waits behind a queued play: the client sees it as pending.
  bool waits_behind_play = false;
  // A pause or resume a clip layer takes over from the layer that leads its stack.
  bool from_leader = false;
  // A fade to black or a stop the show's own course asks (one playlist at a time), not the client.
  bool by_course = false;
  // Such an end queued for what the layer showed at a moment (engine time): the playlist it ends.
  std::string course_ends;
  double course_moment = -std::numeric_limits<double>::infinity();
  // Such an end queued for a start that another playlist's hand-over brings on this layer later than
  // the end was decided: that playlist. Taken back, the start never comes, and the end goes with it.
  std::string serves_from;
  // An arming's switch, or a client's play: when it was asked (-infinity: at the command's time),
  // and its place among the client's requests to all layers (0: not counted).
  double asked_at = -std::numeric_limits<double>::infinity();
  uint64_t asked_order = 0;
  double asked_clock = -std::numeric_limits<double>::infinity();  // an arming's: on the layer's clock
  // A client's play or a switch of the schedule: when it entered the queue, as on-time frames take it
  // (a switch a second ahead of its moment). An end of the show's own course queued ahead: when the
  // layers decided on it.
  double queued_at = -std::numeric_limits<double>::infinity();
  // A stack's clip: the place among the client's requests of the play that began its pass (0: not
  // counted), so that a stop keeps the clip a play asked after it brings.
  uint64_t led_by_order = 0;
  // A playlist the layers start whole (a next playlist, a group, a hand-over): the moment they
  // decided on it, as a client's play's asked_at (-infinity: a round, a clip, no play of the layers).
  double pass_decided_at = -std::numeric_limits<double>::infinity();
  // A stack's clip of a pass the layers started whole on its leader: when that pass began.
  double leader_started_at = -std::numeric_limits<double>::infinity();
  // A fade to black for the clip its stack let go: that clip's pass (-1: whatever the layer shows).
  int64_t ends_pass = -1;
  // A stack's clip: when the play that began its leader's pass was asked, the leader at full light
  // as the round begins (-infinity: the leader's fade to black goes on over it).
  double leader_lit_at = -std::numeric_limits<double>::infinity();
  std::string list_key;
  bool list_on = false;
  std::vector<std::string> list_outputs;
  std::vector<std::string> end_outputs;
  bool end_over = false;
};

// The switch an arming command stands for.
PendingSwitch switch_of(const QueuedCommand& c);

// One picture a layer wants drawn this frame.
struct Picture {
  int64_t serial = 0;
  std::string media;
  std::string path;
  double fps = 25.0;
  double position = 0.0;
  double elapsed = 0.0;
  int32_t first_frame = 0;
  int32_t end_frame = 1;
  float opacity = 1.0f;
  float under_opacity = 1.0f;
  bool premultiplied = false;
  bool audio = true;
  double gain_db = 0.0;
  std::string wav_path;
  double wav_offset = 0.0;
  double wav_gain_db = 0.0;
  std::vector<std::string> outputs;
  std::map<std::string, EndedOutput> ended_outputs;
  int32_t split_transition = 0;
  std::string stack;
  bool dissolve = false;
  Effects effects;
  double speed = 1.0;
  bool reverse = false;
};

// A medium the layer wants opened ahead of time.
struct PreloadRequest {
  int64_t slot = 0;  // serial of the follow-on, or -1 - i for the queued play at index i
  std::string path;
  double fps = 25.0;
  double position = 0.0;
  int32_t first_frame = 0;
  int32_t end_frame = 1;
  double lead = 0.0;
};

// The play-clock time at which a state's last loop and its after part are over; +infinity when it
// loops for ever.
double state_end_time(const PlayState& state);

// The state again from its first loop, as previous on a playlist's first item starts it.
PlayState restarted(const PlayState& state);

// Output names of all the state's keyed lists, each once, in order of first appearance.
std::vector<std::string> state_outputs(const PlayState& state);
