#include <windows.h>
#include <winioctl.h>

#include "os/win32/handle.h"
#include "sparse_file.h"

namespace testing_support {

namespace {
std::string Failed(const char* what) { return std::string(what) + ": error " + std::to_string(GetLastError()); }
}  // namespace

// A write past the end of a plain NTFS file writes real zeros into the gap.
// A sparse file is grown first, the whole of it declared zeros (which takes
// no disk), and only then are the blocks written: they alone are allocated.
std::string WriteSparseFile(const std::filesystem::path& p, std::uint64_t size, const std::vector<Block>& blocks) {
  const os::win32::Handle h(CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return Failed("CreateFileW");
  DWORD got = 0;
  FILE_SET_SPARSE_BUFFER mark{TRUE};
  // Refused where the file system has no sparse files (FAT, exFAT): then
  // the file is plain, and the zeros are written.
  const bool sparse = DeviceIoControl(h.get(), FSCTL_SET_SPARSE, &mark, sizeof mark, nullptr, 0, &got, nullptr);
  LARGE_INTEGER end{};
  end.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFilePointerEx(h.get(), end, nullptr, FILE_BEGIN) || !SetEndOfFile(h.get())) return Failed("SetEndOfFile");
  if (sparse) {
    // The grown range reads as zeros either way; this only frees its disk
    // where the system allocated it (Wine refuses the call: not supported).
    FILE_ZERO_DATA_INFORMATION zeros{};
    zeros.BeyondFinalZero.QuadPart = static_cast<LONGLONG>(size);
    DeviceIoControl(h.get(), FSCTL_SET_ZERO_DATA, &zeros, sizeof zeros, nullptr, 0, &got, nullptr);
  }
  for (const Block& b : blocks) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(b.at);
    at.OffsetHigh = static_cast<DWORD>(b.at >> 32);
    DWORD wrote = 0;
    if (!WriteFile(h.get(), b.bytes.data(), static_cast<DWORD>(b.bytes.size()), &wrote, &at) ||
        wrote != b.bytes.size()) {
      return Failed("WriteFile");
    }
  }
  return "";
}

SparseSupport SparseSupportOf(const std::filesystem::path& p) {
  SparseSupport s;
  wchar_t volume[MAX_PATH + 1] = {}, name[MAX_PATH + 1] = {};
  DWORD flags = 0;
  if (!GetVolumePathNameW(p.wstring().c_str(), volume, MAX_PATH) ||
      !GetVolumeInformationW(volume, nullptr, 0, nullptr, nullptr, &flags, name, MAX_PATH)) {
    s.error = Failed("GetVolumeInformationW");
    return s;
  }
  s.sparse = (flags & FILE_SUPPORTS_SPARSE_FILES) != 0;
  for (const wchar_t* c = name; *c; ++c) s.fileSystem += static_cast<char>(*c);  // NTFS, FAT32, ...: ASCII
  return s;
}

// For a sparse or compressed file the disk it takes, for any other its size.
std::optional<std::uint64_t> DiskTakenBy(const std::filesystem::path& file) {
  DWORD high = 0;
  SetLastError(NO_ERROR);  // a size whose low half is 0xFFFFFFFF is no error
  const DWORD low = GetCompressedFileSizeW(file.wstring().c_str(), &high);
  if (low == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) return std::nullopt;
  return (std::uint64_t{high} << 32) | low;
}

}  // namespace testing_support
