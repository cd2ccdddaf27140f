#pragma once
// The engine's one JSON tree: program documents, pipe messages, status events, scripts and logs.
#include <string>
#include <vector>

enum class JsonKind { null, boolean, number, string, array, object };

struct JsonValue {
  JsonKind kind = JsonKind::null;
  bool boolean = false;
  double number = 0.0;
  std::string text;
  std::vector<std::string> member_names;
  std::vector<JsonValue> children;

  JsonValue() = default;
  JsonValue(const JsonValue&) = default;
  JsonValue& operator=(const JsonValue&) = default;
  JsonValue(JsonValue&&) noexcept = default;
  JsonValue& operator=(JsonValue&&) noexcept = default;

  long long as_int(long long fallback) const;
  const std::string& as_string() const;
  const std::vector<JsonValue>& items() const;
  const std::vector<std::string>& keys() const;
  bool has(const std::string& name) const;
  const JsonValue& get(const std::string& name) const;
  const JsonValue& at(size_t index) const;
  JsonValue& set(const std::string& name, JsonValue&& value);
  JsonValue& push(JsonValue&& value);
  void dump(std::string& out) const;
  std::string to_string() const;

  // Small builders for code that writes replies and events.
  static JsonValue make_bool(bool b);
  static JsonValue make_number(double n);
  static JsonValue make_string(std::string s);
  static JsonValue make_array();
  static JsonValue make_object();
};

bool json_parse(const std::string& text, JsonValue& out, std::string& error);

// Readers for documents from outside, which never fail: a missing member or one of another kind
// reads as the fallback (no text is taken for a number, no number for a bool).
double number_or(const JsonValue& v, double fallback);
bool bool_or(const JsonValue& v, bool fallback);
std::string json_escape(const std::string& s);
