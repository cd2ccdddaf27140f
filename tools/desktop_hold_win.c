/* desktop_hold_win.exe: keeps Wine's desktop in use until the Wine server ends.
 *
 * Wine closes its desktop (explorer.exe /desktop) a moment after the last program using it has gone,
 * and the next program to need a desktop starts it again. That desktop process then holds the
 * program's standard streams open for as long as other programs keep the desktop in use, so a test
 * runner counts a program that ended long ago as running. `tools/wine-run --start-server` starts this
 * with the server, on no program's output, so the desktop it starts is never closed and made again. */
#include <windows.h>

int wmain(void) {
  GetDesktopWindow();
  Sleep(INFINITE);
  return 0;
}
