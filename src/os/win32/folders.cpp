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
         error == ERROR_UNEXP_NET_ERR || error == ERROR_NO_NET_OR_BAD_PATH;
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
    if (drive && GetDriveTypeW(rootPath.c_str()) == DRIVE_NO_ROOT_DIR) return {Missing::Kind::Drive, Narrow(rootShown)};
    if (AttributesOf(rootPath, error) == INVALID_FILE_ATTRIBUTES) {
      if (error == ERROR_NOT_READY) return {Missing::Kind::NotReady, Narrow(rootShown)};
      if (ShareGone(error) || !drive || GetDriveTypeW(rootPath.c_str()) == DRIVE_REMOTE) {
        return {Missing::Kind::Share, Narrow(rootShown)};
      }
      return {};
    }
  }
  // Each folder on the way below the root, then the folder itself: the
  // first one that is not there is what is missing. A file on the way, or a
  // folder we may not look into, is no missing folder.
  for (std::size_t i = root + 1; i <= path.size(); ++i) {
    if (i < path.size() && (path[i] != L'\\' || path[i - 1] == L'\\')) continue;
    const DWORD attributes = AttributesOf(path.substr(0, i), error);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return {};
      continue;
    }
    if (root > 0 && ShareGone(error)) return {Missing::Kind::Share, Narrow(rootShown)};
    if (!NotThere(error)) return {};
    return {i == path.size() ? Missing::Kind::Folder : Missing::Kind::Ancestor, Narrow(shown.substr(0, i))};
  }
  return {};
}

}  // namespace os
