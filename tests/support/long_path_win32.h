#pragma once

// Folders and files past 260 characters, as a test must make them on a
// Windows that keeps that limit for it (no longPathAware in the test
// program's manifest, or the system's setting off): the C runtime under
// std::filesystem stops there, the wide calls with the \\?\ prefix do not.
// Wine keeps no such limit, so only a real Windows tells the two apart.
#include <windows.h>

#include <filesystem>
#include <string>

namespace testing_support {

inline std::filesystem::path FullPath(const std::filesystem::path& p) {
  return (p.is_absolute() ? p : std::filesystem::absolute(p)).lexically_normal().make_preferred();
}

// The full path in the \\?\ form (\\?\UNC\ for a share), backslashes only,
// no separator at its end: the system takes that form as it is, so "." and
// ".." are resolved here first.
inline std::wstring LongForm(const std::filesystem::path& p) {
  std::wstring full = FullPath(p).wstring();
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();
  if (full.rfind(L"\\\\?\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

inline bool IsLongFolder(const std::filesystem::path& p) {
  const DWORD a = GetFileAttributesW(LongForm(p).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Whether anything is there by that name; a name that cannot be looked at
// counts as there.
inline bool LongPathExists(const std::filesystem::path& p) {
  if (GetFileAttributesW(LongForm(p).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const DWORD error = GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// The folder and every missing one above it. False where one could not be
// made (GetLastError says why) or a file is in the way.
inline bool MakeLongFolders(const std::filesystem::path& p) {
  const std::filesystem::path full = FullPath(p);
  std::filesystem::path at = full.root_path();
  for (const auto& part : full.relative_path()) {
    if (part.empty()) continue;
    at /= part;
    if (CreateDirectoryW(LongForm(at).c_str(), nullptr)) continue;
    const DWORD error = GetLastError();
    if (!IsLongFolder(at)) {
      SetLastError(error);
      return false;
    }
  }
  return IsLongFolder(p);
}

// The whole file written anew, through the \\?\ form.
inline bool WriteLongFile(const std::filesystem::path& p, const std::string& content) {
  const HANDLE h =
      CreateFileW(LongForm(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD wrote = 0;
  const bool ok = content.empty() || (::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &wrote,
                                                  nullptr) &&
                                      wrote == content.size());
  return CloseHandle(h) && ok;
}

}  // namespace testing_support
