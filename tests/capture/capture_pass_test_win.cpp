// The real capture pass driven by a stand-in card whose samples are Media Foundation's own: the
// formats it publishes for each mask, the pixels and frame numbers in the live-frame memory, the
// wait for the engine's mask, and how reads that fail, end or never answer end the pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

#include "capture/capture_pass_win.h"
#include "capture/media_devices_win.h"
#include "capture/run_loop_rules.h"
#include "tests/capture/fake_source_reader_win.h"
#include "tests/capture/live_reader.h"

namespace {

constexpr uint32_t kPid = 4242;
// Bit n of a mask stands for format code n. 188 is 4 + 8 + 16 + 32 + 128 and lacks the 2 of code
// 1; 254 includes it. That is why an RGB32 card is sent as it is with 254 but as RGBA with 188.
constexpr uint32_t kEngine = 188, kEngineBgrx = 254;  // masks the engine writes

using fake::Buffers;
using fake::Event;

// The rate is 50/1 for every card, which expect_newest() looks for in the header. A stride of 0
// means the type states none, so the pass has to work it out.
fake::Native native(const GUID& subtype, uint32_t w, uint32_t h, int32_t stride = 0) {
  fake::Native n;
  n.subtype = subtype;
  n.width = w;
  n.height = h;
  n.rate_num = 50;
  n.rate_den = 1;
  n.has_stride = stride != 0;
  n.stride = stride;
  return n;
}

// A default Event is an ordinary frame. A count of 0 gives an empty script, for a pass that should
// end before it reads.
std::vector<Event> frames(int count, DWORD delay_ms = 0) {
  Event e;
  e.delay_ms = delay_ms;
  return std::vector<Event>(size_t(count), e);
}

Event event(Event::Kind kind, HRESULT hr = S_OK) {
  Event e;
  e.kind = kind;
  e.hr = hr;
  return e;
}

class CapturePass : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // COM and Media Foundation are started once, before any test creates a media type or sample.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(MFStartup(MF_VERSION, MFSTARTUP_FULL)));
  }

  // calloc gives zeroed memory, as a newly created mapping is, and counting in units of 8 bytes
  // suits the uint64_t access. Memory from calloc must go back through free, hence the deleter.
  CapturePass()
      : words_(static_cast<uint64_t*>(std::calloc(live::kMemoryBytes / 8, 8)), &std::free), writer_(words_.get()) {
    writer_.stamp(kPid);
  }
  uint8_t* base() { return reinterpret_cast<uint8_t*>(words_.get()); }
  uint64_t published() { return test_reader::get64(base(), 16); }
  // The mask belongs to the engine's side of the memory, so it is written directly and not through
  // `writer_`.
  void set_mask(uint32_t mask) { test_reader::put32(base(), 72, mask); }

  // A fresh card with these native types and answers.
  fake::SourceReader& card(std::vector<fake::Native> natives, std::vector<Event> script = {}) {
    // The waiter comes first because the reader is constructed with it; the same waiter is later
    // handed to capture().
    waiter_ = SampleWaiter::create();
    reader_ = Com<fake::SourceReader>(new fake::SourceReader(waiter_.get(), std::move(natives)));
    reader_->script.assign(script.begin(), script.end());
    return *reader_.get();
  }

  // One pass over native mode `index`, the mode taken from list_modes as the run loop takes it.
  PassOutcome pass(uint32_t index = 0) {
    std::set<std::string> refused;
    modes_ = list_modes(reader_.get(), refused);
    // A mode the card no longer lists keeps the index it was chosen by.
    mode_ = modes_.empty() ? CaptureMode() : modes_[0];
    mode_.index = index;
    for (const CaptureMode& m : modes_)
      if (m.index == index) mode_ = m;
    // Only the statuses start afresh. `ordinary_` and `last_error_` are changed by the pass and
    // carried over to the next one, as PaddedPlanarLinesAreTakenTheOrdinaryWay needs.
    statuses_.clear();
    PassContext context{writer_, kPid, ordinary_, last_error_,
                        [this](const std::string& s) { statuses_.push_back(s); }, limits_};
    const ULONGLONG start = GetTickCount64();
    PassOutcome out = capture(reader_.get(), *waiter_.get(), mode_, context);
    ended_ms_ = GetTickCount64();
    elapsed_ms_ = ended_ms_ - start;
    return out;
  }

  // The newest complete frame is the card's frame `n` (counted from 0), `w` x `h`, sent as `code`.
  void expect_newest(uint32_t code, uint32_t w, uint32_t h, uint64_t n, const char* what) {
    test_reader::Frame f;
    const uint64_t bytes = live::frame_bytes(code, w, h);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next case.
    ASSERT_TRUE(test_reader::take_newest(base(), bytes, f)) << what;
    EXPECT_EQ(f.code, code) << what;
    EXPECT_EQ(f.slot_code, code) << what;
    EXPECT_EQ(f.record.width, w) << what;
    EXPECT_EQ(f.record.height, h) << what;
    EXPECT_EQ(f.record.frame_number, published()) << what;
    EXPECT_EQ(test_reader::get32(base(), 24), 50u) << what;
    EXPECT_EQ(test_reader::get32(base(), 28), 1u) << what;
    EXPECT_EQ(test_reader::get32(base(), 40), live::kStateDelivering) << what;
    size_t wrong = 0, first_wrong = 0;
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t want = fake::image_byte(n, i);
      if (code == live::kCodeRgba) {
        // The card's B, G, R, x made R, G, B, 255.
        const size_t px = i / 4 * 4, c = i % 4;
        // For the second pixel, byte 4 must be the card's byte 6, byte 5 stays byte 5, byte 6 must
        // be the card's byte 4, and byte 7 is 255.
        want = c == 3 ? 255 : fake::image_byte(n, px + 2 - c);
      }
      // `wrong` goes up only on a mismatch, and the position is kept for the first one alone, so a
      // broken picture gives one message instead of thousands.
      if (f.pixels[i] != want && wrong++ == 0) first_wrong = i;
    }
    EXPECT_EQ(wrong, 0u) << what << ": first wrong byte " << first_wrong;
  }

  // Must stay declared before `writer_`: members are built in this order and destroyed in reverse,
  // so the memory exists for as long as the writer that points into it.
  std::unique_ptr<uint64_t, decltype(&std::free)> words_;
  live::Writer writer_;
  Com<SampleWaiter> waiter_;
  Com<fake::SourceReader> reader_;
  std::vector<CaptureMode> modes_;
  CaptureMode mode_;
  std::set<std::string> ordinary_;
  std::string last_error_;
  std::vector<std::string> statuses_;
  // Short limits in milliseconds, so that a silent card ends a pass quickly. The reason text still
  // says "10 s", as it does not follow the limit. capture() gets these values when pass() is
  // called, so a test may change them before that.
  PassLimits limits_{300, 20, 100, 300, 50};
  ULONGLONG elapsed_ms_ = 0;
  ULONGLONG ended_ms_ = 0;  // tick count as the pass returned
};

// The patterns in the tests accept any characters where the time stands; this one demands a
// plausible clock time.
const std::regex kAtTime(".* at [0-2][0-9]:[0-5][0-9]:[0-5][0-9]");

TEST_F(CapturePass, EveryFormatReachesTheMemory) {
  // Each card offers H264 as type 0 and the type under test as type 1, so a pass that confused
  // native indices with list positions would open the wrong one.
  struct Case {
    const char* what;
    fake::Native card;
    Buffers buffers;
    uint32_t mask;
    // Whether the RGB32 type states its stride. Without one, plain RGB32 buffers hold their rows
    // bottom-up; the case with a stated stride has them top-down.
    bool rgb32_has_stride;
    uint32_t want_code;
    // Whether RGB32 must be set after the native type. This is also true for cards whose own type
    // is RGB32.
    bool through_rgb32;
  } cases[] = {
      {"YUY2 in 2-D buffers", native(MFVideoFormat_YUY2, 64, 8), Buffers::two_d, kEngine, false, live::kCodeYuy2, false},
      {"UYVY rows padded to 16 bytes", native(MFVideoFormat_UYVY, 6, 4, 16), Buffers::plain, kEngine, false,
       live::kCodeUyvy, false},
      {"NV12 of odd height in one piece", native(MFVideoFormat_NV12, 64, 9), Buffers::plain, kEngine, false,
       live::kCodeNv12, false},
      {"I420", native(MFVideoFormat_I420, 10, 6), Buffers::plain, kEngine, false, live::kCodeI420, false},
      {"IYUV", native(MFVideoFormat_IYUV, 10, 6), Buffers::plain, kEngine, false, live::kCodeI420, false},
      {"YV12", native(MFVideoFormat_YV12, 10, 6), Buffers::plain, kEngine, false, live::kCodeYv12, false},
      {"YUY2 without its bit: RGBA from bottom-up 2-D buffers", native(MFVideoFormat_YUY2, 8, 4),
       Buffers::two_d_bottom_up, 16 | 32, false, live::kCodeRgba, true},
      {"RGB32 sampled as it is, bottom-up plain buffers", native(MFVideoFormat_RGB32, 8, 5), Buffers::plain,
       kEngineBgrx, false, live::kCodeBgrx, true},
      {"RGB32 as RGBA, top-down rows with a stated stride", native(MFVideoFormat_RGB32, 8, 5), Buffers::plain,
       kEngine, true, live::kCodeRgba, true},
      {"RGB32 as RGBA from top-down 2-D buffers", native(MFVideoFormat_RGB32, 7, 3), Buffers::two_d, kEngine, false,
       live::kCodeRgba, true},
      {"MJPG through Windows", native(MFVideoFormat_MJPG, 16, 8), Buffers::two_d, kEngine, false, live::kCodeRgba,
       true},
  };
  for (const Case& c : cases) {
    // Three frames and then the end: the published count must rise by 3, and the newest picture is
    // number 2.
    std::vector<Event> script = frames(3);
    script.push_back(event(Event::end_of_stream));
    fake::SourceReader& r = card({native(MFVideoFormat_H264, 1920, 1080), c.card}, script);
    r.buffers = c.buffers;
    // Both settings must be made before pass(), which asks the reader for its types and samples.
    r.rgb32_has_stride = c.rgb32_has_stride;
    set_mask(c.mask);
    const uint64_t before = published();
    PassOutcome out = pass(1);
    EXPECT_EQ(out.result, 0u) << c.what;
    EXPECT_TRUE(std::regex_match(out.reason, std::regex("end of stream at .*"))) << c.what << ": " << out.reason;
    EXPECT_EQ(last_error_, out.reason) << c.what;
    EXPECT_EQ(statuses_, std::vector<std::string>{"receiving " + mode_text(mode_)}) << c.what;
    EXPECT_EQ(published() - before, 3u) << c.what;
    // The order matters in this comparison: the card's native type is set first and RGB32, where
    // needed, on top of it.
    std::vector<GUID> set = {c.card.subtype};
    if (c.through_rgb32) set.push_back(MFVideoFormat_RGB32);
    EXPECT_TRUE(r.set_subtypes == set) << c.what;
    expect_newest(c.want_code, c.card.width, c.card.height, 2, c.what);
  }
}

// None of these endings is an error result: `result` stays 0 and the cause is carried in the
// reason, which must also be left in `last_error_`. Frames delivered before the trouble still
// count as published.
TEST_F(CapturePass, ReadsThatFailEndOrFallSilent) {
  struct Case {
    const char* what;
    std::vector<Event> script;
    const char* reason;  // regex
    uint64_t frames;
    // For silent cards, the shortest time the pass must have kept waiting; 0 where it should end
    // at once.
    ULONGLONG at_least_ms;
  } cases[] = {
      {"the call fails", {event(Event::frame), event(Event::call_fails, E_ACCESSDENIED)},
       "error 0x80070005 at ..:..:..", 1, 0},
      {"the answer carries an error", {event(Event::answer_fails, MF_E_HW_MFT_FAILED_START_STREAMING)},
       "error 0xC00D3704 at ..:..:..", 0, 0},
      {"end of stream", {event(Event::frame), event(Event::frame), event(Event::end_of_stream)},
       "end of stream at ..:..:..", 2, 0},
      {"reader error", {event(Event::reader_error)}, "reader error at ..:..:..", 0, 0},
      // A card that stops inside a read: the pass does not wait for it.
      {"never answers", {event(Event::frame), event(Event::silent)}, "no frame for 10 s at ..:..:..", 1, 300},
      {"answers without samples", std::vector<Event>(400, event(Event::no_sample, S_OK)),
       "no frame for 10 s at ..:..:..", 0, 300},
  };
  for (Case& c : cases) {
    for (Event& e : c.script)
      if (e.kind == Event::no_sample) e.delay_ms = 2;
    card({native(MFVideoFormat_YUY2, 16, 4)}, c.script);
    set_mask(kEngine);
    const uint64_t before = published();
    PassOutcome out = pass();
    EXPECT_EQ(out.result, 0u) << c.what;
    EXPECT_TRUE(std::regex_match(out.reason, std::regex(c.reason))) << c.what << ": " << out.reason;
    EXPECT_TRUE(std::regex_match(out.reason, kAtTime)) << c.what;
    EXPECT_EQ(last_error_, out.reason) << c.what;
    EXPECT_EQ(published() - before, c.frames) << c.what;
    EXPECT_GE(elapsed_ms_, c.at_least_ms) << c.what;
    // The upper bound shows that a read that never completes is abandoned rather than waited for.
    EXPECT_LT(elapsed_ms_, 5000u) << c.what;
    // What the operator then reads, and the state the engine sees.
    RunLoopRules rules("Card");
    Attempt a;
    a.end = AttemptEnd::pass_ended;
    a.pass_result = out.result;
    a.pass_reason = out.reason;
    const RunStep step = rules.after(a);
    EXPECT_EQ(step.status, "the device went away (" + last_error_ + "), looking again") << c.what;
    EXPECT_EQ(step.state, live::kStateLooking) << c.what;
    EXPECT_EQ(step.wait_ms, 1000u) << c.what;
  }
}

// A sample too small for its picture is skipped without a status and without ending the pass: the
// good frame after it is still published.
TEST_F(CapturePass, ShortBuffersAreDroppedSilently) {
  struct Case {
    const char* what;
    fake::Native card;
    Buffers buffers;
    uint32_t code;
  } cases[] = {{"plain buffer a byte short", native(MFVideoFormat_UYVY, 8, 4), Buffers::plain, live::kCodeUyvy},
               {"2-D buffer a row short", native(MFVideoFormat_YUY2, 8, 4), Buffers::two_d, live::kCodeYuy2},
               {"bottom-up 2-D buffer a row short", native(MFVideoFormat_RGB32, 8, 4), Buffers::two_d_bottom_up,
                live::kCodeRgba},
               {"planar frame a byte short", native(MFVideoFormat_NV12, 8, 4), Buffers::plain, live::kCodeNv12}};
  // Once is enough for all cases, since the mask lives in the shared memory and card() does not
  // touch it.
  set_mask(kEngine);
  for (const Case& c : cases) {
    card({c.card}, {event(Event::frame), event(Event::short_frame), event(Event::frame), event(Event::end_of_stream)})
        .buffers = c.buffers;
    const uint64_t before = published();
    PassOutcome out = pass();
    EXPECT_EQ(out.result, 0u) << c.what;
    EXPECT_EQ(published() - before, 2u) << c.what;
    EXPECT_EQ(statuses_.size(), 1u) << c.what;
    // Only two frames were published, but the short one used up picture number 1, so the newest
    // shows picture 2.
    expect_newest(c.code, c.card.width, c.card.height, 2, c.what);
  }
}

TEST_F(CapturePass, WaitsForTheEnginesMask) {
  // Nobody has said what it takes: the wait runs out, keeps the heartbeat going, and RGBA follows.
  {
    std::vector<Event> script = frames(1);
    script.push_back(event(Event::end_of_stream));
    fake::SourceReader& r = card({native(MFVideoFormat_YUY2, 16, 4)}, script);
    set_mask(0);
    PassOutcome out = pass();
    EXPECT_EQ(out.result, 0u);
    // The pass may not settle on RGBA before the whole wait is over, as the engine might still
    // answer.
    EXPECT_GE(elapsed_ms_, limits_.mask_wait);
    EXPECT_NE(test_reader::get64(base(), 48), 0u) << "no heartbeat while waiting";
    EXPECT_TRUE(r.set_subtypes.size() == 2 && r.set_subtypes[1] == MFVideoFormat_RGB32);
    expect_newest(live::kCodeRgba, 16, 4, 0, "no mask");
  }
  // The engine answers during the wait: the card's own format, without waiting the wait out.
  {
    std::vector<Event> script = frames(1);
    script.push_back(event(Event::end_of_stream));
    card({native(MFVideoFormat_YUY2, 16, 4)}, script);
    set_mask(0);
    // Far longer than the 100 ms after which the mask is written, so a pass that ends sooner must
    // have noticed the mask.
    limits_.mask_wait = 5000;
    std::thread engine([this] {
      Sleep(100);
      set_mask(kEngine);
    });
    PassOutcome out = pass();
    // Joined before the thread object goes out of scope; destroying one that is still joinable
    // ends the whole program.
    engine.join();
    EXPECT_EQ(out.result, 0u);
    EXPECT_LT(elapsed_ms_, limits_.mask_wait);
    expect_newest(live::kCodeYuy2, 16, 4, 0, "mask during the wait");
  }
  // A stop request for this program during the wait ends the pass before any read; one for
  // another program does not.
  {
    fake::SourceReader& r = card({native(MFVideoFormat_YUY2, 16, 4)}, frames(1));
    set_mask(0);
    limits_.mask_wait = 5000;
    // The target's process id is written before the stop word, so the word is never seen together
    // with an older id. Here the id is one too high and the request must be ignored.
    test_reader::put32(base(), 80, kPid + 1);
    test_reader::put32(base(), 76, live::kStopWord);
    // The stopper's sleep begins before the pass does: on a busy machine the pass can start late, so
    // whether the other program's stop was ignored shows by the pass ending after our stop was written.
    std::atomic<ULONGLONG> written_ms{0};
    std::thread stopper([this, &written_ms] {
      Sleep(150);
      // The time is taken before the id is written. The other way round, the pass could see the id
      // and end before the time was noted, and the check on `ended_ms_` would fail for no reason.
      written_ms = GetTickCount64();
      test_reader::put32(base(), 80, kPid);
    });
    PassOutcome out = pass();
    stopper.join();
    EXPECT_EQ(out.result, 0u);
    EXPECT_GE(ended_ms_, written_ms.load()) << "the stop for another program ended the pass";
    EXPECT_LT(elapsed_ms_, limits_.mask_wait);
    // No sample was requested and no status given: the stop was honoured while the pass still
    // waited for the mask.
    EXPECT_EQ(r.reads.load(), 0);
    EXPECT_TRUE(statuses_.empty());
  }
}

// The pass does not switch formats while it runs. It ends with result 0 and a status saying it
// will open the same mode again, and every frame it published stays in the first format. Mask 16
// lacks the 4 that stands for YUY2, so the second case turns to RGB.
TEST_F(CapturePass, EngineChangesWhatItTakes) {
  struct Case {
    uint32_t first_mask, then_mask;
    const char* says;
    uint32_t first_code;
  } cases[] = {{0, kEngine, "the engine takes the card's own picture now: opening ", live::kCodeRgba},
               {kEngine, 16, "the engine takes RGB now: opening ", live::kCodeYuy2}};
  // The first case starts with mask 0 and has to wait this out before its first frame.
  limits_.mask_wait = 50;
  for (const Case& c : cases) {
    // 2000 frames at 5 ms are about ten seconds of picture, enough for the pass to look at the
    // mask again long before the script ends.
    fake::SourceReader& r = card({native(MFVideoFormat_YUY2, 16, 4)}, frames(2000, 5));
    set_mask(c.first_mask);
    // The mask changes from inside a read, once three frames are out, so the change falls in the
    // middle of a running pass.
    r.on_read = [&](uint64_t sent) {
      if (sent == 3) set_mask(c.then_mask);
    };
    PassOutcome out = pass();
    EXPECT_EQ(out.result, 0u);
    // Has to stop the test on a mismatch, because statuses_[1] is read next.
    ASSERT_EQ(statuses_.size(), 2u);
    EXPECT_EQ(statuses_[1], c.says + mode_text(mode_) + " again");
    // Frames kept coming in the old format until the mask was looked at again.
    EXPECT_GT(r.frames_sent, 3u);
    EXPECT_LT(r.frames_sent, 2000u);
    test_reader::Frame f;
    ASSERT_TRUE(test_reader::take_newest(base(), live::frame_bytes(c.first_code, 16, 4), f));
    EXPECT_EQ(f.code, c.first_code);
  }
}

// Padding is a problem only for planar formats: the padded UYVY card in
// EveryFormatReachesTheMemory is sent as it is. Here the pass ends without a frame and remembers
// the mode in `ordinary_`, and the next attempt asks Windows for RGB32.
TEST_F(CapturePass, PaddedPlanarLinesAreTakenTheOrdinaryWay) {
  card({native(MFVideoFormat_NV12, 64, 8, 80)}, frames(0));
  set_mask(kEngine);
  PassOutcome out = pass();
  EXPECT_EQ(out.result, 0u);
  EXPECT_EQ(published(), 0u);
  ASSERT_EQ(statuses_.size(), 1u);
  EXPECT_EQ(statuses_[0], "the card pads its lines (80 bytes for 64 pixels): taking " + mode_text(mode_) +
                              " the ordinary way");
  // The mode is remembered by its text, not its index, so it is recognised again on a new reader
  // that offers the same type.
  EXPECT_EQ(ordinary_, std::set<std::string>{mode_text(mode_)});

  // The next attempt at the same mode gets RGB32 from Windows.
  std::vector<Event> script = frames(2);
  script.push_back(event(Event::end_of_stream));
  // A new card with the same native type stands for the device being opened again; only
  // `ordinary_` tells the second pass to act differently.
  fake::SourceReader& r = card({native(MFVideoFormat_NV12, 64, 8, 80)}, script);
  out = pass();
  EXPECT_EQ(statuses_, std::vector<std::string>{"receiving " + mode_text(mode_)});
  EXPECT_TRUE(r.set_subtypes.size() == 2 && r.set_subtypes[1] == MFVideoFormat_RGB32);
  expect_newest(live::kCodeRgba, 64, 8, 1, "padded NV12 as RGB32");
}

// Three refusals before any frame. Only the first leaves a status of its own; for the others the
// result alone tells the caller what happened.
TEST_F(CapturePass, ModesThatCannotBeTaken) {
  set_mask(kEngine);
  // Windows cannot make pictures of it.
  fake::SourceReader& r = card({native(MFVideoFormat_MJPG, 64, 8)}, frames(1));
  r.refuse_rgb32 = true;
  PassOutcome out = pass();
  EXPECT_EQ(out.result, live::kStateCannotOpen);
  EXPECT_EQ(statuses_, std::vector<std::string>{"cannot turn " + mode_text(mode_) + " into pictures"});
  EXPECT_EQ(r.reads.load(), 0);

  // The native type itself cannot be set: no word, the run loop says "the device stopped".
  card({native(MFVideoFormat_YUY2, 64, 8)}, frames(1));
  // The card has one type, so number 7 does not exist and setting it fails. pass() still supplies
  // the listed mode's size and format under that index.
  out = pass(7);
  EXPECT_EQ(out.result, live::kStateCannotOpen);
  EXPECT_TRUE(statuses_.empty());

  // Larger than a slot.
  card({native(MFVideoFormat_YUY2, 4096, 2160)}, frames(1));
  out = pass();
  // The pass checks the size itself and does not rely on choose_mode() having filtered it out.
  EXPECT_EQ(out.result, live::kStateNoFittingMode);
  EXPECT_TRUE(statuses_.empty());
  EXPECT_EQ(published(), 0u);
}

// A new size arrives together with a picture. The first frame is 16x4, the next two are 8x2, and
// the huge one ends the pass, so 3 are published and the newest is picture 2. The last event in
// the script is never published.
TEST_F(CapturePass, SignalChangesSize) {
  set_mask(kEngine);
  Event smaller = event(Event::new_size);
  smaller.width = 8;
  smaller.height = 2;
  Event huge = event(Event::new_size);
  huge.width = 7680;
  huge.height = 4320;
  card({native(MFVideoFormat_YUY2, 16, 4)},
       {event(Event::frame), smaller, event(Event::frame), huge, event(Event::frame)});
  PassOutcome out = pass();
  EXPECT_EQ(out.result, live::kStateNoFittingMode);
  // The pass writes this state into the memory itself, so the engine sees it as soon as the pass
  // is over.
  EXPECT_EQ(test_reader::get32(base(), 40), live::kStateNoFittingMode);
  EXPECT_EQ(published(), 3u);
  test_reader::Frame f;
  ASSERT_TRUE(test_reader::take_newest(base(), live::frame_bytes(live::kCodeYuy2, 8, 2), f));
  EXPECT_EQ(f.record.width, 8u);
  EXPECT_EQ(f.record.height, 2u);
  for (size_t i = 0; i < f.pixels.size(); ++i) ASSERT_EQ(f.pixels[i], fake::image_byte(2, i)) << i;
}

// Formats the program cannot take are left out of the list, and their names are gathered in
// `refused`. The others keep their native index, here 1, 2 and 4, and the same mode offered twice
// is listed twice.
TEST_F(CapturePass, ListsModesAndCurrentMode) {
  fake::Native no_rate = native(MFVideoFormat_NV12, 1280, 720);
  // A rate of 0/0 must not drop the mode or divide by zero; it reads as 0.00 fps.
  no_rate.rate_num = no_rate.rate_den = 0;
  card({native(MFVideoFormat_H264, 1920, 1080), native(MFVideoFormat_YUY2, 1920, 1080), no_rate,
        native(MFVideoFormat_HEVC, 3840, 2160), native(MFVideoFormat_YUY2, 1920, 1080)});
  std::set<std::string> refused;
  std::vector<CaptureMode> modes = list_modes(reader_.get(), refused);
  ASSERT_EQ(modes.size(), 3u);
  EXPECT_EQ(modes[0].index, 1u);
  EXPECT_EQ(mode_text(modes[0]), "1920x1080 50.00 fps YUY2");
  EXPECT_EQ(mode_text(modes[1]), "1280x720 0.00 fps NV12");
  EXPECT_EQ(modes[2].index, 4u);
  EXPECT_EQ(refused, (std::set<std::string>{"H264", "HEVC"}));
  // No current type yet: nothing.
  EXPECT_EQ(current_mode(reader_.get()).width, 0u);
  ASSERT_TRUE(SUCCEEDED(reader_->SetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), nullptr,
                                                      [&] {
                                                        // The lambda wraps the native type in a Com that is
                                                        // a temporary, which lives until the whole statement
                                                        // ends. The raw pointer from get() is therefore
                                                        // valid throughout the SetCurrentMediaType call.
                                                        IMFMediaType* t = nullptr;
                                                        reader_->GetNativeMediaType(
                                                            DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), 2, &t);
                                                        return Com<IMFMediaType>(t);
                                                      }()
                                                          .get())));
  const ModeRequest current = current_mode(reader_.get());
  EXPECT_EQ(current.width, 1280u);
  EXPECT_EQ(current.height, 720u);
  EXPECT_EQ(current.fps, 0.0);
  // The format is left empty, so used as a request this asks for the current size without
  // insisting on a format.
  EXPECT_TRUE(current.format.empty());

  // A driver that never runs out of types is asked a bounded number of times.
  card({native(MFVideoFormat_YUY2, 640, 480), native(MFVideoFormat_H264, 640, 480)}).endless_types = true;
  // list_modes() only adds to the set, so the names from the first card have to be removed.
  refused.clear();
  // The card keeps repeating its two types, and every second one is H264. Of kMaxNativeTypes
  // questions half therefore yield a mode, while the set holds H264 just once.
  EXPECT_EQ(list_modes(reader_.get(), refused).size(), size_t(kMaxNativeTypes / 2));
  EXPECT_EQ(refused, std::set<std::string>{"H264"});
}

}  // namespace
