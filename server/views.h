#pragma once
// The decisions behind the engine's preview and its named views: the picture size in its box, when
// the next picture is taken, and which of the three read-back copies is published. Portable; the
// GPU side draws, copies and maps.
#include <cstdint>
#include <string>

#include "show/json.h"

// Boxes the pictures are fitted into: the engine preview and views of an output, views of the composition.
constexpr uint32_t kPreviewBox = 384;
constexpr uint32_t kViewBox = 640;

struct ViewSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// A source of width x height fitted into a box (at most 640 wide, 360 high), its aspect kept and
// never enlarged; each side 16 at least.
ViewSize fit_view(uint32_t width, uint32_t height, uint32_t box);

// Pictures are taken at most 30 times a second of engine time.
constexpr double kViewPeriod = 1.0 / 30.0;

// Whether a picture is due at engine time t, `next` being the time from which the next may be taken.
// The engine time goes back when a recording starts at a clip's earlier start; then `next` starts
// again from t, so the picture does not freeze until the time catches up.
bool view_due(double t, double& next);

// The three staging copies a picture passes through: a copy is published two captures after it was
// made, when the GPU has long finished it, and waited for only once it is older than kViewWaitAge.
constexpr double kViewWaitAge = 0.25;

class ViewSlots {
 public:
  // The oldest copy, the one to publish, or -1 when it holds nothing to publish.
  int oldest() const;
  // Whether mapping slot s may wait for the GPU at engine time t.
  bool may_wait(int s, double t) const { return t - stamps_[s] > kViewWaitAge; }
  void published(int s) { pending_[s] = false; }
  // The slot the next copy goes to, marked pending; a slot still pending keeps its older stamp.
  int take(double t);
  void clear();

 private:
  bool pending_[3] = {false, false, false};
  double stamps_[3] = {0.0, 0.0, 0.0};
  int index_ = 0;
};

// "preview_view": make, retarget or close a named view.
struct PreviewViewCommand {
  std::string view;    // the view's own name
  std::string memory;  // the name of its shared memory ("name")
  std::string output;  // "" is the composition
  bool close = false;
};
bool read_command(const JsonValue& message, PreviewViewCommand& out, std::string& error);
