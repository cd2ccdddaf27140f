/*
 * Holds switches in one of two modes, told apart by whether order_ is set: a deque of its own, or
 * places in the engine's list. In a share the head places come first, then the rest of the order,
 * and taking a switch moves a cursor and leaves the list alone. Both modes must stay ascending by
 * time, as update() searches by halves.
 */
#include "show/held_switches.h"

#include <algorithm>
#include <utility>

ScheduledSwitch HeldSwitches::take_front() {
  // Something must be held; neither mode checks for empty here.
  if (order_) return (*all_)[head_next_ < head_.size() ? head_[head_next_++] : (*order_)[next_++]];
  ScheduledSwitch first = std::move(own_.front());
  own_.pop_front();
  return first;
}

std::deque<ScheduledSwitch>& HeldSwitches::own() {
  order_.reset();
  all_ = nullptr;
  next_ = 0;
  head_.clear();
  head_next_ = 0;
  return own_;
}

void HeldSwitches::share(const std::vector<ScheduledSwitch>& all, std::vector<uint32_t> head,
                         std::shared_ptr<const std::vector<uint32_t>> order, size_t first,
                         std::deque<ScheduledSwitch>& before) {
  // The swap hands the old copy over without touching its elements.
  before.swap(own_);
  own_.clear();
  all_ = &all;
  head_ = std::move(head);
  head_next_ = 0;
  order_ = std::move(order);
  // Clamped so that the subtraction in size() cannot wrap.
  next_ = std::min(first, order_->size());
}

bool HeldSwitches::update(const ScheduledSwitch& changed) {
  auto same = [&](const ScheduledSwitch& s) { return s.id == changed.id && s.target.kind == changed.target.kind; };
  if (order_) {
    // The first held at or after the moment, by halves: the share is ascending by time too.
    size_t low = 0, high = size();
    // With times 1, 3, 3, 5 and a change at 3 this stops at place 1; the loop below then looks at
    // both 3s.
    while (low < high) {
      const size_t mid = low + (high - low) / 2;
      if ((*this)[mid].time < changed.time)
        low = mid + 1;
      else
        high = mid;
    }
    for (; low < size() && (*this)[low].time == changed.time; ++low)
      if (same((*this)[low])) return true;
    return false;
  }
  auto at = std::lower_bound(own_.begin(), own_.end(), changed.time,
                             [](const ScheduledSwitch& s, double time) { return s.time < time; });
  bool found = false;
  // Goes through the whole moment, so every match takes the change.
  for (; at != own_.end() && at->time == changed.time; ++at) {
    if (!same(*at)) continue;
    at->has_transition = changed.has_transition;
    at->transition = changed.transition;
    found = true;
  }
  return found;
}
