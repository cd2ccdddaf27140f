/*
 * Works out picture sizes, paces the pictures, rotates the three copy slots and checks view
 * commands. It makes no GPU calls: the caller draws and copies, and reports back through take()
 * and published().
 */
#include "server/views.h"

#include <algorithm>
#include <cmath>

#include "server/view_memory.h"

ViewSize fit_view(uint32_t width, uint32_t height, uint32_t box) {
  const double w = std::max<uint32_t>(width, 1);
  const double h = std::max<uint32_t>(height, 1);
  const double wide = std::min<uint32_t>(box, kViewMaxWidth);
  const double high = std::min<uint32_t>(box, kViewMaxHeight);
  // 1920 x 1080 in a box of 384 gives min(0.2, 0.333, 1) = 0.2, so 384 x 216. A very flat source
  // loses its aspect to the minimum side: 1000 x 10 in a box of 640 becomes 640 x 16.
  const double scale = std::min({wide / w, high / h, 1.0});
  auto side = [](double v, uint32_t most) {
    return static_cast<uint32_t>(std::clamp<long>(std::lround(v), kViewMinSide, most));
  };
  return {side(w * scale, kViewMaxWidth), side(h * scale, kViewMaxHeight)};
}

bool view_due(double t, double& next) {
  // Frames of a 60 Hz show are 1/30 s apart only up to rounding; without the slack every other
  // due picture would be missed and the preview would run at 20 pictures a second.
  constexpr double kSlack = 0.0005;
  if (t < next - kViewPeriod) next = t;
  if (t < next - kSlack) return false;
  next = t + kViewPeriod;
  return true;
}

int ViewSlots::oldest() const {
  // index_ is the slot written next, so the one after it is the oldest: after copies into 0 and 1,
  // index_ is 2 and this gives 0.
  const int s = (index_ + 1) % 3;
  return pending_[s] ? s : -1;
}

int ViewSlots::take(double t) {
  const int s = index_;
  // Keeping the older stamp lets the age build up until may_wait() allows a blocking read.
  if (!pending_[s]) stamps_[s] = t;
  pending_[s] = true;
  index_ = (index_ + 1) % 3;
  return s;
}

void ViewSlots::clear() {
  for (bool& p : pending_) p = false;
}

bool read_command(const JsonValue& message, PreviewViewCommand& out, std::string& error) {
  out.view = message.get("view").as_string();
  out.memory = message.get("name").as_string();
  out.output = message.get("output").as_string();
  out.close = bool_or(message.get("close"), false);
  if (out.view.empty()) {
    error = "a view needs a name of its own";
    return false;
  }
  // Closing needs just the view's own name.
  if (!out.close && out.memory.empty()) {
    error = "a view needs the name of its shared memory";
    return false;
  }
  return true;
}
