#include "os/win32/retry.h"

#include <algorithm>

namespace os {
namespace {

constexpr ULONGLONG kGiveUpAfterMs = 2000;
constexpr DWORD kFirstPauseMs = 10, kLongestPauseMs = 400;

}  // namespace

bool PassingHold(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION;
}

DWORD PauseBeforeRetry(int tries, ULONGLONG elapsedMs) {
  if (tries < 1 || elapsedMs >= kGiveUpAfterMs) return 0;
  // Doubling from 10 ms: a short hold costs little, a long one few tries.
  const DWORD grown = tries > 8 ? kLongestPauseMs : std::min<DWORD>(kFirstPauseMs << (tries - 1), kLongestPauseMs);
  return static_cast<DWORD>(std::min<ULONGLONG>(grown, kGiveUpAfterMs - elapsedMs));
}

RetryClock SystemClock() {
  return {[] { return GetTickCount64(); }, [](DWORD ms) { Sleep(ms); }};
}

BOOL RetryWhileHeld(const std::function<BOOL()>& attempt, const std::function<bool()>& goOn, const RetryClock& clock) {
  const ULONGLONG start = clock.nowMs();
  for (int tries = 1;; ++tries) {
    if (attempt()) return TRUE;
    const DWORD error = GetLastError();
    const DWORD pause = PassingHold(error) ? PauseBeforeRetry(tries, clock.nowMs() - start) : 0;
    if (pause == 0 || (goOn && !goOn())) {
      SetLastError(error);
      return FALSE;
    }
    clock.pause(pause);
  }
}

}  // namespace os
