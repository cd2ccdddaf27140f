// A long schedule made ready beside the run loop: everything but the reading of the clocks and the
// hand-over to the layers, which the loop does when it takes the schedule.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "server/switch_arming.h"
#include "server/unix_time.h"

namespace {

// A player drops a switch without a valid time with a message, in list order, before anything else:
// those come first; the rest by time, equal times in list order.
struct HeldBefore {
  const std::vector<ScheduledSwitch>& switches;
  bool operator()(uint32_t a, uint32_t b) const {
    const double ta = switches[a].time, tb = switches[b].time;
    const bool fa = std::isfinite(ta), fb = std::isfinite(tb);
    if (fa != fb) return fb;
    if (fa && ta != tb) return ta < tb;
    return a < b;
  }
};

PreparedSchedule::LayerList gather(const std::vector<ScheduledSwitch>& switches, const std::vector<size_t>& own,
                                   const std::vector<size_t>& everywhere) {
  PreparedSchedule::LayerList list;
  list.order.reserve(own.size() + everywhere.size());
  std::merge(own.begin(), own.end(), everywhere.begin(), everywhere.end(), std::back_inserter(list.order));
  std::sort(list.order.begin(), list.order.end(), HeldBefore{switches});
  for (uint32_t i : list.order) list.switches.push_back(switches[i]);
  return list;
}

// Whether `list` still stands as its player would order it, after a shift of its times.
bool in_held_order(const PreparedSchedule::LayerList& list) {
  for (size_t i = 1; i < list.switches.size(); ++i) {
    const double a = list.switches[i - 1].time, b = list.switches[i].time;
    if (!std::isfinite(a) || !std::isfinite(b)) continue;  // non-finite ones stay first, as they came
    if (a > b || (a == b && list.order[i - 1] > list.order[i])) return false;
  }
  return true;
}

void put_in_held_order(PreparedSchedule::LayerList& list) {
  std::vector<uint32_t> places(list.switches.size());
  std::iota(places.begin(), places.end(), 0u);
  std::stable_sort(places.begin(), places.end(), [&](uint32_t a, uint32_t b) {
    const ScheduledSwitch& x = list.switches[a];
    const ScheduledSwitch& y = list.switches[b];
    const bool fx = std::isfinite(x.time), fy = std::isfinite(y.time);
    if (fx != fy) return fy;
    if (!fx) return false;
    if (x.time != y.time) return x.time < y.time;
    return list.order[a] < list.order[b];
  });
  PreparedSchedule::LayerList sorted;
  sorted.order.reserve(places.size());
  for (uint32_t p : places) {
    sorted.switches.push_back(std::move(list.switches[p]));
    sorted.order.push_back(list.order[p]);
  }
  list = std::move(sorted);
}

void shift_list(PreparedSchedule::LayerList& list, double engine_now, double unix_now) {
  for (ScheduledSwitch& s : list.switches) s.time = unix_to_engine_time(s.time, engine_now, unix_now);
  if (!in_held_order(list)) put_in_held_order(list);
}

bool in_time_order(const std::vector<ScheduledSwitch>& switches, const std::vector<uint32_t>& order) {
  for (size_t i = 1; i < order.size(); ++i) {
    const double a = switches[order[i - 1]].time, b = switches[order[i]].time;
    if (a > b || (a == b && order[i - 1] > order[i])) return false;
  }
  return true;
}

}  // namespace

PreparedSchedule prepare_schedule(std::vector<ScheduledSwitch> switches, const Program& program,
                                  uint64_t program_serial) {
  PreparedSchedule out;
  out.switches = std::move(switches);
  out.program_serial = program_serial;
  out.times = order_by_time(out.switches);
  out.placement = place_switches(program, out.switches);
  for (const auto& [number, own] : out.placement.by_layer)
    out.layer_lists.emplace(number, gather(out.switches, own, out.placement.everywhere));
  out.everywhere = gather(out.switches, {}, out.placement.everywhere);
  return out;
}

void shift_to_engine_time(PreparedSchedule& prepared, double engine_now, double unix_now) {
  for (ScheduledSwitch& s : prepared.switches) s.time = unix_to_engine_time(s.time, engine_now, unix_now);
  if (!in_time_order(prepared.switches, prepared.times.fades) || !in_time_order(prepared.switches, prepared.times.ends))
    prepared.times = order_by_time(prepared.switches);
  for (auto& [number, list] : prepared.layer_lists) shift_list(list, engine_now, unix_now);
  shift_list(prepared.everywhere, engine_now, unix_now);
}

void shift_to_engine_time(PreparedSchedule::LayerList& list, double engine_now, double unix_now) {
  shift_list(list, engine_now, unix_now);
}

bool in_held_order(const std::vector<ScheduledSwitch>& switches, const std::vector<uint32_t>& order) {
  const HeldBefore before{switches};
  for (size_t i = 1; i < order.size(); ++i)
    if (!before(order[i - 1], order[i])) return false;
  return true;
}
