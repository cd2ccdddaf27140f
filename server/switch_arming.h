#pragma once
// The once-per-tick adjustment of scheduled switches: a fade to new content on a layer that falls
// together with the "end" of a higher layer that plays becomes a cut when every picture involved is
// plain, so the two do not fade separately; which layer holds which switch; and the engine's
// schedule, which keeps both ready so that a frame looks only at the switches near it. Portable.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/layer_view.h"
#include "show/layer_records.h"
#include "show/program.h"

// The first playlist of the program placed on layer `number`; null when none.
const Playlist* first_playlist_on_layer(const Program& program, int32_t number);

// Whether the change from what the "end" partners' layers show to `incoming` (a playlist or chain
// switch) is plain everywhere. `layers` in ascending number.
bool change_is_plain(const Program& program, const ScheduledSwitch& incoming, const std::vector<int32_t>& partner_layers,
                     const std::vector<LayerView>& layers);

// Adjusts the switches due around frame time t in place; true when any changed, so the layers must
// take the list again.
bool arm_switches(std::vector<ScheduledSwitch>& switches, double t, const Program& program,
                  const std::vector<LayerView>& layers);

// The places in a schedule's list of the fades that arming may adjust and of the ends, each ascending
// by time, equal times in list order.
struct SwitchTimeOrder {
  std::vector<uint32_t> fades;
  std::vector<uint32_t> ends;
};
SwitchTimeOrder order_by_time(const std::vector<ScheduledSwitch>& switches);

// The fades and ends of a schedule in time order, found once, so that arming at a frame looks only
// at the switches near the frame's time. Points into the list, which must not move while it lives.
class SwitchTimes {
 public:
  explicit SwitchTimes(std::vector<ScheduledSwitch>& switches);
  SwitchTimes(std::vector<ScheduledSwitch>& switches, const SwitchTimeOrder& order);
  // Whether a fade that arming may still adjust lies around frame time t.
  bool fade_near(double t) const;
  // Adjusts the switches due around frame time t in place; the ones it changed, which the layers
  // holding them must take again.
  std::vector<const ScheduledSwitch*> arm(double t, const Program& program, const std::vector<LayerView>& layers);

 private:
  std::vector<ScheduledSwitch*> fades_around(double t) const;
  std::vector<ScheduledSwitch*> fades_;  // each ascending by time, equal times in list order
  std::vector<ScheduledSwitch*> ends_;
};

// The places in a schedule's list of the switches for every layer (a black or a stop) and of each
// layer's own, by the layer their target is on, and the layers the playlists and chains are placed on.
struct SwitchPlacement {
  std::vector<size_t> everywhere;
  std::unordered_map<int32_t, std::vector<size_t>> by_layer;
  std::vector<int32_t> placed;
};
SwitchPlacement place_switches(const Program& program, const std::vector<ScheduledSwitch>& switches);

// Which layer holds which scheduled switch: a black or a stop goes to every layer, every other switch
// to the layer its target is on, each list in the schedule's order. Each target's layer is worked out
// once, and a layer's list is gathered from its own switches and the ones for every layer, so handing
// a long schedule to many layers grows with the lists handed out.
class SwitchDistribution {
 public:
  // Holds on to `switches`, which must outlive it.
  SwitchDistribution(const Program& program, const std::vector<ScheduledSwitch>& switches);
  SwitchDistribution(const std::vector<ScheduledSwitch>& switches, SwitchPlacement placement);
  std::vector<ScheduledSwitch> for_layer(int32_t number) const;
  // Whether layer `number` holds switches of its own, beyond those every layer holds.
  bool has_own(int32_t number) const;
  // Whether layer `number` holds the same switches here as layer `number` in `other`, placed for the
  // same list by another program.
  bool same_for_layer(const SwitchDistribution& other, int32_t number) const;
  // The layers the switches' playlists and chains are placed on, each once, in the order first named.
  const std::vector<int32_t>& placed_layers() const { return placement_.placed; }

 private:
  const std::vector<ScheduledSwitch>& switches_;
  SwitchPlacement placement_;
};

// A schedule made ready beside the run loop, so that taking it costs the loop no sorting, no look-up
// of a target's layer and no copy of a switch: the list, its time order, which layer holds which
// switch, and each layer's own list already gathered. Times stay the client's Unix seconds until
// the loop reads both clocks (shift_to_engine_time); the layers are those of the program it was
// prepared against, which the loop checks by `program_serial` before taking them.
struct PreparedSchedule {
  // One layer's switches as its player holds them: those without a valid time first, then by time,
  // equal times in list order; `order` is each one's place in the list.
  struct LayerList {
    std::deque<ScheduledSwitch> switches;  // as a player holds them, so that it takes them whole
    std::vector<uint32_t> order;
  };
  std::vector<ScheduledSwitch> switches;  // in the order sent
  SwitchTimeOrder times;
  SwitchPlacement placement;
  std::map<int32_t, LayerList> layer_lists;  // by the number of the layer holding them
  LayerList everywhere;  // for a layer with no switch of its own
  uint64_t program_serial = 0;
};
PreparedSchedule prepare_schedule(std::vector<ScheduledSwitch> switches, const Program& program,
                                  uint64_t program_serial);
// Engine times for the whole schedule from one reading of both clocks. Shifting keeps the time order
// except where two switches a hair apart fall on the same engine time; those are put back in list order.
void shift_to_engine_time(PreparedSchedule& prepared, double engine_now, double unix_now);
// The same for one layer's list alone.
void shift_to_engine_time(PreparedSchedule::LayerList& list, double engine_now, double unix_now);
// Whether `order`, places in `switches`, lists them as a player holds them (those without a valid
// time first, then by time, equal times in list order): an order worked out on the client's times may
// not, where the shift put two switches on one engine time.
bool in_held_order(const std::vector<ScheduledSwitch>& switches, const std::vector<uint32_t>& order);

// The readings of the engine's clock and the wall clock that moved a schedule to engine time.
struct ScheduleClocks {
  double engine_now = 0.0;
  double unix_now = 0.0;
};

// The engine's schedule: the client's switches in the order sent, which layer holds which, and their
// fades and ends by time. Built once per schedule, and its layers once per program, so that a frame
// touches only the switches near its own time whatever the schedule's length.
class SwitchSchedule {
 public:
  SwitchSchedule();
  SwitchSchedule(const SwitchSchedule&) = delete;
  SwitchSchedule& operator=(const SwitchSchedule&) = delete;
  ~SwitchSchedule();

  void replace(std::vector<ScheduledSwitch> switches, const Program& program);
  // Takes a prepared schedule's list, time order and layers; what this schedule held goes back in
  // `prepared.switches`, and its time order and layers into `replaced` when given, to be freed where
  // it costs no frame.
  void take_prepared(PreparedSchedule& prepared, std::vector<std::shared_ptr<const void>>* replaced = nullptr);
  // A new program may place the switches' targets on other layers; the placement it replaced.
  std::unique_ptr<SwitchDistribution> take_program(const Program& program);
  // The same with the new program's placement of this schedule, made beside the loop.
  std::unique_ptr<SwitchDistribution> take_program(SwitchPlacement placement);
  bool empty() const { return switches_.empty(); }
  size_t size() const { return switches_.size(); }
  const std::vector<ScheduledSwitch>& switches() const { return switches_; }
  const SwitchDistribution& distribution() const { return *distribution_; }
  bool fade_near(double t) const { return times_->fade_near(t); }
  std::vector<const ScheduledSwitch*> arm(double t, const Program& program, const std::vector<LayerView>& layers) {
    return times_->arm(t, program, layers);
  }

 private:
  std::vector<ScheduledSwitch> switches_;
  std::unique_ptr<SwitchDistribution> distribution_;
  std::unique_ptr<SwitchTimes> times_;
};
