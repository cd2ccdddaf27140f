/*
 * Passes one ReadSample answer from Media Foundation's thread to the capture loop through a single
 * slot under a mutex. `expect` empties the slot, OnReadSample fills it and signals, and `wait`
 * moves the answer out.
 */
#include "capture/sample_waiter_win.h"

#include <chrono>

void SampleWaiter::expect() {
  std::lock_guard<std::mutex> lock(answer_mutex_);
  ready_ = false;
  answer_ = Answer();
}

bool SampleWaiter::wait(DWORD ms, Answer& answer) {
  std::unique_lock<std::mutex> lock(answer_mutex_);
  // The predicate covers spurious wake-ups and an answer that arrived before the wait began.
  if (!answered_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return ready_; })) return false;
  answer = std::move(answer_);
  answer_ = Answer();
  ready_ = false;
  return true;
}

STDMETHODIMP SampleWaiter::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (iid == __uuidof(IUnknown) || iid == __uuidof(IMFSourceReaderCallback)) {
    *out = static_cast<IMFSourceReaderCallback*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) SampleWaiter::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

STDMETHODIMP SampleWaiter::OnReadSample(HRESULT hr, DWORD, DWORD flags, LONGLONG, IMFSample* sample) {
  Answer a;
  a.hr = hr;
  a.flags = flags;
  if (sample) {
    // The caller keeps its own reference to the sample, so the holder needs one of its own to
    // release.
    sample->AddRef();
    a.sample = Com<IMFSample>(sample);
  }
  {
    std::lock_guard<std::mutex> lock(answer_mutex_);
    answer_ = std::move(a);
    ready_ = true;
  }
  answered_.notify_one();
  return S_OK;
}
