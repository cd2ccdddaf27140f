#pragma once
// Owns one reference to a COM object and gives it back when it goes. The capture program shares no
// code with the engine, so it keeps this small holder of its own.
#include <unknwn.h>

#include <utility>

template <class T>
class Com {
 public:
  Com() = default;
  // Takes over a reference the caller already holds.
  explicit Com(T* owned) : p_(owned) {}
  Com(const Com& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  Com(Com&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  Com& operator=(Com other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~Com() { reset(); }

  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For functions that hand out a new reference through T**: the old one is given back first.
  T** put() {
    reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  template <class U>
  Com<U> as() const {
    Com<U> out;
    if (p_) p_->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out.put()));
    return out;
  }

 private:
  T* p_ = nullptr;
};
