#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "os/os.h"

// The copy engine's internal header: the one order of its steps
// (copy_file.cpp) over each system's primitives (posix/, win32/). The public
// copy API is os.h. Each primitive is named after the CopyStep it reports
// (the names the reliability report uses); one that reports several says so
// in its name and lists them. It returns false once it has told the failure
// in the outcome, and a step a system does not need is a no-op that goes on.
namespace os::copy {

// The system's error code of the call that failed last (errno, or a Win32
// error), and the one for memory that ran out.
int LastError();
extern const int kOutOfMemory;
// The step after which nothing is left to do: where a failure past the
// rename is told when nothing else is known.
extern const CopyStep kLastStep;

// The copy so far, and how a failure is told.
struct Outcome {
  CopyResult result;
  bool Fail(CopyStep step, int error, Refusal refusal = Refusal::None) {
    result = CopyResult{false, step, error, refusal, false};
    return false;
  }
  bool Fail(CopyStep step) { return Fail(step, LastError()); }
  bool Refuse(CopyStep step, Refusal refusal) { return Fail(step, 0, refusal); }
  // Past the rename: the new file is in place, its durability unconfirmed.
  bool FailReplaced(CopyStep step, int error) {
    result = CopyResult{false, step, error, Refusal::None, true};
    return false;
  }
  bool FailReplaced(CopyStep step) { return FailReplaced(step, LastError()); }
  bool Succeed(CopyStep last) {
    result = CopyResult{true, last, 0, Refusal::None, false};
    return true;
  }
};

// ---- Written once, for both systems ------------------------------------------

// destination + ".<16 hex digits>.tmp": the only names the engine gives its
// temporary files, and the only ones its cleanup touches.
constexpr std::size_t kTempSuffixLength = 1 + 16 + 4;
std::string TempSuffix(const std::array<std::uint8_t, 8>& random);

// Whether `name` is a temporary of ours beside the file named
// `destinationName` (a leftover, if nobody holds it); `sameName` compares the
// names as the file system does.
bool IsTempNameOf(const std::string& name, const std::string& destinationName,
                  bool (*sameName)(const std::string&, const std::string&));
bool IsTempNameOf(const std::wstring& name, const std::wstring& destinationName,
                  bool (*sameName)(const std::wstring&, const std::wstring&));

// Tries fresh temporary names until `make` has made one: it is given each
// name's suffix (TempSuffix of RandomBytes) and returns true once made. A name
// that is taken (NameTaken of the error) is tried again under another, up to
// kNameTries in all; any other failure, or no random bytes, ends the tries:
// false, the system's error as the last try left it.
constexpr int kNameTries = 16;
bool TryFreshNames(const std::function<bool(const std::string& suffix)>& make);

// What the read-back found in a block of `want` bytes asked of both the new
// file (`fromDisk` came) and the source (`fromSource` came): the same; fewer
// bytes of the source (it has shrunk); or a difference.
enum class Found { Same, SourceShort, Differs };
Found CompareBlock(const void* disk, std::size_t fromDisk, const void* source, std::size_t fromSource,
                   std::size_t want);
// The read-back's verdict on a block that was not the same: the source's own
// change (`sourceChanged`) is told as that, at `changedAt`; anything else is
// a mismatch, the disk not having what was written. Returns false.
bool ReadBackDiffers(bool sourceChanged, CopyStep changedAt, Outcome& out);

// The names a file replaced is kept under, tried in turn: keepAs itself
// (n = 1), then "NAME (2).EXT", "NAME (3).EXT" and so on, up to kKeptNames.
constexpr int kKeptNames = 100;
std::string KeptName(const std::string& keepAs, int n);
// keepAs in letters, digits, '.', '_' and '-' only, for a file system that
// refuses the name itself (a FAT driver without spaces or Chinese).
std::string PlainName(const std::string& keepAs);

// The folder part of a path, its last separator included ("" when there is
// none), and the name after it.
template <class String>
String FolderOf(const String& path, const typename String::value_type* separators) {
  const auto at = path.find_last_of(separators);
  return at == String::npos ? String() : path.substr(0, at + 1);
}
template <class String>
String NameOf(const String& path, const typename String::value_type* separators) {
  return path.substr(FolderOf(path, separators).size());
}

// How much to write before the next report: about a quarter of a second of
// what the device has shown it takes, so that on a slow stick the bar leads
// the device by little and a cancel is answered soon, while a fast disk
// keeps large chunks. Told after each chunk how many bytes reached the disk
// in how long.
class ChunkSizer {
 public:
  static constexpr std::size_t kMin = std::size_t{1} << 20;
  static constexpr std::size_t kMax = std::size_t{64} << 20;
  static constexpr std::chrono::milliseconds kAim{250};

  std::size_t Next() const { return next_; }
  void Took(std::uint64_t bytes, std::chrono::steady_clock::duration took);

 private:
  std::size_t next_ = kMin;
};

// ---- Each system's primitives, in the order the copy takes them -----------------

// What one copy holds: its files' handles, what it learnt of them, the
// fault hook. Each system's own.
struct Files;
struct FilesDeleter {
  void operator()(Files* files) const;
};
using FilesPtr = std::unique_ptr<Files, FilesDeleter>;
// The user's 取消, asked again while a step waits on something other than
// the disk (a look into other processes, a file held for a moment): false
// to stop. `whileHeld` asks the same, the user told that the copy waits for
// another program to let go of the live file.
using StillWanted = std::function<bool()>;
FilesPtr NewFiles(const FaultHook& fault, Destination kind, StillWanted stillWanted, StillWanted whileHeld);
// What each system's Files starts with: what this copy was asked to do.
// `fault` is the caller's hook, lent at each call the temporary that `lend`
// names (each system's NewFiles sets it; kNoFile while there is none).
struct Asked {
  Asked(const FaultHook& hook, Destination destination, StillWanted wanted, StillWanted held)
      : fault(Lending(hook, lend)), kind(destination), stillWanted(std::move(wanted)), whileHeld(std::move(held)) {}
  Asked(const Asked&) = delete;
  Asked& operator=(const Asked&) = delete;
  std::function<NativeFile()> lend;
  const FaultHook fault;
  Destination kind;
  StillWanted stillWanted;
  StillWanted whileHeld;

 private:
  static FaultHook Lending(const FaultHook& hook, const std::function<NativeFile()>& lend) {
    if (!hook) return {};
    return [&hook, &lend](CopyStep step, NativeFile) { return hook(step, lend ? lend() : kNoFile); };
  }
};

// Eight bytes that no other copy can foresee, for a temporary's name; false
// when the system gives none.
bool RandomBytes(std::array<std::uint8_t, 8>& bytes);
// Whether a system error says that the name is taken already.
bool NameTaken(int error);

// Opens the source, refuses what is not a regular file and notes its size
// and identity. Reports OpenSource.
bool OpenSource(Files& f, const std::string& source, std::uint64_t& size, Outcome& out);
// Keeps writers off the source while it is copied, or refuses if one has it.
// Reports LeaseSource.
bool LeaseSource(Files& f, Outcome& out);
// The path the new file goes to: `target`, or with `followLink` the file a
// link there leads to (a link that leads nowhere refused). Reports
// OpenDestination, whose first half it is.
bool ResolveDestination(Files& f, const std::string& target, bool followLink, Outcome& out);
// What has that name now: the source itself is refused; a regular file's
// attributes are noted for the new one (`replacing`). Reports
// OpenDestination.
bool OpenDestination(Files& f, bool& replacing, Outcome& out);
// The live file looked at before the first byte, as LockDestination looks
// at it: one that another program has open is refused at once, not after the
// whole copy. Nothing is held afterwards. Reports LockDestination.
bool ProbeLockDestination(Files& f, Outcome& out);
// Temporaries of killed copies beside the destination; best effort: the
// hook's RemoveLeftover (and LockTemp on POSIX) are never told as failures.
void RemoveLeftovers(Files& f);
// The folder the new file goes to, for asking its disk for room.
std::string DestinationFolder(const Files& f);
// The temporary, made and held so that no cleanup takes it. Reports
// CreateTemp and LockTemp (POSIX; on Windows its sharing holds it).
bool CreateAndLockTemp(Files& f, Outcome& out);
// The new file's size, set before its first write, where the file system
// keeps what was written apart from the size (KeepsValidDataLength).
// Reports Write: a full disk here is the writing's.
bool WriteSize(Files& f, Outcome& out);

// What the data's writing has come to: bytes written, bytes known to be on
// the disk, and whether the source has ended.
struct Written {
  std::uint64_t done = 0;
  std::uint64_t onDisk = 0;
  bool end = false;
  CopyStep step = CopyStep::Write;  // the step that writes, for a cancel
};
// Up to `size` more bytes of the source into the temporary, on their way to
// the disk. Reports SystemCopy (POSIX), Read and Write.
bool ReadAndWriteChunk(Files& f, std::size_t size, Written& w, Outcome& out);
// Whether a program has opened the source for writing since it was guarded.
bool SourceWritten(Files& f);

// Each reports the step of its name.
bool SetTimes(Files& f, Outcome& out);
bool KeepPermissions(Files& f, Outcome& out);
bool Flush(Files& f, Outcome& out);

// The report after each block of the read-back; false stops it, the
// outcome told.
using Watch = std::function<bool(std::uint64_t done, std::uint64_t total)>;
// The new file read back from the disk and compared with the source, the
// watch told after each block (and where a system can, at its start).
// Reports ReadBack, Read (the source read again) or CheckSource (it changed).
bool ReadBack(Files& f, const Watch& watch, Outcome& out);

// The source is still what was copied. Reports CheckSource.
bool CheckSource(Files& f, Outcome& out);
// Nobody else has the live file open, and nobody may open it until the
// rename. Reports LockDestination.
bool LockDestination(Files& f, Outcome& out);
// After the last report: neither file was opened meanwhile. Reports
// CheckSource (the source) or LockDestination (the live file).
bool NothingOpenedMeanwhile(Files& f, Outcome& out);
// The size of the regular file that the copy replaces, as OpenDestination
// found it.
std::uint64_t ReplacedSize(const Files& f);
// The file that the rename is about to replace, kept whole beside it under
// the first free name of keepAs (KeptName; a name taken is never
// overwritten): a second name of the same file where `links` (the volume has
// them) and the system makes one, else a copy, flushed and only then named.
// Either is on the disk before the rename. Removed again unless the rename
// follows. Reports KeepOld.
bool KeepOld(Files& f, const std::string& keepAs, bool links, Outcome& out);
// Where KeepOld kept it (UTF-8); empty when nothing was kept.
std::string KeptPath(const Files& f);
// The rename over the destination. Reports Replace.
bool Replace(Files& f, Outcome& out);
// The rename made to survive a power cut; tells the outcome either way.
// Reports FlushRename and CloseTemp (Windows), CloseTemp and SyncFolder
// (POSIX), each past the rename (FailReplaced).
bool MakeReplaceDurable(Files& f, Outcome& out);

}  // namespace os::copy
