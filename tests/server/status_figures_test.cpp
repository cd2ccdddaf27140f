// Status figures: the decode-time percentile, how a layer's routing is reported and how an output is.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "server/status_figures.h"

namespace {

// The expected values follow nearest rank, taking the ceil(0.99 n)-th smallest time: the 99th of
// 100, the 2nd of 2 (5.0) and the 4th of 4 (40.0). An empty list gives 0.0.
TEST(DecodeP99, NearestRankOfTheTimesSinceTheLastEvent) {
  std::vector<float> hundred;
  for (int i = 100; i >= 1; --i) hundred.push_back(static_cast<float>(i));  // unsorted on purpose
  struct Case {
    std::vector<float> times;
    double want;
  };
  const std::vector<Case> cases = {
      {hundred, 99.0}, {{7.5f}, 7.5}, {{}, 0.0}, {{5.0f, 1.0f}, 5.0}, {{1, 1, 1, 40}, 40.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(decode_p99_ms(c.times), c.want) << c.times.size();
  std::vector<float> thousand(1000, 2.0f);
  // Of 1000 times the 990th smallest is taken: 11 slow decodes show, 10 do not.
  for (int i = 0; i < 11; ++i) thousand[i * 97] = 500.0f;
  EXPECT_DOUBLE_EQ(decode_p99_ms(thousand), 500.0);
  // Steps of 97 gave the 11 slow entries distinct places, 0 to 970. With them 989 fast times
  // remain, so rank 990 is slow; putting entry 0 back makes 990 fast ones and rank 990 falls on
  // 2.0.
  thousand[0] = 2.0f;
  EXPECT_DOUBLE_EQ(decode_p99_ms(thousand), 2.0);
}

// When something is ending, the expected list is the union of the ended and addressed ids, each
// once, prefixed with o: and sorted by byte, so Z precedes a. When nothing is, the passed targets
// come back untouched, even an empty list while A is addressed.
TEST(StatusRouting, EndingOutputsAreListedBesideTheAddressedOnes) {
  const EndedOutput ending{10.0, 2.0, false};
  struct Case {
    const char* what;
    std::vector<std::string> targets;
    std::map<std::string, EndedOutput> ended;
    std::set<std::string> addressed;
    std::vector<std::string> off;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"ending on A and B, on C", {"o:C"}, {{"B", ending}, {"A", ending}}, {"C"}, {"A", "B"}, {"o:A", "o:B", "o:C"}},
      {"ending on one it still addresses", {}, {{"b", ending}}, {"a", "b"}, {"b"}, {"o:a", "o:b"}},
      {"byte order", {}, {{"a", ending}}, {"B", "Z"}, {"a"}, {"o:B", "o:Z", "o:a"}},
      {"nothing ending: the list as it is", {"s:X/1", "o:A"}, {}, {"A", "X"}, {}, {"s:X/1", "o:A"}},
      {"nothing ending, no list", {}, {}, {"A"}, {}, {}},
  };
  for (const Case& c : cases) {
    const StatusRouting r = status_routing(c.targets, c.ended, c.addressed);
    EXPECT_EQ(r.off, c.off) << c.what;
    EXPECT_EQ(r.targets, c.want) << c.what;
  }
}

// An open output still reports ok as false once it carries an error text, as the third case shows.
// Its 1920 by 1080 is then left out of the JSON, and the error key is written in place of the
// size.
TEST(OutputStatus, AnOutputThatCannotDeliverIsNotOk) {
  struct Case {
    const char* what;
    OutputStatus output;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"open", {"A", "window", true, 3, "grid", 960, 540, ""},
       R"({"id":"A","kind":"window","ok":true,"opened":3,"pattern":"grid","width":960,"height":540})"},
      {"failed opening", {"B", "spout", false, 4, "", 0, 0, "Direct3D could not be shared with Spout"},
       R"({"id":"B","kind":"spout","ok":false,"opened":4,"pattern":"","error":"Direct3D could not be shared with Spout"})"},
      {"open, but receivers cannot find it", {"S", "spout", true, 5, "", 1920, 1080, "the Spout sender list is full"},
       R"({"id":"S","kind":"spout","ok":false,"opened":5,"pattern":"","error":"the Spout sender list is full"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(output_status_json(c.output).to_string(), c.want) << c.what;
}

}  // namespace
