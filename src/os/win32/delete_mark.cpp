#include "os/win32/delete_mark.h"

namespace os::win32 {
namespace {

constexpr auto kFileDispositionInfoEx = static_cast<FILE_INFO_BY_HANDLE_CLASS>(21);
struct DispositionInfoEx {
  DWORD flags;
};
constexpr DWORD kDispositionDelete = 0x1, kDispositionPosixSemantics = 0x2;

}  // namespace

bool FormUnknown(DWORD error) {
  switch (error) {
    case ERROR_INVALID_PARAMETER:  // Wine, and systems before the class
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
      return true;
    default:
      return false;
  }
}

bool DeleteMark::Set(const MarkAttempt& attempt) {
  if (!posixUnknown_) {
    const DWORD error = attempt(MarkForm::Posix, true);
    if (error == 0) {
      on_ = MarkForm::Posix;
      return true;
    }
    posixUnknown_ = FormUnknown(error);
  }
  if (attempt(MarkForm::Plain, true) == 0) {
    on_ = MarkForm::Plain;
    return true;
  }
  on_.reset();
  return false;
}

bool DeleteMark::Clear(const MarkAttempt& attempt) {
  if (!on_) return true;
  const MarkForm other = *on_ == MarkForm::Posix ? MarkForm::Plain : MarkForm::Posix;
  if (attempt(*on_, false) == 0 || ((other == MarkForm::Plain || !posixUnknown_) && attempt(other, false) == 0)) {
    on_.reset();
    return true;
  }
  return false;
}

DWORD TryMark(HANDLE h, MarkForm form, bool on) {
  BOOL done = FALSE;
  if (form == MarkForm::Posix) {
    DispositionInfoEx ex{on ? kDispositionDelete | kDispositionPosixSemantics : 0};
    done = SetFileInformationByHandle(h, kFileDispositionInfoEx, &ex, sizeof ex);
  } else {
    FILE_DISPOSITION_INFO plain{on};
    done = SetFileInformationByHandle(h, FileDispositionInfo, &plain, sizeof plain);
  }
  return done ? 0 : GetLastError();
}

BOOL NotDeletePending(HANDLE h) {
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) return FALSE;
  if (!standard.DeletePending) return TRUE;
  SetLastError(ERROR_DELETE_PENDING);
  return FALSE;
}

}  // namespace os::win32
