#pragma once
// The engine's recording: the frames of the composition or of one offscreen output, each at its
// nominal time, written to standard output. The engine owns one Recorder, feeds it each frame after
// the outputs and views are drawn, and reports each recording's end with the "recorded" event.
// Main thread only. Windows only.
#include <d3d11.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "server/recording.h"
#include "server/recording_stream_win.h"
#include "video/gpu_win.h"

// What the engine found to record from this frame.
struct RecordSource {
  bool open = true;                    // false: the recorded output is missing or has no offscreen texture
  ID3D11Texture2D* texture = nullptr;  // null with `open`: nothing to record this frame (passed over)
  uint32_t width = 0;
  uint32_t height = 0;
};

// How a recording ended.
struct RecordEnd {
  int64_t written = 0;
  int64_t wanted = 0;
  std::string why;
};

class Recorder {
 public:
  explicit Recorder(FILE* out) : out_(out) {}

  // "record", accepted: starts recording at the ordinary engine time `now`. A recording that still
  // runs must be ended first (end() with record_why::kReplaced) so the client can split the stream.
  void start(const RecordCommand& cmd, double now);
  // One frame of the tick; true when the recording ended in it (take_end() says how).
  bool record_frame(Gpu& gpu, const RecordSource& source, const RecordFrameReport& frame);
  void end(const std::string& why);
  // The end of the last recording, once.
  bool take_end(RecordEnd& out);

  bool running() const { return recording_.running(); }
  const std::string& output() const { return recording_.output(); }
  bool holds_clock(double& t) const { return recording_.holds_clock(t); }

 private:
  FILE* out_;
  Recording recording_;
  RecordingStream stream_;
  bool ended_ = false;
  RecordEnd end_;
};
