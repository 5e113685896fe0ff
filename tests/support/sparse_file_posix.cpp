#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "os/posix/fd.h"
#include "sparse_file.h"

namespace testing_support {

// ftruncate and writes past the end leave holes wherever the file system
// has them; nothing to ask for.
std::string WriteSparseFile(const std::filesystem::path& p, std::uint64_t size, const std::vector<Block>& blocks) {
  const os::posix::Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd) return "open: " + std::string(std::strerror(errno));
  if (::ftruncate(fd.get(), static_cast<off_t>(size)) != 0) return "ftruncate: " + std::string(std::strerror(errno));
  for (const Block& b : blocks) {
    if (::pwrite(fd.get(), b.bytes.data(), b.bytes.size(), static_cast<off_t>(b.at)) !=
        static_cast<ssize_t>(b.bytes.size())) {
      return "pwrite at " + std::to_string(b.at) + ": " + std::strerror(errno);
    }
  }
  return "";
}

namespace {
// The file systems known to keep holes, by their magic numbers.
const char* WithHoles(unsigned long type) {
  switch (type) {
    case 0xEF53: return "ext4";  // ext2, ext3 and ext4 share it
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x01021994: return "tmpfs";
    default: return nullptr;
  }
}
}  // namespace

SparseSupport SparseSupportOf(const std::filesystem::path& p) {
  SparseSupport s;
  struct statfs fs {};
  if (::statfs(p.c_str(), &fs) != 0) {
    s.error = std::strerror(errno);
    return s;
  }
  const auto type = static_cast<unsigned long>(fs.f_type);
  const char* name = WithHoles(type);
  s.sparse = name != nullptr;
  char magic[32];
  std::snprintf(magic, sizeof magic, "file system 0x%lx", type);
  s.fileSystem = name ? name : magic;
  return s;
}

std::optional<std::uint64_t> DiskTakenBy(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_blocks) * 512;  // st_blocks counts 512-byte units
}

}  // namespace testing_support
