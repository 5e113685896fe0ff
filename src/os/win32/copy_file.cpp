#include <windows.h>

#include <aclapi.h>
#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "os/os.h"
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

// No new sharing restriction: the database program may open the file, for
// writing too, while it is copied.
HANDLE OpenForRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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
  std::array<std::uint8_t, 8> random{};
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return {};
  }
  wchar_t suffix[32];
  std::swprintf(suffix, 32, L".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0], random[1], random[2], random[3],
                random[4], random[5], random[6], random[7]);
  return destination + suffix;
}

// A fresh, unpredictable name beside the destination, created with
// CREATE_NEW so that nobody can have put a file there beforehand.
HANDLE CreateTemp(const std::wstring& destination, std::wstring& tempPath, const FaultHook& fault) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempPath = RandomTempPath(destination);
    if (tempPath.empty()) return INVALID_HANDLE_VALUE;
    const HANDLE h = Step(fault, CopyStep::CreateTemp, INVALID_HANDLE_VALUE, [&] {
      return CreateFileW(tempPath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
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

void ReadPermissions(HANDLE h, DWORD attributes, Permissions& p) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  p.attributes = attributes & kKept;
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

BOOL ApplyPermissions(HANDLE h, const Permissions& p) {
  if (p.dacl) {
    // Unprotected: the folder's inherited rules come again from the folder,
    // the file's own explicit ones from the old file.
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION |
        (p.protectedDacl ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD err = SetSecurityInfo(h, SE_FILE_OBJECT, what, nullptr, nullptr, p.dacl, nullptr);
    if (err != ERROR_SUCCESS) {
      SetLastError(err);
      return FALSE;
    }
  }
  FILE_BASIC_INFO basic{};  // zero times: left as they are
  basic.FileAttributes = p.attributes ? p.attributes : FILE_ATTRIBUTE_NORMAL;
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

struct ProgressContext {
  const Progress* progress;
  bool cancelled = false;
};

DWORD CALLBACK OnProgress(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD,
                          HANDLE, HANDLE, LPVOID data) {
  auto* context = static_cast<ProgressContext*>(data);
  if ((*context->progress)(static_cast<std::uint64_t>(done.QuadPart), static_cast<std::uint64_t>(total.QuadPart),
                          CopyPhase::Writing)) {
    return PROGRESS_CONTINUE;
  }
  context->cancelled = true;
  return PROGRESS_CANCEL;
}

}  // namespace

CopyResult CopyFileReplacing(const std::string& source, const std::string& target, const FaultHook& fault,
                             const Progress& progress, Destination) {
  Outcome out;
  const std::wstring from = Widen(source);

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
  Identity before;
  // Only a file on disk: a device such as NUL would copy as an empty file.
  if (GetFileType(in.get()) != FILE_TYPE_DISK) return out.Fail(CopyStep::OpenSource, 0, Refusal::NotRegularFile);
  if (!GetFileInformationByHandle(in.get(), &fromInfo) || !ReadIdentity(in.get(), before)) {
    return out.Fail(CopyStep::OpenSource);
  }
  if (fromInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return out.Fail(CopyStep::OpenSource, 0, Refusal::NotRegularFile);
  }

  const std::wstring to = ResolvedDestination(Widen(target));
  Permissions kept;
  bool replacing = false;
  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Reading its access rules needs no more than that; a destination locked
    // by another program can still be compared, and the rename reports the lock.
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
    ReadPermissions(existing.get(), toInfo.dwFileAttributes, kept);
    replacing = true;
  }

  RemoveLeftovers(to, fault);

  std::wstring tempPath;
  if (!Handle(CreateTemp(to, tempPath, fault))) return out.Fail(CopyStep::CreateTemp);
  TempName pending{tempPath};  // declared before `temp`: closed, then deleted

  // The system's own copy picks the fastest way (large unbuffered transfers,
  // a copy on the server for network shares) and keeps the times. It writes
  // over the placeholder just created, so the name stays ours.
  // The system copy reports as it goes where it can; these two reports, at
  // its start and its end, are made wherever it cannot.
  const auto total = static_cast<std::uint64_t>(before.size);
  if (progress && !progress(0, total, CopyPhase::Writing)) return out.Fail(CopyStep::SystemCopy, 0, Refusal::Cancelled);
  ProgressContext context{&progress};
  if (!Step(fault, CopyStep::SystemCopy, FALSE, [&] {
        return CopyFileExW(from.c_str(), tempPath.c_str(), progress ? OnProgress : nullptr, &context, nullptr, 0);
      })) {
    if (context.cancelled) return out.Fail(CopyStep::SystemCopy, 0, Refusal::Cancelled);
    return out.Fail(CopyStep::SystemCopy);
  }
  if (progress && !progress(total, total, CopyPhase::Writing)) return out.Fail(CopyStep::SystemCopy, 0, Refusal::Cancelled);
  // A read-only source gives a read-only copy, which could not be flushed
  // now nor replaced by the next backup.
  const DWORD attributes = GetFileAttributesW(tempPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(tempPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  // Held from here until after the rename: no cleanup can take it.
  Handle temp(Step(fault, CopyStep::ReopenTemp, INVALID_HANDLE_VALUE, [&] {
    const auto reopen = [&](DWORD extra) {
      return CreateFileW(tempPath.c_str(), GENERIC_WRITE | DELETE | extra, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    if (!kept.dacl) return reopen(0);
    // Where we may not set access rules (some network shares), the copy
    // still goes ahead with the folder's.
    const HANDLE h = reopen(WRITE_DAC);
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) return h;
    kept.dacl = nullptr;
    return reopen(0);
  }));
  if (!temp) return out.Fail(CopyStep::ReopenTemp);
  if (replacing && !Step(fault, CopyStep::KeepPermissions, FALSE, [&] { return ApplyPermissions(temp.get(), kept); })) {
    return out.Fail(CopyStep::KeepPermissions);
  }
  if (!Step(fault, CopyStep::Flush, FALSE, [&] { return FlushFileBuffers(temp.get()); })) {
    return out.Fail(CopyStep::Flush);
  }

  // The same file still, unwritten: otherwise the copy holds pages of
  // different moments.
  Identity after;
  if (!Step(fault, CopyStep::CheckSource, FALSE, [&] { return ReadIdentity(in.get(), after); })) {
    return out.Fail(CopyStep::CheckSource);
  }
  if (!(after == before)) return out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);

  if (!Step(fault, CopyStep::Replace, FALSE, [&] { return RenameOver(temp.get(), to); })) {
    return out.Fail(CopyStep::Replace, InUseOrAsIs(to, GetLastError()));
  }
  pending.path.clear();
  // A rename in the same folder is not on disk by itself: flushing the
  // renamed file's handle writes its metadata, the new name included.
  if (!Step(fault, CopyStep::FlushRename, FALSE, [&] { return FlushFileBuffers(temp.get()); })) {
    return out.Fail(CopyStep::FlushRename);
  }
  if (!Step(fault, CopyStep::CloseTemp, FALSE, [&] { return temp.Close(); })) return out.Fail(CopyStep::CloseTemp);
  out.result = CopyResult{true, CopyStep::CloseTemp, 0, Refusal::None};
  return out.result;
}

}  // namespace os
