#pragma once
// A recording of the show to standard output, frame by frame at its nominal time: the "record"
// command, the choice of its first frame, which frames are written, and the clock it holds the
// engine to. Portable; the engine reads the pictures back and writes them.
#include <cstdint>
#include <string>

#include "show/json.h"

// "record". Its output and rate are kept even when the command is refused.
struct RecordCommand {
  std::string output;  // "" is the composition
  double fps = 30.0;   // 1..240
  int64_t frames = 0;  // wanted; above 0 when the command is accepted
};
bool read_command(const JsonValue& message, RecordCommand& out, std::string& error);

// Frames for a request: `frames` when above 0, else the frames that cover `seconds` (0..21600) at fps.
int64_t recording_frames(int64_t frames, double seconds, double fps);

// Why a recording ended, in the "recorded" event and the log; "" when every wanted frame was written.
namespace record_why {
constexpr const char* kDone = "";
constexpr const char* kNotOpen = "the output it records is not open";
constexpr const char* kNoReadBack = "the picture cannot be read back";
constexpr const char* kReplaced = "a new recording replaced it";
constexpr const char* kWriteFailed = "the recording could not be written";
constexpr const char* kSizeChanged = "the picture size changed";
}  // namespace record_why

// What the tick learnt about its frame, for the recording's decision.
struct RecordFrameReport {
  bool has_pictures = false;  // some layer wanted a picture this frame
  bool complete = true;       // every wanted picture had a frame to show
  bool late = false;          // a wanted frame was not ready in this tick
  double now = 0.0;           // the frame's engine time
  double earliest_start = -1.0;  // earliest start among the items the layers show; below 0: none
};

enum class RecordStep {
  wait,   // the frame is not written; the clock stays on the same time
  skip,   // the start was chosen or the decks still get ready for it
  write,  // read the frame back and write it
};

// One recording's state. Main thread only.
class Recording {
 public:
  // Starts a recording of cmd.frames frames; `now` is the ordinary engine time.
  void begin(const RecordCommand& cmd, double now);
  // What to do with this frame (call once per frame while running).
  RecordStep step(const RecordFrameReport& frame);
  // A frame of width x height was written; false when its size differs from the earlier frames',
  // which a stream without a header cannot carry.
  bool size_fits(uint32_t width, uint32_t height);
  // Counts a written frame; true when that was the last one wanted.
  bool wrote();
  void end() { running_ = false; }

  bool running() const { return running_; }
  // The engine time while the recording holds the clock: start + written / fps. False while it
  // runs on the ordinary clock (before the start is chosen, or when not recording).
  bool holds_clock(double& t) const;
  const std::string& output() const { return output_; }
  int64_t written() const { return written_; }
  int64_t wanted() const { return wanted_; }
  double fps() const { return fps_; }

 private:
  bool running_ = false;
  std::string output_;
  double fps_ = 30.0;
  double start_ = 0.0;
  int64_t wanted_ = 0;
  int64_t written_ = 0;
  int32_t waited_ = 0;
  bool started_ = false;
  int32_t skip_ = 0;
  uint32_t width_ = 0;  // of the first written frame
  uint32_t height_ = 0;
};

// The log lines and the "recorded" event.
std::string recording_started_line(const RecordCommand& cmd);
std::string recording_ended_line(int64_t written, int64_t wanted, const std::string& why);
JsonValue recorded_event(int64_t written, int64_t wanted, const std::string& why);
