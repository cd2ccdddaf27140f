/*
 * Pairs equal failure texts from two sides, so that a report from one cancels a waiting report
 * from the other.
 */
#include "server/media_failures.h"

bool MediaFailures::first_report(FailureSide side, const std::string& text) {
  const size_t own = side == FailureSide::picture ? 0 : 1;
  const size_t other = 1 - own;
  for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
    if (it->text != text) continue;
    // Picture, picture, sound, sound with one text gives true, true, false, false and removes the
    // entry; a third sound report then counts as new.
    if (it->sent[other] > 0) {
      if (--it->sent[other] == 0) waiting_.erase(it);  // only one side ever waits
      return false;
    }
    ++it->sent[own];
    return true;
  }
  Waiting w;
  w.text = text;
  w.sent[own] = 1;
  waiting_.push_back(std::move(w));
  if (waiting_.size() > kMaxWaiting) waiting_.pop_front();
  return true;
}
