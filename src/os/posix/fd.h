#pragma once

#include <unistd.h>

#include <cerrno>

#include "os/os.h"

// The descriptor wrapper and the fault hook's way into a system call, for
// every POSIX part of the OS layer (win32/handle.h is its Windows twin).
namespace os::posix {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  int Close() {
    const int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Runs one OS call through the fault hook: an injected error stands for the
// call failing with it.
template <class Call>
auto Step(const FaultHook& fault, CopyStep step, Call call) -> decltype(call()) {
  if (fault) {
    if (const int err = fault(step)) {
      errno = err;
      return -1;
    }
  }
  return call();
}

}  // namespace os::posix
