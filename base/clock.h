#pragma once
// The process's monotonic clock: QueryPerformanceCounter on Windows, CLOCK_MONOTONIC elsewhere.

// Seconds on the high-resolution monotonic counter; only differences mean something.
double now_seconds();
