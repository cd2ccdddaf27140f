#pragma once
// The answer to the source reader's ReadSample, taken on Media Foundation's own thread and waited
// for with a time limit: a card that stops sending inside a read cannot hold the capture loop, which
// notices it, says so and opens the card again.
//
// One waiter per reader, made before it and handed to it as its callback. The capture loop calls
// expect() before each ReadSample and wait() after; Media Foundation calls OnReadSample from its
// work queue. An answer that comes after the loop gave up on its reader is kept and dropped with
// the waiter.
#include <windows.h>
#include <mfidl.h>
#include <mfreadwrite.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "capture/com_holder_win.h"

class SampleWaiter final : public IMFSourceReaderCallback {
 public:
  static Com<SampleWaiter> create() { return Com<SampleWaiter>(new SampleWaiter); }

  struct Answer {
    HRESULT hr = S_OK;
    DWORD flags = 0;
    Com<IMFSample> sample;
  };

  // Forgets any earlier answer; call before each ReadSample.
  void expect();
  // Waits up to `ms` for the answer to the read asked last; false when it has not come yet.
  bool wait(DWORD ms, Answer& answer);

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override;
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP OnReadSample(HRESULT hr, DWORD stream, DWORD flags, LONGLONG time, IMFSample* sample) override;
  STDMETHODIMP OnFlush(DWORD) override { return S_OK; }
  STDMETHODIMP OnEvent(DWORD, IMFMediaEvent*) override { return S_OK; }

 private:
  SampleWaiter() = default;

  std::atomic<ULONG> refs_{1};
  std::mutex answer_mutex_;  // guards ready_ and answer_
  std::condition_variable answered_;
  bool ready_ = false;
  Answer answer_;
};
