#include "server/recording.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Frames a decision may hold the clock on one time before it gives up and goes on.
constexpr int32_t kMaxWaited = 600;
// A clip started at most this long before the recording is recorded from its first frame.
constexpr double kStartReach = 2.0;
// Frames let pass after going back to an earlier start, so the decks prepare the frame at it.
constexpr int32_t kStartSkip = 3;

}  // namespace

int64_t recording_frames(int64_t frames, double seconds, double fps) {
  if (frames > 0) return frames;
  const double exact = std::min(std::max(seconds, 0.0), 21600.0) * fps;
  // 1.1 s at 50 fps is 55.00000000000001 in binary: a millionth of a frame is rounding, not a frame.
  return static_cast<int64_t>(std::ceil(exact - 1e-6));
}

bool read_command(const JsonValue& message, RecordCommand& out, std::string& error) {
  out.output = message.get("output").as_string();
  out.fps = std::clamp(number_or(message.get("fps"), 30.0), 1.0, 240.0);
  out.frames = recording_frames(message.get("frames").as_int(0), number_or(message.get("seconds"), 0.0), out.fps);
  if (out.frames > 0) return true;
  error = "record needs seconds or frames";
  return false;
}

void Recording::begin(const RecordCommand& cmd, double now) {
  running_ = true;
  output_ = cmd.output;
  fps_ = cmd.fps;
  start_ = now;
  wanted_ = cmd.frames;
  written_ = 0;
  waited_ = 0;
  started_ = false;
  skip_ = 0;
  width_ = 0;
  height_ = 0;
}

RecordStep Recording::step(const RecordFrameReport& frame) {
  if (written_ == 0) {
    if (!started_) {
      // The first frame is one the layers have drawn whole, or the recording would open on black.
      if (!(frame.has_pictures && frame.complete) && waited_ < kMaxWaited) {
        ++waited_;
        return RecordStep::wait;
      }
      started_ = true;
      waited_ = 0;
      const double e = frame.earliest_start;
      if (e >= 0.0 && frame.now > e && frame.now - e <= kStartReach) {
        start_ = e;
        skip_ = kStartSkip;
        return RecordStep::skip;
      }
      start_ = frame.now;
    }
    if (skip_ > 0) {
      --skip_;
      return RecordStep::skip;
    }
  }
  // A late frame is rendered again at the same time rather than written with a stale picture.
  if (frame.late && waited_ < kMaxWaited) {
    ++waited_;
    return RecordStep::wait;
  }
  waited_ = 0;
  return RecordStep::write;
}

bool Recording::size_fits(uint32_t width, uint32_t height) {
  if (written_ == 0) {
    width_ = width;
    height_ = height;
  }
  return width == width_ && height == height_;
}

bool Recording::wrote() {
  ++written_;
  return written_ >= wanted_;
}

bool Recording::holds_clock(double& t) const {
  if (!running_ || (!started_ && written_ == 0)) return false;
  t = static_cast<double>(written_) / fps_ + start_;
  return true;
}

std::string recording_started_line(const RecordCommand& cmd) {
  char rate[64];
  std::snprintf(rate, sizeof rate, "%f", cmd.fps);
  return "recording " + std::to_string(cmd.frames) + " frames of " +
         (cmd.output.empty() ? std::string("the composition") : "output " + cmd.output) + " at " + rate + " fps";
}

std::string recording_ended_line(int64_t written, int64_t wanted, const std::string& why) {
  std::string line = "recorded " + std::to_string(written) + " of " + std::to_string(wanted) + " frames";
  if (!why.empty()) line += ": " + why;
  return line;
}

JsonValue recorded_event(int64_t written, int64_t wanted, const std::string& why) {
  JsonValue event = JsonValue::make_object();
  event.set("event", JsonValue::make_string("recorded"));
  event.set("frames", JsonValue::make_number(static_cast<double>(written)));
  event.set("wanted", JsonValue::make_number(static_cast<double>(wanted)));
  event.set("why", JsonValue::make_string(why));
  return event;
}
