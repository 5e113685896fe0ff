// The copy's primitives on Windows; their order is in ../copy_file.cpp.
#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "os/win32/files.h"
#include "os/win32/long_path.h"
#include "os/win32/retry.h"
#include "os/win32/text.h"

namespace os::copy {

int LastError() { return static_cast<int>(GetLastError()); }
const int kOutOfMemory = ERROR_NOT_ENOUGH_MEMORY;
const CopyStep kLastStep = CopyStep::CloseTemp;

using win32::ApplyAccessRules;
using win32::NewFileAttributesOf;
using win32::ReadPermissions;
using win32::RulesRefused;
using win32::SetTimesAndAttributes;

namespace {

// Shared for reading only: a program that has the file open for writing (or
// mapped writable) makes this open fail with a sharing violation, and none can
// open it for writing while the handle is held.
HANDLE OpenForRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                     nullptr);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

BOOL ReadIdentity(HANDLE h, Identity& id) {
  FILE_BASIC_INFO basic{};
  FILE_STANDARD_INFO standard{};
  if (!GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ||
      !GetFileInformationByHandleEx(h, FileStandardInfo, &standard, sizeof standard)) {
    return FALSE;
  }
  id = {standard.EndOfFile.QuadPart, basic.LastWriteTime.QuadPart, basic.ChangeTime.QuadPart};
  return TRUE;
}

// Renames the open temporary over the destination, so that the handle can
// then flush the rename itself. The full path: a bare name would be taken
// relative to the current folder.
BOOL RenameOver(HANDLE h, const std::wstring& destination, BOOL replace = TRUE) {
  const std::size_t bytes = destination.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = replace;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, destination.c_str(), bytes);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// A file marked for deletion cannot be renamed, and one still marked would
// go when its handle closes, under the destination's name: renamed only once
// the handle says that the mark is gone; set again when the rename fails.
// Reports UnmarkTemp and Replace.
BOOL RenameOver(Temporary& temp, const std::wstring& destination) {
  return temp.WithoutMark(true, CopyStep::Replace, [&] { return RenameOver(temp.get(), destination); });
}

// The file that is about to be replaced, opened for a moment with no sharing
// at all: whatever sharing another program chose, its open makes this fail,
// and a live database in use is not pulled from under that program. Closed
// again before the rename, which needs no more than our own handle.
BOOL NobodyElseHasOpen(const std::wstring& destination) {
  Handle alone(CreateFileW(destination.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return static_cast<bool>(alone);
}

// A file open in another program cannot be replaced (whatever it shares,
// unless the rename has POSIX semantics), and the rename says only "access
// denied": an open that shares nothing tells whether that is the reason.
DWORD InUseOrAsIs(const std::wstring& destination, DWORD error) {
  if (error != ERROR_ACCESS_DENIED) return error;
  return !NobodyElseHasOpen(destination) && GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// Marked read-only since it was first looked at.
bool IsReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

constexpr wchar_t kSeparators[] = L"\\/:";

std::wstring FolderOf(const std::wstring& path) { return copy::FolderOf(path, kSeparators); }
std::wstring NameOf(const std::wstring& path) { return copy::NameOf(path, kSeparators); }

// Names compare as the file system compares them: without regard to case.
bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The file a link leads to, by the path the system gives its handle; empty
// when it leads nowhere.
std::wstring FinalPath(const std::wstring& link) {
  Handle target(CreateFileW(link.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target) return {};
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n =
        GetFinalPathNameByHandleW(target.get(), path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return {};
    if (n < path.size()) return path.substr(0, n);
    path.resize(n);
  }
}

// A link (symbolic link, junction) rather than a file with a reparse point
// of another kind (a deduplicated or cloud file): it names another file.
bool IsLink(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  return GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
         (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag);
}

}  // namespace

bool RandomBytes(std::array<std::uint8_t, 8>& bytes) {
  // No call for random bits: the system's (RtlGenRandom) is forwarded to a
  // DLL that is not a known one, which older systems would look for beside
  // the program. CREATE_NEW is what keeps a planted file out; the clock,
  // process and thread only keep two copies at one moment apart, and a name
  // that is taken costs one more try.
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  std::uint64_t x = static_cast<std::uint64_t>(now.QuadPart) ^ (std::uint64_t{GetCurrentProcessId()} << 40) ^
                    (std::uint64_t{GetCurrentThreadId()} << 20);
  // A 64-bit mix: neighbouring ticks give names that share no digits.
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  x ^= x >> 31;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(x >> (56 - 8 * i));
  return true;
}

bool NameTaken(int error) { return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS; }

void FilesDeleter::operator()(Files* f) const { delete f; }

FilesPtr NewFiles(const FaultHook& fault, Destination kind, StillWanted stillWanted, StillWanted whileHeld) {
  FilesPtr files(new Files(fault, kind, std::move(stillWanted), std::move(whileHeld)));
  files->lend = [f = files.get()] { return reinterpret_cast<NativeFile>(f->temp.get()); };
  return files;
}

// A call broken off for 取消 is that cancel, not a failure of the call.
bool FailData(Files& f, CopyStep step, Outcome& out) {
  const int err = LastError();
  if (err == ERROR_OPERATION_ABORTED && f.breakOff.Cancelled()) return out.Refuse(step, Refusal::Cancelled);
  return out.Fail(step, err);
}

bool OpenSource(Files& f, const std::string& source, std::uint64_t& size, Outcome& out) {
  const std::wstring from = SystemPath(Widen(source));
  f.in.Reset(Step(f.fault, CopyStep::OpenSource, INVALID_HANDLE_VALUE, [&] { return OpenForRead(from); }));
  if (!f.in) {
    // A folder cannot be opened as a file: say what it is, not "denied".
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return out.Refuse(CopyStep::OpenSource, Refusal::NotRegularFile);
    }
    return out.Fail(CopyStep::OpenSource, static_cast<int>(err));
  }
  // Only a file on disk: a device such as NUL would copy as an empty file.
  if (GetFileType(f.in.get()) != FILE_TYPE_DISK) return out.Refuse(CopyStep::OpenSource, Refusal::NotRegularFile);
  if (!GetFileInformationByHandle(f.in.get(), &f.fromInfo) || !ReadIdentity(f.in.get(), f.before) ||
      !GetFileInformationByHandleEx(f.in.get(), FileBasicInfo, &f.fromBasic, sizeof f.fromBasic)) {
    return out.Fail(CopyStep::OpenSource);
  }
  if (f.fromInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return out.Refuse(CopyStep::OpenSource, Refusal::NotRegularFile);
  }
  f.kept.attributes = f.fromInfo.dwFileAttributes;
  size = static_cast<std::uint64_t>(f.before.size);
  return true;
}

// No-op: the source is open sharing reading only, so no program has it open
// for writing (the open was refused otherwise) and none can open it so
// until the copy is done.
bool LeaseSource(Files&, Outcome&) { return true; }

// A link that leads nowhere is refused: a new file in its place would not
// be the database.
bool ResolveDestination(Files& f, const std::string& target, bool followLink, Outcome& out) {
  f.to = SystemPath(Widen(target));
  if (!followLink) return true;
  const DWORD attributes = GetFileAttributesW(f.to.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
  const std::wstring real = FinalPath(f.to);
  if (real.empty()) return out.Fail(CopyStep::OpenDestination);
  f.to = real;
  return true;
}

bool OpenDestination(Files& f, bool& replacing, Outcome& out) {
  // Only "not found" is nothing there: a brief error on a share must not
  // skip the live file's lock and the keeping of its rules.
  if (Step(f.fault, CopyStep::OpenDestination, INVALID_FILE_ATTRIBUTES,
           [&] { return GetFileAttributesW(f.to.c_str()); }) == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || out.Fail(CopyStep::OpenDestination);
  }
  // Reading its access rules needs no more than that; a destination locked
  // by another program can still be compared, and its lock is told later.
  // The name itself, not what a link there leads to.
  const auto open = [&](DWORD access) {
    return CreateFileW(f.to.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  Handle existing(Step(f.fault, CopyStep::OpenDestination, INVALID_HANDLE_VALUE, [&] {
    const HANDLE h = open(READ_CONTROL);
    return h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED ? h : open(0);
  }));
  BY_HANDLE_FILE_INFORMATION toInfo{};
  if (!existing || !GetFileInformationByHandle(existing.get(), &toInfo)) return out.Fail(CopyStep::OpenDestination);
  if (SameFile(f.fromInfo, toInfo)) return out.Refuse(CopyStep::OpenDestination, Refusal::SameFile);
  if (toInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return out.Refuse(CopyStep::OpenDestination, Refusal::NotRegularFile);
  }
  // The rename could not replace it (nor could the system's own copy):
  // said before the copy, and as what it is, not as a read-only folder.
  if (toInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    return out.Fail(CopyStep::OpenDestination, ERROR_ACCESS_DENIED, Refusal::ReadOnly);
  }
  // A link is only replaced: what it leads to is not the file replaced.
  if (IsLink(existing.get())) return true;
  ReadPermissions(existing.get(), toInfo.dwFileAttributes, f.kept);
  f.replacedSize = (std::uint64_t{toInfo.nFileSizeHigh} << 32) | toInfo.nFileSizeLow;
  replacing = true;
  return true;
}

// A running copy has its own open, and an open file cannot be opened for
// deletion without sharing: a sharing violation means it is in use. Nothing
// else is ever removed. Best effort: what cannot be removed now is tried
// again next time.
void RemoveLeftovers(Files& f) {
  const std::wstring folder = FolderOf(f.to);
  const std::wstring destinationName = NameOf(f.to);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((f.to + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        IsTempNameOf(std::wstring(found.cFileName), destinationName, SameName)) {
      names.emplace_back(found.cFileName);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);

  for (const std::wstring& name : names) {
    const std::wstring path = folder + name;
    Handle h(CreateFileW(path.c_str(), DELETE | FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h) continue;
    // A copy killed before it cleared the read-only mark of its copy.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    SetFileInformationByHandle(h.get(), FileBasicInfo, &basic, sizeof basic);
    FILE_DISPOSITION_INFO dispose{TRUE};
    Step(f.fault, CopyStep::RemoveLeftover, FALSE,
         [&] { return SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose); });
  }
}

// A fresh, unpredictable name beside the destination, created with
// CREATE_NEW so that nobody can have put a file there beforehand. Held from
// here until after the rename, so no cleanup can take it and no other
// program can step in between: others may only read and write it (the
// read-back, and what could write the finished file anyway), never delete or
// rename it. Writes go through the system's cache; each chunk is flushed
// (ReadAndWriteChunk), which holds on every system, where write-through is a flag
// that some ignore. The read-back's own handle is opened before the delete
// mark, which refuses any new open of the file.
std::string DestinationFolder(const Files& f) { return Narrow(FolderOf(f.to)); }

bool CreateAndLockTemp(Files& f, Outcome& out) {
  bool keepRules = f.kept.dacl != nullptr;
  const win32::NewFileAttributes attributes = NewFileAttributesOf(f.kept.attributes, f.kept.replaced);
  // Encrypted where the old file was: a refusal fails the copy rather than
  // leave the database in clear beside it.
  const auto create = [&](DWORD extra) {
    return CreateFileW(f.temp.path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | extra,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                       attributes.atCreate | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  };
  const bool made = TryFreshNames([&](const std::string& suffix) {
    f.temp.path = f.to + Widen(suffix);
    f.temp.handle.Reset(Step(f.fault, CopyStep::CreateTemp, INVALID_HANDLE_VALUE, [&] {
      if (!keepRules) return create(0);
      // Where we may not set access rules (some network shares), the copy
      // still goes ahead with the folder's.
      const HANDLE withRules = create(WRITE_DAC);
      if (withRules != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return withRules;
      keepRules = false;
      return create(0);
    }));
    return static_cast<bool>(f.temp);
  });
  if (!made) {
    const int err = LastError();
    f.temp.path.clear();
    return out.Fail(CopyStep::CreateTemp, err);
  }
  if (!keepRules) f.kept.dacl = nullptr;
  // Past the system's cache; its failure is told when the read-back begins.
  f.readBack.Reset(ReOpenFile(f.temp.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN));
  if (!f.readBack) f.readBackError = GetLastError();
  f.temp.Mark();
  // Compressed where the old file was, before its first byte. A refusal
  // (a volume or a share without compression) leaves the copy uncompressed:
  // the data is the same, only the room it takes differs.
  if (attributes.compress) {
    USHORT format = COMPRESSION_FORMAT_DEFAULT;
    DWORD got = 0;
    DeviceIoControl(f.temp.get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &got, nullptr);
  }
  return true;
}

// The whole size before the first write, where the file system keeps how
// far the file was written (not FAT, whose cancel would first fill the rest
// with zeros): the writes then only fill the file, and none of them has to
// change its size and its folder's entry on the disk (on shares one round
// trip each). A full disk says so here, before any data is written.
bool WriteSize(Files& f, Outcome& out) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = f.before.size;
  return OnTemporary(f, [&] {
           return DataStep(f, CopyStep::Write, [&] {
             return SetFileInformationByHandle(f.temp.get(), FileEndOfFileInfo, &end, sizeof end);
           });
         }) ||
         FailData(f, CopyStep::Write, out);
}

// A chunk of the source into the temporary, a piece at a time through the
// cache, then flushed: once it returns, the chunk is on the disk. Chunks are
// whole pieces, so the reads and writes are the same whatever their size.
bool ReadAndWriteChunk(Files& f, std::size_t size, Written& w, Outcome& out) {
  if (!f.buffers) f.buffers = std::make_unique<AlignedBuffer>(2 * kPiece);
  std::uint8_t* buffer = f.buffers->get();
  if (!buffer) return out.Fail(CopyStep::Write);
  const auto total = static_cast<std::uint64_t>(f.before.size);
  const std::uint64_t end = std::min<std::uint64_t>(total, w.done + size);
  while (w.done < end) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(kPiece, end - w.done));
    DWORD got = 0;
    if (!DataStep(f, CopyStep::Read, [&] { return ReadFile(f.in.get(), buffer, want, &got, nullptr); })) {
      return FailData(f, CopyStep::Read, out);
    }
    if (got == 0) return out.Refuse(CopyStep::Read, Refusal::SourceChanged);  // shorter than it was
    DWORD wrote = 0;
    if (!OnTemporary(f, [&] {
          return DataStep(f, CopyStep::Write, [&] { return WriteFile(f.temp.get(), buffer, got, &wrote, nullptr); });
        })) {
      return FailData(f, CopyStep::Write, out);
    }
    if (wrote != got) return out.Fail(CopyStep::Write, ERROR_DISK_FULL);
    w.done += got;
  }
  // Not through the fault hook: how many chunks a copy takes follows the
  // disk's pace, and a test's fault must fall on the same call in every run.
  if (!OnTemporary(f, [&] { return f.breakOff.Breakable([&] { return FlushFileBuffers(f.temp.get()); }); })) {
    return FailData(f, CopyStep::Write, out);
  }
  w.onDisk = w.done;
  w.end = w.done == total;
  w.step = CopyStep::Write;
  return true;
}

// No writer can have come: the source's sharing keeps them out.
bool SourceWritten(Files&) { return false; }

bool SetTimes(Files& f, Outcome& out) {
  const DWORD attributes = NewFileAttributesOf(f.kept.attributes, f.kept.replaced).withTimes;
  return OnTemporary(f, [&] {
           return Step(f.fault, CopyStep::SetTimes, FALSE,
                       [&] { return SetTimesAndAttributes(f.temp.get(), f.fromBasic, attributes); });
         }) ||
         out.Fail(CopyStep::SetTimes);
}

// Through the handle. Should the system open the file again for the rules,
// which the mark refuses, they are set once more without it.
bool KeepPermissions(Files& f, Outcome& out) {
  return OnTemporary(f, [&] {
           return Step(f.fault, CopyStep::KeepPermissions, FALSE, [&] { return ApplyAccessRules(f.temp.get(), f.kept); });
         }) ||
         RulesRefused(GetLastError()) || out.Fail(CopyStep::KeepPermissions);
}

bool Flush(Files& f, Outcome& out) {
  return OnTemporary(f, [&] { return DataStep(f, CopyStep::Flush, [&] { return FlushFileBuffers(f.temp.get()); }); }) ||
         FailData(f, CopyStep::Flush, out);
}

// The same file still, unwritten: otherwise the copy holds pages of
// different moments. No program could open it for writing meanwhile; this
// is the second line, for what the sharing does not cover.
bool CheckSource(Files& f, Outcome& out) {
  Identity after;
  if (!Step(f.fault, CopyStep::CheckSource, FALSE, [&] { return ReadIdentity(f.in.get(), after); })) {
    return out.Fail(CopyStep::CheckSource);
  }
  return after == f.before || out.Refuse(CopyStep::CheckSource, Refusal::SourceChanged);
}

// A moment's hold by a scanner or the indexer passes; 取消 is still heard,
// and the user is told meanwhile that the copy waits.
bool LockDestination(Files& f, Outcome& out) {
  if (RetryWhileHeld(
          [&] { return Step(f.fault, CopyStep::LockDestination, FALSE, [&] { return NobodyElseHasOpen(f.to); }); },
          f.whileHeld)) {
    return true;
  }
  const DWORD err = GetLastError();
  if (!f.stillWanted()) return out.Refuse(CopyStep::LockDestination, Refusal::Cancelled);
  return out.Fail(CopyStep::LockDestination, static_cast<int>(err),
                  err == ERROR_SHARING_VIOLATION ? Refusal::InUse : Refusal::None);
}

// The same look as at the end; it holds nothing either.
bool ProbeLockDestination(Files& f, Outcome& out) { return LockDestination(f, out); }

// No-op: the source's sharing kept writers out to the end, and the live
// file's look (LockDestination) was the last.
bool NothingOpenedMeanwhile(Files&, Outcome&) { return true; }

std::uint64_t ReplacedSize(const Files& f) { return f.replacedSize; }

namespace {

// The path as the user would write it: without the prefix of long paths
// where it is short enough to go without.
std::wstring UserPath(const std::wstring& path) {
  std::wstring plain = path;
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    plain = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    plain = path.substr(4);
  }
  return plain.size() < MAX_PATH ? plain : path;
}

// The refusals of a link that mean no second name can be had here: FAT and
// exFAT, a share or a file system without links, a file with all the links
// it may have.
bool NoLinkHere(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED || error == ERROR_TOO_MANY_LINKS ||
         error == ERROR_INVALID_PARAMETER;
}

// A second name of the file that has the destination's name now: the file
// the rename replaces, its attributes and access rules its own. Tries the
// free names in turn.
BOOL LinkOld(Files& f, const std::string& keepAs) {
  for (int n = 1; n <= kKeptNames; ++n) {
    const std::wstring path = FolderOf(f.to) + Widen(KeptName(keepAs, n));
    if (Step(f.fault, CopyStep::KeepOld, FALSE, [&] { return CreateHardLinkW(path.c_str(), f.to.c_str(), nullptr); })) {
      f.keep.path = path;
      return TRUE;
    }
    if (!NameTaken(LastError())) return FALSE;
  }
  return FALSE;
}

// The link's entry on the disk before the rename: flushing the file writes
// its metadata, its new name included. A file we may not open for writing
// is left to the file system's journal, which keeps the order of the two.
BOOL FlushLink(Files& f) {
  return Step(f.fault, CopyStep::KeepOld, FALSE, [&] {
    Handle kept(CreateFileW(f.keep.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr));
    if (!kept) return GetLastError() == ERROR_ACCESS_DENIED ? TRUE : FALSE;
    return FlushFileBuffers(kept.get());
  });
}

DWORD CALLBACK KeepCopying(LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD, HANDLE, HANDLE,
                           LPVOID wanted) {
  return (*static_cast<const StillWanted*>(wanted))() ? PROGRESS_CONTINUE : PROGRESS_CANCEL;
}

// Where the volume has no links: the old file copied by the system into a
// temporary of ours beside it (a kill leaves it to the next copy's
// cleanup), flushed, then named by its handle, never over a name that is
// taken, and flushed again for the name. 取消 is heard while it copies.
bool CopyOld(Files& f, const std::string& keepAs, Outcome& out) {
  Keeping temp;
  const bool copied = TryFreshNames([&](const std::string& suffix) {
    const std::wstring path = f.to + Widen(suffix);
    if (Step(f.fault, CopyStep::KeepOld, FALSE, [&] {
          return CopyFileExW(f.to.c_str(), path.c_str(), KeepCopying, const_cast<StillWanted*>(&f.stillWanted),
                             nullptr, COPY_FILE_FAIL_IF_EXISTS);
        })) {
      temp.path = path;
      return true;
    }
    const DWORD err = GetLastError();
    if (!NameTaken(static_cast<int>(err))) DeleteFileW(path.c_str());  // what a failed copy left
    SetLastError(err);
    return false;
  });
  if (!copied) {
    if (GetLastError() == ERROR_REQUEST_ABORTED) return out.Refuse(CopyStep::KeepOld, Refusal::Cancelled);
    return out.Fail(CopyStep::KeepOld);
  }
  Handle copy(CreateFileW(temp.path.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                          nullptr));
  if (!copy || !Step(f.fault, CopyStep::KeepOld, FALSE, [&] { return FlushFileBuffers(copy.get()); })) {
    return out.Fail(CopyStep::KeepOld);
  }
  for (int n = 1;; ++n) {
    if (n > kKeptNames) return out.Fail(CopyStep::KeepOld, ERROR_FILE_EXISTS);
    const std::wstring path = FolderOf(f.to) + Widen(KeptName(keepAs, n));
    if (Step(f.fault, CopyStep::KeepOld, FALSE, [&] { return RenameOver(copy.get(), path, FALSE); })) {
      f.keep.path = path;
      temp.path.clear();
      break;
    }
    if (!NameTaken(LastError())) return out.Fail(CopyStep::KeepOld);
  }
  return Step(f.fault, CopyStep::KeepOld, FALSE, [&] { return FlushFileBuffers(copy.get()); }) ||
         out.Fail(CopyStep::KeepOld);
}

}  // namespace

bool KeepOld(Files& f, const std::string& keepAs, bool links, Outcome& out) {
  if (links && !LinkOld(f, keepAs)) {
    if (!NoLinkHere(GetLastError())) return out.Fail(CopyStep::KeepOld);
    links = false;
  }
  if (!links) return CopyOld(f, keepAs, out);
  return FlushLink(f) || out.Fail(CopyStep::KeepOld);
}

std::string KeptPath(const Files& f) { return f.keep.done ? Narrow(UserPath(f.keep.path)) : std::string(); }

bool Replace(Files& f, Outcome& out) {
  if (!RetryWhileHeld(
          [&] { return RenameOver(f.temp, f.to); },
          f.stillWanted)) {
    const DWORD err = GetLastError();
    if (!f.stillWanted()) return out.Refuse(CopyStep::Replace, Refusal::Cancelled);
    if (err == ERROR_ACCESS_DENIED && IsReadOnly(f.to)) {
      return out.Fail(CopyStep::Replace, static_cast<int>(err), Refusal::ReadOnly);
    }
    return out.Fail(CopyStep::Replace, static_cast<int>(InUseOrAsIs(f.to, err)));
  }
  f.temp.renamed = true;
  f.keep.done = true;
  return true;
}

// A rename in the same folder is not on disk by itself: flushing the renamed
// file's handle writes its metadata, the new name included.
bool MakeReplaceDurable(Files& f, Outcome& out) {
  if (!Step(f.fault, CopyStep::FlushRename, FALSE, [&] { return FlushFileBuffers(f.temp.get()); })) {
    return out.FailReplaced(CopyStep::FlushRename);
  }
  if (!Step(f.fault, CopyStep::CloseTemp, FALSE, [&] { return f.temp.handle.Close(); })) {
    return out.FailReplaced(CopyStep::CloseTemp);
  }
  return out.Succeed(CopyStep::CloseTemp);
}

}  // namespace os::copy
