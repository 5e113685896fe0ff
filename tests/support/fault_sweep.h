#pragma once

// The sweep of faults over the copy engine's calls, for the unit and the
// reliability tests: a run without faults tells which calls a copy makes;
// each is then made to fail in turn, and Expected says what the copy must
// do then.

#include <map>
#include <vector>

#include "os/os.h"

namespace testing_support {

// One call of the engine: the nth of its step.
struct FaultPoint {
  os::CopyStep step;
  int nth;
};

// The calls of a run, in order.
class CallRecord {
 public:
  // Writes each call down and answers as `base` does.
  os::FaultHook Hook(os::FaultHook base = {});
  const std::vector<FaultPoint>& Calls() const { return calls_; }
  int Count(os::CopyStep step) const;

 private:
  std::vector<FaultPoint> calls_;
  std::map<os::CopyStep, int> counts_;
};

// Fails the call `at` with `error` (0: throws std::bad_alloc instead);
// answers every other call as `base` does.
os::FaultHook FailAt(FaultPoint at, int error, os::FaultHook base = {});

// What a copy does when one of its calls fails.
enum class AfterFault {
  Fails,   // the destination as it was, nothing left beside it
  GoesOn,  // the copy is made all the same
  InPlace  // renamed already: the new file is whole, its durability unconfirmed
};
AfterFault Expected(os::CopyStep step, int error);

}  // namespace testing_support
