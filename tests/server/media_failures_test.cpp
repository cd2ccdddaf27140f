// A medium's failure found by the pictures and by the sound reaches the client once.
#include "server/media_failures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Report {
  FailureSide side;
  std::string text;
  bool sent;
};

TEST(MediaFailures, EachFailureReachesTheClientOnce) {
  const FailureSide P = FailureSide::picture, S = FailureSide::sound;
  const std::string missing = "missing.mov: cannot open the file";
  struct Case {
    const char* what;
    std::vector<Report> reports;
  } cases[] = {
      {"the pictures find it first", {{P, missing, true}, {S, missing, false}}},
      {"the sound finds it first", {{S, missing, true}, {P, missing, false}}},
      {"a new program fails it again on the pictures",
       {{P, missing, true}, {S, missing, false}, {P, missing, true}}},
      {"two layers play it: each layer's failure, and the sound's is one of them",
       {{P, missing, true}, {P, missing, true}, {S, missing, false}, {S, missing, false}}},
      {"a sound file that failed again after it changed", {{S, missing, true}, {S, missing, true}}},
      {"another failure of the same medium",
       {{P, "clip.mov: damaged sample table", true}, {S, "clip.mov: sound track lacks a sample table", true}}},
      {"between the two finds of one failure, others come and go",
       {{P, missing, true}, {S, "other.wav: not a WAV file", true}, {P, "Scheduled switch a: its moment passed long ago", true},
        {S, missing, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MediaFailures failures;
    for (size_t i = 0; i < c.reports.size(); ++i)
      EXPECT_EQ(failures.first_report(c.reports[i].side, c.reports[i].text), c.reports[i].sent) << "report " << i;
  }
}

// Player messages that are no media failures are never found by the sound; they do not pile up, and a
// failure whose second find comes after very many of them is sent again rather than lost.
TEST(MediaFailures, MessagesTheSoundNeverFindsGiveWay) {
  MediaFailures failures;
  EXPECT_TRUE(failures.first_report(FailureSide::picture, "a.mov: cannot open the file"));
  for (int i = 0; i < 1000; ++i)
    EXPECT_TRUE(failures.first_report(FailureSide::picture, "Scheduled switch " + std::to_string(i) + ": it has no valid time"));
  EXPECT_TRUE(failures.first_report(FailureSide::sound, "a.mov: cannot open the file"));
  EXPECT_TRUE(failures.first_report(FailureSide::picture, "b.mov: cannot open the file"));
  EXPECT_FALSE(failures.first_report(FailureSide::sound, "b.mov: cannot open the file"));
}

}  // namespace
