// The copy's primitives on POSIX; their order is in ../copy_file.cpp.
#include "os/copy_file.h"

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
#include <cstdlib>
#include <cstring>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "os/posix/attributes.h"
#include "os/posix/fd.h"
#include "os/posix/lease.h"

namespace os::copy {

using posix::Fd;
using posix::Lease;
using posix::Step;

int LastError() { return errno; }
const int kOutOfMemory = ENOMEM;
const CopyStep kLastStep = CopyStep::SyncFolder;

namespace {

constexpr char kSeparators[] = "/";

std::string FolderOf(const std::string& path) {
  const std::string folder = copy::FolderOf(path, kSeparators);
  return folder.empty() ? std::string(".") : folder;
}

std::string NameOf(const std::string& path) { return copy::NameOf(path, kSeparators); }

// Removes the temporary file's name unless the rename has taken it, also
// when the copy leaves by an exception (a buffer that could not be
// allocated). An unnamed temporary needs nothing: closing it frees it.
struct TempName {
  std::string path;
  ~TempName() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool RandomBytes(void* out, std::size_t n) {
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  return fd && ::read(fd.get(), out, n) == static_cast<ssize_t>(n);
}

std::string RandomTempPath(const std::string& destination) {
  std::array<std::uint8_t, 8> random{};
  if (!RandomBytes(random.data(), random.size())) return {};
  return destination + TempSuffix(random);
}

// Memory for a block of the data where the kernel cannot copy it, and for two
// blocks of the new file read back, one compared while the device reads the
// other: large enough for the device to run at its pace, small enough that
// the memory it takes, touched for the first time, costs little.
constexpr std::size_t kBlock = std::size_t{2} << 20;
constexpr std::size_t kReadBackBlock = kBlock / 2;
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
  // The bytes up to `end` are written; returns 0, or -1 with errno.
  int Written(int fd, std::uint64_t end) {
    if (end == started_) return 0;
    if (Sync(fd, started_, end - started_, SYNC_FILE_RANGE_WRITE) != 0) return -1;
    if (started_ > settled_) {
      constexpr unsigned kWait = SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
      if (Sync(fd, settled_, started_ - settled_, kWait) != 0) return -1;
      ::posix_fadvise(fd, static_cast<off_t>(settled_), static_cast<off_t>(started_ - settled_), POSIX_FADV_DONTNEED);
      settled_ = started_;
    }
    started_ = end;
    return 0;
  }
  std::uint64_t settled() const { return settled_; }

 private:
  static int Sync(int fd, std::uint64_t at, std::uint64_t n, unsigned flags) {
    if (::sync_file_range(fd, static_cast<off64_t>(at), static_cast<off64_t>(n), flags) == 0) return 0;
    return errno == EINVAL || errno == ESPIPE || errno == ENOSYS || errno == EOPNOTSUPP ? 0 : -1;
  }
  std::uint64_t started_ = 0, settled_ = 0;
};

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

// What a look into other processes found, as the copy's outcome.
bool Unopened(posix::Openers found, CopyStep step, Outcome& out) {
  if (found == posix::Openers::Stopped) return out.Refuse(step, Refusal::Cancelled);
  if (found == posix::Openers::Some) return out.Refuse(step, Refusal::InUse);
  return true;
}

// What a lease that was asked for means: taken; refused because another
// program has the file open (in use); or none to be had here, and then the
// processes we may look into are asked instead.
bool LeaseAnswered(int taken, CopyStep step, const struct stat& st, bool forWriting, int fd,
                   const StillWanted& stillWanted, Outcome& out) {
  if (taken == 0) return true;
  if (errno == EAGAIN) return out.Fail(step, EAGAIN, Refusal::InUse);
  if (!posix::NoLeaseHere(errno)) return out.Fail(step);
  return Unopened(posix::OpenElsewhere(st, forWriting, fd, stillWanted), step, out);
}

}  // namespace

struct Files : Asked {
  using Asked::Asked;
  Fd in;
  struct stat from {};
  Identity before{};
  Lease sourceLease;
  std::string destination;
  struct stat existing {};
  Fd old;  // the regular file replaced, where it can be read
  TempName pending;
  Fd temp;
  bool unnamed = false;
  std::unique_ptr<Buffers> buffers;
  bool kernelCopy = true;  // until the kernel refuses to copy here
  Writeback writeback;
  std::uint64_t copied = 0;
  Lease liveLease;

  Buffers& Memory() {
    if (!buffers) buffers = std::make_unique<Buffers>();
    return *buffers;
  }
};

void FilesDeleter::operator()(Files* f) const { delete f; }

FilesPtr NewFiles(const FaultHook& fault, Destination kind, StillWanted stillWanted, StillWanted whileHeld) {
  return FilesPtr(new Files(fault, kind, std::move(stillWanted), std::move(whileHeld)));
}

bool OpenSource(Files& f, const std::string& source, std::uint64_t& size, Outcome& out) {
  // O_NONBLOCK: a pipe nobody writes to would make the open wait for ever;
  // it is refused below like anything that is not a regular file, and
  // regular files ignore the flag.
  f.in.Reset(
      Step(f.fault, CopyStep::OpenSource, [&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  if (!f.in || ::fstat(f.in.get(), &f.from) != 0) return out.Fail(CopyStep::OpenSource);
  if (!S_ISREG(f.from.st_mode)) return out.Refuse(CopyStep::OpenSource, Refusal::NotRegularFile);
  f.before = IdentityOf(f.from);
  size = static_cast<std::uint64_t>(f.from.st_size);
  return true;
}

// Nobody may write the source while it is copied, so that the copy is of one
// moment: a read lease is refused while a program has it open for writing
// (or mapped writable), and broken by one that opens it so meanwhile. Where
// no lease can be had, the processes we may look into are asked instead,
// and the identity check after the copy remains.
bool LeaseSource(Files& f, Outcome& out) {
  const int taken = Step(f.fault, CopyStep::LeaseSource, [&] { return f.sourceLease.Take(f.in.get(), F_RDLCK); });
  return LeaseAnswered(taken, CopyStep::LeaseSource, f.from, true, f.in.get(), f.stillWanted, out);
}

// A link that leads nowhere (its disk not mounted, say) is refused: a new
// file in its place would not be the database.
bool ResolveDestination(Files& f, const std::string& target, bool followLink, Outcome& out) {
  f.destination = target;
  struct stat st {};
  if (!followLink || ::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(target.c_str(), nullptr), &std::free);
  if (!real) return out.Fail(CopyStep::OpenDestination);
  f.destination = real.get();
  return true;
}

namespace {

// What has the destination's name now. A regular file is held open where
// it can be read: its attributes go to the new file and, for the live
// file, its lease. Anything else (a link, say) is only replaced.
int LookAtExisting(const std::string& destination, struct stat& existing, Fd& old) {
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

}  // namespace

bool OpenDestination(Files& f, bool& replacing, Outcome& out) {
  if (Step(f.fault, CopyStep::OpenDestination, [&] { return LookAtExisting(f.destination, f.existing, f.old); }) != 0) {
    return errno == ENOENT || out.Fail(CopyStep::OpenDestination);
  }
  if (f.existing.st_dev == f.from.st_dev && f.existing.st_ino == f.from.st_ino) {
    return out.Refuse(CopyStep::OpenDestination, Refusal::SameFile);
  }
  if (S_ISDIR(f.existing.st_mode)) return out.Fail(CopyStep::OpenDestination, EISDIR);
  replacing = S_ISREG(f.existing.st_mode);
  return true;
}

// A running copy holds an exclusive lock on its own temporary until the
// rename, so a file whose lock can be had at once belongs to nobody (the
// lock goes through the hook as LockTemp). Nothing else is ever removed.
// Best effort: what cannot be removed now is tried again next time.
void RemoveLeftovers(Files& f) {
  const std::string folder = FolderOf(f.destination);
  const std::string destinationName = NameOf(f.destination);
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  const auto same = [](const std::string& a, const std::string& b) { return a == b; };
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (IsTempNameOf(std::string(entry->d_name), destinationName, same)) names.emplace_back(entry->d_name);
  }
  for (const std::string& name : names) {
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    // For writing: on NFS an exclusive lock needs it. A read-only leftover
    // (of a read-only source) can still be locked for reading where the
    // file system is local.
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    Fd fd(::open(path.c_str(), O_RDWR | kFlags));
    if (!fd && errno == EACCES) fd.Reset(::open(path.c_str(), O_RDONLY | kFlags));
    struct stat held {
    }, named{};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode)) continue;
    if (Step(f.fault, CopyStep::LockTemp, [&] { return ::flock(fd.get(), LOCK_EX | LOCK_NB); }) != 0) {
      // No locks at all here (NFS without its lock manager): nobody can
      // tell a running copy's file from a dead one's, so none is touched.
      if (errno == ENOLCK) return;
      continue;
    }
    // Still the very file that is locked, not a new one under the same name.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    Step(f.fault, CopyStep::RemoveLeftover, [&] { return ::unlink(path.c_str()); });
  }
}

namespace {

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

}  // namespace

std::string DestinationFolder(const Files& f) { return FolderOf(f.destination); }

bool CreateAndLockTemp(Files& f, Outcome& out) {
  // A new live database must be writable by the database program, also when
  // the backup is read-only.
  const mode_t mode = (f.from.st_mode & 0666) | (f.kind == Destination::Live ? S_IWUSR : 0);
  int fd = CreateUnnamedTemp(f.destination, mode, f.fault);
  f.unnamed = fd >= 0;
  if (!f.unnamed) {
    // Only "cannot here" falls back; a full disk or a refusal is an answer.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL && errno != ENOSYS) {
      return out.Fail(CopyStep::CreateTemp);
    }
    fd = CreateNamedTemp(f.destination, mode, f.pending.path, f.fault);
  }
  f.temp.Reset(fd);
  if (!f.temp) return out.Fail(CopyStep::CreateTemp);
  // Taken before the file has a name, or at once after the exclusive create.
  // Where the file system has no locks, nobody's cleanup can take it either.
  if (Step(f.fault, CopyStep::LockTemp, [&] { return ::flock(f.temp.get(), LOCK_EX | LOCK_NB); }) != 0 &&
      errno != ENOLCK) {
    return out.Fail(CopyStep::LockTemp);
  }
  return true;
}

// No-op: the file grows with its writes, and the file systems here allocate
// its blocks when they write them back, not one write at a time; a size set
// in advance would also keep the kernel's copy from sharing the source's
// blocks.
bool WriteSize(Files&, Outcome&) { return true; }

namespace {

// One call of the kernel's copy, or one read and its write: chunks are whole
// pieces, so the calls are the same whatever the chunks' sizes (a test's
// fault falls on the same call in every run).
constexpr std::size_t kCopyPiece = std::size_t{1} << 20;

// Plain reads and writes through one buffer, where the kernel cannot copy.
bool ReadWrite(Files& f, std::size_t size, Written& w, Outcome& out) {
  const Buffer& buffer = f.Memory().block;
  w.step = CopyStep::Read;
  for (std::size_t chunk = 0; chunk < size;) {
    const std::size_t want = std::min(kCopyPiece, size - chunk);
    const ssize_t n = Step(f.fault, CopyStep::Read, [&] { return ::read(f.in.get(), buffer.data(), want); });
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return out.Fail(CopyStep::Read);
    if (n == 0) {
      w.end = true;
      break;
    }
    for (ssize_t written = 0; written < n;) {
      const ssize_t r =
          Step(f.fault, CopyStep::Write, [&] { return ::write(f.temp.get(), buffer.data() + written, n - written); });
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return out.Fail(CopyStep::Write);
      written += r;
    }
    chunk += static_cast<std::size_t>(n);
    w.done += static_cast<std::uint64_t>(n);
  }
  return true;
}

}  // namespace

// The kernel copies without the data passing through the program (and may
// share the blocks where the file system can). Errors meaning "not here"
// before anything was copied fall back to reads and writes. Each chunk's
// writeback starts as it is written; the one before is waited for.
bool ReadAndWriteChunk(Files& f, std::size_t size, Written& w, Outcome& out) {
  for (std::size_t chunk = 0; f.kernelCopy && chunk < size;) {
    w.step = CopyStep::SystemCopy;
    const ssize_t n = Step(f.fault, CopyStep::SystemCopy, [&] {
      return ::copy_file_range(f.in.get(), nullptr, f.temp.get(), nullptr, std::min(kCopyPiece, size - chunk), 0);
    });
    if (n == 0) {
      w.end = true;
      break;
    }
    if (n > 0) {
      chunk += static_cast<std::size_t>(n);
      w.done += static_cast<std::uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                             errno == EPERM || errno == ETXTBSY;
    if (!unsupported || w.done != 0) return out.Fail(CopyStep::SystemCopy);
    f.kernelCopy = false;
  }
  if (!f.kernelCopy && !ReadWrite(f, size, w, out)) return false;
  if (f.writeback.Written(f.temp.get(), w.done) != 0)
    return out.Fail(w.step == CopyStep::Read ? CopyStep::Write : w.step);
  w.onDisk = f.writeback.settled();
  f.copied = w.done;
  return true;
}

bool SourceWritten(Files& f) { return f.sourceLease.Broken(); }

bool SetTimes(Files& f, Outcome& out) {
  const timespec times[2] = {f.from.st_atim, f.from.st_mtim};
  return Step(f.fault, CopyStep::SetTimes, [&] { return ::futimens(f.temp.get(), times); }) == 0 ||
         out.Fail(CopyStep::SetTimes);
}

bool KeepPermissions(Files& f, Outcome& out) {
  return Step(f.fault, CopyStep::KeepPermissions,
              [&] { return posix::KeepPermissions(f.old.get(), f.existing, f.temp.get()); }) == 0 ||
         out.Fail(CopyStep::KeepPermissions);
}

bool Flush(Files& f, Outcome& out) {
  return Step(f.fault, CopyStep::Flush, [&] { return ::fsync(f.temp.get()); }) == 0 || out.Fail(CopyStep::Flush);
}

namespace {

// Reads a file block after block, one block ahead of the caller, on a thread
// of its own: the device reads the next block while the caller compares this
// one. Each block goes into its half of `memory`. Without a thread (none to
// be had) each block is read when it is asked for.
class ReadAhead {
 public:
  ReadAhead(int fd, std::uint64_t size, const Buffer& memory) : fd_(fd), size_(size), memory_(memory.data()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
    }
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;
  ~ReadAhead() {
    if (!thread_.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // The next block and its length (short only at the end of the file), or
  // -1 with errno. The block before it is given back.
  ssize_t Next(const char*& data) {
    const std::uint64_t index = taken_++;
    data = Half(index);
    if (!thread_.joinable()) return Read(index);
    std::unique_lock<std::mutex> lock(mutex_);
    allowed_ = index + 2;  // this one and the next, in the half just given back
    changed_.notify_all();
    changed_.wait(lock, [&] { return read_ > index; });
    errno = error_[index % 2];
    return got_[index % 2];
  }

 private:
  char* Half(std::uint64_t index) const { return memory_ + (index % 2) * kReadBackBlock; }
  ssize_t Read(std::uint64_t index) const {
    const std::uint64_t at = index * kReadBackBlock;
    if (at >= size_) return 0;
    return ReadPagesAt(fd_, Half(index), static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackBlock, size_ - at)),
                       at);
  }
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (std::uint64_t index = 0; index * kReadBackBlock < size_; ++index) {
      changed_.wait(lock, [&] { return stop_ || index < allowed_; });
      if (stop_) return;
      lock.unlock();
      const ssize_t got = Read(index);
      const int error = errno;
      lock.lock();
      got_[index % 2] = got;
      error_[index % 2] = error;
      read_ = index + 1;
      changed_.notify_all();
    }
  }

  const int fd_;
  const std::uint64_t size_;
  char* const memory_;
  std::uint64_t taken_ = 0;  // the caller's own
  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t allowed_ = 0, read_ = 0;
  ssize_t got_[2] = {};
  int error_[2] = {};
  bool stop_ = false;
  std::thread thread_;  // last: it starts once the rest is there
};

}  // namespace

// The new file as the disk has it, against the source, block by block. Its
// pages were flushed; dropped from the cache now, they are read from the
// device, the next block while this one is compared.
bool ReadBack(Files& f, const Watch& watch, Outcome& out) {
  const int temp = f.temp.get(), from = f.in.get();
  const std::uint64_t size = f.copied;
  Buffers& buffers = f.Memory();
  ::posix_fadvise(temp, 0, 0, POSIX_FADV_DONTNEED);
  ::posix_fadvise(temp, 0, 0, POSIX_FADV_SEQUENTIAL);  // a larger read-ahead
  // Large reads past the cache where the file system has them: the device
  // answers at its own pace, as to a direct read of its own.
  const Fd direct(::open(("/proc/self/fd/" + std::to_string(temp)).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC));
  const int reader = direct ? direct.get() : temp;
  struct stat written {};
  if (::fstat(temp, &written) != 0) return out.Fail(CopyStep::ReadBack);
  bool same = static_cast<std::uint64_t>(written.st_size) == size;
  std::uint64_t done = 0;
  std::uint64_t at = 0;  // the piece of the source compared last
  std::size_t m = 0;
  {
    ReadAhead blocks(reader, size, buffers.block);
    while (same && done < size) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBackBlock, size - done));
      const char* block = nullptr;
      const ssize_t got = Step(f.fault, CopyStep::ReadBack, [&] { return blocks.Next(block); });
      if (got < 0) return out.Fail(CopyStep::ReadBack);
      same = static_cast<std::size_t>(got) == n;
      for (std::size_t k = 0; same && k < n; k += m) {
        m = std::min(kPiece, n - k);
        at = done + k;
        const ssize_t want = ReadAt(from, buffers.piece.data(), m, at);
        if (want < 0) return out.Fail(CopyStep::ReadBack);
        same = static_cast<std::size_t>(want) == m && std::memcmp(block + k, buffers.piece.data(), m) == 0;
      }
      if (!same) break;
      done += n;
      if (!watch(done, size)) return false;
    }
  }
  if (same) return true;
  // A difference that the source's own change explains is told as that.
  // Without a lease a writer may change it unseen (a mapping moves no time
  // stamp): a piece of the source that now reads otherwise tells that too.
  const bool sourceMoving =
      !f.sourceLease.Held() && (ReadAt(from, buffers.block.data(), m, at) != static_cast<ssize_t>(m) ||
                                std::memcmp(buffers.block.data(), buffers.piece.data(), m) != 0);
  if (f.sourceLease.Broken() || SourceMoved(from, f.before) || sourceMoving) {
    return out.Refuse(CopyStep::CheckSource, Refusal::SourceChanged);
  }
  return out.Refuse(CopyStep::ReadBack, Refusal::ReadBackMismatch);
}

// The same file still, unwritten: otherwise the copy holds pages of
// different moments.
bool CheckSource(Files& f, Outcome& out) {
  struct stat after {};
  if (Step(f.fault, CopyStep::CheckSource, [&] { return ::fstat(f.in.get(), &after); }) != 0) {
    return out.Fail(CopyStep::CheckSource);
  }
  if (!(IdentityOf(after) == f.before) || f.sourceLease.Broken()) {
    return out.Refuse(CopyStep::CheckSource, Refusal::SourceChanged);
  }
  return f.sourceLease.Held() ||
         Unopened(posix::OpenElsewhere(f.from, true, f.in.get(), f.stillWanted), CopyStep::CheckSource, out);
}

// A live file that another program has open must not be replaced: that
// program would go on with the old, nameless file and lose its work. A
// write lease is refused while anyone else has it open, and held across the
// rename.
bool LockDestination(Files& f, Outcome& out) {
  const int taken = Step(f.fault, CopyStep::LockDestination, [&] {
    if (f.old) return f.liveLease.Take(f.old.get(), F_WRLCK);
    errno = EACCES;  // not ours to read, nor to lease
    return -1;
  });
  return LeaseAnswered(taken, CopyStep::LockDestination, f.existing, false, f.old.get(), f.stillWanted, out);
}

// The lease taken and let go at once: held through the copy, it would make
// the database program's open wait for it.
bool ProbeLockDestination(Files& f, Outcome& out) {
  if (!LockDestination(f, out)) return false;
  f.liveLease.Release();
  return true;
}

// A broken lease: someone opened the file since it was taken.
bool NothingOpenedMeanwhile(Files& f, Outcome& out) {
  if (f.sourceLease.Broken()) return out.Refuse(CopyStep::CheckSource, Refusal::SourceChanged);
  if (f.liveLease.Broken()) return out.Refuse(CopyStep::LockDestination, Refusal::InUse);
  return true;
}

// Named only now, just before the rename: a kill before this point leaves
// nothing behind.
bool Replace(Files& f, Outcome& out) {
  if (Step(f.fault, CopyStep::Replace, [&] {
        if (f.unnamed && !NameTemp(f.temp.get(), f.destination, f.pending.path)) return -1;
        return ::rename(f.pending.path.c_str(), f.destination.c_str());
      }) != 0) {
    return out.Fail(CopyStep::Replace);
  }
  f.pending.path.clear();
  f.liveLease.Release();
  f.sourceLease.Release();
  return true;
}

// A failure now is no failed copy: the new file is there.
bool MakeReplaceDurable(Files& f, Outcome& out) {
  if (Step(f.fault, CopyStep::CloseTemp, [&] { return f.temp.Close(); }) != 0) {
    return out.FailReplaced(CopyStep::CloseTemp);
  }
  Fd folder(::open(FolderOf(f.destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return out.FailReplaced(CopyStep::SyncFolder);
  // Some file systems cannot flush a folder (VirtualBox's shared folders):
  // the rename is then as durable as they make it.
  if (Step(f.fault, CopyStep::SyncFolder, [&] { return ::fsync(folder.get()); }) != 0 && errno != EINVAL &&
      errno != ENOTSUP && errno != EOPNOTSUPP) {
    return out.FailReplaced(CopyStep::SyncFolder);
  }
  return out.Succeed(CopyStep::SyncFolder);
}

}  // namespace os::copy
