#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "os/os.h"
#include "os/posix/attributes.h"
#include "os/posix/fd.h"
#include "os/posix/lease.h"
#include "os/volume.h"

namespace os {
namespace {

using posix::Fd;
using posix::Lease;
using posix::Step;

// Removes the temporary file's name unless the rename has taken it, also
// when the copy leaves by an exception (a buffer that could not be
// allocated). An unnamed temporary needs nothing: closing it frees it.
struct TempName {
  std::string path;
  ~TempName() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

// The copy so far, and how a failure is told.
struct Outcome {
  CopyResult result;
  CopyResult& Fail(CopyStep step, int error = errno, Refusal refusal = Refusal::None) {
    result = CopyResult{false, step, error, refusal, false};
    return result;
  }
  // Past the rename: the new file is in place, its durability unconfirmed.
  CopyResult& FailReplaced(CopyStep step, int error = errno) {
    result = CopyResult{false, step, error, Refusal::None, true};
    return result;
  }
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool RandomBytes(void* out, std::size_t n) {
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  return fd && ::read(fd.get(), out, n) == static_cast<ssize_t>(n);
}

// destination + ".<16 hex digits>.tmp": the only names the engine gives its
// temporary files, and the only ones its cleanup touches.
constexpr std::size_t kSuffixLength = 1 + 16 + 4;

std::string RandomTempPath(const std::string& destination) {
  std::array<std::uint8_t, 8> random{};
  if (!RandomBytes(random.data(), random.size())) return {};
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0], random[1], random[2],
                random[3], random[4], random[5], random[6], random[7]);
  return destination + suffix;
}

bool IsTempNameOf(const std::string& name, const std::string& destinationName) {
  if (name.size() != destinationName.size() + kSuffixLength || name.compare(0, destinationName.size(), destinationName) != 0) {
    return false;
  }
  const std::string suffix = name.substr(destinationName.size());
  if (suffix.front() != '.' || suffix.compare(suffix.size() - 4, 4, ".tmp") != 0) return false;
  for (std::size_t i = 1; i <= 16; ++i) {
    const char c = suffix[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Temporary files that killed copies left beside the destination. A running
// copy holds an exclusive lock on its own until the rename, so a file whose
// lock can be had at once belongs to nobody (the lock goes through the hook
// as LockTemp). Nothing else is ever removed. Best effort: what cannot be
// removed now is tried again next time.
void RemoveLeftovers(const std::string& destination, const FaultHook& fault) {
  const std::string folder = FolderOf(destination);
  const std::string destinationName = NameOf(destination);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (IsTempNameOf(entry->d_name, destinationName)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    // For writing: on NFS an exclusive lock needs it. A read-only leftover
    // (of a read-only source) can still be locked for reading where the
    // file system is local.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    Fd fd(::open(path.c_str(), O_RDWR | kFlags));
    if (!fd && errno == EACCES) fd.Reset(::open(path.c_str(), O_RDONLY | kFlags));
    struct stat held {}, named {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (Step(fault, CopyStep::LockTemp, [&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
      // No locks at all here (NFS without its lock manager): nobody can
      // tell a running copy's file from a dead one's, so none is touched.
      if (errno == ENOLCK) return;
      continue;
    }
    // Still the very file that is locked, not a new one under the same name.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    Step(fault, CopyStep::RemoveLeftover, [&] { return ::unlink(path.c_str()); });
  }
}

// An unnamed file in the destination's folder: a kill leaves nothing. Some
// file systems (vfat, exFAT, network ones) cannot make one; then -1. Open
// for reading too, to read it back.
int CreateUnnamedTemp(const std::string& destination, mode_t mode, const FaultHook& fault) {
  return Step(fault, CopyStep::CreateTemp,
              [&] { return ::open(FolderOf(destination).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
}

// A fresh, unpredictable name in the destination's folder, created with
// O_EXCL so that nobody can have put a file or link there beforehand.
int CreateNamedTemp(const std::string& destination, mode_t mode, std::string& tempPath, const FaultHook& fault) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempPath = RandomTempPath(destination);
    if (tempPath.empty()) return -1;
    const int fd = Step(fault, CopyStep::CreateTemp, [&] {
      return ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    });
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  tempPath.clear();
  return -1;
}

// Gives the flushed unnamed file a fresh random name beside the destination.
bool NameTemp(int fd, const std::string& destination, std::string& tempPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempPath = RandomTempPath(destination);
    if (tempPath.empty()) return false;
    // AT_EMPTY_PATH needs a privilege; the /proc link does the same without.
    if (::linkat(fd, "", AT_FDCWD, tempPath.c_str(), AT_EMPTY_PATH) == 0 ||
        (errno != EEXIST && ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0)) {
      return true;
    }
    if (errno != EEXIST) break;
  }
  tempPath.clear();
  return false;
}

constexpr std::size_t kChunk = std::size_t{8} << 20;
// What is read back from the device at once: large enough for the device to
// run at its pace, small enough that the memory it takes, touched for the
// first time, costs little.
constexpr std::size_t kBlock = std::size_t{2} << 20;
// The source is read piece by piece beside each block; from the cache.
constexpr std::size_t kPiece = std::size_t{256} << 10;

// A buffer on a page boundary, as reads that bypass the cache want it; not
// filled in advance.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : data_(static_cast<char*>(std::aligned_alloc(kPage, size))), size_(size) {
    if (!data_) throw std::bad_alloc();
  }
  char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

 private:
  static constexpr std::size_t kPage = 4096;
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  std::unique_ptr<char, Free> data_;
  std::size_t size_;
};

// The only memory the data needs, whatever the file's size: a block for the
// data where the kernel cannot copy it and for the new file as read back,
// and a piece of the source to compare it with.
struct Buffers {
  Buffer block{kBlock}, piece{kPiece};
};

// Keeps the new file's pages that are not on the disk yet to about two
// chunks: each chunk's writeback starts once it is written, the chunk before
// it is waited for and then dropped from the cache. The bar then shows what
// the disk has, and the final flush has little left to do. Where the file
// system has no such call, the flush does it all.
class Writeback {
 public:
  explicit Writeback(int fd) : fd_(fd) {}
  int Written(std::uint64_t end) {
    if (end - started_ < kChunk) return 0;
    if (Sync(started_, end - started_, SYNC_FILE_RANGE_WRITE) != 0) return -1;
    if (started_ > settled_) {
      constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
      if (Sync(settled_, started_ - settled_, kWait) != 0) return -1;
      ::posix_fadvise(fd_, static_cast<off_t>(settled_), static_cast<off_t>(started_ - settled_), POSIX_FADV_DONTNEED);
      settled_ = started_;
    }
    started_ = end;
    return 0;
  }

 private:
  int Sync(std::uint64_t at, std::uint64_t n, unsigned flags) {
    if (::sync_file_range(fd_, static_cast<off64_t>(at), static_cast<off64_t>(n), flags) == 0) return 0;
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : -1;
  }
  int fd_;
  std::uint64_t started_ = 0, settled_ = 0;
};

// What is looked at after every chunk, in every phase: whether someone has
// opened the source for writing (its lease broken), and the user's cancel.
struct Watch {
  Lease& lease;
  const Progress& progress;
  bool Chunk(std::uint64_t done, std::uint64_t total, CopyPhase phase, CopyStep step, Outcome& out) {
    if (lease.Broken()) {
      out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);
      return false;
    }
    if (progress && !progress(done, total, phase)) {
      out.Fail(step, 0, Refusal::Cancelled);
      return false;
    }
    return true;
  }
};

// Plain reads and writes through one buffer, where the kernel cannot copy.
bool ReadWrite(int from, int to, std::uint64_t total, const Buffer& buffer, Writeback& writeback, Watch& watch,
               const FaultHook& fault, Outcome& out, std::uint64_t& done) {
  for (;;) {
    const ssize_t n = Step(fault, CopyStep::Read, [&] { return ::read(from, buffer.data(), buffer.size()); });
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      out.Fail(CopyStep::Read);
      return false;
    }
    for (ssize_t written = 0; written < n;) {
      const ssize_t w =
          Step(fault, CopyStep::Write, [&] { return ::write(to, buffer.data() + written, n - written); });
      if (w < 0) {
        if (errno == EINTR) continue;
        out.Fail(CopyStep::Write);
        return false;
      }
      written += w;
    }
    done += static_cast<std::uint64_t>(n);
    if (writeback.Written(done) != 0) {
      out.Fail(CopyStep::Write);
      return false;
    }
    if (!watch.Chunk(done, total, CopyPhase::Writing, CopyStep::Read, out)) return false;
  }
}

// The kernel copies without the data passing through the program (and may
// share the blocks where the file system can), in chunks small enough to
// report progress often. Errors meaning "not here" before anything was
// copied fall back to reads and writes. `done`: the bytes copied.
bool CopyData(int from, int to, std::uint64_t total, Buffers& buffers, Watch& watch, const FaultHook& fault,
              Outcome& out, std::uint64_t& done) {
  Writeback writeback(to);
  done = 0;
  for (;;) {
    const ssize_t n = Step(fault, CopyStep::SystemCopy,
                           [&] { return ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0); });
    if (n == 0) return true;
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      if (writeback.Written(done) != 0) {
        out.Fail(CopyStep::SystemCopy);
        return false;
      }
      if (!watch.Chunk(done, total, CopyPhase::Writing, CopyStep::SystemCopy, out)) return false;
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                             errno == EPERM || errno == ETXTBSY;
    if (unsupported && done == 0) return ReadWrite(from, to, total, buffers.block, writeback, watch, fault, out, done);
    out.Fail(CopyStep::SystemCopy);
    return false;
  }
}

// Up to n bytes at `at`; fewer only at the end of the file. Each read asks
// for the rest of `ask` bytes (at least n): reads past the cache want whole
// pages, and the end of the file ends them where it is.
ssize_t ReadAt(int fd, char* to, std::size_t n, std::uint64_t at, std::size_t ask = 0) {
  ask = std::max(ask, n);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, to + got, ask - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return static_cast<ssize_t>(std::min(got, n));
}

// Up to n bytes at a page-aligned `at`, asked for in whole pages.
ssize_t ReadPagesAt(int fd, char* to, std::size_t n, std::uint64_t at) {
  constexpr std::size_t kPage = 4096;
  return ReadAt(fd, to, n, at, (n + kPage - 1) / kPage * kPage);
}

// What changes when anything writes to a file. Nanoseconds count.
struct Identity {
  off_t size;
  timespec mtime, ctime;
  bool operator==(const Identity& o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Identity IdentityOf(const struct stat& st) { return {st.st_size, st.st_mtim, st.st_ctim}; }

bool SourceMoved(int fd, const Identity& before) {
  struct stat now {};
  return ::fstat(fd, &now) != 0 || !(IdentityOf(now) == before);
}

// The new file as the disk has it, against the source, chunk by chunk. Its
// pages were flushed; dropped from the cache now, they are read from the
// device.
bool ReadBack(int temp, int from, std::uint64_t size, const Identity& before, Buffers& buffers, Watch& watch,
              const FaultHook& fault, Outcome& out) {
  ::posix_fadvise(temp, 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(temp, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead
  // Large reads past the cache where the file system has them: the device
  // answers at its own pace, as to a direct read of its own.
  const Fd direct(::open(("/proc/self/fd/" + std::to_string(temp)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
  const int reader = direct ? direct.get() : temp;
  struct stat written {};
  if (::fstat(temp, &written) != 0) {
    out.Fail(CopyStep::ReadBack);
    return false;
  }
  bool same = static_cast<std::uint64_t>(written.st_size) == size;
  std::uint64_t done = 0;
  std::uint64_t at = 0;  // the piece of the source compared last
  std::size_t m = 0;
  while (same && done < size) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - done));
    const ssize_t got =
        Step(fault, CopyStep::ReadBack, [&] { return ReadPagesAt(reader, buffers.block.data(), n, done); });
    if (got < 0) {
      out.Fail(CopyStep::ReadBack);
      return false;
    }
    same = static_cast<std::size_t>(got) == n;
    for (std::size_t k = 0; same && k < n; k += m) {
      m = std::min(kPiece, n - k);
      at = done + k;
      const ssize_t want = ReadAt(from, buffers.piece.data(), m, at);
      if (want < 0) {
        out.Fail(CopyStep::ReadBack);
        return false;
      }
      same = static_cast<std::size_t>(want) == m && std::memcmp(buffers.block.data() + k, buffers.piece.data(), m) == 0;
    }
    if (!same) break;
    done += n;
    if (!watch.Chunk(done, size, CopyPhase::Verifying, CopyStep::ReadBack, out)) return false;
  }
  if (same) return true;
  // A difference that the source's own change explains is told as that.
  // Without a lease a writer may change it unseen (a mapping moves no time
  // stamp): a piece of the source that now reads otherwise tells that too.
  const bool sourceMoving =
      !watch.lease.Held() && (ReadAt(from, buffers.block.data(), m, at) != static_cast<ssize_t>(m) ||
                              std::memcmp(buffers.block.data(), buffers.piece.data(), m) != 0);
  if (watch.lease.Broken() || SourceMoved(from, before) || sourceMoving) {
    out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);
  } else {
    out.Fail(CopyStep::ReadBack, 0, Refusal::ReadBackMismatch);
  }
  return false;
}

// The user's 取消, asked while the engine looks into other processes.
std::function<bool()> StillWanted(const Progress& progress, std::uint64_t done, std::uint64_t total, CopyPhase phase) {
  return [&progress, done, total, phase] { return !progress || progress(done, total, phase); };
}

// What a lease that was asked for means: taken; refused because another
// program has the file open (in use); or none to be had here, and then the
// processes we may look into are asked instead.
bool LeaseAnswered(int taken, CopyStep step, const struct stat& st, bool forWriting, int fd,
                   const std::function<bool()>& goOn, Outcome& out) {
  if (taken == 0) return true;
  if (errno == EAGAIN) {
    out.Fail(step, EAGAIN, Refusal::InUse);
    return false;
  }
  if (!posix::NoLeaseHere(errno)) {
    out.Fail(step);
    return false;
  }
  const posix::Openers found = posix::OpenElsewhere(st, forWriting, fd, goOn);
  if (found != posix::Openers::None) {
    out.Fail(step, 0, found == posix::Openers::Stopped ? Refusal::Cancelled : Refusal::InUse);
    return false;
  }
  return true;
}

// Nobody may write the source while it is copied, so that the copy is of one
// moment: a read lease is refused while a program has it open for writing
// (or mapped writable), and broken by one that opens it so meanwhile. Where
// no lease can be had, the processes we may look into are asked instead,
// and the identity check after the copy remains.
bool GuardSource(int fd, const struct stat& st, Lease& lease, const FaultHook& fault, const Progress& progress,
                 Outcome& out) {
  const int taken = Step(fault, CopyStep::LeaseSource, [&] { return lease.Take(fd, F_RDLCK); });
  const auto total = static_cast<std::uint64_t>(st.st_size);
  return LeaseAnswered(taken, CopyStep::LeaseSource, st, true, fd,
                       StillWanted(progress, 0, total, CopyPhase::Writing), out);
}

// A live file that another program has open must not be replaced: that
// program would go on with the old, nameless file and lose its work. A
// write lease is refused while anyone else has it open, and held across the
// rename.
bool LockLive(int fd, const struct stat& st, Lease& lease, const FaultHook& fault,
              const std::function<bool()>& goOn, Outcome& out) {
  const int taken = Step(fault, CopyStep::LockDestination, [&] {
    if (fd >= 0) return lease.Take(fd, F_WRLCK);
    errno = EACCES;  // not ours to read, nor to lease
    return -1;
  });
  return LeaseAnswered(taken, CopyStep::LockDestination, st, false, fd, goOn, out);
}

// The path the new file is renamed to. A backup replaces what has the name,
// a link included; the live file is followed into its target, and a link
// that leads nowhere (its disk not mounted, say) is refused: a new file in
// its place would not be the database.
bool ResolveDestination(const std::string& target, Destination kind, std::string& destination, Outcome& out) {
  destination = target;
  struct stat st {};
  if (kind != Destination::Live || ::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
  if (!real) {
    out.Fail(CopyStep::OpenDestination);
    return false;
  }
  destination = real.get();
  return true;
}

// What has the destination's name now. A regular file is held open where
// it can be read: its attributes go to the new file and, for the live
// file, its lease. Anything else (a link, say) is only replaced.
int OpenExisting(const std::string& destination, struct stat& existing, Fd& old) {
  if (::lstat(destination.c_str(), &existing) != 0) return -1;
  if (!S_ISREG(existing.st_mode)) return 0;
  old.Reset(::open(destination.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  // One we may not read we may still replace, as before: its owner and mode
  // are known all the same.
  if (!old) return errno == EACCES || errno == EPERM ? 0 : -1;
  struct stat held {};
  if (::fstat(old.get(), &held) != 0) return -1;
  // Another file took the name meanwhile: its attributes count.
  existing = held;
  return 0;
}

// The rename is in place, with the lock held up to it; make it survive a
// power cut too. A failure now is no failed copy: the new file is there.
CopyResult& MakeDurable(Fd& temp, const std::string& destination, const FaultHook& fault, Outcome& out) {
  if (Step(fault, CopyStep::CloseTemp, [&] { return temp.Close(); }) != 0) return out.FailReplaced(CopyStep::CloseTemp);
  Fd folder(::open(FolderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return out.FailReplaced(CopyStep::SyncFolder);
  // Some file systems cannot flush a folder (VirtualBox's shared folders):
  // the rename is then as durable as they make it.
  if (Step(fault, CopyStep::SyncFolder, [&] { return ::fsync(folder.get()); }) != 0 && errno != EINVAL &&
      errno != ENOTSUP && errno != EOPNOTSUPP) {
    return out.FailReplaced(CopyStep::SyncFolder);
  }
  out.result = CopyResult{true, CopyStep::SyncFolder, 0, Refusal::None, false};
  return out.result;
}

}  // namespace

CopyResult CopyFileReplacing(const std::string& source, const std::string& target, const FaultHook& fault,
                             const Progress& progress, Destination kind) {
  Outcome out;
  // O_NONBLOCK: a pipe nobody writes to would make the open wait for ever;
  // it is refused below like anything that is not a regular file, and
  // regular files ignore the flag.
  Fd in(Step(fault, CopyStep::OpenSource,
             [&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!in) return out.Fail(CopyStep::OpenSource);
  struct stat from {};
  if (::fstat(in.get(), &from) != 0) return out.Fail(CopyStep::OpenSource);
  if (!S_ISREG(from.st_mode)) return out.Fail(CopyStep::OpenSource, 0, Refusal::NotRegularFile);
  const Identity before = IdentityOf(from);
  Lease sourceLease;
  if (!GuardSource(in.get(), from, sourceLease, fault, progress, out)) return out.result;

  std::string destination;
  if (!ResolveDestination(target, kind, destination, out)) return out.result;
  struct stat existing {};
  Fd old;
  bool replacing = false;  // a regular file, whose attributes the new one takes
  if (Step(fault, CopyStep::OpenDestination, [&] { return OpenExisting(destination, existing, old); }) == 0) {
    if (existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) {
      return out.Fail(CopyStep::OpenDestination, 0, Refusal::SameFile);
    }
    if (S_ISDIR(existing.st_mode)) return out.Fail(CopyStep::OpenDestination, EISDIR);
    replacing = S_ISREG(existing.st_mode);
  } else if (errno != ENOENT) {
    return out.Fail(CopyStep::OpenDestination);
  }

  RemoveLeftovers(destination, fault);
  const CopyResult room = CheckRoom(FolderOf(destination), static_cast<std::uint64_t>(from.st_size), fault);
  if (!room) return room;

  std::string tempPath;
  // A new live database must be writable by the database program, also when
  // the backup is read-only.
  const mode_t mode = (from.st_mode & 0666) | (kind == Destination::Live ? S_IWUSR : 0);
  int fd = CreateUnnamedTemp(destination, mode, fault);
  const bool unnamed = fd >= 0;
  if (!unnamed) {
    // Only "cannot here" falls back; a full disk or a refusal is an answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
      return out.Fail(CopyStep::CreateTemp);
    }
    fd = CreateNamedTemp(destination, mode, tempPath, fault);
  }
  Fd temp(fd);
  if (!temp) return out.Fail(CopyStep::CreateTemp);
  TempName pending{tempPath};
  // Taken before the file has a name, or at once after the exclusive create.
  // Where the file system has no locks, nobody's cleanup can take it either.
  if (Step(fault, CopyStep::LockTemp, [&] { return ::flock(temp.get(), LOCK_EX | LOCK_NB); }) != 0 &&
      errno != ENOLCK) {
    return out.Fail(CopyStep::LockTemp);
  }

  Buffers buffers;
  Watch watch{sourceLease, progress};
  std::uint64_t copied = 0;
  const timespec times[2] = {from.st_atim, from.st_mtim};
  if (!CopyData(in.get(), temp.get(), static_cast<std::uint64_t>(from.st_size), buffers, watch, fault, out, copied)) {
    return out.result;
  }
  if (Step(fault, CopyStep::SetTimes, [&] { return ::futimens(temp.get(), times); }) != 0) {
    return out.Fail(CopyStep::SetTimes);
  }
  if (replacing &&
      Step(fault, CopyStep::KeepPermissions, [&] { return posix::KeepAttributes(old.get(), existing, temp.get()); }) !=
          0) {
    return out.Fail(CopyStep::KeepPermissions);
  }
  if (Step(fault, CopyStep::Flush, [&] { return ::fsync(temp.get()); }) != 0) return out.Fail(CopyStep::Flush);
  if (!ReadBack(temp.get(), in.get(), copied, before, buffers, watch, fault, out)) return out.result;

  // The same file still, unwritten: otherwise the copy holds pages of
  // different moments.
  struct stat after {};
  if (Step(fault, CopyStep::CheckSource, [&] { return ::fstat(in.get(), &after); }) != 0) {
    return out.Fail(CopyStep::CheckSource);
  }
  if (!(IdentityOf(after) == before) || sourceLease.Broken()) {
    return out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);
  }
  const auto lastLook = StillWanted(progress, copied, copied, CopyPhase::Verifying);
  const posix::Openers found =
      sourceLease.Held() ? posix::Openers::None : posix::OpenElsewhere(from, true, in.get(), lastLook);
  if (found != posix::Openers::None) {
    return out.Fail(CopyStep::CheckSource, 0, found == posix::Openers::Stopped ? Refusal::Cancelled : Refusal::InUse);
  }
  Lease liveLease;
  if (kind == Destination::Live && replacing && !LockLive(old.get(), existing, liveLease, fault, lastLook, out)) {
    return out.result;
  }
  // The last look before the rename: a cancel, or an open of either file,
  // that came after the last chunk still stops the copy.
  if (progress && !progress(copied, copied, CopyPhase::Verifying)) {
    return out.Fail(CopyStep::Replace, 0, Refusal::Cancelled);
  }
  if (sourceLease.Broken()) return out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);
  if (liveLease.Broken()) return out.Fail(CopyStep::LockDestination, 0, Refusal::InUse);

  // Named only now, just before the rename: a kill before this point leaves
  // nothing behind.
  if (Step(fault, CopyStep::Replace, [&] {
        if (unnamed && !NameTemp(temp.get(), destination, pending.path)) return -1;
        return ::rename(pending.path.c_str(), destination.c_str());
      }) != 0) {
    return out.Fail(CopyStep::Replace);
  }
  pending.path.clear();
  liveLease.Release();
  sourceLease.Release();
  // Nothing past the rename may tell the copy as failed, not even memory
  // that ran out: the new file is there.
  try {
    return MakeDurable(temp, destination, fault, out);
  } catch (const std::bad_alloc&) {
    return out.FailReplaced(CopyStep::SyncFolder, ENOMEM);
  }
}

}  // namespace os
