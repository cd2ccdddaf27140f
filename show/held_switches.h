#pragma once
// The scheduled switches a layer holds, ascending by time: a copy of its own, or its share of the
// engine's schedule, read in place through the order the layer holds them in. A layer made while a
// week of switches is held takes its share without copying one: it copies a switch only as it fires
// it. A layer that has fired switches already holds the few near the present that it has not fired
// yet, then the rest of its share as it stands. Portable.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <vector>

#include "show/layer_records.h"

class HeldSwitches {
 public:
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = ScheduledSwitch;
    using difference_type = std::ptrdiff_t;
    using pointer = const ScheduledSwitch*;
    using reference = const ScheduledSwitch&;
    const_iterator(const HeldSwitches* held, size_t at) : held_(held), at_(at) {}
    reference operator*() const { return (*held_)[at_]; }
    pointer operator->() const { return &(*held_)[at_]; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const const_iterator& o) const { return at_ == o.at_; }
    bool operator!=(const const_iterator& o) const { return at_ != o.at_; }

   private:
    const HeldSwitches* held_;
    size_t at_;
  };

  size_t size() const { return order_ ? head_.size() - head_next_ + order_->size() - next_ : own_.size(); }
  bool empty() const { return size() == 0; }
  const ScheduledSwitch& operator[](size_t i) const {
    if (!order_) return own_[i];
    const size_t head = head_.size() - head_next_;
    return (*all_)[i < head ? head_[head_next_ + i] : (*order_)[next_ + i - head]];
  }
  const ScheduledSwitch& front() const { return (*this)[0]; }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

  // The earliest, taken off: moved out of a copy of its own, copied out of a share.
  ScheduledSwitch take_front();
  // The copy of its own; a share gives way to an empty one, and nothing of it is copied or freed.
  std::deque<ScheduledSwitch>& own();
  // Holds the switches of `all` at the places `head`, then those at `order[first..]`, all ascending
  // by time. `all` must stay where it is, unchanged but for arming's changes, until this is handed
  // other switches. `before`, empty, is left holding the copy held so far, so that a long one is
  // freed where it costs no frame.
  void share(const std::vector<ScheduledSwitch>& all, std::vector<uint32_t> head,
             std::shared_ptr<const std::vector<uint32_t>> order, size_t first, std::deque<ScheduledSwitch>& before);
  // What is shared: null for a copy of its own.
  const std::vector<ScheduledSwitch>* shared_list() const { return order_ ? all_ : nullptr; }
  // Takes arming's change of a switch (a fade made a cut) on the held switches of its moment, id and
  // kind; true when any is held. A share sees the change in place already.
  bool update(const ScheduledSwitch& changed);

 private:
  std::deque<ScheduledSwitch> own_;
  const std::vector<ScheduledSwitch>* all_ = nullptr;
  std::vector<uint32_t> head_;  // places in all_, held before order_'s
  size_t head_next_ = 0;
  std::shared_ptr<const std::vector<uint32_t>> order_;  // null: own_ is held
  size_t next_ = 0;
};
