// The renderer as a native program, to hold its files against the Windows engine's.
#include <cstdio>

#include "app/render_show.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: render_show_native SCRIPT WAV LOG\n");
    return 2;
  }
  return render_show(argv[1], argv[2], argv[3]);
}
