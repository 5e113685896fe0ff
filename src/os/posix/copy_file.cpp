// The copy's primitives on POSIX; their order is in ../copy_file.cpp.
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
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "os/posix/attributes.h"
#include "os/posix/files.h"

namespace os::copy {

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

bool RandomBytes(std::array<std::uint8_t, 8>& bytes) {
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  return fd && ::read(fd.get(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

bool NameTaken(int error) { return error == EEXIST; }

void FilesDeleter::operator()(Files* f) const { delete f; }

FilesPtr NewFiles(const FaultHook& fault, Destination kind, StillWanted stillWanted, StillWanted whileHeld) {
  FilesPtr files(new Files(fault, kind, std::move(stillWanted), std::move(whileHeld)));
  files->lend = [f = files.get()] { return static_cast<NativeFile>(f->temp.get()); };
  return files;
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
  const auto same = +[](const std::string& a, const std::string& b) { return a == b; };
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
  int fd = -1;
  if (TryFreshNames([&](const std::string& suffix) {
        tempPath = destination + suffix;
        fd = Step(fault, CopyStep::CreateTemp, [&] {
          return ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        });
        return fd >= 0;
      })) {
    return fd;
  }
  tempPath.clear();
  return -1;
}

// Gives the flushed unnamed file a fresh random name beside the destination.
bool NameTemp(int fd, const std::string& destination, std::string& tempPath) {
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  if (TryFreshNames([&](const std::string& suffix) {
        tempPath = destination + suffix;
        // AT_EMPTY_PATH needs a privilege; the /proc link does the same without.
        return ::linkat(fd, "", AT_FDCWD, tempPath.c_str(), AT_EMPTY_PATH) == 0 ||
               (!NameTaken(errno) &&
                ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, tempPath.c_str(), AT_SYMLINK_FOLLOW) == 0);
      })) {
    return true;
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

std::uint64_t ReplacedSize(const Files& f) { return static_cast<std::uint64_t>(f.existing.st_size); }

std::string KeptPath(const Files& f) { return f.keep.done ? f.keep.path : std::string(); }

namespace {

// The refusals of a link that mean no second name can be had here: FAT and
// exFAT (EPERM), a FUSE driver without links, a file of another user's
// where the kernel protects links, a file with all the links it may have.
bool NoLinkHere(int error) { return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK; }

std::string Beside(const std::string& destination, const std::string& name) {
  return copy::FolderOf(destination, kSeparators) + name;
}

// A second name of the file that has the destination's name now: the file
// the rename replaces. Tries the free names in turn; -1 with errno.
int LinkOld(Files& f, const std::string& keepAs) {
  for (int n = 1; n <= kKeptNames; ++n) {
    const std::string path = Beside(f.destination, KeptName(keepAs, n));
    if (Step(f.fault, CopyStep::KeepOld, [&] { return ::link(f.destination.c_str(), path.c_str()); }) == 0) {
      f.keep.path = path;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The copy's name: the first free one, never one that is taken. Where the
// file system cannot rename without replacing (a FUSE driver), a name that
// nobody has is taken by a plain rename; the moment between is the one risk.
int NameKeptCopyAs(Files& f, const std::string& temp, const std::string& keepAs) {
  for (int n = 1; n <= kKeptNames; ++n) {
    const std::string path = Beside(f.destination, KeptName(keepAs, n));
    const int named = Step(f.fault, CopyStep::KeepOld, [&] {
      if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0) {
        errno = EEXIST;
        return -1;
      }
      return errno == ENOENT ? ::rename(temp.c_str(), path.c_str()) : -1;
    });
    if (named == 0) {
      f.keep.path = path;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// A volume without links is a FAT or exFAT stick, whose drivers may refuse
// spaces and Chinese in a name: the copy is named in plain letters there.
int NameKeptCopy(Files& f, const std::string& temp, const std::string& keepAs) {
  return NameKeptCopyAs(f, temp, PlainName(keepAs));
}

// Where the volume has no links: the old file copied into a temporary of
// ours beside it (a kill leaves it to the next copy's cleanup), with its
// times, flushed, and only then named. Read through the descriptor that
// holds the live file's lease: an open of our own would break it. 取消 and
// an open by another program are heard between the blocks.
bool CopyOld(Files& f, const std::string& keepAs, Outcome& out) {
  Fd opened;
  if (!f.old) {
    opened.Reset(Step(f.fault, CopyStep::KeepOld,
                      [&] { return ::open(f.destination.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK); }));
    if (!opened) return out.Fail(CopyStep::KeepOld);
  }
  const int from = f.old ? f.old.get() : opened.get();
  TempName temp;
  Fd to;
  if (!TryFreshNames([&](const std::string& suffix) {
        const std::string path = f.destination + suffix;
        to.Reset(Step(f.fault, CopyStep::KeepOld, [&] {
          return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, f.existing.st_mode & 0666);
        }));
        if (to) temp.path = path;
        return static_cast<bool>(to);
      })) {
    return out.Fail(CopyStep::KeepOld);
  }
  if (::flock(to.get(), LOCK_EX | LOCK_NB) != 0 && errno != ENOLCK) return out.Fail(CopyStep::KeepOld);
  const Buffer& buffer = f.Memory().block;
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(from, buffer.data(), buffer.size(), at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return out.Fail(CopyStep::KeepOld);
    if (got == 0) break;
    for (ssize_t written = 0; written < got;) {
      const ssize_t r = ::write(to.get(), buffer.data() + written, static_cast<std::size_t>(got - written));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return out.Fail(CopyStep::KeepOld);
      written += r;
    }
    at += got;
    if (f.liveLease.Broken()) return out.Refuse(CopyStep::LockDestination, Refusal::InUse);
    if (!f.stillWanted()) return out.Refuse(CopyStep::KeepOld, Refusal::Cancelled);
  }
  const timespec times[2] = {f.existing.st_atim, f.existing.st_mtim};
  ::futimens(to.get(), times);  // the times are a courtesy; the bytes are what counts
  if (Step(f.fault, CopyStep::KeepOld, [&] { return ::fsync(to.get()); }) != 0) return out.Fail(CopyStep::KeepOld);
  if (NameKeptCopy(f, temp.path, keepAs) != 0) return out.Fail(CopyStep::KeepOld);
  temp.path.clear();
  return true;
}

}  // namespace

// The kept name's entry flushed with its folder before the rename: after a
// power cut the old file is under its own name or under the kept one.
bool KeepOld(Files& f, const std::string& keepAs, bool links, Outcome& out) {
  if (links && LinkOld(f, keepAs) != 0) {
    if (!NoLinkHere(errno)) return out.Fail(CopyStep::KeepOld);
    links = false;
  }
  if (!links && !CopyOld(f, keepAs, out)) return false;
  Fd folder(::open(FolderOf(f.destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return out.Fail(CopyStep::KeepOld);
  if (Step(f.fault, CopyStep::KeepOld, [&] { return ::fsync(folder.get()); }) != 0 && errno != EINVAL &&
      errno != ENOTSUP && errno != EOPNOTSUPP) {
    return out.Fail(CopyStep::KeepOld);
  }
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
  f.keep.done = true;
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
