#pragma once
// The device list (--list) as one JSON line, written by hand: what the starter of the capture
// programs reads before it starts one per card.
#include <set>
#include <string>
#include <vector>

#include "capture/capture_modes.h"

struct DeviceReport {
  std::string name;  // friendly name, UTF-8
  std::string link;  // symbolic link, UTF-8
  bool opened = false;  // a source reader could be made
  std::vector<CaptureMode> modes;  // native order, duplicates included
  std::set<std::string> refused;
  ModeRequest current;  // the card's current signal; zero when unknown
  std::string sound;  // paired audio input, empty when none
};

// {"name": ..., "link": ..., "opened": ..., "modes": [...], "refused": [...], "best": ..., "signal": ...,
// "sound": ...}
std::string device_json(const DeviceReport& device);

// {"ok": true, "devices": [...]} and a newline.
std::string device_list_json(const std::vector<DeviceReport>& devices);

// A container id as the list compares it: upper case; the null container, which Windows gives
// devices that belong to no physical box, counts as none.
std::string container_text(const std::string& braced_guid);
