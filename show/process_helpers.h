#pragma once
// Small helpers the whole engine shares: the monotonic clock, the error line of the command-line
// modes, UTF-8 to UTF-16 for Windows calls, and COM pointer release.
#include <string>

// Seconds on the high-resolution monotonic counter; only differences mean something.
double now_seconds();

// Writes "ERROR: <text>\n" to stderr and returns 2, the exit code of a failed mode.
int print_error(const char* format, ...);

#ifdef _WIN32
std::wstring utf8_to_wide(const std::string& text);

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
  void reset() { release_com(p_); }

 private:
  T* p_ = nullptr;
};
#endif
