#pragma once
// The stand-alone player (--play): deck A, optionally deck B cross-faded over it, on monitors, windows
// or offscreen targets, with statistics and a benchmark line. Windows only.
#include "app/command_line.h"

int run_play(const PlayOptions& options);

