// The random shows' run: the frames, the commands and what they promise, and the stacks' checks
// after every frame (the checks of what was promised are in random_show_promises.cpp).
#include "tests/server/random_show_run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "server/layer_targets.h"
#include "server/one_at_a_time.h"
#include "server/stack_rounds.h"
#include "show/program_lookups.h"
#include "tests/server/random_show_lookups.h"
#include "tests/server/random_show_plan.h"
#include "tests/server/random_show_run_state.h"
#include "tests/server/show_driver.h"

namespace {

class ShowRun : public ShowRunState {
 public:
  explicit ShowRun(const ShowPlan& plan) : ShowRunState(plan) {}

  // Runs the show; returns the first fault, empty when none. `trace` gets what played, frame by frame.
  std::string run(std::string* trace) {
    d_.take_program(plan_.program);
    d_.layers.set_command_lead(plan_.lead);
    if (!plan_.outputs.empty()) d_.layers.set_outputs(plan_.outputs, 1920, 1080);
    size_t next = 0;
    double frame = 1.0 / 60;
    for (size_t f = 0; f < plan_.frames.size(); ++f) {
      const double t = plan_.frames[f];
      if (f > 0) frame = t - plan_.frames[f - 1];
      std::map<int, double> played_before;
      for (const auto& [n, l] : d_.layers.layers()) played_before[n] = l->player.last_play_at();
      serial_before_.clear();
      for (const auto& [n, l] : d_.layers.layers())
        if (const PlayState* s = l->player.shown()) serial_before_[n] = s->serial;
      const size_t frame_log = d_.log.size();
      frame_logs_.push_back({t, frame_log});
      while (frame_logs_.size() > 1 && frame_logs_[1].first < t - 2.0) frame_logs_.erase(frame_logs_.begin());
      target_as_frame_began_.clear();
      shown_as_frame_began_.clear();
      course_due_as_frame_began_.clear();
      course_before_stop_.clear();
      for (const auto& [n, l] : d_.layers.layers()) {
        if (PlayTarget x; l->plays() && l->player.current_target(x)) target_as_frame_began_[n] = x.id;
        if (const PlayState* s = l->player.shown()) shown_as_frame_began_[n] = s->playlist;
        for (const QueuedCommand& c : l->player.queued_commands())
          if (c.type == CommandType::play && c.by_layers && c.time <= t)
            course_due_as_frame_began_[n].push_back(c.state.playlist);
        note_switch_due(*l, t);
        note_course_before_stop(*l, t);
      }
      frame_before_ = f > 0 ? plan_.frames[f - 1] : t;
      for (; next < plan_.commands.size() && plan_.commands[next].at <= t; ++next) command(plan_.commands[next], t);
      note_groups_before_stop(frame_before_, t);
      commands_logged_ = d_.log.size();
      taken_in_commands_.clear();
      for (const auto& [n, l] : d_.layers.layers())
        taken_in_commands_[n] = !played_before.count(n) || l->player.last_play_at() != played_before[n] ||
                                (shown_as_frame_began_.count(n) && !l->player.shown());
      std::map<int, size_t> fired;
      for (const auto& [n, l] : d_.layers.layers()) fired[n] = l->player.fired_count();
      // The latest moment at which a switch the schedule queued applies in this frame, on each layer.
      std::map<int, double> schedule_due;
      for (const auto& [n, l] : d_.layers.layers())
        for (const QueuedCommand& c : l->player.queued_commands())
          if (!c.switch_id.empty() && c.time <= t) schedule_due[n] = std::max(schedule_due[n], c.time);
      std::map<int, size_t> layers_plays;
      for (const auto& [n, l] : d_.layers.layers()) layers_plays[n] = layers_plays_of(l->player, t).size();
      // Where each armed after switch takes over, as the layer stands before the tick.
      for (const auto& [n, l] : d_.layers.layers()) {
        const ProgramPlayer& p = l->player;
        const PlayState* s = p.shown();
        if (!s || !p.armed_switch() || p.is_paused()) continue;
        std::string playlist;
        double at = 0.0;
        switch_due_[n] = {p.switch_over_playlist(t, playlist, at) ? at : t + p.item_end(*s) - p.play_clock(t), t};
      }
      note_pauses_replaced_by_later_stacks();
      // One playlist at a time ends a layer paused after the hand-over queued that end ahead, as the next
      // playlist comes in: its fade to black runs on a running clock, its stop ends it.
      // Its stop takes an after request asked there before it with the playlist it was to follow, as
      // the operator's stop does: the start was logged as the hand-over was queued, before the request.
      // Asked on a layer that showed nothing, an after request is a play at once: a fade to black
      // queued behind it for a start ends what it brought, as it would any play there (a late frame
      // can carry out both unseen). So over a chain, which the rule leaves be: a fade queued there for
      // the playlist the request brings in before the start ends what it brought.
      for (auto& [n, promise] : promises_)
        if (promise.kind == Promise::Kind::paused)
          promise.until = std::min(promise.until, hand_over_end_due(d_.layers, n, promise.from, t));
        else if (promise.kind == Promise::Kind::after)
          promise.until = std::min(promise.until, hand_over_end_due(d_.layers, n, promise.from, t, promise.serial >= 0,
                                                                    promise.target));
      shown_before_.clear();
      target_before_.clear();
      queued_before_.clear();
      playlists_due_.clear();
      for (const auto& [n, l] : d_.layers.layers()) {
        for (const QueuedCommand& c : l->player.queued_commands()) {
          if (c.type == CommandType::play) queued_before_[n].insert(c.state.playlist);
          if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::playlist && c.time <= t)
            playlists_due_[n].push_back({c.time, c.state.playlist});
        }
        if (const PlayState* s = l->player.shown()) shown_before_[n] = s->playlist;
        if (PlayTarget x; l->plays() && l->player.current_target(x)) target_before_[n] = x.id;
        auto& due = clips_due_[n];
        due.erase(std::remove_if(due.begin(), due.end(), [&](const auto& c) { return c.first < t - 2.0; }), due.end());
        auto& queued_from = clips_queued_from_[n];
        std::set<std::pair<double, std::string>> queued_now;
        for (const QueuedCommand& c : l->player.queued_commands())
          if (c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested) {
            queued_now.insert({c.time, c.state.playlist});
            queued_from.emplace(std::make_pair(c.time, c.state.playlist), frame_before_);
            if (c.time <= t) due.push_back({c.time, c.state.playlist});
          }
        for (auto q = queued_from.begin(); q != queued_from.end();)
          q = q->first.first < t - 2.0 && !queued_now.count(q->first) ? queued_from.erase(q) : std::next(q);
      }
      std::map<int, std::pair<double, double>> course_black_due;
      for (const auto& [n, l] : d_.layers.layers()) {
        if (!l->player.is_paused()) continue;
        for (const QueuedCommand& c : l->player.queued_commands())
          if (c.type == CommandType::black && c.by_course && c.time <= t) {
            course_black_due[n] = {l->player.paused_since(), c.time};
            break;
          }
      }
      d_.layers.tick(t);
      for (const auto& [n, due] : course_black_due)
        if (const ProgramPlayer* p = d_.player(n); p && !p->is_paused()) ran_by_course_black_[n] = due;
      ended_by_one_at_a_time(frame_log, played_before, t, frame);
      note_runs_and_starts(frame_log, t, frame);
      note_pauses_held(t);
      for (const auto& [n, l] : d_.layers.layers())
        if (!played_before.count(n) || l->player.last_play_at() != played_before[n]) carried_log_[n] = frame_log;
      for (const auto& [n, l] : d_.layers.layers()) {
        const std::vector<const QueuedCommand*> plays = layers_plays_of(l->player, t + 0.15);
        if (plays.size() <= layers_plays[n]) continue;
        // A hand-over is asked about on the layer it hands over from.
        const Playlist* from = find_playlist(d_.layers.program(), plays.back()->handed_from);
        const int asked = from ? from->layer : n;
        const ProgramPlayer* p = d_.player(asked);
        if (p && p->plays() && !p->is_paused()) queued_by_layers.push_back({f, asked});
      }
      for (const auto& [n, l] : d_.layers.layers()) {
        if (!fired.count(n) || l->player.fired_count() == fired[n]) continue;
        promises_.erase(n);  // the schedule took over
        // As a client's play, a scheduled one takes the clip layers of the stack it restarts.
        for (ShowLayer* x : d_.layers.stack_layers(n)) promises_.erase(x->number);
      }
      // A scheduled switch taken into the queue before an after request but due after it replaces
      // it at its own moment, as a later command on the layer does.
      for (const auto& [n, due] : schedule_due) {
        const auto it = promises_.find(n);
        if (it != promises_.end() && it->second.kind == Promise::Kind::after && it->second.from <= due + 1e-9)
          promises_.erase(it);
      }
      if (frame > 0.1) {
        late_from_ = t - frame;
        late_until_ = t;
      }
      std::string fault = check(t, frame);
      if (fault.empty()) fault = check_one_at_a_time(t, frame);
      std::string line;
      for (const auto& [n, l] : d_.layers.layers()) {
        const PlayState* s = l->player.shown();
        if (s) line += std::to_string(n) + s->playlist + "/" + s->item.id + (l->player.is_paused() ? "p " : " ");
      }
      shown.push_back(line);
      std::map<int, std::pair<double, double>> at_pass;
      for (const auto& [n, l] : d_.layers.layers()) {
        const PlayState* s = l->player.shown();
        if (!s) continue;
        const double into = l->player.play_clock(t) - s->start;
        at_pass[n] = {s->start, s->loop_length > 0 ? std::floor(into / s->loop_length) : 0.0};
      }
      passes.push_back(std::move(at_pass));
      if (trace) {
        *trace += std::to_string(t) + ": ";
        for (const auto& [n, l] : d_.layers.layers()) {
          const PlayState* s = l->player.shown();
          *trace += std::to_string(n) + (s ? s->playlist + "/" + s->item.id : "-") +
                    (l->player.is_paused() ? "p" : "") + " ";
        }
        *trace += "\n";
        for (; traced_ < d_.log.size(); ++traced_) *trace += "  " + d_.log[traced_] + "\n";
      }
      if (!fault.empty()) return "at " + std::to_string(t) + ": " + fault;
    }
    return "";
  }

  // So is an after switch due by the frame's moment (its fade in may begin before the end it waits
  // for): a pause with no lead catches the layer up to that moment and carries the switch out, and
  // what the switch brings holds the round its stack begins there.
  void note_switch_due(ShowLayer& l, double t) {
    ProgramPlayer& p = l.player;
    const std::optional<PendingSwitch>& armed = p.armed_switch();
    std::string over;
    double at = 0.0;
    const PlayState* s = p.shown();
    if (!armed || !s || p.is_paused() || !p.switch_over_playlist(t, over, at)) return;
    const FollowOn& follow = p.follow_on(*s);
    if (at - (follow.from_switch && !follow.ends ? p.clamp_transition(*s, follow) : 0.0) > t + 1e-9) return;
    const Program& program = d_.layers.program();
    std::vector<std::string>& due = course_due_as_frame_began_[l.number];
    if (armed->target.kind == TargetKind::playlist) due.push_back(armed->target.id);
    if (const Chain* chain = armed->target.kind == TargetKind::chain ? find_chain(program, armed->target.id) : nullptr)
      due.insert(due.end(), chain->playlists.begin(), chain->playlists.end());
  }

  // A play the layers' own course queued on the layer comes in at its moment, ahead of a client's stop
  // queued there for a later moment within the frame: the stop, landing in the tick, ends what it
  // brought, and the round its stack began there was logged before.
  void note_course_before_stop(ShowLayer& l, double t) {
    double stop_at = 1e300;
    for (const QueuedCommand& c : l.player.queued_commands())
      if (c.type == CommandType::stop && !c.by_layers && c.time <= t + 1e-9) stop_at = std::min(stop_at, c.time);
    for (const QueuedCommand& c : l.player.queued_commands())
      if (c.type == CommandType::play && c.by_layers && c.time <= stop_at + 1e-9)
        course_before_stop_[l.number].push_back(c.state.playlist);
    // So does an after switch armed there whose clip or round ends before the stop lands: it comes in
    // at that end, its stack's round is logged, and the stop ends it.
    const std::optional<PendingSwitch>& armed = l.player.armed_switch();
    PlayTarget target;
    double due = 0.0;
    if (stop_at > t + 1e-9 || !armed || !l.player.armed_switch_due(t, target, due) || due > stop_at + 1e-9) return;
    std::vector<std::string>& before = course_before_stop_[l.number];
    if (armed->target.kind == TargetKind::playlist) before.push_back(armed->target.id);
    if (const Chain* chain =
            armed->target.kind == TargetKind::chain ? find_chain(d_.layers.program(), armed->target.id) : nullptr)
      before.insert(before.end(), chain->playlists.begin(), chain->playlists.end());
  }

  // So does a group going on as a member runs out before a client's stop lands within the frame (asked
  // in it too): its members come in at that end, their rounds are logged, and the stop ends what came
  // on the stopped layers.
  void note_groups_before_stop(double before, double t) {
    const Program& program = d_.layers.program();
    std::vector<std::pair<double, const Group*>> goes_on;
    for (const auto& [n, l] : d_.layers.layers()) {
      ProgramPlayer& p = l->player;
      const Group* group = p.group_id().empty() ? nullptr : find_group(program, p.group_id());
      const double left = p.is_paused() ? -1.0 : p.time_to_hand_over(before);
      if (group && (group->loop || !group->next.empty()) && left >= 0 && before + left <= t + 1e-9)
        goes_on.emplace_back(before + left, group);
    }
    if (goes_on.empty()) return;
    for (const auto& [n, l] : d_.layers.layers()) {
      double stop_at = 1e300;
      for (const QueuedCommand& c : l->player.queued_commands())
        if (c.type == CommandType::stop && !c.by_layers && c.time <= t + 1e-9) stop_at = std::min(stop_at, c.time);
      if (stop_at > t + 1e-9) continue;
      for (const auto& [end, group] : goes_on) {
        if (end > stop_at + 1e-9) continue;
        std::vector<std::string>& came = course_before_stop_[n];
        came.insert(came.end(), group->playlists.begin(), group->playlists.end());
        if (const Group* next = group->next.empty() ? nullptr : find_group(program, group->next))
          came.insert(came.end(), next->playlists.begin(), next->playlists.end());
      }
    }
  }

  // What every frame showed, and the frames in which the layers queued a play at least 0.15 s ahead,
  // with the layer that got it.
  std::vector<std::string> shown;
  std::vector<std::pair<size_t, int>> queued_by_layers;
  // Each frame's pass of what every layer shows: its start and the loop it is in.
  std::vector<std::map<int, std::pair<double, double>>> passes;

 private:
  void command(const Planned& c, double t) {
    std::string error;
    bool ok = false;
    std::vector<int> touched;
    switch (c.kind) {
      case Planned::Kind::play: {
        PlayCommand cmd;
        cmd.target = c.target;
        cmd.when = c.when;
        cmd.has_transition = c.fade;
        cmd.transition = Transition{true, 0.3, false};
        cmd.layer = c.layer;
        cmd.group = c.group;
        const int layer = c.layer > 0 ? c.layer : d_.layers.layer_of(c.target);
        const ProgramPlayer* before = d_.player(layer);
        const int64_t shown_before = before && before->shown() ? before->shown()->serial : -1;
        bool clip_due = false;
        if (before)
          for (const QueuedCommand& q : before->queued_commands())
            clip_due = clip_due || (q.type == CommandType::play && q.by_layers && q.state.kind == TargetKind::clip &&
                                    std::fabs(q.time - (t + plan_.lead)) < 0.002);
        ok = d_.layers.play(cmd, t, error);
        if (c.target.kind == TargetKind::group) {
          for (const auto& [n, l] : d_.layers.layers()) {
            touched.push_back(n);
            asked_on_[n] = t;
            scheduled_on_.erase(n);
          }
          break;
        }
        touched.push_back(layer);
        if (!ok) break;
        Promise promise;
        promise.kind = c.when == When::now ? Promise::Kind::shows : Promise::Kind::after;
        promise.from = t + plan_.lead;
        promise.target = c.target.id;
        promise.serial = shown_before;
        if (const PlayState* s = before ? before->shown() : nullptr;
            s && (s->kind == TargetKind::clip || s->kind == TargetKind::playlist))
          promise.over_clip_of = s->playlist;
        // A play asked before it that lands by its moment is what the request follows, not what shows now.
        if (before)
          for (const QueuedCommand& q : before->queued_commands())
            if (q.type == CommandType::play && !q.by_layers && q.time <= promise.from + 1e-9 &&
                (q.state.kind == TargetKind::clip || q.state.kind == TargetKind::playlist ||
                 q.state.kind == TargetKind::chain))
              promise.over_clip_of = q.state.playlist;
        // Asked in a late frame on a layer paused with its resume due inside that frame: the tick runs
        // the resume at its moment, so the switch armed on the paused clip can take over at that clip's
        // end, before the request's own moment.
        if (before && before->is_paused() && promise.kind == Promise::Kind::after)
          for (const QueuedCommand& q : before->queued_commands())
            if (q.type == CommandType::resume && q.time <= t + 1e-9) promise.resumes_at = std::min(promise.resumes_at, q.time);
        if (promise.kind == Promise::Kind::after && t - frame_before_ > 0.1) promise.tick_from = frame_before_;
        promise.log_from = d_.log.size();
        promise.asked = t;
        promise.clip_due = clip_due;
        promise.order = ++plays_asked_;
        // A switch of the schedule queued already for a later moment (it fires ahead of it) replaces
        // this request then, as the later command on the layer.
        if (const ProgramPlayer* p = d_.player(layer))
          for (const QueuedCommand& q : p->queued_commands())
            if (!q.switch_id.empty() && !q.by_layers &&
                q.time > (promise.kind == Promise::Kind::after ? t : promise.from))
              promise.until = std::min(promise.until, q.time);
        // One due after the asking but before the play's moment is the later command all the same: it
        // waits for the clip the play brings and takes over at its end (or fades in before it).
        if (const ProgramPlayer* p = d_.player(layer); p && promise.kind == Promise::Kind::shows)
          for (const QueuedCommand& q : p->queued_commands()) {
            if (q.switch_id.empty() || q.by_layers || q.type != CommandType::arm_switch || q.time <= t + 1e-9 ||
                q.time > promise.from + 1e-9)
              continue;
            promise.followed_by.push_back(q.target.id);
            if (const Chain* chain = q.target.kind == TargetKind::chain ? find_chain(d_.layers.program(), q.target.id) : nullptr)
              promise.followed_by.insert(promise.followed_by.end(), chain->playlists.begin(), chain->playlists.end());
          }
        last_play_[layer][c.target.id] = promise.order;
        asked_on_[layer] = t;
        scheduled_on_.erase(layer);
        // An after request on a leader that plays lands in the tick, after the frame's commands: a
        // play asked after it in that frame is no later than the round it brings at its moment.
        if (c.when == When::now || !(before && before->plays())) plays_in_frame_[layer] = {t, promise.order};
        for (int n : touched) promises_.erase(n);
        // A stack the layer played loses its clip layers too: what they were promised goes.
        for (ShowLayer* l : d_.layers.stack_layers(layer)) promises_.erase(l->number);
        promises_[layer] = promise;
        return;
      }
      case Planned::Kind::pause:
      case Planned::Kind::resume:
      case Planned::Kind::stop: {
        TransportCommand cmd;
        cmd.action = c.kind == Planned::Kind::pause    ? TransportAction::pause
                     : c.kind == Planned::Kind::resume ? TransportAction::resume
                                                       : TransportAction::stop;
        cmd.layer = c.layer;
        cmd.alone = c.alone;
        std::vector<ShowLayer*> listed;
        if (c.layer <= 0)
          listed = d_.layers.all();
        else if (c.alone)
          listed = {&d_.layers.layer(c.layer)};
        else
          listed = d_.layers.stack_layers(c.layer);
        // A leader's stop ends the paused clips of its stack on the layers below, and the after switch
        // asked on such a clip stops with it: a paused layer does not start by itself. It is the
        // operator's stop that ends them; what the layers do of themselves (a round's end, the leader
        // moving on, another stack taking its layer) holds a paused clip's end for the resume.
        // So with a clip of the stack due on a layer by the stop's moment, where a pause lands first: a
        // late frame's commands come before the tick that brings the clip, and on time the stop found it
        // paused there.
        if (cmd.action == TransportAction::stop)
          for (ShowLayer* l : listed)
            for (const auto& [n, x] : d_.layers.layers()) {
              const PlayState* s = x->player.shown();
              const Playlist* own = s && s->kind == TargetKind::clip && !s->requested
                                        ? find_playlist(d_.layers.program(), s->playlist)
                                        : nullptr;
              bool clip_due = false, pause_due = false;
              for (const QueuedCommand& q : x->player.queued_commands()) {
                if (q.time > t + plan_.lead + 1e-9) break;  // the queue is in time order
                const Playlist* of = q.type == CommandType::play && q.by_layers && q.state.kind == TargetKind::clip
                                         ? find_playlist(d_.layers.program(), q.state.playlist)
                                         : nullptr;
                clip_due = clip_due || (of && of->layer == l->number && q.time <= t + 1e-9 && !c.alone);
                // The pause that still holds when the stop lands: a resume after it undoes it.
                if (!q.by_layers && (q.type == CommandType::pause || q.type == CommandType::resume))
                  pause_due = q.type == CommandType::pause;
              }
              const auto it = promises_.find(n);
              if (((own && own->layer == l->number && x->player.is_paused()) || (clip_due && pause_due)) &&
                  n != l->number && it != promises_.end() && it->second.kind == Promise::Kind::after)
                promises_.erase(it);
            }
        const size_t transport_logged = d_.log.size();
        ok = d_.layers.transport(cmd, t, error);
        // A stop acts on what plays at its moment: the layers' own course due by then (a stack's next
        // round taking the layer back for its clip) is on the layers before they are listed, where a
        // late frame left them behind it. What the stop reached is what the layers logged for it.
        if (ok && cmd.action == TransportAction::stop)
          for (size_t i = transport_logged; i < d_.log.size(); ++i) {
            const std::string& line = d_.log[i];
            const size_t arrow = line.find(" -> ");
            if (line.rfind("transport ", 0) != 0 || arrow == std::string::npos) continue;
            listed.clear();
            std::istringstream numbers(line.substr(arrow + 4));  // "nothing" names no layer
            for (std::string number; std::getline(numbers, number, ',');)
              if (const auto l = d_.layers.layers().find(std::atoi(number.c_str())); l != d_.layers.layers().end())
                listed.push_back(l->second.get());
          }
        if (ok && cmd.action == TransportAction::resume)
          for (ShowLayer* l : listed) resume_lands_[l->number] = t + plan_.lead;
        for (ShowLayer* l : listed) {
          promises_.erase(l->number);
          // A stop asked before it in the frame lands first: the pause finds the layer stopped and holds
          // nothing that starts there later.
          if (ok && cmd.action == TransportAction::pause && l->plays() && !l->player.is_paused() &&
              !stop_lands_by(l->player, t + plan_.lead)) {
            Promise p;
            p.kind = Promise::Kind::paused;
            p.from = t + plan_.lead;
            p.log_from = d_.log.size();
            p.order = plays_asked_;
            // A layer that played the playlist itself (in a chain, say) is no clip of its stack: that
            // stack taking the layer later replaces what the pause held, as another playlist's does.
            if (const PlayState* s = l->player.shown(); s && s->kind == TargetKind::clip && !s->requested)
              p.playlist = s->playlist;
            // A play, resume or stop replaces a pause: also one the schedule queued ahead of its moment,
            // and on a clip layer one queued on its leader, which restarts the stack it belongs to.
            std::vector<const ProgramPlayer*> players = {&l->player};
            const PlayState* shows = l->player.shown();
            const Playlist* own =
                shows && shows->kind == TargetKind::clip ? find_playlist(d_.layers.program(), shows->playlist) : nullptr;
            if (own && own->layer != l->number && d_.player(own->layer)) players.push_back(d_.player(own->layer));
            for (const ProgramPlayer* x : players)
              for (const QueuedCommand& q : x->queued_commands())
                if (q.type == CommandType::play && !q.by_layers && q.time > p.from) p.until = std::min(p.until, q.time);
            promises_[l->number] = p;
          }
        }
        return;
      }
      case Planned::Kind::revision: {
        Program program = d_.layers.program();
        program.rev += 1;
        d_.layers.take_new_program(std::move(program), t);
        promises_.clear();  // layers may have moved
        return;
      }
      case Planned::Kind::schedule: {
        ScheduledSwitch s;
        s.id = "w" + std::to_string(static_cast<int>(t * 1000));
        s.time = t + 0.5;
        s.target = c.target;
        s.when = c.when;
        d_.layers.schedule({s});
        // Set half a second ahead, the switch waits in the layer's queue from now: a start the layers
        // decide after this ends what it brings in before the start's moment, as a play the client
        // asked before; only one asked after the decision is the later command. Taken as asked at its
        // own moment, such a switch was let play on beside the start.
        asked_on_[d_.layers.layer_of(c.target)] = t;
        scheduled_on_.insert(d_.layers.layer_of(c.target));
        return;
      }
    }
  }

  // One playlist at a time: a playlist the layers start by themselves (a next playlist, a group
  // going on, a hand-over) ends what the other layers show, everywhere or where it takes every
  // output. A stop of the show's own course, placed after what the client asked before it: a play
  // asked there before is replaced, not lost, and an after request asked there before goes with the
  // playlist it was to follow, as with the operator's stop (carried out, it would start a second
  // playlist beside the one the program started). A paused layer it ends with a fade runs again to
  // fade out: a fade to black runs on a running clock.
  // `played_before`: each layer's latest play carried out as the tick began.
  void ended_by_one_at_a_time(size_t from, const std::map<int, double>& played_before, double t, double frame) {
    const Program& program = d_.layers.program();
    if (!program.one_at_a_time) return;
    // Each start ends the others on its own: a playlist begun in the same tick by another start (or
    // found playing on, as the next of one that ended) keeps no other layer from this one's end. A
    // tick that starts nothing ends nothing.
    for (const std::vector<const Playlist*>& started : starts_by_layers(program, d_.log, from)) {
      const bool everywhere = !program.one_at_a_time_per_output || std::any_of(started.begin(), started.end(), [](const Playlist* p) {
                                return p->targets.empty();
                              });
      if (everywhere) end_promises_for(started, played_before, t, frame);
    }
  }

  // The promises on the layers one start of playlists `started` ends, one playlist at a time.
  void end_promises_for(const std::vector<const Playlist*>& started, const std::map<int, double>& played_before, double t,
                        double frame) {
    const Program& program = d_.layers.program();
    for (auto it = promises_.begin(); it != promises_.end();) {
      // What the layer played as the tick began or plays after it: a play landing in the tick can
      // come before the start and go with it, a late one after it.
      const ProgramPlayer* p = d_.player(it->first);
      PlayTarget now;
      const auto before = target_before_.find(it->first);
      // So is an after request carried out in the tick no later than that start (its clip ended with the
      // playlist that starts again): the stop placed after it ended it at once, on time too, unseen.
      // A late frame's tick may carry it out back at that clip's end, before the request's own moment.
      const auto was = played_before.find(it->first);
      const bool took = it->second.kind == Promise::Kind::after && p && was != played_before.end() &&
                        p->last_play_at() != was->second &&
                        p->last_play_at() > carried_from(it->second) - 1e-6 &&
                        std::any_of(started.begin(), started.end(), [&](const Playlist* s) {
                          return starts_at(*s) >= p->last_play_at() - 1e-6;
                        });
      // So is a request whose play came in within this frame where a start in the tick, gone on from
      // an end before it, ended the layer again at once: on time its end came after the play, or its
      // stop, landing first, took the request with the playlist it followed. No frame showed it.
      // A play due a rounding's breadth after the frame before came in in this tick all the same: the
      // layers land a play only once its moment is reached.
      const bool came_in_tick = was != played_before.end() && p && p->last_play_at() != was->second;
      const bool gone_at_once =
          p && !p->plays() &&
          (p->last_play_at() > t - frame + 1e-9 || (came_in_tick && p->last_play_at() > t - frame - 1e-9)) &&
          p->last_play_at() <= t + 1e-9 &&
          p->last_play_at() > it->second.from - plan_.lead - 1e-6 &&
          std::any_of(started.begin(), started.end(), [&](const Playlist* s) { return s->layer != it->first; });
      // So is an after request that waited behind a stack's clip due on its empty layer: the clip came
      // in within the tick, before the start, the request was armed on it, and the start's end took
      // it with the clip, as on time, where a frame showed the clip first. The same behind a playlist
      // the layers bring there (a hand-over, a next playlist): the request goes with it.
      std::string came_in;
      for (const auto* dues : {&clips_due_, &playlists_due_})
        if (const auto due = dues->find(it->first); it->second.kind == Promise::Kind::after && due != dues->end())
          for (const auto& entry : due->second) {
            const double at = entry.first;
            if (at > t - frame + 1e-9 && at >= it->second.from - 1e-9 &&
                std::any_of(started.begin(), started.end(), [&](const Playlist* s) { return starts_at(*s) >= at - 1e-6; }))
              came_in = entry.second;
          }
      bool ended = gone_at_once;
      for (const std::string& id : {before != target_before_.end() ? before->second : std::string(),
                                    took ? it->second.target : std::string(), came_in,
                                    p && p->plays() && p->current_target(now) ? now.id : std::string()})
        ended = ended || (find_playlist(program, id) && std::none_of(started.begin(), started.end(), [&](const Playlist* s) {
                            return s->layer == it->first || s->id == id;
                          }));
      it = ended ? promises_.erase(it) : std::next(it);
    }
  }

  // What each layer plays and since when, and the starts of the layers' own course in this tick with
  // the moment each begins.
  void note_runs_and_starts(size_t from, double t, double frame) {
    const Program& program = d_.layers.program();
    std::vector<std::vector<const Playlist*>> starts;
    for (std::vector<const Playlist*>& started : starts_by_layers(program, d_.log, from))
      if (started.size() != 1 || started_anew(*started.front(), from)) starts.push_back(std::move(started));
    for (const auto& [n, l] : d_.layers.layers()) {
      const PlayState* s = l->player.shown();
      PlayTarget target;
      if (!s || !l->player.current_target(target)) {
        runs_.erase(n);
        continue;
      }
      if (clip_of_a_chain(&l->player)) chain_clips_[n] = {s->playlist, s->start_engine};
      // A stack's clip was asked for with its leader, and goes with the leader's plays: one there
      // (an after switch carried out, say) brings the clip anew, though it names the same.
      const Playlist* own = s->kind == TargetKind::clip && !s->requested ? find_playlist(program, s->playlist) : nullptr;
      const ProgramPlayer* leader = own ? d_.player(own->layer) : nullptr;
      const double played = leader ? leader->last_play_at() : l->player.last_play_at();
      // The client's play of the same again begins a run of its own. So does the layers' start of it
      // again in this tick (its own next playlist): begun after another start's moment, it is the later
      // start, and that start's end, aimed at the pass before, leaves it. (A hand-over to it queued
      // ahead is not begun yet: the pass before plays on until then.) Its stack's clip, come in with
      // that pass, goes with it as with the client's play; one still standing from before does not.
      double again = -1e300;
      for (const std::vector<const Playlist*>& started : starts)
        for (const Playlist* p : started)
          if (own ? p->layer == own->layer && p->id == own->id : p->layer == n && p->id == target.id) {
            const double at = start_moment(*p, t, frame);
            if (at <= t + 1e-9 && (!own || s->start_engine > at - 0.002)) again = std::max(again, at);
          }
      const auto run = runs_.find(n);
      if (run != runs_.end() && run->second.target == target.id && run->second.played == played &&
          !(again > run->second.since + 0.002))
        continue;
      const auto asked = asked_on_.find(own ? own->layer : n);
      runs_[n] = Run{target.id, again > -1e300 ? again : s->start_engine,
                     asked == asked_on_.end() ? -1e300 : asked->second, played,
                     scheduled_on_.count(own ? own->layer : n) > 0};
    }
    for (const std::vector<const Playlist*>& started : starts) {
      LayersStart start;
      start.decided = t;
      start.decided_late = frame > 1.0 / 60 + 1e-6;
      start.at = -1e300;
      for (const Playlist* p : started) {
        start.at = std::max(start.at, start_moment(*p, t, frame));
        start.ids.push_back(p->id);
      }
      if (start.at > -1e300) layers_starts_.push_back(std::move(start));
    }
  }

  // A next playlist logged in this tick is not started where its layer plays it already, unless that
  // run ended in the tick too, nor where a play of it was queued there already (a hand-over).
  // A client's play sent with this frame lands after the end, which came within the frame: what the
  // layer played as the frame began stood there at the end's moment.
  bool started_anew(const Playlist& started, size_t from) const {
    for (size_t i = from; i < d_.log.size(); ++i)
      if (d_.log[i].find(" hands over to " + started.id + " ") != std::string::npos) return true;
    const auto queued = queued_before_.find(started.layer);
    if (queued != queued_before_.end() && queued->second.count(started.id)) return false;
    const auto plays = [&](const std::map<int, std::string>& targets) {
      const auto before = targets.find(started.layer);
      return before != targets.end() && before->second == started.id;
    };
    if (!plays(target_before_) && !plays(target_as_frame_began_)) return true;
    for (size_t i = from; i < d_.log.size(); ++i)
      if (d_.log[i].rfind("playlist " + started.id + " ended by itself", 0) == 0) return true;
    return false;
  }

  // The moment a start of the layers logged in this tick begins: a hand-over's queued ahead, a next
  // playlist's (found ended in this tick, no more than a second back) as it came in.
  double start_moment(const Playlist& started, double t, double frame) const {
    const ProgramPlayer* p = d_.player(started.layer);
    if (!p) return -1e300;
    for (const QueuedCommand& c : p->queued_commands())
      if (c.type == CommandType::play && c.by_layers && c.state.playlist == started.id && !c.handed_from.empty())
        return c.time;
    // Gone on past its first item in a late tick, it began no sooner than the frame before.
    const PlayState* s = p->shown();
    if (s && s->playlist == started.id && s->start_engine > t - frame - 1.0 - 1e-9)
      return s->index == 0 ? s->start_engine : std::max(t - frame, t - 1.0);
    for (const QueuedCommand& c : p->queued_commands())
      if (c.type == CommandType::play && c.by_layers && c.state.playlist == started.id && c.time <= t + 1e-9)
        return c.time;
    return -1e300;
  }

  // One playlist at a time: a start of the layers' own course ends, at its moment, every other
  // playlist that plays then, whenever the end was decided. Once the end has had time to land (a
  // command lead, the start's fade and a clip's fade with its leader, a few frames), none that played
  // by then plays on beside it. A playlist the client asked for after the start was decided (queued
  // ahead) is the later command, and stays, as on a layer whose end was queued already; so does a
  // layer the operator paused after the start's moment. Such a pause, resumed, held the end's fade to
  // black where it stood on the layer's play clock: the layer has that much longer to end.
  // The tester's layers show on every output: per output, only a start that takes them all ends a
  // layer whole; what it ends on some outputs only is not looked at here. Nor is a start a late frame
  // came in with or around: what its catch-up begins in which order is not held here yet.
  std::string check_one_at_a_time(double t, double frame) {
    const Program& program = d_.layers.program();
    if (!program.one_at_a_time) return "";
    const std::set<std::string> every = outputs_addressed({}, plan_.outputs);
    std::vector<LayersStart> again;
    for (auto it = layers_starts_.begin(); it != layers_starts_.end();) {
      it->late = it->late || frame > 0.1;
      std::vector<const Playlist*> started;
      for (const std::string& id : it->ids)
        if (const Playlist* p = find_playlist(program, id)) started.push_back(p);
      double fade = 0.0;
      for (const Playlist* p : started) fade = std::max(fade, p->transition.fade ? p->transition.seconds : 0.0);
      const double landed = it->at + plan_.lead + fade + 0.3 + 3 * frame + 0.02;
      if (t < landed) {
        ++it;
        continue;
      }
      const LayersStart start = std::move(*it);
      it = layers_starts_.erase(it);
      // Only while what started still plays from its start: a later start or play replaced it, or the
      // client's play of it, landing first, took the start's place. So did an after switch to it (the
      // client's or the schedule's) armed over the handing playlist: it takes the hand-over back and
      // brings the playlist itself at that moment, as no start of the layers.
      const bool plays_on = std::any_of(started.begin(), started.end(), [&](const Playlist* p) {
        const ProgramPlayer* x = d_.player(p->layer);
        const PlayState* s = x ? x->shown() : nullptr;
        const auto run = runs_.find(p->layer);
        return s && s->playlist == p->id && run != runs_.end() && run->second.since > start.at - 0.002 &&
               run->second.since <= start.at + 0.05 && std::fabs(run->second.played - run->second.since) > 0.002;
      });
      std::set<std::string> taken;
      bool everywhere = !program.one_at_a_time_per_output;
      for (const Playlist* p : started) {
        everywhere = everywhere || p->solo_everywhere;
        for (const std::string& o : outputs_addressed(p->targets, plan_.outputs)) taken.insert(o);
      }
      if (!plays_on || !(everywhere || taken == every) || start.late) continue;
      for (const auto& [n, run] : runs_) {
        // A chain is no playlist: the rule ends none.
        const Playlist* q = find_playlist(program, run.target);
        if (!q || q->over || run.since > start.at - 0.002 || run.asked > start.decided + 1e-9 ||
            std::any_of(started.begin(), started.end(), [&](const Playlist* p) { return p->id == q->id; }))
          continue;
        // A late frame that held both the client's play and the moment the start was first due leaves
        // the layers no way to tell which came first: its tick takes in the play before it decides, but
        // on time the start may have been decided a frame or more before the play was asked. They take
        // the play for the later command, as they must for one asked after that moment; either is right.
        // (A schedule switch set then is queued as of the frame before, and ended.)
        if (start.decided_late && !run.scheduled && std::fabs(run.asked - start.decided) < 1e-9) continue;
        // A pause the operator asked once the end was under way holds it where it stood.
        const ProgramPlayer* x = d_.player(n);
        // A stack's clip goes with its leader: one a chain's playlist leads is the chain's, and plays
        // on with it.
        // So is that clip after the client's play that followed the chain's playlist took the leader
        // in a crossfade: the chain's round runs out under the fade, and its clip ends with it.
        if (clip_of_a_chain(x) || was_a_chains_clip(n, x)) continue;
        if (x && x->is_paused() && x->paused_since() > start.at + 1e-9) continue;
        // The started playlist's own stack takes the layer: its clip, held back by a pause, replaces
        // what the layer shows as the resume lets it in.
        if (x && std::any_of(x->queued_commands().begin(), x->queued_commands().end(), [&](const QueuedCommand& c) {
              return c.type == CommandType::play && c.state.kind == TargetKind::clip &&
                     std::any_of(started.begin(), started.end(), [&](const Playlist* p) { return p->id == c.state.playlist; });
            }))
          continue;
        // So with that clip let go by its stack before the resume: the pause holds the layer as it
        // stood until the operator resumes it, as it does under any stack's end. A later start that
        // ends the layer runs it again to fade out (a fade to black runs on a running clock): it goes
        // with that start, whose own check holds it.
        const int layer = n;
        const auto ran = ran_by_course_black_.find(n);
        const bool ended_later = ran != ran_by_course_black_.end() && ran->second.first <= start.at + 1e-9 &&
                                 ran->second.second > start.at + 1e-9;
        if (x && (x->is_paused() || ended_later) && std::any_of(started.begin(), started.end(), [&](const Playlist* p) {
              return stack_takes_as_it_starts(program, *p, layer);
            }))
          continue;
        if (t < landed + held_after(n, start.at)) {
          again.push_back(start);
          break;
        }
        return "layer " + std::to_string(n) + " plays " + q->id + " (since " + std::to_string(run.since) +
               ") beside " + start.ids.front() + ", which the layers started at " + std::to_string(start.at);
      }
    }
    layers_starts_.insert(layers_starts_.end(), again.begin(), again.end());
    return "";
  }

  // How long each layer's pauses held its play clock, by the moment each pause landed: one that
  // began and ended within a frame counts with the pause the frame began in, if any.
  void note_pauses_held(double t) {
    for (const auto& [n, l] : d_.layers.layers()) {
      const ProgramPlayer& p = l->player;
      const double held = t - p.play_clock(t);
      const double paused_from = p.is_paused() ? p.paused_since() : 1e300;
      const auto before = clock_held_.find(n);
      if (before != clock_held_.end()) {
        const double from = before->second.paused_from < 1e299 ? before->second.paused_from : paused_from;
        if (from < 1e299) held_by_pause_[n][from] += std::max(0.0, held - before->second.held);
      }
      clock_held_[n] = ClockHeld{held, paused_from};
    }
  }

  // How long pauses that landed after `at` held layer `n`'s play clock.
  double held_after(int n, double at) const {
    double held = 0.0;
    const auto pauses = held_by_pause_.find(n);
    if (pauses != held_by_pause_.end())
      for (auto p = pauses->second.upper_bound(at + 1e-9); p != pauses->second.end(); ++p) held += p->second;
    return held;
  }

  // Whether `x` shows a stack's clip whose leader plays a chain: the clip goes with its leader, and one
  // at a time ends no chain.
  bool clip_of_a_chain(const ProgramPlayer* x) const {
    const PlayState* s = x ? x->shown() : nullptr;
    const Playlist* own = s && s->kind == TargetKind::clip && !s->requested
                              ? find_playlist(d_.layers.program(), s->playlist)
                              : nullptr;
    const ProgramPlayer* leader = own ? d_.player(own->layer) : nullptr;
    PlayTarget led;
    return leader && leader != x && leader->current_target(led) && led.kind == TargetKind::chain;
  }

  // Whether `x` (layer `n`) still shows the very clip a chain's playlist led there.
  bool was_a_chains_clip(int n, const ProgramPlayer* x) const {
    const PlayState* s = x ? x->shown() : nullptr;
    const auto led = chain_clips_.find(n);
    return s && s->kind == TargetKind::clip && !s->requested && led != chain_clips_.end() &&
           led->second.first == s->playlist && led->second.second == s->start_engine;
  }

  struct LayersStart {
    std::vector<std::string> ids;
    double at = 0.0;       // when they begin
    double decided = 0.0;  // the frame whose tick queued them
    bool decided_late = false;  // that frame came late
    bool late = false;     // a late frame came before the check
  };
  std::vector<LayersStart> layers_starts_;
  struct Run {
    std::string target;  // the playlist (or chain) the layer plays
    double since = 0.0;  // when it began there
    double asked = 0.0;  // the frame of the client's latest play on the layer (or its stack's leader) by then
    double played = 0.0;  // the layer's (a clip's: its leader's) latest play of the client as it began
    bool scheduled = false;  // that latest ask was a schedule switch
  };
  std::map<int, Run> runs_;
  std::map<int, std::pair<std::string, double>> chain_clips_;  // each layer's latest clip a chain led: playlist, start
  struct ClockHeld {
    double held = 0.0;           // engine time less the play clock, after the frame
    double paused_from = 1e300;  // the moment the pause it stood in landed
  };
  std::map<int, ClockHeld> clock_held_;  // each layer's, after the frame before
  std::map<int, std::map<double, double>> held_by_pause_;
  // Each layer's latest pause that a fade to black of the show's own course ran again: when the pause
  // landed and when the fade did.
  std::map<int, std::pair<double, double>> ran_by_course_black_;
  std::map<int, double> asked_on_;  // each layer's latest play or schedule switch the client asked: its frame
  std::set<int> scheduled_on_;      // the layers whose latest such ask was a schedule switch
  std::map<int, std::set<std::string>> queued_before_;  // the playlists of each layer's queued plays before the tick
  // Each layer's plays of a playlist the layers queued before the tick and due by its end: moment and playlist.
  std::map<int, std::vector<std::pair<double, std::string>>> playlists_due_;

  // Whether the stack a playlist's first item leads takes `layer` for a clip as the playlist starts.
  static bool stack_takes_as_it_starts(const Program& program, const Playlist& p, int layer) {
    for (int32_t i = 0; i < static_cast<int32_t>(p.items.size()); ++i) {
      if (!item_playable(program, p.items[static_cast<size_t>(i)])) continue;
      if (!is_stack_leader(program, p, i)) return false;
      const auto members = static_cast<int>(stack_members(program, p, p.items[static_cast<size_t>(i)].group).size());
      return layer < p.layer && layer > p.layer - members;
    }
    return false;
  }

  // When a playlist the layers start begins on its layer: the play queued there, or the pass it shows.
  double starts_at(const Playlist& started) const {
    const ProgramPlayer* p = d_.player(started.layer);
    if (!p) return -1e300;
    for (const QueuedCommand& c : p->queued_commands())
      if (c.type == CommandType::play && c.by_layers && c.state.playlist == started.id) return c.time;
    const PlayState* s = p->shown();
    return s && s->playlist == started.id ? s->start_engine : -1e300;
  }

  // A play asked after a pause whose stack queues its clip on the paused layer replaces the pause
  // when the clip comes in (a later command wins); what follows the clip there is not the pause's.
  void note_pauses_replaced_by_later_stacks() {
    for (auto& [n, promise] : promises_) {
      const ProgramPlayer* p = d_.player(n);
      if (promise.kind != Promise::Kind::paused || !p) continue;
      for (const QueuedCommand& c : p->queued_commands()) {
        const bool stack_clip =
            c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::clip && !c.state.requested;
        const Playlist* own = stack_clip ? find_playlist(d_.layers.program(), c.state.playlist) : nullptr;
        const auto played = own ? last_play_.find(own->layer) : last_play_.end();
        if (played == last_play_.end() || own->layer == n) continue;
        const auto order = played->second.find(own->id);
        if (order != played->second.end() && order->second > promise.order)
          promise.replaced_at = std::min(promise.replaced_at, c.time);
      }
    }
  }

  std::string check(double t, double frame) {
    for (auto it = promises_.begin(); it != promises_.end();) {
      const std::string fault = check_promise(it->first, it->second, t, frame);
      if (fault == "kept") {
        it = promises_.erase(it);
        continue;
      }
      if (!fault.empty()) return fault;
      ++it;
    }
    const std::string fault = check_stacks(t, frame);
    return fault.empty() ? check_rounds_go_on(t) : fault;
  }

  // A round the log announced, on the layer that leads its stack.
  struct RoundShown {
    std::string stack, playlist;
    double start = 0.0;  // play clock
    double end = 0.0;
    bool last = false;    // no round follows it
    int frames_past = 0;  // frames shown since the play clock passed its end
  };

  // A stack's rounds keep coming: when a round's time is up the next round, or what follows the stack,
  // takes the layer. Rounds that stand still owe no request and leave no clip straying, so no other
  // check sees them (a next round begun where the one before began was taken for it and never
  // counted). Timed on the layer's play clock, so a pause holds the round; whatever the layer goes on
  // to (the next round, a play, a hand-over, an end) is a state of another start. The layers find a
  // round over after the players' step, so the frame after its end may still show it.
  std::string check_rounds_go_on(double t) {
    const Program& program = d_.layers.program();
    for (; rounds_logged_ < d_.log.size(); ++rounds_logged_) {
      char stack[64] = {};
      int layer = 0, round = 0, rounds = 0;
      double seconds = 0.0;
      const int read = std::sscanf(d_.log[rounds_logged_].c_str(), "stack %63s on layer %d lasts %lf s (round %d of %d",
                                   stack, &layer, &seconds, &round, &rounds);
      if (read < 4) continue;
      const ProgramPlayer* p = d_.player(layer);
      const PlayState* s = p ? p->shown() : nullptr;
      rounds_shown_.erase(layer);
      // A late tick may have gone on past the round it announced, also into another playlist whose
      // stack has the same id: only a round of what the layer shows, as long as its stack's, is held.
      const Playlist* own = s && s->kind != TargetKind::clip && s->item.group == stack ? find_playlist(program, s->playlist) : nullptr;
      const Stack* of = own ? find_stack(program, own->id, stack) : nullptr;
      if (of && std::fabs(stack_round_length(*of, stack_member_spans(program, *own, stack)) - seconds) < 1e-5)
        rounds_shown_[layer] = RoundShown{stack, s->playlist, s->start, s->start + seconds, read == 5 && round >= rounds};
    }
    for (auto it = rounds_shown_.begin(); it != rounds_shown_.end();) {
      const ProgramPlayer* p = d_.player(it->first);
      const PlayState* s = p ? p->shown() : nullptr;
      RoundShown& r = it->second;
      if (!s || s->kind == TargetKind::clip || s->playlist != r.playlist || s->item.group != r.stack ||
          std::fabs(s->start - r.start) > 0.002) {
        it = rounds_shown_.erase(it);
        continue;
      }
      // The last round of a playlist that holds its last picture, or fades it out, rightly stands.
      if (s->item.end != ItemEnd::go_on && !p->is_paused() && p->play_clock(t) > r.end + 1e-6 && r.last) {
        it = rounds_shown_.erase(it);
        continue;
      }
      // Any play queued on the layer (a client's within its lead, a stack's clip queued ahead, also one
      // of this stack's playlist played elsewhere) holds the next round back until it comes in: the
      // rounds come only with nothing queued. The next round itself, queued ahead, holds nothing; a
      // hand-over to the playlist the layer plays already (queued before the client's play of it
      // landed) is no round of it, and holds the rounds as any play does, on time too.
      const auto& queued = p->queued_commands();
      const bool held = std::any_of(queued.begin(), queued.end(), [&](const QueuedCommand& c) {
        return (c.type == CommandType::play || c.type == CommandType::resume_point) &&
               !(c.by_layers && c.handed_from.empty() && c.state.kind != TargetKind::clip &&
                 c.state.playlist == r.playlist && c.state.item.group == r.stack);
      });
      if (p->is_paused() || held || p->play_clock(t) <= r.end + 1e-6)
        r.frames_past = 0;
      else if (++r.frames_past >= 3)
        return "layer " + std::to_string(it->first) + " still shows the round of stack " + r.stack +
               " begun at " + std::to_string(r.start) + ", over at " + std::to_string(r.end);
      ++it;
    }
    return "";
  }

  // A member clip plays only while its leader is in its stack; a stack's rounds are logged in order.
  std::string check_stacks(double t, double frame) {
    const Program& program = d_.layers.program();
    for (const auto& [n, l] : d_.layers.layers()) {
      const PlayState* s = l->player.shown();
      bool stray = false;
      if (s && s->kind == TargetKind::clip && !s->requested && !l->player.is_paused()) {
        const Playlist* own = find_playlist(program, s->playlist);
        const std::string stack = s->group.empty() ? s->item.group : s->group;
        const ProgramPlayer* leader = own ? d_.player(own->layer) : nullptr;
        const PlayState* leads = leader ? leader->shown() : nullptr;
        stray = own && !stack.empty() && own->layer != n &&
                !(leads && leads->playlist == s->playlist && leads->item.group == stack) &&
                !(leader && fades_out_of(d_.layers.program(), *leader, t) == std::make_pair(s->playlist, stack));
      }
      // A layer met for the first time has not strayed yet.
      double& since = stray_since_.emplace(n, -1.0).first->second;
      if (!stray) {
        since = -1;
        continue;
      }
      // A late frame gives the layers no tick to act in: the time to end the clip counts from its end.
      // A clip of another stack that strays after this one (its leader, just begun, taken in turn by a
      // later round of a stack above) has a time of its own: each stack's clips end with their leader.
      std::string& of = stray_stack_[n];
      const std::string clip_of = s->playlist + "/" + (s->group.empty() ? s->item.group : s->group);
      if (since < 0 || frame > 0.1 || of != clip_of) since = t;
      of = clip_of;
      // Long enough for the longest fade, the command lead and a late frame.
      if (t - since > 0.3 + plan_.lead + 3 * frame + 0.02)
        return "layer " + std::to_string(n) + " plays " + s->playlist + "/" + s->item.id +
               " while its leader is out of its stack";
    }
    const size_t tick_from = logged_;
    for (; logged_ < d_.log.size(); ++logged_) {
      const std::string& line = d_.log[logged_];
      char stack[64] = {};
      int layer = 0, round = 0;
      if (std::sscanf(line.c_str(), "stack %63s on layer %d lasts %*f s (round %d", stack, &layer, &round) != 3) continue;
      const ProgramPlayer* p = d_.player(layer);
      const PlayState* s = p ? p->shown() : nullptr;
      const Playlist* own = s ? find_playlist(program, s->playlist) : nullptr;
      // A late frame can start the round and, later in the same tick, give the layer to the clips of
      // a stack above it: the round then belongs to what the layer showed before the tick.
      const auto before = shown_before_.find(layer);
      const bool held_before = before != shown_before_.end() && find_stack(program, before->second, stack);
      // A pause among the frame's commands runs the rounds due before its moment, and a client play
      // or stop handled after it takes the layer from that playlist: the round began before the
      // play's or stop's moment, while that playlist played.
      // So does a play the layers' own course queued there for a moment by then: an end or a step asked
      // with no lead brings it in first, as a tick's step would have, and then acts on it. So does an
      // after switch due by then, which a pause with no lead carries out as it catches the layer up.
      const auto began = shown_as_frame_began_.find(layer);
      const auto due = course_due_as_frame_began_.find(layer);
      const bool held_as_frame_began =
          logged_ < commands_logged_ &&
          ((taken_in_commands_[layer] && began != shown_as_frame_began_.end() &&
            find_stack(program, began->second, stack)) ||
           (due != course_due_as_frame_began_.end() &&
            std::any_of(due->second.begin(), due->second.end(),
                        [&](const std::string& id) { return find_stack(program, id, stack) != nullptr; })));
      const auto stopped = course_before_stop_.find(layer);
      const bool stopped_in_tick =
          p && !p->shown() && stopped != course_before_stop_.end() &&
          std::any_of(stopped->second.begin(), stopped->second.end(),
                      [&](const std::string& id) { return find_stack(program, id, stack) != nullptr; });
      if (!held_before && !held_as_frame_began && !stopped_in_tick && (!own || !find_stack(program, own->id, stack)) &&
          !(frame > 0.1 && layer_may_play_stack(d_.layers, layer, stack)) && !caught_up_pass(layer, stack, tick_from, t, frame) &&
          !(p && fades_out_of(d_.layers.program(), *p, t).second == stack) && !taken_later_in_tick(layer, stack, t, frame) &&
          !handed_over_later_in_tick(layer, stack, tick_from, t, frame) &&
          !taken_by_a_member_in_tick(layer, stack) && !ended_one_at_a_time_later_in_tick(layer, stack, logged_) &&
          !next_replaced_by_its_group(layer, stack, tick_from) &&
          !handed_over_after_the_round_in_tick(layer, stack, logged_, t, frame))
        return "a round of stack " + std::string(stack) + " on layer " + std::to_string(layer) +
               " that the layer's playlist does not hold";
    }
    return "";
  }

  // The rounds are timed first in a tick; a stack that starts later in it (an after switch carried
  // out on a clip layer as the stack that led its clip ended) takes the layers below for its clips.
  // A round of a playlist the layer began in that tick (a next playlist of the ended one) was logged
  // before the stack took the layer from it.
  bool taken_later_in_tick(int layer, const char* stack, double t, double frame) const {
    const ProgramPlayer* p = d_.player(layer);
    const PlayState* s = p ? p->shown() : nullptr;
    if (!s || s->kind != TargetKind::clip || s->requested) return false;
    const Playlist* own = find_playlist(d_.layers.program(), s->playlist);
    const ProgramPlayer* leader = own && own->layer > layer ? d_.player(own->layer) : nullptr;
    const PlayState* leads = leader ? leader->shown() : nullptr;
    return leads && leads->playlist == s->playlist && began_in_tick(own->layer, *leads, t, frame) &&
           layer_may_play_stack(d_.layers, layer, stack);
  }

  // What layer `n` shows (`s`) began in this tick: after the frame before, or at its very moment where
  // that frame still showed what went before (an end found only in the tick after its moment).
  bool began_in_tick(int n, const PlayState& s, double t, double frame) const {
    const auto before = serial_before_.find(n);
    return s.start_engine > t - frame + 1e-9 ||
           (s.start_engine > t - frame - 1e-9 && (before == serial_before_.end() || before->second != s.serial));
  }

  // A play that began the round in this tick (an after switch carried out) and the next playlist of
  // one that ends or hands over to this layer, come later in the same tick, which replaces it as the
  // program's own course: a frame apart the round showed with its playlist, and its clips end with it.
  bool handed_over_later_in_tick(int layer, const char* stack, size_t tick_from, double t, double frame) const {
    const ProgramPlayer* p = d_.player(layer);
    const PlayState* s = p ? p->shown() : nullptr;
    return s && p->last_play_at() > t - frame - 1e-9 && s->start_engine > p->last_play_at() + 1e-9 &&
           next_since(tick_from, s->playlist, "") && layer_may_play_stack(d_.layers, layer, stack);
  }

  // A playlist began the round in this tick (a hand-over queued ahead on the layer landing), and
  // another playlist's hand-over to the layer, held back behind that one, came in after the round in
  // the same tick: its playlist's end takes the layer for its next playlist, wherever the frames fall.
  // So does the next group (or the same again, looping) as a group's last member ends at the moment
  // the round began: the tick goes on from that end.
  bool handed_over_after_the_round_in_tick(int layer, const char* stack, size_t line, double t, double frame) const {
    const ProgramPlayer* p = d_.player(layer);
    const PlayState* s = p ? p->shown() : nullptr;
    return s && began_in_tick(layer, *s, t, frame) &&
           (next_since(line + 1, s->playlist, "") ||
            next_group_in_log(d_.layers.program(), d_.log, line + 1, p->group_id(), s->playlist)) &&
           layer_may_play_stack(d_.layers, layer, stack);
  }

  // One playlist at a time: a playlist the layers started on another layer later in the same tick (the
  // next playlist of one that ended at the very moment this one began) ended the layer again: the
  // round was logged as its playlist began, and on time too no frame showed it.
  bool ended_one_at_a_time_later_in_tick(int layer, const char* stack, size_t line) const {
    const Program& program = d_.layers.program();
    const ProgramPlayer* p = d_.player(layer);
    if (!program.one_at_a_time || !p || p->plays() || !layer_may_play_stack(d_.layers, layer, stack)) return false;
    const std::vector<const Playlist*> started = started_by_layers(program, d_.log, line + 1);
    return std::any_of(started.begin(), started.end(), [&](const Playlist* s) { return s->layer != layer; });
  }

  // Members of one group begin together (the client's group play, or the next group the layers start
  // as the last member ends): the round of a member is timed first in the tick, and the stack of a
  // member on a higher layer begun in the same tick takes its layer for a clip, as a later stack does.
  // A group member running out hands over to its next playlist and, its group going on, plays the
  // group's members again at that same end: the next playlist begins (its stack logs the round) and
  // the group's member on its layer replaces it at once.
  bool next_replaced_by_its_group(int layer, const char* stack, size_t tick_from) const {
    const ProgramPlayer* p = d_.player(layer);
    const PlayState* s = p ? p->shown() : nullptr;
    const auto before = serial_before_.find(layer);
    if (!s || s->kind != TargetKind::playlist || (before != serial_before_.end() && before->second == s->serial))
      return false;
    const Program& program = d_.layers.program();
    static const std::string kEnded = " ended by itself (group ", kNext = "): next playlist ";
    for (size_t i = tick_from; i < d_.log.size(); ++i) {
      const std::string& line = d_.log[i];
      const size_t at = line.find(kEnded), next_at = line.find(kNext);
      if (at == std::string::npos || next_at == std::string::npos) continue;
      const Group* ended = find_group(program, line.substr(at + kEnded.size(), next_at - at - kEnded.size()));
      const Group* goes_on = !ended ? nullptr : ended->loop ? ended : find_group(program, ended->next);
      const Playlist* next = find_playlist(program, line.substr(next_at + kNext.size()));
      if (goes_on && next && next->layer == layer && find_stack(program, next->id, stack) &&
          std::find(goes_on->playlists.begin(), goes_on->playlists.end(), s->playlist) != goes_on->playlists.end())
        return true;
    }
    return false;
  }

  bool taken_by_a_member_in_tick(int layer, const char* stack) const {
    const ProgramPlayer* p = d_.player(layer);
    const PlayState* s = p ? p->shown() : nullptr;
    if (!s || s->kind != TargetKind::clip || s->requested) return false;
    const Playlist* own = find_playlist(d_.layers.program(), s->playlist);
    const ProgramPlayer* leader = own && own->layer > layer ? d_.player(own->layer) : nullptr;
    const Group* group = leader ? find_group(d_.layers.program(), leader->group_id()) : nullptr;
    const auto began = [&](int n, const ProgramPlayer& x) {
      const auto before = serial_before_.find(n);
      return before == serial_before_.end() || x.shown()->serial != before->second;
    };
    if (!group || !leader->shown() || !began(layer, *p) || !began(own->layer, *leader)) return false;
    return std::any_of(group->playlists.begin(), group->playlists.end(), [&](const std::string& id) {
      const Playlist* member = find_playlist(d_.layers.program(), id);
      return member && member->layer == layer && find_stack(d_.layers.program(), id, stack);
    });
  }

  // A late frame's catch-up goes on in the tick after it: the next playlist queued for the end it
  // found starts that far back (at most a second) and can play its whole stack and end in this tick.
  // So can a resume landing in this tick: what the layers queued for the layer while it stood (another
  // layer's hand-over) keeps its time, and comes in that far back.
  bool caught_up_pass(int layer, const char* stack, size_t tick_from, double t, double frame) const {
    const auto resumed = resume_lands_.find(layer);
    const bool resumed_now =
        resumed != resume_lands_.end() && resumed->second > t - frame - 1e-9 && resumed->second <= t + 1e-9;
    if (late_until_ < t - 1.0 - 1e-9 && !resumed_now) return false;
    const Program& program = d_.layers.program();
    for (size_t i = tick_from; i < d_.log.size(); ++i)
      for (const Playlist& pl : program.playlists)
        if (pl.layer == layer && find_stack(program, pl.id, stack) &&
            d_.log[i].rfind("playlist " + pl.id + " ended by itself", 0) == 0)
          return true;
    return false;
  }

  size_t rounds_logged_ = 0;
  std::map<int, RoundShown> rounds_shown_;  // each leader's round as the log announced it
};

}  // namespace

std::string run_show(const ShowPlan& plan, std::string* trace, ShowRecord* record) {
  ShowRun run(plan);
  const std::string fault = run.run(trace);
  if (record) *record = ShowRecord{std::move(run.shown), std::move(run.queued_by_layers), std::move(run.passes)};
  return fault;
}

std::string run_seed(uint64_t seed, std::string* trace, PlanForm form) {
  return run_show(make_plan(seed, form), trace);
}
