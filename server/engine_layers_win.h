#pragma once
// The engine's layers part: the numbered layers with their players and pictures, the show's
// program they play, the scheduled switches each layer holds, the sound routes, the layers a
// transport took alone, the command lead, and every tick's layer frames (decks, effects, routing,
// gains and drawing orders) with their figures.
//
// Threads: the main thread only. The decks it asks for are decoded on the pool's threads and
// opened on the deck cache's loader; the mixer takes the sound plan from here.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/layer_view.h"
#include "server/layer_win.h"
#include "server/media_failures.h"
#include "server/stack_rounds.h"
#include "server/switch_arming.h"
#include "show/json.h"
#include "show/program.h"
#include "video/deck_plan.h"

class CadenceLog;
class Deck;
class DeckCache;
class Mixer;
class ThreadPool;
struct Gpu;
struct SoundOutput;

// One slot of a layer in the drawing order, bottom first.
struct LayerDrawEntry {
  int32_t order = 0;
  int32_t home = 0;  // 1 when the slot is drawn at its own layer's number
  bool second = false;
  Layer* layer = nullptr;
};

class TickBreakdown;

class EngineLayers {
 public:
  // Tells the client about a failure that does not belong to a command's reply.
  using ErrorSink = std::function<void(const std::string&)>;

  EngineLayers(Gpu& gpu, DeckCache& decks, ThreadPool& pool, Mixer& mixer, ErrorSink send_error);
  EngineLayers(const EngineLayers&) = delete;
  EngineLayers& operator=(const EngineLayers&) = delete;
  ~EngineLayers();

  // Times this part's uploads and layer passes for the tick benchmark; null: not timed.
  void set_breakdown(TickBreakdown* breakdown) { breakdown_ = breakdown; }

  // ---- the layer map ----
  // The layer numbered n (clamped to 1..1500), made when missing.
  Layer& layer(long long n);
  // The layer that stands for the show when a command names none.
  Layer& front_layer();
  // Every layer, by number.
  std::vector<Layer*> all();
  bool any_layer_plays() const;
  // The layers of the stack that layer n plays in (see stack_layer_numbers).
  std::vector<Layer*> stack_layers(long long n);
  // The layers a transport command acts on: layer n alone (marked as taken alone, with what it
  // shows), layer n's stack (the alone mark goes), or every layer when n is below 1.
  std::vector<Layer*> transport_layers(long long n, bool alone);
  // Layer targets follow the composition's size; a cleared layer draws anew.
  void resize_targets(int32_t width, int32_t height);

  // ---- the program ----
  const Program& program() const { return program_; }
  // Every layer takes the new program, then layers move to the numbers their content asks for.
  void take_new_program(Program program, double now);
  std::string stack_of(const PlayTarget& target) const;
  int32_t layer_of(const PlayTarget& target) const;
  JsonValue layer_one_resume_point(double t);
  JsonValue layer_points_json(double t);

  // ---- switches and commands ----
  // Replaces the scheduled switches; the number armed on the layers.
  size_t schedule(std::vector<ScheduledSwitch> switches);
  // The same for a schedule prepared beside the loop, its times already the engine's: its lists are
  // moved in, and what the layers held is left in `prepared` to be freed elsewhere. Its layers are
  // found again when it was placed by another program than the one in place.
  size_t take_schedule(PreparedSchedule& prepared, bool placed_by_this_program);
  // Switches armed on the layers.
  size_t armed_count() const;
  // Commands are queued this far behind now, so that sound and picture change together.
  void set_layers_command_lead(double lead);

  // ---- sound ----
  // The "audio" command's settings: the layer heard when none is routed by hand (0: the front
  // one) and the routes given by hand, by layer.
  void set_sound_routing(int32_t audio_layer, std::map<int32_t, std::vector<std::string>> by_hand);
  int32_t audio_layer() const { return audio_layer_; }
  // The layer the sound card hears when no route says otherwise; 0 when none.
  int32_t audio_from_layer() const;
  // Hands every playing layer's sound, routed to where the layer is seen, to the mixer at once.
  void update_audio_plan(double now, const std::vector<SoundOutput>& outputs);
  // The mixer's failed sound files go to the client, each failure once with those of the pictures.
  void send_sound_failures();
  // The routes layer n is heard on, and whether they were given by hand.
  std::vector<std::string> routes_in_use(int32_t n) const;
  bool routed_by_hand(int32_t n) const { return routes_by_hand_.count(n) != 0; }

  // ---- the tick ----
  // Every layer's playback steps to t.
  void step_players(double t);
  // The coordination between layers: stack rounds, hand-over to the next playlist, stacks played
  // as clips carrying their playlist on, and the clip layers that follow their playlist's layer.
  void sync_layers(double t);
  // Makes a fade that falls together with the end of a higher playing layer a cut.
  void arm_switches(double t);
  // Starts what follows the playlists that ended by themselves this tick.
  void start_after_ended_playlists(double t);
  // One playlist at a time: whether a higher layer hides a playlist that would start over the
  // others, and the ending of what other layers show when the engine starts playlists by itself.
  bool blocked_by_higher_layer(const Playlist& playlist, const Transition& transition) const;
  void enforce_one_at_a_time(const std::vector<std::string>& ids, const Transition& transition, bool blocked,
                             double start);
  // The configured outputs, which one-at-a-time ends layers on.
  void set_output_ids(std::vector<std::string> ids) { output_ids_ = std::move(ids); }
  // True once after the coordination changed what plays: the client hears of it at once.
  bool take_status_now() { return std::exchange(status_now_, false); }
  // Every layer's frame for t; `tick_period` is the measured time between ticks.
  void prepare_frames(double t, double tick_period, CadenceLog& cadence);
  // Layers with pictures, bottom first, each second slot below its first.
  std::vector<LayerDrawEntry> layers_in_order();

  // ---- figures ----
  const DeckStats& stats() const { return stats_; }
  // Decode and upload times are reported per status event.
  void clear_frame_timings();
  int32_t held() const { return held_; }
  // How this tick's layer frames came out, for the recording: some layer wanted a picture, every
  // wanted picture had its frame, and whether a wanted frame was not ready.
  bool frame_has_pictures() const { return frame_has_pictures_; }
  bool frame_complete() const { return frame_complete_; }
  bool frame_late() const { return stats_.late != late_at_tick_start_; }
  // The earliest engine time at which an item the layers show started; below 0: none.
  double earliest_shown_start() const;
  // True once after a frame in which a medium failed: the client hears of it at once.
  bool take_failed_media() { return std::exchange(media_failed_, false); }

 private:
  // A picture of this frame with the deck it is drawn from.
  struct Drawable {
    Deck* deck = nullptr;
    Picture* picture = nullptr;
  };
  void reseat_layers();
  // A new layer with the program and the command lead, before the switches are handed out.
  Layer& make_layer(int32_t number);
  void prepare_switch_layers();
  // Turns the layer's pictures of this frame into its targets; appends the deck keys it used.
  void prepare_layer_frames(Layer& l, double t, std::vector<int64_t>& keys);
  // The frame's steps, in order.
  bool show_pictures(Layer& l, double t, std::vector<int64_t>& keys, std::vector<Drawable>& drawables);
  bool show_frame(const Layer& l, const Picture& pic, Deck& deck, double t);
  void sync_live_sound(const Layer& l, const Picture& pic, const Deck& deck);
  static void dim_crossfade(const Layer& l, const std::vector<Drawable>& drawables);
  void start_preloads(Layer& l, double t, std::vector<int64_t>& keys);
  bool draw_layer(Layer& l, const std::vector<Drawable>& drawables);
  void draw_pictures(const Layer& l, const std::vector<Drawable>& drawables, RenderTarget& target, bool second);
  void set_drawing_order(Layer& l, const std::string& first_stack, const std::string& second_stack);
  void queue_next_playlist(const std::string& next, double s);
  std::vector<LayerView> layer_views() const;
  // Keeps composition-sized targets only while the layer draws something.
  void keep_targets(Layer& l);
  void run_stacks(double t);
  void hand_over(double t);
  void carry_stacks_on(double t);
  void check_layer_clips();
  void assign_stacks(double t);
  // Whether clip layer `x` plays a clip whose place in its stack is gone, with the fade and flag it
  // ends with: for a layer no stack asks for (`asked` false) whenever its playlist's own layer
  // plays; for one still asked for, when that layer has left the clip's stack.
  bool clip_loses_place(Layer& x, bool asked, double t, double& fade, bool& requested);
  // The pause a leader passes on to its clip layers: none while it was paused alone (`alone`).
  bool leader_paused(Layer* leader, bool& alone);
  void follow_leader(Layer& follower, Layer* leader, bool paused, bool alone, double t);
  bool group_still_playing(const Group& group) const;
  void queue_next_group(const Group& group, double s);
  // A player's messages go to the client; a failed medium the sound already reported is not repeated.
  void send_player_messages(ProgramPlayer& player);

  Gpu& gpu_;
  DeckCache& decks_;
  ThreadPool& pool_;
  Mixer& mixer_;
  ErrorSink send_error_;
  MediaFailures media_failures_;

  Program program_;
  std::map<int32_t, std::unique_ptr<Layer>> layers_;
  int32_t layer_serial_ = 0;
  int32_t width_ = 1920;  // the composition's size, which every layer's targets share
  int32_t height_ = 1080;
  SwitchSchedule schedule_;
  std::map<int32_t, int64_t> alone_layers_;  // layers a transport took alone, with the serial they showed
  double command_lead_ = 0.0;
  int32_t audio_layer_ = 0;
  std::map<int32_t, std::vector<std::string>> routes_by_hand_;
  std::map<int32_t, std::vector<std::string>> routes_in_use_;
  std::map<int32_t, StackRoundState> stack_rounds_;  // by the layer that plays the stack's playlist
  std::map<int32_t, bool> passed_pause_;              // the leader's pause state last passed to a clip layer
  std::vector<std::string> output_ids_;
  bool status_now_ = false;

  // The tick's frames.
  double tick_period_ = 0.0;  // set for the duration of prepare_frames
  CadenceLog* cadence_ = nullptr;  // set for the duration of prepare_frames
  DeckStats stats_;
  int32_t held_ = 0;
  int64_t late_at_tick_start_ = 0;
  bool frame_has_pictures_ = false;
  bool frame_complete_ = true;
  bool media_failed_ = false;
  TickBreakdown* breakdown_ = nullptr;
};
