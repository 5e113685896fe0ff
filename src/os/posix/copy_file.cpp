#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "os/os.h"

namespace os {
namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int Close() {
    const int r = fd_ >= 0 ? ::close(fd_) : 0;
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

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
    result = CopyResult{false, step, error, refusal};
    return result;
  }
};

// Runs one OS call through the fault hook: an injected error stands for the
// call failing with it.
template <class Call>
auto Step(const FaultHook& fault, CopyStep step, Call call) -> decltype(call()) {
  if (fault) {
    if (const int err = fault(step)) {
      errno = err;
      return -1;
    }
  }
  return call();
}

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
// lock can be had at once belongs to nobody. Nothing else is ever removed.
// Best effort: what cannot be removed now is tried again next time.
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
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    struct stat held {}, named {};
    if (!fd || ::fstat(fd.get(), &held) != 0 || !S_ISREG(held.st_mode) ||
        ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      continue;
    }
    // Still the very file that is locked, not a new one under the same name.
    if (::lstat(path.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) continue;
    Step(fault, CopyStep::RemoveLeftover, [&] { return ::unlink(path.c_str()); });
  }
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

// An unnamed file in the destination's folder: a kill leaves nothing. Some
// file systems (vfat, exFAT, network ones) cannot make one; then -1.
int CreateUnnamedTemp(const std::string& destination, mode_t mode, const FaultHook& fault) {
  return Step(fault, CopyStep::CreateTemp,
              [&] { return ::open(FolderOf(destination).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode); });
}

// A fresh, unpredictable name in the destination's folder, created with
// O_EXCL so that nobody can have put a file or link there beforehand.
int CreateNamedTemp(const std::string& destination, mode_t mode, std::string& tempPath, const FaultHook& fault) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    tempPath = RandomTempPath(destination);
    if (tempPath.empty()) return -1;
    const int fd = Step(fault, CopyStep::CreateTemp, [&] {
      return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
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

// Plain reads and writes through one buffer, where the kernel cannot copy.
bool ReadWrite(int from, int to, std::uint64_t total, const FaultHook& fault, const Progress& progress,
               Outcome& out) {
  std::vector<char> buffer(1 << 20);
  std::uint64_t done = 0;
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
    if (progress && !progress(done, total, CopyPhase::Writing)) {
      out.Fail(CopyStep::Read, 0, Refusal::Cancelled);
      return false;
    }
  }
}

// The kernel copies without the data passing through the program (and may
// share the blocks where the file system can), in chunks small enough to
// report progress often. Errors meaning "not here" before anything was
// copied fall back to reads and writes.
bool CopyData(int from, int to, std::uint64_t total, const FaultHook& fault, const Progress& progress,
              Outcome& out) {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  std::uint64_t done = 0;
  for (;;) {
    const ssize_t n = Step(fault, CopyStep::SystemCopy,
                           [&] { return ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0); });
    if (n == 0) return true;
    if (n > 0) {
      done += static_cast<std::uint64_t>(n);
      if (progress && !progress(done, total, CopyPhase::Writing)) {
        out.Fail(CopyStep::SystemCopy, 0, Refusal::Cancelled);
        return false;
      }
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                             errno == EPERM || errno == ETXTBSY;
    if (unsupported && done == 0) return ReadWrite(from, to, total, fault, progress, out);
    out.Fail(CopyStep::SystemCopy);
    return false;
  }
}

// A destination that is a symbolic link is replaced in the file it points
// to, not by a file in the link's place.
std::string ResolvedDestination(const std::string& destination) {
  struct stat st {};
  if (::lstat(destination.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return destination;
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(destination.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : destination;
}

}  // namespace

CopyResult CopyFileReplacing(const std::string& source, const std::string& target, const FaultHook& fault,
                             const Progress& progress) {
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

  const std::string destination = ResolvedDestination(target);
  struct stat existing {};
  bool replacing = false;
  if (Step(fault, CopyStep::OpenDestination, [&] { return ::stat(destination.c_str(), &existing); }) == 0) {
    if (existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) {
      return out.Fail(CopyStep::OpenDestination, 0, Refusal::SameFile);
    }
    if (S_ISDIR(existing.st_mode)) return out.Fail(CopyStep::OpenDestination, EISDIR);
    replacing = true;
  } else if (errno != ENOENT) {
    return out.Fail(CopyStep::OpenDestination);
  }

  RemoveLeftovers(destination, fault);

  std::string tempPath;
  const mode_t mode = from.st_mode & 0666;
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
  if (Step(fault, CopyStep::LockTemp, [&] { return ::flock(temp.get(), LOCK_EX | LOCK_NB); }) != 0) {
    return out.Fail(CopyStep::LockTemp);
  }

  const timespec times[2] = {from.st_atim, from.st_mtim};
  if (!CopyData(in.get(), temp.get(), static_cast<std::uint64_t>(from.st_size), fault, progress, out)) {
    return out.result;
  }
  if (Step(fault, CopyStep::SetTimes, [&] { return ::futimens(temp.get(), times); }) != 0) {
    return out.Fail(CopyStep::SetTimes);
  }
  if (replacing) {
    // The database program must still be able to write it after a restore
    // from a read-only backup. The owner only where the user may set it.
    // The owner first: changing it may clear set-id bits of the mode.
    const bool keep = Step(fault, CopyStep::KeepPermissions, [&] {
                        if (::fchown(temp.get(), existing.st_uid, existing.st_gid) != 0 && errno != EPERM) return -1;
                        return ::fchmod(temp.get(), existing.st_mode & 07777);
                      }) == 0;
    if (!keep) return out.Fail(CopyStep::KeepPermissions);
  }
  if (Step(fault, CopyStep::Flush, [&] { return ::fsync(temp.get()); }) != 0) return out.Fail(CopyStep::Flush);

  // The same file still, unwritten: otherwise the copy holds pages of
  // different moments.
  struct stat after {};
  if (Step(fault, CopyStep::CheckSource, [&] { return ::fstat(in.get(), &after); }) != 0) {
    return out.Fail(CopyStep::CheckSource);
  }
  if (!(IdentityOf(after) == before)) return out.Fail(CopyStep::CheckSource, 0, Refusal::SourceChanged);

  // Named only now, just before the rename: a kill before this point leaves
  // nothing behind.
  if (Step(fault, CopyStep::Replace, [&] {
        if (unnamed && !NameTemp(temp.get(), destination, pending.path)) return -1;
        return ::rename(pending.path.c_str(), destination.c_str());
      }) != 0) {
    return out.Fail(CopyStep::Replace);
  }
  pending.path.clear();
  // The rename is in place, with the lock held up to it; make it survive a
  // power cut too.
  if (Step(fault, CopyStep::CloseTemp, [&] { return temp.Close(); }) != 0) return out.Fail(CopyStep::CloseTemp);
  Fd folder(::open(FolderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return out.Fail(CopyStep::SyncFolder);
  if (Step(fault, CopyStep::SyncFolder, [&] { return ::fsync(folder.get()); }) != 0) {
    return out.Fail(CopyStep::SyncFolder);
  }
  out.result = CopyResult{true, CopyStep::SyncFolder, 0, Refusal::None};
  return out.result;
}

}  // namespace os
