#pragma once

#include <windows.h>

#include <utility>

namespace os::win32 {

// A kernel handle (a file, a thread, an event), closed when it goes. Both of
// the system's "none" count as none: files give INVALID_HANDLE_VALUE,
// threads and events NULL.
class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  BOOL Close() {
    const BOOL r = *this ? CloseHandle(h_) : TRUE;
    h_ = INVALID_HANDLE_VALUE;
    return r;
  }
  HANDLE Release() { return std::exchange(h_, INVALID_HANDLE_VALUE); }

 private:
  HANDLE h_;
};

}  // namespace os::win32
