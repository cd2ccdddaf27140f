#pragma once
// The cadence rows a client collects while it studies how frames reach the screen: one row per
// picture a layer drew and one per present of the first output, each kind capped at 100000 rows
// until the client takes them.
//
// Threads: the main thread only.
#include <array>
#include <cstddef>
#include <utility>
#include <vector>

class CadenceLog {
 public:
  // now, picture time, layer, frame wanted, 1 when that frame was late, frame shown, picture serial
  using PictureRow = std::array<double, 7>;
  // present count, now, sound card clock, picture time, A/V offset
  using PresentRow = std::array<double, 5>;
  // present count, when it reached the screen
  using ShownRow = std::array<double, 2>;

  bool on() const { return on_; }
  void set_on(bool on) { on_ = on; }

  void add_picture(const PictureRow& row) {
    if (on_ && pictures_.size() <= kMaxRows) pictures_.push_back(row);
  }
  // A present row is worth taking: its screen row goes with it.
  bool takes_presents() const { return on_ && presents_.size() <= kMaxRows; }
  void add_present(const PresentRow& row) { presents_.push_back(row); }
  void add_shown(const ShownRow& row) { shown_.push_back(row); }

  // Hands the rows over and starts afresh.
  std::vector<PictureRow> take_pictures() { return std::exchange(pictures_, {}); }
  std::vector<PresentRow> take_presents() { return std::exchange(presents_, {}); }
  std::vector<ShownRow> take_shown() { return std::exchange(shown_, {}); }

 private:
  static constexpr size_t kMaxRows = 99999;
  bool on_ = false;
  std::vector<PictureRow> pictures_;
  std::vector<PresentRow> presents_;
  std::vector<ShownRow> shown_;
};
