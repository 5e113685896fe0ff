#include "os/holders.h"

#include <windows.h>
// After windows.h, whose types it uses.
#include <restartmanager.h>

#include <algorithm>

#include "os/win32/handle.h"
#include "os/win32/text.h"

namespace os {
namespace {

// The Restart Manager, from the system's folder only, at the time it is
// needed: the file manager asks it the same question.
struct RestartManager {
  using Start = DWORD(WINAPI *)(DWORD *, DWORD, WCHAR *);
  using Register = DWORD(WINAPI *)(DWORD, UINT, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *, UINT, LPCWSTR *);
  using List = DWORD(WINAPI *)(DWORD, UINT *, UINT *, RM_PROCESS_INFO *, LPDWORD);
  using End = DWORD(WINAPI *)(DWORD);

  RestartManager() : dll(LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32)) {
    if (!dll) return;
    start = Function<Start>("RmStartSession");
    registerFiles = Function<Register>("RmRegisterResources");
    list = Function<List>("RmGetList");
    end = Function<End>("RmEndSession");
  }
  ~RestartManager() {
    if (dll) FreeLibrary(dll);
  }
  RestartManager(const RestartManager &) = delete;
  RestartManager &operator=(const RestartManager &) = delete;
  explicit operator bool() const { return start && registerFiles && list && end; }

  template <class F>
  F Function(const char *name) const {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(GetProcAddress(dll, name)));
  }

  HMODULE dll;
  Start start = nullptr;
  Register registerFiles = nullptr;
  List list = nullptr;
  End end = nullptr;
};

// The processes that hold the file, as the Restart Manager lists them.
std::vector<RM_PROCESS_INFO> Holders(const RestartManager &rm, const std::wstring &path) {
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm.start(&session, 0, key) != ERROR_SUCCESS) return {};
  std::vector<RM_PROCESS_INFO> found;
  LPCWSTR files[] = {path.c_str()};
  if (rm.registerFiles(session, 1, files, 0, nullptr, 0, nullptr) == ERROR_SUCCESS) {
    // The list may grow between the two calls: asked again then.
    for (int attempt = 0; attempt < 3; ++attempt) {
      UINT needed = 0, count = static_cast<UINT>(found.size());
      DWORD reasons = 0;
      const DWORD result = rm.list(session, &needed, &count, found.empty() ? nullptr : found.data(), &reasons);
      if (result == ERROR_SUCCESS) {
        found.resize(count);
        break;
      }
      found.clear();
      if (result != ERROR_MORE_DATA) break;
      found.resize(needed);
    }
  }
  rm.end(session);
  return found;
}

// The name of a process's program file, where the process may be asked.
std::string ProgramFileName(DWORD id) {
  const win32::Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
  if (!process) return {};
  std::wstring path(32768, L'\0');
  DWORD length = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &length)) return {};
  path.resize(length);
  return Narrow(path.substr(path.find_last_of(L"\\/") + 1));
}

}  // namespace

std::vector<std::string> ProgramsHolding(const std::string &path) {
  std::vector<std::string> names;
  const RestartManager rm;
  if (!rm) return names;
  for (const RM_PROCESS_INFO &info : Holders(rm, Widen(path))) {
    if (info.Process.dwProcessId == GetCurrentProcessId()) continue;
    // The title it shows, as the system gives it; else its file's name.
    std::string name = Narrow(info.strAppName);
    if (name.empty()) name = ProgramFileName(info.Process.dwProcessId);
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace os
