// The recording's command, its choice of a first frame, the frames it writes or waits on, and the
// clock it holds the engine to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/recording.h"
#include "tests/server/json_test_util.h"

namespace {

// A frames value above 0 wins; otherwise the count is seconds times fps, rounded up, so 1.01 s at
// 30 fps, 30.3 frames, gives 31. The seconds are multiplied by the rate after it is limited: 1 s
// at 1000 fps gives 240 frames, and 2 s at 0 fps gives 2 at a rate of 1.
TEST(RecordCommand, FramesRateOutputAndRefusal) {
  struct Case {
    const char* json;
    bool ok;
    int64_t frames;
    double fps;
    const char* output;
  };
  // The longest row pins a cap on the length: 100000 s at 240 fps would be 24000000 frames, while
  // the expected 5184000 is 21600 s at that rate. A rate that is not a number falls back to 30, as
  // a missing one does.
  const Case cases[] = {
      {R"({"seconds": 2, "fps": 25})", true, 50, 25.0, ""},
      {R"({"seconds": 1.01, "fps": 30})", true, 31, 30.0, ""},
      {R"({"seconds": 5, "frames": 10, "fps": 25})", true, 10, 25.0, ""},
      {R"({"seconds": 1, "frames": -4})", true, 30, 30.0, ""},  // frames not above 0: seconds count
      // Exact products that binary fractions push a hair above a whole frame stay that frame.
      {R"({"seconds": 1.1, "fps": 50})", true, 55, 50.0, ""},
      {R"({"seconds": 0.28, "fps": 25})", true, 7, 25.0, ""},
      {R"({"seconds": 100000, "fps": 240})", true, 5184000, 240.0, ""},
      {R"({"seconds": 1, "fps": 1000})", true, 240, 240.0, ""},
      {R"({"seconds": 2, "fps": 0})", true, 2, 1.0, ""},
      {R"({"seconds": 1, "fps": "fast"})", true, 30, 30.0, ""},
      {R"({"seconds": "2", "frames": 3, "output": "o1"})", true, 3, 30.0, "o1"},
      {R"({"output": "o1", "fps": 50})", false, 0, 50.0, "o1"},  // refused, yet output and rate read
      {R"({"seconds": -3})", false, 0, 30.0, ""},
      {R"({"seconds": 0, "frames": 0})", false, 0, 30.0, ""},
  };
  for (const Case& c : cases) {
    RecordCommand cmd;
    std::string error;
    EXPECT_EQ(read_command(parse(c.json), cmd, error), c.ok) << c.json;
    EXPECT_EQ(error, c.ok ? "" : "record needs seconds or frames") << c.json;
    // A refused command promises no frame count, so the 0 in those rows is not compared; its rate
    // and output are checked all the same.
    if (c.ok) {
      EXPECT_EQ(cmd.frames, c.frames) << c.json;
    }
    EXPECT_DOUBLE_EQ(cmd.fps, c.fps) << c.json;
    EXPECT_EQ(cmd.output, c.output) << c.json;
  }
}

// Leans on the report's defaults for a frame that is ready and on time. The default earliest start
// lies far more than 2 s before the frame times near 10 used here, so the recording starts at
// `now`.
RecordFrameReport complete(double now, double earliest = -1.0) {
  RecordFrameReport f;
  f.has_pictures = true;
  f.now = now;
  f.earliest_start = earliest;
  return f;
}
RecordFrameReport no_pictures(double now) {
  RecordFrameReport f;
  f.now = now;
  return f;
}
RecordFrameReport incomplete(double now) {
  RecordFrameReport f = complete(now);
  f.complete = false;
  return f;
}
// Stays complete, so that lateness alone decides the step.
RecordFrameReport late(double now) {
  RecordFrameReport f = complete(now);
  f.late = true;
  return f;
}

// Runs frames through a recording of 25 fps started at engine time 10, counting a write whenever
// the recording says so; gives the steps as letters and the clock after each frame.
struct Steps {
  std::string steps;
  std::vector<double> clocks;  // -1 while the recording runs on the ordinary clock
};
// The default of 100 is more than these tests write, so no run reaches its wanted count.
Steps run(const std::vector<RecordFrameReport>& frames, int64_t wanted = 100) {
  Recording r;
  RecordCommand cmd;
  cmd.fps = 25.0;
  cmd.frames = wanted;
  r.begin(cmd, 10.0);
  Steps out;
  for (const RecordFrameReport& f : frames) {
    const RecordStep s = r.step(f);
    out.steps += s == RecordStep::wait ? 'w' : s == RecordStep::skip ? 's' : 'W';
    // Has to come before the clock is read: wrote() moves the held time on by one frame, 1/25 s,
    // so a write at 10.0 leaves 10.04. A wait after the start leaves the time where it was.
    if (s == RecordStep::write) r.wrote();
    double t = -1.0;
    out.clocks.push_back(r.holds_clock(t) ? t : -1.0);
  }
  return out;
}

// In the row that reaches back 1 s, the frame at 10.0 is skipped and sets the clock to 9.0, three
// more at 9.0 are skipped for the decks, and the fifth is written, leaving 9.04. The last row
// shows that late frames count among those three; the late one after them waits.
TEST(Recording, StartSkipWaitAndWrite) {
  struct Case {
    const char* what;
    std::vector<RecordFrameReport> frames;
    const char* steps;
    std::vector<double> clocks;
  };
  const Case cases[] = {
      {"a whole frame starts at once at its own time",
       {complete(10.0), complete(10.04)}, "WW", {10.04, 10.08}},
      {"frames without pictures or with an unready picture are waited for on the ordinary clock",
       {no_pictures(10.0), incomplete(10.02), complete(10.04)}, "wwW", {-1, -1, 10.08}},
      {"a clip started 1 s earlier is recorded from its start after three frames for the decks",
       {complete(10.0, 9.0), complete(9.0, 9.0), complete(9.0, 9.0), complete(9.0, 9.0), complete(9.0, 9.0),
        complete(9.04, 9.0)},
       "ssssWW", {9.0, 9.0, 9.0, 9.0, 9.04, 9.08}},
      {"a clip started more than 2 s earlier is not reached back to",
       {complete(10.0, 7.5)}, "W", {10.04}},
      {"a clip starting now or later does not move the start",
       {complete(10.0, 10.0), complete(10.04, 10.5)}, "WW", {10.04, 10.08}},
      {"a late frame is not written: the clock stays on it until a frame is complete",
       {complete(10.0), late(10.04), late(10.04), complete(10.04), complete(10.08)}, "WwwWW",
       {10.04, 10.04, 10.04, 10.08, 10.12}},
      {"a frame that was late before the start waits too, on the start's time",
       {complete(10.0, 9.5), late(9.5), late(9.5), late(9.5), late(9.5), complete(9.5)}, "sssswW",
       {9.5, 9.5, 9.5, 9.5, 9.5, 9.54}},
  };
  for (const Case& c : cases) {
    const Steps r = run(c.frames);
    EXPECT_EQ(r.steps, c.steps) << c.what;
    // Ends the test on a mismatch, because the loop below indexes both lists by the length of one.
    ASSERT_EQ(r.clocks.size(), c.clocks.size()) << c.what;
    for (size_t i = 0; i < c.clocks.size(); ++i) EXPECT_NEAR(r.clocks[i], c.clocks[i], 1e-9) << c.what << " frame " << i;
  }
}

TEST(Recording, WaitsAtMost600FramesThenGoesOn) {
  struct Case {
    const char* what;
    RecordFrameReport frame;
    bool written_first;  // one whole frame is written before the stuck ones
  };
  const Case cases[] = {
      {"no picture ever", no_pictures(10.0), false},
      {"a deck that never gets ready", incomplete(10.0), false},
      {"every frame late", late(10.0), true},
  };
  for (const Case& c : cases) {
    std::vector<RecordFrameReport> frames;
    if (c.written_first) frames.push_back(complete(10.0));
    // 602 is the 600 frames that may wait, the one that goes on regardless, and one more to show
    // what follows it.
    frames.insert(frames.end(), 602, c.frame);
    const Steps r = run(frames);
    const std::string stuck = r.steps.substr(c.written_first ? 1 : 0);
    EXPECT_EQ(stuck.find('W'), 600u) << c.what;
    // Writing a late frame starts the wait afresh, so the next late one waits again. A recording
    // that gave up waiting for its start has begun, and missing or unready pictures no longer hold
    // it: both frames are written.
    EXPECT_EQ(stuck.substr(600), c.written_first ? "Ww" : "WW") << c.what;
  }
}

TEST(Recording, EndsAtTheWantedCountAndKeepsItsPictureSize) {
  Recording r;
  RecordCommand cmd;
  cmd.frames = 2;
  r.begin(cmd, 0.0);
  EXPECT_TRUE(r.running());
  // The first size asked about becomes the recording's size.
  EXPECT_TRUE(r.size_fits(64, 36));
  EXPECT_FALSE(r.wrote());
  EXPECT_TRUE(r.size_fits(64, 36));
  // The same number of pixels with the sides swapped: width and height must match separately.
  EXPECT_FALSE(r.size_fits(36, 64));
  // The second of two wanted frames: wrote() gives true once the count is reached, and the test
  // then ends the recording itself.
  EXPECT_TRUE(r.wrote());
  r.end();
  double t = -1.0;
  EXPECT_FALSE(r.holds_clock(t));
  // A new recording starts counting and sizing afresh.
  r.begin(cmd, 5.0);
  EXPECT_EQ(r.written(), 0);
  // Refused for the recording before, this size is taken as the first one of the new recording.
  EXPECT_TRUE(r.size_fits(36, 64));
}

// An empty output names the composition, and an empty reason drops the colon and what follows it.
// The rate is printed with six decimals.
TEST(Recording, LogLinesAndEvent) {
  RecordCommand cmd;
  cmd.fps = 25.0;
  cmd.frames = 50;
  EXPECT_EQ(recording_started_line(cmd), "recording 50 frames of the composition at 25.000000 fps");
  cmd.output = "o2";
  EXPECT_EQ(recording_started_line(cmd), "recording 50 frames of output o2 at 25.000000 fps");
  EXPECT_EQ(recording_ended_line(50, 50, ""), "recorded 50 of 50 frames");
  EXPECT_EQ(recording_ended_line(0, 50, record_why::kNotOpen),
            "recorded 0 of 50 frames: the output it records is not open");
  EXPECT_EQ(recorded_event(3, 50, record_why::kReplaced).to_string(),
            R"({"event":"recorded","frames":3,"wanted":50,"why":"a new recording replaced it"})");
}

}  // namespace
