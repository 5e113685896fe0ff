// The shell's recycle, silent. The shell deletes for good, without a word,
// what it cannot recycle (a drive without a bin: a stick, a network share;
// under Wine a Trash that refuses): the file goes to it only from a fixed
// drive whose bin answers, and with a second name of ours beside it while
// it goes. Once it is gone from its place, that name's count of links tells
// whether it lives on in the bin; a file the shell destroyed gets its name
// back from ours.
#include "os/trash.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "os/copy_file.h"
#include "os/win32/handle.h"
#include "os/win32/text.h"

namespace os {
namespace {

// The shell's two calls, from the system's own folder, loaded when first
// needed rather than with the program: its DLL and what it forwards to are
// then never looked for beside the program.
struct Shell {
  using Query = HRESULT(WINAPI*)(LPCWSTR, LPSHQUERYRBINFO);
  using Operate = int(WINAPI*)(LPSHFILEOPSTRUCTW);
  HMODULE dll = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  Query query = dll ? reinterpret_cast<Query>(reinterpret_cast<void*>(GetProcAddress(dll, "SHQueryRecycleBinW"))) : nullptr;
  Operate operate =
      dll ? reinterpret_cast<Operate>(reinterpret_cast<void*>(GetProcAddress(dll, "SHFileOperationW"))) : nullptr;
  Shell() = default;
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;
  ~Shell() {
    if (dll) FreeLibrary(dll);
  }
};

// The full path as the shell takes it: no \\?\ prefix.
std::wstring FullPath(const std::wstring& path) {
  std::wstring plain = path;
  if (plain.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    plain = L"\\\\" + plain.substr(8);
  } else if (plain.rfind(L"\\\\?\\", 0) == 0) {
    plain = plain.substr(4);
  }
  std::wstring full(MAX_PATH, L'\0');
  const DWORD n = GetFullPathNameW(plain.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (n == 0 || n >= full.size()) return {};
  full.resize(n);
  return full;
}

// A drive of fixed disks has a bin the shell recycles into; removable and
// network drives have none.
bool HasBin(const Shell& shell, const std::wstring& path) {
  wchar_t root[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) || GetDriveTypeW(root) != DRIVE_FIXED) return false;
  SHQUERYRBINFO info{};
  info.cbSize = sizeof info;
  return SUCCEEDED(shell.query(root, &info));
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY));
}

// The names the file has, counted through one of them; 0 when unknown.
DWORD Links(const std::wstring& path) {
  win32::Handle h(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  return h && GetFileInformationByHandle(h.get(), &info) ? info.nNumberOfLinks : 0;
}

// A second name of the file beside it, one no cleanup of ours takes; empty
// where the volume has no links (the file is then not handed to the shell).
std::wstring Guard(const std::wstring& path) {
  std::wstring guard;
  if (!copy::TryFreshNames([&](const std::string& suffix) {
        guard = path + Widen(suffix);
        return CreateHardLinkW(guard.c_str(), path.c_str(), nullptr) != FALSE;
      })) {
    return {};
  }
  return guard;
}

}  // namespace

bool MoveToTrash(const std::string& path, const FaultHook& fault) {
  const std::wstring full = FullPath(Widen(path));
  const Shell shell;
  if (!shell.query || !shell.operate || full.empty() || !IsFile(full) || !HasBin(shell, full)) return false;
  if (fault && fault(CopyStep::MoveToTrash) != 0) return false;
  const std::wstring guard = Guard(full);
  if (guard.empty()) return false;
  std::vector<wchar_t> from(full.begin(), full.end());
  from.push_back(L'\0');
  from.push_back(L'\0');  // the list of names ends with an empty one
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.data();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  const bool done = shell.operate(&op) == 0 && !op.fAnyOperationsAborted;
  if (Exists(full)) {
    DeleteFileW(guard.c_str());
    return false;
  }
  // In the bin, the file has our name and its own there.
  if (done && Links(guard) >= 2) {
    DeleteFileW(guard.c_str());
    return true;
  }
  MoveFileExW(guard.c_str(), full.c_str(), MOVEFILE_WRITE_THROUGH);
  return false;
}

}  // namespace os
