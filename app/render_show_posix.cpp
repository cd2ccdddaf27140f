// Naming files for the renderer outside Windows: paths are bytes, taken as UTF-8.
#include "app/render_show.h"

FILE* open_native(const NativePath& path, const char* mode) { return std::fopen(path.c_str(), mode); }

std::string native_to_utf8(const NativePath& path) { return path; }
