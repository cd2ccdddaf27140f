#pragma once
// The engine's layers part: the show's layers (show_layers.h: the players, the program, the
// switches and how layers work together) with their pictures, the sound routes, and every tick's
// layer frames (decks, effects, routing, gains and drawing orders) with their figures.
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
#include "server/show_layers.h"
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

  // ---- the show's layers ----
  ShowLayers& show() { return show_; }
  const ShowLayers& show() const { return show_; }
  // The layer numbered n (clamped to 1..1500), made when missing.
  Layer& layer(long long n) { return drawn(show_.layer(n)); }
  // The layer that stands for the show when a command names none.
  Layer& front_layer() { return drawn(show_.front_layer()); }
  // Every layer, by number.
  std::vector<Layer*> all();
  bool any_layer_plays() const { return show_.any_layer_plays(); }
  const Program& program() const { return show_.program(); }
  // Every layer takes the new program, then layers move to the numbers their content asks for; what
  // it replaced goes into `replaced`, to be freed beside the loop.
  void take_new_program(Program program, double now, std::vector<std::shared_ptr<const void>>& replaced,
                        PreparedSchedule* placed, ScheduleClocks clocks);
  // Layer targets follow the composition's size; a cleared layer draws anew.
  void resize_targets(int32_t width, int32_t height);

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
  // The layers' playback for t: every player steps, then the layers are coordinated. `output_ids`
  // are the configured outputs, which one playlist at a time ends layers on.
  void step_show(double t, std::vector<std::string> output_ids);
  // True once after the coordination changed what plays: the client hears of it at once.
  bool take_status_now() { return show_.take_status_now(); }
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
  static Layer& drawn(ShowLayer& l) { return static_cast<Layer&>(l); }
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
  // Keeps composition-sized targets only while the layer draws something.
  void keep_targets(Layer& l);

  Gpu& gpu_;
  DeckCache& decks_;
  ThreadPool& pool_;
  Mixer& mixer_;
  ErrorSink send_error_;
  ShowLayers show_;
  int32_t width_ = 1920;  // the composition's size, which every layer's targets share
  int32_t height_ = 1080;
  int32_t audio_layer_ = 0;
  std::map<int32_t, std::vector<std::string>> routes_by_hand_;
  std::map<int32_t, std::vector<std::string>> routes_in_use_;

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
