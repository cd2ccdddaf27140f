#pragma once
// The show's layers and how they work together: the numbered layers' players, the program they play,
// the scheduled switches they hold, the playback commands, and every tick's coordination (stack
// rounds, hand-over to the next playlist, stacks carrying their playlist on, clip layers following
// their leader, schedule arming, what follows playlists that ended, one playlist at a time).
// Portable: it reads no clock and holds no GPU object, so a test steps it frame by frame exactly as
// the engine does.
//
// Threads: one thread at a time (the engine's main thread).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/commands.h"
#include "server/layer_view.h"
#include "server/media_failures.h"
#include "server/show_layer.h"
#include "server/stack_rounds.h"
#include "server/switch_arming.h"
#include "show/program.h"
#include "show/shared_program.h"

struct OneAtATimePlan;
struct Pictures;

class ShowLayers {
 public:
  using Sink = std::function<void(const std::string&)>;
  // Makes the record of a new layer; the engine's adds its pictures' targets.
  using MakeLayer = std::function<std::unique_ptr<ShowLayer>()>;

  // `send_error` tells the client of failures that belong to no reply; `log` writes the log file.
  ShowLayers(Sink send_error, Sink log, MakeLayer make_layer = nullptr);
  ShowLayers(const ShowLayers&) = delete;
  ShowLayers& operator=(const ShowLayers&) = delete;

  // ---- the layer map ----
  // The layer numbered n (clamped to 1..1500), made when missing.
  ShowLayer& layer(long long n);
  const std::map<int32_t, std::unique_ptr<ShowLayer>>& layers() const { return layers_; }
  // The layer that stands for the show when a command names none.
  ShowLayer& front_layer();
  std::vector<ShowLayer*> all();
  bool any_layer_plays() const;
  // The layers of the stack that layer n plays in: layer n and the lower layers playing its clips.
  std::vector<ShowLayer*> stack_layers(long long n);
  // The layers a transport command acts on: layer n alone (marked as taken alone, with what it
  // shows), layer n's stack (the alone mark goes), or every layer when n is below 1.
  std::vector<ShowLayer*> transport_layers(long long n, bool alone);

  // ---- the program ----
  const Program& program() const { return program_; }
  // Every layer takes the new program, then layers move to the numbers their content asks for. The
  // layers share it without a copy each; what it replaced (the old program, the switches the layers
  // held) goes into `replaced`, to be freed where it costs no frame. `placed`, when given, is the
  // schedule in place prepared again beside the loop by the new program, its times the client's; the
  // layers it moves switches to or from take their lists from it, moved by `clocks` as the schedule was.
  void take_new_program(Program program, double now, std::vector<std::shared_ptr<const void>>& replaced,
                        PreparedSchedule* placed = nullptr, ScheduleClocks clocks = {});
  void take_new_program(Program program, double now);
  std::string stack_of(const PlayTarget& target) const;
  int32_t layer_of(const PlayTarget& target) const;
  JsonValue layer_one_resume_point(double t);
  JsonValue layer_points_json(double t);

  // ---- commands ----
  bool play(const PlayCommand& cmd, double now, std::string& error);
  bool transport(const TransportCommand& cmd, double now, std::string& error);
  bool resume(const ResumeCommand& cmd, double now, std::string& error);
  // Replaces the scheduled switches; the number armed on the layers.
  size_t schedule(std::vector<ScheduledSwitch> switches);
  // The same for a schedule prepared beside the loop, its times already the engine's: its lists are
  // moved in, and what the layers held is left in `prepared` to be freed elsewhere. Its layers are
  // found again when it was placed by another program than the one in place.
  // What it replaced beyond the lists goes into `replaced` when given.
  size_t take_schedule(PreparedSchedule& prepared, bool placed_by_this_program,
                       std::vector<std::shared_ptr<const void>>* replaced = nullptr);
  size_t armed_count() const;
  // Commands are queued this far behind now, so that sound and picture change together.
  void set_command_lead(double lead);

  // ---- the tick ----
  // Every layer steps to t, then the layers are coordinated, switches armed and what follows the
  // playlists that ended is started: in this order, once per frame, and again from there while what
  // follows began before t.
  void tick(double t);
  // The configured outputs and the composition's size, which one-at-a-time ends layers on.
  void set_outputs(std::vector<std::string> ids, int32_t width, int32_t height);
  // True once after the coordination changed what plays: the client hears of it at once.
  bool take_status_now() { return std::exchange(status_now_, false); }
  // Failed media are told once, whether the pictures or the sound found them first.
  MediaFailures& media_failures() { return media_failures_; }
  // A player's messages go to the client; a failed medium the sound already reported is not repeated.
  void send_player_messages(ProgramPlayer& player);

  bool blocked_by_higher_layer(const Playlist& playlist, const Transition& transition) const;
  // `start`: the moment they start, which a hand-over asked in the frame at `now` queues ahead; what
  // follows a playlist found ended starts no later than the frame, and passes `start` as `now`.
  // `handed_from`: the playlist whose hand-over starts them; its ends go if the hand-over is withdrawn.
  // `released`: end only that layer, one their stack's clip was to take and no longer does.
  // `decided`: when on-time frames would have decided on them at the latest (infinity: at `now`); a
  // client's play queued after that is the later command.
  void enforce_one_at_a_time(const std::vector<std::string>& ids, const Transition& transition, bool blocked,
                             double start, double now, const std::string& handed_from = "", int32_t released = 0,
                             double decided = ProgramPlayer::kInfinity);

 private:
  // Queues on the layers the ends of `plan`, made of `views`, for a start at `start`; `serves`: the
  // playlist whose hand-over brings what they end, still to come; `decided` as enforce_one_at_a_time's.
  void queue_ends(const OneAtATimePlan& plan, const std::vector<LayerView>& views, double start, double now,
                  const std::string& handed_from, int32_t released, const std::string& serves = "",
                  double decided = ProgramPlayer::kInfinity);
  // The ends that hand-overs queued before `ids`, and due after their `start`, call for on their layers;
  // `handed_from`: the playlist whose hand-over starts `ids`.
  void end_for_starts_queued_after(const std::vector<std::string>& ids, double start, double now,
                                   const Pictures& pictures, const std::string& handed_from);
  void reseat_layers();
  ShowLayer& make_layer(int32_t number);
  // A layer made outside a hand-over takes its share of the schedule in place, where the order it
  // holds it in was prepared beside the loop; false when none was.
  bool share_prepared_switches(ShowLayer& made);
  // A layer handed a new schedule shares it through `order`; what it held before goes into
  // `replaced` when given.
  void share_switches(ShowLayer& l, const std::shared_ptr<const std::vector<uint32_t>>& order,
                      std::vector<std::shared_ptr<const void>>* replaced);
  // Hands each layer its scheduled switches, but not again to a layer that still holds the same list
  // of `before` (the placement a new program replaced) on the number in `held_on` (by serial).
  void prepare_switch_layers(std::vector<std::shared_ptr<const void>>& replaced,
                             const SwitchDistribution* before = nullptr, const std::map<int32_t, int32_t>& held_on = {},
                             PreparedSchedule* placed = nullptr, ScheduleClocks clocks = {});
  std::vector<LayerView> layer_views() const;

  // The tick's steps.
  void run_passes(double t);
  // The earliest end, after `after` and before `t`, of a fade one playlist at a time queued on a layer
  // that runs a stack's rounds (to black, or per output off some outputs); infinity when none.
  double stack_faded_out_between(double after, double t) const;
  // The earliest moment within the frame up to `t` of a stack's clip queued on a running layer where
  // an after switch waits behind a play; infinite when none.
  double clip_with_switch_behind(double t) const;
  // The earliest moment, after `after` and before `t`, of a stack's round clip queued on a layer that a
  // hand-over takes (or took) within the frame; infinity when none.
  double round_over_hand_over_between(double after, double t) const;
  // The earliest end, after `after` and before `t`, of a stack's last round on a layer whose leader
  // goes on out of the stack, where a clip layer of that round holds an after switch, or has one to
  // arm by then; infinity when none.
  double stack_left_under_switch_between(double after, double t) const;
  // The earliest moment, after `after` and before `t`, an after switch is armed on a running layer
  // whose playlist's stack clips are queued on other layers for later in the frame; infinity when none.
  double switch_armed_before_clips_between(double after, double t) const;
  double run_out_to_step_past(double after, double t);
  // A stack's clip the layers gave a layer for a moment in (`after`, `t`], in already or still queued.
  bool clip_given_out_by(double after, double t) const;
  void step_players(double t);
  void withdraw_clips_a_leaders_play_replaces(double t);
  void take_back_hand_overs_before_pauses(double t);
  void take_back_hand_overs_plays_replace(double t);
  void take_back_hand_overs_clips_replace(double t);
  // When, by `t`, a clip of another stack than those of `playlist` (which layer `x` plays) and of
  // `next` takes layer `x`: queued there, or as a late tick finds it, the play of that stack on a
  // layer above; infinite when none.
  double stack_clip_takes_at(const ShowLayer& x, const std::string& playlist, const std::string& next, double t) const;
  void sync_layers(double t);
  void arm_switches(double t);
  // Whether what follows began before `t`: the tick goes on from it.
  bool start_after_ended_playlists(double t);

  void run_stacks(double t);
  // One round step of the stack that layer `number` shows (`shown`, of `playlist`); what it has to
  // say goes into `said`, with the sink it is for. Whether the layer goes on within the tick: the round
  // it queued began already, or it left the stack and plays on.
  enum class RoundGoesOn { no, begun, left };
  RoundGoesOn run_stack_round(int32_t number, const Playlist& playlist, const Stack& stack, const PlayState& shown, double t,
                       std::vector<std::pair<Sink*, std::string>>& said);
  // The rounds of layer `number` that began by `t`, one after another; what they say goes into `said`.
  void run_rounds_due(int32_t number, double t, const std::map<int32_t, std::vector<StackAssignment>>& lists,
                      std::vector<std::pair<Sink*, std::string>>& said);
  // Before the players step: a layer whose pause is due inside a late tick runs the rounds it found
  // over before the pause's moment first.
  void run_rounds_before_pauses(double t);
  // The same for a pause of layer `l` landing at `at`, also one asked with no lead after a late frame.
  void run_rounds_before_pause(ShowLayer& l, double at);
  // A pause of layer `l` asked with no lead, landing at once at `at`: the layer is stepped there first.
  void catch_up_before_pause(ShowLayer& l, double at);
  // A request of layer `l` asked with no lead, landing at once at `now`, that acts on what the layer
  // plays: a play its layers' course queued for a moment past comes in first, as a tick's step.
  void bring_in_course_due(ShowLayer& l, double now);
  // Steps layer `l` alone to `before`, with its stack's rounds due by then, as a tick's step would.
  void step_layer_to(ShowLayer& l, double before);
  // The stack requests of layer `number` for the playlists placed on it.
  std::vector<StackRequest> led_stack_requests(int32_t number, double t);
  // Whether a clip that the stacks above assign to layer `number` (`lists`) takes it in this tick.
  bool taken_by_higher_stack(int32_t number, const std::map<int32_t, std::vector<StackAssignment>>& lists,
                             double t) const;
  void hand_over(double t);
  void carry_stacks_on(double t);
  void check_layer_clips(double t);
  void assign_stacks(double t);
  void end_layer_a_start_left(ShowLayer& follower, const std::vector<QueuedCommand>& clips_before,
                              const std::vector<StackAssignment>& asked, double t);
  // A clip the stacks gave `follower` in this tick, after a hand-over queued in it had its ends queued.
  void end_clip_a_hand_over_missed(ShowLayer& follower, double t);
  // After switches carried out in this tick before the moment of a hand-over queued ahead, on layers
  // whose end for it was not queued.
  void end_switches_a_hand_over_missed(double t);
  // Two plays the client asked for the same moment, one of a stack whose clip takes the other's
  // layer: the one asked later wins, as it would have a frame apart.
  void drop_stacks_asked_before_plays(std::map<int32_t, std::vector<StackAssignment>>& lists) const;
  // Gives each assignment of one clip layer the play on its own stack's leading layer that began it.
  void note_leaders_plays(std::vector<StackAssignment>& list) const;
  // Whether clip layer `x` plays a clip whose place in its stack is gone, with the fade and flag it
  // ends with: for a layer no stack asks for (`asked` false) whenever its playlist's own layer
  // plays; for one still asked for, when that layer has left the clip's stack.
  bool clip_loses_place(ShowLayer& x, bool asked, double t, double& fade, bool& requested);
  // The pause a leader passes on to its clip layers: none while it was paused alone (`alone`).
  bool leader_paused(ShowLayer* leader, bool& alone, double t);
  // A paused clip layer whose leader left the stack before the layer's pause landed.
  bool let_go_before_pause(const ShowLayer& x) const;
  // When the leader of the stack whose clip `x` shows left that stack, found at `t`: `t` when unknown.
  double leader_left_at(const ShowLayer& x, double t) const;
  // Whether `x` runs a stack's clip whose leader shows nothing or has left the clip's stack: the
  // stack lets it go in this tick.
  bool clip_left_by_leader(const ShowLayer& x) const;
  // Whether the leader's stop was asked alone, with no play asked on it since.
  bool stopped_alone(const ShowLayer& leader) const;
  void follow_leader(ShowLayer& follower, ShowLayer* leader, bool paused, bool alone, double t);
  // Whether the paused leader's pause ends by engine time `at` with a play of its operator (the
  // client's or the schedule's) that takes it out of the stack of the clip `follower` shows, or holds
  // queued for the resume while it still shows its own show.
  bool played_out_of_stack_by(const ShowLayer& follower, const ShowLayer& leader, double at) const;
  // Notes the leader's state for a clip layer no stack asks for while its leader has left its stack.
  void note_leader_left(ShowLayer& x);
  // Notes the leader's state for the clip layers of a leader whose layer another stack took.
  void note_taken_leaders(double t);
  bool group_still_playing(const Group& group) const;
  // Whether they queued a play.
  bool queue_next_group(const Group& group, double s);
  // `decided`: when on-time frames decided on it (a hand-over queued ahead; infinity: at `s`).
  bool queue_next_playlist(const std::string& next, double s, double decided = ProgramPlayer::kInfinity);
  // Takes back the hand-overs this tick queued that, on time, the ends one playlist at a time queued
  // for a playlist that ended at `s` would have kept from coming.
  void take_back_hand_overs_ended_before(double s);
  // An after switch armed on `armed` follows its playlist instead of the hand-over queued for it;
  // what of it is due by `after` has begun by then and stays.
  void withdraw_replaced_hand_over(const ShowLayer& armed, double now, double after);
  // The same for an after switch the client asks on `armed` at `now`.
  void withdraw_asked_switchs_hand_over(ShowLayer& armed, double now);
  // The playlists whose hand-over to layer `chosen`, queued there, a client's play asked at `now` on
  // that layer replaces as it lands; and taking those hand-overs back, with their ends, from then.
  std::vector<std::string> hand_overs_a_play_replaces(const ShowLayer& chosen, double now) const;
  void take_back_hand_overs(const std::vector<std::string>& handing, const ShowLayer& chosen, double now);
  // A stop or fade to black of layer `l`, landing at `at`: the playlist it shows does not run out, so
  // the hand-overs it queued ahead (on its own layer too) due after that moment are taken back.
  void withdraw_hand_overs_of_ended(const ShowLayer& l, double at);
  // Layer `x` played playlist `was` and shows, from `at`, a clip of another playlist's stack given out
  // in the tick at `t`: `was` no longer runs out there, so the hand-over it queued ahead goes, with its
  // ends, as for a play, unless it began by `t`.
  void take_back_hand_over_of_taken(const ShowLayer& x, const std::string& was, double at, double t);

  Sink send_error_;
  Sink log_;
  MakeLayer make_layer_;
  MediaFailures media_failures_;

  SharedProgram program_;
  std::map<int32_t, std::unique_ptr<ShowLayer>> layers_;
  int32_t layer_serial_ = 0;
  SwitchSchedule schedule_;
  // The order each layer holds the schedule's switches in, prepared beside the loop with the schedule,
  // by layer number, and for a layer with none of its own: a layer made later shares the schedule's
  // list through it instead of copying it. Every layer is handed its switches again whenever the
  // list changes. The ones for every layer stand whatever the program; a layer's own go with a program,
  // which brings its own where it placed the schedule again beside the loop.
  std::map<int32_t, std::shared_ptr<const std::vector<uint32_t>>> prepared_orders_;
  std::shared_ptr<const std::vector<uint32_t>> prepared_everywhere_;
  // Layers whose prepared order a new program placed against the client's times: checked against the
  // engine's before a layer shares through it.
  std::set<int32_t> unchecked_orders_;
  std::map<int32_t, int64_t> alone_layers_;  // layers a transport took alone, with the serial they showed
  std::map<int32_t, double> alone_asked_;    // and when that transport was asked
  // Leaders the client stopped alone, and when: a clip layer its operator paused is not stopped with them.
  std::map<int32_t, double> stopped_alone_;
  double command_lead_ = 0.0;
  std::map<int32_t, StackRoundState> stack_rounds_;  // by the layer that plays the stack's playlist
  // The latest play the client asked on each layer that starts at once: its engine moment and the
  // order in which it was asked.
  struct AskedPlay {
    double at = 0.0;
    uint64_t order = 0;
  };
  std::map<int32_t, AskedPlay> asked_plays_;
  // The layers as the players' step left them in this tick, before the coordination gave them
  // clips, each with the moment its show began: what a late tick's start ends is what stood then.
  std::map<int32_t, std::pair<LayerView, double>> stepped_views_;
  // The same as the tick found them, before the players stepped.
  std::map<int32_t, std::pair<LayerView, double>> views_before_step_;
  // Of the layers as the step left them, in every form, only what a next playlist's start asks
  // (see queue_next_playlist): kept on every pass of every tick, so no outputs are copied. In layer order.
  struct SteppedShow {
    int32_t number = 0;
    bool plays = false;
    std::string id;  // what it plays (a playlist or a clip's playlist, or a chain)
    double began = 0.0;
  };
  std::vector<SteppedShow> stepped_shows_;
  // The moment by which an end one playlist at a time queued in this tick leaves each layer empty:
  // what the tick found there stood no longer, though a later pass's step may not show it.
  std::map<int32_t, double> emptied_in_tick_;
  // Run-outs a pause's catch-up (no lead) stepped a layer past ahead of the tick, kept from the
  // tick's passes until one reaches their moment; `ended_first` once an earlier start one playlist at
  // a time ended that layer before it, when the run-out brings nothing.
  struct CaughtUpEnd {
    int32_t layer = 0;
    EndedPlaylist record;
    bool ended_first = false;
  };
  std::vector<CaughtUpEnd> caught_up_ends_;
  // What such a layer showed before its first catch-up since the last tick, and when that began: the
  // tick found it there, not where the catch-up left it.
  std::map<int32_t, std::pair<LayerView, double>> caught_up_views_;
  // The start found past its moment (its playlist, and the moment its clip was asked for) that each
  // layer an after switch holds against that clip was last ended for.
  std::map<int32_t, std::pair<std::string, double>> ended_for_start_left_;
  // Fills such a map with what each layer shows now, and when that began.
  void note_views(std::map<int32_t, std::pair<LayerView, double>>& views) const;
  void note_stepped_shows();
  uint64_t plays_asked_ = 0;
  // Counts the client's requests across the layers' players (see share_request_count).
  std::shared_ptr<uint64_t> requests_ = std::make_shared<uint64_t>(0);
  // The leader's pause state last passed to a clip layer, that leader's layer and the serial of what the
  // layer showed then: a clip layer another stack's leader took since was passed nothing by it yet, nor
  // was a clip that came in since (the layer may have left the stack and come back to it).
  struct PassedPause {
    bool paused = false;
    int32_t leader = 0;
    int64_t serial = 0;
  };
  std::map<int32_t, PassedPause> passed_pause_;
  // Layers on a show of their own that a leader's resume alone left in the pause its stack's pause
  // passed them, with what was passed and when that pause landed: the leader's later resume with its
  // stack is theirs again, as it is for the clip layers it names.
  std::map<int32_t, std::pair<PassedPause, double>> set_apart_;
  void take_back_set_apart(int32_t leader, bool resumed);
  // The pause (its moment, and the playlist it holds) whose hand-overs a paused layer took back.
  std::map<int32_t, std::pair<double, std::string>> hand_overs_taken_back_;
  // The hand-overs queued in this tick: the layer handing over, its playlist, the moment it runs
  // out and the first moment an on-time tick would have queued the hand-over.
  struct HandedOver {
    int32_t layer = 0;
    std::string playlist;
    std::string next;
    double end = 0.0;
    double queued_from = 0.0;
    double at = 0.0;       // the moment the next playlist starts
    double decided = 0.0;  // as enforce_one_at_a_time's
    bool blocked = false;
    double tick = 0.0;  // the tick that queued it
  };
  std::vector<HandedOver> handed_over_now_;
  // Every hand-over queued ahead whose next playlist has not started yet, this tick's among them.
  std::vector<HandedOver> hand_overs_to_come_;
  // The clips the stacks ask of the layers below them as their rounds stand in this tick's pass, given
  // out only once the hand-overs are decided.
  std::map<int32_t, std::vector<StackAssignment>> clips_asked_;
  std::vector<std::string> output_ids_;
  int32_t width_ = 1920;
  int32_t height_ = 1080;
  bool status_now_ = false;
  // A last round this pass gave its end to lets what follows it fade in before the tick's moment: the
  // tick steps the players once more, after the round's clips were given out, as on time.
  bool step_again_ = false;
  double ticked_to_ = -ProgramPlayer::kInfinity;  // the moment of the last tick
  double tick_before_ = -ProgramPlayer::kInfinity;  // and of the one before it
};
