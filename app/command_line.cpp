/*
 * Turns the argument list, already split into words, into the option records the modes run on, and
 * holds the usage text shown when that fails. The serve parser expects strict name and value
 * pairs, while the play parser mixes bare flags with names that take a value and sends list values
 * through split_list and parse_size_spec. Both write into the caller's record as they go, so a
 * false return leaves it partly filled. Options not given keep the record's defaults, and a
 * single-valued option given twice keeps its last value.
 */
#include "app/command_line.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>

namespace {

// wcstol gives a 64-bit long on Linux: keep huge counts from wrapping into small or negative ones.
int32_t to_int32(long v) { return static_cast<int32_t>(std::clamp<long>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

const char* usage_text() {
  return "usage:\n"
         "  nuvra_player_engine.exe --play <file.mov> [--deck-b <file.mov>] [--xfade S] [--start-b S]\n"
         "                        [--monitor N[,N...] | --window WxH[,WxH...] | --offscreen WxH[@HZ][,...]]\n"
         "                        [--loop] [--stats] [--bench] [--seconds S] [--threads N] [--ahead N]\n"
         "                        [--no-checker] [--point] [--no-waitable]\n"
         "  nuvra_player_engine.exe --serve --pipe \\\\.\\pipe\\NAME --key-file PATH [--preview Local\\NAME]\n"
         "                        [--log PATH] [--threads N] [--idle-exit S]\n"
         "  nuvra_player_engine.exe --selftest\n"
         "  nuvra_player_engine.exe --dump-frame <file.mov> <N> <out.rgba>\n"
         "  nuvra_player_engine.exe --list-monitors\n"
         "  nuvra_player_engine.exe --probe <file.mov>\n";
}

void print_usage() {
  // Using stderr keeps this text out of the results that the modes print on stdout.
  std::fputs(usage_text(), stderr);
  std::fflush(stderr);
}

// Empty pieces are kept: "1,,2" gives three pieces and an empty text gives one, so the result is
// never an empty list.
std::vector<std::wstring> split_list(const std::wstring& text) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(L',', start);
    if (comma == std::wstring::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
}

// In "1920x1080@50" the x is at 4 and the @ at 9, so the height is the 4 characters from 5 on.
// Without "@HZ", hz stays as it came, so the caller must set a default first.
bool parse_size_spec(const std::wstring& piece, int32_t& width, uint32_t& height, double& hz) {
  size_t x = piece.find(L'x');
  if (x == std::wstring::npos) return false;
  size_t at = piece.find(L'@', x);
  width = static_cast<int32_t>(std::wcstol(piece.substr(0, x).c_str(), nullptr, 10));
  std::wstring h = at == std::wstring::npos ? piece.substr(x + 1) : piece.substr(x + 1, at - x - 1);
  height = static_cast<uint32_t>(std::wcstol(h.c_str(), nullptr, 10));
  if (at != std::wstring::npos) hz = std::wcstod(piece.substr(at + 1).c_str(), nullptr);
  uint32_t w = static_cast<uint32_t>(width);
  // A negative width such as -5 becomes a huge unsigned number and fails the upper limit. Text
  // without digits reads as 0 and fails the lower one.
  return w >= 1 && w <= 16384 && height >= 1 && height <= 16384 && hz > 0.0;
}

bool parse_serve_options(const std::vector<std::wstring>& args, ServeOptions& out) {
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::wstring& name = args[i];
    // A name without its value refuses the whole line, before the name itself is looked at.
    if (i + 1 >= args.size()) return false;
    const std::wstring& value = args[i + 1];
    if (name == L"--pipe") {
      out.pipe = value;
    } else if (name == L"--key-file") {
      out.key_file = value;
    } else if (name == L"--preview") {
      out.preview = value;
    } else if (name == L"--log") {
      out.log = value;
    } else if (name == L"--threads") {
      out.threads = to_int32(std::wcstol(value.c_str(), nullptr, 10));
    } else if (name == L"--idle-exit") {
      out.idle_exit = std::wcstod(value.c_str(), nullptr);
    } else {
      return false;
    }
  }
  return !out.pipe.empty() && !out.key_file.empty();
}

bool parse_play_options(const std::vector<std::wstring>& args, PlayOptions& out) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& name = args[i];
    if (name == L"--loop") {
      out.loop = true;
    } else if (name == L"--stats") {
      out.stats = true;
    } else if (name == L"--bench") {
      out.bench = true;
    } else if (name == L"--no-checker") {
      out.checker = false;
    } else if (name == L"--point") {
      out.point = true;
    } else if (name == L"--no-waitable") {
      out.waitable = false;
    } else if (i + 1 >= args.size()) {
      return false;  // every other name takes a value
    } else {
      // Moving i past the value means it is not read as an option name, even when it starts with
      // "--".
      const std::wstring& value = args[++i];
      if (name == L"--deck-b") {
        out.deck_b = value;
      } else if (name == L"--xfade") {
        out.xfade = std::wcstod(value.c_str(), nullptr);
      } else if (name == L"--start-b") {
        out.start_b = std::wcstod(value.c_str(), nullptr);
      } else if (name == L"--seconds") {
        out.seconds = std::wcstod(value.c_str(), nullptr);
      } else if (name == L"--threads") {
        out.threads = to_int32(std::wcstol(value.c_str(), nullptr, 10));
      } else if (name == L"--ahead") {
        out.ahead = std::max(1, to_int32(std::wcstol(value.c_str(), nullptr, 10)));
      } else if (name == L"--monitor") {
        for (const std::wstring& p : split_list(value)) {
          out.monitors.push_back(to_int32(std::wcstol(p.c_str(), nullptr, 10)));
        }
      } else if (name == L"--window" || name == L"--offscreen") {
        for (const std::wstring& p : split_list(value)) {
          int32_t w = 0;
          uint32_t h = 0;
          // Set afresh for each piece: "1280x720@50,640x360" gives 50 Hz to the first and 60 Hz to
          // the second.
          double hz = 60.0;
          if (!parse_size_spec(p, w, h, hz)) return false;
          if (name == L"--window") {
            out.windows.push_back({w, static_cast<int32_t>(h)});
          } else {
            out.offscreens.push_back({w, static_cast<int32_t>(h), hz});
          }
        }
      } else {
        return false;
      }
    }
  }
  return true;
}
