#include "os/posix/attributes.h"

#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace os::posix {
namespace {

// File systems that have no owners and modes of their own, or keep them as
// a driver or server decides: what they refuse is what they cannot keep.
bool KeepsNoUnixAttributes(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x4d44:      // FAT (msdos, vfat)
    case 0x2011BAB0:  // exFAT
    case 0x5346544e:  // NTFS (ntfs)
    case 0x7366746e:  // NTFS (ntfs3)
    case 0x65735546:  // FUSE: fusefat, exfat-fuse, ntfs-3g, ...
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x786f4256:  // VirtualBox shared folders
      return true;
    default:
      return false;
  }
}

// A refusal that only says the new file's file system cannot keep this. The
// error alone decides where it means "not here" on any file system (ENOSYS,
// EOPNOTSUPP); EPERM and EINVAL are also a refusal on ext4 or xfs (a user
// without the right, an owner the system cannot map) and count as "cannot"
// only on a file system of the kinds above, told by its type.
bool CannotKeep(int error, int fd) {
  if (error == ENOSYS || error == EOPNOTSUPP || error == ENOTSUP) return true;
  return (error == EPERM || error == EINVAL) && KeepsNoUnixAttributes(fd);
}

// The names of a file's extended attributes; empty where it has none or the
// file system keeps none.
std::vector<std::string> Names(int fd) {
  for (;;) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size <= 0) return {};
    std::vector<char> list(static_cast<std::size_t>(size));
    const ssize_t got = ::flistxattr(fd, list.data(), list.size());
    if (got < 0 && errno == ERANGE) continue;  // grew meanwhile
    if (got <= 0) return {};
    std::vector<std::string> names;
    for (const char* p = list.data(); p < list.data() + got; p += std::strlen(p) + 1) names.emplace_back(p);
    return names;
  }
}

// Errors meaning "not this one here": a name of a kind we may not set (the
// security.* and trusted.* a user cannot write) or that the new file's
// file system does not keep.
bool Unsettable(int error) { return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP; }

int CopyAttribute(int from, int to, const std::string& name) {
  std::vector<char> value;
  for (;;) {
    const ssize_t size = ::fgetxattr(from, name.c_str(), nullptr, 0);
    if (size < 0) return errno == ENODATA ? 0 : -1;  // gone meanwhile
    value.resize(static_cast<std::size_t>(size));
    const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE) continue;
    if (got < 0) return errno == ENODATA ? 0 : -1;
    value.resize(static_cast<std::size_t>(got));
    break;
  }
  if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 && !Unsettable(errno) &&
      !CannotKeep(errno, to)) {
    return -1;
  }
  return 0;
}

// The old file's attributes onto the new one, and none that it lacks (an
// access list the new file inherited from the folder, say).
int CopyAttributes(int from, int to) {
  const std::vector<std::string> old = Names(from);
  for (const std::string& name : Names(to)) {
    bool kept = false;
    for (const std::string& o : old) kept = kept || o == name;
    if (!kept) ::fremovexattr(to, name.c_str());  // best effort: the mode still follows
  }
  for (const std::string& name : old) {
    if (CopyAttribute(from, to, name) != 0) return -1;
  }
  return 0;
}

}  // namespace

int KeepPermissions(int from, const struct stat& old, int to) {
  // The owner only where the user may give it; otherwise at least the group,
  // which a member of it may. The owner first: changing it may clear set-id
  // bits of the mode.
  if (::fchown(to, old.st_uid, old.st_gid) != 0 && !CannotKeep(errno, to)) {
    if (errno != EPERM) return -1;
    if (::fchown(to, static_cast<uid_t>(-1), old.st_gid) != 0 && errno != EPERM && !CannotKeep(errno, to)) {
      return -1;
    }
  }
  // An access list sets the group bits of the mode from its mask; the mode
  // set after it agrees with it, as the old file's did.
  if (from >= 0 && CopyAttributes(from, to) != 0) return -1;
  if (::fchmod(to, old.st_mode & 07777) != 0 && !CannotKeep(errno, to)) return -1;
  return 0;
}

}  // namespace os::posix
