// Portable bookkeeping of the engine server: key, authorisation, log lines, options, time, seats.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/client_auth.h"
#include "server/layer_seating.h"
#include "server/log_text.h"
#include "server/unix_time.h"

namespace {

TEST(KeyFile, TrimsLineEndsAndBlanksAndRefusesShortKeys) {
  struct Case {
    std::string bytes;
    std::string key;
  };
  const std::string k16 = "0123456789abcdef";
  const std::vector<Case> cases = {
      {k16 + "\r\n", k16},
      {k16 + " \n \r", k16},
      {k16, k16},
      {" " + k16, " " + k16},                // only the end is trimmed
      {k16 + "\n\t", k16 + "\n\t"},          // a tab is part of the key
      {"0123456789abcde   ", ""},            // 15 characters and blanks
      {"", ""},
      {std::string(300, 'k'), std::string(256, 'k')},
      {std::string(250, 'k') + std::string(10, ' ') + "zz", std::string(250, 'k')},  // cut at 256, then trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(key_from_file_bytes(c.bytes), c.key) << "[" << c.bytes << "]";
}

TEST(KeyFile, KeysMatchOnlyByteForByte) {
  const std::string key = "0123456789abcdef";
  EXPECT_TRUE(keys_match(key, key));
  const std::vector<std::string> wrong = {"", "0123456789abcde", "0123456789abcdef0", "1123456789abcdef",
                                          "0123456789abcdeF", std::string("0123456789abcde\0", 16),
                                          "0123456789abcdefffffffffffff"};
  for (const std::string& w : wrong) EXPECT_FALSE(keys_match(key, w)) << w;
  // No key loaded means nobody gets in, even with an empty key.
  EXPECT_FALSE(keys_match("", ""));
}

TEST(ClientAuth, AuthorisationBelongsToOneConnection) {
  ClientAuth auth;
  EXPECT_FALSE(auth.authorised(0));
  EXPECT_FALSE(auth.authorised(1));
  auth.authorise(1);
  EXPECT_TRUE(auth.authorised(1));
  EXPECT_EQ(auth.connection(), 1u);
  // A message left over from connection 1 is never authorised for connection 2 and vice versa.
  auth.connection_seen(1);
  EXPECT_TRUE(auth.authorised(1));
  auth.connection_seen(2);
  EXPECT_FALSE(auth.authorised(1));
  EXPECT_FALSE(auth.authorised(2));
  EXPECT_EQ(auth.connection(), 0u);
  // A hello handled for connection 2 before the counter was looked at stays valid.
  auth.authorise(2);
  auth.connection_seen(2);
  EXPECT_TRUE(auth.authorised(2));
  auth.clear();
  EXPECT_FALSE(auth.authorised(2));
  // A refused connection stays refused; the next one is judged afresh.
  auth.refuse(3);
  EXPECT_TRUE(auth.refused(3));
  EXPECT_FALSE(auth.refused(4));
  EXPECT_FALSE(auth.refused(0));
}

TEST(LogText, LineFormatAndEscapedClientText) {
  LogStamp stamp{2026, 3, 7, 9, 5, 1};
  EXPECT_EQ(format_log_line(stamp, 4242, "quit by the core"), "2026-03-07 09:05:01 [engine 4242] quit by the core\n");
  // A client cannot forge a second line.
  EXPECT_EQ(format_log_line(stamp, 1, "transport x\n2026-01-01 00:00:00 [engine 1] quit by the core"),
            "2026-03-07 09:05:01 [engine 1] transport x\\x0a2026-01-01 00:00:00 [engine 1] quit by the core\n");
  EXPECT_EQ(escape_log_text(std::string("a\rb\0c\x7f\x1b", 7)), "a\\x0db\\x00c\\x7f\\x1b");
  EXPECT_EQ(escape_log_text("serving \\\\.\\pipe\\x on gpu \xc3\xa9"), "serving \\\\.\\pipe\\x on gpu \xc3\xa9");
}

TEST(UnixTime, FiletimeAndEngineTime) {
  EXPECT_DOUBLE_EQ(filetime_to_unix_seconds(116444736000000000ULL), 0.0);
  EXPECT_DOUBLE_EQ(filetime_to_unix_seconds(116444736000000000ULL + 15000000ULL), 1.5);
  EXPECT_DOUBLE_EQ(filetime_to_unix_seconds(116444736000000000ULL - 10000000ULL), -1.0);
  // 2026-01-01 00:00:00 UTC.
  EXPECT_DOUBLE_EQ(filetime_to_unix_seconds(116444736000000000ULL + 1767225600ULL * 10000000ULL), 1767225600.0);
  // A switch 10 s after the wall-clock reading fires 10 s after the engine-time reading.
  EXPECT_DOUBLE_EQ(unix_to_engine_time(1767225610.0, 500.0, 1767225600.0), 510.0);
  // An "at" of 0 maps to the Unix epoch in engine time: long past.
  EXPECT_LT(unix_to_engine_time(0.0, 500.0, 1767225600.0), -1e9);
}

TEST(LayerSeating, NumbersAndSerials) {
  EXPECT_EQ(clamp_layer(0), 1);
  EXPECT_EQ(clamp_layer(-5), 1);
  EXPECT_EQ(clamp_layer(2000), 1500);
  EXPECT_EQ(clamp_layer(7), 7);
  int32_t counter = 0;
  EXPECT_EQ(next_layer_serial(counter), 1);
  EXPECT_EQ(next_layer_serial(counter), 2);
  counter = 4094;
  EXPECT_EQ(next_layer_serial(counter), 4095);
  EXPECT_EQ(next_layer_serial(counter), 1);  // the 4096th layer
}

TEST(LayerSeating, ReseatTable) {
  struct Case {
    const char* what;
    std::vector<SeatRequest> layers;
    std::vector<int32_t> seats;
  };
  const std::vector<Case> cases = {
      {"3 asks for 5, the old 5 also asks for 5: it takes the lowest free number",
       {{3, 5}, {5, 5}},
       {5, 1}},
      {"with 1 taken the loser takes 2", {{1, 0}, {3, 5}, {5, 5}}, {1, 5, 2}},
      {"a layer playing nothing stays where it is", {{2, 0}, {4, 0}}, {2, 4}},
      {"a playing layer takes the number of an idle one, which moves to the lowest free",
       {{1, 0}, {2, 1}},
       {2, 1}},
      {"the lower previous number wins a tie", {{2, 7}, {9, 7}}, {7, 9}},
      {"everyone swaps", {{1, 2}, {2, 1}}, {2, 1}},
      {"no layers", {}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(reseat_numbers(c.layers), c.seats) << c.what;

  // The map can hold all 1500 layers; re-seating keeps them distinct.
  std::vector<SeatRequest> full;
  for (int32_t n = 1; n <= kMaxLayer; ++n) full.push_back({n, n % 3 == 0 ? 1 : 0});
  std::vector<int32_t> seats = reseat_numbers(full);
  std::vector<bool> seen(kMaxLayer + 1, false);
  for (int32_t s : seats) {
    ASSERT_GE(s, 1);
    ASSERT_LE(s, kMaxLayer);
    EXPECT_FALSE(seen[s]);
    seen[s] = true;
  }
  EXPECT_EQ(seats[2], 1);  // layer 3 asked first for 1
}

}  // namespace
