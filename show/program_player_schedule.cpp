// The switches of the client's schedule: held until they are due, then queued with their own time.
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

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

// The switches a layer fired or queued already, by id and time, so that each switch of a long
// schedule handed to it again is looked up rather than compared with all of them. Points into the
// fired log and the queue, which must not change while it lives.
class KnownMoments {
 public:
  KnownMoments(const std::vector<FiredSwitch>& fired, double horizon, const std::deque<QueuedCommand>& queue)
      : horizon_(horizon) {
    known_.reserve(fired.size());
    for (const FiredSwitch& f : fired) known_.push_back(Moment{&f.id, f.time});
    for (const QueuedCommand& c : queue)
      if (!c.switch_id.empty()) known_.push_back(Moment{&c.switch_id, c.time});
    for (const Moment& k : known_)
      if (k.time > latest_) latest_ = k.time;
    std::sort(known_.begin(), known_.end(), before);
  }
  // Whether `sw` has gone already: fired or queued at its moment, or older than what the bounded
  // fired log still remembers.
  bool has(const ScheduledSwitch& sw) const {
    if (sw.time <= horizon_) return true;
    // The nearest known moments of the same id on either side decide.
    const auto next = std::lower_bound(known_.begin(), known_.end(), Moment{&sw.id, sw.time}, before);
    auto same_moment = [&](std::vector<Moment>::const_iterator k) {
      return k != known_.end() && *k->id == sw.id && std::fabs(k->time - sw.time) < kSameMoment;
    };
    return same_moment(next) || (next != known_.begin() && same_moment(next - 1));
  }
  // Whether a switch at `time` may have gone: false from the first moment past all known ones on,
  // so that a list ascending by time needs weighing only up to there.
  bool may_have(double time) const { return time <= horizon_ || time - latest_ < kSameMoment; }

 private:
  struct Moment {
    const std::string* id;
    double time;
  };
  static bool before(const Moment& a, const Moment& b) { return *a.id != *b.id ? *a.id < *b.id : a.time < b.time; }
  std::vector<Moment> known_;
  double horizon_;
  double latest_ = -std::numeric_limits<double>::infinity();
};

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
  const KnownMoments gone(fired_switches, fired_horizon, queue);
  size_t kept = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    ScheduledSwitch& sw = list[i];
    if (!std::isfinite(sw.time)) {
      messages.push_back("Scheduled switch " + sw.id + ": it has no valid time");
      continue;
    }
    if (gone.has(sw)) continue;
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

void ProgramPlayer::share_switches(const std::vector<ScheduledSwitch>& all,
                                   std::shared_ptr<const std::vector<uint32_t>> order,
                                   std::deque<ScheduledSwitch>* before) {
  size_t first = 0;
  for (; first < order->size() && !std::isfinite(all[(*order)[first]].time); ++first)
    messages.push_back("Scheduled switch " + all[(*order)[first]].id + ": it has no valid time");
  // What this layer fired or queued lies before or near the present: only the switches up to there
  // are weighed against it, one by one, and the rest of the share, found by halves, stands as it is.
  const KnownMoments gone(fired_switches, fired_horizon, queue);
  auto time_of = [&](uint32_t place) { return all[place].time; };
  const auto past = std::partition_point(order->begin() + std::ptrdiff_t(first), order->end(),
                                         [&](uint32_t place) { return time_of(place) <= fired_horizon; });
  const auto rest = std::partition_point(past, order->end(), [&](uint32_t place) { return gone.may_have(time_of(place)); });
  std::vector<uint32_t> head;
  for (auto place = past; place != rest; ++place)
    if (!gone.has(all[*place])) head.push_back(*place);
  const size_t tail = size_t(rest - order->begin());
  std::deque<ScheduledSwitch> none;
  switches.share(all, std::move(head), std::move(order), tail, before ? *before : none);
  change_counter += 1;
}

void ProgramPlayer::fire_switches(double now) {
  // A late frame takes a switch later than on-time frames would have: they took it in the first frame
  // a second ahead of its moment, after the one before this.
  const double fired_before = fired_through;
  fired_through = now;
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
    c.queued_at = std::min(now, std::max(sw.time - kLookAhead, fired_before));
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
      if (sw.when != When::now)
        arm();
      else
        c.type = CommandType::stop;
    } else if (kind == TargetKind::black) {
      if (sw.when != When::now) {
        arm();
      } else {
        c.type = CommandType::black;
        c.fade_seconds = fading(sw) ? sw.transition.seconds : 0.0;
      }
    } else {
      if (sw.has_targets && !sw.event.empty() && listed && plays_target(sw.target)) {
        c.type = CommandType::output_list;  // it plays already: only its list is switched on
      } else if (sw.when != When::now && (busy || sw.time >= now - kLongPast)) {
        // Taken up to a second ahead: whether a clip plays to wait for is seen at the switch's own
        // moment, where an arming finds an empty layer and plays at once.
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
