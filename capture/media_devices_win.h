#pragma once
// Capture cards through Media Foundation: finding them, opening a source reader on one, and what
// modes it offers. Every failure gives an empty result; the callers decide what to say.
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <set>
#include <string>
#include <vector>

#include "capture/capture_modes.h"
#include "capture/com_holder_win.h"

// Every video capture device Windows offers, in its order.
std::vector<Com<IMFActivate>> enum_video_devices();

// A string attribute (friendly name, symbolic link); empty when missing.
std::wstring get_string_attribute(IMFAttributes* attributes, const GUID& key);

// Activates the device and opens a reader on its first video stream alone, with Windows' video
// processing so that any mode can be turned into RGB32. With a callback the reader answers
// ReadSample asynchronously through it, so that a card that stops sending cannot hold the caller.
// Null on failure; the caller ends `source` with Shutdown.
Com<IMFSourceReader> open_reader(IMFActivate* device, Com<IMFMediaSource>& source,
                                 IMFSourceReaderCallback* callback = nullptr);

// The card's native modes in its order; subtypes the program cannot take go into `refused`.
std::vector<CaptureMode> list_modes(IMFSourceReader* reader, std::set<std::string>& refused);

// The reader's current size and rate (format empty); all zero when it has no size.
ModeRequest current_mode(IMFSourceReader* reader);

SubtypeId subtype_id(const GUID& guid);

// Releases what one attempt at a card holds, in the order Media Foundation wants.
void close_device(Com<IMFSourceReader>& reader, Com<IMFMediaSource>& source, Com<IMFActivate>& device);
