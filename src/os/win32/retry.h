#pragma once

#include <windows.h>

#include <functional>

namespace os {

// Scanners, the indexer and sync clients open a file for a moment right
// after it is written or renamed. A call refused for that reason is tried
// again for about two seconds, with growing pauses, before its refusal
// counts.
bool PassingHold(DWORD error);

// The pause before try number `tries` + 1, after `elapsedMs` since the first:
// 0 once the time is up.
DWORD PauseBeforeRetry(int tries, ULONGLONG elapsedMs);

// The clock and the pause a retry uses: the system's, or a test's.
struct RetryClock {
  std::function<ULONGLONG()> nowMs;
  std::function<void(DWORD ms)> pause;
};
RetryClock SystemClock();

// Calls `attempt` until it succeeds, fails for a reason other than a
// passing hold, the time is up, or `goOn` (asked before each new try)
// says to stop. Returns the last attempt's result, its error kept.
BOOL RetryWhileHeld(const std::function<BOOL()>& attempt, const std::function<bool()>& goOn,
                    const RetryClock& clock = SystemClock());

}  // namespace os
