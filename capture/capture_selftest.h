#pragma once
// The capture program's own checks of its pure logic (--selftest): no COM, no card, no memory.

// Prints one "ok:"/"FAIL:" line per check and a summary; returns the exit code, 0 or 1.
int run_capture_selftest();
