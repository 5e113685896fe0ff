#include <windows.h>

#include <bcrypt.h>

#include <array>
#include <cstdint>
#include <cwchar>
#include <string>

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

HANDLE OpenForRead(const std::wstring& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// A fresh, unpredictable name beside the destination, created with
// CREATE_NEW so that nobody can have put a file there beforehand.
HANDLE CreateTemp(const std::wstring& destination, std::wstring& tempPath, const FaultHook& fault) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random.data(), static_cast<ULONG>(random.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return INVALID_HANDLE_VALUE;
    }
    wchar_t suffix[32];
    std::swprintf(suffix, 32, L".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0], random[1], random[2],
                  random[3], random[4], random[5], random[6], random[7]);
    tempPath = destination + suffix;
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

}  // namespace

bool CopyFileReplacing(const std::string& source, const std::string& destination, const FaultHook& fault) {
  const std::wstring from = Widen(source);
  const std::wstring to = Widen(destination);

  Handle in(Step(fault, CopyStep::OpenSource, INVALID_HANDLE_VALUE, [&] { return OpenForRead(from); }));
  BY_HANDLE_FILE_INFORMATION fromInfo{};
  // Only a file on disk: a device such as NUL would copy as an empty file.
  if (!in || GetFileType(in.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(in.get(), &fromInfo) ||
      (fromInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }

  if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
    // Query rights only: a destination locked by another program can still
    // be compared, and the replace step reports the lock.
    Handle out(Step(fault, CopyStep::OpenDestination, INVALID_HANDLE_VALUE, [&] {
      return CreateFileW(to.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    }));
    BY_HANDLE_FILE_INFORMATION toInfo{};
    if (!out || !GetFileInformationByHandle(out.get(), &toInfo) || SameFile(fromInfo, toInfo)) return false;
  }

  std::wstring tempPath;
  if (!Handle(CreateTemp(to, tempPath, fault))) return false;
  TempName pending{tempPath};  // declared before `temp`: closed, then deleted

  // The system's own copy picks the fastest way (large unbuffered transfers,
  // a copy on the server for network shares) and keeps the times. It writes
  // over the placeholder just created, so the name stays ours.
  bool ok = Step(fault, CopyStep::SystemCopy, FALSE,
                 [&] { return CopyFileExW(from.c_str(), tempPath.c_str(), nullptr, nullptr, nullptr, 0); });
  // A read-only source gives a read-only copy, which could not be flushed
  // now nor replaced by the next backup.
  const DWORD attributes = GetFileAttributesW(tempPath.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
    SetFileAttributesW(tempPath.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  }
  Handle temp(ok ? Step(fault, CopyStep::ReopenTemp, INVALID_HANDLE_VALUE,
                        [&] {
                          return CreateFileW(tempPath.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr);
                        })
                 : INVALID_HANDLE_VALUE);
  ok = ok && temp && Step(fault, CopyStep::Flush, FALSE, [&] { return FlushFileBuffers(temp.get()); });
  ok = Step(fault, CopyStep::CloseTemp, FALSE, [&] { return temp.Close(); }) && ok;
  ok = ok && Step(fault, CopyStep::Replace, FALSE, [&] {
         return MoveFileExW(tempPath.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
       });
  if (!ok) return false;  // temp is closed, then pending removes the file
  pending.path.clear();
  return true;
}

}  // namespace os
