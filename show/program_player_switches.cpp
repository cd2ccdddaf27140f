// After switches: armed over what plays, placed behind the plays queued before them, and carried
// out at the clip's or the playlist's end.
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {
constexpr double kSameMoment = 1e-6;  // seconds: closer moments are one moment in the queue
}  // namespace

void ProgramPlayer::arm_pending(const PlayTarget& target, When when, const Transition* transition, double now,
                                const std::string& switch_group) {
  PendingSwitch sw;
  sw.target = target;
  sw.when = when;
  sw.has_transition = transition != nullptr;
  if (transition) sw.transition = *transition;
  sw.armed_at = play_clock(now);
  sw.asked_at = now;
  sw.asked_clock = sw.armed_at;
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
  QueuedCommand c;
  c.type = CommandType::arm_switch;
  c.time = at;
  c.waits_behind_play = true;
  c.target = sw.target;
  c.when = sw.when;
  c.has_transition = sw.has_transition;
  c.transition = sw.transition;
  c.group = sw.group;
  c.switch_id = sw.switch_id;
  c.asked_at = sw.asked_at;
  c.asked_clock = sw.asked_clock;
  c.asked_order = sw.asked_order;
  c.queued_at = sw.queued_at;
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
  sw.armed_time = now;
  if (!(sw.asked_clock > -kInfinity)) sw.asked_clock = sw.armed_at;  // the schedule's, asked at its moment
  const bool playing = current || incoming;
  const bool plays_queued = plays_waiting && plays_waiting->first == queue.size() ? plays_waiting->second > 0 : true;
  // The switch is what follows the playlist that plays, whoever asked for it: a hand-over from it
  // that the layers queued before gives way, as it would never have been queued after it.
  const PlayState* s = shown();
  // So is one from the playlist whose stack's clip plays here, to this layer.
  // A switch taken before the playlist's end (after its clip) ends the pass the hand-over was for:
  // that playlist no longer runs out then, so its hand-over goes whenever it was due.
  // Over a clip the playlist runs out all the same, and its hand-over to another layer still comes:
  // the end one playlist at a time queued here for it stays. The hand-over here goes whenever it is
  // due: one due after the clip's end would replace the switch carried out there, and none is
  // queued once the switch is asked.
  // One due before the switch was asked came in first on time, and the switch follows what it brings:
  // only a late frame still finds it queued here.
  if (plays_queued && s && (s->kind == TargetKind::playlist || s->kind == TargetKind::clip))
    withdraw_hand_over(s->playlist, kInfinity, sw.asked_at - kSameMoment, s->kind == TargetKind::playlist);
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
  // One asked only after the moment a late tick steps to is not placed there: it stays queued for its
  // own moment, and holds the layer up to it as it did behind the play.
  auto waits = [&](const QueuedCommand& c) {
    return c.type == CommandType::arm_switch && c.waits_behind_play && !(c.asked_at > now + kSameMoment);
  };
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

void ProgramPlayer::set_clip_ends_with_stack(bool on, double now) {
  const bool marked = on && !clip_ends_with_stack;
  // Its own end may lie seconds back: a switch after it takes over from this moment, not from the
  // past, where what it starts could already be over.
  if (clip_ends_with_stack && !on)
    for (std::optional<PlayState>* slot : {&current, &incoming})
      if (*slot && (*slot)->kind == TargetKind::clip) (*slot)->let_go_at = play_clock(now);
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

void ProgramPlayer::keep_switch_asked_after(double at, double now) {
  if (!pending_switch || pending_switch->asked_at <= at + kSameMoment) return;
  QueuedCommand c = arming_of(*pending_switch, std::max(now, pending_switch->asked_at + std::max(command_lead, 0.0)));
  pending_switch.reset();
  queue_command(std::move(c));
  switches_may_wait = true;
}

bool ProgramPlayer::carry_out_switch(double now) {
  if (!pending_switch) return false;
  // The clip's end is the switch's moment: the switch takes over from it now, with its own
  // transition, and a play queued for later (the stack's next pass) comes after it.
  const QueuedCommand armed = arming_of(*pending_switch, now);
  const double asked_at = pending_switch->asked_at;
  const double queued_at = pending_switch->queued_at;
  std::optional<PendingSwitch> carried = std::move(pending_switch);
  pending_switch.reset();
  change_counter += 1;
  QueuedCommand c;
  std::string error;
  const bool taken = switch_command(armed, c, error) && c.type != CommandType::arm_switch;
  if (taken && c.type == CommandType::play && !c.has_transition) {
    c.has_transition = true;
    c.transition = transition_for(c.state);
  }
  const PlayState* was = shown();
  SwitchFollowed followed{was ? target_of(*was) : PlayTarget{}, was ? was->playlist : std::string(),
                          was ? was->item.id : std::string(), now, -1, asked_at, queued_at};
  if (taken && apply_command(c, now, error)) {
    followed.began = shown() ? shown()->serial : -1;
    switch_followed = std::move(followed);
    switch_carried = std::move(carried);
    return true;
  }
  if (!error.empty()) messages.push_back(error);
  return false;  // nothing takes over: the clip ends as any other
}

bool ProgramPlayer::followed_by_switch_since(double at, PlayTarget& target, std::string& playlist,
                                             std::string& item) const {
  const PlayState* s = shown();
  if (!s || s->serial != switch_followed.began || switch_followed.at < at - kSameMoment ||
      switch_followed.playlist.empty())
    return false;
  target = switch_followed.target;
  playlist = switch_followed.playlist;
  item = switch_followed.item;
  return true;
}

bool ProgramPlayer::course_took_off(const std::string& playlist, double& began, double& emptied) const {
  if (shown() || course_took_off_playlist.empty() || course_took_off_playlist != playlist ||
      course_emptied_at != emptied_at)
    return false;
  began = course_took_off_began;
  emptied = emptied_at;
  return true;
}

void ProgramPlayer::note_course_took_off(bool of_course) {
  const PlayState* s = shown();
  const bool took = of_course && s && s->kind == TargetKind::playlist;
  course_took_off_playlist = took ? s->playlist : std::string();
  course_took_off_began = took ? s->start_engine : -kInfinity;
}

bool ProgramPlayer::shown_from_switch(double& took, double& asked) const {
  const PlayState* s = shown();
  if (!s || switch_followed.began < 0 || s->serial != switch_followed.began) return false;
  took = switch_followed.at;
  asked = std::isfinite(switch_followed.queued_at) ? std::min(switch_followed.asked_at, switch_followed.queued_at)
                                                   : switch_followed.asked_at;
  return true;
}

double ProgramPlayer::switch_moment(const PendingSwitch& sw, double now, PlayState* ending,
                                   double* ending_in) const {
  const PlayState* s = shown();
  if (ending_in) *ending_in = -kInfinity;
  if (!s) return -kInfinity;
  if (ending) *ending = *s;
  // A paused pass has no end: every play queued while it stands comes before the switch.
  if (paused) return kInfinity;
  // A pass already fading out to its end is over when the fade is, whatever its item's length: the
  // switch takes over only then (see run_until), so what the layers queued for that moment comes
  // first or is held off by it. A fade to black begun earlier and reaching black sooner ends it then.
  if (std::isfinite(stop_at)) return now + (std::min(stop_at, black_start + black_length) - play_clock(now));
  // The switch the follow-on carries out over the item coming in is due at that item's end: a play
  // the layers queued before it (a stack's clip) is held off or waited behind as on time.
  PlayState next;
  const bool follows_next = after_clip_follows_next_item(*s, sw, &next);
  // A stack's next pass has no round end yet: the engine's is that of the round going out. Read as the
  // next pass's (a late tick arming the switch before the layer stepped into that pass), it put the
  // switch before a clip the layers queued for later, which then took the layer and the switch with it.
  double end = item_end_for(follows_next ? next : *s, &sw, !follows_next);
  // Armed after the item was over, with its playlist gone on by itself: the switch follows the item
  // that plays by then.
  PlayState on = *s;
  for (int i = 0; i < 64 && !follows_next && sw.when == When::after_clip && goes_on_before(on, sw.armed_at); ++i) {
    Transition fade;
    if (!goes_on_by_itself(on, next, fade)) break;
    const double in = fade.fade ? std::min({std::max(fade.seconds, 0.0), on.loop_length, next.loop_length}) : 0.0;
    next.start = end - in;
    if (ending_in) *ending_in = in > 0 ? end : -kInfinity;
    on = std::move(next);
    end = item_end_for(on, &sw);
  }
  if (ending) *ending = follows_next ? next : on;
  if (sw.when == When::after_playlist) end = playlist_end_for(*s, sw, end, ending, ending_in);
  if (!std::isfinite(end)) return end;
  return now + (end - play_clock(now));
}

double ProgramPlayer::playlist_end_for(const PlayState& from, const PendingSwitch& sw, double end,
                                       PlayState* ending, double* ending_in) const {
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
    const double in = t.fade && t.seconds > 0 ? std::min({t.seconds, s.loop_length, next.loop_length}) : 0.0;
    next.start = end - in;
    // Faded in, it has come in where the one before it ends.
    if (ending_in) *ending_in = in > 0 ? end : -kInfinity;
    end = item_end_for(next, &sw);
    s = std::move(next);
    if (ending) *ending = s;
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
  QueuedCommand c;
  c.type = CommandType::play;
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

bool ProgramPlayer::armed_switch_due(double now, PlayTarget& target, double& at) const {
  const QueuedCommand* waiting = waiting_switch();
  if (!shown() || (!pending_switch && !waiting)) return false;
  const PendingSwitch sw = pending_switch ? *pending_switch : switch_of(*waiting);
  target = sw.target;
  at = switch_due(sw, now);
  return true;
}

double ProgramPlayer::switch_due(const PendingSwitch& sw, double now) const {
  PlayState ending;
  double ending_in = -kInfinity;
  const double at = switch_moment(sw, now, &ending, &ending_in);
  // A crossfade brings what the switch starts in before the pass it follows is over, as run_until
  // begins it: never before it was asked, nor over a pass still fading in. A pass fading out to its
  // end (or asked only after it was over) is followed by a cut.
  PlayState next;
  std::string error;
  if (!std::isfinite(at) || paused || std::isfinite(stop_at) || ending.loop_length <= 0 ||
      !switch_target_state(sw.target, next, error))
    return at;
  const Transition fade = sw.has_transition ? sw.transition : transition_for(next);
  if (!fade.fade || !(fade.seconds > 0)) return at;
  const double end = play_clock(now) + (at - now);
  if (end <= sw.armed_at) return at;
  double from = end - std::min({fade.seconds, ending.loop_length, next.loop_length});
  from = std::max(from, sw.asked_clock);
  from = std::max(from, ending.serial == shown()->serial ? came_in(ending, end) : ending_in);
  return std::min(at, now + (from - play_clock(now)));
}

bool ProgramPlayer::queued_switch_due(const QueuedCommand& c, double now, double& at) const {
  if (c.type != CommandType::arm_switch || !shown() || c.time < now) return false;
  PendingSwitch sw = switch_of(c);
  sw.armed_at = play_clock(now) + (c.time - now);
  sw.armed_time = c.time;
  if (!(sw.asked_clock > -kInfinity)) sw.asked_clock = sw.armed_at;
  at = std::max(switch_due(sw, now), c.time);
  return std::isfinite(at);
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
