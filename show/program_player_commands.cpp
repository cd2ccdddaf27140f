// The command queue, what each command does when it applies, and the requests that queue them.
// After switches are placed and carried out in program_player_switches.cpp.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {
constexpr double kSameMoment = 1e-6;  // seconds: closer moments are one moment in the queue
}  // namespace

PendingSwitch switch_of(const QueuedCommand& c) {
  PendingSwitch sw;
  sw.target = c.target;
  sw.when = c.when;
  sw.has_transition = c.has_transition;
  sw.transition = c.transition;
  sw.group = c.group;
  sw.switch_id = c.switch_id;
  sw.asked_at = c.asked_at > -ProgramPlayer::kInfinity ? c.asked_at : c.time;
  sw.asked_clock = c.asked_clock;
  sw.asked_order = c.asked_order;
  sw.queued_at = c.queued_at;
  if (c.list_on && !c.list_key.empty()) sw.output_lists.push_back(OutputList{c.list_key, c.list_outputs});
  return sw;
}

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
  if (command.type == CommandType::play && !command.by_layers && !(command.queued_at > -kInfinity))
    command.queued_at = now;
  // An operator's pause or resume is ordered with the plays, for what a stack's leader passes on.
  if ((command.type == CommandType::pause || command.type == CommandType::resume) && !command.from_leader)
    command.asked_order = next_request_order();
  if (command_lead <= 0) {
    // A late frame can leave a play the layers or the schedule queued for a moment already past: on
    // time it would have begun before this one, which replaces it. So would a switch of the schedule
    // armed then: this play discards it, where arming it after would let it follow this play.
    if (command.type == CommandType::play) {
      drop_course_due(now + kSameMoment, true);
      drop_schedule_armings_due(now);
    }
    // So with a stop: a hand-over a late tick found after the layers stepped queued its play for a
    // moment already past, to come in with the next step. On time it had begun and this stop ended it.
    if (command.type == CommandType::stop && !command.by_layers) drop_course_due(now + kSameMoment, false);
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
        play_queued_at = command.queued_at > -kInfinity ? command.queued_at : now;
        schedule_play_queued_at = command.asked_order == 0 ? command.queued_at : -kInfinity;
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
      if (command.by_layers) layers_pass_decided_at = std::max(layers_pass_decided_at, command.pass_decided_at);
      if (paused) resume(now);
      pending_switch.reset();
      const double played_before = play_applied_at;
      play_applied_at = std::max(play_applied_at, now);
      // The next round of a stack (or its clip) that the layers bring while the layer fades to black
      // fades on: the fade ends that playlist, and its own course does not bring it back. Not a fade
      // for a clip its stack let go: the stack taking the layer back brings a clip that plays its round.
      // Nor a clip's own fade out at its end (its leader's end fade passed on): it ends that round's
      // pass only, and the next round's clip plays its own. Nor a fade asked before the play that
      // brought the leader back to full light (the leader's fade, passed on): that play is the later one.
      // Nor a playlist's own fade out at its end that the layers start whole again (a next playlist of
      // another one, a group): on time that start came as a hand-over ahead of the end, and a late
      // frame that found it due inside the fade is the same start.
      const bool own_clip_end = note_end_after_fade && command.state.kind == TargetKind::clip;
      const bool started_whole = note_end_after_fade && command.pass_decided_at > -kInfinity;
      const bool leader_lit = command.state.kind == TargetKind::clip && fade_asked_from() < command.leader_lit_at;
      const bool fades_on = command.by_layers && command.handed_from.empty() && to_black && !black_of_let_go &&
                            !own_clip_end && !started_whole && !leader_lit && shown() &&
                            shown()->playlist == command.state.playlist;
      const double faded_from = black_start, fade_length = black_length;
      const bool of_course = black_of_course;
      // A late tick carries out an after switch at the end it finds, which can lie before the switch
      // was asked. A start of the show's own course due between that end and the asking stood on the
      // layer when it was asked, on time: the switch follows that start instead of going with it. So
      // too when the switch's pass already ran out there and nothing has stood on the layer since.
      std::optional<PendingSwitch> follows_start;
      // What the switch began stands while its target goes on item by item with no play since.
      PlayTarget shown_target;
      const bool pass_goes_on = switch_carried && played_before <= switch_followed.at + kSameMoment &&
                                current_target(shown_target) && shown_target.kind == switch_carried->target.kind &&
                                shown_target.id == switch_carried->target.id;
      const bool switch_stands =
          switch_followed.began >= 0 &&
          (shown() ? shown()->serial == switch_followed.began || pass_goes_on : emptied_of == switch_followed.began);
      // So does a hand-over decided in the very tick the switch was asked in, after it was carried out
      // back at an end before the asking: on time that hand-over began ahead, before the asking.
      const bool handed_at_asking = !command.handed_from.empty() &&
                                    switch_followed.at < switch_followed.asked_at - kSameMoment &&
                                    command.pass_decided_at <= switch_followed.asked_at + kSameMoment;
      if (command.by_layers && command.pass_decided_at > -kInfinity && switch_carried && switch_stands &&
          (switch_followed.asked_at > now + kSameMoment || handed_at_asking))
        follows_start = switch_carried;
      start_play_state(command.state, command.has_transition ? &command.transition : nullptr, play_clock(now), now);
      if (command.by_layers && command.pass_decided_at > -kInfinity) {
        layers_started = command.state.playlist;
        layers_started_at = now;
      }
      // A round's clip of such a start on its leader is part of that start; another pass's is not.
      if (command.by_layers && command.state.kind == TargetKind::clip) {
        layers_started = command.leader_started_at > -kInfinity ? command.state.playlist : "";
        layers_started_at = command.leader_started_at;
      }
      if (fades_on) {
        to_black = true;
        black_of_course = of_course;
        black_start = faded_from;
        black_length = fade_length;
      }
      group = command.group;
      previous_group.clear();
      if (!command.by_layers) idle_pause_at = -kInfinity;
      if (command.by_layers && now <= idle_pause_at + kSameMoment) pause(idle_pause_at);
      if (follows_start) place_switch(std::move(*follows_start), now, now);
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
    case CommandType::stop: {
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
          asked_after_course_end(command))
        return true;
      if (ends_held_play_alone(command, now)) return true;
      if (spares_later_pass(command)) return true;
      // Nor does one for a moment a late frame carried the layer past end what the client's play began
      // after that moment: on time the stop came first. An after switch carried out since is no such
      // play: it followed the pass that stood then, which the stop ended with the switch armed on it
      // (the layers ask for no stop where that pass was of the playlist they start). Unless the switch
      // was asked after that moment too: on time it found the layer stopped and came in on its own.
      if (!command.by_layers && command.asked_order == 0 && command.led_by_order > 0 &&
          client_play_at > command.asked_at + kSameMoment &&
          !(shown() && shown()->serial == switch_followed.began &&
            switch_followed.asked_at <= command.asked_at + kSameMoment))
        return true;
      // One asked after that stop was queued ahead: the after switch the client asked since follows
      // the playlist it ends, as after the client's own stop. So does the schedule's, set since the
      // stop was decided (as it was set, not at its moment): it has no place among the client's requests.
      // A paused layer too: the stop ends the pause as well, and what the operator asked after it stays.
      if (!command.by_layers && command.asked_order == 0 && command.led_by_order > 0 && pending_switch &&
          (pending_switch->asked_order >= command.led_by_order ||
           (pending_switch->asked_order == 0 && command.queued_at > -kInfinity &&
            std::min(pending_switch->asked_at, pending_switch->queued_at) >= command.queued_at - kSameMoment)) &&
          carry_out_switch(now))
        return true;
      // One playlist at a time's end for a start was decided ahead of its moment: a switch the client
      // asked since, held back by the pause behind another layer's hand-over, is the later command and
      // follows the stopped layer, as it follows the fade's dark one.
      const uint64_t asked_since_end =
          command.by_course && command.asked_order == 0 && !command.course_ends.empty() ? command.led_by_order : 0;
      // The client's stop is placed by when it was asked and its order, as a switch is: its moment
      // less the lead does not always come back to that time exactly, and a switch asked after it in
      // the same frame would go as one asked before.
      if (paused)
        drop_held_switches(command.asked_order > 0 && command.asked_at > -kInfinity ? command.asked_at
                           : command_lead > 0                                        ? command.time - command_lead
                                                                                      : now,
                           command.asked_order, asked_since_end);
      // So with a play of the layers' own course the pause held back, due before the stop (another
      // layer's hand-over): on time it would have started and the stop ended it, so it must not come
      // in once the stop has ended the pause.
      if (paused && !command.by_layers) drop_course_due(now - kSameMoment, false, asked_since_end);
      // An after switch asked before the stop and still waiting behind a play the layers queued (the
      // stack's next round) was for the pass the stop ends: armed after it, it would start the layer
      // again on its own.
      if (!command.by_layers && command.asked_order > 0)
        drop_waiting_switches_asked_before(command.asked_at, command.asked_order);
      // So for one playlist at a time's end of what the layer plays: a switch the client asked before
      // that start was decided followed the pass it ends. One asked since is the later command. (A
      // clip taking over from its playlist's other layers ends no pass of the client's.)
      if (command.by_course && command.asked_order == 0 && command.led_by_order > 0 && !command.course_ends.empty())
        drop_waiting_switches_ordered_before(command.led_by_order, command.course_moment);
      // The next round the layers queued for the stack it stops, or that round's clip here, goes
      // with it: a switch asked after the stop would otherwise wait behind a play that never comes.
      if (const PlayState* s = shown())
        drop_stack_course(s->playlist, s->item.group,
                          command.asked_order > 0 ? command.asked_order : command.led_by_order);
      // A stop after a fade lands later than its lead: what was asked after it is what it asked.
      if (command_lead > 0)
        bring_forward_waiting_switches(command.asked_at > -kInfinity ? command.asked_at : command.time - command_lead,
                                       now);
      // A late tick lands a stop of the show's own course after an after switch asked past its moment:
      // on time that switch found the layer stopped and came in then.
      if (command.by_course)
        keep_switch_asked_after(std::max(command.course_moment, command.time - std::max(command_lead, 0.0)), now);
      // A stopped playlist has not ended by itself, and its group is cancelled on this layer.
      note_course_took_off(command.by_course);
      commit_group();
      stop_all(now);
      course_emptied_at = emptied_at;
      idle_pause_at = -kInfinity;
      return true;
    }
    case CommandType::black:
      // The layers fade a stack's clip out as its stack lets it go; what took the layer since (an
      // after switch carried out at the clip's end, in the same late tick) is not the clip.
      if (command.by_layers && (!shown() || shown()->kind != TargetKind::clip)) return true;
      // Nor is a clip its stack brought since a fade for the clip it let go was decided (a pause held
      // that fade, and the stack took the layer back for a new round): that clip plays its round.
      if (command.ends_pass >= 0 && shown()->serial != command.ends_pass) return true;
      // One of the show's own course queued ahead leaves, as its stop does, the pass a play or switch
      // asked after it began: that pass is not what it was queued to end.
      if (command.by_course && command.led_by_order > 0 && asked_after_course_end(command)) return true;
      if (ends_held_play_alone(command, now)) return true;
      if (spares_later_pass(command)) return true;
      // Nor, as its stop, does one for a moment a late frame carried the layer past fade out what the
      // client's play began after that moment: on time the fade came first.
      if (command.by_course && command.asked_order == 0 && command.led_by_order > 0 &&
          client_play_at > command.course_moment + kSameMoment && !(shown() && shown()->serial == switch_followed.began))
        return true;
      commit_group();
      // A clip ending with its leader is not held up by the slower fade of its playlist's turn, nor back.
      if (!paused && keeps_running_black(command, to_black, black_start, black_length, now - clock_offset))
        return true;
      // As its stop: a switch the client asked before that start was decided, waiting behind the
      // stack's next round, followed the pass the fade ends; left, it came in on the dark layer.
      if (command.by_course && command.asked_order == 0 && command.led_by_order > 0 && !command.course_ends.empty())
        drop_waiting_switches_ordered_before(command.led_by_order, command.course_moment);
      // A play of the layers' own course the pause held back, due before the fade (another layer's
      // hand-over), came in as the fade ran the layer again and played on at full light: on time it
      // had begun and the fade ended it. A switch waiting behind it asked since is the later command.
      if (paused && !command.by_layers) drop_course_plays_due(now - kSameMoment);
      fade_to_black(command.fade_seconds, now);
      black_of_course = to_black && command.by_course;
      black_of_let_go = to_black && command.ends_pass >= 0;
      black_asked = command.asked_at > -kInfinity ? command.asked_at - clock_offset : kInfinity;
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
        at_once.queued_at = -kInfinity;  // an arming waits in the queue as no play
        if (at_once.type == CommandType::arm_switch || !apply_command(at_once, now, error)) return false;
        at_once_switch_at = now;
        return true;
      }
      place_switch(switch_of(command), now, now);
      return true;
    }
    case CommandType::output_list:
      set_output_list(command.list_key, command.list_outputs, command.list_on);
      return true;
    case CommandType::end_outputs:
      // As the show's own stop or fade, its end on some outputs leaves the pass a play asked after it
      // began: that pass is not what it was queued to end.
      if (command.by_course && command.led_by_order > 0 && asked_after_course_end(command)) return true;
      if (spares_later_pass(command)) return true;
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
    paused_on = shown() ? shown()->serial : -1;
    // What this layer's own course had queued keeps its place on the layer's stopped clock; what
    // the layers queue while it stands (another layer's hand-over, a next group) keeps its time, or
    // comes in at the resume when that time passed while the layer stood. A stack's clip keeps its
    // leader's time: the leader's own assignments move it when it stands.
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
    delay_layers_plays(paused_at, now - paused_at);
    clock_offset += now - paused_at;
    paused = false;
    resumed_at = now;
  }
}

void ProgramPlayer::drop_held_switches(double stop_asked, uint64_t stop_order, uint64_t kept_from_order) {
  // A switch the pause held back behind a play of the layers was for the pass the stop ends: the
  // stop replaces it, and ending the pause must not let it in after. One asked after the stop is
  // the later request and stays.
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               if (kept_from_order > 0 && c.asked_order >= kept_from_order) return false;
                               return c.type == CommandType::arm_switch && c.by_layers && c.waits_behind_play &&
                                      (c.asked_at < stop_asked || (stop_order > 0 && c.asked_at <= stop_asked &&
                                                                   c.asked_order < stop_order));
                             }),
              queue.end());
}

bool ProgramPlayer::held_by_pause(const QueuedCommand& c) const {
  // A leader's stop passed on that no operator asked (the show's own course ended the leader's
  // layer, one playlist at a time) is the layers' end of the clip: the pause holds it as well, with
  // the playlist the layers start on this layer, held back by it. A start elsewhere ends the clip
  // as it ends any paused layer: held, it stood beside that start with its leader gone.
  if (!paused) return false;
  if (layers_course(c)) return true;
  if (c.type != CommandType::stop || !c.by_layers || c.asked_order != 0) return false;
  return std::any_of(queue.begin(), queue.end(), [](const QueuedCommand& q) {
    return q.type == CommandType::play && q.by_layers && q.state.kind == TargetKind::playlist;
  });
}

bool ProgramPlayer::layers_course(const QueuedCommand& c) {
  return c.by_layers &&
         (c.type == CommandType::play || c.type == CommandType::arm_switch || c.type == CommandType::black);
}

void ProgramPlayer::delay_layers_plays(double from, double by) {
  // The show's time stood still while paused: what the layers queued for after the pause moment
  // comes that much later, as the item it follows ends that much later. What the pause held back of
  // the layer's own course keeps its place on the stopped clock too, no later than where the clock
  // stood: queued meanwhile (another layer's hand-over) or due before the pause in the late tick it
  // landed in, at its moment on the show's time it would begin before what the layer showed as it
  // stood, and skip what it opens with.
  auto held = [&](const QueuedCommand& c) {
    return !c.before_pause && held_by_pause(c) && layers_course(c) && c.state.assigned_start < 0 &&
           c.time < from + by - kSameMoment;
  };
  auto moves = [&](const QueuedCommand& c) { return (c.before_pause && c.time >= from - kSameMoment) || held(c); };
  if (std::none_of(queue.begin(), queue.end(), moves)) return;
  std::vector<QueuedCommand> delayed;
  std::deque<QueuedCommand> kept;
  for (QueuedCommand& c : queue) {
    if (moves(c)) {
      c.time = (c.before_pause ? c.time : std::min(c.time, from)) + by;
      c.before_pause = false;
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
  black_offset = clock_offset;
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

bool ProgramPlayer::has_queued_play() const { return has_queued_play_by(kInfinity); }

bool ProgramPlayer::has_queued_play_by(double at) const {
  for (const QueuedCommand& c : queue)
    if (c.type == CommandType::resume_point || (c.type == CommandType::play && c.time <= at)) return true;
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

void ProgramPlayer::request_course_stop(double at, double now, const std::string& handed_from,
                                        const std::string& ends, const std::string& serves, double decided) {
  QueuedCommand c = command_of(CommandType::stop);
  c.asked_at = at;
  c.course_ends = ends;
  c.serves_from = serves;
  c.course_moment = at;
  c.handed_from = handed_from;
  c.by_course = true;
  // Without a place of its own it still falls between the client's requests: the passes begun by
  // those asked before it go with it, one asked after it stays.
  c.led_by_order = requests ? *requests + 1 : 0;
  c.queued_at = decided;
  if (const auto& h = course_ends_before) place_course_end(c, h->at, h->order, h->asked_at);
  submit_for(std::move(c), at, now);
}

void ProgramPlayer::place_course_end(QueuedCommand& c, double at, uint64_t order, double asked_at) const {
  if (!c.by_course || c.asked_order != 0 || std::fabs(c.course_moment - at) >= kSameMoment) return;
  if (order == 0)
    c.queued_at = std::min(c.queued_at, asked_at);
  else if (c.led_by_order > order)
    c.led_by_order = order;
  // A fade to black replaces the switches asked before it: placed before this one, it counts as asked
  // no later than it, and the switch follows the fade. Found past its moment, the fade counted as
  // asked at that moment and took a switch asked a hair earlier, taken as asked with it.
  if (c.type == CommandType::black && asked_at > -kInfinity)
    c.asked_at = c.asked_at > -kInfinity ? std::min(c.asked_at, asked_at) : asked_at;
}

void ProgramPlayer::place_course_ends_before(double at, uint64_t order, double asked_at) {
  for (QueuedCommand& c : queue) place_course_end(c, at, order, asked_at);
}

void ProgramPlayer::hold_course_ends_before(double at, uint64_t order, double asked_at) {
  course_ends_before = CourseEndsPlace{at, order, asked_at};
}

void ProgramPlayer::request_black(double seconds, double now) {
  QueuedCommand c = command_of(CommandType::black);
  c.fade_seconds = seconds;
  submit_for(std::move(c), now, now);
}

void ProgramPlayer::request_black(double seconds, double at, double now, const std::string& handed_from,
                                  const std::string& ends, const std::string& serves, double decided) {
  QueuedCommand c = command_of(CommandType::black);
  c.fade_seconds = seconds;
  c.handed_from = handed_from;
  c.course_ends = ends;
  c.serves_from = serves;
  c.course_moment = at;
  // Queued ahead for a playlist's start: an after switch asked since it was decided is the later
  // command, also where the layers could queue it only later (a switch held a clip layer against it).
  if (at > now) c.asked_at = decided > -kInfinity ? std::min(now, decided) : now;
  c.by_course = true;
  c.led_by_order = requests ? *requests + 1 : 0;
  c.queued_at = decided;
  if (const auto& h = course_ends_before) place_course_end(c, h->at, h->order, h->asked_at);
  submit_for(std::move(c), at, now);
}

void ProgramPlayer::submit_for(QueuedCommand command, double at, double now) {
  // The layers ask for the moment a playlist they queued ahead starts: with no command lead the
  // request still waits for that moment instead of landing in this frame.
  // So does an end a late tick asks for a moment past, aimed at a pass the layers queued here for an
  // earlier moment that has not come in yet: landing at once, it found the layer empty, and the pass
  // came in after it and played on.
  const bool pass_to_come = command.by_course && !command.course_ends.empty() &&
                            std::any_of(queue.begin(), queue.end(), [&](const QueuedCommand& q) {
                              return q.type == CommandType::play && q.by_layers &&
                                     q.state.kind == TargetKind::playlist && q.state.playlist == command.course_ends &&
                                     q.time < at - kSameMoment;
                            });
  if (command_lead <= 0 && (at > now || pass_to_come)) {
    command.time = at;
    queue_command(std::move(command));
    return;
  }
  std::string scratch;
  submit_command(std::move(command), at, scratch);
}

void ProgramPlayer::request_layers_black(double seconds, double now, int64_t ends_pass) {
  QueuedCommand c = command_of(CommandType::black);
  c.fade_seconds = seconds;
  c.by_layers = true;
  c.ends_pass = ends_pass;
  // Decided now: a pause landing before it moves its moment on, and an after switch asked on the
  // clip in between is still the later command that follows the fade.
  c.asked_at = now;
  std::string scratch;
  // A fade to black runs on a running clock: on a paused layer it waits for the resume.
  if (!paused) {
    submit_command(std::move(c), now, scratch);
    return;
  }
  c.time = now + std::max(command_lead, 0.0);
  queue_command(std::move(c));
}

void ProgramPlayer::request_stop_after(double delay, double now, const std::string& handed_from, bool by_course,
                                       const std::string& ends, const std::string& serves) {
  if (!(delay > 0)) {
    request_stop(now);
    return;
  }
  QueuedCommand c = command_of(CommandType::stop);
  c.time = now + std::max(delay, command_lead);
  c.asked_at = now;
  c.handed_from = handed_from;
  c.by_course = by_course;
  if (by_course) {
    c.course_ends = ends;
    c.course_moment = now;
    c.serves_from = serves;
  }
  queue_command(std::move(c));
}

void ProgramPlayer::request_leader_stop(double delay, double now, double asked_at, uint64_t asked_order,
                                        const std::string& handed_from) {
  QueuedCommand c = command_of(CommandType::stop);
  c.by_layers = true;
  c.handed_from = handed_from;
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

void ProgramPlayer::request_black_at(double at, double seconds, double now, const std::string& handed_from) {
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
  // Passed on ahead of the leader's fade: an after switch asked on the clip since then is the later
  // command and follows the fade, as after the leader's stop passed on.
  c.asked_at = now;
  c.handed_from = handed_from;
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

bool ProgramPlayer::spares_later_pass(const QueuedCommand& command) const {
  // An end of the show's own course lands a command lead after its moment. What the layers began
  // here since (a next playlist's stack clip, a hand-over) of another playlist came after it: on
  // time the end landed first, on what it was for.
  const PlayState* s = shown();
  if (!command.by_course || command.course_ends.empty() || !s) return false;
  // Not a round or item of a pass that already stood there at the moment (an after switch carried out
  // before it): that pass plays on from before the end, which is for it.
  if (s->playlist != command.course_ends)
    return s->start_engine > command.course_moment + kSameMoment && client_play_at < s->start_engine - kSameMoment &&
           layers_started == s->playlist && layers_started_at > command.course_moment + kSameMoment;
  // So did the layers' start of that very playlist again (its own next one): the later start, as
  // another playlist's would be. A frame finding its end and the end's landing together spares it so.
  return layers_started == s->playlist && layers_started_at > command.course_moment + kSameMoment &&
         client_play_at < layers_started_at - kSameMoment;
}

bool ProgramPlayer::ends_held_play_alone(const QueuedCommand& command, double now) {
  // One playlist at a time aimed this end at a playlist the layers brought over a chain (another
  // layer's hand-over): the rule leaves a chain be. A pause held that playlist back, so the chain
  // still stands: the end takes back the playlist that never came in and leaves the chain paused,
  // with the switch asked after it. Run again to fade out, the layer let that playlist in at full
  // light and the switch went as one asked before the end.
  const PlayState* s = shown();
  if (!paused || command.by_layers || !command.by_course || command.course_ends.empty() || !s ||
      s->kind != TargetKind::chain)
    return false;
  const auto held = std::find_if(queue.begin(), queue.end(), [&](const QueuedCommand& c) {
    return c.type == CommandType::play && c.by_layers && c.state.kind == TargetKind::playlist &&
           c.state.playlist == command.course_ends && c.time <= now + kSameMoment;
  });
  if (held == queue.end()) return false;
  queue.erase(held);
  change_counter += 1;
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
  return true;
}

bool ProgramPlayer::asked_after_course_end(const QueuedCommand& command) const {
  if (play_asked_order >= command.led_by_order) return true;
  // The schedule's play has no place among the client's requests: it was asked as it was set, and
  // entered the queue by the frame after. Set once the end was decided, it is the later command, as a
  // client's play asked then.
  return command.queued_at > -kInfinity && schedule_play_queued_at >= command.queued_at - kSameMoment;
}
