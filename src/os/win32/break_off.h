#pragma once

#include <windows.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "os/win32/handle.h"

namespace os {

// 取消 breaks off a call of the copy's that hangs (a write to a share that has
// gone away waits minutes for the network to give up), and only such a call:
// never the cleanup, nothing after the rename. While the copy's thread is in
// a breakable call that has run a while, a thread of this object's asks
// `stillWanted` now and then and, on a no, cancels the copy thread's pending
// I/O. A breakable call's end waits for a cancel under way, so a cancel never
// lands on the call after it.
class BreakOff {
 public:
  explicit BreakOff(std::function<bool()> stillWanted);
  BreakOff(const BreakOff&) = delete;
  BreakOff& operator=(const BreakOff&) = delete;
  ~BreakOff();

  // Runs `call`, on the thread that made this object, as one that 取消 may
  // break off.
  template <class Call>
  auto Breakable(Call call) {
    const Inside inside(*this);
    return call();
  }
  // Whether a call was broken off for a cancel: its failure is that cancel.
  bool Cancelled();

 private:
  struct Inside {
    explicit Inside(BreakOff& b) : breakOff(b) { breakOff.Enter(); }
    ~Inside() { breakOff.Leave(); }
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    BreakOff& breakOff;
  };
  void Enter();
  void Leave();
  void Watch();

  const std::function<bool()> stillWanted_;
  win32::Handle copyThread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool inside_ = false, idle_ = false, stop_ = false, cancelled_ = false;
  unsigned calls_ = 0;  // breakable calls begun
  std::thread watcher_;  // started with the first breakable call
};

}  // namespace os
