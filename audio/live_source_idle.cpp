// Device back-ends for builds without sound capture (the native build of the portable core): the
// program, input or receiver is never found, so the source reports that and waits to be stopped.
#include "audio/live_source.h"

void LiveSource::run_capture() {
  if (name.rfind("app:", 0) == 0)
    set_status("not running");
  else if (name.rfind("in:", 0) == 0)
    set_status("not connected");
  else
    set_status("waiting for the NDI receiver");
  while (!pause(2000)) {
  }
}
