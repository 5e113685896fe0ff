#include "fault_sweep.h"

#include <memory>
#include <new>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

namespace testing_support {

using os::CopyStep;

os::FaultHook CallRecord::Hook(os::FaultHook base) {
  return [this, base](CopyStep s) {
    calls_.push_back({s, ++counts_[s]});
    return base ? base(s) : 0;
  };
}

int CallRecord::Count(CopyStep step) const {
  const auto found = counts_.find(step);
  return found == counts_.end() ? 0 : found->second;
}

os::FaultHook FailAt(FaultPoint at, int error, os::FaultHook base) {
  auto seen = std::make_shared<int>(0);
  return [at, error, base, seen](CopyStep s) {
    if (s == at.step && ++*seen == at.nth) {
      if (error == 0) throw std::bad_alloc();
      return error;
    }
    return base ? base(s) : 0;
  };
}

AfterFault Expected(CopyStep step, int error) {
  const bool thrown = error == 0;
  // A disk that cannot tell its room: the writes find out, if need be.
  const bool unknownRoom = !thrown && step == CopyStep::CheckRoom;
#ifdef _WIN32
  // A call on the marked temporary refused as access denied is tried once
  // more without the mark (and access rules the file system refuses leave
  // the folder's). A refusal of the lock or the rename (with the lift of the
  // mark before it) that does not come again is a moment's hold: tried
  // again, it passes.
  const bool withoutMark = (step == CopyStep::Write || step == CopyStep::SetTimes ||
                            step == CopyStep::KeepPermissions || step == CopyStep::Flush) &&
                           error == ERROR_ACCESS_DENIED;
  const bool passingHold =
      (step == CopyStep::LockDestination || step == CopyStep::UnmarkTemp || step == CopyStep::Replace) &&
      (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION);
  // A refused delete mark leaves the delete by name after the close.
  const bool unmarked = !thrown && step == CopyStep::MarkTemp;
  const bool goesOn = unknownRoom || withoutMark || passingHold || unmarked;
#else
  // A file of another user's gets no lease: the copy goes on, with the
  // processes that can be seen looked at instead.
  const bool noLease = error == EACCES && (step == CopyStep::LeaseSource || step == CopyStep::LockDestination);
  const bool goesOn = unknownRoom || noLease;
#endif
  // The restore is made once the move into the bin is asked: a refused move
  // leaves the kept file beside the database.
  if (goesOn || step == CopyStep::MoveToTrash) return AfterFault::GoesOn;
  const bool afterRename = step == CopyStep::CloseTemp || step == CopyStep::SyncFolder || step == CopyStep::FlushRename;
  return afterRename ? AfterFault::InPlace : AfterFault::Fails;
}

}  // namespace testing_support
