// The shell's recycle, silent. The shell deletes for good, without a word,
// what it cannot recycle (a drive without a bin: a stick, a network share;
// under Wine a Trash that refuses): the file goes to it only from a fixed
// drive whose bin answers, and is then looked for at its place.
#include "os/trash.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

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

}  // namespace

bool MoveToTrash(const std::string& path, const FaultHook& fault) {
  const std::wstring full = FullPath(Widen(path));
  const Shell shell;
  if (!shell.query || !shell.operate || full.empty() || !Exists(full) || !HasBin(shell, full)) return false;
  if (fault && fault(CopyStep::MoveToTrash) != 0) return false;
  std::vector<wchar_t> from(full.begin(), full.end());
  from.push_back(L'\0');
  from.push_back(L'\0');  // the list of names ends with an empty one
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.data();
  op.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT | FOF_NOERRORUI;
  return shell.operate(&op) == 0 && !op.fAnyOperationsAborted && !Exists(full);
}

}  // namespace os
