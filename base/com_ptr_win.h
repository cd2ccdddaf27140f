#pragma once
// The one owner of COM interface pointers in the engine: every Direct3D, DXGI, WASAPI and Media
// Foundation object is held by a ComPtr, so no path out of a scope forgets a Release.

template <class T>
void release_com(T*& p) {
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// Owns one COM interface pointer and releases it on every way out of a scope.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : p_(p) {}
  ~ComPtr() { release_com(p_); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      release_com(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** put() {
    release_com(p_);
    return &p_;
  }
  explicit operator bool() const { return p_ != nullptr; }
  // A second owner of the same object.
  ComPtr share() const {
    if (p_) p_->AddRef();
    return ComPtr(p_);
  }
  void reset() { release_com(p_); }

 private:
  T* p_ = nullptr;
};
