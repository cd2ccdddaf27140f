// Stacks: the items of one playlist that play together on neighbouring layers. The engine carries
// requests from the leading layer to its followers as assignments; the players do the rest.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {
constexpr double kSameStart = 0.002;    // assignments this close in start time are the same
constexpr double kAnnounceAhead = 6.0;  // a coming stack is asked for this long ahead

std::string source_key(const PlayState& s) { return s.group.empty() ? s.item.group : s.group; }

bool same(const StackAssignment& a, const TakenAssignment& t) {
  return a.stack == t.stack && a.item == t.item && std::fabs(a.start - t.start) < kSameStart;
}
bool matches(const PlayState& s, double start, const StackAssignment& a) {
  return s.group == a.stack && s.item.id == a.item && std::fabs(start - a.start) < kSameStart;
}
double state_start(const PlayState& s) { return s.assigned_start >= 0 ? s.assigned_start : s.start_engine; }
// When a switch counts as asked against a stack played over its layer. The schedule's was asked as
// it was set, as one playlist at a time takes it: set before a hand-over was decided, though due after,
// it is no later request than that start's stack, whose clip takes the layer; it waits behind the clip.
template <class Switch>
double held_from(const Switch& s) {
  return s.asked_order == 0 && std::isfinite(s.queued_at) ? std::min(s.asked_at, s.queued_at) : s.asked_at;
}
}  // namespace

void ProgramPlayer::add_stack_request(const PlayState& state, double start, bool has_transition,
                                      const Transition& transition, std::vector<StackRequest>& list) const {
  if (state.item.group.empty() || state.kind == TargetKind::clip) return;  // a clip played on its own leads nothing
  const Playlist* pl = find_playlist(program, state.playlist);
  if (!pl) return;
  std::vector<int32_t> members = stack_members(program, *pl, state.item.group);
  if (members.size() < 2 || pl->items[size_t(members[0])].id != state.item.id) return;  // only the leader asks
  for (const StackRequest& r : list)
    if (r.stack == state.item.group && std::fabs(r.start - start) < 1e-6) return;
  StackRequest r;
  r.playlist = pl->id;
  r.stack = state.item.group;
  for (int32_t i : members) r.items.push_back(pl->items[size_t(i)].id);
  r.start = start;
  r.has_transition = has_transition;
  r.transition = transition;
  list.push_back(std::move(r));
}

std::vector<StackRequest> ProgramPlayer::stack_requests(double now) {
  std::vector<StackRequest> list;
  // Another playlist's stack of the same id coming in is not a new round of this one.
  if (current &&
      (!incoming || (incoming->playlist == current->playlist && incoming->item.group == current->item.group)))
    add_stack_request(*current, current->start_engine, false, Transition{}, list);
  const size_t from_current = list.size();
  if (incoming)
    add_stack_request(*incoming, incoming->start_engine, true,
                      Transition{true, crossfade_length, crossfade_over}, list);
  // A play the pause holds back starts only after the resume, so its stack is not asked for yet.
  // A play that another, queued after it for the same moment, replaces as it lands never leads its
  // stack: that one comes in over it, as an incoming play of another stack does above.
  // The queue is in time order, so only the commands of the same moment are looked at: a schedule
  // can fire thousands of plays into it at once.
  for (auto c = queue.begin(); c != queue.end(); ++c) {
    if (c->type != CommandType::play || held_by_pause(*c)) continue;
    auto later = std::next(c);
    for (; later != queue.end() && later->time <= c->time + 1e-6; ++later)
      if (later->type == CommandType::play && !held_by_pause(*later)) break;
    if (later != queue.end() && later->time <= c->time + 1e-6) continue;
    const size_t asked = list.size();
    add_stack_request(c->state, c->time, c->has_transition, c->transition, list);
    // The stack's own next round goes on from what the layer shows: no play of its own.
    const bool round = c->by_layers && c->handed_from.empty() && current && c->state.playlist == current->playlist;
    if (list.size() > asked) list.back().queued = !round;
  }
  if (current && !incoming && !std::isfinite(stop_at) && !paused) {
    const FollowOn fo = follow_on(*current);
    const double u = item_end(*current);
    if (!fo.ends && std::isfinite(u)) {
      // As run_until brings it on: a stack's next pass not before this one has come in.
      double s = u - clamp_transition(*current, fo);
      if (current->kind != TargetKind::clip && !current->item.group.empty() &&
          current->serial == stack_round_pass && stack_ends(program, current->playlist, current->item.group))
        s = std::max(s, came_in(*current, u));
      if (s - play_clock(now) < kAnnounceAhead)
        add_stack_request(fo.next, s + clock_offset, fo.transition.fade, fo.transition, list);
    }
    // The stack's other clips end together with the leader's fade into what follows.
    if (from_current == 1 && fo.transition.fade && !fo.transition.over && fo.transition.seconds > 0)
      list.front().exit_fade = fo.transition.seconds;
  }
  return list;
}

void ProgramPlayer::take_stack_assignments(const std::vector<StackAssignment>& assignments, double now,
                                           double fade, bool include_requested, bool leader_paused,
                                           double let_go_at) {
  auto managed = [&](const PlayState& s) { return s.kind == TargetKind::clip && (!s.requested || include_requested); };
  auto leader_lit_at = [](const StackAssignment& a) {
    return !a.leader_fades && std::isfinite(a.played_at) ? a.played_at : -kInfinity;
  };

  // 1. Queued clips whose assignment went away, and those queued ahead of a switch asked once their
  // stack played: that switch holds the layer against them (see switch_holds_layer).
  // The switch waiting behind a queued play, read before clips leave the queue.
  const QueuedCommand* waiting = waiting_switch();
  const bool waits = waiting && !paused && (current || incoming);
  const double waiting_time = waits ? waiting->time : 0.0, waiting_asked_at = waits ? held_from(*waiting) : 0.0;
  const uint64_t waiting_order = waits ? waiting->asked_order : 0;
  auto held_until = [&](const StackAssignment& a) {
    double until = waits && asked_since(waiting_asked_at, waiting_order, a.played_at, a.played_order)
                       ? waiting_time + kSameStart
                       : -kInfinity;
    // So for one armed: placed over an item whose next one was already fading in (a late frame), it
    // follows that next one, whose end can lie past a clip queued before the switch was asked.
    if (pending_switch && !paused && (current || incoming) &&
        asked_since(held_from(*pending_switch), pending_switch->asked_order, a.played_at, a.played_order))
      until = std::max(until, switch_moment(*pending_switch, now) + kSameStart);
    if (paused_switch_holds(a)) until = kInfinity;
    return until;
  };
  // A late tick can step to a moment before a play of the leader that landed at once (no command lead)
  // later in its frame: a round of the pass it replaces due before that play came in first on time,
  // and its clip stays queued until the play lands.
  // So does the clip of such a pass that plays, up to that play.
  auto before_leaders_play = [&](const PlayState& s, double at) {
    return std::any_of(assignments.begin(), assignments.end(), [&](const StackAssignment& a) {
      return a.playlist == s.playlist && a.stack == s.group && a.play_landed_at > now + kSameStart &&
             at < a.play_landed_at - kSameStart;
    });
  };
  auto goes = [&](const QueuedCommand& c) {
    for (const StackAssignment& a : assignments)
      if (matches(c.state, c.time, a)) {
        if (c.time > held_until(a)) return false;
        for (TakenAssignment& t : taken_assignments)
          if (same(a, t)) t.held = true;
        return true;
      }
    return !before_leaders_play(c.state, c.time);
  };
  size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               return c.type == CommandType::play && managed(c.state) && goes(c);
                             }),
              queue.end());
  if (queue.size() != before) {
    change_counter += 1;
    // The leader's pause or resume still on its way was for the clip that no longer comes: the
    // layer's own show stays as its operator left it.
    const PlayState* own = shown();
    if (!(own && managed(*own)))
      queue.erase(std::remove_if(queue.begin(), queue.end(), [](const QueuedCommand& c) { return c.from_leader; }),
                  queue.end());
    // A switch that waited behind such a clip no longer waits for it: it is armed over what plays.
    // While paused it stays held, and the resume places it.
    if (!paused && (current || incoming) && waiting_switch()) place_waiting_switches(now);
  }

  // 2. The playing clip that has lost its place.
  bool all_taken = true;
  bool new_one_due = false;
  for (const StackAssignment& a : assignments) {
    bool taken = false;
    for (const TakenAssignment& t : taken_assignments)
      if (same(a, t)) taken = true;
    if (!taken) all_taken = false;
    if (!taken && a.start <= now + kSameStart) new_one_due = true;
  }
  // A clip still fading into its next round counts as that round's: the leader leaving ends it now.
  auto end_if_lost = [&] {
    const PlayState* s = shown();
    if (!s || !managed(*s)) return;
    bool named = false;
    // Its own round keeps it, or one that has begun and finds it waiting (a paused clip); a pass
    // that lies ahead starts it again then, and the leader that ended before does not hold it.
    for (const StackAssignment& a : assignments)
      if (matches(*s, state_start(*s), a) ||
          (a.stack == s->group && a.item == s->item.id && a.start <= now + kSameStart))
        named = true;
    named = named || before_leaders_play(*s, now);
    if (!named) end_stack_clip(now, fade, include_requested, let_go_at);
  };
  if (all_taken) end_if_lost();

  // 3. and 4. Exit fades follow their assignments.
  for (std::optional<PlayState>* slot : {&current, &incoming}) {
    if (!*slot || (*slot)->kind != TargetKind::clip) continue;
    PlayState& s = **slot;
    for (const StackAssignment& a : assignments)
      if (matches(s, state_start(s), a)) {
        if (a.exit_fade != s.exit_fade) {
          s.exit_fade = a.exit_fade;
          change_counter += 1;
        }
        break;
      }
  }
  for (QueuedCommand& c : queue) {
    if (c.type != CommandType::play || c.state.kind != TargetKind::clip) continue;
    for (const StackAssignment& a : assignments)
      if (matches(c.state, state_start(c.state), a)) {
        c.state.exit_fade = a.exit_fade;
        c.leader_lit_at = leader_lit_at(a);
        c.leader_started_at = a.leader_started_at;
        break;
      }
  }

  // 5. Forget what is no longer assigned.
  taken_assignments.erase(std::remove_if(taken_assignments.begin(), taken_assignments.end(),
                                         [&](const TakenAssignment& t) {
                                           for (const StackAssignment& a : assignments)
                                             if (same(a, t)) return false;
                                           return true;
                                         }),
                          taken_assignments.end());

  // 6. Act on each new assignment once. One an after switch held back is the stack's again once that
  // switch is in or gone (one playlist at a time carried it out early, say), while it still lies
  // ahead: the switch holds only the rounds due by the moment it comes in.
  for (const StackAssignment& a : assignments) {
    size_t i = 0;
    while (i < taken_assignments.size() && !same(a, taken_assignments[i])) ++i;
    // A paused layer's switch still waits: what it held back stays held.
    if (i < taken_assignments.size() && !(taken_assignments[i].held && !paused && a.start > now + kSameStart)) continue;
    if (i == taken_assignments.size()) taken_assignments.push_back(TakenAssignment{a.stack, a.item, a.start, false, a.playlist});
    // Found while the layer stands paused, a round a switch asked once the stack played holds back: that
    // switch comes in only after the resume, later than any round due by then. One still ahead at the
    // resume is decided again there.
    if (!taken_assignments[i].held && paused_switch_holds(a)) {
      taken_assignments[i].held = true;
      continue;
    }
    // A round a late frame found already begun, on a layer the client has since given another
    // play: on time the clip would have come first and been replaced.
    // So is one that begins at the very moment of that play and is only found in a later frame:
    // on time it was queued ahead and the play, asked after it, won. In the play's own frame the
    // stack came after it (asked later, the played playlist's own next one, or a hand-over or next
    // item the layers only found then, though due a fade earlier) and takes the layer: a frame
    // earlier the play would have been replaced by the same clip.
    // An after switch taken at that moment is left to the rule of switch_holds_layer.
    if (!clip_may_take_layer(a, now)) {
      taken_assignments[i].held = switch_holds_layer(a.start, a.played_at, a.played_order, now);
      continue;
    }
    taken_assignments[i].held = false;
    QueuedCommand c;
    c.type = CommandType::play;
    std::string error;
    if (!start_clip(a.playlist, a.item, c.state, error)) {
      if (!error.empty()) messages.push_back(error);
      continue;
    }
    c.state.group = a.stack;
    c.state.assigned_start = a.start;
    c.state.exit_fade = a.exit_fade;
    c.time = a.start;
    c.has_transition = a.has_transition;
    c.transition = a.transition;
    c.group = a.stack;
    c.by_layers = true;
    c.led_by_order = a.played_order;
    c.leader_lit_at = leader_lit_at(a);
    c.leader_started_at = a.leader_started_at;
    const double at = c.time;
    queue_command(std::move(c));
    // On time this round was queued before the switch took the layer, and the switch waited behind
    // it: so it does here, still pending, rather than being ended in the frame it started.
    if (taken_switch && std::fabs(at - switch_taken_at) < kSameStart) {
      pending_switch = std::move(taken_switch);
      taken_switch.reset();
    }
    hold_switch_behind(at);
    // The play would start this layer while its leader stands paused on the item the clip joins:
    // the clip stands with it from its first frame.
    if (leader_paused && a.start <= now) {
      QueuedCommand hold;
      hold.type = CommandType::pause;
      hold.time = a.start;
      queue_command(std::move(hold));
    }
  }
  // New passes that lie ahead name no clip playing now: the clip that lost its place ends in this
  // tick, its next pass's clip queued already, not a tick later. A late tick would leave it to the
  // next frame, after a pause asked in this one had landed and held it.
  if (!all_taken && !new_one_due) end_if_lost();
}

bool ProgramPlayer::clip_may_take_layer(const StackAssignment& a, double now) const {
  const double stack_played_at = a.played_at;
  const uint64_t stack_played_order = a.played_order;
  const double stack_play_landed_at = a.play_landed_at;
  // Begun before the play landed, by however little: a late frame's play replaces it (a frame is
  // far longer than the tolerance that pairs round starts).
  if (a.start < client_play_at - 1e-6) return false;
  const bool at_switch = taken_switch && std::fabs(a.start - switch_taken_at) < kSameStart;
  // Found after the play's frame: a tick gone on from a next playlist counts as a later frame.
  const bool found_later = now > client_play_at + kSameStart || client_play_at <= landed_before_tick_went_on;
  if (!at_switch && a.start <= client_play_at + kSameStart && found_later) return false;
  // The play that began the stack's pass and this layer's play land together (asked in one late
  // frame, or within the command lead): the one asked later wins, as it would have a frame apart.
  const bool landed_together = std::fabs(a.start - client_play_at) < kSameStart &&
                               std::fabs(stack_play_landed_at - client_play_at) < kSameStart;
  if (!at_switch && landed_together &&
      (play_asked_at > stack_played_at ||
       (play_asked_at == stack_played_at && stack_played_order > 0 && play_asked_order > stack_played_order)))
    return false;
  // So with a client's play still queued to land with the clip: the later request wins. The queue is
  // in time order; only the clip's moment is looked at.
  auto c = std::lower_bound(queue.begin(), queue.end(), a.start - kSameStart,
                            [](const QueuedCommand& q, double t) { return q.time <= t; });
  for (; c != queue.end() && c->time < a.start + kSameStart; ++c)
    if (c->type == CommandType::play && !c->by_layers &&
        (c->asked_at > stack_played_at ||
         (c->asked_at == stack_played_at && stack_played_order > 0 && c->asked_order > stack_played_order)))
      return false;
  return !switch_holds_layer(a.start, stack_played_at, stack_played_order, now);
}

bool ProgramPlayer::stack_clip_takes_layer(const std::vector<StackAssignment>& assignments, double now) const {
  if (paused) return false;  // the clip waits for the resume, and what the layer shows stands
  for (const StackAssignment& a : assignments) {
    if (a.start > now + kSameStart) continue;
    const bool taken = std::any_of(taken_assignments.begin(), taken_assignments.end(),
                                   [&](const TakenAssignment& t) { return same(a, t); });
    PlayState clip;
    std::string error;
    if (!taken && clip_may_take_layer(a, now) &&
        start_clip(a.playlist, a.item, clip, error))
      return true;
  }
  return false;
}

void ProgramPlayer::follow_leader_pause(bool leader_paused, bool pass_on, double now, uint64_t changed_order) {
  const CommandType undone = leader_paused ? CommandType::resume : CommandType::pause;
  const size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) { return c.from_leader && c.type == undone; }),
              queue.end());
  if (queue.size() != before) change_counter += 1;
  if (!pass_on) return;
  // A pause or resume the operator asked on this clip layer after what turned the leader, landing
  // with what is passed on or later, is the later request: it decides, as a frame apart it would.
  const double lands = now + std::max(command_lead, 0.0);
  if (transport_at >= lands - 1e-6 && transport_order > changed_order) return;
  for (const QueuedCommand& c : queue)
    if ((c.type == CommandType::pause || c.type == CommandType::resume) && !c.from_leader &&
        c.time >= lands - 1e-6 && c.asked_order > changed_order)
      return;
  QueuedCommand c;
  c.type = leader_paused ? CommandType::pause : CommandType::resume;
  c.from_leader = true;
  std::string scratch;
  submit_command(std::move(c), now, scratch);
}

void ProgramPlayer::note_turned(const QueuedCommand& command, double now) {
  if ((command.type == CommandType::resume && command.from_leader) ||
      (command.type == CommandType::black && command.by_course))
    resumed_unturned = resumed_unturned || paused;
  else if (command.type == CommandType::pause || command.type == CommandType::resume ||
           command.type == CommandType::stop || (command.type == CommandType::play && !command.by_layers))
    resumed_unturned = false;
  if ((command.type == CommandType::pause || command.type == CommandType::resume) && !command.from_leader) {
    turned_order = transport_order = command.asked_order;
    transport_at = now;
  } else if (command.type == CommandType::play && !command.by_layers) {
    turned_order = command.asked_order;
  }
}

bool ProgramPlayer::paused_by(double at, uint64_t* order) const {
  bool p = paused, stopped = false;
  if (order) *order = turned_order;
  for (const QueuedCommand& c : queue) {
    if (c.time > at) break;  // the queue is in time order
    // What this layer takes over as another stack's clip is not for the stack it leads.
    if (c.from_leader) continue;
    const bool turns = c.type == CommandType::pause || c.type == CommandType::resume ||
                       (c.type == CommandType::play && !c.by_layers);
    if (turns && order) *order = c.asked_order;
    // A pause landing on the layer a stop has emptied before it holds nothing: the leader stands
    // stopped, and its clips end with that stop rather than stand paused.
    if (c.type == CommandType::stop) stopped = true;
    if (c.type == CommandType::play) stopped = false;
    if (c.type == CommandType::pause)
      p = !stopped;
    else if (turns || stopped)
      p = false;
  }
  return p;
}

bool ProgramPlayer::course_ends_pause_by(double at) const {
  if (!paused) return false;
  for (const QueuedCommand& c : queue) {
    if (c.time > at) break;  // the queue is in time order
    if (c.from_leader) continue;
    const bool ends = c.type == CommandType::stop || (c.type == CommandType::black && !c.by_layers);
    if (ends && c.by_course) return true;
    // The operator's own pause, resume, play, stop or fade to black comes first: that is a turn.
    if (ends || c.type == CommandType::pause || c.type == CommandType::resume ||
        (c.type == CommandType::play && !c.by_layers))
      return false;
  }
  return false;
}

double ProgramPlayer::last_play_asked_at(double by) const {
  // A playlist the layers started whole here begins a pass as new as a client's play asked then.
  double at = std::max(play_asked_at, layers_pass_decided_at);
  for (const QueuedCommand& c : queue) {
    if (c.time > by + kSameStart) break;  // the queue is in time order
    if (c.type == CommandType::play && !c.by_layers) at = std::max(at, c.asked_at > -kInfinity ? c.asked_at : c.time);
    if (c.type == CommandType::play && c.by_layers) at = std::max(at, c.pass_decided_at);
  }
  return at;
}

bool ProgramPlayer::fades_over(double at) const {
  // A play the client asked or the layers handed over lights the layer again; the layers' own
  // next round fades on.
  bool fades = to_black;
  for (const QueuedCommand& c : queue) {
    if (c.time > at + kSameStart) break;  // the queue is in time order
    if (c.type == CommandType::black) fades = true;
    if (c.type == CommandType::play && (!c.by_layers || !c.handed_from.empty())) fades = false;
  }
  return fades;
}

double ProgramPlayer::layers_started_at_by(const std::string& playlist, double by) const {
  double at = layers_started == playlist && client_play_at < layers_started_at - kSameStart ? layers_started_at
                                                                                            : -kInfinity;
  for (const QueuedCommand& c : queue) {
    if (c.time > by + kSameStart) break;  // the queue is in time order
    if (c.type != CommandType::play || (c.by_layers && c.pass_decided_at == -kInfinity)) continue;
    at = c.by_layers && c.state.playlist == playlist ? c.time : -kInfinity;
  }
  return at;
}

uint64_t ProgramPlayer::last_play_asked_order(double by) const {
  uint64_t order = play_asked_order;
  double client = play_asked_at;
  for (const QueuedCommand& c : queue) {
    if (c.time > by + kSameStart) break;
    if (c.type == CommandType::play && !c.by_layers) {
      order = std::max(order, c.asked_order);
      client = std::max(client, c.asked_at > -kInfinity ? c.asked_at : c.time);
    }
  }
  // The layers' own start, the later one, has no place among the client's requests.
  return last_play_asked_at(by) > client ? 0 : order;
}

void ProgramPlayer::drop_waiting_switches_asked_before(double at, uint64_t order) {
  drop_waiting_switches([&](const QueuedCommand& c) { return !asked_since(c.asked_at, c.asked_order, at, order); });
}

void ProgramPlayer::drop_waiting_switches_ordered_before(uint64_t order, double moment) {
  // The schedule's switches take no place among the client's requests. A late tick decides a start
  // after the frame's requests were taken: one asked after the start's moment is still the later one.
  drop_waiting_switches([&](const QueuedCommand& c) {
    return c.asked_order > 0 && c.asked_order < order && c.asked_at <= moment;
  });
}

void ProgramPlayer::drop_waiting_switches(const std::function<bool(const QueuedCommand&)>& goes) {
  // A long schedule places a switch at every firing: the queue is only walked while one may wait.
  if (!switches_may_wait) return;
  bool left = false;
  const size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               if (c.type != CommandType::arm_switch || !c.waits_behind_play) return false;
                               if (goes(c)) return true;
                               left = true;
                               return false;
                             }),
              queue.end());
  switches_may_wait = left;
  if (queue.size() == before) return;
  change_counter += 1;
  // Its count of the plays still queued no longer holds (see withdraw_hand_over).
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
}

bool ProgramPlayer::switch_takes_layer_by(const std::string& from, double at, double now) const {
  if (taken_switch && switch_over == from && switch_clip_end >= at - kSameStart) return true;
  // The clip ended before its playlist does and the switch took over then: it is what follows that
  // playlist here, as it was while it waited for the clip's end, so the playlist's end does not
  // bring its next one over it. A play started here since (another pass's clip, the client's play)
  // has replaced the switch.
  if (taken_switch && switch_over == from && switch_taken_at <= at + kSameStart &&
      play_applied_at <= switch_taken_at + kSameStart)
    return true;
  const PlayState* s = shown();
  return pending_switch && s && s->playlist == from && switch_moment(*pending_switch, now) <= at + kSameStart;
}

void ProgramPlayer::note_play_asked(double at, uint64_t order) {
  play_asked_at = std::max(play_asked_at, at);
  play_asked_order = std::max(play_asked_order, order);
}

bool ProgramPlayer::asked_since(double at, uint64_t order, double other, uint64_t other_order) {
  if (at == other && order > 0 && other_order > 0) return order > other_order;
  return at >= other;
}

bool ProgramPlayer::paused_switch_holds(const StackAssignment& a) const {
  // Paused on the stack's own clip, the layer has no end for the switch to follow until the resume:
  // a switch asked once the stack played comes in after every round due by then. (Another show
  // paused there is the stack's to take, which resumes it, and the switch waits behind its clip.)
  const PlayState* s = shown();
  if (!paused || !s || s->kind != TargetKind::clip || s->group != a.stack) return false;
  const QueuedCommand* w = waiting_switch();
  return (pending_switch &&
          asked_since(held_from(*pending_switch), pending_switch->asked_order, a.played_at, a.played_order)) ||
         (w && asked_since(held_from(*w), w->asked_order, a.played_at, a.played_order));
}

bool ProgramPlayer::frame_between(double from, double to) const {
  if (!std::isfinite(last_frame) || !(frame_seconds > 0) || !std::isfinite(frame_seconds)) return false;
  // A frame at the very moment may or may not have found what begins there (the two are reckoned
  // apart): only the frame after it surely did.
  const double first = last_frame + std::ceil((from - last_frame) / frame_seconds + 1e-6) * frame_seconds;
  return first < to - 1e-9;
}

bool ProgramPlayer::switch_holds_layer(double at, double stack_played_at, uint64_t stack_played_order,
                                       double now) const {
  // The later request wins: an after switch asked once the stack was already playing is carried
  // out when its clip ends, with its own transition, and the stack's rounds and passes due by then
  // leave this layer to it (else a stack whose round ends with the clip would put it back at every
  // round, for ever). A stack played after the switch was asked takes the layer, and the switch
  // waits behind its clip.
  // A pass the layers begin at the moment the switch took over (a playlist that is its own next,
  // started again in the same tick) is no later request than the switch. One they begin later (a
  // hand-over decided since) is, and takes the layer.
  if (taken_switch && at > switch_taken_at - kSameStart && at < switch_clip_end + kSameStart &&
      (asked_since(held_from(*taken_switch), taken_switch->asked_order, stack_played_at, stack_played_order) ||
       (stack_played_order == 0 && stack_played_at > switch_taken_at - kSameStart &&
        at < switch_taken_at + kSameStart)))
    return true;
  if (paused || (!current && !incoming)) return false;
  if (pending_switch)
    return asked_since(held_from(*pending_switch), pending_switch->asked_order, stack_played_at, stack_played_order) &&
           at <= switch_moment(*pending_switch, now) + kSameStart;
  const QueuedCommand* waiting = switches_may_wait ? waiting_switch() : nullptr;
  if (!waiting || !asked_since(held_from(*waiting), waiting->asked_order, stack_played_at, stack_played_order))
    return false;
  // A late tick's step to a moment before the switch was asked finds it waiting already: on time it
  // did not exist yet, and a frame between the round's moment and the asking gave the round the
  // layer. (A round due within the asking's own frame is still held.)
  if (now < held_from(*waiting) - kSameStart && frame_between(at, held_from(*waiting))) return false;
  // Waiting behind a play queued on the layer (its own stack's next round, a hand-over), the switch
  // holds the layer up to that play as it does armed: a clip queued for then is dropped (see
  // take_stack_assignments), so none takes the layer now either; else the layer's next round, queued
  // ahead, would give the layer to the stack for the rest of its round.
  if (at <= waiting->time + kSameStart) return true;
  // A late frame can find the switch waiting behind a round already due: armed over it in this very
  // frame, it is carried out no earlier than it was asked, so a clip due by then is held as well.
  if (waiting->time <= now + kSameStart) return at <= std::max(now, waiting->asked_at) + kSameStart;
  // So with one that waits for its command lead alone, the round it was placed behind in since: on
  // time it was armed as it was asked, over what plays now, and held the layer up to its moment.
  // Held only up to its lead, the stack's next round queued ahead kept the layer until the arming
  // took it back, and the end one playlist at a time asks for the start whose clip the switch holds
  // off came only then, after a pause asked with the request.
  for (const QueuedCommand& c : queue) {
    if (c.time > waiting->time + kSameStart) break;  // the queue is in time order
    if (c.type == CommandType::play) return false;
  }
  return at <= switch_moment(switch_of(*waiting), now) + kSameStart;
}

void ProgramPlayer::end_stack_clip(double now, double fade, bool include_requested, double let_go_at) {
  const PlayState* s = shown();
  if (!s || s->kind != TargetKind::clip || (s->requested && !include_requested)) return;
  // The clip ended where its leader left the stack, though a late frame finds that only now: the
  // switch armed on it takes over from there, as on time.
  double let_go = std::max(let_go_at, s->start_engine);
  // Let go while paused, it ended only as the layer ran again: a switch taking over from the let-go
  // moment would start its pass in the past, over the pause, and end it too soon.
  if (paused_at <= let_go && resumed_at > let_go) let_go = resumed_at;
  // Let go before a pause that a late frame landed first, it is found only after the resume: on time
  // the switch had taken over before the pause, which held it, so its pass skips the paused span.
  else if (let_go < paused_at && paused_at < resumed_at && now >= resumed_at) let_go += resumed_at - paused_at;
  const double ended_at = std::min(now, let_go);
  // A switch armed after the clip follows it when the stack ends it early; a paused clip has no
  // end until the resume, so its switch waits for that, also one still waiting behind a round.
  const bool switch_waits = std::any_of(queue.begin(), queue.end(),
                                        [](const QueuedCommand& c) { return c.type == CommandType::arm_switch; });
  if (paused && (pending_switch || switch_waits)) return;
  // So does one the client asked by now that is still within its command lead: asked before the stack
  // let the clip go, it is the earlier command, and a fade would take it with the clip. It takes over
  // as it lands. (One held behind a later round waits for that round, which takes the layer back.)
  const double lead = std::max(command_lead, 0.0);
  if (!pending_switch && std::any_of(queue.begin(), queue.end(), [&](const QueuedCommand& c) {
        return c.type == CommandType::arm_switch && c.asked_order > 0 && c.asked_at <= now &&
               c.time <= c.asked_at + lead + kSameStart;
      }))
    return;
  // One playlist at a time's fade runs on the clip already: a switch armed on it before that fade was
  // asked followed the pass the fade ends and goes with it, as at the fade's end (or at its stop).
  const double fade_from = fade_asked_from();
  if (pending_switch && to_black && black_of_course &&
      (pending_switch->armed_time < fade_from - 1e-6 ||
       (pending_switch->asked_order > 0 && pending_switch->asked_at < fade_from - 1e-6))) {
    pending_switch.reset();
    change_counter += 1;
  }
  if (carry_out_switch(ended_at)) return;
  bool black_queued = false, replaced = false;
  const double black_at = now + std::max(command_lead, 0.0);
  for (const QueuedCommand& c : queue) {
    // A fade the show's own course queued for a later moment (one playlist at a time ending the
    // layer where the next playlist starts, also the leader's such fade passed on ahead) does not
    // end the clip its stack lets go now.
    if (c.type == CommandType::black && c.time <= black_at) black_queued = true;
    // A clip queued to start before the fade would begin takes over by itself; the fade would
    // only end that one.
    if (c.type == CommandType::play && c.time <= black_at) replaced = true;
  }
  // A paused clip waits for the resume, also when its stack lets it go (its round over, its leader
  // moved on or taken by another stack): nothing the layers do of themselves resumes a layer the
  // operator paused, so its end is held for the resume, and a clip queued to take over comes in then
  // by itself. The operator's own stop, play or resume for the layer ends the pause, and so does the
  // operator's stop of its leader, which ends the stack: that is a stop for its clips.
  if (paused) {
    if (!black_queued && !replaced) request_layers_black(fade > 0 ? fade : 0.0, now, s->serial);
    return;
  }
  if (!to_black && !black_queued) {
    if (!(fade > 0))
      stop_all(now);
    else if (!replaced)
      request_layers_black(fade, now, s->serial);
  } else if (!(fade > 0)) {
    stop_all(now);
  } else if (to_black && !paused && black_start + black_length > play_clock(now) + fade) {
    // A longer fade running already (its leader's own end fade, passed on) ends with this one: the
    // clip does not outlast the leader's move.
    fade_to_black(fade, now);
  }
}

bool ProgramPlayer::end_clip_let_go_before_pause(double now, bool include_requested) {
  const PlayState* s = shown();
  if (!s || s->kind != TargetKind::clip || (s->requested && !include_requested)) return false;
  const bool switch_waits = std::any_of(queue.begin(), queue.end(),
                                        [](const QueuedCommand& c) { return c.type == CommandType::arm_switch; });
  // A switch over the clip took over at its end then: the paused clip's own way sorts that out.
  if (!paused || pending_switch || switch_waits) return false;
  const double pause_landed = paused_at;
  stop_all(now);
  idle_pause_at = pause_landed;
  return true;
}

bool ProgramPlayer::leave_stack(double now, double from) {
  // A round shorter than the fade into its first member is over while that pass still fades in:
  // what follows comes in over it at the round's end, as a play would.
  const std::optional<PlayState>& pass = incoming ? incoming : current;
  if (!pass || pass->item.group.empty()) return false;
  const FollowOn fo = follow_on(*pass);
  double at = std::max(std::min(play_clock(now), from), pass->start);
  auto start_with = [&](PlayState state, const Transition& t) {
    bool fades = t.fade && t.seconds > 0;
    // The playlist's own course going on past the stack while the layer fades to black fades on: the
    // fade ends that playlist (one at a time's, run by the start it serves even on a paused layer whose
    // round was over as it stood), and what follows the stack is no play that lights the layer again.
    const bool fades_on = to_black && !fo.from_switch && state.playlist == pass->playlist;
    const double faded_from = black_start, fade_length = black_length;
    const bool of_course = black_of_course;
    start_play_state(std::move(state), fades ? &t : nullptr, at, -1.0);
    if (fades_on) {
      to_black = true;
      black_of_course = of_course;
      black_start = faded_from;
      black_length = fade_length;
    }
    // A late frame found the round over: what follows has been playing since the round's end and
    // goes on to now as it would on time, through its own end into the next item or the stack's
    // next pass, where the layers see it in this tick rather than a frame later.
    run_until(now);
  };
  if (fo.ends || fo.hold || fo.next.playlist.empty()) {
    // A chain's playlist that loops does not start again by itself: a late frame that finds the chain's
    // last round over ends the chain there, as on time, and never plays on in that playlist alone.
    const std::string after = item_after_stack(pass->playlist, pass->item.group, pass->kind != TargetKind::chain);
    PlayState next;
    std::string error;
    if (!after.empty() && start_target(PlayTarget{TargetKind::playlist, pass->playlist, after}, next, error)) {
      start_with(std::move(next), entry_transition(pass->playlist, after));
      return true;
    }
    // The playlist ended with its last round, also when a late frame finds that over: what follows
    // it starts from then, as after an item's end, so the show keeps its time.
    note_playlist_end(*pass, now - (play_clock(now) - at));
    // A late frame that jumped over the last round's end: the layer ends as it would have then,
    // unless its item holds its last frame.
    if (fo.ends && !fo.hold) {
      stop_all(now);
      return false;
    }
    stack_round_end = kInfinity;
    change_counter += 1;
    return true;  // the current clip stays
  }
  // What follows fades in as the layer's own course brings it on time: to end with the round, but
  // not before the pass has come in (see run_until).
  // A fade as long as the round or longer would begin it where the pass began, taken for that pass's
  // round: the layer would stand in it for good. It begins at the round's end instead.
  if (fo.transition.fade && fo.transition.seconds > 0 && std::isfinite(from)) {
    double fade_from = from - clamp_transition(*pass, fo);
    if (fade_from < pass->start + kSameStart) fade_from = from;
    at = std::max(std::min(play_clock(now), std::max(fade_from, came_in(*pass, from))), pass->start);
  }
  // An after switch changes over no earlier than it was asked (see run_until): asked after the round
  // was over, in a late frame or while the layer stood, no part of what it starts is spent before.
  // Carried out here, it is spent: left armed, it took over again at the end of what it began.
  if (fo.from_switch && pending_switch) {
    at = std::max(at, std::min(play_clock(now), pending_switch->armed_at));
    spend_switch(fo, *pass, at, from);
  }
  start_with(fo.next, fo.transition);
  return true;
}

void ProgramPlayer::withdraw_stack_round(const std::string& playlist_id, double at) {
  const size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               // A client's play of the same playlist landing with the round is not
                               // the round: it stands.
                               return c.type == CommandType::play && c.by_layers &&
                                      c.state.kind != TargetKind::clip && c.state.playlist == playlist_id &&
                                      std::fabs(c.time - at) < kSameStart;
                             }),
              queue.end());
  if (queue.size() != before) change_counter += 1;
}

bool ProgramPlayer::holds_stack_round(const std::string& playlist_id) const {
  return std::any_of(queue.begin(), queue.end(), [&](const QueuedCommand& c) {
    return c.type == CommandType::play && c.by_layers && c.handed_from.empty() && c.state.kind != TargetKind::clip &&
           c.state.playlist == playlist_id;
  });
}

double ProgramPlayer::course_play_due(double by) const {
  for (const QueuedCommand& c : queue) {
    if (c.time > by) break;  // the queue is in time order
    if (c.type == CommandType::play && !c.by_layers) return c.time;
  }
  return kInfinity;
}

double ProgramPlayer::pause_due(double by) const {
  for (const QueuedCommand& c : queue) {
    if (c.time > by) break;  // the queue is in time order
    if (c.type == CommandType::pause) return c.time;
  }
  return kInfinity;
}

void ProgramPlayer::withdraw_stack_clips(const std::string& playlist_id, double after, double by) {
  const size_t before = queue.size();
  queue.erase(std::remove_if(queue.begin(), queue.end(),
                             [&](const QueuedCommand& c) {
                               return c.type == CommandType::play && c.by_layers &&
                                      c.state.kind == TargetKind::clip && c.state.playlist == playlist_id &&
                                      c.time > after + 1e-6 && c.time <= by;
                             }),
              queue.end());
  if (queue.size() == before) return;
  change_counter += 1;
  if (plays_waiting) plays_waiting = std::make_pair(std::numeric_limits<size_t>::max(), size_t(0));
}

double ProgramPlayer::faded_in_at() const {
  if (incoming) return kInfinity;
  if (!current) return -kInfinity;
  const double in = came_in(*current, kInfinity);
  return in > -kInfinity ? current->start_engine + (in - current->start) : current->start_engine;
}

double ProgramPlayer::time_to_hand_over(double now) {
  // An armed switch, not a hand-over, follows what plays; so does one waiting behind a queued play.
  // Nor does a playlist the client fades to black run out by itself; its own fade at its end is how
  // it runs out.
  if (!current || incoming || paused || pending_switch || waiting_switch() || current->kind == TargetKind::clip ||
      (to_black && !note_end_after_fade))
    return -1.0;
  const double u = item_end(*current);
  if (!std::isfinite(u)) return -1.0;
  if (!current->item.group.empty()) {
    if (!item_after_stack(current->playlist, current->item.group).empty()) return -1.0;
  } else {
    const FollowOn& fo = follow_on(*current);
    if (!fo.ends || fo.hold) return -1.0;
  }
  const double left = std::max(0.0, u - play_clock(now));
  // A stop or fade to black the client asked, landing before that end, ends the playlist first: it
  // does not run out, so nothing is handed over. The queue is in time order.
  for (const QueuedCommand& c : queue) {
    if (c.time > now + left) break;
    if (!c.by_layers && (c.type == CommandType::stop || c.type == CommandType::black)) return -1.0;
  }
  return left;
}

double ProgramPlayer::time_to_item_end(double now) const {
  if (!current || incoming || paused || current->kind == TargetKind::clip) return -1.0;
  const double u = item_end(*current);
  return std::isfinite(u) ? std::max(0.0, u - play_clock(now)) : -1.0;
}

std::vector<SourcePosition> ProgramPlayer::sources_in_use(double now) const {
  std::vector<SourcePosition> list;
  const double p = play_clock(now);
  if (incoming && !source_key(*incoming).empty())
    list.push_back(SourcePosition{source_key(*incoming), true, std::max(0.0, p - incoming->start)});
  if (current && !source_key(*current).empty())
    list.push_back(SourcePosition{source_key(*current), false, std::max(0.0, p - current->start)});
  return list;
}

void ProgramPlayer::follow_positions(const std::vector<SourcePosition>& positions) {
  if (positions.empty()) return;
  if (paused && (current || incoming))
    rebase_positions(positions);
  else
    kept_positions = positions;
}

void ProgramPlayer::rebase_positions(const std::vector<SourcePosition>& positions) {
  for (std::optional<PlayState>* slot : {&incoming, &current}) {
    if (!*slot) continue;
    PlayState& s = **slot;
    const std::string key = source_key(s);
    if (key.empty()) continue;
    const bool is_incoming = slot == &incoming;
    const SourcePosition* found = nullptr;
    for (const SourcePosition& sp : positions) {
      if (sp.key != key) continue;
      if (!found || (sp.incoming == is_incoming && found->incoming != is_incoming)) found = &sp;
    }
    if (!found) continue;
    s.start = (paused_at - clock_offset) - found->position;
    change_counter += 1;
  }
}

void ProgramPlayer::bring_forward_waiting_switches(double stop_asked, double now) {
  // A switch asked after the stop, within its lead, waited behind the stack's next round that the
  // stop took away: with no play left ahead of it, it finds the layer as the stop leaves it, at its
  // own moment. One still behind a play waits for it; one asked before the stop keeps its place.
  std::vector<QueuedCommand> moved;
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->type == CommandType::play) break;  // the queue is in time order
    if (it->type != CommandType::arm_switch || !it->waits_behind_play || it->asked_at < stop_asked) {
      ++it;
      continue;
    }
    moved.push_back(std::move(*it));
    it = queue.erase(it);
  }
  for (QueuedCommand& c : moved) {
    c.time = std::max(now, c.asked_at + command_lead);
    queue_command(std::move(c));
  }
}
