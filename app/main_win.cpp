// The engine program's entry point: one mode per run, picked by the first argument.
#include <windows.h>

#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/render_show.h"
#include "selftest/selftest.h"
#include "server/engine.h"

int wmain(int argc, wchar_t** argv) {
  // Physical pixels everywhere: monitor rectangles and window sizes are never scaled.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const std::wstring mode = argv[1];
  if (mode == L"--selftest") return run_selftest();
  if (mode == L"--render-show" && argc >= 5) return render_show(argv[2], argv[3], argv[4]);
  if (mode == L"--serve") {
    ServeOptions options;
    if (!parse_serve_options(std::vector<std::wstring>(argv + 2, argv + argc), options)) {
      print_usage();
      return 2;
    }
    return run_serve(options);
  }
  print_usage();
  return 2;
}
