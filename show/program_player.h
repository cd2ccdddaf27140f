#pragma once
// One layer's playback of a show program against an engine time it is given. It reads no clock,
// opens no file and starts no thread: every operation that depends on time takes `now` (engine
// seconds) from its caller. The play clock is (paused ? paused_at : now) - clock_offset.
// One thread at a time uses a player; its state changes only through its operations.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "show/audio_plan.h"
#include "show/held_switches.h"
#include "show/json.h"
#include "show/layer_records.h"
#include "show/play_state.h"
#include "show/program.h"
#include "show/shared_program.h"

class ProgramPlayer {
 public:
  static constexpr double kInfinity = std::numeric_limits<double>::infinity();

  ProgramPlayer() = default;

  // ---- What the engine and its tests read ----
  const Program& own_program() const { return program; }
  const std::optional<PlayState>& current_slot() const { return current; }
  const std::optional<PlayState>& incoming_slot() const { return incoming; }
  // The state the layer shows: the incoming one while it enters, else the current one; null when stopped.
  const PlayState* shown() const;
  bool plays() const { return current.has_value() || incoming.has_value(); }
  bool is_paused() const { return paused; }
  double paused_since() const { return paused ? paused_at : kInfinity; }  // engine time
  // The serial of what the layer showed as its pause landed; -1 when it stands empty or runs.
  int64_t paused_on_serial() const { return paused ? paused_on : -1; }
  double stepped_to() const { return fired_through; }  // engine time of the last frame stepped
  double command_lead_seconds() const { return command_lead; }
  void set_command_lead(double seconds) { command_lead = seconds; }
  // The last frame's moment and the frames' length before the frame being stepped: a late frame's
  // steps tell by them what on time came in a frame before a request asked later.
  void set_frames(double last, double seconds) {
    last_frame = last;
    frame_seconds = seconds;
  }
  // A count of the client's requests shared by the layers of one show: requests asked at one moment
  // on different layers keep the order they came in.
  void share_request_count(std::shared_ptr<uint64_t> count) { requests = std::move(count); }
  // The engine decides the rounds of a stack played across layers: while it says so, a clip of a
  // stack has no end of its own, and the round ends at `play_clock_end`. Let go at engine time `now`,
  // a clip held past its own end ends there.
  void set_clip_ends_with_stack(bool on, double now = -kInfinity);
  void set_stack_round_end(double play_clock_end) {
    stack_round_end = play_clock_end;
    stack_round_pass = shown() ? shown()->serial : -1;
  }
  // Whether a group still plays on this layer: it is the group before the running one, or the running
  // one while an item, a transition or a queued play of it has not finished.
  bool keeps_group(const std::string& group_id) const;
  const std::string& group_id() const { return group; }
  const std::string& previous_group_id() const { return previous_group; }
  const std::deque<QueuedCommand>& queued_commands() const { return queue; }
  const HeldSwitches& held_switches() const { return switches; }
  std::size_t fired_count() const { return fired_switches.size(); }
  const std::optional<PendingSwitch>& armed_switch() const { return pending_switch; }
  // The arming of the switch that waits behind a queued play, null when none.
  const QueuedCommand* waiting_switch() const;
  // Counts the after switches armed over what plays, so that the layers see a newly armed one.
  uint64_t switches_armed() const { return armed_serial; }
  uint64_t changes() const { return change_counter; }
  double crossfade_from() const { return crossfade_start; }
  double crossfade_seconds() const { return crossfade_length; }

  // ---- State model ----
  double play_clock(double now) const { return (paused ? paused_at : now) - clock_offset; }
  std::string current_item_id() const;
  double current_remaining(double now) const;
  bool current_done(double now) const;
  double incoming_remaining(double now) const;
  std::vector<EndedPlaylist> take_ended_playlists();
  std::vector<std::string> take_messages();
  void commit_group();
  double black_status(double now, bool* fading, double* remaining) const;
  void stop_all(double now);
  void start_play_state(PlayState state, const Transition* transition, double at, double engine_time);
  bool plays_clip() const;
  bool current_target(PlayTarget& out) const;
  // What a pass plays as the client sees it: its chain, its clip, or its playlist.
  static PlayTarget target_of(const PlayState& state);
  void note_playlist_end(const PlayState& state, double time);

  // ---- Starting items and walking playlists, chains and groups ----
  bool clip_span(const Item& item, double& in_point, double& length) const;
  bool start_item(TargetKind kind, const std::string& chain, int32_t chain_pos,
                  const Playlist& playlist, int32_t index, PlayState& out) const;
  bool start_clip(const std::string& playlist_id, const std::string& item_id, PlayState& out,
                  std::string& error) const;
  // A single clip asked for by the client or the schedule: with its item's group, marked requested.
  bool start_requested_clip(const std::string& playlist_id, const std::string& item_id, PlayState& out,
                            std::string& error) const;
  bool start_first_playable(TargetKind kind, const std::string& chain, int32_t chain_pos,
                            const Playlist& playlist, int32_t from, int32_t to, PlayState& out) const;
  bool start_target(const PlayTarget& target, PlayState& out, std::string& error) const;
  Transition entry_transition(const std::string& playlist_id, const std::string& item_id) const;
  Transition transition_or_entry(const PlayState& state, const Transition* given) const;
  Transition transition_for(const PlayState& state) const;
  double clamp_transition(const PlayState& state, const FollowOn& follow) const;
  void arm_end(PlayState& state) const;
  double wav_remaining(const Item& item, double in_point, double length) const;
  void plan_wav_end(PlayState& state, const Item& item, double length, bool plain) const;
  double item_end(const PlayState& state) const;
  int32_t chain_pos_of(const PlayState& state, const Chain& chain) const;
  void retime(PlayState& state, const Item& item, double now_play) const;
  bool advance(const PlayState& state, PlayState& out) const;
  // What an item that neither loops again nor is replaced goes on to at its end, when not its end.
  bool goes_on_by_itself(const PlayState& state, PlayState& next, Transition& fade) const;
  Transition go_on_transition(const PlayState& state, const PlayState& next) const;
  // Whether after-clip switch `sw`, armed over `state`, follows the item coming in after it instead;
  // that item, timed from its fade, goes to `next_in`.
  bool after_clip_follows_next_item(const PlayState& state, const PendingSwitch& sw, PlayState* next_in) const;
  bool at_playlist_end(const PlayState& state) const;
  // `wraps`: a looping playlist goes on from its start; not so inside a chain, which goes on instead.
  std::string item_after_stack(const std::string& playlist_id, const std::string& stack_id, bool wraps = true) const;

  // ---- Follow-on, stepping and pictures ----
  const FollowOn& follow_on(const PlayState& state);
  void run_until(double now);
  void step_frame(double now, std::vector<Picture>& pictures, float& master,
                  std::vector<PreloadRequest>& preloads);
  void picture_of(const PlayState& state, double p, float opacity, Picture& out) const;

  // ---- Next and previous ----
  bool apply_next(double now, std::string& error, const Transition* transition);
  bool apply_previous(double now, std::string& error, const Transition* transition);
  bool find_previous(const PlayState& state, PlayState& out) const;
  bool last_playable_before(TargetKind kind, const std::string& chain, int32_t chain_pos,
                            const Playlist& playlist, int32_t from, int32_t to, PlayState& out) const;

  // ---- Program update and failed media ----
  void set_program(const Program& program, double now);
  // The same for the show's one copy, which every layer shares: no copy is made. The program this
  // player held is handed back, for its caller to free where it costs no frame.
  SharedProgram set_program(SharedProgram program, double now);
  void media_failed(const std::string& media_id, const std::string& message, double now);

  // ---- Command queue and application ----
  void queue_command(QueuedCommand command);
  // Queues them all as one by one in their order, in time linear in the queue and the list.
  void queue_commands(std::vector<QueuedCommand> commands);
  bool submit_command(QueuedCommand command, double now, std::string& error);
  // As submit_command for a moment `at` asked in the frame at `now`.
  void submit_for(QueuedCommand command, double at, double now);
  bool apply_command(const QueuedCommand& command, double now, std::string& error);
  void pause(double now);
  void resume(double now);
  // A play the layers queued waits while the layer is paused.
  bool held_by_pause(const QueuedCommand& c) const;
  // A stop asked at `stop_asked` ends a paused layer: the switches its pause held back go with it,
  // but for those the client asked from place `kept_from_order` on (0: none).
  void drop_held_switches(double stop_asked, uint64_t stop_order = 0, uint64_t kept_from_order = 0);
  // What the layers queued as the layer's own course: plays, switches behind them, a clip's end.
  static bool layers_course(const QueuedCommand& c);
  // The layers end a clip with a fade that a pause holds.
  void request_layers_black(double seconds, double now, int64_t ends_pass = -1);
  // While paused from engine time `from`: the layers' plays due from then on come `by` seconds
  // later, and those the pause held back no later than `by` after it.
  void delay_layers_plays(double from, double by);
  // Drops what the layers' own course queued due by engine time `by`, and with `schedule` the
  // schedule's plays and the stops and fades to black queued for a moment past too; a switch the
  // client asked from place `kept_from_order` on (0: none) stays.
  void drop_course_due(double by, bool schedule, uint64_t kept_from_order = 0);
  // Drops the plays alone of what the layers' own course queued due by engine time `by`: the
  // switches waiting behind them wait no more.
  void drop_course_plays_due(double by);
  void fade_to_black(double seconds, double now);
  // Sets a fade to black of `seconds` from play-clock time `at` that goes on from the darkness a
  // running fade has reached; false when that fade is already black.
  static bool continue_fade(bool running, double& start, double& length, double at, double seconds);
  // A fade to black the layers or the show's own course ask for at play-clock time `at` while one
  // runs that reaches black no later: that one is kept (the operator's own may lengthen it).
  static bool keeps_running_black(const QueuedCommand& command, bool running, double start, double length,
                                  double at) {
    return (command.by_layers || command.by_course) && running && start + length <= at + command.fade_seconds;
  }
  bool has_queued_play() const;
  // A play (or resume point) waits that comes in by engine time `at`.
  bool has_queued_play_by(double at) const;
  // When nothing plays or is queued to play, the command that an arming command stands for now (its
  // type left arm_switch when its target cannot be started, with the reason in error); false when
  // the switch must wait for the end of what plays.
  bool switch_at_once(const QueuedCommand& armed, QueuedCommand& out, std::string& error) const;
  // The command an arming command stands for when it is carried out (as switch_at_once, whatever
  // plays or is queued).
  bool switch_command(const QueuedCommand& armed, QueuedCommand& out, std::string& error) const;

  // ---- Transport requests ----
  void request_pause(double now);
  void request_resume(double now);
  void request_stop(double now);
  // A stop the show's own course asks (one playlist at a time, a clip taking over its playlist): it
  // has no place among the client's requests, so it takes away no after switch the client asked.
  void request_course_stop(double now);
  void request_black(double seconds, double now);
  // The same asked in the frame at `now` for a moment `at` ahead of it, where a playlist the layers
  // queued ahead starts; `handed_from`: the playlist whose hand-over starts it, withdrawn with it.
  // `ends`: the playlist the layer showed at `at`, which the end is for; `serves`: the playlist whose
  // hand-over brings that one, if it is still to come (see QueuedCommand::serves_from).
  // `decided`: when the layers decided on it (-infinity: not known).
  void request_course_stop(double at, double now, const std::string& handed_from = "", const std::string& ends = "",
                           const std::string& serves = "", double decided = -kInfinity);
  void request_black(double seconds, double at, double now, const std::string& handed_from = "",
                     const std::string& ends = "", const std::string& serves = "", double decided = -kInfinity);
  // The course's ends queued for `at` take their place among the client's requests before the one
  // of `order`: decided before it was asked, they were queued only since. The schedule's (order 0),
  // asked at `asked_at`, has no such place: they count as decided by then.
  void place_course_ends_before(double at, uint64_t order, double asked_at);
  // The same for the ends asked for `at` until released: with no command lead, an end for a moment
  // already here lands as it is asked, and took the after switch with it before it could be placed.
  void hold_course_ends_before(double at, uint64_t order, double asked_at);
  void release_course_ends() { course_ends_before.reset(); }
  // `by_course`: asked by the show's own course (one playlist at a time), not the client.
  void request_stop_after(double delay, double now, const std::string& handed_from = "", bool by_course = false,
                          const std::string& ends = "", const std::string& serves = "");
  // The leader of the stack whose clip this layer plays stops `delay` seconds from now: the clip
  // ends with it, and an after switch armed on the clip follows it then. `handed_from`: the playlist
  // whose hand-over one playlist at a time ended the leader for; the end goes when that is taken back.
  void request_leader_stop(double delay, double now, double asked_at, uint64_t asked_order,
                           const std::string& handed_from = "");
  void request_black_at(double at, double seconds, double now, const std::string& handed_from = "");
  bool request_next(double now, std::string& error, const Transition* transition);
  bool request_previous(double now, std::string& error, const Transition* transition);
  bool request_play_clip(const std::string& playlist_id, const std::string& item_id,
                         const Transition* transition, double now, std::string& error);
  bool request_switch(const PlayTarget& target, When when, const Transition* transition, double now,
                      std::string& error, const std::string& group);

  // ---- Queued plays ----
  // A play the layers queue. An armed after switch whose moment this play does not come after waits
  // behind it, and is then carried out over what the play starts.
  // `decided_at`: when the layers decided on it, when before `at`.
  bool queue_play(const PlayTarget& target, const Transition* transition, double at,
                  const std::string& group, std::string& error, double decided_at = kInfinity);
  // The play that takes over when playlist `from` runs out. An after switch is what follows the
  // playlist instead: one armed over `from` withdraws it, as the hand-over is not queued at all
  // while such a switch is armed.
  bool queue_hand_over(const std::string& from, const PlayTarget& target, const Transition* transition, double at,
                       std::string& error, double decided_at = kInfinity);
  // The next round of a stack of playlist `playlist_id`, from its first member `first`, going on with
  // the chain or group that plays.
  bool queue_stack_round(const std::string& playlist_id, const std::string& first, const Transition* transition,
                         double at, std::string& error);
  // Withdraws the queued hand-overs from playlist `from` due no later than engine time `until`, and
  // (with `ends`) the ends one playlist at a time queued here for them.
  void withdraw_hand_over(const std::string& from, double until, double after = -kInfinity, bool ends = true);
  // Withdraws the ends of this layer that the hand-over from playlist `from` asked for a start after
  // `after`; whether there was one.
  bool withdraw_hand_over_ends(const std::string& from, double after);
  // With an after switch armed, or waiting behind a queued play, over a playlist that plays: that
  // playlist, and the engine time at which the switch is carried out.
  bool switch_over_playlist(double now, std::string& playlist, double& at) const;
  // With an after switch armed, or waiting behind a queued play, over whatever plays: what it starts,
  // and the engine time at which that begins (with a crossfade, before the pass it follows is over).
  bool armed_switch_due(double now, PlayTarget& target, double& at) const;
  // The same for after switch `c`, still queued to be armed at its moment, as what plays now runs on:
  // never before that moment.
  bool queued_switch_due(const QueuedCommand& c, double now, double& at) const;
  // An after switch armed over what playlist `from` plays on this layer takes it over by `at`
  // (engine time), or one carried out already over a clip of `from` that ran on to `at` holds it then,
  // or one carried out at such a clip's end before `at` still holds it (nothing started here since).
  bool switch_takes_layer_by(const std::string& from, double at, double now) const;
  // What the layer showed at engine time `at`, when what it shows now is an after switch that took
  // over at that moment or after it: what the pass the switch followed played (its chain, say), its
  // playlist and its item. A late tick, or the end both come from, has carried the switch out before
  // the layers ask.
  bool followed_by_switch_since(double at, PlayTarget& target, std::string& playlist, std::string& item) const;
  // What the layer shows began with an after switch that took over at `took` (engine time), asked at
  // `asked` (the schedule's as it was set); false when no switch began it.
  bool shown_from_switch(double& took, double& asked) const;
  // Engine time the layer was last left empty: its show stopped, faded to black or ran out. A late
  // tick steps through such an end before the layers judge what stood at an earlier moment of it.
  double last_emptied_at() const { return emptied_at; }
  // A stop of the show's own course (one playlist at a time) left the layer empty at `emptied`, taking
  // off a pass of `playlist` begun at `began` (engine times), and nothing came since. A late tick steps
  // through such an end before it looks at a run-out on another layer that came first.
  bool course_took_off(const std::string& playlist, double& began, double& emptied) const;

  // ---- Output lists and ending items on outputs ----
  bool set_output_list(const std::string& key, const std::vector<std::string>& outputs, bool on);
  // With `course_moment`, an end of the show's own course (one playlist at a time) for the start at
  // that moment, of what the layer played then (`ends`), decided at `decided`.
  void request_off(const std::vector<std::string>& outputs, double fade, bool over, double at,
                   const std::string& handed_from = "", const std::string& serves = "", const std::string& ends = "",
                   double course_moment = -kInfinity, double decided = -kInfinity);

  // ---- Scheduled switches ----
  void set_switches(const std::vector<ScheduledSwitch>& list);
  // The same without a copy: takes the switches out of `list`, which is left holding what this player
  // held before and the switches it dropped, so that a long schedule's strings can be freed elsewhere.
  void take_switches(std::deque<ScheduledSwitch>& list);
  // Takes this layer's share of the engine's schedule without a copy: `order` lists the places in
  // `all` of its switches as it would hold them, those without a valid time first. The switches it
  // fired or queued already are left out as take_switches leaves them out; those lie before or near
  // the present, so only the share up to there is weighed, and the rest is held as it stands. `all`
  // must stay where it is until the layer is handed switches again. The copy held before goes into
  // `before` when given.
  void share_switches(const std::vector<ScheduledSwitch>& all, std::shared_ptr<const std::vector<uint32_t>> order,
                      std::deque<ScheduledSwitch>* before = nullptr);
  void fire_switches(double now);
  // The engine changed the transition of a switch this player may hold (a fade made a cut, an end
  // no longer held over): the held copy of the same id and moment takes it.
  void update_switch(const ScheduledSwitch& changed);
  std::size_t armed_count() const;
  bool plays_target(const PlayTarget& target) const;
  // What a switch of the schedule plays: a single clip as the play command starts one, else the
  // playlist or chain as `start_target` resolves it.
  bool switch_target_state(const PlayTarget& target, PlayState& out, std::string& error) const;

  // ---- Audio plan ----
  void build_audio_plan(double now, AudioPlan& plan);
  bool has_audio() const;
  AudioVoice voice_of(const PlayState& state) const;
  void plan_first_command(const QueuedCommand& command, AudioPlan& plan);
  void add_pause_span(const QueuedCommand& command, AudioPlan& plan, bool paused_flag) const;
  void start_voice(PlayState state, double start, double fade, AudioPlan& plan) const;
  void cut_voices(AudioPlan& plan, double t, double fade) const;

  // ---- Layer status and resume points ----
  JsonValue layer_status(double now);
  JsonValue resume_point(double now) const;
  bool check_resume_point(const JsonValue& point, PlayState& out, bool& exact, std::string& error) const;
  bool request_resume_point(const JsonValue& point, double now, std::string& error);

  // ---- Stacks and hand-over between layers ----
  std::vector<StackRequest> stack_requests(double now);
  // `leader_paused`: the layer that leads these stacks stands paused, so a clip that joins what it
  // shows already starts paused. `let_go_at`: engine time at which the leader left the stack of the
  // clip shown here, when a late frame finds that only now.
  void take_stack_assignments(const std::vector<StackAssignment>& assignments, double now, double fade,
                              bool include_requested, bool leader_paused = false, double let_go_at = kInfinity);
  // Whether a clip of these assignments, due by `now` and not taken yet, would take the layer at once
  // when they are handed over: what the layer shows now is then replaced before a frame shows it.
  bool stack_clip_takes_layer(const std::vector<StackAssignment>& assignments, double now) const;
  // Engine time of the latest play the client or the schedule asked on this layer that was carried
  // out, or of the latest after switch carried out.
  double last_play_at() const { return client_play_at; }
  // The layers' tick goes on, in the same frame, from what follows a playlist that ended before it:
  // what landed so far counts as landed in an earlier frame than what the tick finds from here on.
  void tick_goes_on() {
    landed_before_tick_went_on = client_play_at;
    tick_going_on = true;
  }
  // Engine time at which the latest after switch found the layer empty and took it at once.
  double switch_at_once_at() const { return at_once_switch_at; }
  // When the latest play of last_play_at entered the queue.
  double last_play_queued_at() const { return play_queued_at; }
  // Running only because the layers took it out of its operator's pause (see there), not its operator.
  bool resumed_unturned_only() const { return resumed_unturned && !paused; }
  // Paused, and the show's own course ends the layer by engine time `at` (one playlist at a time: a
  // stop, or a fade to black) before its operator turns it.
  bool course_ends_pause_by(double at) const;
  // When that play was asked, counting a play still on its way (the stack a play brings asks for
  // its clip layers while the play itself waits out the command lead): an after switch's asked_at
  // is set against it, so that neither side moves with the lead. Only a play due by `by` counts: one
  // landing after a round's start did not begin that round. A playlist the layers start whole (a next
  // playlist, a group, a hand-over) counts as asked when they decided on it.
  double last_play_asked_at(double by = kInfinity) const;
  // The layer's fade to black, running or queued, still runs at `at`: no play lit the layer again by then.
  bool fades_over(double at) const;
  uint64_t last_play_asked_order(double by = kInfinity) const;
  // When the layers began the latest pass of `playlist` due by `by` here, if they started it whole
  // and nothing played here since (-infinity: a client's or the schedule's play began it).
  double layers_started_at_by(const std::string& playlist, double by) const;
  // The layer that leads the stack of the clip that plays has left that stack: the clip ends (a
  // clip played by hand only with include_requested), fading to black over `fade` seconds or at
  // once; clips queued for later rounds or passes stay queued.
  void end_stack_clip(double now, double fade, bool include_requested, double let_go_at = kInfinity);
  // The state's item was over before an after_clip switch armed at `armed_at` (play clock), and its
  // playlist went on to another by itself: the switch follows that one.
  bool goes_on_before(const PlayState& state, double armed_at) const;
  // The same for a paused clip whose stack let it go before the pause landed (both found in one late
  // tick): it ends as it did then, and the pause, which found the layer empty, holds nothing. False,
  // and nothing done, where an after switch over the clip waits or the clip stays (played by hand).
  bool end_clip_let_go_before_pause(double now, bool include_requested);
  // What a clip layer takes over from the layer that leads its stack, which stands paused or not:
  // a pause or resume passed on before and still on its way that the leader has since turned back
  // is taken back; with `pass_on`, the leader's state is passed on. `changed_order` is the request
  // order of what turned the leader so.
  void follow_leader_pause(bool leader_paused, bool pass_on, double now, uint64_t changed_order = 0);
  // Whether the layer stands paused at engine time `at`, with its own pauses, resumes and client
  // plays already queued for it by then; `order`, when given, gets the request order of the last of
  // those, or of the last carried out when none is queued.
  bool paused_by(double at, uint64_t* order = nullptr) const;
  // What follows the stack starts at play-clock `from` when that lies before now, and runs on to
  // now: a round that a late frame finds over still hands on at its end.
  bool leave_stack(double now, double from = kInfinity);
  // Takes back the round of a stack of playlist `playlist_id` queued for engine time `at`, before
  // it starts.
  void withdraw_stack_round(const std::string& playlist_id, double at);
  // Whether a round of a stack of playlist `playlist_id` is queued, at whatever moment a pause moved it to.
  bool holds_stack_round(const std::string& playlist_id) const;
  // The moment of the first play of the client or the schedule queued here and due by `by`;
  // infinity when none.
  double course_play_due(double by) const;
  // The moment of the first pause queued here and due by `by`; infinity when none.
  double pause_due(double by) const;
  // Takes back the clips of playlist `playlist_id` the layers queued here for after `after` and due
  // by `by`.
  void withdraw_stack_clips(const std::string& playlist_id, double after, double by);
  double time_to_hand_over(double now);
  // Seconds from engine time `now` until the running playlist's current item ends; -1 when none
  // is known (nothing plays, it stands paused or a transition is under way).
  double time_to_item_end(double now) const;
  // Engine time at which what the layer shows had faded in whole (when it began, if it cut in): no
  // hand-over is found while it fades in.
  double faded_in_at() const;
  std::vector<SourcePosition> sources_in_use(double now) const;
  void follow_positions(const std::vector<SourcePosition>& positions);
  void rebase_positions(const std::vector<SourcePosition>& positions);
  void add_stack_request(const PlayState& state, double start, bool has_transition,
                         const Transition& transition, std::vector<StackRequest>& list) const;

 private:
  // A course end that lands on a pass the layers began after its moment: of another playlist, or
  // of the same started again whole.
  bool spares_later_pass(const QueuedCommand& command) const;
  // A course end queued ahead that lands on a pass the client or the schedule asked after it was decided.
  bool asked_after_course_end(const QueuedCommand& command) const;
  // A course end aimed at a playlist the pause held back over a chain: takes that play back alone.
  bool ends_held_play_alone(const QueuedCommand& command, double now);
  friend struct PlayerInternals;  // tests that must set up or look at a state no operation reaches

  SharedProgram program;  // a copy of its own once a medium failed on this layer
  std::optional<PlayState> current;   // item A
  std::optional<PlayState> incoming;  // item B, only while a transition runs
  double crossfade_start = 0.0;       // play clock
  double crossfade_length = 0.0;
  bool crossfade_over = false;
  bool clip_ends_with_stack = false;  // written by the engine: a stack clip gets no end of its own
  double stack_round_end = kInfinity; // play clock, written by the engine
  int64_t stack_round_pass = -1;      // the serial of the pass the engine gave that end for
  std::optional<PendingSwitch> pending_switch;
  bool paused = false;
  double paused_at = 0.0;             // engine time
  int64_t paused_on = -1;             // see paused_on_serial
  double resumed_at = -kInfinity;     // engine time
  std::vector<SourcePosition> kept_positions;
  double clock_offset = 0.0;
  bool to_black = false;
  double black_start = 0.0;           // play clock
  double black_asked = kInfinity;     // play clock: when the show's own course queued that fade ahead
  double black_offset = 0.0;          // the clock offset black_start and black_asked were taken with
  double black_length = 0.0;
  // The fade to black running is one the show's own course asked (one playlist at a time): it ends the
  // playlist, and the layers' next round of its stack does not bring it back.
  bool black_of_course = false;
  // Or one the layers began for the clip its stack let go: it ends that clip only.
  bool black_of_let_go = false;
  double stop_at = kInfinity;         // play clock: the end of an ending fade
  double command_lead = 0.0;
  double last_frame = -kInfinity;
  double frame_seconds = kInfinity;
  // Whether a frame on time, on the grid of the last ones, surely came after `from` and before `to`.
  bool frame_between(double from, double to) const;
  // Engine time of the latest play the client or the schedule asked that was carried out: a play
  // the layers meant to start before it is overtaken by it.
  double client_play_at = -kInfinity;
  double landed_before_tick_went_on = -kInfinity;  // see tick_goes_on
  bool tick_going_on = false;                        // set by tick_goes_on until the next step
  // Ends of the show's own course that landed in this tick on the layer left empty: a next playlist
  // the tick goes on to start here before their moment plays then, and they end it (queue_layers_play).
  std::vector<QueuedCommand> course_ends_landed_empty;
  double at_once_switch_at = -kInfinity;  // see switch_at_once_at
  double play_queued_at = -kInfinity;     // see last_play_queued_at
  // The same when the schedule's own play began the pass (-infinity: a client's play or an after switch).
  double schedule_play_queued_at = -kInfinity;
  double emptied_at = -kInfinity;         // see last_emptied_at
  int64_t emptied_of = -1;                // the serial of the pass that stood there then
  // The playlist a stop of the show's own course last took off, and when that left the layer empty.
  std::string course_took_off_playlist;
  double course_took_off_began = -kInfinity;
  double course_emptied_at = -kInfinity;
  double fired_through = -kInfinity;      // the frame time switches were last taken for
  // The same in the terms of an after switch's asked_at: when the client asked for the play, not
  // when it landed after the command lead (a switch carried out counts from when it took over).
  double play_asked_at = -kInfinity;
  uint64_t play_asked_order = 0;
  // The same for the latest playlist the layers started whole here: a stack it leads was played
  // then, after any switch asked before.
  double layers_pass_decided_at = -kInfinity;
  // The playlist the layers last started whole here (a next playlist, a hand-over) and when it began.
  std::string layers_started;
  double layers_started_at = -kInfinity;
  // The request order of the last operator's pause, resume or play carried out (what left the layer
  // paused or running), and of the last pause or resume with the moment it landed.
  uint64_t turned_order = 0;
  uint64_t transport_order = 0;
  // Taken out of an operator's pause by another stack's leader, for that stack's clip, or by a fade to
  // black the show's own course asked (it runs on a running clock): what the layer leads stands as its
  // operator left it until the operator turns the layer again.
  bool resumed_unturned = false;
  double transport_at = -kInfinity;
  void note_turned(const QueuedCommand& command, double now);
  std::shared_ptr<uint64_t> requests;  // see share_request_count
  // See hold_course_ends_before: the moment, and the request the ends come before and when it was asked.
  struct CourseEndsPlace {
    double at = 0.0;
    uint64_t order = 0;
    double asked_at = 0.0;
  };
  std::optional<CourseEndsPlace> course_ends_before;
  void place_course_end(QueuedCommand& c, double at, uint64_t order, double asked_at) const;
  uint64_t next_request_order() { return requests ? ++*requests : 0; }
  void note_play_asked(double at, uint64_t order);
  // Takes away the after switches waiting behind a queued play that were asked before `at`, `order`.
  void drop_waiting_switches_asked_before(double at, uint64_t order);
  void drop_waiting_switches_ordered_before(uint64_t order, double moment);
  void drop_waiting_switches(const std::function<bool(const QueuedCommand&)>& goes);
  // Keeps the armed after switch asked after engine time `at` from a stop for that moment: armed
  // anew, it finds the layer as the stop leaves it, at its own moment.
  void keep_switch_asked_after(double at, double now);
  bool switches_may_wait = false;  // an arming that waits behind a play may be queued
  // Whether a request asked at `at` with `order` came after one at `other` with `other_order`: at one
  // moment the order they came in decides, where both were counted.
  static bool asked_since(double at, uint64_t order, double other, uint64_t other_order);
  // A pause that found the layer between a playlist's end and what the layers start after it: what
  // they start for a moment before the pause starts paused, as it would have on time.
  double idle_pause_at = -kInfinity;
  // The latest after switch carried out, and the engine time at which it took the layer: a late
  // frame can find a stack's round due at that very moment, queued on time ahead of the switch.
  std::optional<PendingSwitch> taken_switch;
  double switch_taken_at = -kInfinity;
  double switch_clip_end = -kInfinity;  // engine time: the end of the clip it followed (after its fade)
  std::string switch_over;              // the playlist of the clip it followed
  double play_applied_at = -kInfinity;  // engine time of the latest play started from the queue
  // The latest after switch carried out, either way: the pass it followed, the engine time it took
  // over and the serial of the pass it began (see followed_by_switch_since).
  struct SwitchFollowed {
    PlayTarget target;
    std::string playlist;
    std::string item;
    double at = -kInfinity;
    int64_t began = -1;
    double asked_at = -kInfinity;  // when the client (or schedule) asked for the switch
    double queued_at = -kInfinity;  // the schedule's: when its arming entered the queue
  };
  SwitchFollowed switch_followed;
  std::optional<PendingSwitch> switch_carried;  // that switch, as it was armed
  // Ascending by time; a deque, as a frame may take thousands of due commands off its front.
  std::deque<QueuedCommand> queue;
  // While the step applies due commands: the queue's length and how many plays it holds, so that a
  // long run of armed switches does not search the queue for a play once each.
  std::optional<std::pair<size_t, size_t>> plays_waiting;
  // Ascending by time; each frame may take due switches off the front of a long schedule.
  HeldSwitches switches;
  int64_t handled_end_serial = -1;
  std::vector<FiredSwitch> fired_switches;  // oldest first, bounded
  // Latest time among the fired switches the bounded log has forgotten: a re-sent schedule must
  // not bring those back.
  double fired_horizon = -kInfinity;
  uint64_t change_counter = 0;
  uint64_t armed_serial = 0;
  uint64_t serial_counter = 0;
  FollowOn follow_on_cache;
  int64_t follow_on_serial = -1;
  uint64_t follow_on_changes = ~uint64_t(0);
  std::vector<std::string> messages;
  std::string group;
  std::string previous_group;
  std::vector<EndedPlaylist> ended_playlists;
  bool note_end_after_fade = false;
  std::vector<TakenAssignment> taken_assignments;

  // The program's item that a state plays, when its playlist and item still exist.
  const Item* live_item(const PlayState& state) const;
  void arm_pending(const PlayTarget& target, When when, const Transition* transition, double now,
                   const std::string& switch_group);
  // Arms the switch over what plays, or queues its arming behind the last queued play due by the
  // switch's moment or by `on_its_way`.
  void place_switch(PendingSwitch sw, double now, double on_its_way);
  bool queue_layers_play(const PlayTarget& target, const Transition* transition, double at, const std::string& group,
                         const std::string& handed_from, std::string& error, double decided_at);
  void queue_layers_command(QueuedCommand c);
  void drop_schedule_armings_due(double now);
  // A switch carried out at `at` (engine time) replaces the pass of `playlist` in `stack`: the round
  // again that the layers queued ahead for that pass is taken back.
  void drop_round_again_after(double at, const std::string& playlist, const std::string& stack);
  // Takes away the plays the layers queued to carry on `stack` of `playlist` here: its rounds, or their
  // clips; for a stop the client asked (`stop_order`), only those queued before it was asked.
  void drop_stack_course(const std::string& playlist, const std::string& stack, uint64_t stop_order);
  // A stop at `now`, asked at `stop_asked`, left switches asked since waiting for no play: each is
  // armed at its own moment instead.
  void bring_forward_waiting_switches(double stop_asked, double now);
  static bool round_again_of(const QueuedCommand& c, const std::string& playlist, const std::string& stack);
  // Whether a stack's clip assigned here may start over what plays, asked or carried out by then.
  bool clip_may_take_layer(const StackAssignment& a, double now) const;
  // When a pass that entered with a fade has come in, or `end` when that comes first; -infinity when
  // it entered with a cut. What follows it does not fade in before then.
  double came_in(const PlayState& pass, double end) const;
  // Carries out the armed switch `fo` follows over the pass `over` at `at` on the play clock, the clip
  // it follows ending at `f`: it holds the layer from then as the client's play does, and is spent.
  void spend_switch(const FollowOn& fo, const PlayState& over, double at, double f);
  // Before the layer is emptied: what it takes off, when `of_course` (see course_took_off).
  void note_course_took_off(bool of_course);
  // A play queued for `at`: an armed switch whose moment is not before it moves behind it.
  void hold_switch_behind(double at);
  // Whether the after switch armed here, or carried out at `at` by a late frame, keeps the layer
  // against a stack's clip due at `at` of a stack played at `stack_played_at`.
  bool paused_switch_holds(const StackAssignment& a) const;
  bool switch_holds_layer(double at, double stack_played_at, uint64_t stack_played_order, double now) const;
  // The layer resumed: the switches waiting behind queued plays are placed again.
  void place_waiting_switches(double now);
  // What plays ends before its end: an armed switch is carried out at `now`; false when none is
  // or its target cannot be started.
  bool carry_out_switch(double now);
  // The layer faded out and stopped: a switch armed from `asked_from` (engine time) on waited for
  // that end and takes the dark layer; false when none did.
  bool switch_after_fade(std::optional<PendingSwitch> waiting, double asked_from, double faded_at, double now);
  // Engine time from which a switch was asked after the running fade to black.
  double fade_asked_from() const;
  // The engine time at which after switch `sw` brings what it starts in, with its crossfade.
  double switch_due(const PendingSwitch& sw, double now) const;
  // Engine time at which `sw` would be carried out over what the layer shows; +infinity when never.
  // `ending`, when given: the pass that ends at that moment; `ending_in`: when that pass, one still to
  // come, has come in with its own fade (-infinity: by a cut, or the pass shown now).
  double switch_moment(const PendingSwitch& sw, double now, PlayState* ending = nullptr,
                       double* ending_in = nullptr) const;
  double playlist_end_for(const PlayState& from, const PendingSwitch& sw, double end, PlayState* ending = nullptr,
                          double* ending_in = nullptr) const;
  // `own_round`: the round end the engine gave applies to this pass; a pass still to come has none yet.
  double item_end_for(const PlayState& state, const PendingSwitch* armed, bool own_round = true) const;
  void apply_end_outputs(const QueuedCommand& command, double now);
};

JsonValue playlist_item_json(const std::string& playlist_id, const std::string& item_id);
