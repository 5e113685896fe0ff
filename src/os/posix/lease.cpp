#include "os/posix/lease.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace os::posix {
namespace {

// A broken lease is told by a signal, SIGIO unless set otherwise, whose
// default is to end the process. The engine asks instead (Broken), so the
// signal is one whose default is to be ignored and that nothing here uses.
constexpr int kBreakSignal = SIGURG;

using Dir = std::unique_ptr<DIR, int (*)(DIR*)>;
using File = std::unique_ptr<FILE, int (*)(FILE*)>;

Dir OpenDir(const std::string& path) { return Dir(::opendir(path.c_str()), ::closedir); }
File OpenFile(const std::string& path) { return File(std::fopen(path.c_str(), "re"), std::fclose); }

bool IsNumber(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// What /proc/PID/fdinfo/N says of a descriptor, read without touching the
// file system it lies on (a stat of /proc/PID/fd/N would wait for it).
struct FdInfo {
  unsigned long flags = 0;
  unsigned long long mount = 0, inode = 0;
  bool hasInode = false;  // "ino:" came with kernel 5.14
};

bool ReadFdInfo(const std::string& path, FdInfo& info) {
  File f = OpenFile(path);
  if (!f) return false;
  char line[128];
  bool flags = false, mount = false;
  while (std::fgets(line, sizeof line, f.get())) {
    flags = flags || std::sscanf(line, "flags: %lo", &info.flags) == 1;
    mount = mount || std::sscanf(line, "mnt_id: %llu", &info.mount) == 1;
    info.hasInode = info.hasInode || std::sscanf(line, "ino: %llu", &info.inode) == 1;
  }
  return flags && mount;
}

// The device of a mount, from the mount table as `proc` sees it: a file
// system mounted twice (a bind mount) has two mount ids, one device.
dev_t DeviceOfMount(const std::string& proc, unsigned long long mount) {
  File f = OpenFile(proc + "/mountinfo");
  char line[4096];
  while (f && std::fgets(line, sizeof line, f.get())) {
    unsigned long long id = 0;
    unsigned major = 0, minor = 0;
    if (std::sscanf(line, "%llu %*u %u:%u", &id, &major, &minor) == 3 && id == mount) return ::makedev(major, minor);
  }
  return 0;
}

// The mount id of our own descriptor, from our own fdinfo; 0 unknown.
unsigned long long MountOf(int fd) {
  FdInfo info;
  if (fd < 0 || !ReadFdInfo("/proc/self/fdinfo/" + std::to_string(fd), info)) return 0;
  return info.mount;
}

bool HoldsOpen(const std::string& proc, const struct stat& file, unsigned long long mount, bool writersOnly,
               int skipFd) {
  Dir fds = OpenDir(proc + "/fd");
  if (!fds) return false;
  while (const dirent* e = ::readdir(fds.get())) {
    if (!IsNumber(e->d_name) || std::atoi(e->d_name) == skipFd) continue;
    FdInfo info;
    if (!ReadFdInfo(proc + "/fdinfo/" + e->d_name, info)) continue;
    bool same = false;
    if (info.hasInode) {
      same = info.inode == file.st_ino &&
             ((mount != 0 && info.mount == mount) || DeviceOfMount(proc, info.mount) == file.st_dev);
    } else {
      // An older kernel: only the link itself tells the inode.
      struct stat st {};
      same =
          ::stat((proc + "/fd/" + e->d_name).c_str(), &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino;
    }
    if (same && (!writersOnly || (info.flags & O_ACCMODE) != O_RDONLY)) return true;
  }
  return false;
}

// A mapping outlives the descriptor it was made through.
bool MapsIt(const std::string& proc, const struct stat& file, bool writersOnly) {
  File maps = OpenFile(proc + "/maps");
  char line[4096];
  while (maps && std::fgets(line, sizeof line, maps.get())) {
    char perms[8] = {};
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%*x-%*x %7s %*x %x:%x %llu", perms, &major, &minor, &inode) != 4) continue;
    if (inode != file.st_ino || major != ::major(file.st_dev) || minor != ::minor(file.st_dev)) continue;
    if (!writersOnly || (perms[1] == 'w' && perms[3] == 's')) return true;
  }
  return false;
}

}  // namespace

int Lease::Take(int fd, int type) {
  // The signal first: a break may come the moment the lease is there.
  if (::fcntl(fd, F_SETSIG, kBreakSignal) != 0 || ::fcntl(fd, F_SETLEASE, type) != 0) return -1;
  fd_ = fd;
  type_ = type;
  return 0;
}

bool Lease::Broken() {
  if (!Held()) return false;
  // While a break is pending this tells the type we must go down to.
  if (::fcntl(fd_, F_GETLEASE) == type_) return false;
  Release();
  return true;
}

void Lease::Release() {
  if (!Held()) return;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  fd_ = -1;
}

bool NoLeaseHere(int error) {
  return error == EACCES || error == EPERM || error == EINVAL || error == ENOLCK || error == ENOSYS ||
         error == EOPNOTSUPP || error == ENOTTY;
}

Openers OpenElsewhere(const struct stat& file, bool writersOnly, int ownFd, const std::function<bool()>& goOn) {
  Dir proc = OpenDir("/proc");
  if (!proc) return Openers::None;
  const std::string self = std::to_string(::getpid());
  const unsigned long long mount = MountOf(ownFd);
  while (const dirent* e = ::readdir(proc.get())) {
    if (!IsNumber(e->d_name)) continue;
    if (goOn && !goOn()) return Openers::Stopped;
    const std::string path = std::string("/proc/") + e->d_name;
    if (HoldsOpen(path, file, mount, writersOnly, self == e->d_name ? ownFd : -1) || MapsIt(path, file, writersOnly)) {
      return Openers::Some;
    }
  }
  return Openers::None;
}

}  // namespace os::posix
