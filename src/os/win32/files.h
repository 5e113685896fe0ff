#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "os/copy_file.h"
#include "os/win32/attributes.h"
#include "os/win32/break_off.h"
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

// Marks the open file to be deleted when its handle closes, or clears the mark.
BOOL MarkForDeletion(HANDLE h, bool remove);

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
    if (handle && !marked) marked = MarkForDeletion(handle.get(), true) != FALSE;
    handle.Close();
    if (marked) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    try {
      Step(fault, CopyStep::RemoveTemp, FALSE, [&] { return DeleteFileW(path.c_str()); });
    } catch (...) {
      // Best effort, and nothing may leave a destructor.
    }
  }
  HANDLE get() const { return handle.get(); }
  explicit operator bool() const { return static_cast<bool>(handle); }

  const FaultHook& fault;
  std::wstring path;
  Handle handle;
  bool marked = false;
  bool renamed = false;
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
  Permissions kept;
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

}  // namespace os::copy
