// Reading an "outputs" document: signatures, composition, window and offscreen geometry, monitor
// choice; and the outputs' pacing arithmetic.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/output_description.h"
#include "server/output_pacing.h"
#include "show/json.h"
#include "tests/server/json_test_util.h"

namespace {

TEST(OutputSignature, JoinsTheOpeningFieldsInOrder) {
  struct Case {
    const char* description;
    const char* signature;
  };
  const std::vector<Case> cases = {
      {R"({"id":"A","kind":"offscreen","size":[640,360]})", "A|offscreen|null||null|[640,360]|null|"},
      {R"({"kind":"window","id":"w","rect":[0,0,320,200],"name":"Front","pattern":"grid"})",
       "w|window|null||[0,0,320,200]|null|null|"},
      // The order of keys in the description does not matter; everything opening reads is there.
      {R"({"shm":"ndi1","hz":29.97,"size":[1920,1080],"rect":{"x":1},"device":"DISPLAY2","monitor":1,"kind":"ndi","id":"n"})",
       "n|ndi|1|DISPLAY2|{\"x\":1}|[1920,1080]|29.97|ndi1"},
      // Strings of another type read as empty; other values keep their JSON text.
      {R"({"id":7,"kind":null,"device":3,"shm":false,"monitor":"2","hz":"60"})", "||\"2\"||null|null|\"60\"|"},
      {R"([1,2])", "||null||null|null|null|"},
      // A Spout sender's name is given when it opens; other kinds ignore the key.
      {R"({"id":"s","kind":"spout","spout_name":"Stage"})", "s|spout|null||null|null|null||Stage"},
      {R"({"id":"s","kind":"spout"})", "s|spout|null||null|null|null||"},
      {R"({"id":"w","kind":"window","spout_name":"Stage"})", "w|window|null||null|null|null|"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_signature(parse(c.description)), c.signature) << c.description;
}

TEST(OutputSignature, ListTextChangesWithAnyOpeningFieldButNotWithSettings) {
  const JsonValue base = parse(R"([{"id":"w","kind":"window"},{"id":"A","kind":"offscreen","hz":60}])");
  EXPECT_EQ(outputs_list_signature(base), "w|window|null||null|null|null|\nA|offscreen|null||null|null|60|\n");
  // An object's member values count as the list, in order.
  EXPECT_EQ(outputs_list_signature(parse(R"({"x":{"id":"w","kind":"window"},"y":{"id":"A","kind":"offscreen","hz":60}})")),
            outputs_list_signature(base));
  EXPECT_EQ(outputs_list_signature(parse(R"([{"id":"w","kind":"window","name":"n","pattern":"bars","slices":[{}]},
                                             {"id":"A","kind":"offscreen","hz":60,"whole_show":true}])")),
            outputs_list_signature(base));
  EXPECT_NE(outputs_list_signature(parse(R"([{"id":"w","kind":"window"},{"id":"A","kind":"offscreen","hz":30}])")),
            outputs_list_signature(base));
  EXPECT_NE(outputs_list_signature(parse(R"([{"id":"A","kind":"offscreen","hz":60},{"id":"w","kind":"window"}])")),
            outputs_list_signature(base));
  for (const char* none : {"null", "3", "\"outputs\"", "[]", "{}"}) EXPECT_EQ(outputs_list_signature(parse(none)), "") << none;
}

TEST(OutputDescription, CompositionPaceAndSize) {
  struct Case {
    const char* composition;
    double rate;
    int32_t width;
    int32_t height;
  };
  const std::vector<Case> cases = {
      {"null", 0, 1280, 720},  // absent: the screen paces, the size stays
      {R"({"pace":"fps","fps":500,"width":8,"height":100000})", 240, 16, 16384},
      {R"({"pace":"fps","fps":0.2})", 1, 1280, 720},
      {R"({"pace":"fps","fps":"25"})", 60, 1280, 720},
      {R"({"pace":"fps"})", 60, 1280, 720},
      {R"({"pace":"fps","fps":29.97,"width":1919.5,"height":"1080"})", 29.97, 1920, 720},
      {R"({"pace":"FPS","fps":30,"width":-5})", 0, 16, 720},
      {R"({"pace":"auto","fps":30,"width":1e300})", 0, 16384, 720},
  };
  for (const Case& c : cases) {
    const CompositionRequest r = read_composition(parse(c.composition), 1280, 720);
    EXPECT_DOUBLE_EQ(r.rate, c.rate) << c.composition;
    EXPECT_EQ(r.width, c.width) << c.composition;
    EXPECT_EQ(r.height, c.height) << c.composition;
  }
}

TEST(OutputDescription, WindowAndOffscreenGeometry) {
  struct WindowCase {
    const char* description;
    WindowRect want;
  };
  const std::vector<WindowCase> windows = {
      {R"({"kind":"window"})", {80, 80, 960, 540}},
      {R"({"rect":[10,20,10,100000]})", {10, 20, 64, 16384}},
      {R"({"rect":[-100.4,5.5,640.6,"360"]})", {-100, 6, 641, 540}},
      {R"({"rect":{"x":1}})", {80, 80, 960, 540}},
      {R"({"rect":[1e18,-1e18]})", {1000000000, -1000000000, 960, 540}},
  };
  for (const WindowCase& c : windows) {
    const WindowRect r = read_window_rect(parse(c.description));
    EXPECT_EQ(r.x, c.want.x) << c.description;
    EXPECT_EQ(r.y, c.want.y) << c.description;
    EXPECT_EQ(r.width, c.want.width) << c.description;
    EXPECT_EQ(r.height, c.want.height) << c.description;
  }
  struct OffscreenCase {
    const char* description;
    OffscreenSize want;
  };
  const std::vector<OffscreenCase> offscreens = {
      {R"({"kind":"offscreen"})", {640, 360, 60}},
      {R"({"size":[8,99999],"hz":1000})", {16, 16384, 1000}},
      {R"({"size":[320],"hz":"50"})", {320, 360, 60}},
      {R"({"size":[100.5,200],"hz":-3})", {101, 200, -3}},  // the presenter turns a rate not above 0 into 60
  };
  for (const OffscreenCase& c : offscreens) {
    const OffscreenSize r = read_offscreen_size(parse(c.description));
    EXPECT_EQ(r.width, c.want.width) << c.description;
    EXPECT_EQ(r.height, c.want.height) << c.description;
    EXPECT_DOUBLE_EQ(r.hz, c.want.hz) << c.description;
  }
}

TEST(OutputDescription, NdiAndSpoutSizesAndRates) {
  struct Case {
    const char* description;
    OffscreenSize want;
  };
  const std::vector<Case> cases = {
      {R"({"kind":"ndi"})", {1920, 1080, 60}},
      {R"({"kind":"spout","size":[1280,720],"hz":50})", {1280, 720, 50}},
      {R"({"size":[8,99999],"hz":1000})", {16, 16384, 240}},
      {R"({"size":[1918.4],"hz":"30"})", {1918, 1080, 60}},
      {R"({"hz":29.97})", {1920, 1080, 29.97}},
      {R"({"hz":0})", {1920, 1080, 0}},  // left to the presenter, which renders at its own rate
  };
  for (const Case& c : cases) {
    const OffscreenSize r = read_shared_output_size(parse(c.description));
    EXPECT_EQ(r.width, c.want.width) << c.description;
    EXPECT_EQ(r.height, c.want.height) << c.description;
    EXPECT_DOUBLE_EQ(r.hz, c.want.hz) << c.description;
  }
}

TEST(OutputDescription, MonitorByDeviceNameThenByIndex) {
  const std::vector<std::string> names = {"\\\\.\\DISPLAY1", "\\\\.\\DISPLAY2"};
  struct Case {
    const char* description;
    int64_t index;
  };
  const std::vector<Case> cases = {
      {R"({"monitor":1})", 1},
      {R"({"monitor":0.6})", 1},
      {R"({"monitor":2})", -1},
      {R"({"monitor":-1})", -1},
      {R"({})", -1},
      {R"({"device":"DISPLAY2","monitor":0})", 1},
      {R"({"device":"\\\\.\\DISPLAY1","monitor":1})", 0},
      {R"({"device":"display2","monitor":0})", 0},  // names compare exactly; falls back to the index
      {R"({"device":"DISPLAY9"})", -1},
      {R"({"device":"","monitor":1})", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(choose_monitor(parse(c.description), names), c.index) << c.description;
  EXPECT_EQ(choose_monitor(parse(R"({"monitor":0})"), {}), -1);
}

TEST(OutputPacing, FirstOutputPaceLine) {
  struct Case {
    double request;
    double hz;
    bool counted;
    double effective;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, 60, true, 60, "60.000 fps (Auto) on the refreshes of the first output (60.000 Hz)"},
      {0, 0, false, 60,
       "60.000 fps (Auto) on the engine's clock: the refreshes cannot be counted of the first output (60.000 Hz)"},
      {0, 1, true, 60, "60.000 fps (Auto) on the refreshes of the first output (60.000 Hz)"},
      {24, 59.94, true, 24, "24.000 fps (the frame rate) on the refreshes of the first output (59.940 Hz)"},
      {59.94, 59.94, true, 59.94, "59.940 fps (the frame rate) on the refreshes of the first output (59.940 Hz)"},
      {240, 144, false, 144,
       "144.000 fps (asked more, at most its refresh rate) on the engine's clock: the refreshes cannot be counted of "
       "the first output (144.000 Hz)"},
  };
  for (const Case& c : cases) {
    const FirstOutputPace p = first_output_pace(c.request, c.hz, c.counted);
    EXPECT_DOUBLE_EQ(p.effective_rate, c.effective) << c.text;
    EXPECT_EQ(p.text, c.text);
  }
  // An absurd measured rate still gives a bounded line.
  EXPECT_LE(first_output_pace(240, 1e300, true).text.size(), 240u);
}

// Counts the frames sent in ten seconds of ticks at 60 per second, with a little jitter.
int frames_sent(double output_hz, uint8_t sync_interval, double composition_rate, double effective_rate) {
  double next_send = 0.0;
  int sent = 0;
  for (int k = 0; k < 600; ++k) {
    const double now = 100.0 + k / 60.0 + 0.0005 * ((k % 3) - 1);
    if (network_frame_due(next_send, now, output_hz, sync_interval, composition_rate, effective_rate)) ++sent;
  }
  return sent;
}

TEST(OutputPacing, SlowerNetworkOutputsSendAtTheirOwnRate) {
  EXPECT_NEAR(frames_sent(30, 0, 0, 60), 300, 1);
  EXPECT_NEAR(frames_sent(30, 0, 60, 60), 300, 1);
  EXPECT_NEAR(frames_sent(20, 0, 0, 60), 200, 1);
  EXPECT_NEAR(frames_sent(0, 0, 0, 60), 10, 1);     // a rate below 1 counts as 1 per second
  EXPECT_EQ(frames_sent(59.995, 0, 60, 60), 600);  // as fast as the asked composition rate: every tick
  EXPECT_EQ(frames_sent(30, 1, 0, 60), 600);       // presented in step with the engine: every tick

  // After a stall the schedule restarts from now instead of sending the missed frames at once.
  double next_send = 10.0;
  EXPECT_TRUE(network_frame_due(next_send, 15.0, 30, 0, 0, 60));
  EXPECT_DOUBLE_EQ(next_send, 15.0 + 1.0 / 30);
  EXPECT_FALSE(network_frame_due(next_send, 15.0 + 1.0 / 60 - 0.001, 30, 0, 0, 60));
}

// What each output does in a frame: the freeze's frame takes every freezing output's held picture
// and a recorded output is drawn on every frame, even when its own rate or the hidden screens skip it.
TEST(OutputPacing, OutputTurns) {
  struct Case {
    const char* what;
    OutputTurnFacts facts;  // network, hidden, due, freeze_requested, freezes, recorded
    OutputTurn want;        // hold, render, send
  };
  const Case cases[] = {
      {"a screen", {false, false, true, false, false, false}, {false, true, true}},
      {"a network output when due", {true, false, true, false, false, false}, {false, true, true}},
      {"a network output its rate skips", {true, false, false, false, false, false}, {false, false, false}},
      {"the freeze on a skipped frame", {true, false, false, true, true, false}, {true, false, false}},
      {"the freeze on a due frame", {true, false, true, true, true, false}, {true, true, true}},
      {"the freeze of an output that does not freeze", {true, false, false, true, false, false}, {false, false, false}},
      {"the freeze of a hidden screen", {false, true, true, true, true, false}, {true, false, false}},
      {"a hidden screen", {false, true, true, false, false, false}, {false, false, false}},
      {"a hidden network output", {true, true, true, false, false, false}, {false, true, true}},
      {"a recorded network output its rate skips", {true, false, false, false, false, true}, {false, true, false}},
      {"a recorded network output when due", {true, false, true, false, false, true}, {false, true, true}},
      {"a recorded output while the screens are hidden", {false, true, true, false, false, true}, {false, true, false}},
  };
  for (const Case& c : cases) {
    const OutputTurn got = output_turn(c.facts);
    EXPECT_EQ(got.hold, c.want.hold) << c.what;
    EXPECT_EQ(got.render, c.want.render) << c.what;
    EXPECT_EQ(got.send, c.want.send) << c.what;
  }
}

}  // namespace
