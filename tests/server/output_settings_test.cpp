// In-place settings of the "outputs" command: slices, labels, patterns and flags as read from JSON.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "server/output_settings_parse.h"
#include "tests/server/json_test_util.h"

namespace {

// Compares two slices field by field, so a field added to SliceSettings goes unchecked in these
// tests until it gets a line here. The caller passes its JSON text as what, and the array loops
// add the element's index, so a failure names both the case and the element.
void expect_same(const SliceSettings& got, const SliceSettings& want, const std::string& what) {
  EXPECT_EQ(got.point, want.point) << what;
  EXPECT_FLOAT_EQ(got.opacity, want.opacity) << what;
  EXPECT_FLOAT_EQ(got.brightness, want.brightness) << what;
  for (size_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(got.inv[i], want.inv[i]) << what << " inv[" << i << "]";
  for (size_t i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(got.uv[i], want.uv[i]) << what << " uv[" << i << "]";
  EXPECT_EQ(got.pattern, want.pattern) << what;
  EXPECT_FLOAT_EQ(got.width, want.width) << what;
  EXPECT_FLOAT_EQ(got.height, want.height) << what;
  EXPECT_EQ(got.id, want.id) << what;
  EXPECT_EQ(got.name, want.name) << what;
  EXPECT_DOUBLE_EQ(got.centre_x, want.centre_x) << what;
  EXPECT_DOUBLE_EQ(got.centre_y, want.centre_y) << what;
}

TEST(SliceSettings, DefaultsClampsAndWrongTypes) {
  struct Case {
    const char* json;
    // Applied to a slice that already holds the defaults, so a row states just the fields its JSON
    // should change. An empty function means the input must leave every default in place.
    std::function<void(SliceSettings&)> want;  // changes from the defaults of a 400 x 200 output
  };
  // The rows pin the limits: opacity 0 to 1, brightness 0 to 4, each size 1 to 65536, each uv
  // element 0 to 1. A wrongly typed element falls back on its own without spoiling its neighbours:
  // uv [-0.5, 0.25, 1.5, "x"] gives 0, 0.25, 1, 1. The point flag is read from a number, on at 0.6
  // and off at 0.4, while a JSON true leaves it off. A tenth matrix element is ignored.
  const Case cases[] = {
      // Without a matrix the slice spans the whole output.
      {R"({})", [](SliceSettings& s) { s.inv = {1 / 400.0f, 0, 0, 0, 1 / 200.0f, 0, 0, 0, 1}; }},
      {R"({"inv": "none"})", [](SliceSettings& s) { s.inv = {1 / 400.0f, 0, 0, 0, 1 / 200.0f, 0, 0, 0, 1}; }},
      // A matrix given in part keeps the identity's element wherever a number is missing.
      {R"({"inv": [2, null, 3]})", [](SliceSettings& s) { s.inv = {2, 0, 3, 0, 1, 0, 0, 0, 1}; }},
      {R"({"inv": [-0.0025, 0, 1, 0, 0.005, 0, 0, 0, 1, 99]})",
       [](SliceSettings& s) { s.inv = {-0.0025f, 0, 1, 0, 0.005f, 0, 0, 0, 1}; }},
      {R"({"opacity": -1, "brightness": 9})", [](SliceSettings& s) { s.opacity = 0; s.brightness = 4; }},
      {R"({"opacity": 3, "brightness": -2})", [](SliceSettings& s) { s.opacity = 1; s.brightness = 0; }},
      {R"({"opacity": 0.25, "brightness": 1.5})", [](SliceSettings& s) { s.opacity = 0.25f; s.brightness = 1.5f; }},
      {R"({"opacity": "half", "brightness": true})", [](SliceSettings&) {}},
      {R"({"size": [0.5, 100000]})", [](SliceSettings& s) { s.width = 1; s.height = 65536; }},
      {R"({"size": [300.7, "tall"]})", [](SliceSettings& s) { s.width = 300.7f; s.height = 1; }},
      {R"({"size": 640})", [](SliceSettings&) {}},
      {R"({"point": 1})", [](SliceSettings& s) { s.point = true; }},
      {R"({"point": 0.6})", [](SliceSettings& s) { s.point = true; }},
      {R"({"point": 0.4})", [](SliceSettings&) {}},
      {R"({"point": true})", [](SliceSettings&) {}},
      {R"({"pattern": "grid"})", [](SliceSettings& s) { s.pattern = Pattern::grid; }},
      {R"({"pattern": "bars"})", [](SliceSettings& s) { s.pattern = Pattern::bars; }},
      {R"({"pattern": "card"})", [](SliceSettings& s) { s.pattern = Pattern::card; }},
      {R"({"pattern": "Grid"})", [](SliceSettings&) {}},
      {R"({"pattern": 1})", [](SliceSettings&) {}},
      {R"({"uv": [-0.5, 0.25, 1.5, "x"]})", [](SliceSettings& s) { s.uv = {0, 0.25f, 1, 1}; }},
      {R"({"uv": [0.5]})", [](SliceSettings& s) { s.uv = {0.5f, 0, 1, 1}; }},
      {R"({"id": "left", "name": "LED 1", "centre": [120.5, -4]})",
       [](SliceSettings& s) { s.id = "left"; s.name = "LED 1"; s.centre_x = 120.5; s.centre_y = -4; }},
      {R"({"id": 7, "name": null, "centre": [10, "y"]})", [](SliceSettings& s) { s.centre_x = 10; }},
  };
  for (const Case& c : cases) {
    SliceSettings want;
    // The default matrix divides by the output size, so pixel (200, 100) of 400 x 200 lands on
    // (0.5, 0.5). It has to be set before the row's function runs, because rows that give a matrix
    // overwrite it.
    want.inv = {1 / 400.0f, 0, 0, 0, 1 / 200.0f, 0, 0, 0, 1};
    c.want(want);
    expect_same(read_slice(parse(c.json), 400, 200), want, c.json);
  }
  // An output of unknown size leaves the identity.
  expect_same(read_slice(parse("{}"), 0, 0), SliceSettings{}, "unknown output size");
}

TEST(OutputSettings, EveryKeyTakesItsDefaultWhenMissingOrMistyped) {
  // The whole_show and freezes flags have opposite defaults, so a missing key must not simply read
  // as false.
  const OutputSettings none = read_output_settings(parse(R"({"id": "A"})"), 640, 360);
  EXPECT_EQ(none.name, "");
  EXPECT_FALSE(none.whole_show);
  EXPECT_TRUE(none.freezes);
  EXPECT_EQ(none.pattern, Pattern::none);
  EXPECT_TRUE(none.slices.empty());

  const OutputSettings all = read_output_settings(
      parse(R"({"name": "Wall", "whole_show": true, "freezes": false, "pattern": "bars",
                "slices": [{"id": "a"}, 3, null, {"id": "b", "inv": [1, 0, 0, 0, 1, 0, 0, 0, 1]}]})"),
      640, 360);
  EXPECT_EQ(all.name, "Wall");
  EXPECT_TRUE(all.whole_show);
  EXPECT_FALSE(all.freezes);
  EXPECT_EQ(all.pattern, Pattern::bars);
  // An assertion that stops the test here, since the lines below index both slices.
  ASSERT_EQ(all.slices.size(), 2u);  // only objects are slices
  EXPECT_EQ(all.slices[0].id, "a");
  // Slice "a" gives no matrix, so its first element shows that the output's width of 640 reaches
  // the slice reader; "b" keeps its own 1.
  EXPECT_FLOAT_EQ(all.slices[0].inv[0], 1 / 640.0f);
  EXPECT_EQ(all.slices[1].id, "b");
  EXPECT_FLOAT_EQ(all.slices[1].inv[0], 1.0f);

  // The flags need real JSON booleans: the number 0 does not turn freezes off. Pattern names are
  // case-sensitive, and an object under "slices" yields no slices, even though its member is an
  // object.
  const OutputSettings wrong = read_output_settings(
      parse(R"({"name": 5, "whole_show": "yes", "freezes": 0, "pattern": "Card", "slices": {"a": {}}})"), 640,
      360);
  EXPECT_EQ(wrong.name, "");
  EXPECT_FALSE(wrong.whole_show);
  EXPECT_TRUE(wrong.freezes);
  EXPECT_EQ(wrong.pattern, Pattern::none);
  EXPECT_TRUE(wrong.slices.empty());

  // The first element is spelled as std::pair because the list's type is deduced from it; the bare
  // braces after it then convert to that type. An unknown name such as "stripes" gives no pattern.
  for (auto [name, kind] : {std::pair{"grid", Pattern::grid}, {"bars", Pattern::bars}, {"card", Pattern::card},
                            {"stripes", Pattern::none}})
    EXPECT_EQ(read_output_settings(parse(std::string(R"({"pattern": ")") + name + "\"}"), 1, 1).pattern, kind)
        << name;
}

TEST(SliceSettings, LabelShowsTheNameAndTheWholePixelSize) {
  struct Case {
    const char* json;
    const char* label;
  };
  // The label prints sizes after clamping and drops the fraction: 256.9 shows as 256, and 0 as 1.
  // An empty name still leaves its line break, and a missing size reads as 1 x 1.
  const Case cases[] = {
      {R"({"name": "LED 1", "size": [256.9, 128]})", "LED 1\n256 x 128"},
      {R"({"size": [0, 100000]})", "\n1 x 65536"},
      {R"({"name": "Wänd ✓"})", "Wänd ✓\n1 x 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(slice_label_text(read_slice(parse(c.json), 64, 64)), c.label) << c.json;
}

TEST(SliceSettings, ViewScalingMapsViewPixelsToTheSameSlicePoint) {
  // A 1920 x 1080 output seen in a 384 x 216 view; a perspective matrix with every element set.
  const std::array<float, 9> inv = {0.001f, 0.0002f, -0.1f, 0.0003f, 0.002f, 0.05f, 0.0001f, 0.00005f, 1.0f};
  struct Case {
    double sx, sy;
    std::array<float, 2> size, want_size;
  };
  // sx and sy are view pixels per output pixel, here 384 / 1920 = 0.2. Sizes scale by them and are
  // then held at 2 or more: 5 x 0.2 = 1 becomes 2. The row with unequal scales would expose
  // swapped axes.
  const Case cases[] = {
      {0.2, 0.2, {256, 128}, {51.2f, 25.6f}},
      {0.2, 0.2, {5, 9}, {2, 2}},  // never below 2 pixels
      {0.5, 0.25, {640, 64}, {320, 16}},
      {1, 1, {1, 1}, {2, 2}},
  };
  for (const Case& c : cases) {
    // The call changes both arrays in place, so each case works on fresh copies and inv stays
    // intact as the reference below.
    std::array<float, 9> m = inv;
    std::array<float, 2> size = c.size;
    scale_slice_for_view(m, size, c.sx, c.sy);
    EXPECT_FLOAT_EQ(size[0], c.want_size[0]);
    EXPECT_FLOAT_EQ(size[1], c.want_size[1]);
    // Output pixel (x, y) and view pixel (x sx, y sy) land on the same point of the unit square.
    for (auto [x, y] : {std::pair{0.0, 0.0}, {1919.0, 0.0}, {700.0, 900.0}, {1919.0, 1079.0}}) {
      const double vx = x * c.sx, vy = y * c.sy;
      // Each row is compared before the perspective divide, which is stricter than comparing the
      // final points: a factor common to all three rows would fail. It holds when the first column
      // is divided by sx, the second by sy and the third is kept. With sx 0.2, 0.001 becomes
      // 0.005, and 383.8 x 0.005 equals 1919 x 0.001.
      for (int row = 0; row < 3; ++row)
        EXPECT_NEAR(m[row * 3] * vx + m[row * 3 + 1] * vy + m[row * 3 + 2],
                    inv[row * 3] * x + inv[row * 3 + 1] * y + inv[row * 3 + 2], 1e-5)
            << "row " << row << " at " << x << "," << y << " scale " << c.sx << "," << c.sy;
    }
  }
}

}  // namespace
