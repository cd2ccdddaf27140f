/*
 * Writes the frames that the recording's step() accepts to the output stream, and holds the result
 * of an ended recording until take_end() collects it.
 */
#include "server/recorder_win.h"

void Recorder::start(const RecordCommand& cmd, double now) {
  RecordingStream::make_binary(out_);
  recording_.begin(cmd, now);
}

bool Recorder::record_frame(Gpu& gpu, const RecordSource& source, const RecordFrameReport& frame) {
  if (!recording_.running()) return false;
  if (!source.open) {
    end(record_why::kNotOpen);
    return true;
  }
  if (!source.texture) return false;
  if (recording_.step(frame) != RecordStep::write) return false;
  // The stream has no header: a frame of another size would leave the client unable to cut it.
  if (!recording_.size_fits(source.width, source.height)) {
    end(record_why::kSizeChanged);
    return true;
  }
  std::string why;
  if (!stream_.write_frame(gpu, source.texture, source.width, source.height, out_, why)) {
    end(why);
    return true;
  }
  // Counted only after the frame was written: with 3 frames wanted, the third call returns true
  // and the recording ends as done.
  if (!recording_.wrote()) return false;
  end(record_why::kDone);
  return true;
}

void Recorder::end(const std::string& why) {
  // Only the first end of a recording counts, so a later call cannot replace its reason.
  if (!recording_.running()) return;
  recording_.end();
  stream_.release();
  fflush(out_);
  end_ = {recording_.written(), recording_.wanted(), why};
  ended_ = true;
}

bool Recorder::take_end(RecordEnd& out) {
  if (!ended_) return false;
  ended_ = false;
  out = end_;
  return true;
}
