#pragma once

#include <sys/stat.h>

#include <functional>

// Whether another program has a file open: through a lease where the file
// system grants one, otherwise by looking at the processes we may see.
namespace os::posix {

// A lease on an open file (F_RDLCK: nobody may write it; F_WRLCK: nobody
// may open it at all). Another program's open breaks it and waits until
// we let go, so the holder looks often and lets go at once.
class Lease {
 public:
  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease() { Release(); }

  // 0, or -1 with errno: EAGAIN while the file is open in a way the lease
  // does not allow; EACCES, EINVAL, ENOLCK... where none can be had here.
  int Take(int fd, int type);
  bool Held() const { return fd_ >= 0; }
  // Another program has asked for the file since the lease was taken. A
  // broken lease is let go at once, so that its open goes on.
  bool Broken();
  void Release();

 private:
  int fd_ = -1;
  int type_ = 0;
};

// Errors of Lease::Take that mean "no lease on this file here".
bool NoLeaseHere(int error);

// What a look at the processes found.
enum class Openers { None, Some, Stopped };

// Whether some process that we may look into holds the file open (for
// writing only, or at all), or has it mapped shared and writable. `ownFd`
// (our descriptor of the file, or -1) does not count. Only /proc is read,
// never another file system: a mount that no longer answers holds nothing
// up. `goOn` is asked between processes; its no (the user's 取消) stops the
// look: Stopped.
Openers OpenElsewhere(const struct stat& file, bool writersOnly, int ownFd, const std::function<bool()>& goOn = {});

}  // namespace os::posix
