// The switches of the client's schedule: held until they are due, then queued with their own time.
#include <algorithm>
#include <cmath>

#include "show/program_player.h"

namespace {
constexpr double kLookAhead = 1.0;     // a switch enters the queue this long before its moment
constexpr double kSameMoment = 2.0;    // the same id within this of a known moment is the same switch
constexpr size_t kFiredLogSize = 2000;
// A play switch further in the past than this is not a late switch but a broken time (a missing
// "at" gives a moment decades ago): playing it would replay decades of the program.
constexpr double kLongPast = 86400.0;

bool fading(const ScheduledSwitch& sw) { return sw.has_transition && sw.transition.fade; }

bool holds_list(const std::optional<PlayState>& s, const std::string& key) {
  if (!s || s->output_lists.size() < 2) return false;
  for (const OutputList& l : s->output_lists)
    if (l.key == key) return true;
  return false;
}
}  // namespace

void ProgramPlayer::set_switches(const std::vector<ScheduledSwitch>& list) {
  switches.clear();
  for (const ScheduledSwitch& sw : list) {
    if (!std::isfinite(sw.time)) {
      messages.push_back("Scheduled switch " + sw.id + ": it has no valid time");
      continue;
    }
    // Switches older than what the bounded fired log still remembers have gone already.
    if (sw.time <= fired_horizon) continue;
    bool known = false;
    for (const FiredSwitch& f : fired_switches)
      if (f.id == sw.id && std::fabs(f.time - sw.time) < kSameMoment) known = true;
    for (const QueuedCommand& c : queue)
      if (c.switch_id == sw.id && std::fabs(c.time - sw.time) < kSameMoment) known = true;
    if (!known) switches.push_back(sw);
  }
  std::stable_sort(switches.begin(), switches.end(),
                   [](const ScheduledSwitch& a, const ScheduledSwitch& b) { return a.time < b.time; });
  change_counter += 1;
}

void ProgramPlayer::fire_switches(double now) {
  while (!switches.empty() && switches.front().time <= now + kLookAhead) {
    const ScheduledSwitch sw = std::move(switches.front());
    switches.erase(switches.begin());
    fired_switches.push_back(FiredSwitch{sw.id, sw.time});
    if (fired_switches.size() > kFiredLogSize) {
      fired_horizon = std::max(fired_horizon, fired_switches.front().time);
      fired_switches.erase(fired_switches.begin());
    }

    QueuedCommand c;
    c.time = sw.time;
    c.switch_id = sw.id;
    c.has_transition = sw.has_transition;
    c.transition = sw.transition;
    c.group = sw.group;
    c.list_key = sw.event;
    c.list_on = sw.has_targets;
    c.list_outputs = sw.targets;

    bool busy = current || incoming;
    for (const QueuedCommand& q : queue)
      if (q.type == CommandType::play) busy = true;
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
    queue_command(std::move(c));
  }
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
