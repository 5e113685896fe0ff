#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>

namespace testing_support {

// Overwrites one byte of a file that the copy holds open (it shares it for
// writing), flushed: what a disk that gives back other data looks like.
inline bool WriteByte(const std::filesystem::path& file, std::uint64_t at, char value) {
  const HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                               nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD wrote = 0;
  const bool ok = ::WriteFile(h, &value, 1, &wrote, &where) && wrote == 1 && FlushFileBuffers(h);
  CloseHandle(h);
  return ok;
}

}  // namespace testing_support
