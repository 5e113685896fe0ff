#include "os/win32/break_off.h"

#include <chrono>
#include <system_error>
#include <utility>

namespace os {
namespace {

// A call that takes longer than this may hang: the user is asked then, and
// again as often while it lasts. Quick calls are never asked about.
constexpr std::chrono::milliseconds kPatience{100};

}  // namespace

BreakOff::BreakOff(std::function<bool()> stillWanted) : stillWanted_(std::move(stillWanted)) {
  // The access CancelSynchronousIo needs; without it nothing is broken off.
  HANDLE thread = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, THREAD_TERMINATE, FALSE,
                      0)) {
    copyThread_.Reset(thread);
  }
}

BreakOff::~BreakOff() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void BreakOff::Enter() {
  bool idle = false;
  {
    const std::lock_guard lock(mutex_);
    inside_ = true;
    ++calls_;
    idle = idle_;
  }
  if (idle) changed_.notify_all();
  if (watcher_.joinable() || !copyThread_ || !stillWanted_) return;
  try {
    watcher_ = std::thread([this] { Watch(); });
  } catch (const std::system_error&) {
    // No thread to be had: the call runs to its end by itself.
  }
}

void BreakOff::Leave() {
  // Waits for the watcher to let go: a cancel it is making lands in this call.
  const std::lock_guard lock(mutex_);
  inside_ = false;
}

void BreakOff::Watch() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (!inside_) {
      idle_ = true;
      changed_.wait(lock, [&] { return stop_ || inside_; });
      idle_ = false;
      continue;
    }
    const unsigned call = calls_;
    // Not woken by each quick call that begins: only its end counts.
    if (changed_.wait_for(lock, kPatience, [&] { return stop_; }) || !inside_ || calls_ != call) continue;
    // Still in the same call, which cannot end while the lock is held. The
    // user's answer is asked once; after a no, each turn cancels again, for a
    // call the cancel came too early for.
    cancelled_ = cancelled_ || !stillWanted_();
    if (cancelled_) CancelSynchronousIo(copyThread_.get());
  }
}

bool BreakOff::Cancelled() {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

}  // namespace os
