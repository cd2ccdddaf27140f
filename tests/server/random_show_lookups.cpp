// What the random shows' checks look up in the program and in a layer's queue, with no state of
// the run.
#include "tests/server/random_show_lookups.h"

#include <algorithm>
#include <cmath>

#include "server/layer_targets.h"
#include "server/stack_rounds.h"
#include "show/program_lookups.h"

// The plays the layers queued on a player that are due later than `after`.
std::vector<const QueuedCommand*> layers_plays_of(const ProgramPlayer& p, double after) {
  std::vector<const QueuedCommand*> out;
  for (const QueuedCommand& c : p.queued_commands())
    if (c.type == CommandType::play && c.by_layers && c.time > after) out.push_back(&c);
  return out;
}

// Something queued on the layer starts it by `at`. A fade to black starts nothing: the layers' own
// black for a clip its stack let go, queued in a late tick, can land after the clip's own end. Nor
// does an end on outputs one playlist at a time queued for a start, landing after the layer ran out.
// Nor does an after switch's arming while a play waits in the queue: on an empty layer it waits
// behind every queued play and follows what that play starts, however late.
bool starts_by(const ProgramPlayer& p, double at) {
  const auto& queue = p.queued_commands();
  const bool play_waits =
      std::any_of(queue.begin(), queue.end(), [](const QueuedCommand& c) { return c.type == CommandType::play; });
  for (const QueuedCommand& c : queue)
    if (c.time <= at + 1e-9 && c.type != CommandType::pause && c.type != CommandType::stop &&
        c.type != CommandType::resume && c.type != CommandType::black && c.type != CommandType::end_outputs &&
        !(c.type == CommandType::arm_switch && play_waits))
      return true;
  return false;
}

// A stop the client asked on the layer is queued to land by `at`.
bool stop_lands_by(const ProgramPlayer& p, double at) {
  for (const QueuedCommand& c : p.queued_commands())
    if (c.type == CommandType::stop && !c.by_layers && c.time <= at + 1e-9) return true;
  return false;
}

// The layer's playlist (or chain) and what it shows.
bool showing(const ProgramPlayer& p, std::string& id) {
  PlayTarget target;
  if (!p.plays() || !p.current_target(target)) return false;
  id = target.id;
  return true;
}

// How long the chain plays at least: its items, each after the first overlapped by the longest fade
// that may take it in, up to an item that fades out at its own end, where the chain stops, looping
// or not. A stack counts as one item: its rounds, each after the first starting as the one before
// ends less the fade that enters its first member. Infinite for any other target and for a chain
// that loops or holds a stack for ever or an item that loops for ever before that.
double chain_length(const Program& program, const std::string& id) {
  const Chain* chain = find_chain(program, id);
  if (!chain) return 1e300;
  const auto fade = [](const Transition& x) { return x.fade ? x.seconds : 0.0; };
  double length = 0.0;
  double before = -1.0;  // the fade of the item before, none for the first
  for (const std::string& playlist : chain->playlists) {
    const Playlist* pl = find_playlist(program, playlist);
    if (!pl) return 1e300;
    for (size_t i = 0; i < pl->items.size(); ++i) {
      const Item& item = pl->items[i];
      const double own = std::max(fade(item.transition), fade(pl->transition));
      if (!item.group.empty()) {
        const auto stack = std::find_if(pl->stacks.begin(), pl->stacks.end(),
                                        [&](const Stack& s) { return s.id == item.group; });
        if (stack == pl->stacks.end() || stack->loops < 1) return 1e300;
        const double round = stack_round_length(*stack, stack_member_spans(program, *pl, item.group));
        if (!std::isfinite(round)) return 1e300;
        // The fade a round enters its first member with: the item's own, else the stack's, else the playlist's.
        const Transition entry = !item.transition_absent ? item.transition
                                 : stack->has_transition ? stack->transition
                                                         : pl->transition;
        length += stack->loops * round - (stack->loops - 1) * fade(entry);
        if (before >= 0.0) length -= std::max(before, own);
        before = own;
        // Its members play on the clip layers: the playlist goes on after the last of them.
        while (i + 1 < pl->items.size() && pl->items[i + 1].group == item.group) ++i;
        continue;
      }
      const auto media = program.media.find(item.media);
      const bool stops = item.end == ItemEnd::fade_out;
      if (media == program.media.end() || item.loops <= 0 ||
          (item.end != ItemEnd::go_on && !stops) ||
          item.speed != 1.0 || item.in_s != 0.0 || item.out_s >= 0.0)
        return 1e300;
      length += media->second.duration * item.loops;
      if (before >= 0.0) length -= std::max(before, own);
      before = own;
      if (stops) return length;
    }
  }
  return chain->loop ? 1e300 : length;
}

// A layer fading into another show still shows what it fades out of until the fade is over: the
// playlist and stack of that, empty when it does not fade. A hand-over whose next playlist's stack
// takes the layer for a clip fades it in over the playlist's last moments, whose round is its own;
// a leader fading from its stack into what follows ends the stack's clips with that fade.
std::pair<std::string, std::string> fades_out_of(const Program& program, const ProgramPlayer& p, double t) {
  const JsonValue status = const_cast<ProgramPlayer&>(p).layer_status(t);
  if (status.get("incoming").kind == JsonKind::null || status.get("item").kind != JsonKind::string) return {};
  const std::string playlist = status.get("playlist").as_string();
  return {playlist, stack_of(program, playlist, status.get("item").as_string())};
}

bool plays_elsewhere(const Program& program, const std::string& id, int layer) {
  const Playlist* pl = find_playlist(program, id);
  if (!pl || pl->layer == layer) return false;
  // A stack's members after its leader take the layers right below the leader's, one each.
  for (const Stack& stack : pl->stacks) {
    const auto members =
        std::count_if(pl->items.begin(), pl->items.end(), [&](const Item& i) { return i.group == stack.id; });
    if (layer < pl->layer && pl->layer - layer < members) return false;
  }
  return true;
}

// A late frame can carry a layer through a whole playlist with its stack (a chain or a next
// playlist starting and ending within the frame): any playlist the layer plays may hold the round.
bool layer_may_play_stack(const ShowLayers& layers, int layer, const char* stack) {
  const Program& program = layers.program();
  for (const Playlist& pl : program.playlists) {
    if (!find_stack(program, pl.id, stack)) continue;
    if (pl.layer == layer) return true;
    for (const Chain& chain : program.chains)
      if (std::count(chain.playlists.begin(), chain.playlists.end(), pl.id) &&
          layers.layer_of(PlayTarget{TargetKind::chain, chain.id, ""}) == layer)
        return true;
  }
  return false;
}

std::vector<std::vector<const Playlist*>> starts_by_layers(const Program& program, const std::vector<std::string>& log,
                                                           size_t from) {
  std::vector<std::vector<const Playlist*>> starts;
  for (size_t i = from; i < log.size(); ++i) {
    const std::string& line = log[i];
    const size_t to = line.find(" hands over to "), next = line.find(": next playlist "), group = line.find(" (group ");
    const std::string id = to != std::string::npos     ? line.substr(to + 15, line.find(' ', to + 15) - to - 15)
                           : next != std::string::npos ? line.substr(next + 16)
                                                       : "";
    if (const Playlist* p = find_playlist(program, id)) starts.push_back({p});
    // A hand-over an end earlier in the same late tick takes back never starts its playlist.
    const size_t back = line.find(" takes back its hand-over to ");
    const Playlist* back_to = back == std::string::npos ? nullptr : find_playlist(program, line.substr(back + 29));
    const auto taken = std::find_if(starts.begin(), starts.end(), [&](const std::vector<const Playlist*>& s) {
      return back_to && s.size() == 1 && s.front() == back_to;
    });
    if (taken != starts.end()) starts.erase(taken);
    const Group* g =
        group != std::string::npos ? find_group(program, line.substr(group + 8, line.find(')', group) - group - 8)) : nullptr;
    if (!g || !g->loop) continue;
    starts.emplace_back();
    for (const std::string& member : g->playlists)
      if (const Playlist* p = find_playlist(program, member)) starts.back().push_back(p);
  }
  return starts;
}

std::vector<const Playlist*> started_by_layers(const Program& program, const std::vector<std::string>& log, size_t from) {
  std::vector<const Playlist*> started;
  for (const std::vector<const Playlist*>& start : starts_by_layers(program, log, from))
    started.insert(started.end(), start.begin(), start.end());
  return started;
}

bool next_group_in_log(const Program& program, const std::vector<std::string>& log, size_t from,
                       const std::string& group, const std::string& playlist, size_t to) {
  static const std::string kEnded = " ended by itself (group ";
  for (size_t i = from; i < std::min(to, log.size()); ++i) {
    const size_t at = log[i].find(kEnded);
    const size_t close = at == std::string::npos ? at : log[i].find(')', at + kEnded.size());
    if (close == std::string::npos) continue;
    const Group* ended = find_group(program, log[i].substr(at + kEnded.size(), close - at - kEnded.size()));
    const Group* next = !ended ? nullptr : ended->loop ? ended : find_group(program, ended->next);
    if (next && next->id == group && std::find(next->playlists.begin(), next->playlists.end(), playlist) !=
                                         next->playlists.end())
      return true;
  }
  return false;
}

double hand_over_end_due(const ShowLayers& layers, int layer, double from, double by, bool stops_only,
                         const std::string& brought) {
  const auto found = layers.layers().find(layer);
  if (found == layers.layers().end()) return 1e300;
  PlayTarget now;
  const bool plays_other = found->second->player.current_target(now) && now.id != brought;
  for (const QueuedCommand& c : found->second->player.queued_commands()) {
    if (c.time > by + 1e-9) break;  // the queue is in time order
    if (c.type == CommandType::play || c.handed_from.empty() || c.time < from - 1e-9) continue;
    // A fade aimed at what an after switch brings in over a show the rule leaves be (a chain), as the
    // switch comes in before the start, ends what it brought: a late frame may show neither.
    const bool ends_brought = !brought.empty() && plays_other && c.course_ends == brought;
    if (stops_only && c.type != CommandType::stop && !ends_brought) continue;
    const Playlist* source = find_playlist(layers.program(), c.handed_from);
    const auto at = source ? layers.layers().find(source->layer) : layers.layers().end();
    if (at == layers.layers().end()) continue;
    // The end lands a command lead after the next playlist's start (or later, held for its fade in):
    // a pause or stop of the playlist that hands over holds the hand-over back only when it comes by
    // that start. One after it, with the next playlist in, holds nothing back.
    const double start = c.time - std::max(found->second->player.command_lead_seconds(), 0.0);
    const ProgramPlayer& hands = at->second->player;
    // Only while that layer still has the playlist: once another show (a stack's clip) has taken the
    // layer, a pause there holds nothing of the playlist that left it, and the layers keep its hand-over.
    PlayTarget still;
    if (!hands.current_target(still) || still.kind != TargetKind::playlist || still.id != c.handed_from) return c.time;
    if (hands.is_paused() && hands.paused_since() <= start + 1e-9) continue;
    // The stop this very hand-over queued there (one playlist at a time ends the playlist it hands
    // from, at the same moment) is its own end, not one that holds it back. So is one queued there for
    // another start: the layers keep a hand-over queued ahead of it, as they do once that stop has left
    // the layer empty (above); only the operator's stop takes it back.
    const auto& q = hands.queued_commands();
    if (std::none_of(q.begin(), q.end(), [&](const QueuedCommand& h) {
          return (h.type == CommandType::pause || h.type == CommandType::stop) && !h.by_course &&
                 h.time <= start + 1e-9;
        }))
      return c.time;
  }
  return 1e300;
}
