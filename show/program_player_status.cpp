// What a layer reports to the client: its status object and the resume point from which a fresh
// engine can take up the play again.
#include <algorithm>
#include <climits>
#include <cmath>

#include "show/program_lookups.h"
#include "show/program_player.h"

namespace {
// Builds the JSON a client sees for a layer, and turns a saved point back into a play. The status
// is read from the same slots, play clock and follow-on that run the layer, so it has to be taken
// at the same `now` as the frame. The resume point is a smaller record of what is on screen. On
// the way back it is first tried out against the program as it now stands, then queued as a
// command like any other.
JsonValue num(double n) { return JsonValue::make_number(n); }
JsonValue str(const std::string& s) { return JsonValue::make_string(s); }

JsonValue pending_json(const PlayTarget& target, When when) {
  JsonValue pend = JsonValue::make_object();
  pend.set("kind", str(target_kind_name(target.kind)));
  pend.set("id", str(target.id));
  pend.set("when", str(when == When::now ? "now" : when == When::after_clip ? "after_clip" : "after_playlist"));
  return pend;
}
}  // namespace

JsonValue playlist_item_json(const std::string& playlist_id, const std::string& item_id) {
  JsonValue o = JsonValue::make_object();
  o.set("playlist", str(playlist_id));
  o.set("item", str(item_id));
  return o;
}

// Not const: follow_on, asked for "next", may fill its cache, use up a serial and drop a pending
// switch.
JsonValue ProgramPlayer::layer_status(double now) {
  JsonValue o = JsonValue::make_object();
  const bool active = current || incoming;
  o.set("state", str(!active ? "stopped" : paused ? "paused" : "playing"));
  o.set("rev", num(double(program->rev)));
  o.set("armed", num(double(armed_count())));

  const ScheduledSwitch* held = switches.empty() ? nullptr : &switches.front();
  const QueuedCommand* queued = nullptr;
  for (const QueuedCommand& c : queue)
    if (!c.switch_id.empty()) {
      queued = &c;
      break;
    }
  if (held || queued) {
    // On equal times the queued command wins: with both at 10.0, `held->time < queued->time` is
    // false. A null `held` leaves only the queue, so neither pointer is read while null.
    bool take_command = queued && (!held || !(held->time < queued->time));
    JsonValue ns = JsonValue::make_object();
    ns.set("id", str(take_command ? queued->switch_id : held->id));
    ns.set("in", num((take_command ? queued->time : held->time) - now));
    o.set("next_switch", std::move(ns));
  }
  // A switch accepted but waiting behind a queued play is as pending as an armed one; of several,
  // the last one taken is the one that stands.
  const QueuedCommand* waiting = nullptr;
  if (!pending_switch)
    for (const QueuedCommand& c : queue)
      if (c.type == CommandType::arm_switch && c.waits_behind_play) waiting = &c;
  // A stopped layer has no PlayState to describe, so everything below, which reads one, must stay
  // behind this return.
  if (!active) {
    if (waiting) o.set("pending", pending_json(waiting->target, waiting->when));
    return o;
  }

  // run_until stores the serial once it has noted the end of a fade_black item whose state stays
  // in the slot. Comparing serials keeps the mark from passing to the next item.
  if (current && !incoming && current->serial == handled_end_serial) o.set("done", JsonValue::make_bool(true));
  // During a crossfade the outgoing item is described; the one coming in gets only "fade" and
  // "incoming".
  const PlayState& s = current ? *current : *incoming;
  const double p = play_clock(now);
  const double L = s.loop_length;
  const double elapsed = std::max(0.0, p - s.start);

  JsonValue source = JsonValue::make_object();
  source.set("kind", str(target_kind_name(s.kind)));
  source.set("id", str(s.kind == TargetKind::chain ? s.chain : s.playlist));
  o.set("source", std::move(source));
  o.set("playlist", str(s.playlist));
  o.set("item", str(s.item.id));
  int32_t index = -1;
  if (const Playlist* pl = find_playlist(program, s.playlist)) index = item_index(*pl, s.item.id);
  o.set("index", num(index));

  double loop = 1, loops = s.item.loops, remaining;
  // With crossfaded loops each pass is a state of its own, so `elapsed` covers one pass: pass 2 of
  // 3, L 10, elapsed 4 leaves (3 - 2) * 10 + 6 = 16. Otherwise one state spans all loops: elapsed
  // 24 of 3 * 10 is loop 3 with 6 left. Endless looping reports -1.
  if (s.crossfade_loops) {
    loop = s.loop_number;
    loops = s.loop_count;
    remaining = s.loop_count < 1 ? -1.0
                                 : (double(s.loop_count) - double(s.loop_number)) * L + std::max(0.0, L - elapsed);
  } else {
    if (L > 0) loop = std::floor(elapsed / L) + 1;
    // At elapsed 30 of 3 * 10 the floor gives loop 4; the cap keeps it at 3.
    if (s.item.loops > 0) loop = std::min(loop, double(s.item.loops));
    remaining = s.item.loops <= 0 ? -1.0 : std::max(0.0, double(s.item.loops) * L - elapsed);
  }
  o.set("loop", num(loop));
  o.set("loops", num(loops));
  double pos = 0;
  if (L > 0) {
    double d = elapsed;
    // Stopping a microsecond short keeps fmod from wrapping at the end: 30 of 3 * 10 gives
    // 9.999999, not 0.
    if (s.item.loops >= 1) d = std::min(d, double(s.item.loops) * L - 0.000001);
    pos = std::fmod(d, L);
  }
  o.set("pos", num(pos));
  o.set("length", num(L));
  o.set("elapsed", num(elapsed));
  o.set("in", num(s.in_point));
  Picture pic;
  picture_of(s, p, 1.0f, pic);
  o.set("file_s", num(pic.position));
  double rate = pic.reverse ? -pic.speed : pic.speed;
  // Past its last loop the picture stands still, unless it loops on through the after-length, so
  // the file rate drops to 0.
  bool over = s.item.loops > 0 && elapsed >= double(s.item.loops) * L && !(s.after_length > 0 && s.after_mode == AfterPicture::loop);
  if (paused || over) rate = 0;
  o.set("file_rate", num(rate));
  o.set("remaining", num(remaining));

  if (current && incoming) {
    o.set("fade", num(std::clamp((p - crossfade_start) / crossfade_length, 0.0, 1.0)));
    o.set("incoming", playlist_item_json(incoming->playlist, incoming->item.id));
  }
  if (to_black) o.set("to_black", num(std::clamp((p - black_start) / std::max(black_length, 1e-9), 0.0, 1.0)));
  // A finite stop_at means the ending fade already runs and nothing follows. This must come before
  // "pending" below: follow_on can reset a clip's switch whose target cannot start, and the status
  // then no longer lists it.
  if (current && !incoming && !std::isfinite(stop_at)) {
    const FollowOn& fo = follow_on(*current);
    if (fo.hold)
      o.set("next", str(current->item.end == ItemEnd::fade_black ? "hold_black" : "hold"));
    else if (fo.ends)
      o.set("next", str("end"));
    else
      o.set("next", playlist_item_json(fo.next.playlist, fo.next.item.id));
  }
  if (pending_switch)
    o.set("pending", pending_json(pending_switch->target, pending_switch->when));
  else if (waiting)
    o.set("pending", pending_json(waiting->target, waiting->when));
  return o;
}

JsonValue ProgramPlayer::resume_point(double now) const {
  JsonValue o = JsonValue::make_object();
  const double p = play_clock(now);
  const PlayState* s = nullptr;
  // The item past the halfway mark of the crossfade is the one to resume. The 1e-9 floor avoids
  // dividing by a zero length.
  if (current && incoming)
    s = (p - crossfade_start) / std::max(crossfade_length, 1e-9) >= 0.5 ? &*incoming : &*current;
  else if (current)
    s = &*current;
  else if (incoming)
    s = &*incoming;
  // Single clips are not offered for resuming; they read as stopped, which check_resume_point
  // refuses.
  if (!s || s->kind == TargetKind::clip) {
    o.set("state", str("stopped"));
    return o;
  }
  o.set("state", str(paused ? "paused" : "playing"));
  o.set("source", str(target_kind_name(s->kind)));
  o.set("chain", str(s->chain));
  o.set("chain_pos", num(s->chain_pos));
  o.set("playlist", str(s->playlist));
  o.set("item", str(s->item.id));
  o.set("elapsed", num(std::max(0.0, p - s->start)));
  o.set("group", str(group));
  return o;
}

// Fills `out` with a startable state, or returns false with `error` set. `exact` tells whether the
// saved item itself, or its stack's leader, could start, rather than a substitute.
bool ProgramPlayer::check_resume_point(const JsonValue& point, PlayState& out, bool& exact, std::string& error) const {
  const std::string& state = point.get("state").as_string();
  if (state != "playing" && state != "paused") {
    error = "Nothing to resume";
    return false;
  }
  const std::string& playlist_id = point.get("playlist").as_string();
  const Playlist* pl = find_playlist(program, playlist_id);
  if (!pl) {
    error = "The playlist to resume is gone";
    return false;
  }
  const std::string& source = point.get("source").as_string();
  const std::string& item_id = point.get("item").as_string();
  if (source == "clip") {
    if (!start_clip(playlist_id, item_id, out, error)) return false;
    int32_t idx = item_index(*pl, item_id);
    out.group = idx >= 0 ? pl->items[size_t(idx)].group : "";
    out.requested = true;
    exact = true;
    return true;
  }
  const TargetKind kind = source == "chain" ? TargetKind::chain : TargetKind::playlist;
  const std::string chain = kind == TargetKind::chain ? point.get("chain").as_string() : "";
  // The position comes from the client: keep it within what a chain position can be.
  const int32_t chain_pos = int32_t(std::clamp<long long>(point.get("chain_pos").as_int(0), INT32_MIN, INT32_MAX));
  int32_t from = item_index(*pl, item_id);
  if (from >= 0) {
    // A stack is resumed from its first playable item.
    from = stack_leader(program, *pl, from);
    if (from >= 0 && start_item(kind, chain, chain_pos, *pl, from, out)) {
      exact = true;
      return true;
    }
  }
  exact = false;
  // The search begins at the saved item's place, or at the top when `from` is -1 because the item
  // is no longer found.
  if (!start_first_playable(kind, chain, chain_pos, *pl, std::max(from, 0), INT32_MAX, out)) {
    error = "Nothing to resume in that playlist";
    return false;
  }
  return true;
}

// The check runs here so that the client hears of a failure at once. Its scratch state is
// discarded, and the command carries the point itself.
bool ProgramPlayer::request_resume_point(const JsonValue& point, double now, std::string& error) {
  PlayState scratch;
  bool exact = false;
  if (!check_resume_point(point, scratch, exact, error)) return false;
  QueuedCommand c;
  c.type = CommandType::resume_point;
  c.resume_point = point;
  return submit_command(std::move(c), now, error);
}
