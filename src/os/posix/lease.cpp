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

bool OpenForWriting(const std::string& fdinfo) {
  File f = OpenFile(fdinfo);
  char line[128];
  while (f && std::fgets(line, sizeof line, f.get())) {
    unsigned long flags = 0;
    if (std::sscanf(line, "flags: %lo", &flags) == 1) return (flags & O_ACCMODE) != O_RDONLY;
  }
  return false;
}

bool HoldsOpen(const std::string& proc, const struct stat& file, bool writersOnly, int skipFd) {
  Dir fds = OpenDir(proc + "/fd");
  if (!fds) return false;
  while (const dirent* e = ::readdir(fds.get())) {
    if (!IsNumber(e->d_name) || std::atoi(e->d_name) == skipFd) continue;
    struct stat st {};
    if (::stat((proc + "/fd/" + e->d_name).c_str(), &st) != 0 || st.st_dev != file.st_dev ||
        st.st_ino != file.st_ino) {
      continue;
    }
    if (!writersOnly || OpenForWriting(proc + "/fdinfo/" + e->d_name)) return true;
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

bool OpenElsewhere(const struct stat& file, bool writersOnly, int ownFd) {
  Dir proc = OpenDir("/proc");
  if (!proc) return false;
  const std::string self = std::to_string(::getpid());
  while (const dirent* e = ::readdir(proc.get())) {
    if (!IsNumber(e->d_name)) continue;
    const std::string path = std::string("/proc/") + e->d_name;
    if (HoldsOpen(path, file, writersOnly, self == e->d_name ? ownFd : -1) || MapsIt(path, file, writersOnly)) {
      return true;
    }
  }
  return false;
}

}  // namespace os::posix
