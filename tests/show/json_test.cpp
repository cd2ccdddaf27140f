/*
 * Pins the JSON reader, the value type and the writer: which texts are accepted, the exact message
 * for the others, how accessors fall back and how values are written out. Most texts go through
 * parse_ok or parse_error, which call json_parse with a fresh value and error; the tests then
 * inspect the result. The reader accepts more than the JSON standard in places, and those cases
 * are fixed here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "show/json.h"
#include "tests/cpu_time.h"

namespace {

std::string parse_error(const std::string& text) {
  JsonValue v;
  std::string error;
  EXPECT_FALSE(json_parse(text, v, error)) << text;
  return error;
}

// The check does not stop the test: after a failure the caller goes on with the value as
// constructed.
JsonValue parse_ok(const std::string& text) {
  JsonValue v;
  std::string error;
  EXPECT_TRUE(json_parse(text, v, error)) << text << ": " << error;
  return v;
}

// The offset counts bytes from 0 and marks where reading stopped, which may lie past the culprit:
// in "\q" the q is byte 2 and the message says 3. A misspelt literal such as tru is reported at
// its first byte. Text after a complete value gets no offset.
TEST(JsonParse, ErrorMessagesCarryTheByteOffset) {
  struct Case {
    std::string text, message;
  } cases[] = {
      {"", "unexpected end at character 0"},
      {"   ", "unexpected end at character 3"},
      {"{", "expected a key at character 1"},
      {"[1,]", "unexpected character at character 3"},
      {"{\"a\" 1}", "expected ':' at character 5"},
      {"\"\\q\"", "bad escape at character 3"},
      {"tru", "unexpected character at character 0"},
      {"[true", "expected ',' or ']' at character 5"},
      {"01x", "text after the JSON value"},
      {"{} x", "text after the JSON value"},
      {"\"a\nb\"", "control character in a string at character 3"},
      {std::string(200, '['), "nested too deep at character 64"},
      {"\"\\ud83d\"", "lone surrogate at character 7"},
      {"\"\\ud83d\\u0041\"", "bad surrogate pair at character 13"},
      {"\"\\u12z4\"", "bad \\u escape at character 6"},
      {"\"\\u1", "short \\u escape at character 3"},
      {"\"abc", "unterminated string at character 4"},
      {"\"\\", "unterminated string at character 2"},
      {"1e", "bad number at character 2"},
      {"-", "bad number at character 1"},
      {"1e999", "bad number at character 5"},
      {"{\"a\":1,}", "expected a key at character 7"},
      {"{\"a\":1 2}", "expected ',' or '}' at character 7"},
      {"{\"a\":1", "expected ',' or '}' at character 6"},
      {"[1", "expected ',' or ']' at character 2"},
      {"@", "unexpected character at character 0"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.message) << c.text;
}

// A scalar takes a level too: 64 nested empty arrays pass, but a 1 inside them would be level 65
// and is refused at byte 64.
TEST(JsonParse, NestingLimitIsSixtyFour) {
  parse_ok(std::string(64, '[') + std::string(64, ']'));
  EXPECT_EQ(parse_error(std::string(64, '[') + "1" + std::string(64, ']')), "nested too deep at character 64");
}

TEST(JsonParse, NumbersLiteralsAndStrings) {
  // Leading zeros, a bare trailing point and a missing integer part are accepted. A number too
  // small for a double becomes 0, whereas one too large, such as 1e999 above, is an error.
  EXPECT_EQ(parse_ok("01").number, 1.0);
  EXPECT_EQ(parse_ok("1.").number, 1.0);
  EXPECT_EQ(parse_ok("-.5").number, -0.5);
  EXPECT_EQ(parse_ok("1e-400").number, 0.0);
  EXPECT_EQ(parse_ok("0.1").number, 0.1);
  EXPECT_EQ(parse_ok("1.7976931348623157e308").number, std::numeric_limits<double>::max());
  EXPECT_EQ(parse_error("trueX"), "text after the JSON value");
  EXPECT_EQ(parse_ok("\"\\ud83d\\ude00\"").text, "\xF0\x9F\x98\x80");
  // A low surrogate on its own is accepted and encoded as three bytes, unlike a lone high one.
  EXPECT_EQ(parse_ok("\"\\udc00\"").text, "\xED\xB0\x80");
  EXPECT_EQ(parse_ok("\"\\u00e9\"").text, "\xC3\xA9");
  EXPECT_EQ(parse_ok("\"a\\u0000b\"").text, std::string("a\0b", 3));
  EXPECT_EQ(parse_ok("\"\\/\\b\\f\"").text, "/\b\f");
  EXPECT_EQ(parse_ok(" \t\r\n[ ] ").kind, JsonKind::array);
}

TEST(JsonParse, FailureLeavesTheValueAndSuccessLeavesTheError) {
  // The 42 and the error texts are markers: a failed read must not store a half-read array, and
  // success does not clear the error, so callers have to go by the return value.
  JsonValue v = JsonValue::make_number(42);
  std::string error = "earlier";
  EXPECT_FALSE(json_parse("[1,", v, error));
  EXPECT_EQ(v.kind, JsonKind::number);
  EXPECT_EQ(v.number, 42);
  error = "untouched";
  EXPECT_TRUE(json_parse("{\"a\":1,\"a\":2}", v, error));
  EXPECT_EQ(error, "untouched");
  ASSERT_EQ(v.keys().size(), 1u);
  EXPECT_EQ(v.get("a").number, 2);
}

TEST(JsonValue, AccessorsFallBackWithoutConverting) {
  JsonValue v = parse_ok("{\"n\": 5, \"s\": \"5\", \"a\": [1, 2], \"o\": {\"k\": true}}");
  EXPECT_EQ(v.get("s").as_int(7), 7);
  EXPECT_EQ(v.get("n").as_string(), "");
  EXPECT_EQ(v.get("missing").kind, JsonKind::null);
  // get on an array and at on an object give null instead of failing, so lookups can be chained.
  // items, by contrast, also lists an object's member values.
  EXPECT_EQ(v.get("a").get("x").kind, JsonKind::null);
  EXPECT_EQ(v.get("o").at(0).kind, JsonKind::null);
  EXPECT_TRUE(v.get("n").items().empty());
  ASSERT_EQ(v.get("o").items().size(), 1u);
  EXPECT_TRUE(v.get("o").items()[0].boolean);
  EXPECT_EQ(v.get("a").at(5).kind, JsonKind::null);
  EXPECT_TRUE(v.has("o"));
  EXPECT_FALSE(v.get("a").has("0"));
}

TEST(JsonValue, NumberAndBoolReadersTakeOnlyTheirOwnKind) {
  const JsonValue v = parse_ok(
      R"({"n": -2.5, "zero": 0, "t": true, "f": false, "s": "3", "null": null, "a": [1], "o": {"n": 1}})");
  struct Case {
    const char* key;
    double number;  // number_or with the fallback 7
    bool yes, no;   // bool_or with the fallbacks true and false
  } cases[] = {
      {"n", -2.5, true, false},  {"zero", 0, true, false},   {"t", 7, true, true},  {"f", 7, false, false},
      {"s", 7, true, false},     {"null", 7, true, false},   {"a", 7, true, false}, {"o", 7, true, false},
      {"missing", 7, true, false},
  };
  // Asking with both fallbacks tells a stored bool from a fallback: "f" gives false twice, while
  // "zero" gives true, then false, because a number is not taken as a bool.
  for (const Case& c : cases) {
    EXPECT_EQ(number_or(v.get(c.key), 7), c.number) << c.key;
    EXPECT_EQ(bool_or(v.get(c.key), true), c.yes) << c.key;
    EXPECT_EQ(bool_or(v.get(c.key), false), c.no) << c.key;
  }
}

TEST(JsonValue, AsIntRoundsHalvesAwayAndRefusesTheOutOfRange) {
  // An out of 0 is the fallback passed below. 9e18 fits a signed 64-bit integer, whose limit is
  // about 9.22e18; 1e19, infinity and NaN do not, and C++ leaves converting them undefined, so the
  // range has to be checked first.
  struct Case {
    double in;
    long long out;
  } cases[] = {{2.5, 3}, {-2.5, -3}, {1.4, 1}, {9e18, 9000000000000000000LL}, {1e19, 0}, {-1e19, 0},
               {std::numeric_limits<double>::infinity(), 0}, {std::nan(""), 0}};
  for (const Case& c : cases) EXPECT_EQ(JsonValue::make_number(c.in).as_int(0), c.out) << c.in;
  EXPECT_EQ(JsonValue::make_string("3").as_int(0), 0);
}

TEST(JsonValue, SetAndPushReplaceTheKind) {
  JsonValue v = JsonValue::make_number(1);
  v.set("a", JsonValue::make_number(1));
  EXPECT_EQ(v.to_string(), "{\"a\":1}");
  // Calls to set chain on the same object, and setting "a" again keeps it ahead of "b". The push
  // below drops both members, because the value turns into an array.
  v.set("b", JsonValue::make_number(2)).set("a", JsonValue::make_number(3));
  EXPECT_EQ(v.to_string(), "{\"a\":3,\"b\":2}");
  v.push(JsonValue::make_bool(true));
  EXPECT_EQ(v.to_string(), "[true]");
}

TEST(JsonWrite, NumbersAndStrings) {
  // Writing can lose digits: 123456789.123 comes out as 123456789. The whole number
  // 999999999999999 keeps its 15 digits, while 1e15 takes exponent form. NaN and infinity have no
  // JSON spelling and become null.
  struct Case {
    double in;
    const char* out;
  } cases[] = {{3.0, "3"},           {-0.0, "0"},          {1e15, "1e+15"},
               {0.00001, "1e-05"},   {123456789.123, "123456789"}, {0.1, "0.1"},
               {999999999999999.0, "999999999999999"},   {-42.0, "-42"},
               {std::nan(""), "null"}, {-std::numeric_limits<double>::infinity(), "null"}, {2.5, "2.5"}};
  for (const Case& c : cases) EXPECT_EQ(JsonValue::make_number(c.in).to_string(), c.out) << c.in;
  EXPECT_EQ(JsonValue::make_string("\t\x01\"\\/\n\r\x7f\xC3\xA9").to_string(),
            "\"\\t\\u0001\\\"\\\\/\\n\\r\x7f\xC3\xA9\"");
  EXPECT_EQ(json_escape("\t\x01\"\\\n\r"), "\\u0009\\u0001\\\"\\\\\\u000a\\u000d");
}

TEST(JsonWrite, RoundTripIsStable) {
  const std::string text =
      "{\"a\":[1,2.5,-300,true,null,{}],\"s\":\"x\\\"\\u001f\",\"n\":{\"deep\":[[[]]]},\"big\":1.5e+300}";
  JsonValue v = parse_ok(text);
  std::string once = v.to_string();
  EXPECT_EQ(once, text);
  EXPECT_EQ(parse_ok(once).to_string(), once);
}

TEST(JsonValue, MoveEmptiesTheSource) {
  JsonValue a = parse_ok("{\"k\":[1,2]}");
  JsonValue b = std::move(a);
  // Names and children sit in separate containers; both must be empty, or the source would keep
  // names without values.
  EXPECT_TRUE(a.children.empty());
  EXPECT_TRUE(a.member_names.empty());
  EXPECT_EQ(b.to_string(), "{\"k\":[1,2]}");
}

// A name repeated in a document keeps its first place and takes the later value, in small objects and in
// large ones alike: the same object built member by member with `set` is the reference.
TEST(JsonParse, RepeatedNamesKeepTheirFirstPlaceAndTakeTheLaterValue) {
  EXPECT_EQ(parse_ok(R"({"a":1,"b":2,"a":3})").to_string(), R"({"a":3,"b":2})");
  EXPECT_EQ(parse_ok(R"({"a":{"x":1},"a":[2],"b":0})").to_string(), R"({"a":[2],"b":0})");
  struct Case {
    size_t members;  // members written, repeats included
    size_t names;    // distinct names they cycle through
  } cases[] = {{3, 3}, {31, 31}, {32, 32}, {33, 33}, {40, 7}, {100, 33}, {100, 100}, {2000, 1500}};
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, int>> members;
    // 7919 is prime and larger than each names count, so no name repeats before all have been
    // used. With 40 members and 7 names the numbers are 100000 plus 0, 2, 4, 6, 1, 3, 5, then the
    // same again, and the first name ends up with the value 35.
    for (size_t i = 0; i < c.members; ++i) {
      // Names of one length that differ only after a NUL byte, so no comparison stops early.
      const std::string name = std::string("n\0", 2) + std::to_string(100000 + (i * 7919) % c.names);
      members.emplace_back(name, static_cast<int>(i));
    }
    std::string text = "{";
    JsonValue expected = JsonValue::make_object();
    for (const auto& [name, value] : members) {
      if (text.size() > 1) text += ',';
      // The NUL is written as an escape, since a raw control character in a string is refused;
      // substr(2) drops the n and the NUL already written.
      text += "\"n\\u0000" + name.substr(2) + "\":" + std::to_string(value);
      expected.set(name, JsonValue::make_number(value));
    }
    text += '}';
    const JsonValue read = parse_ok(text);
    EXPECT_EQ(read.keys(), expected.keys()) << c.members << " members, " << c.names << " names";
    EXPECT_EQ(read.to_string(), expected.to_string()) << c.members << " members, " << c.names << " names";
  }
}

// Every pipe message is read before its key is checked: a large object must cost about what the same pairs cost in
// an array, not the square of its member count. Best of three interleaved runs of processor time each, with a factor
// no loaded machine reaches while the square of 100,000 members is hundreds of times slower.
TEST(JsonParse, AnObjectIsReadInAboutTheTimeOfItsPairsInAnArray) {
  const size_t n = 100000;
  std::string object = "{", array = "[";
  for (size_t i = 0; i < n; ++i) {
    const std::string name = "\"member" + std::to_string(i) + "\"", value = std::to_string(i);
    if (i) {
      object += ',';
      array += ',';
    }
    object += name + ':' + value;
    array += '[' + name + ',' + value + ']';
  }
  object += '}';
  array += ']';
  // The checks are timed for both texts alike, but freeing v is not: the return value is computed
  // before the locals are destroyed.
  auto seconds_to_read = [n](const std::string& text) {
    const double start = cpu_seconds();
    JsonValue v;
    std::string error;
    EXPECT_TRUE(json_parse(text, v, error)) << error;
    EXPECT_EQ(v.items().size(), n);
    return cpu_seconds() - start;
  };
  double object_best = 1e9, array_best = 1e9;
  for (int run = 0; run < 3; ++run) {
    array_best = std::min(array_best, seconds_to_read(array));
    object_best = std::min(object_best, seconds_to_read(object));
  }
  EXPECT_LT(object_best, 5.0 * array_best) << "object " << object_best << " s, array " << array_best << " s";
}

}  // namespace
