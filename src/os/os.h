#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>

// The OS layer's public header: the few services the program needs from the
// operating system, the copy engine's API among them (its internal steps are
// in copy_file.h and volume.h). Paths are UTF-8 texts; each OS has one
// implementation folder (win32/, posix/).
namespace os {

// Full path of the running program's file, as the system reports it for the
// running module (not derived from the current directory or argv).
std::string ModulePath();

// The calls the copy engine makes, in order. A test can make any one of them
// fail to prove that the destination survives.
enum class CopyStep {
  OpenSource,
  LeaseSource,      // POSIX only: a read lease, refused while anyone has it open for writing
  OpenDestination,  // only to compare identities when a destination exists
  RemoveLeftover,   // a temporary file that a killed copy left beside the destination
  CheckRoom,        // the destination's disk asked for its free space and largest file
  CreateTemp,
  LockTemp,         // POSIX only: held until the rename, so no cleanup takes it
  SystemCopy,       // POSIX only: copy_file_range (refusal falls back to Read and Write)
  Read,
  Write,
  SetTimes,
  KeepPermissions,  // only when a destination exists: its mode or access rules
  Flush,
  ReadBack,         // the new file read back from the disk and compared with the source
  CheckSource,      // the source's identity again: a write meanwhile tore the copy
  LockDestination,  // a live file replaced must not be open in another program
  UnmarkTemp,       // Windows only: the delete mark lifted, and the handle asked that it went (the rename, a call retried)
  MarkTemp,         // Windows only: the mark set again after a call made without it
  Replace,
  FlushRename,      // Windows only: makes the rename itself durable
  CloseTemp,
  SyncFolder,       // POSIX only: makes the rename itself durable
  RemoveTemp,       // Windows only: the temporary deleted by its name, where its own handle could not do it
  KeepOld,          // only with a name to keep it under: the file to be replaced linked, or copied, beside it
  MoveToTrash,      // os::MoveToTrash only: the file moved into the user's bin
};

// The copy's temporary file as the engine holds it open: its HANDLE on
// Windows, its descriptor on POSIX; kNoFile while there is none.
using NativeFile = std::intptr_t;
constexpr NativeFile kNoFile = -1;

// Asked before each call: 0 lets it go ahead, an OS error code (errno, or a
// Win32 error) has it reported as failed with that. A hook that takes a
// NativeFile as well is lent the temporary, for a test that changes it
// behind the engine's back: on Windows no other open may reach a file
// marked for deletion.
class FaultHook {
 public:
  FaultHook() = default;
  template <class Hook, class = std::enable_if_t<!std::is_same_v<std::decay_t<Hook>, FaultHook>>>
  FaultHook(Hook hook) : call_(Adapt(std::move(hook))) {}
  explicit operator bool() const { return static_cast<bool>(call_); }
  int operator()(CopyStep step, NativeFile temporary = kNoFile) const { return call_(step, temporary); }

 private:
  template <class Hook>
  static std::function<int(CopyStep, NativeFile)> Adapt(Hook hook) {
    if constexpr (std::is_invocable_v<Hook&, CopyStep, NativeFile>) {
      return hook;
    } else {
      return [hook = std::move(hook)](CopyStep step, NativeFile) mutable -> int { return hook(step); };
    }
  }
  std::function<int(CopyStep, NativeFile)> call_;
};

// What the copy is doing when it reports: writing the new file, then
// reading it back from the disk to compare it with the source; Waiting while
// another program holds the live file for a moment (the amounts are those
// shown last); Replaced once, when the new file has taken the old one's
// place: from there on a cancel can no longer act, and what the report
// returns is not heard.
enum class CopyPhase { Writing, Verifying, Waiting, Replaced };

// Bytes of the phase done so far and the whole size; returning false stops
// the copy. On Windows, while a write, a read or a flush takes long, it is
// also asked from another thread of the engine's, never at the same time as
// from the copy's own.
using Progress = std::function<bool(std::uint64_t done, std::uint64_t total, CopyPhase phase)>;

// Why the engine refused or gave up, where no system call failed.
enum class Refusal {
  None,
  NotRegularFile,  // a folder, a device, a pipe
  SameFile,        // source and destination are one file
  SourceChanged,   // something wrote to the source while it was copied
  Cancelled,       // the progress callback asked to stop
  InUse,           // another program has the file open (for writing)
  ReadBackMismatch,  // the new file, read back from the disk, differs from the source
  NoRoom,            // the destination's disk has less free space than the new file needs
  TooLarge,          // the destination's file system cannot hold a file that large
  ReadOnly,          // Windows: the file to be replaced has the read-only attribute
};

// What a copy came to. On failure: the step it stopped at and either the
// system's error code there (errno, or a Win32 error) or the engine's refusal.
struct CopyResult {
  bool ok = false;
  CopyStep step = CopyStep::OpenSource;
  int error = 0;
  Refusal refusal = Refusal::None;
  // The rename has put the new file in place; only a step after it failed,
  // so its durability could not be confirmed.
  bool replaced = false;
  // NoRoom: the bytes the new file needs and those free; TooLarge: its
  // size and the largest file the file system can hold.
  std::uint64_t needed = 0, available = 0;
  // With keepAs, after a copy that put the new file in place: the full path
  // (UTF-8) under which the file it replaced is kept whole, in the
  // destination's folder; empty where there was nothing to keep (no file at
  // the destination). Set only when ok or replaced.
  std::string kept{};
  explicit operator bool() const { return ok; }
};

// What the destination is to the user. A backup that is a symbolic link is
// replaced by the new file in the link's place (the file it points to is
// not touched); the live database is followed into its target (a dangling
// link is refused) and must not be open in another program when replaced.
enum class Destination { Backup, Live };

// Copies source over destination so that the destination is at every moment
// either its old content or the complete new one: the data goes into a new,
// exclusively created temporary file beside the destination, is flushed to
// disk and then atomically renamed over it. The new file keeps the
// permissions of the one it replaces. Any failure removes the temporary file
// and leaves the destination untouched. The source must not change while it
// is copied: a copy of a file that was written meanwhile is refused. A
// destination that is the source file itself (same file identity) is
// refused. Temporary files of killed copies beside the destination are
// removed first. `ok` only when the new content is complete and on disk.
// keepAs: a bare file name (no folder). Where non-empty and the destination
// exists, the file the copy replaces is kept whole under that name beside it
// (a hard link where the volume has them, else a copy, whose room is checked
// with the new file's before the first byte), made before the swap and
// removed again on any failure or cancel before it. A name already taken is
// never overwritten: the engine picks the next free one ("NAME (2).mdb", ...)
// and says which in `kept`. The kept file is on the disk before the swap, so
// that after a power cut the old bytes are at the destination or whole under
// the kept name. A kill can leave it beside the untouched destination only in
// the moment between the keep and the swap; a kill while a copy is made
// leaves a temporary of ours, which the next copy's cleanup removes (it never
// takes a kept file).
CopyResult CopyFileReplacing(const std::string& source, const std::string& destination,
                             const FaultHook& fault = {}, const Progress& progress = {},
                             Destination kind = Destination::Backup, const std::string& keepAs = {});

// What kind of trouble a system error code stands for, for the user.
// Aborted: the call was broken off (on Windows, by a cancel of the thread's
// pending I/O). InvalidName: a path the system cannot take as a name.
enum class ErrorKind {
  DiskFull,
  AccessDenied,
  InUse,
  NotFound,
  NameTooLong,
  InvalidName,
  NotRegularFile,
  Aborted,
  Other
};
ErrorKind ClassifyError(int error);
// The system's own description of an error code, in the user's language.
std::string SystemErrorMessage(int error);

}  // namespace os
