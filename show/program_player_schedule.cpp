// The switches of the client's schedule: held until they are due, then queued with their own time.
#include <algorithm>
#include <cmath>
#include <iterator>

#include "show/program_player.h"

namespace {
constexpr double kLookAhead = 1.0;     // a switch enters the queue this long before its moment
constexpr double kSameMoment = 2.0;    // the same id within this of a known moment is the same switch
constexpr size_t kFiredLogSize = 2000;
// A play switch further in the past than this is not a late switch but a broken time (a missing
// "at" gives a moment decades ago): playing it would replay decades of the program.
constexpr double kLongPast = 86400.0;

bool fading(const ScheduledSwitch& sw) { return sw.has_transition && sw.transition.fade; }

// The bounded log forgets its oldest switches; the latest moment among them is the horizon behind
// which a re-sent schedule brings nothing back.
void forget_oldest(std::vector<FiredSwitch>& fired, double& horizon) {
  if (fired.size() <= kFiredLogSize) return;
  const auto forgotten = fired.begin() + static_cast<std::ptrdiff_t>(fired.size() - kFiredLogSize);
  for (auto f = fired.begin(); f != forgotten; ++f) horizon = std::max(horizon, f->time);
  fired.erase(fired.begin(), forgotten);
}

bool holds_list(const std::optional<PlayState>& s, const std::string& key) {
  if (!s || s->output_lists.size() < 2) return false;
  for (const OutputList& l : s->output_lists)
    if (l.key == key) return true;
  return false;
}
}  // namespace

void ProgramPlayer::set_switches(const std::vector<ScheduledSwitch>& list) {
  std::deque<ScheduledSwitch> copy(list.begin(), list.end());
  take_switches(copy);
}

void ProgramPlayer::take_switches(std::deque<ScheduledSwitch>& list) {
  // The moments of the switches fired or queued already, by id and time, so that each switch of a
  // long schedule is looked up rather than compared with all of them.
  std::vector<FiredSwitch> known;
  known.reserve(fired_switches.size());
  for (const FiredSwitch& f : fired_switches) known.push_back(f);
  for (const QueuedCommand& c : queue)
    if (!c.switch_id.empty()) known.push_back(FiredSwitch{c.switch_id, c.time});
  auto before = [](const FiredSwitch& a, const FiredSwitch& b) { return a.id != b.id ? a.id < b.id : a.time < b.time; };
  std::sort(known.begin(), known.end(), before);
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    ScheduledSwitch& sw = list[i];
    if (!std::isfinite(sw.time)) {
      messages.push_back("Scheduled switch " + sw.id + ": it has no valid time");
      continue;
    }
    // Switches older than what the bounded fired log still remembers have gone already.
    if (sw.time <= fired_horizon) continue;
    // The nearest known moments of the same id on either side decide.
    const auto next = std::lower_bound(known.begin(), known.end(), FiredSwitch{sw.id, sw.time}, before);
    auto same_moment = [&](std::vector<FiredSwitch>::const_iterator k) {
      return k != known.end() && k->id == sw.id && std::fabs(k->time - sw.time) < kSameMoment;
    };
    if (same_moment(next) || (next != known.begin() && same_moment(next - 1))) continue;
    if (kept != i) std::swap(list[kept], sw);
    ++kept;
  }
  // What was held goes back to the caller with the dropped ones, to be freed where it costs nothing.
  const auto kept_end = list.begin() + static_cast<std::ptrdiff_t>(kept);
  std::deque<ScheduledSwitch> dropped(std::make_move_iterator(kept_end), std::make_move_iterator(list.end()));
  list.erase(kept_end, list.end());
  std::deque<ScheduledSwitch>& own = switches.own();
  own.swap(list);
  std::move(dropped.begin(), dropped.end(), std::back_inserter(list));
  auto earlier = [](const ScheduledSwitch& a, const ScheduledSwitch& b) { return a.time < b.time; };
  if (!std::is_sorted(own.begin(), own.end(), earlier)) std::stable_sort(own.begin(), own.end(), earlier);
  change_counter += 1;
}

bool ProgramPlayer::share_switches(const std::vector<ScheduledSwitch>& all,
                                   std::shared_ptr<const std::vector<uint32_t>> order,
                                   std::deque<ScheduledSwitch>* before) {
  // Only what this layer fired or queued can drop a valid switch: with none, the list stands as it is.
  if (!fired_switches.empty() || fired_horizon != -kInfinity) return false;
  for (const QueuedCommand& c : queue)
    if (!c.switch_id.empty()) return false;
  size_t first = 0;
  for (; first < order->size() && !std::isfinite(all[(*order)[first]].time); ++first)
    messages.push_back("Scheduled switch " + all[(*order)[first]].id + ": it has no valid time");
  std::deque<ScheduledSwitch> none;
  switches.share(all, std::move(order), first, before ? *before : none);
  change_counter += 1;
  return true;
}

void ProgramPlayer::fire_switches(double now) {
  // A schedule may bring thousands of switches due at once: each is taken off the front in turn,
  // and the fired log and the queue are each changed once at the end, so the work grows with their
  // count and not with the switches held for later.
  if (switches.empty() || !(switches.front().time <= now + kLookAhead)) return;
  bool play_queued =
      std::any_of(queue.begin(), queue.end(), [](const QueuedCommand& q) { return q.type == CommandType::play; });
  std::vector<QueuedCommand> due;  // queued together at the end: one merge instead of a search each
  while (!switches.empty() && switches.front().time <= now + kLookAhead) {
    const ScheduledSwitch sw = switches.take_front();
    fired_switches.push_back(FiredSwitch{sw.id, sw.time});

    QueuedCommand c;
    c.time = sw.time;
    c.switch_id = sw.id;
    c.has_transition = sw.has_transition;
    c.transition = sw.transition;
    c.group = sw.group;
    c.list_key = sw.event;
    c.list_on = sw.has_targets;
    c.list_outputs = sw.targets;

    const bool busy = current || incoming || play_queued;
    const bool listed = (current && !current->output_lists.empty()) || (incoming && !incoming->output_lists.empty());
    auto arm = [&]() {
      c.type = CommandType::arm_switch;
      c.target = sw.target;
      c.when = sw.when;
    };

    const TargetKind kind = sw.target.kind;
    if (kind == TargetKind::end) {
      const bool chain = sw.target.item == "chain";
      auto ends = [&](const std::optional<PlayState>& s) {
        if (!s) return false;
        return chain ? s->kind == TargetKind::chain && s->chain == sw.target.id : s->playlist == sw.target.id;
      };
      if (!ends(current) && !ends(incoming)) continue;  // not playing: the switch is spent
      if (!sw.event.empty() && (holds_list(current, sw.event) || holds_list(incoming, sw.event))) {
        c.type = CommandType::output_list;
        c.list_on = false;
      } else if (sw.off_outputs.empty()) {
        if (fading(sw) && sw.transition.over) {
          c.type = CommandType::stop;
          c.time = sw.time + sw.transition.seconds;
        } else {
          c.type = CommandType::black;
          c.fade_seconds = fading(sw) ? sw.transition.seconds : 0.0;
        }
      } else {
        c.type = CommandType::end_outputs;
        c.end_outputs = sw.off_outputs;
        c.fade_seconds = fading(sw) ? sw.transition.seconds : 0.0;
        c.end_over = fading(sw) && sw.transition.over;
      }
    } else if (kind == TargetKind::stop) {
      if (sw.when != When::now && busy)
        arm();
      else
        c.type = CommandType::stop;
    } else if (kind == TargetKind::black) {
      if (sw.when != When::now && busy) {
        arm();
      } else {
        c.type = CommandType::black;
        c.fade_seconds = fading(sw) ? sw.transition.seconds : 0.0;
      }
    } else {
      if (sw.has_targets && !sw.event.empty() && listed && plays_target(sw.target)) {
        c.type = CommandType::output_list;  // it plays already: only its list is switched on
      } else if (sw.when != When::now && busy) {
        arm();
      } else {
        if (sw.time < now - kLongPast) {
          messages.push_back("Scheduled switch " + sw.id + ": its moment passed long ago");
          continue;
        }
        std::string error;
        if (!switch_target_state(sw.target, c.state, error)) {
          messages.push_back("Scheduled switch " + sw.id + ": " + error);
          continue;
        }
        c.type = CommandType::play;
        if (sw.has_targets) c.state.output_lists.push_back(OutputList{sw.event, sw.targets});
      }
    }
    if (c.type == CommandType::play) play_queued = true;
    due.push_back(std::move(c));
  }
  forget_oldest(fired_switches, fired_horizon);
  queue_commands(std::move(due));
}

void ProgramPlayer::update_switch(const ScheduledSwitch& changed) {
  if (switches.update(changed)) change_counter += 1;
}

bool ProgramPlayer::switch_target_state(const PlayTarget& target, PlayState& out, std::string& error) const {
  if (target.kind != TargetKind::clip) return start_target(target, out, error);
  return start_requested_clip(target.id, target.item, out, error);
}

std::size_t ProgramPlayer::armed_count() const {
  std::size_t n = switches.size();
  for (const QueuedCommand& c : queue)
    if (!c.switch_id.empty()) ++n;
  return n;
}

bool ProgramPlayer::plays_target(const PlayTarget& target) const {
  auto plays = [&](const std::optional<PlayState>& s) {
    if (!s) return false;
    if (target.kind == TargetKind::chain) return s->kind == TargetKind::chain && s->chain == target.id;
    if (target.kind == TargetKind::playlist) return s->playlist == target.id;
    return false;
  };
  return plays(current) || plays(incoming);
}
