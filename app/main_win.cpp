// The engine program's entry point: one mode per run, picked by the first argument.
#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/one_shot_tools_win.h"
#include "app/play_win.h"
#include "app/render_show.h"
#include "base/wide_text_win.h"
#include "selftest/selftest.h"
#include "server/engine.h"

// Picks the mode and hands it the remaining arguments. The mode's return value becomes the exit
// code; a command line that fits no mode prints the usage text and gives 2.
int wmain(int argc, wchar_t** argv) {
  // Physical pixels everywhere: monitor rectangles and window sizes are never scaled.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  if (argc < 2) {
    print_usage();
    return 2;
  }
  const std::wstring mode = argv[1];
  if (mode == L"--selftest") return run_selftest();
  // A mode with too few arguments fails its test and drops through to the usage text at the end,
  // so argv is not read past its last word.
  if (mode == L"--render-show" && argc >= 5) return render_show(argv[2], argv[3], argv[4]);
  if (mode == L"--serve") {
    ServeOptions options;
    // argc is at least 2 here, so with nothing after the mode the range is empty rather than
    // reversed.
    if (!parse_serve_options(std::vector<std::wstring>(argv + 2, argv + argc), options)) {
      print_usage();
      return 2;
    }
    return run_serve(options);
  }
  if (mode == L"--list-monitors") return run_list_monitors();
  if (mode == L"--probe" && argc >= 3) return run_probe(argv[2]);
  if (mode == L"--probe-audio" && argc >= 3) return run_probe_audio(argv[2]);
  if (mode == L"--audio-probe" && argc >= 3)
    return run_audio_probe(std::wcstod(argv[2], nullptr), argc > 3 ? wide_to_utf8(argv[3]) : std::string());
  if (mode == L"--dump-audio" && argc >= 6)
    return run_dump_audio(argv[2], _wcstoui64(argv[3], nullptr, 10), _wcstoui64(argv[4], nullptr, 10), argv[5]);
  if (mode == L"--dump-frame" && argc >= 5) return run_dump_frame(argv[2], std::wcstol(argv[3], nullptr, 10), argv[4]);
  if (mode == L"--play" && argc >= 3) {
    PlayOptions options;
    // The deck path is taken by position, so the option parser starts one word later than for
    // --serve.
    options.deck_a = argv[2];
    if (!parse_play_options(std::vector<std::wstring>(argv + 3, argv + argc), options)) {
      print_usage();
      return 2;
    }
    return run_play(options);
  }
  print_usage();
  return 2;
}
