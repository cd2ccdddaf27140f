/*
 * Takes a capture card from discovery to release through Media Foundation. An activation object
 * from the enumeration becomes a media source with a source reader on it, the reader is asked for
 * its native and current modes, and the three are let go together at the end. Nothing is kept here
 * between calls: the caller holds device, source and reader and passes them back in.
 */
#include "capture/media_devices_win.h"

#include <mfapi.h>

#include <cstring>

std::vector<Com<IMFActivate>> enum_video_devices() {
  std::vector<Com<IMFActivate>> out;
  Com<IMFAttributes> attributes;
  if (FAILED(MFCreateAttributes(attributes.put(), 1))) return out;
  if (FAILED(attributes->SetGUID(MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE, MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE_VIDCAP_GUID)))
    return out;
  IMFActivate** devices = nullptr;
  UINT32 count = 0;
  if (FAILED(MFEnumDeviceSources(attributes.get(), &devices, &count))) return out;
  // Wine answers S_OK with no array at all when there is nothing.
  if (devices) {
    // Each holder takes over the reference that came with its pointer, so only the array itself is
    // left to free.
    for (UINT32 i = 0; i < count; ++i) out.emplace_back(devices[i]);
    CoTaskMemFree(devices);
  }
  return out;
}

std::wstring get_string_attribute(IMFAttributes* attributes, const GUID& key) {
  WCHAR* text = nullptr;
  UINT32 length = 0;
  if (!attributes || FAILED(attributes->GetAllocatedString(key, &text, &length)) || !text) return {};
  // `length` does not count the terminating null, so the string gets exactly the text.
  std::wstring out(text, length);
  CoTaskMemFree(text);
  return out;
}

Com<IMFSourceReader> open_reader(IMFActivate* device, Com<IMFMediaSource>& source,
                                 IMFSourceReaderCallback* callback) {
  source.reset();
  if (FAILED(device->ActivateObject(__uuidof(IMFMediaSource), reinterpret_cast<void**>(source.put())))) {
    source.reset();
    return {};
  }
  Com<IMFAttributes> attributes;
  // A failure from here on returns null but leaves `source` active, so the caller still has to
  // shut it down.
  if (FAILED(MFCreateAttributes(attributes.put(), 2))) return {};
  attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
  if (callback && FAILED(attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, callback))) return {};
  Com<IMFSourceReader> reader;
  if (FAILED(MFCreateSourceReaderFromMediaSource(source.get(), attributes.get(), reader.put()))) return {};
  // Streams can be selected by default. Deselecting all of them first leaves the video stream as
  // the only one the reader delivers.
  reader->SetStreamSelection(DWORD(MF_SOURCE_READER_ALL_STREAMS), FALSE);
  reader->SetStreamSelection(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), TRUE);
  return reader;
}

SubtypeId subtype_id(const GUID& g) {
  SubtypeId id;
  id.data1 = uint32_t(g.Data1);
  id.data2 = g.Data2;
  id.data3 = g.Data3;
  std::memcpy(id.data4, g.Data4, 8);
  return id;
}

std::vector<CaptureMode> list_modes(IMFSourceReader* reader, std::set<std::string>& refused) {
  std::vector<CaptureMode> modes;
  // The first index without a type ends the list; the bound stops a driver that never runs out.
  for (DWORD i = 0; i < kMaxNativeTypes; ++i) {
    Com<IMFMediaType> type;
    if (FAILED(reader->GetNativeMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), i, type.put()))) break;
    NativeType native;
    native.index = i;
    GUID subtype = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &subtype);
    native.subtype = subtype_id(subtype);
    // A missing attribute leaves its zero in place; `has_rate` tells a missing rate from one
    // stored as 0.
    UINT64 size = 0, rate = 0;
    type->GetUINT64(MF_MT_FRAME_SIZE, &size);
    native.has_rate = SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate));
    native.frame_size = size;
    native.frame_rate = rate;
    CaptureMode mode;
    if (mode_from_native_type(native, refused, mode)) modes.push_back(mode);
  }
  return modes;
}

ModeRequest current_mode(IMFSourceReader* reader) {
  ModeRequest out;
  Com<IMFMediaType> type;
  if (FAILED(reader->GetCurrentMediaType(DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM), type.put()))) return out;
  UINT64 size = 0, rate = 0;
  if (FAILED(type->GetUINT64(MF_MT_FRAME_SIZE, &size))) return out;
  // Width sits in the high 32 bits and height in the low ones: 0x0000078000000438 is 1920x1080.
  const uint32_t w = uint32_t(size >> 32), h = uint32_t(size & 0xFFFFFFFFu);
  if (w == 0 || h == 0) return out;
  out.width = w;
  out.height = h;
  // The rate is packed the same way as numerator and denominator: 60000 over 1001 gives about
  // 59.94. A zero denominator would divide by zero, so `fps` then keeps its default.
  if (SUCCEEDED(type->GetUINT64(MF_MT_FRAME_RATE, &rate)) && uint32_t(rate & 0xFFFFFFFFu) != 0)
    out.fps = double(uint32_t(rate >> 32)) / double(uint32_t(rate & 0xFFFFFFFFu));
  return out;
}

// The reader goes first because it works on the source, and the source is shut down before its
// reference is dropped. Empty holders are skipped, so this also fits an attempt that failed
// halfway.
void close_device(Com<IMFSourceReader>& reader, Com<IMFMediaSource>& source, Com<IMFActivate>& device) {
  reader.reset();
  if (source) source->Shutdown();
  source.reset();
  if (device) device->ShutdownObject();
  device.reset();
}
