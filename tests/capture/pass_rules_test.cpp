// The capture pass's decisions and copies, and the run loop's words and waits, without a card.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/capture_modes.h"
#include "capture/frame_copy.h"
#include "capture/live_frame_writer.h"
#include "capture/pass_rules.h"
#include "capture/run_loop_rules.h"
#include "tests/capture/live_reader.h"

namespace {

// Looks a format up by its exact name in the known formats. An unknown name gives null, which
// mode() passes on as a mode without a format.
const KnownFormat* row(const char* name) {
  for (const KnownFormat& f : known_formats())
    if (std::string(f.name) == name) return &f;
  return nullptr;
}

// Builds the mode the tests below start from, by default 1920x1080 at 60/1. Passing null for
// `format` gives a mode with no format row, the "no row" case.
CaptureMode mode(const char* format, uint32_t w = 1920, uint32_t h = 1080, uint32_t num = 60, uint32_t den = 1) {
  CaptureMode m;
  m.width = w;
  m.height = h;
  m.rate_num = num;
  m.rate_den = den;
  m.format = format ? row(format) : nullptr;
  return m;
}

TEST(CapturePassRules, DeliveryFormatFollowsTheMask) {
  // As bits, 188 sets 2, 3, 4, 5 and 7, and 254 sets 1 to 7. A format is delivered as it is only
  // when its own bit is set: `engine & ~4u` clears bit 2, and YUY2 then comes out as RGBA although
  // the other bits are still there.
  const uint32_t engine = 188, engine_bgrx = 254;  // what the engine writes without and with B,G,R sampling
  struct Case {
    const char* format;
    uint32_t mask;
    uint32_t want;
  } cases[] = {
      {"YUY2", engine, live::kCodeYuy2}, {"UYVY", engine, live::kCodeUyvy}, {"NV12", engine, live::kCodeNv12},
      {"I420", engine, live::kCodeI420}, {"IYUV", engine, live::kCodeI420}, {"YV12", engine, live::kCodeYv12},
      {"YUY2", 0, live::kCodeRgba},      {"YUY2", engine & ~4u, live::kCodeRgba},
      {"UYVY", 1u << 2, live::kCodeRgba}, {"NV12", 1u << 5, live::kCodeRgba},
      {"I420", 1u << 4, live::kCodeRgba}, {"YV12", 1u << 4, live::kCodeRgba},
      // Formats the engine never takes as they are go through Windows, whatever the mask says.
      {"RGB32", engine_bgrx, live::kCodeRgba}, {"MJPG", engine_bgrx, live::kCodeRgba},
      {"RGB24", engine_bgrx, live::kCodeRgba}, {"ARGB32", engine_bgrx, live::kCodeRgba},
      {nullptr, engine_bgrx, live::kCodeRgba},
  };
  const std::set<std::string> none;
  for (const Case& c : cases)
    EXPECT_EQ(delivery_format(mode(c.format), c.mask, none), c.want) << (c.format ? c.format : "no row") << " " << c.mask;

  // A mode whose card pads its planar lines is taken the ordinary way from then on; other modes of
  // the same format are not.
  const std::set<std::string> ordinary = {mode_text(mode("NV12"))};
  // The set holds whole mode texts, size and rate included. "1920x1080 60.00 fps NV12" is in it,
  // so that mode falls back to RGBA, while the 1280x720 mode has another text and keeps NV12.
  EXPECT_EQ(delivery_format(mode("NV12"), engine, ordinary), live::kCodeRgba);
  EXPECT_EQ(delivery_format(mode("NV12", 1280, 720), engine, ordinary), live::kCodeNv12);
}

TEST(CapturePassRules, GeometryStrideAndPadding) {
  struct Case {
    uint32_t code, width;
    int32_t stride;
  } strides[] = {{live::kCodeRgba, 1920, -7680}, {live::kCodeYuy2, 1920, 3840}, {live::kCodeUyvy, 7, 14},
                 {live::kCodeNv12, 1920, 1920},  {live::kCodeI420, 33, 33},    {live::kCodeYv12, 2, 2},
                 {live::kCodeRgba, 0x7FFFFFFFu, INT32_MIN}};
  // RGBA rows count as bottom-up, so their default stride is negative: 1920 * 4 gives -7680.
  // Packed YUV takes two bytes a pixel and planar formats one for the luma row. Four times
  // 0x7FFFFFFF does not fit in 32 bits, and INT32_MIN is the answer then, a stride that
  // rows_in_buffer is expected to refuse further down.
  for (const Case& c : strides) EXPECT_EQ(default_stride(c.code, c.width), c.stride) << c.code << " " << c.width;

  // The limit is on the number of pixels, not on either side: 3840 * 2160 = 8294400, so 8294400x1
  // passes and one pixel more fails. The last row multiplies to 2^32, which would wrap to 0 in 32
  // bits and slip under the limit.
  struct Size {
    uint32_t w, h;
    bool ok;
  } sizes[] = {{3840, 2160, true}, {1, 1, true}, {0, 1080, false}, {1920, 0, false}, {3840, 2161, false},
               {8294400, 1, true}, {8294401, 1, false}, {0x10000, 0x10000, false}};
  for (const Size& s : sizes) EXPECT_EQ(size_acceptable({s.w, s.h, 0}), s.ok) << s.w << "x" << s.h;

  // For planar codes any stride other than the width counts as padding. That includes -1920 for a
  // width of 1920, where the size is the same but the sign differs.
  struct Pad {
    uint32_t code;
    FrameSize size;
    bool pads;
  } pads[] = {{live::kCodeNv12, {1920, 1080, 1936}, true}, {live::kCodeNv12, {1920, 1080, 1920}, false},
              {live::kCodeI420, {1920, 1080, -1920}, true}, {live::kCodeYv12, {64, 64, 80}, true},
              // Packed rows are copied line by line, so their padding does not matter.
              {live::kCodeYuy2, {1920, 1080, 4096}, false}, {live::kCodeRgba, {1920, 1080, -7680}, false}};
  for (const Pad& p : pads) EXPECT_EQ(pads_planar_lines(p.code, p.size), p.pads) << p.code << " " << p.size.stride;
}

TEST(CapturePassRules, StatusTexts) {
  EXPECT_EQ(failure_at("end of stream", 9, 5, 0), "end of stream at 09:05:00");
  EXPECT_EQ(failure_at("no frame for 10 s", 23, 59, 59), "no frame for 10 s at 23:59:59");
  // The code is printed as eight upper-case hex digits, and each part of the time is padded to
  // two, so 14, 3, 9 reads 14:03:09.
  EXPECT_EQ(error_code_at(0x80070005u, 14, 3, 9), "error 0x80070005 at 14:03:09");
  EXPECT_EQ(error_code_at(0xC00D3EA2u, 0, 0, 1), "error 0xC00D3EA2 at 00:00:01");
  EXPECT_EQ(receiving_text(mode("YUY2")), "receiving 1920x1080 60.00 fps YUY2");
  EXPECT_EQ(cannot_convert_text(mode("MJPG", 1280, 720, 30)), "cannot turn 1280x720 30.00 fps MJPG into pictures");
  EXPECT_EQ(padded_lines_text({1920, 1080, 1936}, mode("NV12")),
            "the card pads its lines (1936 bytes for 1920 pixels): taking 1920x1080 60.00 fps NV12 the ordinary way");
  // The wording follows the new code, not the mode's format: both calls pass a YUY2 mode, and only
  // the RGBA code gives the "takes RGB now" text.
  EXPECT_EQ(format_change_text(live::kCodeYuy2, mode("YUY2")),
            "the engine takes the card's own picture now: opening 1920x1080 60.00 fps YUY2 again");
  EXPECT_EQ(format_change_text(live::kCodeRgba, mode("YUY2")),
            "the engine takes RGB now: opening 1920x1080 60.00 fps YUY2 again");
}

TEST(CapturePassRules, NativeTypesBecomeModesOrRefusals) {
  // One set serves the whole test and gathers the names of refused types. It has to stay empty
  // until the first real refusal, which is checked after the MJPG case.
  std::set<std::string> refused;
  CaptureMode m;
  NativeType yuy2;
  yuy2.index = 7;
  yuy2.subtype = subtype_from_code(fourcc("YUY2"));
  // Size and rate each pack two 32-bit numbers into one 64-bit word: width or numerator in the
  // upper half, height or denominator in the lower. 60000 over 1001 is the 59.94 in the text
  // below.
  yuy2.frame_size = uint64_t(1920) << 32 | 1080;
  yuy2.has_rate = true;
  yuy2.frame_rate = uint64_t(60000) << 32 | 1001;
  ASSERT_TRUE(mode_from_native_type(yuy2, refused, m));
  EXPECT_EQ(mode_text(m), "1920x1080 59.94 fps YUY2");
  EXPECT_EQ(m.index, 7u);

  NativeType no_rate = yuy2;
  // The packed rate is still 60000/1001 here, so the flag alone decides. `m` also still holds the
  // rate of the call before, which means the function must write 0/0 itself rather than leave the
  // fields alone.
  no_rate.has_rate = false;
  ASSERT_TRUE(mode_from_native_type(no_rate, refused, m));
  EXPECT_EQ(m.rate_num, 0u);
  EXPECT_EQ(m.rate_den, 0u);

  NativeType mjpg = yuy2;
  mjpg.subtype = subtype_from_code(fourcc("MJPG"));
  ASSERT_TRUE(mode_from_native_type(mjpg, refused, m));
  EXPECT_TRUE(m.format->compressed);
  EXPECT_TRUE(refused.empty());

  // H264 comes twice because a card can list one format in many sizes; the set must name it once.
  for (uint32_t code : {fourcc("HEVC"), fourcc("H264"), fourcc("H264")}) {
    NativeType t = yuy2;
    t.subtype = subtype_from_code(code);
    EXPECT_FALSE(mode_from_native_type(t, refused, m));
  }
  // The code inside is still that of YUY2, but with this byte changed the type must not be taken
  // for it. It is recorded as the hex number 32595559, the letters Y, U, Y, 2 read as a
  // little-endian word, instead of by name.
  NativeType odd = yuy2;
  odd.subtype.data4[0] = 0;  // not of the base form
  EXPECT_FALSE(mode_from_native_type(odd, refused, m));
  EXPECT_EQ(refused, (std::set<std::string>{"32595559", "H264", "HEVC"}));
}

// A 3 x 4 picture of 4-byte pixels whose bytes say where they are, stored with `pitch` bytes per row.
std::vector<uint8_t> stored(uint32_t w, uint32_t h, size_t pitch, bool bottom_up) {
  // Padding is filled with 0xEE, a value no pixel byte reaches: for 3 x 4 pixels the largest is 16
  // * 3 + 11 = 59. A copy that takes padding for picture therefore fails the comparison.
  std::vector<uint8_t> out(pitch * h, 0xEE);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t b = 0; b < w * 4; ++b) out[(bottom_up ? h - 1 - y : y) * pitch + b] = uint8_t(16 * y + b);
  return out;
}

TEST(CaptureFrameCopy, RowsComeOutTopDownAndPacked) {
  const uint32_t w = 3, h = 4;
  struct Case {
    const char* what;
    size_t pitch;
    bool bottom_up;
  } cases[] = {{"tight top-down", 12, false}, {"padded top-down", 20, false}, {"tight bottom-up", 12, true},
               {"padded bottom-up", 16, true}};
  for (const Case& c : cases) {
    std::vector<uint8_t> src = stored(w, h, c.pitch, c.bottom_up);
    const int32_t stride = c.bottom_up ? -int32_t(c.pitch) : int32_t(c.pitch);
    size_t first = 0;
    ptrdiff_t pitch = 0;
    // `first` is the offset of the top picture row and `pitch` the step to the next one down. For
    // the padded bottom-up case the buffer has 64 bytes, the top row starts at 48 and the step
    // goes backwards by 16, so the same copy loops serve both directions.
    ASSERT_TRUE(rows_in_buffer(stride, src.size(), w * 4, h, first, pitch)) << c.what;
    std::vector<uint8_t> packed(w * h * 4), rgba(w * h * 4);
    copy_rows(packed.data(), src.data() + first, pitch, h, w * 4);
    copy_bgrx_rows_as_rgba(rgba.data(), src.data() + first, pitch, h, w);
    for (uint32_t y = 0; y < h; ++y) {
      for (uint32_t b = 0; b < w * 4; ++b) EXPECT_EQ(packed[y * w * 4 + b], uint8_t(16 * y + b)) << c.what;
      for (uint32_t x = 0; x < w; ++x) {
        const uint8_t* p = &rgba[(y * w + x) * 4];
        // In the source a pixel's bytes are blue, green, red and one unused, with values rising by
        // one. Red must come out first as blue + 2, and the fourth byte must be 255 instead of the
        // stored blue + 3.
        const uint8_t blue = uint8_t(16 * y + 4 * x);
        EXPECT_TRUE(p[0] == blue + 2 && p[1] == blue + 1 && p[2] == blue && p[3] == 255) << c.what << " x " << x;
      }
    }
  }
}

TEST(CaptureFrameCopy, ShortBuffersAndStridesAreDropped) {
  // The buffer must hold the full stride for every row, the last one's padding included: four rows
  // at 16 need 64 bytes, and 63 is refused even though a row uses only 12. A stride shorter than a
  // row is refused however long the buffer is.
  struct Case {
    const char* what;
    int32_t stride;
    uint64_t length, row_bytes;
    uint32_t height;
    bool ok;
  } cases[] = {{"exact", 12, 48, 12, 4, true},         {"one byte short", 12, 47, 12, 4, false},
               {"bottom-up exact", -16, 64, 12, 4, true}, {"bottom-up short", -16, 63, 12, 4, false},
               {"stride below a row", 8, 1000, 12, 4, false}, {"no stride", 0, 1000, 12, 4, false},
               {"most negative stride", INT32_MIN, 1000, 12, 4, false}};
  for (const Case& c : cases) {
    size_t first = 99;
    ptrdiff_t pitch = 0;
    EXPECT_EQ(rows_in_buffer(c.stride, c.length, c.row_bytes, c.height, first, pitch), c.ok) << c.what;
    if (c.ok) {
      // Bottom-up pictures start at their last stored row, here 16 * 3 = 48. The stride is widened
      // to 64 bits before the sign is turned, since INT32_MIN has no positive counterpart in 32
      // bits.
      EXPECT_EQ(first, c.stride < 0 ? size_t(-int64_t(c.stride)) * (c.height - 1) : 0u) << c.what;
    }
  }
}

// One step of a run-loop series: how the attempt ended and when, in milliseconds, then what the
// rules must answer.
struct Expect {
  AttemptEnd end;
  uint64_t now;
  uint32_t result;
  const char* status;  // "" = nothing printed
  uint32_t state;
  uint32_t wait;
};

// Feeds the steps to one RunLoopRules object in order. The answers depend on the steps before, so
// a step moved or left out changes what later ones should expect. Reason and refused formats are
// filled in for every attempt, also where the status does not use them.
void run_series(RunLoopRules& rules, const std::vector<Expect>& series) {
  for (size_t i = 0; i < series.size(); ++i) {
    const Expect& e = series[i];
    Attempt a;
    a.end = e.end;
    a.now_ms = e.now;
    a.pass_result = e.result;
    a.pass_reason = "end of stream at 10:00:00";
    a.refused = {"HEVC", "H264"};
    RunStep s = rules.after(a);
    EXPECT_EQ(s.status, e.status) << "step " << i;
    EXPECT_EQ(s.state, e.state) << "step " << i;
    EXPECT_EQ(s.wait_ms, e.wait) << "step " << i;
    // The picture is asked for after each refused attempt, even a repeated one whose status is
    // empty.
    EXPECT_EQ(s.refusal_picture, e.end == AttemptEnd::refused) << "step " << i;
  }
}

TEST(CaptureRunLoop, StatusOncePerSeriesAndWaits) {
  const char* looking = "looking for \"USB Capture HDMI\"";
  const char* cannot = "cannot open \"USB Capture HDMI\" (another program may be using it)";
  const char* refused =
      "refused: \"USB Capture HDMI\" only sends compressed video (H264, HEVC); Nuvra Player takes uncompressed and MJPEG";
  const char* too_big = "every mode of \"USB Capture HDMI\" is larger than 3840x2160";
  const char* away = "the device went away (end of stream at 10:00:00), looking again";
  using E = AttemptEnd;
  RunLoopRules rules("USB Capture HDMI");
  // Quick retries end exactly 6000 ms after the first failure: 8999 is 5999 ms after 3000 and
  // still waits 250, 9000 waits 3000. A pass that ended with result 0 reports the device as gone
  // each time, twice in a row near the end; any other result becomes the state itself and waits
  // 3000.
  run_series(rules, {
                        {E::not_found, 1000, 0, looking, 0, 1000},
                        {E::not_found, 2000, 0, "", 0, 1000},
                        // Held by another program: quick retries for 6 s after the first failure, then slow.
                        {E::cannot_open, 3000, 0, cannot, 11, 250},
                        {E::cannot_open, 8999, 0, "", 11, 250},
                        {E::cannot_open, 9000, 0, "", 11, 3000},
                        {E::pass_ended, 20000, 0, away, 0, 1000},
                        // The state is already 0: no "looking for" after the device went away.
                        {E::not_found, 21000, 0, "", 0, 1000},
                        // A new series of open failures starts quick again.
                        {E::cannot_open, 30000, 0, cannot, 11, 250},
                        {E::refused, 31000, 0, refused, 10, 10000},
                        {E::refused, 41000, 0, "", 10, 10000},
                        {E::no_fitting_mode, 51000, 0, too_big, 2, 10000},
                        {E::no_fitting_mode, 61000, 0, "", 2, 10000},
                        {E::pass_ended, 70000, 2, "the device stopped", 2, 3000},
                        {E::pass_ended, 80000, 11, "the device stopped", 11, 3000},
                        {E::pass_ended, 90000, 0, away, 0, 1000},
                        {E::pass_ended, 95000, 0, away, 0, 1000},
                        {E::not_found, 100000, 0, "", 0, 1000},
                    });
}

TEST(CaptureRunLoop, FirstAttemptAlwaysReports) {
  // Start-up already wrote state 0, but nothing has been said yet.
  RunLoopRules a("Cam \"2\"");
  // The device name goes between the quotes unchanged, so quotes inside it are not escaped.
  run_series(a, {{AttemptEnd::not_found, 5, 0, "looking for \"Cam \"2\"\"", 0, 1000}});
  RunLoopRules b("X");
  run_series(b, {{AttemptEnd::cannot_open, 0, 0, "cannot open \"X\" (another program may be using it)", 11, 250},
                 {AttemptEnd::cannot_open, 5999, 0, "", 11, 250}});
}

}  // namespace

namespace {

TEST(CaptureRunLoop, CurrentSignalIsTheRequestWhenNoneIsGiven) {
  ModeRequest signal;
  signal.width = 1280;
  signal.height = 720;
  signal.fps = 50;
  ModeRequest asked_format;
  asked_format.format = "NV12";
  ModeRequest asked_size;
  asked_size.width = 1920;
  ModeRequest asked_rate;
  asked_rate.fps = 25;
  // A size or rate of its own keeps the request whole and nothing is filled in from the signal:
  // asking for width 1920 leaves the rate at 0, not 50. Only a request with neither gives way.
  struct Case {
    const char* what;
    ModeRequest asked, current;
    uint32_t width;
    double fps;
  } cases[] = {{"nothing asked: the signal", {}, signal, 1280, 50},
               {"a format alone gives way to the signal", asked_format, signal, 1280, 50},
               {"a size of its own", asked_size, signal, 1920, 0},
               {"a rate of its own", asked_rate, signal, 0, 25},
               {"no signal: the request as it is", asked_format, {}, 0, 0}};
  for (const Case& c : cases) {
    const ModeRequest r = request_for_card(c.asked, c.current);
    EXPECT_EQ(r.width, c.width) << c.what;
    EXPECT_EQ(r.fps, c.fps) << c.what;
  }
  EXPECT_TRUE(request_for_card(asked_format, signal).format.empty());
  EXPECT_EQ(request_for_card(asked_format, {}).format, "NV12");

  // A card showing 1280 x 720 at 50 fps is opened at that mode when it lists it, else at its best.
  CaptureMode hd = mode("YUY2"), small = mode("YUY2", 1280, 720, 50, 1), slow = mode("YUY2", 1280, 720, 25, 1);
  const ModeRequest wanted = request_for_card({}, signal);
  // choose_mode answers with an index into the list. With 1280x720 at 50 listed it is 1; when that
  // size only comes at 25 the signal is not matched and the larger mode at 0 wins.
  EXPECT_EQ(choose_mode({hd, small}, wanted), 1);
  EXPECT_EQ(choose_mode({hd, slow}, wanted), 0);
}

TEST(CaptureRunLoop, RefusalPictureLeavesRateAndState) {
  // Allocated as zeroed 64-bit words, since the reader loads 64-bit fields atomically and needs
  // them aligned. It is declared before the writer, so it is freed after it.
  std::unique_ptr<uint64_t, decltype(&std::free)> words(
      static_cast<uint64_t*>(std::calloc(live::kMemoryBytes / 8, 8)), &std::free);
  live::Writer memory(words.get());
  const uint8_t* base = reinterpret_cast<const uint8_t*>(words.get());
  memory.stamp(7);
  live::FrameInfo frame;
  frame.code = live::kCodeYuy2;
  frame.width = 64;
  frame.height = 4;
  frame.rate_num = 30;
  frame.rate_den = 1;
  // This ordinary frame puts 30/1 in the header and takes number 1. The checks below can then tell
  // whether the refusal picture, number 2, left the rate alone.
  memory.publish(frame, [](uint8_t* p) { std::memset(p, 0x55, 64 * 4 * 2); });
  memory.set_state(live::kStateRefused);
  publish_refusal_picture(memory, 1234);
  test_reader::Frame f;
  ASSERT_TRUE(test_reader::take_newest(base, 16 * 9 * 4, f));
  EXPECT_EQ(f.code, live::kCodeRgba);
  EXPECT_EQ(f.record.width, 16u);
  EXPECT_EQ(f.record.height, 9u);
  EXPECT_EQ(f.record.frame_number, 2u);
  EXPECT_EQ(f.pixels, std::vector<uint8_t>(16 * 9 * 4, 0));
  // Read straight from the header: the state at 40 and the rate at 24 and 28 must be what they
  // were before the refusal picture was published.
  EXPECT_EQ(test_reader::get32(base, 40), live::kStateRefused);
  EXPECT_EQ(test_reader::get32(base, 24), 30u);
  EXPECT_EQ(test_reader::get32(base, 28), 1u);
}

}  // namespace
