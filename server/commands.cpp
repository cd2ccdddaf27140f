/*
 * Turns JSON messages into typed commands, with one read_command overload for each command type,
 * picked by the type of out. Reading is lenient: missing or odd values fall back to a default,
 * numbers are often clamped, and unknown action words become "unknown" for the caller to deal
 * with. Only the program and play overloads can return false, and then error comes from
 * parse_program or from the play overload itself. Helpers at the top read the parts that several
 * messages share.
 */
#include "server/commands.h"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>
#include <unordered_set>

namespace {

constexpr long long kMaxLayer = 1500;
constexpr size_t kMaxNames = 64;  // output names in one "off" or one switch

// Clamps before narrowing, so a huge number cannot wrap: with a limit of 1500, layer 5000000000
// becomes 1500.
int32_t whole_in(const JsonValue& v, long long fallback, long long low, long long high) {
  return static_cast<int32_t>(std::clamp(v.as_int(fallback), low, high));
}

std::vector<std::string> strings_of(const JsonValue& v) {
  std::vector<std::string> out;
  if (v.kind != JsonKind::array) return out;
  for (const JsonValue& e : v.items()) {
    // The limit counts the names kept, not the elements read: entries that are not strings are
    // skipped and use up none of the 64.
    if (out.size() >= kMaxNames) break;
    if (e.kind == JsonKind::string) out.push_back(e.text);
  }
  return out;
}

// The id is passed on unchecked; whether it names something that can be played is for the player
// to decide.
PlayTarget read_target(const JsonValue& v) {
  return PlayTarget{target_kind_of(v.get("kind").as_string()), v.get("id").as_string(), v.get("item").as_string()};
}

// A transition counts only when the client sent an object; otherwise the player picks its own.
void read_transition(const JsonValue& v, bool& given, Transition& transition) {
  given = v.kind == JsonKind::object;
  // Assigned even when none was given, so nothing from an earlier read stays behind; its content
  // counts only when given is true.
  transition = parse_transition(v);
}

}  // namespace

bool read_command(const JsonValue& message, ProgramCommand& out, std::string& error) {
  return parse_program(message.get("program"), out.program, error);
}

bool read_command(const JsonValue& message, PreviewLayerCommand& out, std::string&) {
  out.layer = whole_in(message.get("layer"), 0, 0, kMaxLayer);
  out.layers = whole_in(message.get("layers"), 1, 1, kMaxLayer);
  return true;
}

bool read_command(const JsonValue& message, AudioCommand& out, std::string&) {
  out.enabled = bool_or(message.get("enabled"), true);
  out.device = message.get("device").as_string();
  out.gain_db = std::clamp(number_or(message.get("gain_db"), 0.0), -60.0, 12.0);
  // Clamped in milliseconds, then stored in seconds: 250 becomes 0.25 and 900 becomes 0.5.
  out.av_offset = std::clamp(number_or(message.get("av_offset_ms"), 0.0), -500.0, 500.0) / 1000.0;
  out.layer = whole_in(message.get("layer"), 0, 0, kMaxLayer);
  // Cleared before the early return, so a message without routes leaves none from an earlier read.
  out.routes.clear();
  const JsonValue& routes = message.get("routes");
  if (routes.kind != JsonKind::object) return true;
  // Each name once per layer, looked up rather than searched, so a long list reads in linear time.
  std::unordered_map<int32_t, std::unordered_set<std::string>> listed;
  for (size_t i = 0; i < routes.keys().size(); ++i) {
    // Members are named by layer number; like atoi, "12b" is layer 12.
    const int n = std::atoi(routes.keys()[i].c_str());
    const JsonValue& list = routes.items()[i];
    // A key without a leading number gives 0 and is skipped here, and so is a layer above the
    // limit; the other members are still read.
    if (n < 1 || n > kMaxLayer || list.kind != JsonKind::array) continue;
    for (const JsonValue& route : list.items()) {
      if (route.kind != JsonKind::string) continue;
      // insert reports whether the name was new, so duplicates drop out and the first order stays.
      // Keys such as "2" and "2b" share one layer and one set.
      if (listed[n].insert(route.text).second) out.routes[n].push_back(route.text);
    }
  }
  return true;
}

bool read_command(const JsonValue& message, OutputsVisibleCommand& out, std::string&) {
  const std::string& action = message.get("action").as_string();
  out.action = action == "show"     ? VisibleAction::show
               : action == "hide"   ? VisibleAction::hide
               : action == "toggle" ? VisibleAction::toggle
                                    : VisibleAction::unknown;
  return true;
}

bool read_command(const JsonValue& message, FreezeCommand& out, std::string&) {
  const std::string& action = message.get("action").as_string();
  out.action = action == "on"       ? FreezeAction::on
               : action == "off"    ? FreezeAction::off
               : action == "toggle" ? FreezeAction::toggle
                                    : FreezeAction::unknown;
  return true;
}

bool read_command(const JsonValue& message, CadenceCommand& out, std::string&) {
  // A message without "on" switches the log on.
  out.on = bool_or(message.get("on"), true);
  return true;
}

bool read_command(const JsonValue& message, SnapshotCommand& out, std::string&) {
  out.output = message.get("output").as_string();
  // The range only makes the number fit its type: zero and negative counts pass through to the
  // code that uses them.
  out.cols = whole_in(message.get("cols"), 1, -1000000, 1000000);
  out.rows = whole_in(message.get("rows"), 1, -1000000, 1000000);
  return true;
}

bool read_command(const JsonValue& message, PlayCommand& out, std::string& error) {
  out.target = read_target(message.get("target"));
  // The target is already filled in when this fails, so out must not be used after false.
  if (!parse_when(message.get("when").as_string(), out.when)) {
    error = "when must be now, after_clip or after_playlist";
    return false;
  }
  read_transition(message.get("transition"), out.has_transition, out.transition);
  out.layer = message.get("layer").as_int(0);
  out.group = message.get("group").as_string();
  return true;
}

namespace {

// The table is read both ways, from word to action and back. An action without a row here cannot
// be sent by a client and has an empty name.
struct NamedAction {
  const char* name;
  TransportAction action;
};
constexpr NamedAction kTransportActions[] = {
    {"toggle", TransportAction::toggle}, {"pause", TransportAction::pause}, {"resume", TransportAction::resume},
    {"stop", TransportAction::stop},     {"black", TransportAction::black}, {"off", TransportAction::off},
    {"next", TransportAction::next},     {"previous", TransportAction::previous},
};

}  // namespace

const char* transport_action_name(TransportAction action) {
  for (const NamedAction& a : kTransportActions)
    if (a.action == action) return a.name;
  return "";
}

bool read_command(const JsonValue& message, TransportCommand& out, std::string&) {
  // Keeps the word as sent, even when no row matches and the action stays unknown.
  out.text = message.get("action").as_string();
  out.action = TransportAction::unknown;
  for (const NamedAction& a : kTransportActions)
    if (out.text == a.name) out.action = a.action;
  out.layer = message.get("layer").as_int(0);
  out.alone = bool_or(message.get("alone"), false);
  // A negative fade counts as none, and 1500 ms becomes 1.5 s.
  out.fade = std::max(number_or(message.get("fade_ms"), 0.0), 0.0) / 1000.0;
  out.over = bool_or(message.get("over"), false);
  out.outputs = strings_of(message.get("outputs"));
  read_transition(message.get("transition"), out.has_transition, out.transition);
  return true;
}

bool read_command(const JsonValue& message, ResumeCommand& out, std::string&) {
  // The default is layer 1 here, while play and transport default to 0.
  out.layer = message.get("layer").as_int(1);
  out.point = message.get("point");
  return true;
}

bool read_command(const JsonValue& message, ScheduleCommand& out, std::string&) {
  out.switches.clear();
  const JsonValue& entries = message.get("switches");
  // No list means an empty schedule, not an error.
  if (entries.kind != JsonKind::array) return true;
  for (const JsonValue& e : entries.items()) {
    ScheduledSwitch s;
    s.id = e.get("id").as_string();
    // An entry without an id or with an unknown "when" is dropped without a message and the rest
    // still count, unlike a play command, which is refused.
    if (s.id.empty() || !parse_when(e.get("when").as_string(), s.when)) continue;
    s.time = number_or(e.get("at"), 0.0);
    s.target = read_target(e.get("target"));
    read_transition(e.get("transition"), s.has_transition, s.transition);
    s.group = e.get("group").as_string();
    s.event = e.get("event").as_string();
    // Tells an empty list from a missing one: "targets": [] gives true with no names, no member
    // gives false.
    s.has_targets = e.get("targets").kind == JsonKind::array;
    s.targets = strings_of(e.get("targets"));
    s.off_outputs = strings_of(e.get("off_outputs"));
    out.switches.push_back(std::move(s));
  }
  return true;
}
