// The random shows' checks of what the operator was promised about each layer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "show/program_lookups.h"
#include "tests/server/random_show_lookups.h"
#include "tests/server/random_show_run_state.h"

std::string ShowRunState::check_promise(int layer, Promise& promise, double t, double frame) {
  const ProgramPlayer* p = d_.player(layer);
  if (!p) return "";
  note_before_pause(promise, p, t, frame);
  if (kept_before_checked(layer, promise, p)) return "kept";
  if (t < promise.from + frame - 1e-9) return "";
  switch (promise.kind) {
    case Promise::Kind::shows:
      return check_play(layer, promise, p, t);
    case Promise::Kind::after:
      return check_after(layer, promise, p, t);
    case Promise::Kind::paused:
      return check_pause(layer, promise, p, t);
  }
  return "";
}

void ShowRunState::note_before_pause(Promise& promise, const ProgramPlayer* p, double t, double frame) const {
  // A pause landing on a layer that stopped (ended by itself, or its stack took back its clip) before
  // its moment holds nothing that starts there later, also when no frame showed the layer stopped
  // after the pause's moment.
  if (promise.kind == Promise::Kind::paused && t < promise.from - 1e-9) {
    // So does a fade to black under way that reaches black before it (a clip fading out as its
    // leader left the stack): the layer stops there, unless an after switch takes over.
    bool fading = false;
    double left = 0.0;
    const bool blacks_out = p->plays() && p->black_status(t, &fading, &left) == 0.0 && fading &&
                            t + left < promise.from - 1e-9 && !p->armed_switch();
    promise.found_stopped = (!p->plays() || blacks_out) && !starts_by(*p, promise.from);
    const PlayState* s = p->shown();
    promise.last_shown = s ? s->playlist : "";
    promise.last_ends = s ? t + p->item_end(*s) - p->play_clock(t) : 1e300;
    promise.last_fades_out = s && s->kind == TargetKind::clip && !s->requested && s->item.end == ItemEnd::fade_out &&
                             !p->armed_switch();
  }
  else if (promise.kind == Promise::Kind::paused && t < promise.from + frame - 1e-9 && !p->plays())
    promise.found_stopped = true;
}

double ShowRunState::carried_from(const Promise& promise) const {
  // Asked on a paused layer in a late frame whose tick then runs its resume, it can be carried out
  // at the paused clip's end, back in that tick, before its own moment. So on a layer that plays: a late
  // frame's tick runs from the frame before, and may find the clip's end inside it.
  return std::min({promise.from - plan_.lead, promise.resumes_at, promise.tick_from});
}

bool ShowRunState::kept_before_checked(int layer, const Promise& promise, const ProgramPlayer* p) const {
  // An after request shown once was carried out, also when that was within its lead and a later
  // round took the layer before the lead was over.
  if (std::string shown_id; promise.kind == Promise::Kind::after && showing(*p, shown_id) &&
                            shown_id == promise.target && p->shown()->serial != promise.serial)
    return true;
  // A play asked after it whose stack took this layer for its clip replaced it (a later command
  // wins), also when seen before the request is checked: the late frame it was asked in brought
  // the clip, and the frame after can end it again with its leader.
  if (promise.kind != Promise::Kind::paused && taken_by_a_later_stack(layer, promise.order)) return true;
  // Carried out, and a round of a stack begun after that took the layer for its clip within the late
  // frame, before the request is checked: the clip may be gone again by then.
  if (const PlayState* s = p->shown(); promise.kind == Promise::Kind::after && s && s->kind == TargetKind::clip &&
                                       !s->requested && p->last_play_at() > carried_from(promise) - 1e-6 &&
                                       s->assigned_start > p->last_play_at() + 1e-6)
    return true;
  return false;
}

std::string ShowRunState::check_play(int layer, const Promise& promise, const ProgramPlayer* p, double t) const {
  const std::string where = "layer " + std::to_string(layer) + ": ";
  std::string id;
  const bool plays = showing(*p, id);
  // A frame late by more than an item may find the playlist already gone on.
  if (t - promise.from > 0.3 || t >= promise.until) return "kept";
  if (taken_by_a_later_stack(layer, promise.order)) return "kept";
  if (!plays && clip_came_and_went(layer, promise.from - 1e-6, [&](double, const std::string& playlist) {
        return played_after(playlist, layer, promise.order);
      }))
    return "kept";
  // So did a round that began after the play whose clip its leader's end (the operator's stop, say)
  // ended again in the same tick; or another show taking the leader's layer after the round began
  // (a later round of a stack whose clip that layer is): the clip goes with the stack its leader
  // left, and on time it showed for a moment in the play's place. Not one taking it at the round's
  // very moment, which keeps the round off its clip layers. So, too, a play the leader took after the
  // round began (a switch of the schedule set before this play, playing the leader's own playlist
  // again from an item that leads no stack): its new pass leaves that round.
  if (!plays && clip_came_and_went(layer, promise.from + 1e-6, [&](double at, const std::string& playlist) {
        const Playlist* own = find_playlist(d_.layers.program(), playlist);
        const ProgramPlayer* leader = own && own->layer != layer ? d_.player(own->layer) : nullptr;
        const PlayState* led = leader ? leader->shown() : nullptr;
        return leader && (!leader->plays() || (led && led->playlist != playlist && led->start_engine > at + 1e-6) ||
                          leader->last_play_at() > at + 1e-6);
      }))
    return "kept";
  // A round that began after the play took this layer for its clip, or a playlist that ended
  // after it started its next one here (handed over or not): each replaces what the layer
  // plays, as it would on time.
  if (const PlayState* s = p->shown(); s && s->kind == TargetKind::clip && !s->requested &&
                                       s->assigned_start > promise.from + 1e-6)
    return "kept";
  if (const PlayState* s = p->shown();
      s && s->start_engine > promise.from + 1e-6 && next_after(promise, s->playlist))
    return "kept";
  // So does what a switch of the schedule, due within the play's lead, brings after the play's clip;
  // also where its fade is as long as the whole pass the play brought, so that it begins with that pass
  // and comes in over it from its first moment.
  if (const PlayState* s = p->shown();
      s && std::find(promise.followed_by.begin(), promise.followed_by.end(), s->playlist) != promise.followed_by.end()) {
    const std::optional<PlayState>& under = p->current_slot();
    const bool over_the_play = under && &*under != s && under->start_engine > promise.from - 1e-6 &&
                               (under->playlist == promise.target || under->chain == promise.target);
    if (s->start_engine > promise.from + 1e-6 || (over_the_play && s->start_engine > promise.from - 1e-6))
      return "kept";
  }
  // So does the next group (or the same again, looping) the layers start as a group's last member
  // ends after the play: the show's own course, as a next playlist.
  if (const PlayState* s = p->shown();
      s && s->start_engine > promise.from + 1e-6 &&
      next_group_in_log(d_.layers.program(), d_.log, promise.log_from, p->group_id(), s->playlist))
    return "kept";
  // So does the stack of a playlist that began after the play in the show's own course, where the next
  // group, begun in the tick gone on from an end at that moment, replaced that playlist: the clip went
  // with it, and the layer shows nothing.
  if (!plays && round_gone_with_next_group(layer, promise.log_from)) return "kept";
  // The layers' own stack found after the play in its tick, at its moment, wins as the later.
  if (stack_found_at_its_moment(layer, promise)) return "kept";
  if (!plays || id != promise.target) return where + "\"play " + promise.target + "\" answered ok is not shown";
  return "kept";
}

std::string ShowRunState::check_after(int layer, const Promise& promise, const ProgramPlayer* p, double t) {
  const std::string where = "layer " + std::to_string(layer) + ": ";
  std::string id;
  const bool plays = showing(*p, id);
  if (plays && id == promise.target && p->shown()->serial != promise.serial) return "kept";
  if (t >= promise.until) return "kept";
  // A play asked after it whose stack takes this layer for a clip replaces it: a later command wins.
  if (taken_by_a_later_stack(layer, promise.order)) return "kept";
  // So when that clip went again in the tick that brought it (its leader stopped in turn).
  if (!plays && clip_came_and_went(layer, promise.from - 1e-6, [&](double, const std::string& playlist) {
        return played_after(playlist, layer, promise.order);
      }))
    return "kept";
  // Carried out at its clip's end (the layer took a play since it was asked), then a round of a
  // stack due after that moment took the layer, within one (late) frame: a later round takes the
  // layers below for its clips.
  if (const PlayState* s = p->shown(); s && s->kind == TargetKind::clip && !s->requested &&
                                       p->last_play_at() > carried_from(promise) - 1e-6 &&
                                       s->assigned_start > p->last_play_at() + 1e-6)
    return "kept";
  // The same when that clip went again in the tick that brought it (its leader stopped or left
  // its stack): on time it showed for a moment in the switch's place.
  if (!plays && p->last_play_at() > promise.from - plan_.lead - 1e-6 &&
      clip_came_and_went(layer, p->last_play_at() + 1e-6, [](double, const std::string&) { return true; }))
    return "kept";
  // The same when the stack it followed went on into a next pass within that frame, whose last round
  // began after the switch came in and let its clip go before the frame: on time the round took the
  // layer from the switch, as a later round does, and left it empty at its end.
  if (!plays && p->last_play_at() > carried_from(promise) - 1e-6 &&
      later_round_came_and_went(layer, carried_log_[layer], p->last_play_at(), t))
    return "kept";
  // Carried out, and replaced in the frame that did it (no frame showed it) by the next playlist of
  // one that ended or handed over to this layer (or by that playlist's stack clip): a frame later
  // the program's own course replaces what the layer plays, as the hand-over replaces any other
  // show there. Not when the switch followed the playlist that hands over, or a clip of it: it takes
  // the hand-over's place.
  // The hand-over may have been queued (and logged) frames before the switch was carried out,
  // within its look-ahead of the moment it starts at: on time it replaces the switch then too.
  if (const PlayState* s = p->shown(); s && p->last_play_at() > promise.from - plan_.lead - 1e-6 &&
                                       s->start_engine >= p->last_play_at() - 1e-6 &&
                                       next_since(std::min(carried_log_[layer], log_at(s->start_engine - 1.1)),
                                                  s->playlist, promise.over_clip_of))
    return "kept";
  // So when that next playlist, short, ended by itself before the first frame the request is checked
  // in: a late frame went over the whole of it, and the layer stands empty after it.
  if (!plays && p->last_play_at() > promise.from - plan_.lead - 1e-6)
    for (size_t i = carried_log_[layer]; i < d_.log.size(); ++i) {
      const std::string& line = d_.log[i];
      const size_t cut = line.find(" ended by itself");
      const Playlist* next = line.rfind("playlist ", 0) == 0 && cut != std::string::npos
                                 ? find_playlist(d_.layers.program(), line.substr(9, cut - 9))
                                 : nullptr;
      if (next && next->layer == layer && next->id != promise.target &&
          next_since(carried_log_[layer], next->id, promise.over_clip_of, i))
        return "kept";
      // The same for a member the next group (or the same again, looping) started here, as a group's
      // last member ended after the switch was carried out: on time it showed, then ended the same.
      if (next && next->layer == layer && next->id != promise.target &&
          next_group_in_log(d_.layers.program(), d_.log, carried_log_[layer], p->group_id(), next->id, i))
        return "kept";
    }
  // So by the next group (or the same again, looping) the layers start as a group's last member ends
  // after it was carried out, in a tick gone on from that end (a late frame's tick may have carried
  // it out before its moment: on time it was asked before the clip's end and showed until that one).
  if (const PlayState* s = p->shown(); s && p->last_play_at() > carried_from(promise) - 1e-6 &&
                                       s->start_engine >= p->last_play_at() - 1e-6 &&
                                       next_group_in_log(d_.layers.program(), d_.log, carried_log_[layer],
                                                         p->group_id(), s->playlist))
    return "kept";
  // So by a round of a stack, begun in the tick that carried it out, whose clip took the layer and went
  // again with its leader's playlist as the next group replaced that one: on time the switch showed
  // until the round, the clip for a moment at most, and the layer stood empty after it.
  if (!plays && p->last_play_at() > carried_from(promise) - 1e-6 &&
      round_gone_with_next_group(layer, carried_log_[layer]))
    return "kept";
  // Asked on a layer that showed nothing, it was carried out at once as a client's play, and the
  // layers' own stack found at that very moment wins as the later, as it does over a play. So too
  // over a clip its stack had let go before the asking: the switch came in at once, in the frame
  // that brought it, as a play does.
  if ((promise.serial < 0 || std::fabs(p->last_play_at() - promise.from) < 1e-6) &&
      stack_found_at_its_moment(layer, promise))
    return "kept";
  const JsonValue status = const_cast<ProgramPlayer*>(p)->layer_status(t);
  if (status.get("pending").kind != JsonKind::null) return "";
  if (replaced_in_late_frame(layer)) return "kept";
  // A late frame can jump over the whole of a short playlist the switch started: it was carried out,
  // also when that frame came before the first one the request is checked in. Also the very frame it
  // was asked in, ending before the request's moment: its tick may carry it out back at the clip's
  // end inside that frame (see carried_from), and on time the playlist showed until its own end.
  for (size_t i = promise.log_from; late_until_ > carried_from(promise) && i < d_.log.size(); ++i)
    if (d_.log[i].rfind("playlist " + promise.target + " ended by itself", 0) == 0) return "kept";
  // So over a whole short chain, whose end is not logged: the layer took the play after the
  // request, and the chain's items ended before the next frame, or the one after when the first
  // came within the chain's fade in from nothing (0.3 s), which shows no current play.
  if (const auto f = std::upper_bound(plan_.frames.begin(), plan_.frames.end(), p->last_play_at());
      !plays && p->last_play_at() >= promise.from - plan_.lead - 1e-6 && f != plan_.frames.end()) {
    const double ends = p->last_play_at() + chain_length(d_.layers.program(), promise.target);
    if (ends <= *f || (f + 1 != plan_.frames.end() && *f < p->last_play_at() + 0.3 && ends <= *(f + 1)))
      return "kept";
  }
  return where + "an after request for " + promise.target + " answered ok is neither carried out nor pending (" +
         (plays ? "it shows " + id : "it shows nothing") + ")";
}

std::string ShowRunState::check_pause(int layer, Promise& promise, const ProgramPlayer* p, double t) const {
  const std::string where = "layer " + std::to_string(layer) + ": ";
  if (!p->plays() || t >= promise.until) return "kept";  // stopped: what ended it said so
  if (!p->is_paused() && taken_by_another_stack(layer, promise.playlist)) return "kept";
  // The same when the layer showed another show as the pause landed (an after switch asked before it).
  if (!p->is_paused() && promise.landed && taken_by_another_stack(layer, *promise.landed)) return "kept";
  // A play asked after the pause restarts the stack the layer was paused in, and takes it again.
  if (!p->is_paused() && taken_by_a_later_stack(layer, promise.order) && leader_runs(layer)) return "kept";
  // A later play's stack took the layer for its clip: a later command wins.
  if (!p->is_paused() && t >= promise.replaced_at - 1e-9) return "kept";
  // The same when a late frame's tick ended the playlist, its last item over before the pause's
  // moment: no frame showed the layer stopped. A group's member ending so names its group after it,
  // and its layer stands stopped as well until the group goes on; an end that brings a next playlist
  // does not leave it stopped, unless that playlist hands over to another layer and no clip of its
  // stacks comes here.
  if (!p->is_paused() && !promise.found_stopped && promise.last_ends < promise.from - 1e-9)
    for (size_t i = promise.log_from; i < d_.log.size(); ++i) {
      const std::string ended = "playlist " + promise.last_shown + " ended by itself";
      const std::string& line = d_.log[i];
      const size_t next = line.rfind(ended, 0) == 0 ? line.find(": next playlist ") : std::string::npos;
      promise.found_stopped =
          promise.found_stopped || line == ended ||
          (line.rfind(ended + " (group ", 0) == 0 && next == std::string::npos) ||
          (next != std::string::npos && plays_elsewhere(d_.layers.program(), line.substr(next + 16), layer));
    }
  // So when the stack's clip it showed then faded out at its own end, over before the pause's moment:
  // the layer stood stopped, and the next round brought the clip again.
  if (!p->is_paused() && promise.last_fades_out && promise.last_ends < promise.from - 1e-9)
    promise.found_stopped = true;
  if (!p->is_paused() && promise.found_stopped && p->shown()->start_engine > promise.from + 1e-9) return "kept";
  // The same when another stack's clip took the layer after the pause's moment and went again
  // within a late frame's tick: no frame showed it, and what follows it is not the pause's.
  if (!p->is_paused() && another_stacks_clip_came_and_went(layer, promise)) return "kept";
  // The stack's leader, its own pause replaced by then, took a play (an after switch carried out)
  // after the pause's moment: its new pass takes the layer again, a later command.
  if (!p->is_paused() && leader_runs(layer) && leader_played_since(layer, promise.from)) return "kept";
  if (!p->is_paused()) return where + "a pause answered ok does not hold";
  const double clock = p->play_clock(t);
  if (promise.clock >= 0 && clock != promise.clock) return where + "the play clock moves while paused";
  if (const PlayState* s = p->shown(); !promise.landed && s)
    promise.landed = s->kind == TargetKind::clip && !s->requested ? s->playlist : "";
  promise.clock = clock;
  return "";
}

bool ShowRunState::taken_by_another_stack(int layer, const std::string& paused_playlist) const {
  const ProgramPlayer* p = d_.player(layer);
  const PlayState* s = p ? p->shown() : nullptr;
  if (!s || s->kind != TargetKind::clip || s->requested || s->playlist == paused_playlist) return false;
  const Playlist* own = find_playlist(d_.layers.program(), s->playlist);
  const ProgramPlayer* leader = own && own->layer > layer ? d_.player(own->layer) : nullptr;
  return leader && !leader->is_paused();
}

bool ShowRunState::leader_played_since(int layer, double from) const {
  const PlayState* s = d_.player(layer) ? d_.player(layer)->shown() : nullptr;
  const Playlist* own = s && s->kind == TargetKind::clip && !s->requested ? find_playlist(d_.layers.program(), s->playlist) : nullptr;
  const ProgramPlayer* leader = own && own->layer != layer ? d_.player(own->layer) : nullptr;
  return leader && leader->last_play_at() > from + 1e-9;
}

bool ShowRunState::leader_runs(int layer) const {
  const PlayState* s = d_.player(layer) ? d_.player(layer)->shown() : nullptr;
  const Playlist* own = s ? find_playlist(d_.layers.program(), s->playlist) : nullptr;
  const ProgramPlayer* leader = own ? d_.player(own->layer) : nullptr;
  return leader && leader->plays() && !leader->is_paused();
}

bool ShowRunState::next_after(const Promise& promise, const std::string& playlist) const {
  // A playlist played for a group logs its group between its end and its next playlist.
  return next_since(promise.log_from, playlist, "");
}

bool ShowRunState::next_since(size_t from, const std::string& next, const std::string& except, size_t to) const {
  for (size_t i = from; i < std::min(to, d_.log.size()); ++i) {
    const std::string& line = d_.log[i];
    const std::string tail = ": next playlist " + next;
    const size_t to = line.find(" hands over to " + next + " ");
    const bool ends_there = line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0;
    const size_t cut = to != std::string::npos ? to : line.find(" ended by itself");
    if (line.rfind("playlist ", 0) != 0 || (to == std::string::npos && !ends_there) || cut == std::string::npos) continue;
    if (line.substr(9, cut - 9) != except) return true;
  }
  return false;
}

size_t ShowRunState::log_at(double t) const {
  for (const auto& [at, size] : frame_logs_)
    if (at >= t - 1e-9) return size;
  return d_.log.size();
}

bool ShowRunState::stack_found_at_its_moment(int layer, const Promise& promise) const {
  const PlayState* s = d_.player(layer) ? d_.player(layer)->shown() : nullptr;
  if (!s || s->kind != TargetKind::clip || s->requested || promise.clip_due ||
      std::fabs(s->assigned_start - promise.from) > 1e-6)
    return false;
  const Playlist* own = find_playlist(d_.layers.program(), s->playlist);
  const auto asked = own ? plays_in_frame_.find(own->layer) : plays_in_frame_.end();
  return own && !(asked != plays_in_frame_.end() && asked->second.first == promise.asked &&
                  asked->second.second < promise.order);
}

bool ShowRunState::taken_by_a_later_stack(int layer, uint64_t order) const {
  const ProgramPlayer* p = d_.player(layer);
  const PlayState* s = p ? p->shown() : nullptr;
  return s && s->kind == TargetKind::clip && !s->requested && played_after(s->playlist, layer, order);
}

bool ShowRunState::played_after(const std::string& playlist, int layer, uint64_t order) const {
  const Playlist* own = find_playlist(d_.layers.program(), playlist);
  const auto leader = own ? last_play_.find(own->layer) : last_play_.end();
  if (!own || own->layer == layer || leader == last_play_.end()) return false;
  const auto played = leader->second.find(own->id);
  return played != leader->second.end() && played->second > order;
}

bool ShowRunState::another_stacks_clip_came_and_went(int layer, const Promise& promise) const {
  const auto due = clips_due_.find(layer);
  const ProgramPlayer* p = d_.player(layer);
  if (due == clips_due_.end() || !p) return false;
  const auto queued = clips_queued_from_.find(layer);
  for (const auto& [at, playlist] : due->second) {
    const Playlist* own = find_playlist(d_.layers.program(), playlist);
    // A clip due before the pause's moment but queued after it (the pause held it until its stack
    // took the layer) came after the pause as well.
    double came = at;
    if (queued != clips_queued_from_.end())
      if (const auto q = queued->second.find({at, playlist}); q != queued->second.end()) came = std::max(at, q->second);
    if (came < promise.from || !own || own->layer == layer || playlist == promise.playlist ||
        (promise.landed && playlist == *promise.landed) ||
        (p->shown() && p->shown()->playlist == playlist))
      continue;
    const auto& q = p->queued_commands();
    const std::string& clip = playlist;
    const double clip_at = at;
    if (std::none_of(q.begin(), q.end(), [&](const QueuedCommand& c) {
          return c.type == CommandType::play && c.by_layers && c.state.playlist == clip &&
                 std::fabs(c.time - clip_at) < 1e-9;
        }))
      return true;
  }
  return false;
}

bool ShowRunState::clip_came_and_went(int layer, double from,
                                      const std::function<bool(double, const std::string&)>& of_stack) const {
  const auto due = clips_due_.find(layer);
  if (due == clips_due_.end()) return false;
  return std::any_of(due->second.begin(), due->second.end(), [&](const std::pair<double, std::string>& c) {
    return c.first >= from && of_stack(c.first, c.second);
  });
}

bool ShowRunState::round_gone_with_next_group(int layer, size_t from) const {
  const Program& program = d_.layers.program();
  for (size_t i = from; i < d_.log.size(); ++i) {
    char stack[64] = {};
    int on = 0;
    if (std::sscanf(d_.log[i].c_str(), "stack %63s on layer %d lasts", stack, &on) != 2 || on <= layer) continue;
    // Its clips lie on the layers below its leader, one a member.
    const bool below = std::any_of(program.playlists.begin(), program.playlists.end(), [&](const Playlist& pl) {
      return pl.layer == on && find_stack(program, pl.id, stack) &&
             static_cast<int>(stack_members(program, pl, stack).size()) > on - layer;
    });
    if (!below) continue;
    const ProgramPlayer* leader = d_.player(on);
    const PlayState* s = leader ? leader->shown() : nullptr;
    if (!s || find_stack(program, s->playlist, stack)) continue;
    const Playlist* own = find_playlist(program, s->playlist);
    const ProgramPlayer* owner = own ? d_.player(own->layer) : nullptr;
    if (owner && next_group_in_log(program, d_.log, from, owner->group_id(), s->playlist)) return true;
  }
  return false;
}

bool ShowRunState::later_round_came_and_went(int layer, size_t from, double since, double t) const {
  const Program& program = d_.layers.program();
  std::vector<std::string> seen;  // only a stack's latest round is the one its leader left
  for (size_t i = d_.log.size(); i-- > from;) {
    char stack[64] = {};
    int on = 0, round = 0, rounds = 0;
    double lasts = 0.0;
    if (std::sscanf(d_.log[i].c_str(), "stack %63s on layer %d lasts %lf s (round %d of %d)", stack, &on, &lasts,
                    &round, &rounds) != 5 ||
        std::find(seen.begin(), seen.end(), stack) != seen.end())
      continue;
    seen.push_back(stack);
    if (on <= layer || round != rounds) continue;
    const ProgramPlayer* leader = d_.player(on);
    const PlayState* s = leader ? leader->shown() : nullptr;
    const Playlist* own = s ? find_playlist(program, s->playlist) : nullptr;
    // Its clips lie on the layers below its leader, one a member; the leader has left the stack since.
    if (!own || own->layer != on || !find_stack(program, own->id, stack) || s->item.group == stack ||
        static_cast<int>(stack_members(program, *own, stack).size()) <= on - layer)
      continue;
    // The round began a round's length before the leader went on, at the latest.
    if (s->start_engine - lasts > since + 1e-6 && s->start_engine <= t + 1e-9) return true;
  }
  return false;
}

bool ShowRunState::replaced_in_late_frame(int layer) const {
  const auto due = switch_due_.find(layer);
  const ProgramPlayer* p = d_.player(layer);
  const PlayState* s = p ? p->shown() : nullptr;
  // Known as the latest late frame began.
  if (due == switch_due_.end() || due->second.second != late_until_ || !s || s->kind != TargetKind::clip ||
      s->requested)
    return false;
  // The switch's own crossfade, at most as long as the longest fade, begins before its moment.
  const double takes_over = due->second.first - 0.3;
  return takes_over <= late_until_ && s->start_engine > late_from_ + 1e-9 && s->start_engine <= late_until_ &&
         s->start_engine >= takes_over - 1e-6;
}
