/*
 * Reads name and value pairs from argv[first] on, refusing unknown names, a name without its
 * value, and a result lacking pipe or key file.
 */
#include "server/serve_options.h"

#include <cwchar>

// On false, out keeps what earlier pairs set; a repeated name overwrites.
bool parse_serve_options(int argc, wchar_t** argv, int first, ServeOptions& out) {
  for (int i = first; i < argc; i += 2) {
    const std::wstring name = argv[i];
    if (i + 1 >= argc) return false;
    const wchar_t* value = argv[i + 1];
    if (name == L"--pipe")
      out.pipe = value;
    else if (name == L"--key-file")
      out.key_file = value;
    else if (name == L"--preview")
      out.preview = value;
    else if (name == L"--log")
      out.log = value;
    else if (name == L"--threads")
      out.threads = static_cast<int32_t>(wcstol(value, nullptr, 10));
    else if (name == L"--idle-exit")
      out.idle_exit = wcstod(value, nullptr);
    else
      return false;
  }
  return !out.pipe.empty() && !out.key_file.empty();
}
