#include "server/switch_arming.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "server/layer_targets.h"
#include "show/program_lookups.h"

namespace {
constexpr double kWindowLate = 1.0;   // players take a switch 1 s before it is due
constexpr double kWindowAhead = 2.0;
constexpr double kTogether = 0.01;    // switches this close fire together
constexpr int32_t kLayersBelowEnd = 64;

const LayerView* find_layer(const std::vector<LayerView>& layers, int32_t number) {
  for (const LayerView& l : layers)
    if (l.number == number) return &l;
  return nullptr;
}

const Playlist* incoming_playlist(const Program& program, const PlayTarget& target) {
  if (target.kind == TargetKind::playlist) return find_playlist(program, target.id);
  const Chain* chain = find_chain(program, target.id);
  if (!chain) return nullptr;
  for (const std::string& id : chain->playlists)
    if (const Playlist* p = find_playlist(program, id)) return p;
  return nullptr;
}

bool incoming_is_plain(const Program& program, const PlayTarget& target) {
  const Playlist* p = incoming_playlist(program, target);
  if (!p) return false;
  const Item* first = nullptr;
  for (const Item& item : p->items)
    if (item.enabled) {
      first = &item;
      break;
    }
  if (!first || !is_plain_item(*first)) return false;
  if (first->group.empty()) return true;
  for (const Item& item : p->items)
    if (item.enabled && item.group == first->group && !is_plain_item(item)) return false;
  return true;
}

bool fades_in(const ScheduledSwitch& s) {
  return (s.target.kind == TargetKind::playlist || s.target.kind == TargetKind::chain) && s.has_transition && s.transition.fade;
}
}  // namespace

const Playlist* first_playlist_on_layer(const Program& program, int32_t number) {
  for (const Playlist& p : program.playlists)
    if (p.layer == number) return &p;
  return nullptr;
}

bool change_is_plain(const Program& program, const ScheduledSwitch& incoming, const std::vector<int32_t>& partner_layers,
                     const std::vector<LayerView>& layers) {
  if (!incoming_is_plain(program, incoming.target)) return false;
  for (int32_t end_layer : partner_layers) {
    for (const LayerView& l : layers) {
      if (l.number < end_layer - kLayersBelowEnd || l.number > end_layer || !l.plays) continue;
      // The item is looked up in the playlist the layer plays, of the many a layer may hold.
      const Playlist* played = find_playlist(program, l.shown_playlist);
      if (!played) continue;
      const int32_t index = item_index(*played, l.shown_item);
      if (index >= 0 && !is_plain_item(played->items[static_cast<size_t>(index)])) return false;
    }
  }
  return true;
}

namespace {

bool together(const ScheduledSwitch& a, const ScheduledSwitch& b) { return std::fabs(a.time - b.time) <= kTogether; }

// The switches of `list`, ascending by time, advanced over by a window of those within kTogether of
// a moment that only moves forward.
struct TogetherWindow {
  const std::vector<ScheduledSwitch*>& list;
  size_t first = 0, end = 0;
  template <typename Enter, typename Leave>
  void move_to(const ScheduledSwitch& at, Enter enter, Leave leave) {
    for (; end < list.size() && (list[end]->time <= at.time || together(*list[end], at)); ++end) enter(end);
    for (; first < end && list[first]->time < at.time && !together(*list[first], at); ++first) leave(first);
  }
};

bool is_armed_fade(const ScheduledSwitch& s) {
  return std::isfinite(s.time) && fades_in(s);
}

bool is_armed_end(const ScheduledSwitch& s) { return std::isfinite(s.time) && s.target.kind == TargetKind::end; }

// The first of `list` (ascending by time) at or after `time`, and the first after it.
std::vector<ScheduledSwitch*>::const_iterator from_time(const std::vector<ScheduledSwitch*>& list, double time) {
  return std::lower_bound(list.begin(), list.end(), time, [](const ScheduledSwitch* s, double at) { return s->time < at; });
}
std::vector<ScheduledSwitch*>::const_iterator after_time(const std::vector<ScheduledSwitch*>& list, double time) {
  return std::upper_bound(list.begin(), list.end(), time, [](double at, const ScheduledSwitch* s) { return at < s->time; });
}

}  // namespace

SwitchTimeOrder order_by_time(const std::vector<ScheduledSwitch>& switches) {
  SwitchTimeOrder order;
  for (size_t i = 0; i < switches.size(); ++i) {
    // Arming only ever takes a fade away, so a switch that does not fade now never needs a look.
    if (is_armed_fade(switches[i])) order.fades.push_back(static_cast<uint32_t>(i));
    if (is_armed_end(switches[i])) order.ends.push_back(static_cast<uint32_t>(i));
  }
  auto earlier_at = [&](uint32_t a, uint32_t b) { return switches[a].time < switches[b].time; };
  std::stable_sort(order.fades.begin(), order.fades.end(), earlier_at);
  std::stable_sort(order.ends.begin(), order.ends.end(), earlier_at);
  return order;
}

SwitchTimes::SwitchTimes(std::vector<ScheduledSwitch>& switches) : SwitchTimes(switches, order_by_time(switches)) {}

SwitchTimes::SwitchTimes(std::vector<ScheduledSwitch>& switches, const SwitchTimeOrder& order) {
  fades_.reserve(order.fades.size());
  ends_.reserve(order.ends.size());
  for (uint32_t i : order.fades) fades_.push_back(&switches[i]);
  for (uint32_t i : order.ends) ends_.push_back(&switches[i]);
}

std::vector<ScheduledSwitch*> SwitchTimes::fades_around(double t) const {
  std::vector<ScheduledSwitch*> near;
  if (ends_.empty()) return near;
  const auto last = after_time(fades_, t + kWindowAhead);
  for (auto s = from_time(fades_, t - kWindowLate); s != last; ++s)
    if (fades_in(**s)) near.push_back(*s);
  return near;
}

bool SwitchTimes::fade_near(double t) const { return !fades_around(t).empty(); }

// A schedule may hold thousands of fades and ends at one moment: each fade finds its partners in a
// window sliding over the ends sorted by time, which counts them by layer, and each end learns in a
// second sweep whether a fade on a lower layer took it as a partner, so the work grows with the
// switches near t and the number of layers, not with their product. Only the ends that can fall
// together with a fade near t are looked at: a frame's arming does not grow with the schedule.
std::vector<const ScheduledSwitch*> SwitchTimes::arm(double t, const Program& program,
                                                     const std::vector<LayerView>& layers) {
  std::vector<const ScheduledSwitch*> changed;
  const std::vector<ScheduledSwitch*> fades = fades_around(t);
  if (fades.empty()) return changed;
  const std::vector<ScheduledSwitch*> ends(from_time(ends_, fades.front()->time - 2 * kTogether),
                                           after_time(ends_, fades.back()->time + 2 * kTogether));
  if (ends.empty()) return changed;
  std::vector<int32_t> ended(ends.size());
  for (size_t i = 0; i < ends.size(); ++i) ended[i] = layer_of(program, ends[i]->target);

  std::map<int32_t, size_t> ends_by_layer;  // the ends within the window, counted by layer
  std::vector<ScheduledSwitch*> taken;       // fades that took partners, ascending by time
  std::vector<int32_t> taken_own;
  TogetherWindow window{ends};
  for (ScheduledSwitch* s : fades) {
    window.move_to(
        *s, [&](size_t i) { ++ends_by_layer[ended[i]]; },
        [&](size_t i) {
          if (--ends_by_layer[ended[i]] == 0) ends_by_layer.erase(ended[i]);
        });
    const int32_t own = layer_of(program, s->target);
    std::vector<int32_t> partner_layers;
    bool playing_partner = false;
    for (auto l = ends_by_layer.upper_bound(own); l != ends_by_layer.end(); ++l) {
      partner_layers.push_back(l->first);
      const LayerView* view = find_layer(layers, l->first);
      if (view && view->plays) playing_partner = true;
    }
    if (!playing_partner) continue;
    taken.push_back(s);
    taken_own.push_back(own);
    if (change_is_plain(program, *s, partner_layers, layers)) {
      s->transition = Transition{};
      s->has_transition = true;
      changed.push_back(s);
    }
  }

  // The ending layer is not held over the new content: both change in the same frame.
  std::multiset<int32_t> owns_near;  // layers of the fades within the window of an end
  TogetherWindow fades_near{taken};
  for (size_t i = 0; i < ends.size(); ++i) {
    fades_near.move_to(
        *ends[i], [&](size_t f) { owns_near.insert(taken_own[f]); },
        [&](size_t f) { owns_near.erase(owns_near.find(taken_own[f])); });
    if (ends[i]->transition.over && !owns_near.empty() && *owns_near.begin() < ended[i]) {
      ends[i]->transition.over = false;
      changed.push_back(ends[i]);
    }
  }
  return changed;
}

bool arm_switches(std::vector<ScheduledSwitch>& switches, double t, const Program& program,
                  const std::vector<LayerView>& layers) {
  return !SwitchTimes(switches).arm(t, program, layers).empty();
}

namespace {

// Layers of the targets met so far: a long schedule names the same few targets again and again.
class TargetLayers {
 public:
  explicit TargetLayers(const Program& program) : program_(program) {}
  int32_t of(const PlayTarget& target) {
    const auto key = std::make_tuple(target.kind, target.id, target.item);
    auto found = known_.find(key);
    if (found != known_.end()) return found->second;
    const int32_t number = layer_of(program_, target);
    known_.emplace(key, number);
    return number;
  }

 private:
  const Program& program_;
  std::map<std::tuple<TargetKind, std::string, std::string>, int32_t> known_;
};

bool to_every_layer(const ScheduledSwitch& s) {
  return s.target.kind == TargetKind::black || s.target.kind == TargetKind::stop;
}

}  // namespace

SwitchPlacement place_switches(const Program& program, const std::vector<ScheduledSwitch>& switches) {
  SwitchPlacement out;
  TargetLayers layers(program);
  std::set<int32_t> placed;
  for (size_t i = 0; i < switches.size(); ++i) {
    const ScheduledSwitch& s = switches[i];
    if (to_every_layer(s)) {
      out.everywhere.push_back(i);
      continue;
    }
    const int32_t number = layers.of(s.target);
    out.by_layer[number].push_back(i);
    const bool placed_kind = s.target.kind == TargetKind::playlist || s.target.kind == TargetKind::chain;
    if (placed_kind && placed.insert(number).second) out.placed.push_back(number);
  }
  return out;
}

SwitchDistribution::SwitchDistribution(const Program& program, const std::vector<ScheduledSwitch>& switches)
    : switches_(switches), placement_(place_switches(program, switches)) {}

SwitchDistribution::SwitchDistribution(const std::vector<ScheduledSwitch>& switches, SwitchPlacement placement)
    : switches_(switches), placement_(std::move(placement)) {}

std::vector<ScheduledSwitch> SwitchDistribution::for_layer(int32_t number) const {
  static const std::vector<size_t> kNone;
  auto found = placement_.by_layer.find(number);
  const std::vector<size_t>& own = found != placement_.by_layer.end() ? found->second : kNone;
  std::vector<size_t> order;
  const std::vector<size_t>& everywhere = placement_.everywhere;
  order.reserve(own.size() + everywhere.size());
  std::merge(own.begin(), own.end(), everywhere.begin(), everywhere.end(), std::back_inserter(order));
  std::vector<ScheduledSwitch> mine;
  mine.reserve(order.size());
  for (size_t i : order) mine.push_back(switches_[i]);
  return mine;
}

bool SwitchDistribution::has_own(int32_t number) const {
  auto found = placement_.by_layer.find(number);
  return found != placement_.by_layer.end() && !found->second.empty();
}

bool SwitchDistribution::same_for_layer(const SwitchDistribution& other, int32_t number) const {
  if (&switches_ != &other.switches_ || placement_.everywhere != other.placement_.everywhere) return false;
  auto mine = placement_.by_layer.find(number);
  auto theirs = other.placement_.by_layer.find(number);
  const bool has_mine = mine != placement_.by_layer.end() && !mine->second.empty();
  const bool has_theirs = theirs != other.placement_.by_layer.end() && !theirs->second.empty();
  if (has_mine != has_theirs) return false;
  return !has_mine || mine->second == theirs->second;
}

SwitchSchedule::SwitchSchedule()
    : distribution_(std::make_unique<SwitchDistribution>(Program(), switches_)),
      times_(std::make_unique<SwitchTimes>(switches_)) {}

SwitchSchedule::~SwitchSchedule() = default;

void SwitchSchedule::replace(std::vector<ScheduledSwitch> switches, const Program& program) {
  switches_ = std::move(switches);
  times_ = std::make_unique<SwitchTimes>(switches_);
  take_program(program);
}

std::unique_ptr<SwitchDistribution> SwitchSchedule::take_program(const Program& program) {
  return std::exchange(distribution_, std::make_unique<SwitchDistribution>(program, switches_));
}

std::unique_ptr<SwitchDistribution> SwitchSchedule::take_program(SwitchPlacement placement) {
  return std::exchange(distribution_, std::make_unique<SwitchDistribution>(switches_, std::move(placement)));
}

void SwitchSchedule::take_prepared(PreparedSchedule& prepared, std::vector<std::shared_ptr<const void>>* replaced) {
  switches_.swap(prepared.switches);
  // The old index and placement point into the old list, which now sits in `prepared`: they go first.
  std::unique_ptr<SwitchTimes> old_times = std::exchange(times_, std::make_unique<SwitchTimes>(switches_, prepared.times));
  std::unique_ptr<SwitchDistribution> old_distribution =
      std::exchange(distribution_, std::make_unique<SwitchDistribution>(switches_, std::move(prepared.placement)));
  if (!replaced) return;
  replaced->push_back(std::shared_ptr<const SwitchTimes>(std::move(old_times)));
  replaced->push_back(std::shared_ptr<const SwitchDistribution>(std::move(old_distribution)));
}
