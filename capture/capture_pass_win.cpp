/*
 * Runs one capture pass: sets the native mode, waits briefly for the engine's format mask, settles
 * one delivery format, then reads and publishes samples until something ends the pass. At most one
 * read is outstanding, and its answer comes through the waiter. The size and stride in use are
 * read from the reader after the output type is set and again whenever that type changes. The
 * caller's context outlives the pass and carries what the next one must know, such as modes to be
 * taken as RGB32.
 */
#include "capture/capture_pass_win.h"

#include <mfapi.h>

#include <cstring>

#include "capture/frame_copy.h"

namespace {

constexpr DWORD kVideo = DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM);

std::string failure_now(const std::string& what) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return failure_at(what, t.wHour, t.wMinute, t.wSecond);
}

std::string error_now(HRESULT hr) {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return error_code_at(uint32_t(hr), t.wHour, t.wMinute, t.wSecond);
}

int64_t qpc_now() {
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return t.QuadPart;
}

bool set_native_type(IMFSourceReader* reader, uint32_t index) {
  Com<IMFMediaType> type;
  if (FAILED(reader->GetNativeMediaType(kVideo, index, type.put()))) return false;
  return SUCCEEDED(reader->SetCurrentMediaType(kVideo, nullptr, type.get()));
}

// Sets only the major type and subtype; the size and stride that result are read back later by
// read_current_size.
bool set_rgb32(IMFSourceReader* reader) {
  Com<IMFMediaType> type;
  if (FAILED(MFCreateMediaType(type.put()))) return false;
  if (FAILED(type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video)) ||
      FAILED(type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32)))
    return false;
  return SUCCEEDED(reader->SetCurrentMediaType(kVideo, nullptr, type.get()));
}

enum class MaskWait { answered, timed_out, stop_requested };

// A context without a stop event never counts as ending.
bool program_ending(const PassContext& c) { return c.stop && WaitForSingleObject(c.stop, 0) == WAIT_OBJECT_0; }

// Gives an engine that has just started time to write its mask. The heartbeat is kept up
// meanwhile. A timeout is no failure: capture goes on with a mask of 0 and leaves the choice to
// delivery_format.
MaskWait wait_for_mask(PassContext& c) {
  const ULONGLONG start = GetTickCount64();
  while (GetTickCount64() - start < c.limits.mask_wait) {
    if (c.memory.stop_requested(c.pid) || program_ending(c)) return MaskWait::stop_requested;
    c.memory.write_heartbeat(GetTickCount64());
    Sleep(c.limits.mask_poll);
    if (c.memory.accepted_formats() != 0) return MaskWait::answered;
  }
  return MaskWait::timed_out;
}

// Copies one sample into the live-frame memory; a buffer that cannot be read or is too short drops
// the frame without a word.
void publish_sample(IMFSample* sample, uint32_t code, const FrameSize& size, const CaptureMode& mode,
                    live::Writer& memory) {
  Com<IMFMediaBuffer> buffer;
  if (FAILED(sample->ConvertToContiguousBuffer(buffer.put()))) return;
  live::FrameInfo frame;
  frame.width = size.width;
  frame.height = size.height;
  frame.rate_num = mode.rate_num;
  frame.rate_den = mode.rate_den;

  if (is_planar_code(code)) {
    BYTE* data = nullptr;
    DWORD max_length = 0, length = 0;
    if (FAILED(buffer->Lock(&data, &max_length, &length))) return;
    // The planes are copied in one piece, which works because take_size has already turned away
    // padded lines. A size of 0 or a short buffer drops the frame.
    const uint64_t bytes = live::frame_bytes(code, size.width, size.height);
    if (bytes != 0 && length >= bytes) {
      frame.code = code;
      frame.qpc = qpc_now();
      memory.publish(frame, [&](uint8_t* pixels) { std::memcpy(pixels, data, size_t(bytes)); });
    }
    buffer->Unlock();
    return;
  }

  // RGB32 goes out as the card's B, G, R rows when the engine samples them, else rewritten as RGBA.
  const bool bgrx = code == live::kCodeRgba && (memory.accepted_formats() & 2u);
  // A row 1920 wide is 7680 bytes as RGB32 and 3840 in a packed 4:2:2 format.
  const size_t row_bytes = size_t(size.width) * (code == live::kCodeRgba ? 4 : 2);
  // `first` is the top row of the picture; the pitch is negative when the rows lie bottom-up in
  // memory.
  auto publish_rows = [&](const uint8_t* first, ptrdiff_t pitch) {
    frame.code = bgrx ? live::kCodeBgrx : code;
    frame.qpc = qpc_now();
    memory.publish(frame, [&](uint8_t* pixels) {
      if (code == live::kCodeRgba && !bgrx)
        copy_bgrx_rows_as_rgba(pixels, first, pitch, size.height, size.width);
      else
        copy_rows(pixels, first, pitch, size.height, row_bytes);
    });
  };
  // Tried first because Lock2D reports the real pitch, which a plain lock does not. Once locked,
  // the frame is published or dropped here; only a buffer that cannot be locked this way goes on
  // to the plain lock.
  if (Com<IMF2DBuffer> two_d = buffer.as<IMF2DBuffer>()) {
    BYTE* first = nullptr;
    LONG pitch = 0;
    DWORD contiguous = 0;
    if (SUCCEEDED(two_d->GetContiguousLength(&contiguous)) && SUCCEEDED(two_d->Lock2D(&first, &pitch))) {
      // A buffer smaller than the current type, or a pitch shorter than a row, would be read past its end.
      const uint64_t abs_pitch = uint64_t(pitch < 0 ? -int64_t(pitch) : int64_t(pitch));
      if (abs_pitch >= row_bytes && contiguous >= uint64_t(row_bytes) * size.height) publish_rows(first, pitch);
      two_d->Unlock2D();
      return;
    }
  }
  BYTE* data = nullptr;
  DWORD max_length = 0, length = 0;
  if (FAILED(buffer->Lock(&data, &max_length, &length))) return;
  size_t first = 0;
  ptrdiff_t pitch = 0;
  // Here the stride from the media type stands in for the pitch, and the frame is dropped when the
  // rows do not fit the locked length.
  if (rows_in_buffer(size.stride, length, row_bytes, size.height, first, pitch)) publish_rows(data + first, pitch);
  buffer->Unlock();
}

// Takes the signal's current size; false when the pass ends on it: no size that fits, or padded
// planar lines, which one-piece copies would shear, so the mode is tried again as RGB32.
bool take_size(IMFSourceReader* reader, uint32_t code, const CaptureMode& mode, PassContext& c, FrameSize& size,
               PassOutcome& out) {
  if (!read_current_size(reader, code, size)) {
    out.result = live::kStateNoFittingMode;
    return false;
  }
  if (pads_planar_lines(code, size)) {
    c.status(padded_lines_text(size, mode));
    // The set belongs to the caller, so the mode is remembered after this pass. The result stays
    // 0, which tells the caller to look again.
    c.ordinary_modes.insert(mode_text(mode));
    out.reason = "its lines are padded: opening it as RGB32";
    return false;
  }
  return true;
}

}  // namespace

bool read_current_size(IMFSourceReader* reader, uint32_t code, FrameSize& size) {
  size = FrameSize();
  Com<IMFMediaType> type;
  if (FAILED(reader->GetCurrentMediaType(kVideo, type.put()))) return false;
  UINT64 frame_size = 0;
  // The result is not checked: when the attribute is absent frame_size stays 0, and the 0x0 size
  // goes to size_acceptable.
  type->GetUINT64(MF_MT_FRAME_SIZE, &frame_size);
  size.width = uint32_t(frame_size >> 32);
  size.height = uint32_t(frame_size & 0xFFFFFFFFu);
  UINT32 stride = 0;
  // The attribute is unsigned but holds a signed number: 0xFFFFE200 is -7680, a bottom-up RGB32
  // picture 1920 wide.
  if (SUCCEEDED(type->GetUINT32(MF_MT_DEFAULT_STRIDE, &stride)))
    size.stride = int32_t(stride);
  else
    size.stride = default_stride(code, size.width);
  return size_acceptable(size);
}

PassOutcome capture(IMFSourceReader* reader, SampleWaiter& waiter, const CaptureMode& mode, PassContext& c) {
  PassOutcome out;
  // For failures only: they are kept in last_error as well. A stop or a change of format gives a
  // reason but leaves last_error as it was.
  auto ended = [&](std::string failure) {
    c.last_error = failure;
    out.result = 0;
    out.reason = std::move(failure);
    return out;
  };
  if (!set_native_type(reader, mode.index)) {
    out.result = live::kStateCannotOpen;
    return out;
  }
  if (c.memory.accepted_formats() == 0 && wait_for_mask(c) == MaskWait::stop_requested) {
    out.reason = "asked to stop";
    return out;
  }
  // Fixed for the whole pass. When the mask later leads to another code, the pass ends and the
  // next one sets the reader up afresh.
  const uint32_t code = delivery_format(mode, c.memory.accepted_formats(), c.ordinary_modes);
  if (code == live::kCodeRgba && !set_rgb32(reader)) {
    c.status(cannot_convert_text(mode));
    out.result = live::kStateCannotOpen;
    return out;
  }
  FrameSize size;
  // Has to follow set_rgb32, since the conversion changes the stride that the reader reports.
  if (!take_size(reader, code, mode, c, size, out)) return out;

  c.status(receiving_text(mode));
  // The silence clock starts here, so a card that never delivers a first frame also runs into the
  // no_frame limit.
  ULONGLONG last_frame = GetTickCount64(), last_recheck = last_frame;
  bool asked = false;
  for (;;) {
    if (program_ending(c)) {
      out.reason = "the program is ending";
      return out;
    }
    if (GetTickCount64() - last_recheck > c.limits.recheck) {
      last_recheck = GetTickCount64();
      const uint32_t now_code = delivery_format(mode, c.memory.accepted_formats(), c.ordinary_modes);
      if (now_code != code) {
        c.status(format_change_text(now_code, mode));
        out.reason = "the engine takes another format";
        return out;
      }
    }
    if (!asked) {
      // Called before ReadSample because the answer comes on another thread and may be there
      // before ReadSample returns. The null outputs are what an asynchronous reader requires.
      waiter.expect();
      const HRESULT hr = reader->ReadSample(kVideo, 0, nullptr, nullptr, nullptr, nullptr);
      if (FAILED(hr)) return ended(error_now(hr));
      asked = true;
    }
    SampleWaiter::Answer answer;
    // The short wait lets the loop look at the stop event and the mask while a read hangs. After a
    // timeout `asked` stays true, so no second read is issued.
    if (waiter.wait(c.limits.answer_poll, answer)) {
      asked = false;
      if (FAILED(answer.hr)) return ended(error_now(answer.hr));
      if (answer.flags & MF_SOURCE_READERF_ENDOFSTREAM) return ended(failure_now("end of stream"));
      if (answer.flags & MF_SOURCE_READERF_ERROR) return ended(failure_now("reader error"));
      // A new signal may bring another size, or padded lines.
      if ((answer.flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) && !take_size(reader, code, mode, c, size, out)) {
        // Written at once here, whereas an unfit size at the start of the pass is told through the
        // result alone.
        if (out.result == live::kStateNoFittingMode) c.memory.set_state(live::kStateNoFittingMode);
        return out;
      }
      // A successful answer may carry no sample, for instance a stream gap; it then falls through
      // to the silence check. A sample resets the clock even if publish_sample drops it.
      if (answer.sample) {
        publish_sample(answer.sample.get(), code, size, mode, c.memory);
        last_frame = GetTickCount64();
        continue;
      }
    }
    // No frame: a read that has not answered counts the same as one that answered without a sample.
    if (GetTickCount64() - last_frame > c.limits.no_frame) return ended(failure_now("no frame for 10 s"));
  }
}
