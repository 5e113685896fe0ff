#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/win32/long_path.h"
#include "os/win32/retry.h"
#include "os/win32/text.h"

namespace os {
namespace {

class Handle {
 public:
  explicit Handle(HANDLE h = INVALID_HANDLE_VALUE) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE; }
  BOOL Close() {
    const BOOL r = h_ != INVALID_HANDLE_VALUE ? CloseHandle(h_) : TRUE;
    h_ = INVALID_HANDLE_VALUE;
    return r;
  }

 private:
  HANDLE h_;
};

// A security descriptor the system allocated for us.
class LocalMemory {
 public:
  LocalMemory() = default;
  LocalMemory(const LocalMemory&) = delete;
  LocalMemory& operator=(const LocalMemory&) = delete;
  ~LocalMemory() {
    if (p_) LocalFree(p_);
  }
  PSECURITY_DESCRIPTOR* out() { return &p_; }
  PSECURITY_DESCRIPTOR get() const { return p_; }

 private:
  PSECURITY_DESCRIPTOR p_ = nullptr;
};

// Removes the temporary file unless the rename has taken it, also when the
// copy leaves by an exception.
struct TempName {
  std::wstring path;
  ~TempName() {
    if (path.empty()) return;
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(path.c_str());
  }
};

// The copy so far, and how a failure is told.
struct Outcome {
  CopyResult result;
  CopyResult& Fail(CopyStep step, DWORD error = GetLastError(), Refusal refusal = Refusal::None) {
    result = CopyResult{false, step, static_cast<int>(error), refusal};
    return result;
  }
  // The same, for a part of the copy that answers whether to go on.
  bool Stop(CopyStep step, DWORD error = GetLastError(), Refusal refusal = Refusal::None) {
    Fail(step, error, refusal);
    return false;
  }
};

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

// Shared for reading only: a program that has the file open for writing (or
// mapped writable) makes this open fail with a sharing violation, and none can
// open it for writing while the handle is held.
HANDLE OpenForRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                     nullptr);
}

std::wstring FolderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L"\\/:");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring NameOf(const std::wstring& path) { return path.substr(FolderOf(path).size()); }

// destination + ".<16 hex digits>.tmp": the only names the engine gives its
// temporary files, and the only ones its cleanup touches.
bool IsTempNameOf(const std::wstring& name, const std::wstring& destinationName) {
  constexpr std::size_t kSuffixLength = 1 + 16 + 4;
  if (name.size() != destinationName.size() + kSuffixLength ||
      CompareStringOrdinal(name.c_str(), static_cast<int>(destinationName.size()), destinationName.c_str(),
                           static_cast<int>(destinationName.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  const std::wstring suffix = name.substr(destinationName.size());
  if (suffix.front() != L'.' || suffix.compare(suffix.size() - 4, 4, L".tmp") != 0) return false;
  for (std::size_t i = 1; i <= 16; ++i) {
    const wchar_t c = suffix[i];
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// Temporary files that killed copies left beside the destination. A running
// copy has its own open, and an open file cannot be opened for deletion
// without sharing: a sharing violation means it is in use. Nothing else is
// ever removed. Best effort: what cannot be removed now is tried again next
// time.
void RemoveLeftovers(const std::wstring& destination, const FaultHook& fault) {
  const std::wstring folder = FolderOf(destination);
  const std::wstring destinationName = NameOf(destination);
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((destination + L".*.tmp").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  std::vector<std::wstring> names;
  do {
    if (!(found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
        IsTempNameOf(found.cFileName, destinationName)) {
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
    Step(fault, CopyStep::RemoveLeftover, FALSE,
         [&] { return SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose); });
  }
}

std::wstring RandomTempPath(const std::wstring& destination) {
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
  wchar_t suffix[32];
  std::swprintf(suffix, 32, L".%016llx.tmp", static_cast<unsigned long long>(x));
  return destination + suffix;
}

// A fresh, unpredictable name beside the destination, created with
// CREATE_NEW so that nobody can have put a file there beforehand. Held from
// here until after the rename, so no cleanup can take it and no other
// program can step in between: others may only read and write it (the
// read-back, and what could write the finished file anyway), never delete or
// rename it. Each write goes through to the disk before it returns, so a
// progress report means "on the disk".
HANDLE CreateTemp(const std::wstring& destination, std::wstring& tempPath, bool& keepRules, const FaultHook& fault) {
  const auto create = [&](DWORD extra) {
    return CreateFileW(tempPath.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE | extra,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  };
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempPath = RandomTempPath(destination);
    if (tempPath.empty()) return INVALID_HANDLE_VALUE;
    const HANDLE h = Step(fault, CopyStep::CreateTemp, INVALID_HANDLE_VALUE, [&] {
      if (!keepRules) return create(0);
      // Where we may not set access rules (some network shares), the copy
      // still goes ahead with the folder's.
      const HANDLE withRules = create(WRITE_DAC);
      if (withRules != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return withRules;
      keepRules = false;
      return create(0);
    });
    if (h != INVALID_HANDLE_VALUE) return h;
    if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  tempPath.clear();
  return INVALID_HANDLE_VALUE;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// What changes when anything writes to a file, read by its open handle.
struct Identity {
  LONGLONG size = 0, lastWrite = 0, change = 0;
  bool operator==(const Identity& o) const {
    return size == o.size && lastWrite == o.lastWrite && change == o.change;
  }
};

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

// A destination that is a symbolic link is replaced in the file it points
// to, not by a file in the link's place.
std::wstring ResolvedDestination(const std::wstring& destination) {
  const DWORD attributes = GetFileAttributesW(destination.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return destination;
  Handle target(CreateFileW(destination.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!target) return destination;
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(target.get(), path.data(), static_cast<DWORD>(path.size()),
                                              FILE_NAME_NORMALIZED);
    if (n == 0) return destination;
    if (n < path.size()) return path.substr(0, n);
    path.resize(n);
  }
}

// The destination's access rules and attributes, for the file that replaces it.
struct Permissions {
  LocalMemory descriptor;
  PACL dacl = nullptr;
  bool protectedDacl = false;
  DWORD attributes = 0;
};

constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

void ReadPermissions(HANDLE h, DWORD attributes, Permissions& p) {
  p.attributes = attributes & kKeptAttributes;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &p.dacl, nullptr,
                      p.descriptor.out()) != ERROR_SUCCESS) {
    p.dacl = nullptr;  // rules we may not read, we cannot keep either
    return;
  }
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (GetSecurityDescriptorControl(p.descriptor.get(), &control, &revision)) {
    p.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
  }
}

// The old file's access rules onto the new one. A refusal (a share that
// cannot map them, a file system without them) leaves the folder's rules, as
// a refused WRITE_DAC does: the backup matters more than its rules.
BOOL ApplyAccessRules(HANDLE h, const Permissions& p) {
  if (!p.dacl) return TRUE;
  // Unprotected: the folder's inherited rules come again from the folder,
  // the file's own explicit ones from the old file.
  const SECURITY_INFORMATION what =
      DACL_SECURITY_INFORMATION |
      (p.protectedDacl ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
  const DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, p.dacl, nullptr);
  SetLastError(err);
  return err == ERROR_SUCCESS;
}

bool RulesRefused(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_OWNER:
    case ERROR_INVALID_PRIMARY_GROUP:
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_ACL:
    case ERROR_INVALID_SECURITY_DESCR:
    case ERROR_NONE_MAPPED:
      return true;
    default:
      return false;
  }
}

// The source's last write time, as the system's copy keeps it, and the
// attributes that matter: the replaced file's, or the source's for a new one.
// Never read-only: the file could not be replaced by the next backup.
BOOL SetTimesAndAttributes(HANDLE h, const FILE_BASIC_INFO& source, DWORD attributes) {
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.LastWriteTime = source.LastWriteTime;
  basic.FileAttributes = attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &basic, sizeof basic);
}

// Renames the open temporary over the destination, so that the handle can
// then flush the rename itself. The full path: a bare name would be taken
// relative to the current folder.
BOOL RenameOver(HANDLE h, const std::wstring& destination) {
  const std::size_t bytes = destination.size() * sizeof(wchar_t);
  std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFO) + bytes);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(bytes);
  std::memcpy(info->FileName, destination.c_str(), bytes);
  return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// A file open in another program that does not share deletion cannot be
// replaced, and the rename says only "access denied": an open for deletion
// tells whether that is the reason.
DWORD InUseOrAsIs(const std::wstring& destination, DWORD error) {
  if (error != ERROR_ACCESS_DENIED) return error;
  Handle probe(CreateFileW(destination.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  return !probe && GetLastError() == ERROR_SHARING_VIOLATION ? ERROR_SHARING_VIOLATION : error;
}

// Marked read-only since it was first looked at.
bool IsReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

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

// One read or write: a multiple of any sector size, small enough that a
// cancel or a report comes within a few tens of milliseconds on a slow stick.
constexpr DWORD kChunk = 1 << 20;

// What the copy has open and says as it goes.
struct Copy {
  const FaultHook& fault;
  const Progress& progress;
  HANDLE source;
  HANDLE temp;
  std::uint64_t total;
  bool Report(std::uint64_t done, CopyPhase phase) const { return !progress || progress(done, total, phase); }
};

BOOL ReadChunk(const FaultHook& fault, CopyStep step, HANDLE h, std::uint8_t* into, DWORD size, DWORD& got) {
  got = 0;
  return Step(fault, step, FALSE, [&] { return ReadFile(h, into, size, &got, nullptr); });
}

// The source into the temporary, chunk by chunk, a report after each.
bool WriteData(const Copy& c, std::uint8_t* buffer, Outcome& out) {
  if (!c.Report(0, CopyPhase::Writing)) {
    return out.Stop(CopyStep::Write, 0, Refusal::Cancelled);
  }
  for (std::uint64_t done = 0; done < c.total;) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(kChunk, c.total - done));
    DWORD got = 0;
    if (!ReadChunk(c.fault, CopyStep::Read, c.source, buffer, want, got)) {
      return out.Stop(CopyStep::Read);
    }
    if (got == 0) {  // shorter than it was: changed under us
      return out.Stop(CopyStep::Read, 0, Refusal::SourceChanged);
    }
    DWORD wrote = 0;
    if (!Step(c.fault, CopyStep::Write, FALSE, [&] { return WriteFile(c.temp, buffer, got, &wrote, nullptr); })) {
      return out.Stop(CopyStep::Write);
    }
    if (wrote != got) {
      return out.Stop(CopyStep::Write, ERROR_DISK_FULL);
    }
    done += got;
    if (!c.Report(done, CopyPhase::Writing)) {
      return out.Stop(CopyStep::Write, 0, Refusal::Cancelled);
    }
  }
  return true;
}

// The temporary read back past the system's cache, through a handle of its
// own on the same file, and compared with the source chunk by chunk. Reads
// without the cache take whole sectors at sector offsets: every read asks for
// a whole chunk, and the file's end gives the tail.
bool ReadBack(const Copy& c, std::uint8_t* expected, std::uint8_t* found, Outcome& out) {
  Handle device(Step(c.fault, CopyStep::ReadBack, INVALID_HANDLE_VALUE, [&] {
    return ReOpenFile(c.temp, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN);
  }));
  LARGE_INTEGER start{};
  if (!device) {
    return out.Stop(CopyStep::ReadBack);
  }
  if (!SetFilePointerEx(c.source, start, nullptr, FILE_BEGIN)) {
    return out.Stop(CopyStep::Read);
  }
  if (!c.Report(0, CopyPhase::Verifying)) {
    return out.Stop(CopyStep::ReadBack, 0, Refusal::Cancelled);
  }
  for (std::uint64_t done = 0; done < c.total;) {
    const DWORD want = static_cast<DWORD>(std::min<std::uint64_t>(kChunk, c.total - done));
    DWORD fromSource = 0, fromDisk = 0;
    if (!ReadChunk(c.fault, CopyStep::Read, c.source, expected, want, fromSource)) {
      return out.Stop(CopyStep::Read);
    }
    if (!ReadChunk(c.fault, CopyStep::ReadBack, device.get(), found, kChunk, fromDisk)) {
      return out.Stop(CopyStep::ReadBack);
    }
    if (fromSource != want) {
      return out.Stop(CopyStep::Read, 0, Refusal::SourceChanged);
    }
    if (fromDisk != want || std::memcmp(expected, found, want) != 0) {
      return out.Stop(CopyStep::ReadBack, 0, Refusal::ReadBackMismatch);
    }
    done += want;
    if (!c.Report(done, CopyPhase::Verifying)) {
      return out.Stop(CopyStep::ReadBack, 0, Refusal::Cancelled);
    }
  }
  return true;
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

// A rename in the same folder is not on disk by itself: flushing the renamed
// file's handle writes its metadata, the new name included.
CopyResult& MakeDurable(Handle& temp, const FaultHook& fault, Outcome& out) {
  if (!Step(fault, CopyStep::FlushRename, FALSE, [&] { return FlushFileBuffers(temp.get()); })) {
    out.Fail(CopyStep::FlushRename).replaced = true;
    return out.result;
  }
  if (!Step(fault, CopyStep::CloseTemp, FALSE, [&] { return temp.Close(); })) {
    out.Fail(CopyStep::CloseTemp).replaced = true;
    return out.result;
  }
  out.result = CopyResult{true, CopyStep::CloseTemp, 0, Refusal::None};
  return out.result;
}

}  // namespace

CopyResult CopyFileReplacing(const std::string& source, const std::string& target, const FaultHook& fault,
                             const Progress& progress, Destination) {
  Outcome out;
  const std::wstring from = SystemPath(Widen(source));

  Handle in(Step(fault, CopyStep::OpenSource, INVALID_HANDLE_VALUE, [&] { return OpenForRead(from); }));
  if (!in) {
    // A folder cannot be opened as a file: say what it is, not "denied".
    const DWORD err = GetLastError();
    const DWORD attributes = GetFileAttributesW(from.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return out.Fail(CopyStep::OpenSource, 0, Refusal::NotRegularFile);
    }
    return out.Fail(CopyStep::OpenSource, err);
  }
  BY_HANDLE_FILE_INFORMATION fromInfo{};
  FILE_BASIC_INFO fromBasic{};
  Identity before;
  // Only a file on disk: a device such as NUL would copy as an empty file.
  if (GetFileType(in.get()) != FILE_TYPE_DISK) return out.Fail(CopyStep::OpenSource, 0, Refusal::NotRegularFile);
  if (!GetFileInformationByHandle(in.get(), &fromInfo) || !ReadIdentity(in.get(), before) ||
      !GetFileInformationByHandleEx(in.get(), FileBasicInfo, &fromBasic, sizeof fromBasic)) {
    return out.Fail(CopyStep::OpenSource);
  }
  if (fromInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return out.Fail(CopyStep::OpenSource, 0, Refusal::NotRegularFile);
  }

  const std::wstring to = ResolvedDestination(SystemPath(Widen(target)));
  Permissions kept;
  kept.attributes = fromInfo.dwFileAttributes & kKeptAttributes;
  bool replacing = false;
  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Reading its access rules needs no more than that; a destination locked
    // by another program can still be compared, and its lock is told later.
    const auto open = [&](DWORD access) {
      return CreateFileW(to.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    Handle existing(Step(fault, CopyStep::OpenDestination, INVALID_HANDLE_VALUE, [&] {
      const HANDLE h = open(READ_CONTROL);
      return h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED ? h : open(0);
    }));
    BY_HANDLE_FILE_INFORMATION toInfo{};
    if (!existing || !GetFileInformationByHandle(existing.get(), &toInfo)) return out.Fail(CopyStep::OpenDestination);
    if (SameFile(fromInfo, toInfo)) return out.Fail(CopyStep::OpenDestination, 0, Refusal::SameFile);
    if (toInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      return out.Fail(CopyStep::OpenDestination, 0, Refusal::NotRegularFile);
    }
    // The rename could not replace it (nor could the system's own copy):
    // said before the copy, and as what it is, not as a read-only folder.
    if (toInfo.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      return out.Fail(CopyStep::OpenDestination, ERROR_ACCESS_DENIED, Refusal::ReadOnly);
    }
    ReadPermissions(existing.get(), toInfo.dwFileAttributes, kept);
    replacing = true;
  }

  RemoveLeftovers(to, fault);

  TempName pending;  // declared before `temp`: closed, then deleted
  bool keepRules = kept.dacl != nullptr;
  Handle temp(CreateTemp(to, pending.path, keepRules, fault));
  if (!temp) return out.Fail(CopyStep::CreateTemp);
  if (!keepRules) kept.dacl = nullptr;

  // Only the file's data: no other stream of the source (a downloaded
  // backup's Zone.Identifier) comes onto the live database.
  const AlignedBuffer buffers(2 * kChunk);
  if (!buffers.get()) return out.Fail(CopyStep::Write);
  const Copy copy{fault, progress, in.get(), temp.get(), static_cast<std::uint64_t>(before.size)};
  if (!WriteData(copy, buffers.get(), out)) return out.result;

  if (!Step(fault, CopyStep::SetTimes, FALSE,
            [&] { return SetTimesAndAttributes(temp.get(), fromBasic, kept.attributes); })) {
    return out.Fail(CopyStep::SetTimes);
  }
  if (replacing && !Step(fault, CopyStep::KeepPermissions, FALSE, [&] { return ApplyAccessRules(temp.get(), kept); }) &&
      !RulesRefused(GetLastError())) {
    return out.Fail(CopyStep::KeepPermissions);
  }
  if (!Step(fault, CopyStep::Flush, FALSE, [&] { return FlushFileBuffers(temp.get()); })) {
    return out.Fail(CopyStep::Flush);
  }

  if (!ReadBack(copy, buffers.get(), buffers.get() + kChunk, out)) return out.result;

  // The same file still, unwritten: otherwise the copy holds pages of
  // different moments. No program could open it for writing meanwhile; this
  // is the second line, for what the sharing does not cover.
  Identity after;
  if (!Step(fault, CopyStep::CheckSource, FALSE, [&] { return ReadIdentity(in.get(), after); })) {
    return out.Fail(CopyStep::CheckSource);
  }
  if (!(after == before)) return out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);

  // A moment's hold by a scanner or the indexer passes; 取消 is still heard.
  const auto goOn = [&] { return copy.Report(copy.total, CopyPhase::Verifying); };
  if (replacing &&
      !RetryWhileHeld(
          [&] { return Step(fault, CopyStep::LockDestination, FALSE, [&] { return NobodyElseHasOpen(to); }); }, goOn)) {
    const DWORD err = GetLastError();
    if (!goOn()) return out.Fail(CopyStep::LockDestination, 0, Refusal::Cancelled);
    if (err == ERROR_SHARING_VIOLATION) return out.Fail(CopyStep::LockDestination, err, Refusal::InUse);
    return out.Fail(CopyStep::LockDestination, err);
  }
  // The last moment a cancel can still leave everything as it was.
  if (!goOn()) return out.Fail(CopyStep::Replace, 0, Refusal::Cancelled);
  if (!RetryWhileHeld([&] { return Step(fault, CopyStep::Replace, FALSE, [&] { return RenameOver(temp.get(), to); }); },
                      goOn)) {
    const DWORD err = GetLastError();
    if (!goOn()) return out.Fail(CopyStep::Replace, 0, Refusal::Cancelled);
    if (err == ERROR_ACCESS_DENIED && IsReadOnly(to)) return out.Fail(CopyStep::Replace, err, Refusal::ReadOnly);
    return out.Fail(CopyStep::Replace, InUseOrAsIs(to, err));
  }
  pending.path.clear();
  // From here the destination is the new file; a failure only leaves its
  // durability unconfirmed, even memory that ran out.
  try {
    return MakeDurable(temp, fault, out);
  } catch (const std::bad_alloc&) {
    out.Fail(CopyStep::CloseTemp, ERROR_NOT_ENOUGH_MEMORY).replaced = true;
    return out.result;
  }
}

}  // namespace os
