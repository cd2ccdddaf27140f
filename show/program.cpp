/*
 * Reads a JSON program document into the Program tree: media, playlists with their items and
 * stacks, chains and groups. parse_program fills a fresh Program and hands it over at the very
 * end, so a refused document leaves the caller's as it was. Each part has its own parser, which
 * takes its fields through the small readers at the top: what is missing or of another kind gets a
 * default, and many numbers are held to a range. Only a document that is no object is refused.
 * Times given in milliseconds are kept in seconds.
 */
#include "show/program.h"

#include <algorithm>
#include <unordered_set>

namespace {

const size_t kMaxTargets = 64;

double clampd(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Numbers and bools are taken only from their own JSON kinds; anything else is the default.
double num(const JsonValue& obj, const char* key, double fallback) { return number_or(obj.get(key), fallback); }

bool flag(const JsonValue& obj, const char* key, bool fallback) { return bool_or(obj.get(key), fallback); }

// Clamps while the value is still a long long and narrows afterwards, so a huge number lands on
// the bound instead of wrapping: 5000000000 loops for an item become 1000000.
int32_t clamped_int(const JsonValue& obj, const char* key, long long fallback, long long lo, long long hi) {
  long long v = obj.get(key).as_int(fallback);
  return static_cast<int32_t>(std::clamp(v, lo, hi));
}

// The limit counts the strings kept, not the entries seen: with a limit of 2, ["a", 5, "b", "c"]
// gives "a" and "b".
std::vector<std::string> strings_of(const JsonValue& list, size_t limit) {
  std::vector<std::string> out;
  for (const JsonValue& e : list.items()) {
    if (e.kind != JsonKind::string) continue;
    if (out.size() >= limit) break;
    out.push_back(e.text);
  }
  return out;
}

// Works on the entry passed in and returns it, so a field of Media that is not read here keeps the
// value it came with.
Media parse_media(const JsonValue& v, Media m) {
  m.path = v.get("path").as_string();
  double duration = num(v, "duration", 0.0);
  m.duration = duration > 0.0 ? duration : 0.0;
  double fps = num(v, "fps", 25.0);
  // A rate outside the open range 0 to 1000 is replaced, not clamped: 1000 reads as 25.
  m.fps = (fps > 0.0 && fps < 1000.0) ? fps : 25.0;
  m.playable = flag(v, "playable", true);
  m.audio_only = flag(v, "audio_only", false);
  m.sound = v.get("sound").as_string();
  m.sound_delay = clampd(num(v, "sound_delay", 0.0), -0.2, 1.0);
  return m;
}

Effects parse_effects(const JsonValue& v) {
  Effects e;
  e.zoom = clampd(num(v, "zoom", 1.0), 0.01, 100.0);
  e.scale_x = clampd(num(v, "scale_x", 1.0), 0.01, 100.0);
  e.scale_y = clampd(num(v, "scale_y", 1.0), 0.01, 100.0);
  e.pos_x = clampd(num(v, "pos_x", 0.0), -100000.0, 100000.0);
  e.pos_y = clampd(num(v, "pos_y", 0.0), -100000.0, 100000.0);
  e.rotation = clampd(num(v, "rotation", 0.0), -3600.0, 3600.0);
  e.brightness = clampd(num(v, "brightness", 0.0), -1.0, 1.0);
  e.contrast = clampd(num(v, "contrast", 1.0), 0.0, 4.0);
  e.saturation = clampd(num(v, "saturation", 1.0), 0.0, 4.0);
  e.tint_r = clampd(num(v, "tint_r", 1.0), 0.0, 4.0);
  e.tint_g = clampd(num(v, "tint_g", 1.0), 0.0, 4.0);
  e.tint_b = clampd(num(v, "tint_b", 1.0), 0.0, 4.0);
  e.flip_x = flag(v, "flip_x", false);
  e.flip_y = flag(v, "flip_y", false);
  e.crop_left = clampd(num(v, "crop_left", 0.0), 0.0, 0.95);
  // The right edge may take only what the left one leaves, so at least 5% of the width remains:
  // left 0.6 and right 0.5 give right 0.35. This needs crop_left clamped first; top and bottom
  // work alike.
  e.crop_right = clampd(num(v, "crop_right", 0.0), 0.0, 0.95 - e.crop_left);
  e.crop_top = clampd(num(v, "crop_top", 0.0), 0.0, 0.95);
  e.crop_bottom = clampd(num(v, "crop_bottom", 0.0), 0.0, 0.95 - e.crop_top);
  return e;
}

WavLink parse_wav(const JsonValue& v) {
  WavLink w;
  w.media = v.get("media").as_string();
  w.offset = num(v, "offset_ms", 0.0) / 1000.0;
  w.gain_db = num(v, "gain_db", 0.0);
  // Both choices match exact text: any end but "sound" gives false, and an unknown after falls
  // back to hold.
  w.end_with_sound = v.get("end").as_string() == "sound";
  const std::string& after = v.get("after").as_string();
  w.after = after == "black" ? AfterPicture::black : (after == "loop" ? AfterPicture::loop : AfterPicture::hold);
  w.cut_s = num(v, "cut_s", -1.0);
  return w;
}

Item parse_item(const JsonValue& v) {
  Item it;
  it.id = v.get("id").as_string();
  it.media = v.get("media").as_string();
  const std::string& end = v.get("end").as_string();
  it.end = end == "hold"         ? ItemEnd::hold
           : end == "fade_out"   ? ItemEnd::fade_out
           : end == "fade_black" ? ItemEnd::fade_black
                                 : ItemEnd::go_on;
  // The clamp is in milliseconds, before the division: 90000 becomes 60 seconds.
  it.end_fade = clampd(num(v, "end_fade_ms", 1000.0), 0.0, 60000.0) / 1000.0;
  it.loop_xfade = clampd(num(v, "loop_xfade_ms", 0.0), 0.0, 60000.0) / 1000.0;
  // Only an absent count becomes 1; a written 0 stays 0, and a negative one is raised to 0.
  it.loops = clamped_int(v, "loops", 1, 0, 1000000);
  double in_s = num(v, "in_s", 0.0);
  it.in_s = in_s > 0.0 ? in_s : 0.0;
  it.out_s = num(v, "out_s", -1.0);
  // An absent transition and one that asks for no fade can read the same, so transition_absent
  // keeps them apart.
  it.transition = parse_transition(v.get("transition"), &it.transition_absent);
  it.enabled = flag(v, "enabled", true);
  it.premultiplied = flag(v, "premultiplied", false);
  it.audio = flag(v, "audio", true);
  it.gain_db = num(v, "gain_db", 0.0);
  it.sound_offset = clampd(num(v, "sound_offset_ms", 0.0), -10000.0, 10000.0) / 1000.0;
  if (v.get("wav").kind == JsonKind::object) it.wav = parse_wav(v.get("wav"));
  it.group = v.get("group").as_string();
  // has_targets tells an empty list from none: "targets": [] sets it with no outputs, while a
  // missing member leaves it unset.
  const JsonValue& targets = v.get("targets");
  if (targets.kind == JsonKind::array) {
    it.has_targets = true;
    it.targets = strings_of(targets, kMaxTargets);
  }
  it.speed = clampd(num(v, "speed", 1.0), 0.05, 20.0);
  it.reverse = flag(v, "reverse", false);
  it.pingpong = flag(v, "pingpong", false);
  if (v.get("effects").kind == JsonKind::object) it.effects = parse_effects(v.get("effects"));
  return it;
}

Stack parse_stack(const JsonValue& v) {
  Stack s;
  s.id = v.get("id").as_string();
  // Every text but "nothing", a missing one included, makes the stack end.
  s.ends = v.get("end").as_string() != "nothing";
  const std::string& after = v.get("after").as_string();
  s.after = after == "shortest" ? StackLength::shortest
            : after == "seconds" ? StackLength::seconds
                                 : StackLength::longest;
  s.seconds = clampd(num(v, "seconds", 10.0), 0.1, 86400.0);
  s.loops = clamped_int(v, "loops", 1, 0, 100000);
  // Without an object the stack keeps has_transition unset, so its default transition is not
  // mistaken for one the client gave.
  if (v.get("transition").kind == JsonKind::object) {
    s.has_transition = true;
    s.transition = parse_transition(v.get("transition"));
  }
  return s;
}

Playlist parse_playlist(const JsonValue& v) {
  Playlist p;
  p.id = v.get("id").as_string();
  p.loop = flag(v, "loop", false);
  p.transition = parse_transition(v.get("transition"));
  p.layer = clamped_int(v, "layer", 1, 1, 1500);
  for (const JsonValue& s : v.get("stacks").items()) {
    Stack stack = parse_stack(s);
    // Items refer to a stack by its id, and an empty group means no stack, so one without an id
    // could never be named.
    if (!stack.id.empty()) p.stacks.push_back(std::move(stack));
  }
  p.targets = strings_of(v.get("targets"), kMaxTargets);
  // No item is dropped here, not even one without an id, so an item's index is its place in the
  // document's list.
  for (const JsonValue& i : v.get("items").items()) p.items.push_back(parse_item(i));
  p.next = v.get("next").as_string();
  p.over = flag(v, "over", false);
  p.clears_over = flag(v, "clears_over", false);
  p.solo_everywhere = flag(v, "solo_everywhere", false);
  // Items may name a stack without declaring it: it then plays with every default. The ids are
  // looked up, not searched, so that a long playlist of its own stacks reads in linear time.
  std::unordered_set<std::string> known;
  for (const Stack& s : p.stacks) known.insert(s.id);
  for (const Item& item : p.items) {
    // insert tests and records in one step, so a stack is added at its first mention only: with
    // "b" declared, items of groups "a", "b", "a" add just "a". The empty group is ruled out first
    // and never enters the set.
    if (item.group.empty() || !known.insert(item.group).second) continue;
    Stack s;
    s.id = item.group;
    p.stacks.push_back(s);
  }
  return p;
}

}  // namespace

// absent may be null when the caller has no use for it. The fade flags are set only for a known
// type with a length above zero, so a "fade" of 0 ms leaves them at their defaults; "over" sets
// both, being a fade too.
Transition parse_transition(const JsonValue& value, bool* absent) {
  Transition t;
  if (value.kind != JsonKind::object) {
    if (absent) *absent = true;
    return t;
  }
  if (absent) *absent = false;
  double ms = num(value, "ms", 0.0);
  t.seconds = ms / 1000.0 > 0.0 ? ms / 1000.0 : 0.0;
  const std::string& type = value.get("type").as_string();
  if (type == "over" && t.seconds > 0.0) {
    t.fade = true;
    t.over = true;
  } else if (type == "fade" && t.seconds > 0.0) {
    t.fade = true;
  }
  return t;
}

// Missing text reads as now. For unknown text out is left untouched and the result is false, so
// the caller can refuse it.
bool parse_when(const std::string& text, When& out) {
  if (text.empty() || text == "now") {
    out = When::now;
  } else if (text == "after_clip") {
    out = When::after_clip;
  } else if (text == "after_playlist") {
    out = When::after_playlist;
  } else {
    return false;
  }
  return true;
}

const char* when_name(When when) {
  // The cases are the enumerators' numeric values: reordering When would change the names given
  // here, which must stay those parse_when reads.
  switch (static_cast<int>(when)) {
    case 0: return "now";
    case 1: return "after_clip";
    default: return "after_playlist";
  }
}

bool parse_program(const JsonValue& doc, Program& out, std::string& error) {
  if (doc.kind != JsonKind::object) {
    error = "the program is not an object";
    return false;
  }
  Program p;
  p.rev = doc.get("rev").as_int(0);
  p.one_at_a_time = flag(doc, "one_at_a_time", false);
  p.one_at_a_time_per_output = flag(doc, "one_at_a_time_per_output", true);
  const JsonValue& media = doc.get("media");
  if (media.kind == JsonKind::object) {
    for (size_t i = 0; i < media.member_names.size(); ++i) {
      // member_names and children run in parallel, the name at i belonging to the value at i. The
      // name becomes the key under which the medium is stored.
      Media& m = p.media[media.member_names[i]];
      m = parse_media(media.children[i], m);
    }
  }
  for (const JsonValue& v : doc.get("playlists").items()) p.playlists.push_back(parse_playlist(v));
  // Playlist ids in chains and groups are kept as text in their order, without a look-up, so one
  // may name a playlist the document does not have.
  for (const JsonValue& v : doc.get("chains").items()) {
    Chain c;
    c.id = v.get("id").as_string();
    // SIZE_MAX lifts the limit: a chain may be of any length, unlike target lists, which stop at
    // kMaxTargets.
    c.playlists = strings_of(v.get("playlists"), SIZE_MAX);
    c.loop = flag(v, "loop", false);
    p.chains.push_back(std::move(c));
  }
  for (const JsonValue& v : doc.get("groups").items()) {
    Group g;
    g.id = v.get("id").as_string();
    g.playlists = strings_of(v.get("playlists"), SIZE_MAX);
    g.loop = flag(v, "loop", false);
    g.next = v.get("next").as_string();
    g.transition = parse_transition(v.get("transition"));
    p.groups.push_back(std::move(g));
  }
  out = std::move(p);
  return true;
}
