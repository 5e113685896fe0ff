#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/copy_file.h"
#include "os/win32/attributes.h"
#include "os/win32/break_off.h"
#include "os/win32/delete_mark.h"
#include "os/win32/handle.h"

// What the Windows copy engine's parts share (copy_file.cpp, read_back.cpp).
namespace os::copy {

using win32::Handle;
using win32::Permissions;

// Runs one OS call through the fault hook: an injected error stands for the
// call failing with it. `failed` is what the call returns on failure.
template <class Call, class Result>
Result Step(const FaultHook& fault, CopyStep step, Result failed, Call call) {
  if (fault) {
    if (const int err = fault(step)) {
      SetLastError(static_cast<DWORD>(err));
      return failed;
    }
  }
  return call();
}

// The temporary, removed by the system when its handle closes unless the
// rename has taken it: marked for deletion through that handle from its
// creation until just before the rename, so that whatever ends the copy (a
// failure, 取消, an exception, the process killed) leaves nothing. A delete by
// name after the close can be refused (a folder where the user may create
// files but not delete them, a scanner that opened the closed file first):
// only where the mark itself was refused is it tried.
struct Temporary {
  explicit Temporary(const FaultHook& hook) : fault(hook) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  ~Temporary() {
    if (renamed || path.empty()) return;
    if (handle && !mark.on()) Mark();
    handle.Close();
    if (mark.on()) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    try {
      Step(fault, CopyStep::RemoveTemp, FALSE, [&] { return DeleteFileW(path.c_str()); });
    } catch (...) {
      // Best effort, and nothing may leave a destructor.
    }
  }
  HANDLE get() const { return handle.get(); }
  explicit operator bool() const { return static_cast<bool>(handle); }
  bool marked() const { return mark.on(); }

  // The mark, at once after the file is made (within CreateTemp): where
  // even the plain form is refused, the delete by name stays.
  void Mark() {
    mark.Set([&](win32::MarkForm form, bool on) { return win32::TryMark(handle.get(), form, on); });
  }

  // `call` made with the mark lifted: the lift is the clear and the
  // handle's word that it took; the mark is set again (MarkTemp) afterwards,
  // unless the call took and `staysOff` (the rename: the file is then the
  // destination). The fault hook is asked for the lift (UnmarkTemp) and for
  // `step`, the call's own step where the call does not ask itself, before
  // the mark is touched: what it stands for leaves the file marked. FALSE
  // with the lift's error where it did not go and the call was not made,
  // else the call's result, its error kept. Only a kill between the lift and
  // the mark again leaves the temporary.
  template <class Call>
  BOOL WithoutMark(bool staysOff, std::optional<CopyStep> step, Call call) {
    const auto asked = [&](CopyStep s) { return Step(fault, s, FALSE, [] { return TRUE; }); };
    if (!asked(CopyStep::UnmarkTemp) || (step && !asked(*step))) return FALSE;
    const auto attempt = [&](win32::MarkForm form, bool on) { return win32::TryMark(handle.get(), form, on); };
    if (!mark.Clear(attempt) || !win32::NotDeletePending(handle.get())) {
      const DWORD err = GetLastError();
      MarkAgain(attempt);
      SetLastError(err);
      return FALSE;
    }
    const BOOL done = call();
    const DWORD err = GetLastError();
    if (!done || !staysOff) MarkAgain(attempt);
    SetLastError(err);
    return done;
  }

  const FaultHook& fault;
  std::wstring path;
  Handle handle;
  bool renamed = false;

 private:
  void MarkAgain(const win32::MarkAttempt& attempt) {
    Step(fault, CopyStep::MarkTemp, FALSE, [&] { return static_cast<BOOL>(mark.Set(attempt)); });
  }
  win32::DeleteMark mark;
};

// The name the replaced file is kept under, removed again unless the rename
// came: only then does it hold what the destination held.
struct Keeping {
  std::wstring path;
  bool done = false;
  ~Keeping() {
    if (!done && !path.empty()) DeleteFileW(path.c_str());
  }
};

// What changes when anything writes to a file, read by its open handle.
struct Identity {
  LONGLONG size = 0, lastWrite = 0, change = 0;
  bool operator==(const Identity& o) const { return size == o.size && lastWrite == o.lastWrite && change == o.change; }
};

// Page-aligned memory, as reads without the system's cache need: any sector
// size divides the page size or the chunk.
class AlignedBuffer {
 public:
  explicit AlignedBuffer(std::size_t size)
      : p_(static_cast<std::uint8_t*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {}
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer() {
    if (p_) VirtualFree(p_, 0, MEM_RELEASE);
  }
  std::uint8_t* get() const { return p_; }

 private:
  std::uint8_t* p_;
};

// One read or write of the data, and one block of the read-back: a multiple
// of any sector size.
constexpr DWORD kPiece = 1 << 20;

struct Files : Asked {
  using Asked::Asked;
  Handle in;
  BY_HANDLE_FILE_INFORMATION fromInfo{};
  FILE_BASIC_INFO fromBasic{};
  Identity before;
  std::wstring to;
  std::uint64_t replacedSize = 0;
  Permissions kept;
  Keeping keep;
  Temporary temp{fault};
  // The read-back's own handle on the temporary, opened before the delete
  // mark (a file marked so cannot be opened again), closed first.
  Handle readBack;
  DWORD readBackError = 0;
  std::unique_ptr<AlignedBuffer> buffers;  // two pieces: the source's and the disk's
  BreakOff breakOff{stillWanted};          // last: it ends before the cleanup
};

// One of the copy's data or flush calls, through the fault hook, as one that
// 取消 may break off (BreakOff).
template <class Call>
BOOL DataStep(Files& f, CopyStep step, Call call) {
  return f.breakOff.Breakable([&] { return Step(f.fault, step, FALSE, call); });
}

// A call broken off for 取消 is that cancel, not a failure of the call.
bool FailData(Files& f, CopyStep step, Outcome& out);

// A call on the marked temporary (its size, a write, its times, its rules,
// a flush). Some file systems allow a file marked for deletion nothing but
// its close (a filter, a redirector, an SMB server): a refusal as access
// denied or as a pending delete is tried once more without the mark. A
// write tried again writes the same piece at the same place; the read-back
// would see it otherwise.
template <class Call>
BOOL OnTemporary(Files& f, Call call) {
  if (call()) return TRUE;
  const DWORD err = GetLastError();
  if (!f.temp.marked() || (err != ERROR_ACCESS_DENIED && err != ERROR_DELETE_PENDING)) return FALSE;
  bool made = false;
  if (f.temp.WithoutMark(false, std::nullopt, [&] {
        made = true;
        return call();
      })) {
    return TRUE;
  }
  if (!made) SetLastError(err);  // the mark stayed: the first refusal is the answer
  return FALSE;
}

}  // namespace os::copy
