#pragma once

#include <windows.h>

#include <functional>
#include <optional>

// The mark that has the system delete the copy's temporary when its handle
// closes, in whichever of its two forms the system takes.
namespace os::win32 {

// Posix: FileDispositionInfoEx with DELETE | POSIX_SEMANTICS (Windows 10
// 1709 and later): the name goes as soon as our handle closes, even while a
// scanner still has the file open. Plain: FileDispositionInfo, which every
// system has: the name goes with the last handle.
enum class MarkForm { Posix, Plain };

// One try of a form, setting (`on`) or clearing the mark: 0 when it took,
// else the system's error.
using MarkAttempt = std::function<DWORD(MarkForm form, bool on)>;

// Whether a refusal of the POSIX form says that the system does not know it
// at all (older systems, Wine, file systems without it), rather than that
// it failed this once: then it is not asked again on this file.
bool FormUnknown(DWORD error);

// Which forms are tried, in which order, and which one holds the mark now.
class DeleteMark {
 public:
  // The POSIX form first, unless it was refused here as unknown; after any
  // refusal of it, the plain form. False when neither took: not marked.
  bool Set(const MarkAttempt& attempt);
  // The form that set it first, then the other one (the POSIX form only if
  // it is known here). True when one took, or when nothing was set.
  bool Clear(const MarkAttempt& attempt);
  bool on() const { return on_.has_value(); }
  std::optional<MarkForm> form() const { return on_; }

 private:
  std::optional<MarkForm> on_;
  bool posixUnknown_ = false;
};

// The try itself, on an open handle with DELETE access.
DWORD TryMark(HANDLE h, MarkForm form, bool on);

// Whether the handle says that its file is no longer to be deleted
// (FileStandardInfo.DeletePending): a clear the system took but a filter
// or a redirector undid must not let the file be renamed, for closing the
// handle would delete it under its new name. FALSE with ERROR_DELETE_PENDING
// where it is still to go, or with the query's error.
BOOL NotDeletePending(HANDLE h);

}  // namespace os::win32
