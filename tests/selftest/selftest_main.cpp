// Runs the engine's self-test natively, so the playback checks run under the sanitizers too.
#include "selftest/selftest.h"

int main() { return run_selftest(); }
