#include "os/volume.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os/posix/fd.h"

namespace os {
namespace {

constexpr unsigned long kFatMagic = 0x4d44;
constexpr unsigned long kFuseMagic = 0x65735546;
constexpr unsigned long kExfatMagic = 0x2011bab0;

using File = std::unique_ptr<FILE, int (*)(FILE*)>;

File OpenFile(const std::string& path) { return File(std::fopen(path.c_str(), "re"), std::fclose); }

// A FUSE file system tells its driver only in the mount table
// ("fuse.fusefat"); found by the mount id of our descriptor of the folder.
std::string MountType(int fd) {
  unsigned long long mount = 0;
  bool found = false;
  char line[4096];
  File info = OpenFile("/proc/self/fdinfo/" + std::to_string(fd));
  while (info && !found && std::fgets(line, sizeof line, info.get())) {
    found = std::sscanf(line, "mnt_id: %llu", &mount) == 1;
  }
  File mounts = OpenFile("/proc/self/mountinfo");
  while (found && mounts && std::fgets(line, sizeof line, mounts.get())) {
    unsigned long long id = 0;
    const char* dash = std::strstr(line, " - ");
    char type[256] = {};
    if (std::sscanf(line, "%llu", &id) == 1 && id == mount && dash && std::sscanf(dash, " - %255s", type) == 1) {
      return type;
    }
  }
  return {};
}

}  // namespace

int QueryVolume(const std::string& folder, Volume& volume) {
  // O_PATH: only a handle on the folder, which may be ours to write but not
  // to read.
  const posix::Fd fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct statvfs space {};
  struct statfs kind {};
  if (!fd || ::fstatvfs(fd.get(), &space) != 0 || ::fstatfs(fd.get(), &kind) != 0) return errno;
  // A file system that counts no blocks at all tells nothing (fusefat).
  // f_bavail: what is left to users; the reserve of root's is not counted.
  volume.knowsSpace = space.f_blocks != 0;
  volume.available = std::uint64_t{space.f_bavail} * space.f_frsize;
  volume.unit = space.f_frsize;
  const auto type = static_cast<unsigned long>(kind.f_type);
  const std::string fuse = type == kFuseMagic ? MountType(fd.get()) : std::string();
  volume.largestFile = type == kFatMagic    ? LargestFileOf("vfat")
                       : type == kFuseMagic ? LargestFileOf(fuse)
                                            : 0;
  volume.hardLinks = type != kFatMagic && type != kExfatMagic && (type != kFuseMagic || HasHardLinks(fuse));
  return 0;
}

}  // namespace os
