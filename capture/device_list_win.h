#pragma once
// --list: every video capture device with its modes, best mode, signal and sound input, as one JSON
// line on standard output. COM and Media Foundation are already started.
void list_devices();
