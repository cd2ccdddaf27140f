// Names, formats, mode choice, sound pairing and the command line of the capture program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/capture_modes.h"
#include "capture/capture_options.h"
#include "capture/capture_selftest.h"
#include "capture/capture_text.h"
#include "capture/sound_pairing.h"

namespace {

// Matches the name exactly, case included, and answers null for a name the table lacks. A misspelt
// format in a test therefore does not fail here: mode() would quietly build a mode without a
// format.
const KnownFormat* row(const char* name) {
  for (const KnownFormat& f : known_formats())
    if (std::string(f.name) == name) return &f;
  return nullptr;
}

// A null `format` gives a mode whose format the program does not know, and `den` may be 0;
// ModeText relies on both. The `index` field stays at its default, because choose_mode() answers
// positions in the list, not this field.
CaptureMode mode(uint32_t w, uint32_t h, uint32_t num, uint32_t den, const char* format) {
  CaptureMode m;
  m.width = w;
  m.height = h;
  m.rate_num = num;
  m.rate_den = den;
  m.format = format ? row(format) : nullptr;
  return m;
}

// Zero and the empty string mean "no wish" for that part, so request(640, 0) asks for a width
// alone.
ModeRequest request(uint32_t w, uint32_t h, double fps = 0, std::string format = {}) {
  ModeRequest r;
  r.width = w;
  r.height = h;
  r.fps = fps;
  r.format = std::move(format);
  return r;
}

TEST(CaptureText, Crc32MatchesZlib) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  } cases[] = {
      {"", 0x00000000u},
      {"123456789", 0xcbf43926u},
      {"USB Capture HDMI", 0x3a0ce1d5u},
      {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
  };
  // The length is passed explicitly, so the terminating zero is not part of the sum and the empty
  // string gives 0.
  for (const Case& c : cases) EXPECT_EQ(crc32(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
}

// The hash is eight lower-case hex digits of the CRC-32 with leading zeros kept, so an empty name
// gives "00000000" and not "0".
TEST(CaptureText, NameHashUsesUtf8Bytes) {
  EXPECT_EQ(name_hash(L""), "00000000");
  EXPECT_EQ(name_hash(L"123456789"), "cbf43926");
  // "Caméra 4K" and a character outside the BMP hash their multi-byte forms.
  const std::string camera = "Cam\xC3\xA9ra 4K";
  // Eight digits and the terminator need 9 bytes. The expected value comes from crc32() itself,
  // whose results are pinned to literals in the test above, so what is tested here is the
  // conversion to UTF-8.
  char want[16];
  std::snprintf(want, sizeof want, "%08x", (unsigned)crc32(camera.data(), camera.size()));
  EXPECT_EQ(name_hash(L"Cam\u00e9ra 4K"), want);
  // With 16-bit wchar_t this character is a surrogate pair. It must become one four-byte sequence,
  // not two sequences of three bytes.
  EXPECT_EQ(to_utf8(L"\U0001F3A5"), "\xF0\x9F\x8E\xA5");
  // The expected literal is split before "b" because a \x escape swallows every hex digit that
  // follows, and b is one: "\xACb" would be read as a single escape.
  EXPECT_EQ(to_utf8(L"a\u20acb"), "a\xE2\x82\xAC" "b");
}

TEST(CaptureText, UnpairedSurrogateBecomesReplacement) {
  // 0xD800 is the first half of a pair with no second half after it. It becomes U+FFFD (EF BF BD),
  // and the "x" behind it must survive rather than be swallowed as the missing half.
  std::wstring lone(1, wchar_t(0xD800));
  EXPECT_EQ(to_utf8(lone + L"x"), "\xEF\xBF\xBDx");
  // The pair counts as two units and "a" and "b" as one each, which makes 4.
  EXPECT_EQ(utf16_units(L"\U0001F3A5ab"), 4u);
}

TEST(CaptureText, JsonQuoteEscapesQuotesBackslashesAndControlBytes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"USB \"Pro\" 4K", "\"USB \\\"Pro\\\" 4K\""},
      {"C:\\cards", "\"C:\\\\cards\""},
      {"a\tb\n\x1f", "\"a\\u0009b\\u000a\\u001f\""},
      {"Cam\xC3\xA9ra", "\"Cam\xC3\xA9ra\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const Case& c : cases) EXPECT_EQ(json_quote(c.in), c.out);
}

// H264 and HEVC are not in the table of known formats, yet they get a readable name because their
// four bytes are printable. Numeric codes such as 22 get their name from the table.
TEST(CaptureFormats, SubtypeNames) {
  EXPECT_EQ(subtype_name(subtype_from_code(fourcc("YUY2"))), "YUY2");
  EXPECT_EQ(subtype_name(subtype_from_code(22)), "RGB32");
  EXPECT_EQ(subtype_name(subtype_from_code(20)), "RGB24");
  EXPECT_EQ(subtype_name(subtype_from_code(21)), "ARGB32");
  EXPECT_EQ(subtype_name(subtype_from_code(fourcc("H264"))), "H264");
  EXPECT_EQ(subtype_name(subtype_from_code(fourcc("HEVC"))), "HEVC");
  // A code of the base form that is neither in the table nor printable.
  EXPECT_EQ(subtype_name(subtype_from_code(0x00000031)), "00000031");
  SubtypeId other = subtype_from_code(fourcc("YUY2"));
  other.data4[7] = 0x72;  // not the base form: never taken, named by its first 32 bits
  EXPECT_EQ(find_known_format(other), nullptr);
  // The four characters sit with the first in the lowest byte: Y 59, U 55, Y 59, 2 32, which
  // written as one number is 32595559.
  EXPECT_EQ(subtype_name(other), "32595559");
}

TEST(CaptureFormats, TableAndRanks) {
  const char* names[] = {"YUY2", "UYVY", "NV12", "I420", "IYUV", "YV12", "RGB32", "RGB24", "ARGB32", "MJPG"};
  // This must stop the test on a mismatch, since the loop below indexes ten rows.
  ASSERT_EQ(known_formats().size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(known_formats()[i].name, names[i]);
    EXPECT_EQ(known_formats()[i].compressed, std::string(names[i]) == "MJPG");
  }
  // Rank 0 covers known formats such as MJPG and RGB32 as well as names that match nothing, so a
  // rank of 0 does not tell the two apart. Case, a missing letter or a trailing space is enough to
  // lose the rank.
  struct Rank {
    const char* name;
    int rank;
  } ranks[] = {{"YUY2", 2}, {"UYVY", 2}, {"I420", 1}, {"NV12", 1}, {"YV12", 1}, {"IYUV", 1},
               {"MJPG", 0}, {"RGB32", 0}, {"yuy2", 0}, {"YUY", 0}, {"YUY2 ", 0}, {"", 0}};
  for (const Rank& r : ranks) EXPECT_EQ(format_rank(r.name), r.rank) << r.name;
}

// 60000 / 1001 is 59.94. A denominator of 0 gives 0.00 instead of a division by zero, and a
// missing format prints as "?".
TEST(CaptureFormats, ModeText) {
  EXPECT_EQ(mode_text(mode(1920, 1080, 60000, 1001, "NV12")), "1920x1080 59.94 fps NV12");
  EXPECT_EQ(mode_text(mode(640, 480, 30, 0, nullptr)), "640x480 0.00 fps ?");
}

// The answer is a position in the list, or -1. In list `a` position 4 wins: it beats 1 by format,
// 0 because 5 fps is too slow, and 2 because a larger picture at 30 fps beats a smaller one at 60.
// Position 5 is too large to be taken.
TEST(CaptureModes, ChooseMode) {
  const std::vector<CaptureMode> a = {mode(1920, 1080, 5, 1, "YUY2"),  mode(1920, 1080, 30, 1, "MJPG"),
                                      mode(1280, 720, 60, 1, "MJPG"),  mode(640, 480, 30, 1, "YUY2"),
                                      mode(1920, 1080, 30, 1, "YUY2"), mode(4096, 2160, 30, 1, "NV12")};
  // 59 / 2 is 29.5, exactly 0.5 away from 30 and so outside the limit, while 30000 / 1001 is 29.97
  // and inside. For a wish of 31 neither is close enough, the wish is dropped and the larger
  // picture wins.
  const std::vector<CaptureMode> rates = {mode(1280, 720, 59, 2, "YUY2"), mode(640, 480, 30000, 1001, "YUY2")};
  // 59.995 against 60 counts as the same rate, so the format rank decides and YUY2 wins.
  const std::vector<CaptureMode> near60 = {mode(1280, 720, 60, 1, "MJPG"), mode(1280, 720, 59995, 1000, "YUY2")};
  // 25 fps counts as smooth and 15 does not, so the smaller picture wins. The 60 fps entry has no
  // width and must not be chosen, although its rate is the best.
  const std::vector<CaptureMode> slow_big = {mode(3840, 2160, 15, 1, "YUY2"), mode(1280, 720, 25, 1, "MJPG"),
                                             mode(0, 720, 60, 1, "YUY2")};
  const std::vector<CaptureMode> formats = {mode(1920, 1080, 60, 1, "MJPG"), mode(1920, 1080, 60, 1, "NV12"),
                                            mode(1920, 1080, 60, 1, "YUY2")};
  // The size limit does not depend on the format: NV12 at 4096x2160 is refused as well, although
  // at 1.5 bytes a pixel it needs less memory than 3840x2160 at four.
  const std::vector<CaptureMode> edge = {mode(3840, 2160, 30, 1, "NV12"), mode(3840, 2161, 30, 1, "YUY2")};
  // Wishes differ in strength: a size or rate the card lacks is dropped, but a format it lacks
  // gives -1.
  struct Case {
    const char* what;
    const std::vector<CaptureMode>* modes;
    ModeRequest req;
    int want;
  } cases[] = {
      {"best of list A", &a, request(0, 0), 4},
      {"size the card has", &a, request(1280, 720), 2},
      {"size it lacks falls back", &a, request(3840, 2160), 4},
      {"width alone", &a, request(640, 0), 3},
      {"29.97 is within 0.5 of 30, 29.5 is not", &rates, request(0, 0, 30), 1},
      {"no rate fits: the best of all", &rates, request(0, 0, 31), 0},
      {"format alone, card without it", &a, request(0, 0, 0, "UYVY"), -1},
      {"format alone, card with it", &a, request(0, 0, 0, "MJPG"), 1},
      {"format is case-sensitive", &a, request(0, 0, 0, "mjpg"), -1},
      {"rates 0.005 apart are equal", &near60, request(0, 0), 1},
      {"smooth beats big", &slow_big, request(0, 0), 1},
      {"YUY2 over NV12 over MJPG", &formats, request(0, 0), 2},
      {"4K fits, one more line does not", &edge, request(0, 0), 0},
      {"empty list", nullptr, request(0, 0), -1},
  };
  const std::vector<CaptureMode> none;
  for (const Case& c : cases) EXPECT_EQ(choose_mode(c.modes ? *c.modes : none, c.req), c.want) << c.what;
  EXPECT_EQ(choose_mode({mode(1920, 1080, 30, 1, "MJPG"), mode(1920, 1080, 30, 1, "NV12")}, request(0, 0)), 1);
  EXPECT_EQ(choose_mode({mode(4096, 2160, 30, 1, "NV12")}, request(0, 0)), -1);
}

// A container id that matches decides first; otherwise the card's name is looked for inside the
// input's name, ignoring case. Empty values must match nothing: the microphone has an empty
// container too, and an empty name is contained in every string.
TEST(CaptureSound, FindSound) {
  const std::vector<AudioInput> inputs = {
      {"Microphone (Realtek Audio)", ""},
      {"Line (Magewell Pro Capture)", "{11111111-2222-3333-4444-555555555555}"},
      {"Digital Audio Interface (USB3.0 Capture)", ""},
  };
  struct Case {
    const char* card;
    const char* container;
    const char* want;
  } cases[] = {
      {"Magewell 00:01", "{11111111-2222-3333-4444-555555555555}", "Line (Magewell Pro Capture)"},
      {"USB3.0 Capture", "", "Digital Audio Interface (USB3.0 Capture)"},
      {"usb3.0 CAPTURE", "{99999999-2222-3333-4444-555555555555}", "Digital Audio Interface (USB3.0 Capture)"},
      {"HD Webcam", "", ""},
      {"Cam", "{99999999-2222-3333-4444-555555555555}", ""},
      {"Line", "", "Line (Magewell Pro Capture)"},
      {"", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(find_sound(c.card, c.container, inputs), c.want) << c.card;
  EXPECT_EQ(find_sound("Magewell 00:01", "{11111111-2222-3333-4444-555555555555}", {}), "");
}

std::vector<std::wstring> args(std::initializer_list<const wchar_t*> list) {
  return std::vector<std::wstring>(list.begin(), list.end());
}

// A repeated option keeps its last value, hence "t2". " 720x" reads as 720, because leading blanks
// are skipped and reading stops at the first character that is no digit.
TEST(CaptureOptions, ValuesDefaultsAndOverwrites) {
  CaptureOptions o;
  std::string unknown;
  ASSERT_TRUE(parse_capture_options(args({L"--tag", L"t1", L"--device", L"USB Capture HDMI", L"--width", L"1280",
                                          L"--height", L" 720x", L"--fps", L"59.94", L"--format", L"NV12",
                                          L"--idle-exit", L"3", L"--grace", L"1.5", L"--tag", L"t2",
                                          L"--pattern-as", L"UYVY", L"--test-pattern"}),
                                    o, unknown));
  EXPECT_EQ(o.tag, L"t2");
  EXPECT_EQ(o.device, L"USB Capture HDMI");
  EXPECT_EQ(o.request.width, 1280u);
  EXPECT_EQ(o.request.height, 720u);
  EXPECT_DOUBLE_EQ(o.request.fps, 59.94);
  EXPECT_EQ(o.request.format, "NV12");
  EXPECT_DOUBLE_EQ(o.idle_exit, 3.0);
  EXPECT_DOUBLE_EQ(o.grace, 1.5);
  EXPECT_EQ(o.pattern_as, "UYVY");
  EXPECT_TRUE(o.test_pattern);
  EXPECT_FALSE(o.list);

  CaptureOptions d;
  ASSERT_TRUE(parse_capture_options({}, d, unknown));
  EXPECT_DOUBLE_EQ(d.idle_exit, 15.0);
  EXPECT_DOUBLE_EQ(d.grace, 20.0);
  EXPECT_EQ(d.pattern_as, "YUY2");
}

// An option with a value takes the next argument whatever it looks like, so "--list" becomes the
// device name and listing stays off. With nothing left to take, the value is empty, or 0 for a
// number.
TEST(CaptureOptions, ValueEatsNextArgumentAndLastIsEmpty) {
  CaptureOptions o;
  std::string unknown;
  ASSERT_TRUE(parse_capture_options(args({L"--device", L"--list", L"--tag"}), o, unknown));
  EXPECT_EQ(o.device, L"--list");
  EXPECT_FALSE(o.list);
  EXPECT_TRUE(o.tag.empty());
  EXPECT_FALSE(capture_names_given(o));
  ASSERT_TRUE(parse_capture_options(args({L"--width"}), o, unknown));
  EXPECT_EQ(o.request.width, 0u);
}

// Parsing ends at the first argument it does not know, so "--bogus" is never reported. Names are
// case-sensitive, and the "--name=value" form is not split but reported whole.
TEST(CaptureOptions, UnknownArgumentStopsAtOnce) {
  CaptureOptions o;
  std::string unknown;
  EXPECT_FALSE(parse_capture_options(args({L"--tag", L"a", L"--List", L"--bogus"}), o, unknown));
  EXPECT_EQ(unknown, "--List");
  EXPECT_FALSE(parse_capture_options(args({L"--grace=3"}), o, unknown));
  EXPECT_EQ(unknown, "--grace=3");
}

// The limits are inclusive, 64 characters for the tag and 400 for the device, and both must be
// non-empty.
TEST(CaptureOptions, NameLengthsAndNames) {
  struct Case {
    size_t tag, device;
    bool ok;
  } cases[] = {{1, 1, true}, {64, 400, true}, {65, 1, false}, {1, 401, false}, {0, 5, false}, {5, 0, false}};
  for (const Case& c : cases) {
    CaptureOptions o;
    o.tag.assign(c.tag, L't');
    o.device.assign(c.device, L'd');
    EXPECT_EQ(capture_names_given(o), c.ok) << c.tag << " " << c.device;
  }
  // Without a key the device name is hashed; a key replaces it. The tag goes into the name as it
  // is. The mutex has its own "rx" part because named kernel objects of different types share one
  // namespace on Windows.
  CaptureOptions o;
  o.tag = L"cam1";
  o.device = L"123456789";
  EXPECT_EQ(capture_mapping_name(o), L"Local\\nuvra-player-capture-v3-cam1-cbf43926");
  EXPECT_EQ(capture_mutex_name(o), L"Local\\nuvra-player-capture-rx-v3-cam1-cbf43926");
  o.key = L"USB Capture HDMI";
  EXPECT_EQ(capture_mapping_name(o), L"Local\\nuvra-player-capture-v3-cam1-3a0ce1d5");
}

// Numbers too large stop at the int maximum, and text without digits gives 0. A negative number
// cast to unsigned turns into a huge one, so -1 becomes 4294967295.
TEST(CaptureOptions, NumbersReadLikeTheCRuntime) {
  EXPECT_EQ(integer_argument(L""), 0);
  EXPECT_EQ(integer_argument(L"  -12abc"), -12);
  EXPECT_EQ(integer_argument(L"99999999999"), 2147483647);
  EXPECT_EQ(uint32_t(integer_argument(L"-1")), 4294967295u);
  EXPECT_DOUBLE_EQ(number_argument(L"2.5s"), 2.5);
  EXPECT_DOUBLE_EQ(number_argument(L"x"), 0.0);
}

TEST(CaptureSelftest, AllFifteenChecksPass) {
  testing::internal::CaptureStdout();
  int code = run_capture_selftest();
  std::string out;
  // Carriage returns are dropped so that the checks below can match "\n" whichever line ending the
  // output has.
  for (char ch : testing::internal::GetCapturedStdout())
    if (ch != '\r') out += ch;
  EXPECT_EQ(code, 0) << out;
  size_t oks = 0;
  for (size_t at = out.find("ok: "); at != std::string::npos; at = out.find("ok: ", at + 1)) ++oks;
  EXPECT_EQ(oks, 15u) << out;
  EXPECT_EQ(out.find("FAIL"), std::string::npos) << out;
  EXPECT_NE(out.find("(1920x1080 60.00 fps YUY2)\n"), std::string::npos) << out;
  EXPECT_NE(out.find("formats are named as a person reads them (H264)"), std::string::npos);
  // The expected ending is 12 characters long: ten of text and a newline on each side. It proves
  // that nothing is printed after the verdict.
  EXPECT_EQ(out.substr(out.size() - 12), "\nALL PASSED\n");
}

}  // namespace
