#include "os/volume.h"

#include <windows.h>

#include <algorithm>
#include <cwchar>

#include "os/win32/long_path.h"
#include "os/win32/text.h"

namespace os {
namespace {

constexpr std::size_t kLongestPath = 32768;  // the system's limit, with its \\?\ prefix

}  // namespace

int QueryVolume(const std::string& folder, Volume& volume) {
  const std::wstring path = SystemPath(Widen(folder.empty() ? std::string(".\\") : folder));
  // What this user may still write there, quotas counted.
  ULARGE_INTEGER available{};
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return static_cast<int>(GetLastError());
  volume.knowsSpace = true;
  volume.available = available.QuadPart;
  // The cluster size and the file system's name are the volume root's. A
  // junction or a folder link on the way can make its path longer than the
  // folder's: room for the longest path there is.
  std::wstring root(std::max<std::size_t>(path.size() + 2, kLongestPath), L'\0');
  if (!GetVolumePathNameW(path.c_str(), root.data(), static_cast<DWORD>(root.size()))) return 0;
  root.resize(std::wcslen(root.c_str()));
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) {
    volume.unit = std::uint64_t{sectorsPerCluster} * bytesPerSector;
  }
  wchar_t name[MAX_PATH + 1] = {};
  if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    volume.largestFile = LargestFileOf(Narrow(name));
    volume.keepsValidLength = KeepsValidDataLength(Narrow(name));
    volume.hardLinks = HasHardLinks(Narrow(name));
  }
  return 0;
}

}  // namespace os
