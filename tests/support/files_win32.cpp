#include <windows.h>

#include "files.h"
#include "write_byte_win32.h"

namespace testing_support {

HeldOpen::HeldOpen(const std::filesystem::path& p) {
  const HANDLE h = CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  handle_ = reinterpret_cast<std::intptr_t>(h);
  ok_ = h != INVALID_HANDLE_VALUE;
}

HeldOpen::~HeldOpen() {
  if (ok_) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool CorruptTemporary(const std::filesystem::path& folder, std::uint64_t at) {
  // The temporary's name ends so; the copy shares it for reading and writing.
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (e.path().extension() != ".tmp") continue;
    const HANDLE h = CreateFileW(e.path().wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    char byte = 0;
    DWORD got = 0;
    const bool read = ::ReadFile(h, &byte, 1, &got, &where) && got == 1;
    CloseHandle(h);
    return read && WriteByte(e.path(), at, static_cast<char>(byte ^ 0x20));
  }
  return false;
}

bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    return false;
  }
  const DWORD attributes = GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool IsLink(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

}  // namespace testing_support
