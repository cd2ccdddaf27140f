#pragma once
// The live sounds the controller can offer: programs with audio sessions ("app:") and active audio
// inputs ("in:"). Built afresh at each call; callable on any thread.
#include <map>
#include <string>
#include <vector>

struct AudioAppEntry {
  std::string exe;      // executable file name as the program's first session gave it
  std::string name;     // exe up to its last "."
  bool active = false;  // some session of the program is playing now
};

// One entry per program, ordered by the lower-cased exe; never this process or the system sounds.
std::vector<AudioAppEntry> list_audio_apps();
// Friendly names: the default input first, then the other active inputs in the system's order.
std::vector<std::string> list_audio_inputs();

// The programs met in sessions, one entry per executable name in any letter case.
class AudioAppList {
 public:
  void add_session(const std::wstring& exe, bool active);
  // Ordered by the lower-cased exe (UTF-16 units compared as unsigned values).
  std::vector<AudioAppEntry> entries() const;

 private:
  std::map<std::wstring, AudioAppEntry> apps_;
};
