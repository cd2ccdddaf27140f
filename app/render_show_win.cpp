// Naming files for the renderer on Windows: UTF-16 paths through _wfopen.
#include <windows.h>

#include "app/render_show.h"
#include "base/wide_text_win.h"

FILE* open_native(const NativePath& path, const char* mode) {
  std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));
  return _wfopen(path.c_str(), wide_mode.c_str());
}

std::string native_to_utf8(const NativePath& path) { return wide_to_utf8(path); }
