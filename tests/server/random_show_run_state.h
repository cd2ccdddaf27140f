#pragma once
// What a random show's run keeps from frame to frame, and the checks that hold each layer to what
// the operator was promised about it: a play shows, an after request is carried out or waits, a
// pause holds.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/server/random_show_plan.h"
#include "tests/server/show_driver.h"

// What the operator was promised about one layer.
struct Promise {
  enum class Kind { shows, after, paused } kind = Kind::shows;
  double from = 0.0;   // engine time from which it holds
  std::string target;  // playlist or chain id
  int64_t serial = 0;  // what the layer showed when asked
  double clock = -1;   // paused: the play clock it stands at
  size_t log_from = 0;  // the log's length when asked
  double asked = -1;      // plays: the frame in which it was asked
  bool clip_due = false;  // plays: a stack's clip was queued on the layer for its moment already
  std::string playlist;  // paused: the playlist of the stack clip the layer showed
  std::optional<std::string> landed;  // paused: the same when the pause landed
  uint64_t order = 0;    // plays: the order in which it was asked; paused: the plays asked before
  double until = 1e300;  // a play or scheduled switch queued already for later replaces it then
  // Plays: the playlists of the schedule's after switches due after the asking and by the play's moment,
  // which wait for the clip the play brings.
  std::vector<std::string> followed_by;
  double replaced_at = 1e300;  // paused: when the clip of a stack played after the pause takes the layer
  bool found_stopped = false;  // paused: the layer stood stopped as the pause landed, nothing due to start it
  std::string last_shown;      // paused: the playlist the layer showed in the last frame before its moment
  double last_ends = 1e300;    // and when the item it showed then ends
  bool last_fades_out = false;  // that item, a stack's clip, fades out at its end, leaving the layer stopped
  std::string over_clip_of;  // after requests: the playlist the layer showed when asked (or its stack clip's)
  // After requests on a paused layer whose resume a late frame's tick runs: that resume's moment, from
  // which the tick may carry the request out, before the request's own.
  double resumes_at = 1e300;
  // After requests asked in a late frame: the frame before it, where the tick that takes it runs from.
  double tick_from = 1e300;
};

// The state the run (random_show_run.cpp) steps and the promise checks (random_show_promises.cpp)
// read.
class ShowRunState {
 protected:
  explicit ShowRunState(const ShowPlan& plan) : plan_(plan) {}

  // The earliest moment an after request can be carried out at.
  double carried_from(const Promise& promise) const;

  // Holds `layer` to `promise` after the frame at `t`: "kept" once nothing more is owed, a fault, or
  // empty while it still holds.
  std::string check_promise(int layer, Promise& promise, double t, double frame);
  // Whether the log from `from` on (up to line `to`) has a playlist other than `except` end or hand
  // over to `next`.
  bool next_since(size_t from, const std::string& next, const std::string& except, size_t to = SIZE_MAX) const;

  const ShowPlan& plan_;
  ShowDriver d_;
  std::map<int, Promise> promises_;
  std::map<int, double> stray_since_;
  std::map<int, std::string> stray_stack_;  // each layer's straying clip: its playlist and stack
  std::map<int, int64_t> serial_before_;     // what each layer showed before the frame's tick
  std::map<int, double> resume_lands_;       // each layer's latest resume: when it lands
  std::map<int, std::map<std::string, uint64_t>> last_play_;  // each layer's plays asked: the latest order by target
  std::map<int, std::pair<double, uint64_t>> plays_in_frame_;  // each layer's latest play: its frame and order
  uint64_t plays_asked_ = 0;
  std::map<int, std::string> shown_before_;  // each layer's playlist before the frame's tick
  std::map<int, std::string> target_before_;  // and what it played (its playlist or chain)
  std::map<int, std::string> target_as_frame_began_;  // and before the client's commands of the frame
  std::map<int, std::string> shown_as_frame_began_;   // each layer's playlist then
  // The playlists the layers queued, or an armed after switch brings, due by then.
  std::map<int, std::vector<std::string>> course_due_as_frame_began_;
  // The playlists the layers queued due before a client's stop that lands by the frame's moment.
  std::map<int, std::vector<std::string>> course_before_stop_;
  std::map<int, bool> taken_in_commands_;  // a client play or stop among the frame's commands took the layer
  size_t commands_logged_ = 0;             // the log's length once the frame's commands were handled
  // Each layer's stack clips queued before a tick and due by its end, in the last two seconds: moment
  // and playlist.
  std::map<int, std::vector<std::pair<double, std::string>>> clips_due_;
  // Each layer's stack clips by moment and playlist: the frame whose tick queued them, or one before.
  // A round found only as its leader's item came in starts back where that item's fade began.
  std::map<int, std::map<std::pair<double, std::string>, double>> clips_queued_from_;
  // Each armed after switch's moment, and the frame before whose tick it was taken.
  std::map<int, std::pair<double, double>> switch_due_;
  size_t logged_ = 0;
  std::map<int, size_t> carried_log_;  // each layer's log length as the frame of its latest play began
  std::vector<std::pair<double, size_t>> frame_logs_;  // each frame's time and log length, the last two seconds
  size_t traced_ = 0;
  double late_until_ = -1.0;  // the end of the latest late frame
  double late_from_ = -1.0;   // and its start
  double frame_before_ = 0.0;  // the frame before the one being run

 private:
  // Before the request's frame: what the layer shows as a pause comes to land.
  void note_before_pause(Promise& promise, const ProgramPlayer* p, double t, double frame) const;
  // Kept before the frame the request is checked in: carried out already, or replaced by a later play.
  bool kept_before_checked(int layer, const Promise& promise, const ProgramPlayer* p) const;
  // The checks from the request's frame on, for a play, an after request and a pause.
  std::string check_play(int layer, const Promise& promise, const ProgramPlayer* p, double t) const;
  std::string check_after(int layer, const Promise& promise, const ProgramPlayer* p, double t);
  std::string check_pause(int layer, Promise& promise, const ProgramPlayer* p, double t) const;
  // A stack played later on a higher layer takes this layer for its clip, which runs with its
  // leader: the play that started it replaced what the pause held.
  bool taken_by_another_stack(int layer, const std::string& paused_playlist) const;
  // The layer shows a stack's clip whose leader, on another layer, took a play after `from`.
  bool leader_played_since(int layer, double from) const;
  // The layer shows a stack's clip whose leader runs.
  bool leader_runs(int layer) const;
  // Whether a playlist that ended, or handed over, since the promise was made went on to `playlist`.
  bool next_after(const Promise& promise, const std::string& playlist) const;
  // The log's length as the first frame at or after `t` (in the last two seconds) began.
  size_t log_at(double t) const;
  // A stack of the layers' own course (a hand-over due already, the next item after a resume)
  // found after the play, for the play's very moment, came after it and takes the layer for its clip:
  // not one queued on the layer before the play, nor a play the client asked before it in its frame.
  bool stack_found_at_its_moment(int layer, const Promise& promise) const;
  // A play asked later, in the same frame, whose stack takes this layer for a clip replaces what was
  // asked here before it.
  bool taken_by_a_later_stack(int layer, uint64_t order) const;
  // Whether the client played `playlist`, a stack's playlist led from another layer than `layer`,
  // after the request of `order`. Also when a still later play on that layer replaced the stack: its
  // clip lasts until the change reaches this layer, and what it replaced here stays replaced.
  bool played_after(const std::string& playlist, int layer, uint64_t order) const;
  // A clip of a stack led from another layer than the one the paused layer stood in took the layer
  // after the pause's moment, and is neither queued nor shown there any more.
  bool another_stacks_clip_came_and_went(int layer, const Promise& promise) const;
  // A stack's clip the layers had queued on the layer took it at `from` or later, in a tick that
  // ended it again: what it replaced was replaced, though no frame showed the clip. `of_stack` is
  // asked with the clip's moment and playlist.
  bool clip_came_and_went(int layer, double from,
                          const std::function<bool(double, const std::string&)>& of_stack) const;
  // A round logged from line `from` on whose stack may take `layer` for a clip, and whose leader the
  // next group (or the same again, looping) has replaced since: its clip went with it.
  bool round_gone_with_next_group(int layer, size_t from) const;
  // A stack's last round logged from line `from` on, begun after `since`, whose stack takes `layer`
  // for a clip and whose leader has gone on out of it by `t`: the round took the layer and let it go.
  bool later_round_came_and_went(int layer, size_t from, double since, double t) const;
  // A late frame that reached the armed switch's moment and, after it, a stack round that takes the
  // layer for its clip: on time the switch was carried out, and the round replaced it as it replaces
  // any play on its clip layers.
  bool replaced_in_late_frame(int layer) const;
};
