#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "files.h"
#include "open_temporary_posix.h"

namespace testing_support {

HeldOpen::HeldOpen(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  handle_ = fd;
  ok_ = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

HeldOpen::~HeldOpen() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

bool CorruptTemporary(const std::filesystem::path& folder, std::uint64_t at) {
  const int fd = OpenTemporary(folder);
  if (fd < 0) return false;
  char byte = 0;
  const auto where = static_cast<off_t>(at);
  const bool ok = ::pread(fd, &byte, 1, where) == 1 && (byte ^= 0x20, ::pwrite(fd, &byte, 1, where) == 1);
  ::close(fd);
  return ok;
}

bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

bool IsLink(const std::filesystem::path& p) { return std::filesystem::is_symlink(std::filesystem::symlink_status(p)); }

}  // namespace testing_support
