#pragma once
// A stand-in for a capture card's source reader: native types, a current type, and a script of
// answers to ReadSample, given asynchronously through the reader's callback as Media Foundation
// does. Its samples, buffers and media types are Media Foundation's own (Wine's under the tests),
// so the capture pass copies from the same objects a card would give it.
#include <windows.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "capture/com_holder_win.h"
#include "capture/live_frame_writer.h"

namespace fake {

inline GUID subtype(uint32_t code) {
  GUID g = MFVideoFormat_YUY2;
  g.Data1 = code;
  return g;
}

struct Native {
  GUID subtype;
  uint32_t width = 0, height = 0;
  uint32_t rate_num = 30, rate_den = 1;
  bool has_stride = false;  // MF_MT_DEFAULT_STRIDE
  int32_t stride = 0;
};

enum class Buffers { two_d, two_d_bottom_up, plain };

struct Event {
  enum Kind { frame, short_frame, no_sample, call_fails, answer_fails, end_of_stream, reader_error, new_size, silent };
  Kind kind = frame;
  HRESULT hr = S_OK;
  uint32_t width = 0, height = 0;  // for new_size
  DWORD delay_ms = 0;  // a card's frame time before the answer
};

// The bytes of frame n as the pass must publish them for a card format, rows tightly packed: every
// byte differs from its neighbours and from the same byte of the frames before.
inline uint8_t image_byte(uint64_t frame, size_t i) { return uint8_t(i * 7 + i / 253 + frame * 29 + 1); }

// Live-frame code of the bytes a subtype carries (RGB32 as the card's B, G, R, x).
inline uint32_t code_of(const GUID& s) {
  if (s == MFVideoFormat_YUY2) return live::kCodeYuy2;
  if (s == MFVideoFormat_UYVY) return live::kCodeUyvy;
  if (s == MFVideoFormat_NV12) return live::kCodeNv12;
  if (s == MFVideoFormat_I420 || s == MFVideoFormat_IYUV) return live::kCodeI420;
  if (s == MFVideoFormat_YV12) return live::kCodeYv12;
  return live::kCodeBgrx;
}

class SourceReader final : public IMFSourceReader {
 public:
  SourceReader(IMFSourceReaderCallback* callback, std::vector<Native> natives)
      : callback_(callback), natives_(std::move(natives)) {
    callback_->AddRef();
  }

  // Settings and script, set before the pass runs.
  Buffers buffers = Buffers::two_d;
  bool refuse_rgb32 = false;
  bool rgb32_has_stride = false;  // the converted type states its stride (positive: top-down rows)
  bool endless_types = false;  // a driver that never says it has no more types
  std::deque<Event> script;  // once it runs out the card falls silent
  std::function<void(uint64_t frames_sent)> on_read;  // what the world does meanwhile

  // What the pass did.
  std::vector<GUID> set_subtypes;
  std::atomic<int> reads{0};
  uint64_t frames_sent = 0;

  Native current() const { return current_; }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFSourceReader)) {
      *out = static_cast<IMFSourceReader*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  STDMETHODIMP GetStreamSelection(DWORD, WINBOOL* selected) override {
    *selected = TRUE;
    return S_OK;
  }
  STDMETHODIMP SetStreamSelection(DWORD, WINBOOL) override { return S_OK; }
  STDMETHODIMP GetNativeMediaType(DWORD stream, DWORD index, IMFMediaType** type) override {
    if (stream != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) return MF_E_INVALIDSTREAMNUMBER;
    if (endless_types && !natives_.empty()) return make_type(natives_[index % natives_.size()], type);
    if (index >= natives_.size()) return MF_E_NO_MORE_TYPES;
    return make_type(natives_[index], type);
  }
  STDMETHODIMP GetCurrentMediaType(DWORD stream, IMFMediaType** type) override {
    if (stream != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) return MF_E_INVALIDSTREAMNUMBER;
    if (current_.width == 0) return MF_E_NOT_INITIALIZED;
    return make_type(current_, type);
  }
  STDMETHODIMP SetCurrentMediaType(DWORD stream, DWORD*, IMFMediaType* type) override {
    if (stream != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM)) return MF_E_INVALIDSTREAMNUMBER;
    GUID s = GUID_NULL;
    type->GetGUID(MF_MT_SUBTYPE, &s);
    set_subtypes.push_back(s);
    UINT64 size = 0;
    type->GetUINT64(MF_MT_FRAME_SIZE, &size);
    for (const Native& n : natives_) {
      if (n.subtype == s && size == (UINT64(n.width) << 32 | n.height)) {
        current_ = n;
        return S_OK;
      }
    }
    // A type without a size asks Windows' video processing for RGB32 of the current mode.
    if (s != MFVideoFormat_RGB32 || size != 0 || refuse_rgb32 || current_.width == 0) return MF_E_INVALIDMEDIATYPE;
    current_.subtype = MFVideoFormat_RGB32;
    current_.has_stride = rgb32_has_stride;
    current_.stride = int32_t(current_.width * 4);
    return S_OK;
  }
  STDMETHODIMP SetCurrentPosition(REFGUID, REFPROPVARIANT) override { return E_NOTIMPL; }
  STDMETHODIMP ReadSample(DWORD stream, DWORD, DWORD* a, DWORD* b, LONGLONG* c, IMFSample** d) override {
    ++reads;
    // Asynchronous mode: the answer goes to the callback, never through these.
    if (stream != DWORD(MF_SOURCE_READER_FIRST_VIDEO_STREAM) || a || b || c || d) return E_INVALIDARG;
    if (on_read) on_read(frames_sent);
    if (script.empty()) return S_OK;  // a card that stopped inside the read
    Event e = script.front();
    script.pop_front();
    if (e.delay_ms) Sleep(e.delay_ms);
    switch (e.kind) {
      case Event::call_fails:
        return e.hr;
      case Event::silent:
        return S_OK;
      case Event::answer_fails:
        callback_->OnReadSample(e.hr, 0, 0, 0, nullptr);
        return S_OK;
      case Event::end_of_stream:
        callback_->OnReadSample(S_OK, 0, MF_SOURCE_READERF_ENDOFSTREAM, 0, nullptr);
        return S_OK;
      case Event::reader_error:
        callback_->OnReadSample(S_OK, 0, MF_SOURCE_READERF_ERROR, 0, nullptr);
        return S_OK;
      case Event::no_sample:
        callback_->OnReadSample(S_OK, 0, MF_SOURCE_READERF_STREAMTICK, 0, nullptr);
        return S_OK;
      case Event::new_size: {
        current_.width = e.width;
        current_.height = e.height;
        current_.has_stride = false;  // a new signal: rows as the format implies
        Com<IMFSample> sample = make_sample(false);
        callback_->OnReadSample(S_OK, 0, MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED, 0, sample.get());
        return S_OK;
      }
      case Event::frame:
      case Event::short_frame: {
        Com<IMFSample> sample = make_sample(e.kind == Event::short_frame);
        if (!sample) return E_OUTOFMEMORY;
        callback_->OnReadSample(S_OK, 0, 0, LONGLONG(frames_sent) * 333333, sample.get());
        return S_OK;
      }
    }
    return E_UNEXPECTED;
  }
  STDMETHODIMP Flush(DWORD) override { return S_OK; }
  STDMETHODIMP GetServiceForStream(DWORD, REFGUID, REFIID, void**) override { return E_NOTIMPL; }
  STDMETHODIMP GetPresentationAttribute(DWORD, REFGUID, PROPVARIANT*) override { return E_NOTIMPL; }

 private:
  ~SourceReader() { callback_->Release(); }

  static HRESULT make_type(const Native& n, IMFMediaType** out) {
    Com<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(type.put());
    if (FAILED(hr)) return hr;
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    type->SetGUID(MF_MT_SUBTYPE, n.subtype);
    type->SetUINT64(MF_MT_FRAME_SIZE, UINT64(n.width) << 32 | n.height);
    if (n.rate_den != 0 || n.rate_num != 0) type->SetUINT64(MF_MT_FRAME_RATE, UINT64(n.rate_num) << 32 | n.rate_den);
    if (n.has_stride) type->SetUINT32(MF_MT_DEFAULT_STRIDE, UINT32(n.stride));
    type->AddRef();
    *out = type.get();
    return S_OK;
  }

  // One frame of the current type, its rows laid out as this card's buffers lay them out.
  Com<IMFSample> make_sample(bool short_buffer) {
    const uint64_t n = frames_sent++;
    const uint32_t w = current_.width, h = current_.height, code = code_of(current_.subtype);
    const bool packed = code <= live::kCodeUyvy;
    const size_t row_bytes = size_t(w) * (code == live::kCodeBgrx ? 4 : 2);
    Com<IMFMediaBuffer> buffer;
    if (packed && buffers != Buffers::plain) {
      // A short 2-D buffer is a picture one row smaller than the type says.
      const uint32_t rows = short_buffer ? h - 1 : h;
      if (FAILED(MFCreate2DMediaBuffer(w, rows, current_.subtype.Data1, buffers == Buffers::two_d_bottom_up,
                                       buffer.put())))
        return {};
      Com<IMF2DBuffer> two_d = buffer.as<IMF2DBuffer>();
      BYTE* first = nullptr;
      LONG pitch = 0;
      if (!two_d || FAILED(two_d->Lock2D(&first, &pitch))) return {};
      for (uint32_t y = 0; y < rows; ++y)
        for (size_t b = 0; b < row_bytes; ++b) first[ptrdiff_t(y) * pitch + ptrdiff_t(b)] = image_byte(n, y * row_bytes + b);
      two_d->Unlock2D();
    } else {
      // Packed rows `stride` apart (bottom-up when negative); planar frames in one piece.
      const int32_t stride = current_.has_stride ? current_.stride
                             : code == live::kCodeBgrx ? -int32_t(row_bytes)
                                                       : int32_t(row_bytes);
      const size_t abs_stride = size_t(stride < 0 ? -int64_t(stride) : stride);
      const size_t length = packed ? abs_stride * h : size_t(live::frame_bytes(code, w, h));
      if (FAILED(MFCreateMemoryBuffer(DWORD(length), buffer.put()))) return {};
      BYTE* data = nullptr;
      if (FAILED(buffer->Lock(&data, nullptr, nullptr))) return {};
      std::memset(data, 0xA5, length);
      if (packed) {
        for (uint32_t y = 0; y < h; ++y) {
          BYTE* row = data + (stride < 0 ? size_t(h - 1 - y) : size_t(y)) * abs_stride;
          for (size_t b = 0; b < row_bytes; ++b) row[b] = image_byte(n, y * row_bytes + b);
        }
      } else {
        for (size_t i = 0; i < length; ++i) data[i] = image_byte(n, i);
      }
      buffer->Unlock();
      buffer->SetCurrentLength(DWORD(short_buffer ? length - 1 : length));
    }
    Com<IMFSample> sample;
    if (FAILED(MFCreateSample(sample.put())) || FAILED(sample->AddBuffer(buffer.get()))) return {};
    return sample;
  }

  std::atomic<ULONG> refs_{1};
  IMFSourceReaderCallback* callback_;
  std::vector<Native> natives_;
  Native current_;
};

}  // namespace fake
