// The command queue, what each command does when it applies, and the requests that queue them.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {
constexpr double kSameMoment = 1e-6;  // seconds: closer moments are one moment in the queue

// The switch an arming command stands for.
PendingSwitch switch_of(const QueuedCommand& c) {
  PendingSwitch sw;
  sw.target = c.target;
  sw.when = c.when;
  sw.has_transition = c.has_transition;
  sw.transition = c.transition;
  sw.group = c.group;
  sw.switch_id = c.switch_id;
  sw.asked_at = c.asked_at > -ProgramPlayer::kInfinity ? c.asked_at : c.time;
  sw.asked_order = c.asked_order;
  if (c.list_on && !c.list_key.empty()) sw.output_lists.push_back(OutputList{c.list_key, c.list_outputs});
  return sw;
}
}  // namespace

void ProgramPlayer::queue_command(QueuedCommand command) {
  // After every command of an equal time, so equal times keep their arrival order. Two moments
  // reckoned apart (a round's end on the play clock, a client's play at now plus the lead) can
  // differ by rounding alone: the later arrival takes the moment of the one already queued, else
  // rounding would decide which of the two plays wins.
  auto at = std::upper_bound(queue.begin(), queue.end(), command.time + kSameMoment,
                             [](double t, const QueuedCommand& c) { return t < c.time; });
  if (at != queue.begin() && std::prev(at)->time > command.time) command.time = std::prev(at)->time;
  // A request placed again (a switch that waited behind a play) keeps its place before a pause or
  // resume of its moment asked after it, as it would have on time. Not before a play: what it waits
  // behind stays ahead of it. The schedule's switch has no place among the client's requests: it was
  // asked at its moment, and an operator's pause or resume asked since then is the later one.
  const bool scheduled = command.type == CommandType::arm_switch && command.waits_behind_play &&
                         command.asked_order == 0 && command.asked_at > -kInfinity;
  auto turned_later = [&](const QueuedCommand& q) {
    if ((q.type != CommandType::pause && q.type != CommandType::resume) || q.asked_order == 0 ||
        std::fabs(q.time - command.time) > kSameMoment)
      return false;
    return scheduled ? q.time - std::max(command_lead, 0.0) >= command.asked_at - kSameMoment
                     : q.asked_order > command.asked_order;
  };
  if (command.asked_order > 0 || scheduled)
    while (at != queue.begin() && turned_later(*std::prev(at))) --at;
  queue.insert(at, std::move(command));
  change_counter += 1;
}

void ProgramPlayer::queue_commands(std::vector<QueuedCommand> commands) {
  if (commands.empty()) return;
  auto by_time = [](const QueuedCommand& a, const QueuedCommand& b) { return a.time < b.time; };
  // A merge keeps what queue_command gives one by one: at equal times the queue's own commands first,
  // then the new ones in their order, and a moment a rounding before a queued one takes its moment.
  for (QueuedCommand& c : commands) {
    auto at = std::upper_bound(queue.begin(), queue.end(), c.time + kSameMoment,
                               [](double t, const QueuedCommand& q) { return t < q.time; });
    if (at != queue.begin() && std::prev(at)->time > c.time) c.time = std::prev(at)->time;
  }
  if (!std::is_sorted(commands.begin(), commands.end(), by_time))
    std::stable_sort(commands.begin(), commands.end(), by_time);
  change_counter += commands.size();
  if (queue.empty() || !(commands.front().time < queue.back().time)) {
    std::move(commands.begin(), commands.end(), std::back_inserter(queue));
    return;
  }
  std::deque<QueuedCommand> merged;
  std::merge(std::make_move_iterator(queue.begin()), std::make_move_iterator(queue.end()),
             std::make_move_iterator(commands.begin()), std::make_move_iterator(commands.end()),
             std::back_inserter(merged), by_time);
  queue = std::move(merged);
}

bool ProgramPlayer::submit_command(QueuedCommand command, double now, std::string& error) {
  if (command.type == CommandType::play && !command.by_layers && !(command.asked_at > -kInfinity)) {
    command.asked_at = now;
    command.asked_order = next_request_order();
  }
  // An operator's pause or resume is ordered with the plays, for what a stack's leader passes on.
  if ((command.type == CommandType::pause || command.type == CommandType::resume) && !command.from_leader)
    command.asked_order = next_request_order();
  if (command_lead <= 0) {
    // A late frame can leave a play the layers or the schedule queued for a moment already past: on
    // time it would have begun before this one, which replaces it.
    if (command.type == CommandType::play) drop_course_due(now + kSameMoment, true);
    return apply_command(command, now, error);
  }
  command.time = now + command_lead;
  queue_command(std::move(command));
  return true;
}

bool ProgramPlayer::apply_command(const QueuedCommand& command, double now, std::string& error) {
  note_turned(command, now);
  switch (command.type) {
    case CommandType::play: {
      if (!command.by_layers) {
        client_play_at = std::max(client_play_at, now);
        note_play_asked(command.asked_at > -kInfinity ? command.asked_at : now, command.asked_order);
        // What a pause held back of the layers' own course (a play, a switch behind one, the fade
        // that ends a clip) was due before this play, which replaces it: the resume that comes with
        // the play must not let it in after.
        drop_course_due(now - kSameMoment, false);
        // The next round of a stack, the item after it or a hand-over queued ahead follow the pass
        // this play replaces: the new pass queues its own.
        queue.erase(std::remove_if(queue.begin(), queue.end(),
                                   [](const QueuedCommand& c) {
                                     return c.by_layers && c.type == CommandType::play && c.state.kind != TargetKind::clip;
                                   }),
                    queue.end());
        // An after switch still waiting behind a queued play was asked for the pass this play
        // replaces, as the armed one below is; one asked since the play waits for what it starts.
        drop_waiting_switches_asked_before(command.asked_at > -kInfinity ? command.asked_at : now, command.asked_order);
        if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
      }
      if (paused) resume(now);
      pending_switch.reset();
      play_applied_at = std::max(play_applied_at, now);
      start_play_state(command.state, command.has_transition ? &command.transition : nullptr, play_clock(now), now);
      group = command.group;
      previous_group.clear();
      if (!command.by_layers) idle_pause_at = -kInfinity;
      if (command.by_layers && now <= idle_pause_at + kSameMoment) pause(idle_pause_at);
      return true;
    }
    case CommandType::pause:
      pause(now);
      return true;
    case CommandType::resume:
      idle_pause_at = -kInfinity;
      if (paused) {
        resume(now);
        // A switch armed before the pause landed is placed anew too: a play the pause held back,
        // now due before the switch's moment, would discard it, so the switch waits behind it.
        if (pending_switch) {
          PendingSwitch armed = std::move(*pending_switch);
          pending_switch.reset();
          place_switch(std::move(armed), now, now);
        }
        place_waiting_switches(now);
      }
      return true;
    case CommandType::stop:
      // A clip its stack's leader ends by stopping is over, as when the stack ends it early: the
      // after switch armed on it takes over (a paused clip's switch stops with it). What the layer
      // plays instead by then (that switch, carried out as the leader stopped) is not the clip.
      if (command.by_layers) {
        if (!paused && carry_out_switch(now)) return true;
        if (!shown() || shown()->kind != TargetKind::clip) return true;
      }
      // A stop of the show's own course (one playlist at a time, asked with a next playlist that an
      // after switch asked since has replaced) has no place among the client's requests: the pass a
      // play or switch asked after it began stays.
      if (!command.by_layers && command.asked_order == 0 && command.led_by_order > 0 &&
          play_asked_order >= command.led_by_order)
        return true;
      if (paused)
        drop_held_switches(command.by_layers && command.asked_order > 0 ? command.asked_at
                           : command_lead > 0                            ? command.time - command_lead
                                                                          : now,
                           command.by_layers ? command.asked_order : 0);
      // So with a play of the layers' own course the pause held back, due before the stop (another
      // layer's hand-over): on time it would have started and the stop ended it, so it must not come
      // in once the stop has ended the pause.
      if (paused && !command.by_layers) drop_course_due(now - kSameMoment, false);
      // An after switch asked before the stop and still waiting behind a play the layers queued (the
      // stack's next round) was for the pass the stop ends: armed after it, it would start the layer
      // again on its own.
      if (!command.by_layers && command.asked_order > 0)
        drop_waiting_switches_asked_before(command.asked_at, command.asked_order);
      // The next round the layers queued for the stack it stops, or that round's clip here, goes
      // with it: a switch asked after the stop would otherwise wait behind a play that never comes.
      if (const PlayState* s = shown())
        drop_stack_course(s->playlist, s->item.group,
                          command.asked_order > 0 ? command.asked_order : command.led_by_order);
      // A stop after a fade lands later than its lead: what was asked after it is what it asked.
      if (command_lead > 0)
        bring_forward_waiting_switches(command.asked_at > -kInfinity ? command.asked_at : command.time - command_lead,
                                       now);
      // A stopped playlist has not ended by itself, and its group is cancelled on this layer.
      commit_group();
      stop_all(now);
      idle_pause_at = -kInfinity;
      return true;
    case CommandType::black:
      // The layers fade a stack's clip out as its stack lets it go; what took the layer since (an
      // after switch carried out at the clip's end, in the same late tick) is not the clip.
      if (command.by_layers && (!shown() || shown()->kind != TargetKind::clip)) return true;
      commit_group();
      fade_to_black(command.fade_seconds, now);
      return true;
    case CommandType::next:
      return apply_next(now, error, command.has_transition ? &command.transition : nullptr);
    case CommandType::previous:
      return apply_previous(now, error, command.has_transition ? &command.transition : nullptr);
    case CommandType::resume_point: {
      PlayState state;
      bool exact = false;
      if (!check_resume_point(command.resume_point, state, exact, error)) return false;
      if (paused) resume(now);
      pending_switch.reset();
      const double c = play_clock(now);
      start_play_state(std::move(state), nullptr, c, -1.0);
      // The very item of the point was found: it continues where it was.
      const JsonValue& elapsed = command.resume_point.get("elapsed");
      if (exact && current) {
        double e = elapsed.kind == JsonKind::number && elapsed.number > 0 ? elapsed.number : 0.0;
        current->start = c - e;
        current->start_engine -= e;
      }
      if (command.resume_point.get("state").as_string() == "paused") pause(now);
      const JsonValue& g = command.resume_point.get("group");
      if (g.kind == JsonKind::string) {
        group = g.text;
        previous_group.clear();
      }
      return true;
    }
    case CommandType::arm_switch: {
      QueuedCommand at_once;
      if (switch_at_once(command, at_once, error)) {
        // Carried out, the switch is the client's (or the schedule's) play, as at its clip's end, also
        // when its arming waited behind a play of the layers: the plays and stack clips that land with
        // it are set against it by when it was asked.
        at_once.by_layers = false;
        return at_once.type != CommandType::arm_switch && apply_command(at_once, now, error);
      }
      place_switch(switch_of(command), now, now);
      return true;
    }
    case CommandType::output_list:
      set_output_list(command.list_key, command.list_outputs, command.list_on);
      return true;
    case CommandType::end_outputs:
      apply_end_outputs(command, now);
      change_counter += 1;
      return true;
  }
  return false;
}

bool ProgramPlayer::switch_at_once(const QueuedCommand& armed, QueuedCommand& out, std::string& error) const {
  if (current || incoming) return false;
  if (plays_waiting && plays_waiting->first == queue.size()) {
    if (plays_waiting->second > 0) return false;
  } else {
    for (const QueuedCommand& c : queue)
      if (c.type == CommandType::play) return false;
  }
  // Armed while the layer played, but it has stopped by the switch's moment: no end is left to wait
  // for, so the switch is carried out now, as it would have been had it been taken now.
  return switch_command(armed, out, error);
}

bool ProgramPlayer::switch_command(const QueuedCommand& armed, QueuedCommand& out, std::string& error) const {
  out = armed;
  if (armed.target.kind == TargetKind::stop) {
    out.type = CommandType::stop;
  } else if (armed.target.kind == TargetKind::black) {
    out.type = CommandType::black;
    out.fade_seconds = armed.has_transition && armed.transition.fade ? armed.transition.seconds : 0.0;
  } else {
    std::string why;
    if (!switch_target_state(armed.target, out.state, why)) {
      error = armed.switch_id.empty() ? why : "Scheduled switch " + armed.switch_id + ": " + why;
      return true;  // nothing to carry out
    }
    out.type = CommandType::play;
    if (armed.list_on) out.state.output_lists.push_back(OutputList{armed.list_key, armed.list_outputs});
  }
  return true;
}

void ProgramPlayer::pause(double now) {
  if (!current && !incoming && !paused) idle_pause_at = now;
  if ((current || incoming) && !paused) {
    paused = true;
    paused_at = now;
    // What this layer's own course had queued keeps its place on the layer's stopped clock; what
    // the layers queue while it stands (another layer's hand-over, a next group) keeps its time. A
    // stack's clip keeps its leader's time: the leader's own assignments move it when it stands.
    for (QueuedCommand& c : queue)
      c.before_pause = layers_course(c) && c.state.assigned_start < 0 && c.time >= now - kSameMoment;
    // A follower re-anchors to where its leader stood when it paused.
    if (!kept_positions.empty()) rebase_positions(kept_positions);
  }
  kept_positions.clear();
}

void ProgramPlayer::resume(double now) {
  kept_positions.clear();
  if (paused) {
    clock_offset += now - paused_at;
    paused = false;
    delay_layers_plays(paused_at, now - paused_at);
  }
}

void ProgramPlayer::drop_held_switches(double stop_asked, uint64_t stop_order) {
  // A switch the pause held back behind a play of the layers was for the pass the stop ends: the
  // stop replaces it, and ending the pause must not let it in after. One asked after the stop is
  // the later request and stays.
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               return c.type == CommandType::arm_switch && c.by_layers && c.waits_behind_play &&
                                      (c.asked_at < stop_asked || (stop_order > 0 && c.asked_at <= stop_asked &&
                                                                   c.asked_order < stop_order));
                             }),
              queue.end());
}

bool ProgramPlayer::held_by_pause(const QueuedCommand& c) const {
  // A leader's stop passed on that no operator asked (the show's own course ended the leader's
  // layer, one playlist at a time) is the layers' end of the clip: the pause holds it as well.
  const bool course_stop = c.type == CommandType::stop && c.by_layers && c.asked_order == 0;
  return paused && (layers_course(c) || course_stop);
}

bool ProgramPlayer::layers_course(const QueuedCommand& c) {
  return c.by_layers &&
         (c.type == CommandType::play || c.type == CommandType::arm_switch || c.type == CommandType::black);
}

void ProgramPlayer::delay_layers_plays(double from, double by) {
  // The show's time stood still while paused: what the layers queued for after the pause moment
  // comes that much later, as the item it follows ends that much later.
  if (std::none_of(queue.begin(), queue.end(), [](const QueuedCommand& c) { return c.before_pause; })) return;
  std::vector<QueuedCommand> delayed;
  std::deque<QueuedCommand> kept;
  for (QueuedCommand& c : queue) {
    if (c.before_pause && c.time >= from - kSameMoment) {
      c.before_pause = false;
      c.time += by;
      delayed.push_back(std::move(c));
    } else {
      kept.push_back(std::move(c));
    }
  }
  queue = std::move(kept);
  queue_commands(std::move(delayed));
}

void ProgramPlayer::fade_to_black(double seconds, double now) {
  if ((!current && !incoming) || !(seconds > 0)) {
    stop_all(now);
    return;
  }
  if (paused) resume(now);  // a fade to black always runs on a running clock
  note_end_after_fade = false;
  if (!continue_fade(to_black, black_start, black_length, now - clock_offset, seconds)) return;
  to_black = true;
}

bool ProgramPlayer::continue_fade(bool running, double& start, double& length, double at, double seconds) {
  // A fade that already runs is not started over from full light: the new one goes on from the
  // darkness reached and reaches black `seconds` after `at`.
  double level = 1.0;
  if (running) level = length > 0 ? std::clamp(1.0 - (at - start) / length, 0.0, 1.0) : 0.0;
  if (level <= 0) return false;  // black already
  length = seconds / level;
  start = at - (1.0 - level) * length;
  return true;
}

bool ProgramPlayer::has_queued_play() const {
  for (const QueuedCommand& c : queue)
    if (c.type == CommandType::play || c.type == CommandType::resume_point) return true;
  return false;
}

// ---- Transport requests ----

namespace {
QueuedCommand command_of(CommandType type) {
  QueuedCommand c;
  c.type = type;
  return c;
}
}  // namespace

void ProgramPlayer::request_pause(double now) {
  std::string scratch;
  submit_command(command_of(CommandType::pause), now, scratch);
}

void ProgramPlayer::request_resume(double now) {
  std::string scratch;
  submit_command(command_of(CommandType::resume), now, scratch);
}

void ProgramPlayer::request_stop(double now) {
  QueuedCommand c = command_of(CommandType::stop);
  // Placed among the client's requests: an after switch asked before it in the same frame is replaced.
  c.asked_at = now;
  c.asked_order = next_request_order();
  std::string scratch;
  submit_command(std::move(c), now, scratch);
}

void ProgramPlayer::request_course_stop(double now) { request_course_stop(now, now); }

void ProgramPlayer::request_course_stop(double at, double now, const std::string& hand_over_from) {
  QueuedCommand c = command_of(CommandType::stop);
  c.asked_at = at;
  c.ends_for_hand_over = hand_over_from;
  // Without a place of its own it still falls between the client's requests: the passes begun by
  // those asked before it go with it, one asked after it stays.
  c.led_by_order = requests ? *requests + 1 : 0;
  submit_for(std::move(c), at, now);
}

void ProgramPlayer::request_black(double seconds, double now) { request_black(seconds, now, now); }

void ProgramPlayer::request_black(double seconds, double at, double now, const std::string& hand_over_from) {
  QueuedCommand c = command_of(CommandType::black);
  c.fade_seconds = seconds;
  c.ends_for_hand_over = hand_over_from;
  submit_for(std::move(c), at, now);
}

void ProgramPlayer::submit_for(QueuedCommand command, double at, double now) {
  // The layers ask for the moment a playlist they queued ahead starts: with no command lead the
  // request still waits for that moment instead of landing in this frame.
  if (command_lead <= 0 && at > now) {
    command.time = at;
    queue_command(std::move(command));
    return;
  }
  std::string scratch;
  submit_command(std::move(command), at, scratch);
}

void ProgramPlayer::request_layers_black(double seconds, double now) {
  QueuedCommand c = command_of(CommandType::black);
  c.fade_seconds = seconds;
  c.by_layers = true;
  std::string scratch;
  // A fade to black runs on a running clock: on a paused layer it waits for the resume.
  if (!paused) {
    submit_command(std::move(c), now, scratch);
    return;
  }
  c.time = now + std::max(command_lead, 0.0);
  queue_command(std::move(c));
}

void ProgramPlayer::request_stop_after(double delay, double now, const std::string& hand_over_from) {
  if (!(delay > 0)) {
    request_stop(now);
    return;
  }
  QueuedCommand c = command_of(CommandType::stop);
  c.time = now + std::max(delay, command_lead);
  c.asked_at = now;
  c.ends_for_hand_over = hand_over_from;
  queue_command(std::move(c));
}

void ProgramPlayer::request_leader_stop(double delay, double now, double asked_at, uint64_t asked_order) {
  QueuedCommand c = command_of(CommandType::stop);
  c.by_layers = true;
  c.time = now + std::max(delay, command_lead);
  // The client's stop of the leader, passed on: an after request asked on the clip after that stop
  // is the later command and stays, carried out once the stop has emptied the layer.
  c.asked_at = asked_at;
  c.asked_order = asked_order;
  std::string scratch;
  if (c.time <= now) {
    apply_command(c, now, scratch);
    return;
  }
  queue_command(std::move(c));
}

void ProgramPlayer::request_black_at(double at, double seconds, double now) {
  // The leader's fade is the layers' doing on this clip layer, not its operator's: a pause landing
  // before it holds it until the resume, and what replaced the clip by then is not faded.
  if (now + 0.001 >= at) {
    request_layers_black(seconds, now);
    return;
  }
  QueuedCommand c = command_of(CommandType::black);
  c.time = at;
  c.fade_seconds = seconds;
  c.by_layers = true;
  queue_command(std::move(c));
}

bool ProgramPlayer::request_next(double now, std::string& error, const Transition* transition) {
  if (!current && !incoming && queue.empty()) {
    error = "Nothing is playing";
    return false;
  }
  QueuedCommand c = command_of(CommandType::next);
  if (transition) {
    c.has_transition = true;
    c.transition = *transition;
  }
  return submit_command(std::move(c), now, error);
}

bool ProgramPlayer::request_previous(double now, std::string& error, const Transition* transition) {
  if (!current && !incoming && queue.empty()) {
    error = "Nothing is playing";
    return false;
  }
  QueuedCommand c = command_of(CommandType::previous);
  if (transition) {
    c.has_transition = true;
    c.transition = *transition;
  }
  return submit_command(std::move(c), now, error);
}

bool ProgramPlayer::request_play_clip(const std::string& playlist_id, const std::string& item_id,
                                      const Transition* transition, double now, std::string& error) {
  PlayState state;
  if (!start_requested_clip(playlist_id, item_id, state, error)) return false;
  QueuedCommand c = command_of(CommandType::play);
  c.has_transition = true;
  c.transition = transition ? *transition : transition_for(state);
  c.group = state.group;
  c.state = std::move(state);
  return submit_command(std::move(c), now, error);
}

void ProgramPlayer::arm_pending(const PlayTarget& target, When when, const Transition* transition, double now,
                                const std::string& switch_group) {
  PendingSwitch sw;
  sw.target = target;
  sw.when = when;
  sw.has_transition = transition != nullptr;
  if (transition) sw.transition = *transition;
  sw.armed_at = play_clock(now);
  sw.asked_at = now;
  sw.asked_order = next_request_order();
  sw.group = switch_group;
  // A scheduled switch that a late frame has not armed yet was due before this request: on time it
  // would have been armed first and then replaced by this one.
  drop_schedule_armings_due(now);
  // The client's own play still within the command lead is waited for whatever its moment.
  place_switch(std::move(sw), now, now + std::max(command_lead, 0.0));
}

namespace {

QueuedCommand arming_of(const PendingSwitch& sw, double at) {
  QueuedCommand c = command_of(CommandType::arm_switch);
  c.time = at;
  c.waits_behind_play = true;
  c.target = sw.target;
  c.when = sw.when;
  c.has_transition = sw.has_transition;
  c.transition = sw.transition;
  c.group = sw.group;
  c.switch_id = sw.switch_id;
  c.asked_at = sw.asked_at;
  c.asked_order = sw.asked_order;
  if (!sw.output_lists.empty()) {
    c.list_on = true;
    c.list_key = sw.output_lists.front().key;
    c.list_outputs = sw.output_lists.front().outputs;
  }
  return c;
}
}  // namespace

void ProgramPlayer::place_switch(PendingSwitch sw, double now, double on_its_way) {
  // A request asked since this one replaced it: this one is never armed after it. A late tick can
  // step through this one's arming only once the later one is armed, or waits behind the same play.
  auto asked_later = [&](double at, uint64_t order) {
    return at > sw.asked_at || (at == sw.asked_at && sw.asked_order > 0 && order > sw.asked_order);
  };
  if (pending_switch && asked_later(pending_switch->asked_at, pending_switch->asked_order)) return;
  // A play due before the switch's moment would discard a switch armed now: the arming waits
  // behind it, so the switch is carried out over what that play starts. A play due later leaves the
  // pass that plays to end with the switch. With nothing playing there is no pass: every queued
  // play comes first.
  sw.armed_at = play_clock(now);
  const bool playing = current || incoming;
  const bool plays_queued = plays_waiting && plays_waiting->first == queue.size() ? plays_waiting->second > 0 : true;
  // The switch is what follows the playlist that plays, whoever asked for it: a hand-over from it
  // that the layers queued before gives way, as it would never have been queued after it.
  const PlayState* s = shown();
  // So is one from the playlist whose stack's clip plays here, to this layer.
  // A switch taken before the playlist's end (after its clip) ends the pass the hand-over was for:
  // that playlist no longer runs out then, so its hand-over goes whenever it was due.
  if (plays_queued && s && (s->kind == TargetKind::playlist || s->kind == TargetKind::clip))
    withdraw_hand_over(s->playlist, s->kind == TargetKind::playlist ? kInfinity : switch_moment(sw, now));
  double last_play = -kInfinity;
  bool behind_layers = false;
  if (plays_queued) {
    const double by = playing ? std::max(on_its_way, switch_moment(sw, now)) + kSameMoment : kInfinity;
    for (const QueuedCommand& c : queue) {
      if (c.time > by) break;  // the queue is in time order
      if (c.type == CommandType::play) {
        last_play = c.time;
        behind_layers = c.by_layers;
      }
    }
  }
  // A stop asked before the switch and still within its lead ends the pass the switch would wait
  // for: the arming waits behind it and finds the layer as the stop leaves it.
  for (const QueuedCommand& c : queue) {
    if (c.time > on_its_way + kSameMoment) break;
    const bool ends = c.type == CommandType::stop || (c.type == CommandType::black && !(c.fade_seconds > 0));
    if (ends && c.time >= last_play) {
      last_play = c.time;
      behind_layers = c.by_layers;
    }
  }
  if (last_play > -kInfinity) {
    QueuedCommand arming = arming_of(sw, std::max(on_its_way, last_play));
    for (const QueuedCommand& c : queue) {
      if (c.time > arming.time + kSameMoment) break;  // the queue is in time order
      if (c.type == CommandType::arm_switch && c.waits_behind_play && asked_later(c.asked_at, c.asked_order)) return;
    }
    arming.by_layers = behind_layers;  // a pause that holds the play holds the switch behind it
    queue_command(std::move(arming));
    switches_may_wait = true;
    // Waiting or not, the switch is what follows the playlist that plays: other layers' hand-overs
    // from it give way now, not once a play they queued has taken the layer.
    armed_serial += 1;
    return;
  }
  // A switch asked earlier and still waiting behind a queued play is replaced by this one, as the
  // armed one is: else it would be armed later and take the place of the later request. (Queued
  // itself, this one waits behind a play at least as late and is armed after it.)
  drop_waiting_switches_asked_before(sw.asked_at, sw.asked_order);
  pending_switch = std::move(sw);
  change_counter += 1;
  armed_serial += 1;
}

void ProgramPlayer::place_waiting_switches(double now) {
  // While paused, the pass had no end and every queued play held the switches back; the pass has an
  // end again, so each is placed anew as if asked now.
  auto waits = [](const QueuedCommand& c) { return c.type == CommandType::arm_switch && c.waits_behind_play; };
  std::vector<QueuedCommand> waiting;
  std::copy_if(queue.begin(), queue.end(), std::back_inserter(waiting), waits);
  if (waiting.empty()) return;
  queue.erase(std::remove_if(queue.begin(), queue.end(), waits), queue.end());
  change_counter += 1;
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
  // Never before it was asked: a late tick steps through moments before the request, and a stop
  // landing ahead of it must still be seen as on its way.
  for (const QueuedCommand& c : waiting)
    place_switch(switch_of(c), now, std::max(now, c.asked_at) + std::max(command_lead, 0.0));
}

void ProgramPlayer::set_clip_ends_with_stack(bool on) {
  const bool marked = on && !clip_ends_with_stack;
  clip_ends_with_stack = on;
  // The clip no longer ends by itself: a switch armed for its end (asked, or armed over it, before
  // the layer was marked) waits behind the next play queued already, as it would if asked now.
  if (!marked || !pending_switch) return;
  for (const QueuedCommand& c : queue)
    if (c.type == CommandType::play) {
      hold_switch_behind(c.time);
      break;
    }
}

void ProgramPlayer::hold_switch_behind(double at) {
  if (!pending_switch || (!current && !incoming)) return;
  // The moment in engine time does not depend on `now`.
  if (at > switch_moment(*pending_switch, 0.0) + kSameMoment) return;
  QueuedCommand c = arming_of(*pending_switch, at);
  c.by_layers = true;  // behind a play the layers queued
  pending_switch.reset();
  queue_command(std::move(c));  // after the play of the same time
  switches_may_wait = true;
}

bool ProgramPlayer::carry_out_switch(double now) {
  if (!pending_switch) return false;
  // The clip's end is the switch's moment: the switch takes over from it now, with its own
  // transition, and a play queued for later (the stack's next pass) comes after it.
  const QueuedCommand armed = arming_of(*pending_switch, now);
  pending_switch.reset();
  change_counter += 1;
  QueuedCommand c;
  std::string error;
  const bool taken = switch_command(armed, c, error) && c.type != CommandType::arm_switch;
  if (taken && c.type == CommandType::play && !c.has_transition) {
    c.has_transition = true;
    c.transition = transition_for(c.state);
  }
  if (taken && apply_command(c, now, error)) return true;
  if (!error.empty()) messages.push_back(error);
  return false;  // nothing takes over: the clip ends as any other
}

double ProgramPlayer::switch_moment(const PendingSwitch& sw, double now) const {
  const PlayState* s = shown();
  if (!s) return -kInfinity;
  // A paused pass has no end: every play queued while it stands comes before the switch.
  if (paused) return kInfinity;
  // A pass already fading out to its end is over when the fade is, whatever its item's length: the
  // switch takes over only then (see run_until), so what the layers queued for that moment comes
  // first or is held off by it. A fade to black begun earlier and reaching black sooner ends it then.
  if (std::isfinite(stop_at)) return now + (std::min(stop_at, black_start + black_length) - play_clock(now));
  double end = item_end_for(*s, &sw);
  if (sw.when == When::after_playlist) end = playlist_end_for(*s, sw, end);
  if (!std::isfinite(end)) return end;
  return now + (end - play_clock(now));
}

double ProgramPlayer::playlist_end_for(const PlayState& from, const PendingSwitch& sw, double end) const {
  // Each further crossfaded loop starts its crossfade before the last one ends.
  auto loops_left = [](const PlayState& s) {
    const double x = s.item.loop_xfade > 0 && !s.item.pingpong ? std::min(0.5 * s.loop_length, s.item.loop_xfade) : 0.0;
    return double(s.loop_count - s.loop_number) * (s.loop_length - x);
  };
  if (from.kind == TargetKind::clip) {
    const bool more = from.crossfade_loops && from.loop_count > 0 && from.loop_number < from.loop_count;
    return more ? end + loops_left(from) : end;
  }
  PlayState s = from;
  const Playlist* pl = find_playlist(program, s.playlist);
  const size_t items = pl ? pl->items.size() : 0;
  for (size_t walked = 0; walked <= items; ++walked) {
    if (s.item.loops == 0) return end;
    // The playlist runs out after the last of its item's crossfaded loops, also where that item ends it.
    if (s.crossfade_loops && s.loop_count > 0) end += loops_left(s);
    if (at_playlist_end(s)) return end;
    if (s.crossfade_loops && s.loop_count == 0) return kInfinity;
    const bool stack_goes_on = !s.item.group.empty() && stack_ends(program, s.playlist, s.item.group);
    if (!stack_goes_on && s.item.end != ItemEnd::go_on) return kInfinity;  // the playlist stops there
    PlayState next;
    if (!advance(s, next)) return end;
    const Transition t = transition_for(next);
    next.start = end - (t.fade && t.seconds > 0 ? std::min({t.seconds, s.loop_length, next.loop_length}) : 0.0);
    end = item_end_for(next, &sw);
    s = std::move(next);
  }
  return kInfinity;
}

bool ProgramPlayer::request_switch(const PlayTarget& target, When when, const Transition* transition, double now,
                                   std::string& error, const std::string& switch_group) {
  bool busy = current || incoming;
  for (const QueuedCommand& c : queue)
    if (c.type == CommandType::play) busy = true;

  if (target.kind == TargetKind::stop) {
    request_stop(now);  // a stop is always immediate
    return true;
  }
  if (target.kind == TargetKind::black) {
    if (when == When::now || !busy)
      request_black(transition && transition->fade ? transition->seconds : 0.0, now);
    else
      arm_pending(target, when, transition, now, "");
    return true;
  }
  PlayState state;
  if (!start_target(target, state, error)) return false;
  if (busy && when != When::now) {
    // Resolved again when it is carried out.
    arm_pending(target, when, transition, now, switch_group);
    return true;
  }
  QueuedCommand c = command_of(CommandType::play);
  c.has_transition = true;
  c.transition = transition ? *transition : transition_for(state);
  c.state = std::move(state);
  c.group = switch_group;
  return submit_command(std::move(c), now, error);
}

const QueuedCommand* ProgramPlayer::waiting_switch() const {
  // Of several, the last is the one that will be armed.
  const QueuedCommand* waiting = nullptr;
  for (const QueuedCommand& c : queue)
    if (c.type == CommandType::arm_switch && c.waits_behind_play) waiting = &c;
  return waiting;
}

bool ProgramPlayer::switch_over_playlist(double now, std::string& playlist, double& at) const {
  const PlayState* s = shown();
  if (!s || s->kind != TargetKind::playlist) return false;
  const QueuedCommand* waiting = waiting_switch();
  if (!pending_switch && !waiting) return false;
  playlist = s->playlist;
  at = switch_moment(pending_switch ? *pending_switch : switch_of(*waiting), now);
  return true;
}
