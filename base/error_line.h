#pragma once
// The error line of the command-line modes.

// Writes "ERROR: <text>\n" to stderr and returns 2, the exit code of a failed mode.
int print_error(const char* format, ...);
