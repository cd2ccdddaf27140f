/*
 * Writes the reports on the video devices as JSON text, piece by piece. device_list_json wraps the
 * result of device_json for each device, which in turn gets its mode list from modes_json and its
 * best mode from choose_mode. A device that could not be opened keeps its name, link and sound but
 * gets empty lists and null for best and signal.
 */
#include "capture/device_list.h"

#include <cctype>
#include <cstdio>

#include "capture/capture_text.h"

namespace {

std::string modes_json(const std::vector<CaptureMode>& modes) {
  std::string out;
  std::set<std::string> seen;
  for (const CaptureMode& m : modes) {
    // Modes that read the same as text are listed once, at their first place.
    if (!seen.insert(mode_text(m)).second) continue;
    char item[192];
    // The format name goes in unescaped, so names in the format table must not hold quotes or
    // backslashes.
    std::snprintf(item, sizeof item, "%s{\"width\": %u, \"height\": %u, \"fps\": %.3f, \"format\": \"%s\"}",
                  out.empty() ? "" : ", ", m.width, m.height, m.fps(), m.format ? m.format->name : "?");
    out += item;
  }
  return out;
}

}  // namespace

std::string device_json(const DeviceReport& d) {
  std::string out = "{\"name\": " + json_quote(d.name) + ", \"link\": " + json_quote(d.link) +
                    ", \"opened\": " + (d.opened ? "true" : "false") + ", \"modes\": [";
  if (d.opened) out += modes_json(d.modes);
  out += "], \"refused\": [";
  if (d.opened) {
    bool first = true;
    for (const std::string& name : d.refused) {
      out += (first ? "" : ", ") + json_quote(name);
      first = false;
    }
  }
  out += "], \"best\": ";
  // The index refers to the full list with its duplicates, not to the shortened one printed above.
  // The card's current signal serves as the request.
  const int best = d.opened ? choose_mode(d.modes, d.current) : -1;
  out += best >= 0 ? json_quote(mode_text(d.modes[size_t(best)])) : "null";
  out += ", \"signal\": ";
  if (d.opened && d.current.width != 0 && d.current.height != 0)
    out += json_quote(std::to_string(d.current.width) + "x" + std::to_string(d.current.height));
  else
    out += "null";
  out += ", \"sound\": " + json_quote(d.sound) + "}";
  return out;
}

std::string device_list_json(const std::vector<DeviceReport>& devices) {
  std::string out = "{\"ok\": true, \"devices\": [";
  for (size_t i = 0; i < devices.size(); ++i) out += (i ? ", " : "") + device_json(devices[i]);
  return out + "]}\n";
}

std::string container_text(const std::string& guid) {
  std::string out = guid;
  for (char& c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  // Compared after the upper-casing, so the null container is recognised in either case.
  if (out == "{00000000-0000-0000-FFFF-FFFFFFFFFFFF}") return {};
  return out;
}
