/*
 * Pins down how the command line is read: the usage text, the comma splitter, the size parser and
 * the two option parsers. The parsers return a bool and fill variables the caller passes in, so
 * each call gets fresh ones and no result carries over. After a refusal only the bool is checked.
 */
#include <gtest/gtest.h>

#include "app/command_line.h"

namespace {

TEST(CommandLine, UsageTextIsExact) {
  const std::string usage = usage_text();
  EXPECT_EQ(usage.rfind("usage:\n  nuvra_player_engine.exe --play <file.mov>", 0), 0u);
  EXPECT_NE(usage.find("--serve --pipe \\\\.\\pipe\\NAME --key-file PATH [--preview Local\\NAME]\n"
                       "                        [--log PATH]"),
            std::string::npos);
  // The expected last line is 45 characters with its newline, so a change to it must change the 45
  // too.
  EXPECT_EQ(usage.substr(usage.size() - 45), "  nuvra_player_engine.exe --probe <file.mov>\n");
  EXPECT_EQ(std::count(usage.begin(), usage.end(), '\n'), 11);
}

TEST(CommandLine, SplitList) {
  // One more field than commas: empty text still gives one empty field, and spaces are kept.
  EXPECT_EQ(split_list(L""), std::vector<std::wstring>{L""});
  EXPECT_EQ(split_list(L"1,,2"), (std::vector<std::wstring>{L"1", L"", L"2"}));
  EXPECT_EQ(split_list(L" a ,b,"), (std::vector<std::wstring>{L" a ", L"b", L""}));
}

TEST(CommandLine, SizeSpecs) {
  struct Case {
    const wchar_t* text;
    bool ok;
    int32_t w;
    uint32_t h;
    double hz;
  } cases[] = {
      {L"1920x1080", true, 1920, 1080, 60},   {L"640x360@30", true, 640, 360, 30},
      {L"16384x16384@0.5", true, 16384, 16384, 0.5}, {L"1920X1080", false, 0, 0, 0},
      {L"0x1080", false, 0, 0, 0},            {L"640x360@0", false, 0, 0, 0},
      {L"640x360@", false, 0, 0, 0},          {L"-5x10", false, 0, 0, 0},
      {L"16385x10", false, 0, 0, 0},          {L"10x-1", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t w = 0;
    uint32_t h = 0;
    // A spec without @ must end at 60, whether the parser writes that or leaves it alone.
    double hz = 60.0;
    EXPECT_EQ(parse_size_spec(c.text, w, h, hz), c.ok);
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
      EXPECT_EQ(hz, c.hz);
    }
  }
}

TEST(CommandLine, ServeOptions) {
  ServeOptions o;
  EXPECT_TRUE(parse_serve_options({L"--key-file", L"k", L"--pipe", L"\\\\.\\pipe\\x"}, o));
  EXPECT_EQ(o.idle_exit, 30.0);
  EXPECT_EQ(o.threads, 0);
  EXPECT_EQ(o.key_file, L"k");
  ServeOptions a;
  EXPECT_TRUE(parse_serve_options({L"--pipe", L"p", L"--key-file", L"k", L"--threads", L"3", L"--idle-exit",
                                   L"2.5", L"--log", L"l", L"--pipe", L"q"},
                                  a));
  EXPECT_EQ(a.threads, 3);
  EXPECT_EQ(a.idle_exit, 2.5);
  // The second --pipe replaces the first.
  EXPECT_EQ(a.pipe, L"q");
  ServeOptions b, c, d, e;
  // Refused in turn: no key file, --log without its value, an unknown option, no arguments at all.
  EXPECT_FALSE(parse_serve_options({L"--pipe", L"p"}, b));
  EXPECT_FALSE(parse_serve_options({L"--pipe", L"p", L"--key-file", L"k", L"--log"}, c));
  EXPECT_FALSE(parse_serve_options({L"--pipe", L"p", L"--key-file", L"k", L"--verbose", L"1"}, d));
  EXPECT_FALSE(parse_serve_options({}, e));
}

TEST(CommandLine, PlayOptions) {
  PlayOptions o;
  EXPECT_TRUE(parse_play_options({L"--window", L"800x600@30,640x360", L"--offscreen", L"640x360", L"--monitor",
                                  L"1", L"--monitor", L"0", L"--ahead", L"0", L"--no-checker", L"--loop",
                                  L"--xfade", L"2.5", L"--deck-b", L"b.mov"},
                                 o));
  ASSERT_EQ(o.windows.size(), 2u);
  EXPECT_EQ(o.windows[0].width, 800);
  EXPECT_EQ(o.windows[1].height, 360);
  ASSERT_EQ(o.offscreens.size(), 1u);
  EXPECT_EQ(o.offscreens[0].hz, 60.0);
  // Unlike --pipe, a repeated --monitor adds to the list, in the order given.
  EXPECT_EQ(o.monitors, (std::vector<int32_t>{1, 0}));
  // The 0 passed above comes out as 1.
  EXPECT_EQ(o.ahead, 1);
  EXPECT_FALSE(o.checker);
  EXPECT_TRUE(o.loop);
  EXPECT_EQ(o.xfade, 2.5);
  EXPECT_EQ(o.deck_b, L"b.mov");
  PlayOptions n;
  // Bad numbers do not fail the parse: a word leaves 1, and a count beyond 32 bits stops at
  // INT32_MAX.
  EXPECT_TRUE(parse_play_options({L"--ahead", L"many", L"--threads", L"99999999999"}, n));
  EXPECT_EQ(n.ahead, 1);
  EXPECT_EQ(n.threads, INT32_MAX);
  for (std::vector<std::wstring> bad : std::vector<std::vector<std::wstring>>{
           {L"--window", L"800x600,"}, {L"--seconds"}, {L"--fast"}, {L"--offscreen", L"1x1@0"}}) {
    PlayOptions p;
    // The name lengths 8, 9, 6 and 11 differ, so the printed number tells which case failed.
    EXPECT_FALSE(parse_play_options(bad, p)) << bad[0].size();
  }
}

}  // namespace
