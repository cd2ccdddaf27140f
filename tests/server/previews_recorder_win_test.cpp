// The engine's previews, views and recordings as its tick and commands drive them, with the GPU
// under Wine: views made, retargeted and closed; views of outputs that change size or go away;
// recordings that end by count, by a closed output or by a picture of another size.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "server/previews_win.h"
#include "server/recorder_win.h"
#include "tests/gpu/gpu_test_util.h"

namespace {

std::string unique_name(const char* what) {
  return std::string("Local\\nuvra-test-") + what + "-" + std::to_string(GetCurrentProcessId()) + "-views";
}

std::vector<uint8_t> solid(uint32_t w, uint32_t h, Rgba c) {
  std::vector<uint8_t> p(size_t{w} * h * 4);
  for (size_t i = 0; i < p.size(); i += 4) {
    p[i] = static_cast<uint8_t>(c.r);
    p[i + 1] = static_cast<uint8_t>(c.g);
    p[i + 2] = static_cast<uint8_t>(c.b);
    p[i + 3] = static_cast<uint8_t>(c.a);
  }
  return p;
}

// A composition-like source of one colour: only its view and size are drawn from.
struct Source {
  TestTexture texture;
  RenderTarget target;
  Source(uint32_t w, uint32_t h, Rgba c) {
    texture = make_rgba_texture(test_gpu(), w, h, solid(w, h, c));
    target.width = static_cast<int32_t>(w);
    target.height = static_cast<int32_t>(h);
    target.texture = texture.texture.share();
    target.srv = texture.view.share();
  }
};

// The client's side of a memory.
struct Reader {
  HANDLE mapping = nullptr;
  const uint8_t* view = nullptr;
  explicit Reader(const std::string& name) {
    mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str());
    if (mapping) view = static_cast<const uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, kViewBytes));
  }
  ~Reader() {
    if (view) UnmapViewOfFile(view);
    if (mapping) CloseHandle(mapping);
  }
  ViewPicture picture() const {
    ViewPicture p;
    if (!view || !read_view(view, p)) p = ViewPicture();
    return p;
  }
};

// Runs the views for ten pictures' worth of engine time, long enough for the newest state to be
// published through the three copies.
void run_views(Previews& previews, const RenderTarget& composition, double& t, const Previews::FindOutput& find) {
  for (int i = 0; i < 10; ++i, t += kViewPeriod) previews.capture_views(test_gpu(), composition, t, find);
}

PreviewViewCommand view_of(const std::string& view, const std::string& memory, const std::string& output = "") {
  PreviewViewCommand cmd;
  cmd.view = view;
  cmd.memory = memory;
  cmd.output = output;
  return cmd;
}

TEST(Previews, ViewsOfTheCompositionAndOfOutputs) {
  Gpu& gpu = test_gpu();
  const Rgba green{20, 200, 40, 255}, blue{10, 30, 220, 255};
  Source composition(1920, 1080, green);
  Source output_picture(64, 64, blue);
  uint32_t output_w = 1280, output_h = 720;
  bool output_open = true;
  const Previews::FindOutput find = [&](const std::string& id, Previews::OutputPicture& out) {
    if (id != "o1" || !output_open) return false;
    out.width = output_w;
    out.height = output_h;
    out.draw = [&](uint32_t w, uint32_t h) {
      DrawItem item;
      item.mode = MODE_FINISHED;
      item.colour = output_picture.target.srv.get();
      item.rect = fit_rect(output_w, output_h, w, h);  // the output fills its own picture
      gpu.draw(item);
    };
    return true;
  };

  Previews previews;
  std::string error;
  const std::string m1 = unique_name("m1");
  ASSERT_TRUE(previews.command(gpu, view_of("a", m1), 1920, 1080, error)) << error;
  Reader r1(m1);
  double t = 1.0;
  run_views(previews, composition.target, t, find);
  ViewPicture p = r1.picture();
  EXPECT_EQ(p.width, 640u);
  EXPECT_EQ(p.height, 360u);
  EXPECT_TRUE(pixel_near(p.rgba, p.width, 320, 180, green, 2));

  // Retargeted to an output on the same memory: the output's picture in the 384 box.
  ASSERT_TRUE(previews.command(gpu, view_of("a", m1, "o1"), 1920, 1080, error)) << error;
  run_views(previews, composition.target, t, find);
  p = r1.picture();
  EXPECT_EQ(p.width, 384u);
  EXPECT_EQ(p.height, 216u);
  EXPECT_TRUE(pixel_near(p.rgba, p.width, 192, 108, blue, 2));

  // The output changes size: the view follows it.
  output_w = output_h = 640;
  run_views(previews, composition.target, t, find);
  p = r1.picture();
  EXPECT_EQ(p.width, 360u);
  EXPECT_EQ(p.height, 360u);

  // The output goes away: opaque black, the pictures still coming.
  output_open = false;
  const uint64_t before = p.sequence;
  run_views(previews, composition.target, t, find);
  p = r1.picture();
  EXPECT_GT(p.sequence, before);
  EXPECT_TRUE(pixel_near(p.rgba, p.width, 180, 180, {0, 0, 0, 255}, 0));

  // A new memory that cannot be opened leaves the view as it was.
  EXPECT_FALSE(previews.command(gpu, view_of("a", "NoSuchNamespace\\m2"), 1920, 1080, error));
  EXPECT_EQ(error, "cannot open that view");
  const uint64_t still = r1.picture().sequence;
  run_views(previews, composition.target, t, find);
  EXPECT_GT(r1.picture().sequence, still) << "the old view still publishes";

  // Closing leaves the last picture for a reader that still maps it.
  PreviewViewCommand close = view_of("a", "");
  close.close = true;
  ASSERT_TRUE(previews.command(gpu, close, 1920, 1080, error));
  EXPECT_EQ(previews.view_count(), 0u);
  const ViewPicture last = r1.picture();
  EXPECT_EQ(last.width, 360u);
  EXPECT_EQ(last.sequence % 2, 0u);
}

TEST(Previews, EnginePreviewRefitsWithTheCompositionAndViewsOnlyWhenNamedAgain) {
  Gpu& gpu = test_gpu();
  Previews previews;
  const std::string pv = unique_name("preview"), m3 = unique_name("m3");
  previews.open_preview(gpu, std::wstring(pv.begin(), pv.end()), 1920, 1080);
  std::string error;
  ASSERT_TRUE(previews.command(gpu, view_of("c", m3), 1920, 1080, error)) << error;
  Source square(1000, 1000, {200, 100, 50, 255});
  double t = 3.0;
  const Previews::FindOutput none = [](const std::string&, Previews::OutputPicture&) { return false; };
  previews.composition_resized(gpu, 1000, 1000);
  for (int i = 0; i < 10; ++i, t += kViewPeriod) {
    if (previews.preview_due(t)) previews.capture_preview(gpu, &square.target, t);
    previews.capture_views(gpu, square.target, t, none);
  }
  Reader preview(pv), view(m3);
  EXPECT_EQ(preview.picture().width, 360u);
  EXPECT_EQ(preview.picture().height, 360u);
  EXPECT_EQ(view.picture().width, 640u) << "a view of the composition keeps its size";
  // The square composition sits in the middle of the wide view, black beside it.
  EXPECT_TRUE(pixel_near(view.picture().rgba, 640, 320, 180, {200, 100, 50, 255}, 2));
  EXPECT_TRUE(pixel_near(view.picture().rgba, 640, 20, 180, {0, 0, 0, 255}, 0));
  ASSERT_TRUE(previews.command(gpu, view_of("c", m3), 1000, 1000, error));
  for (int i = 0; i < 10; ++i, t += kViewPeriod) previews.capture_views(gpu, square.target, t, none);
  EXPECT_EQ(view.picture().width, 360u);

  Previews without;
  without.open_preview(gpu, L"", 1920, 1080);
  EXPECT_FALSE(without.preview_due(0.0));
}

RecordFrameReport whole(double t) {
  RecordFrameReport f;
  f.has_pictures = true;
  f.now = t;
  return f;
}

size_t file_size(FILE* f) {
  fflush(f);
  fseek(f, 0, SEEK_END);
  return static_cast<size_t>(ftell(f));
}

TEST(Recorder, EndsByCountClosedOutputSizeChangeOrReplacement) {
  Gpu& gpu = test_gpu();
  Source small(64, 36, {1, 2, 3, 255}), other(36, 64, {4, 5, 6, 255});
  const RecordSource picture{true, small.texture.texture.get(), 64, 36};
  struct Case {
    const char* what;
    std::vector<RecordSource> frames;
    int64_t written;
    const char* why;  // nullptr: still running after the frames
  };
  const Case cases[] = {
      {"three frames wanted", {picture, picture, picture}, 3, ""},
      {"no composition texture yet: passed over", {{true, nullptr, 0, 0}, picture}, 1, nullptr},
      {"an output that is not open", {{false, nullptr, 0, 0}}, 0, record_why::kNotOpen},
      {"a picture of another size", {picture, {true, other.texture.texture.get(), 36, 64}}, 1,
       record_why::kSizeChanged},
  };
  for (const Case& c : cases) {
    FILE* out = tmpfile();
    ASSERT_NE(out, nullptr);
    Recorder recorder(out);
    RecordCommand cmd;
    cmd.frames = 3;
    recorder.start(cmd, 5.0);
    double t = 5.0;
    for (const RecordSource& s : c.frames) {
      recorder.record_frame(gpu, s, whole(t));
      recorder.holds_clock(t);
    }
    RecordEnd end;
    EXPECT_EQ(recorder.take_end(end), c.why != nullptr) << c.what;
    if (c.why) {
      EXPECT_EQ(end.written, c.written) << c.what;
      EXPECT_EQ(end.wanted, 3) << c.what;
      EXPECT_EQ(end.why, c.why) << c.what;
      EXPECT_FALSE(recorder.running()) << c.what;
    }
    EXPECT_EQ(file_size(out), static_cast<size_t>(c.written) * 64 * 36 * 4) << c.what;
    EXPECT_FALSE(recorder.take_end(end)) << c.what << ": an end is reported once";
    fclose(out);
  }

  // A new recording ends the running one first, with what it wrote so far.
  FILE* out = tmpfile();
  Recorder recorder(out);
  RecordCommand cmd;
  cmd.frames = 10;
  recorder.start(cmd, 0.0);
  recorder.record_frame(gpu, picture, whole(0.0));
  recorder.end(record_why::kReplaced);
  RecordEnd end;
  ASSERT_TRUE(recorder.take_end(end));
  EXPECT_EQ(end.written, 1);
  EXPECT_EQ(end.why, "a new recording replaced it");
  recorder.start(cmd, 2.0);
  EXPECT_TRUE(recorder.running());
  fclose(out);
}

}  // namespace
