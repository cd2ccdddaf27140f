// A long schedule made ready beside the run loop: everything but the reading of the clocks and the
// hand-over to the layers, which the loop does when it takes the schedule.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "server/switch_arming.h"
#include "server/unix_time.h"

namespace {

// A player drops a switch without a valid time with a message, in list order, before anything else:
// those come first; the rest by time, equal times in list order. `a` and `b` are places in the list.
bool held_before(double ta, uint32_t a, double tb, uint32_t b) {
  const bool fa = std::isfinite(ta), fb = std::isfinite(tb);
  if (fa != fb) return fb;
  if (fa && ta != tb) return ta < tb;
  return a < b;
}

// Whether switches at the places `order` in the list, the i-th at time `time_at(i)`, stand as a
// player holds them. A shift of all times by one amount keeps which are valid, so a list once in
// that order fails only where the shift put two switches on one moment out of list order.
template <class TimeAt>
bool held_in_order(const std::vector<uint32_t>& order, TimeAt time_at) {
  for (size_t i = 1; i < order.size(); ++i)
    if (!held_before(time_at(i - 1), order[i - 1], time_at(i), order[i])) return false;
  return true;
}

PreparedSchedule::LayerList gather(const std::vector<ScheduledSwitch>& switches, const std::vector<size_t>& own,
                                   const std::vector<size_t>& everywhere) {
  PreparedSchedule::LayerList list;
  list.order.reserve(own.size() + everywhere.size());
  std::merge(own.begin(), own.end(), everywhere.begin(), everywhere.end(), std::back_inserter(list.order));
  std::sort(list.order.begin(), list.order.end(),
            [&](uint32_t a, uint32_t b) { return held_before(switches[a].time, a, switches[b].time, b); });
  for (uint32_t i : list.order) list.switches.push_back(switches[i]);
  return list;
}

void put_in_held_order(PreparedSchedule::LayerList& list) {
  std::vector<uint32_t> places(list.switches.size());
  std::iota(places.begin(), places.end(), 0u);
  std::stable_sort(places.begin(), places.end(), [&](uint32_t a, uint32_t b) {
    return held_before(list.switches[a].time, list.order[a], list.switches[b].time, list.order[b]);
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
  if (!held_in_order(list.order, [&](size_t i) { return list.switches[i].time; })) put_in_held_order(list);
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
  // Fades and ends arming looks at all have valid times: their time order is the order a player holds.
  if (!in_held_order(prepared.switches, prepared.times.fades) || !in_held_order(prepared.switches, prepared.times.ends))
    prepared.times = order_by_time(prepared.switches);
  for (auto& [number, list] : prepared.layer_lists) shift_list(list, engine_now, unix_now);
  shift_list(prepared.everywhere, engine_now, unix_now);
}

void shift_to_engine_time(PreparedSchedule::LayerList& list, double engine_now, double unix_now) {
  shift_list(list, engine_now, unix_now);
}

bool in_held_order(const std::vector<ScheduledSwitch>& switches, const std::vector<uint32_t>& order) {
  return held_in_order(order, [&](size_t i) { return switches[order[i]].time; });
}
