/*
 * Reads JSON text into a tree of JsonValue, writes such a tree back as compact text, and gives
 * lenient access to its values. json_parse() runs a recursive reader whose methods share one
 * position in the text; the first failure ends the parse, and the caller's value is replaced only
 * after the whole text was accepted. An object keeps names and values in two parallel vectors, so
 * whatever adds a member must add to both at the same index. Lookups that miss return a fallback
 * instead of failing.
 */
#include "show/json.h"

#include <cerrno>
#include <cinttypes>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_set>

namespace {

// Fallbacks the read accessors hand out; made before main and never written.
const JsonValue kNullValue;
// The accessors return references, so a miss needs an object that outlives the call; a temporary
// would dangle.
const std::string kEmptyString;
const std::vector<JsonValue> kEmptyValues;
const std::vector<std::string> kEmptyNames;

// Bounds the recursion, and with it the stack a hostile or broken text can use. The outermost
// value is level 1, so 64 nested arrays pass if the innermost is empty, while a number inside it
// would be level 65 and fail.
const int kMaxDepth = 64;

// Compares bytes, so case matters and two Unicode spellings of the same letter are different
// names.
bool same_name(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size()) == 0;
}

// The index found in member_names is also the value's index in children; -1 means no such member.
int find_member(const JsonValue& v, const std::string& name) {
  for (size_t i = 0; i < v.member_names.size(); ++i) {
    if (same_name(v.member_names[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// An object being read keeps its names unique as it grows, the later of two equal names replacing the
// earlier value in place. Searching every earlier name for each new one grows with the square of the
// member count, so from a few dozen members on the reader keeps a set of member indices hashed by name.
class MemberIndex {
 public:
  // Where a member of this name belongs: true with its index when the object has one already,
  // false after the name was appended as a new member.
  bool place(JsonValue& object, std::string&& name, size_t& at) {
    // When this returns false the caller must append the value to children at once, or names and
    // values fall out of step. One MemberIndex serves one object, because the set keeps a pointer
    // to that object's names.
    std::vector<std::string>& names = object.member_names;
    if (!hashed_) {
      // The first 32 different names are searched one by one; the next name to arrive builds the
      // set from those already there.
      if (names.size() < kLinearUpTo) {
        for (size_t i = 0; i < names.size(); ++i) {
          if (same_name(names[i], name)) {
            at = i;
            return true;
          }
        }
        names.push_back(std::move(name));
        return false;
      }
      // The set holds indices, and its hash and comparison look the names up through a pointer to
      // the vector itself, so the strings may move as the vector grows.
      hashed_.emplace(names.size() * 2, ByName{&names}, SameName{&names});
      for (size_t i = 0; i < names.size(); ++i) hashed_->insert(i);
    }
    // The name has to be in the vector before the insert, since the set can hash only what an
    // index leads to. For a duplicate the insert stores nothing, and the name is taken off again.
    names.push_back(std::move(name));
    auto found = hashed_->insert(names.size() - 1);
    if (found.second) return false;
    names.pop_back();
    at = *found.first;
    return true;
  }

 private:
  static constexpr size_t kLinearUpTo = 32;
  struct ByName {
    const std::vector<std::string>* names;
    size_t operator()(size_t i) const { return std::hash<std::string_view>()((*names)[i]); }
  };
  struct SameName {
    const std::vector<std::string>* names;
    bool operator()(size_t a, size_t b) const { return same_name((*names)[a], (*names)[b]); }
  };
  std::optional<std::unordered_set<size_t, ByName, SameName>> hashed_;
};

// Takes both cases of the letters; -1 marks anything that is not a hex digit.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes, the leading byte giving the length and each
// following byte carrying six bits. U+20AC takes the three-byte branch and becomes E2 82 AC.
void put_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// strtod follows the C locale's decimal point; JSON always uses a full stop.
bool parse_double(const std::string& text, double& out) {
  std::string copy = text;
  const char* point = std::localeconv()->decimal_point;
  if (point && point[0] && point[0] != '.') {
    for (char& c : copy) {
      if (c == '.') c = point[0];
    }
  }
  char* end = nullptr;
  errno = 0;
  double d = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use, so "1.2.3" or "1-2" ends early and is
  // refused.
  if (end != copy.c_str() + copy.size()) return false;
  // A number too large for a double, such as 1e999, comes back as infinity and is refused here.
  if (!std::isfinite(d)) return false;
  out = d;
  return true;
}

// The parse methods start with pos on the first character of their item and leave it just past the
// last. After a false the reader is not fit to go on: pos and depth stay where the failure left
// them.
struct JsonReader {
  const std::string& text;
  size_t pos = 0;
  std::string error;
  int depth = 0;

  explicit JsonReader(const std::string& t) : text(t) {}

  bool fail(const char* message, size_t at) {
    // The first message is kept, as it comes from the place nearest the mistake. The result is
    // false in every case, so a caller can report and leave in one statement.
    if (error.empty()) {
      char buf[160];
      std::snprintf(buf, sizeof buf, "%s at character %zu", message, at);
      error = buf;
    }
    return false;
  }

  void skip_ws() {
    while (pos < text.size()) {
      char c = text[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos;
    }
  }

  bool literal(const char* word) {
    size_t n = std::strlen(word);
    // pos is at most text.size(), so the subtraction cannot wrap. What follows the word is not
    // looked at: "trueish" matches "true", and the leftover "ish" is refused by whoever reads on.
    return text.size() - pos >= n && text.compare(pos, n, word) == 0;
  }

  bool parse_value(JsonValue& v) {
    ++depth;
    if (depth > kMaxDepth) return fail("nested too deep", pos);
    skip_ws();
    if (pos >= text.size()) return fail("unexpected end", text.size());
    bool ok = true;
    char c = text[pos];
    if (c == '{') {
      ok = parse_object(v);
    } else if (c == '[') {
      ok = parse_array(v);
    } else if (c == '"') {
      // Starts from a fresh value because parse_string() appends to the text it is given.
      v = JsonValue();
      v.kind = JsonKind::string;
      ok = parse_string(v.text);
    } else if (literal("true")) {
      v = JsonValue::make_bool(true);
      pos += 4;
    } else if (literal("false")) {
      v = JsonValue::make_bool(false);
      pos += 5;
    } else if (literal("null")) {
      v = JsonValue();
      pos += 4;
    } else if ((c >= '0' && c <= '9') || c == '-') {
      ok = parse_number(v);
    } else {
      return fail("unexpected character", pos);
    }
    if (!ok) return false;
    // Lowered on success alone; a failure ends the whole parse, so the count no longer matters
    // then.
    --depth;
    return true;
  }

  bool parse_number(JsonValue& v) {
    size_t start = pos;
    if (text[pos] == '-') ++pos;
    // Gathers every character a number may contain, in whatever order, and leaves the judging to
    // parse_double().
    while (pos < text.size()) {
      char c = text[pos];
      if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E') {
        ++pos;
      } else {
        break;
      }
    }
    double d = 0.0;
    if (!parse_double(text.substr(start, pos - start), d)) return fail("bad number", pos);
    v = JsonValue::make_number(d);
    return true;
  }

  // The caller must have checked that four characters remain. The digits "00e9" give 14 * 16 + 9 =
  // 233.
  bool read_hex4(size_t at, uint32_t& unit) {
    unit = 0;
    for (size_t i = 0; i < 4; ++i) {
      int h = hex_digit(text[at + i]);
      if (h < 0) return fail("bad \\u escape", at + i + 1);
      unit = unit * 16 + static_cast<uint32_t>(h);
    }
    return true;
  }

  bool parse_string(std::string& out) {
    ++pos;  // the opening quote
    while (pos < text.size()) {
      // Unsigned, because bytes of 0x80 and up would be negative in a signed char and be taken for
      // control characters by the test below.
      unsigned char c = static_cast<unsigned char>(text[pos]);
      if (c == '"') {
        ++pos;
        return true;
      }
      if (c < 0x20) return fail("control character in a string", pos + 1);
      if (c != '\\') {
        out += static_cast<char>(c);
        ++pos;
        continue;
      }
      if (pos + 1 >= text.size()) return fail("unterminated string", text.size());
      char e = text[pos + 1];
      pos += 2;
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          if (text.size() - pos < 4) return fail("short \\u escape", pos);
          uint32_t unit = 0;
          if (!read_hex4(pos, unit)) return false;
          pos += 4;
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text.size() - pos < 2 || text[pos] != '\\' || text[pos + 1] != 'u') {
              return fail("lone surrogate", pos);
            }
            pos += 2;
            if (text.size() - pos < 4) return fail("short \\u escape", pos);
            uint32_t low = 0;
            if (!read_hex4(pos, low)) return false;
            pos += 4;
            if (low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair", pos);
            put_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
          } else {
            put_utf8(out, unit);
          }
          break;
        }
        default:
          return fail("bad escape", pos);
      }
    }
    return fail("unterminated string", text.size());
  }

  bool parse_object(JsonValue& v) {
    v = JsonValue::make_object();
    ++pos;
    skip_ws();
    if (pos < text.size() && text[pos] == '}') {
      ++pos;
      return true;
    }
    // Made anew for each object, so nested objects do not see each other's names.
    MemberIndex index;
    for (;;) {
      skip_ws();
      if (pos >= text.size() || text[pos] != '"') return fail("expected a key", pos);
      std::string name;
      if (!parse_string(name)) return false;
      skip_ws();
      if (pos >= text.size() || text[pos] != ':') return fail("expected ':'", pos);
      ++pos;
      JsonValue member;
      if (!parse_value(member)) return false;
      size_t at = 0;
      // For {"a":1,"b":2,"a":3} the third member finds index 0: the object keeps the order a, b,
      // and a becomes 3.
      if (index.place(v, std::move(name), at)) {
        v.children[at] = std::move(member);
      } else {
        v.children.push_back(std::move(member));
      }
      skip_ws();
      if (pos >= text.size()) return fail("expected ',' or '}'", text.size());
      if (text[pos] == ',') {
        // The next round insists on a quote, so a comma before the closing brace is an error.
        ++pos;
        continue;
      }
      if (text[pos] == '}') {
        ++pos;
        return true;
      }
      return fail("expected ',' or '}'", pos);
    }
  }

  bool parse_array(JsonValue& v) {
    v = JsonValue::make_array();
    ++pos;
    skip_ws();
    if (pos < text.size() && text[pos] == ']') {
      ++pos;
      return true;
    }
    for (;;) {
      JsonValue element;
      if (!parse_value(element)) return false;
      v.push(std::move(element));
      skip_ws();
      if (pos >= text.size()) return fail("expected ',' or ']'", text.size());
      if (text[pos] == ',') {
        // The next round needs a value, so "[1,]" fails at the bracket.
        ++pos;
        continue;
      }
      if (text[pos] == ']') {
        ++pos;
        return true;
      }
      return fail("expected ',' or ']'", pos);
    }
  }
};

void dump_string(const std::string& s, std::string& out) {
  out += '"';
  // Unsigned, so that UTF-8 bytes pass through unchanged instead of looking like values below
  // 0x20.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void dump_number(double d, std::string& out) {
  char buf[64];
  // JSON has no infinity or NaN; reading the text back gives a null, not a number.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  // Whole numbers are written without a point or exponent, so 3.0 becomes 3; the limit keeps the
  // cast well within long long. Others get nine significant digits, so 1234567.891 is written as
  // 1234567.89 and does not read back exactly.
  if (std::fabs(d) < 1e15 && d == std::floor(d)) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(d));
  } else {
    std::snprintf(buf, sizeof buf, "%.9g", d);
  }
  out += buf;
}

}  // namespace

long long JsonValue::as_int(long long fallback) const {
  if (kind != JsonKind::number || !std::isfinite(number)) return fallback;
  // Just inside the range of long long, about 9.22e18, so the rounding below cannot overflow.
  // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
  if (number < -9e18 || number > 9e18) return fallback;
  return static_cast<long long>(std::llround(number));
}

double number_or(const JsonValue& v, double fallback) { return v.kind == JsonKind::number ? v.number : fallback; }

// No conversion between kinds: a number 1 yields the fallback, not true.
bool bool_or(const JsonValue& v, bool fallback) { return v.kind == JsonKind::boolean ? v.boolean : fallback; }

const std::string& JsonValue::as_string() const { return kind == JsonKind::string ? text : kEmptyString; }

const std::vector<JsonValue>& JsonValue::items() const {
  // For an object these are the member values, in the same order as keys().
  return (kind == JsonKind::array || kind == JsonKind::object) ? children : kEmptyValues;
}

const std::vector<std::string>& JsonValue::keys() const {
  return kind == JsonKind::object ? member_names : kEmptyNames;
}

bool JsonValue::has(const std::string& name) const { return kind == JsonKind::object && find_member(*this, name) >= 0; }

// A miss gives a null value, on which get() can be called again, so a chain of lookups needs no
// checks between. A missing member and one holding null look alike here; has() tells them apart.
const JsonValue& JsonValue::get(const std::string& name) const {
  if (kind != JsonKind::object) return kNullValue;
  int i = find_member(*this, name);
  return i >= 0 ? children[static_cast<size_t>(i)] : kNullValue;
}

const JsonValue& JsonValue::at(size_t index) const {
  // Objects have children too, but are not reachable by index here; items() gives those.
  if (kind != JsonKind::array || index >= children.size()) return kNullValue;
  return children[index];
}

JsonValue& JsonValue::set(const std::string& name, JsonValue&& value) {
  // A value of another kind is replaced by an empty object, losing what it held, arrays included.
  if (kind != JsonKind::object) *this = make_object();
  int i = find_member(*this, name);
  if (i >= 0) {
    children[static_cast<size_t>(i)] = std::move(value);
  } else {
    member_names.push_back(name);
    children.push_back(std::move(value));
  }
  return *this;
}

JsonValue& JsonValue::push(JsonValue&& value) {
  // As in set(), a value of another kind gives way, here to an empty array.
  if (kind != JsonKind::array) *this = make_array();
  children.push_back(std::move(value));
  return *this;
}

// Appends to out, so the whole tree is written into one string as the recursion goes down.
void JsonValue::dump(std::string& out) const {
  switch (kind) {
    case JsonKind::boolean: out += boolean ? "true" : "false"; break;
    case JsonKind::number: dump_number(number, out); break;
    case JsonKind::string: dump_string(text, out); break;
    case JsonKind::array:
      out += '[';
      for (size_t i = 0; i < children.size(); ++i) {
        if (i) out += ',';
        children[i].dump(out);
      }
      out += ']';
      break;
    case JsonKind::object:
      out += '{';
      for (size_t i = 0; i < children.size(); ++i) {
        if (i) out += ',';
        dump_string(member_names[i], out);
        out += ':';
        children[i].dump(out);
      }
      out += '}';
      break;
    case JsonKind::null: out += "null"; break;
  }
}

std::string JsonValue::to_string() const {
  std::string out;
  dump(out);
  return out;
}

// This and the other makers set the kind and the field that kind uses; the remaining fields keep
// their defaults.
JsonValue JsonValue::make_bool(bool b) {
  JsonValue v;
  v.kind = JsonKind::boolean;
  v.boolean = b;
  return v;
}

JsonValue JsonValue::make_number(double n) {
  JsonValue v;
  v.kind = JsonKind::number;
  v.number = n;
  return v;
}

JsonValue JsonValue::make_string(std::string s) {
  JsonValue v;
  v.kind = JsonKind::string;
  v.text = std::move(s);
  return v;
}

JsonValue JsonValue::make_array() {
  JsonValue v;
  v.kind = JsonKind::array;
  return v;
}

JsonValue JsonValue::make_object() {
  JsonValue v;
  v.kind = JsonKind::object;
  return v;
}

bool json_parse(const std::string& text, JsonValue& out, std::string& error) {
  JsonReader reader(text);
  // Read into a local value, so out keeps its old content when the text is refused.
  JsonValue value;
  if (!reader.parse_value(value)) {
    error = reader.error;
    return false;
  }
  reader.skip_ws();
  // White space may follow the value; anything else, such as a second value, is an error.
  if (reader.pos != text.size()) {
    error = "text after the JSON value";
    return false;
  }
  out = std::move(value);
  return true;
}

std::string json_escape(const std::string& s) {
  std::string out;
  // Enough when nothing needs escaping; otherwise the string grows as usual.
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}
