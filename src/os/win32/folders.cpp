#include "os/folders.h"

#include <windows.h>

#include "os/win32/handle.h"
#include "os/win32/long_path.h"
#include "os/win32/text.h"

namespace os {
namespace {

bool NotThere(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// What the system says when a share, or the network drive over one, cannot be reached.
bool ShareGone(DWORD error) {
  return error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME || error == ERROR_NETNAME_DELETED ||
         error == ERROR_NETWORK_UNREACHABLE || error == ERROR_REM_NOT_LIST || error == ERROR_BAD_NET_RESP ||
         error == ERROR_UNEXP_NET_ERR || error == ERROR_NO_NET_OR_BAD_PATH ||
         // what Wine answers for a server it cannot find
         error == ERROR_BAD_DEV_TYPE;
}

// A share that answered and would not let this user in.
bool ShareRefused(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_LOGON_FAILURE || error == ERROR_SESSION_CREDENTIAL_CONFLICT ||
         error == ERROR_INVALID_PASSWORD || error == ERROR_PASSWORD_EXPIRED || error == ERROR_ACCOUNT_RESTRICTION ||
         error == ERROR_ACCOUNT_DISABLED || error == ERROR_ACCOUNT_LOCKED_OUT || error == ERROR_LOGON_TYPE_NOT_GRANTED;
}

// What the system says of a drive letter's network connection:
// ERROR_CONNECTION_UNAVAIL for a mapping the user's profile remembers and
// that is not connected. mpr.dll is loaded only here, from the system's folder.
DWORD MappingOf(const std::wstring& drive) {
  using GetConnection = DWORD(WINAPI*)(LPCWSTR, LPWSTR, LPDWORD);
  HMODULE mpr = LoadLibraryExW(L"mpr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!mpr) return ERROR_SUCCESS;
  DWORD state = ERROR_SUCCESS;
  if (const auto get = reinterpret_cast<GetConnection>(
          reinterpret_cast<void (*)()>(GetProcAddress(mpr, "WNetGetConnectionW")))) {
    wchar_t remote[MAX_PATH + 1];
    DWORD length = MAX_PATH + 1;
    state = get(drive.c_str(), remote, &length);
    if (state == ERROR_MORE_DATA) state = ERROR_SUCCESS;
  }
  FreeLibrary(mpr);
  return state == ERROR_CONNECTION_UNAVAIL ? state : ERROR_SUCCESS;
}

// Whether the program runs with the full rights of an administrator: its
// session then has none of the drives the user mapped.
bool Elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION_TYPE type = TokenElevationTypeDefault;
  DWORD size = 0;
  const bool full = GetTokenInformation(token, TokenElevationType, &type, sizeof type, &size) &&
                    type == TokenElevationTypeFull;
  CloseHandle(token);
  return full;
}

// The attributes of path, or INVALID_FILE_ATTRIBUTES with the system's error.
DWORD AttributesOf(const std::wstring& path, DWORD& error) {
  const DWORD attributes = GetFileAttributesW(SystemPath(path).c_str());
  error = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
  return attributes;
}

// The root of a path: "X:\" or "\\server\share\" (its length in `path`,
// separator included), or 0 for a path without one.
std::size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':' && ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z')) {
    return path.size() > 2 && path[2] == L'\\' ? 3 : 2;
  }
  if (path.size() > 2 && path[0] == L'\\' && path[1] == L'\\' && path[2] != L'?' && path[2] != L'.') {
    const std::size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos || server == 2) return 0;
    const std::size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share + 1;
  }
  return 0;
}

LocalTime Local(const SYSTEMTIME& t) { return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond}; }

// 100 ns ticks since 1601, as a FILETIME counts them.
std::uint64_t Ticks(const FILETIME& t) {
  return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

void SetWritten(FileFacts& facts, const FILETIME& written) {
  constexpr std::uint64_t k1970 = 116444736000000000ull, kPerSecond = 10000000;
  facts.written = (static_cast<std::int64_t>(Ticks(written)) - static_cast<std::int64_t>(k1970)) /
                  static_cast<std::int64_t>(kPerSecond);
  // The local time of that moment with that moment's daylight saving, as Explorer shows it.
  SYSTEMTIME utc, local;
  if (FileTimeToSystemTime(&written, &utc) && SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) {
    facts.writtenLocal = Local(local);
  }
}

FileFacts::Kind KindOf(DWORD attributes) {
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? FileFacts::Kind::Folder
         : (attributes & FILE_ATTRIBUTE_DEVICE)  ? FileFacts::Kind::Other
                                                 : FileFacts::Kind::File;
}

}  // namespace

Missing::Kind WhyRootRefused(unsigned long error, bool remote, unsigned long mapping, bool elevated) {
  if (mapping == ERROR_CONNECTION_UNAVAIL) return elevated ? Missing::Kind::NotMapped : Missing::Kind::Disconnected;
  if (error == ERROR_NOT_READY) return Missing::Kind::NotReady;
  if (ShareGone(error) || (remote && NotThere(error))) return Missing::Kind::Share;
  if (remote && ShareRefused(error)) return Missing::Kind::ShareDenied;
  // Anything else is told by the copy's own error, as the system gave it.
  return Missing::Kind::None;
}

LocalTime Now() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return Local(now);
}

FileFacts FactsOf(const std::string& path) {
  FileFacts facts;
  const std::wstring system = SystemPath(Widen(path));
  // Opened for its attributes only, which no program's sharing refuses; the
  // handle follows a link to its file.
  const win32::Handle file(CreateFileW(system.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    facts.error = static_cast<int>(error);
    if (NotThere(error)) facts.kind = FileFacts::Kind::Missing;
    // Still the attributes, without which file it is, where the open was refused.
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!NotThere(error) && GetFileAttributesExW(system.c_str(), GetFileExInfoStandard, &data)) {
      facts.kind = KindOf(data.dwFileAttributes);
      facts.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
      SetWritten(facts, data.ftLastWriteTime);
    }
    return facts;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    facts.error = static_cast<int>(GetLastError());
    return facts;
  }
  facts.kind = KindOf(info.dwFileAttributes);
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  SetWritten(facts, info.ftLastWriteTime);
  facts.volume = info.dwVolumeSerialNumber;
  facts.index = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return facts;
}

bool Exists(const std::string& path) {
  DWORD error = ERROR_SUCCESS;
  // Unsure (no right to look, held by another program): something is there.
  return AttributesOf(Widen(path), error) != INVALID_FILE_ATTRIBUTES || !NotThere(error);
}

std::string HomeFolder() {
  std::wstring home(GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0), L'\0');
  if (home.empty()) return {};
  home.resize(GetEnvironmentVariableW(L"USERPROFILE", home.data(), static_cast<DWORD>(home.size())));
  return Narrow(home);
}

Missing WhatIsMissing(const std::string& folder) {
  // `shown` as the user wrote it, `path` with the system's separators: the
  // same length, so a part of one is the same part of the other.
  std::wstring shown = Widen(folder), path = shown;
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  while (path.size() > 1 && path.back() == L'\\' && path[path.size() - 2] != L':') {
    path.pop_back();
    shown.pop_back();
  }
  if (path.empty() || path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"\\\\.\\", 0) == 0) return {};
  const std::size_t root = RootLength(path);
  const bool drive = root > 0 && path[1] == L':';
  // The root as the user knows it: "E:\", "\\server\share".
  std::wstring rootShown = shown.substr(0, root);
  if (!rootShown.empty() && (rootShown.back() == L'\\' || rootShown.back() == L'/')) rootShown.pop_back();
  if (drive) rootShown += L'\\';
  DWORD error = ERROR_SUCCESS;
  if (root > 0) {
    std::wstring rootPath = path.substr(0, root);
    if (rootPath.back() != L'\\') rootPath += L'\\';
    // A letter the user mapped is told as such, whether this session shows
    // it as a drive or not.
    const DWORD mapping = drive ? MappingOf(rootPath.substr(0, 2)) : ERROR_SUCCESS;
    if (drive && mapping == ERROR_SUCCESS && GetDriveTypeW(rootPath.c_str()) == DRIVE_NO_ROOT_DIR) {
      return {Missing::Kind::Drive, Narrow(rootShown)};
    }
    if (mapping != ERROR_SUCCESS || AttributesOf(rootPath, error) == INVALID_FILE_ATTRIBUTES) {
      const bool remote = !drive || GetDriveTypeW(rootPath.c_str()) == DRIVE_REMOTE;
      const Missing::Kind kind = WhyRootRefused(error, remote, mapping, mapping != ERROR_SUCCESS && Elevated());
      return kind == Missing::Kind::None ? Missing{} : Missing{kind, Narrow(rootShown)};
    }
  }
  // Each folder on the way below the root, then the folder itself: the
  // first one that is not there, or is a file, is what is missing. A folder
  // we may not look into is no missing folder.
  for (std::size_t i = root + 1; i <= path.size(); ++i) {
    if (i < path.size() && (path[i] != L'\\' || path[i - 1] == L'\\')) continue;
    const DWORD attributes = AttributesOf(path.substr(0, i), error);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {Missing::Kind::File, Narrow(shown.substr(0, i))};
      continue;
    }
    if (root > 0 && (ShareGone(error) || (!drive && ShareRefused(error)))) {
      return {ShareGone(error) ? Missing::Kind::Share : Missing::Kind::ShareDenied, Narrow(rootShown)};
    }
    if (!NotThere(error)) return {};
    return {i == path.size() ? Missing::Kind::Folder : Missing::Kind::Ancestor, Narrow(shown.substr(0, i))};
  }
  return {};
}

}  // namespace os
