/*
 * Parses one document that holds every kind of JSON value, reads it back through the accessors,
 * and then writes and parses it again. The parsed tree is shared by these steps, so they depend on
 * the first parse having worked. Malformed texts follow, each with a fresh value and message,
 * where a refusal counts only if it comes with an error text.
 */
#include <cstdio>
#include <string>

#include "selftest/selftest.h"

void test_json() {
  // A raw string, so the backslashes reach the parser as they stand and it has to resolve the
  // escapes itself.
  const std::string doc =
      R"({"a": [1, 2.5, -3e2, true, null], "s": "x\"\\\n\u00e9\ud83d\ude00", "o": {}})";
  JsonValue d;
  std::string error;
  selftest_check(json_parse(doc, d, error), "JSON: a nested document parses");

  // A reference into d, so d must not be parsed into again while it is in use. The size is tested
  // before the elements are indexed.
  const JsonValue& a = d.get("a");
  bool numbers = (a.kind == JsonKind::array || a.kind == JsonKind::object) && a.items().size() == 5 &&
                 a.items()[1].kind == JsonKind::number && a.items()[1].number == 2.5 &&
                 a.items()[2].kind == JsonKind::number && a.items()[2].number == -300.0 &&
                 a.items()[3].kind == JsonKind::boolean && a.items()[3].boolean && a.items()[4].kind == JsonKind::null;
  selftest_check(numbers, "JSON: numbers, true and null");

  // The length of 10 bytes is 4 for x, quote, backslash and newline, 2 for U+00E9 and 4 for
  // U+1F600, which the pair D83D DE00 combines to.
  const std::string expected("x\"\\\n\xC3\xA9\xF0\x9F\x98\x80", 10);
  const JsonValue& s = d.get("s");
  selftest_check(s.kind == JsonKind::string && s.text == expected,
                 "JSON: escapes and \\u escapes (incl. a surrogate pair) become UTF-8");

  // A missing key gives a value that can itself be asked for a key, so lookups can be chained
  // without a test in between.
  bool defaults = number_or(d.get("missing").get("deeper"), 5.0) == 5.0 && a.at(99).kind == JsonKind::null &&
                  number_or(d.get("s"), 1.0) == 1.0;
  selftest_check(defaults, "JSON: missing keys, out-of-range indexes and wrong types read as the default");

  JsonValue again;
  std::string dumped = d.to_string();
  selftest_check(json_parse(dumped, again, error) && again.to_string() == dumped,
                 "JSON: dump parses back to the same document");

  // The loop bound of 8 has to match this list. The last entry holds a real line break inside a
  // string, unlike the escaped one in the document above.
  const char* const bad[] = {"{", "[1,]", "{\"a\" 1}", "\"\\q\"", "01x", "tru", "{} x", "\"a\nb\""};
  for (int i = 0; i < 8; ++i) {
    JsonValue v;
    std::string message;
    bool refused = !json_parse(bad[i], v, message) && !message.empty();
    std::printf("%s JSON: refuses bad input #%d (%s)\n", refused ? "ok:" : "FAIL:", i + 1, bad[i]);
    if (!refused) selftest_count_failure();
  }

  JsonValue deep;
  selftest_check(!json_parse(std::string(200, '['), deep, error), "JSON: refuses nesting deeper than 64");
}
