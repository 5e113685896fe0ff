#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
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

// Removes the temporary file unless the rename has taken it, also when the
// copy leaves by an exception (a buffer that could not be allocated).
struct TempName {
  std::string path;
  ~TempName() {
    if (!path.empty()) ::unlink(path.c_str());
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

bool RandomBytes(void* out, std::size_t n) {
  Fd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  return fd && ::read(fd.get(), out, n) == static_cast<ssize_t>(n);
}

// A fresh, unpredictable name in the destination's folder, created with
// O_EXCL so that nobody can have put a file or link there beforehand.
Fd CreateTemp(const std::string& destination, mode_t mode, std::string& tempPath,
              const FaultHook& fault) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::array<std::uint8_t, 8> random{};
    if (!RandomBytes(random.data(), random.size())) return Fd();
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%02x%02x%02x%02x%02x%02x%02x%02x.tmp", random[0],
                  random[1], random[2], random[3], random[4], random[5], random[6], random[7]);
    tempPath = destination + suffix;
    const int fd = Step(fault, CopyStep::CreateTemp, [&] {
      return ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    });
    if (fd >= 0) return Fd(fd);
    if (errno != EEXIST) break;
  }
  tempPath.clear();
  return Fd();
}

// Plain reads and writes through one buffer, where the kernel cannot copy.
bool ReadWrite(int from, int to, const FaultHook& fault) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t n = Step(fault, CopyStep::Read, [&] { return ::read(from, buffer.data(), buffer.size()); });
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = Step(fault, CopyStep::Write, [&] { return ::write(to, buffer.data() + done, n - done); });
      if (w < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += w;
    }
  }
}

// The kernel copies without the data passing through the program (and may
// share the blocks where the file system can). Errors meaning "not here"
// before anything was copied fall back to reads and writes.
bool CopyData(int from, int to, const FaultHook& fault) {
  constexpr std::size_t kChunk = std::size_t{64} << 20;
  bool copiedAny = false;
  for (;;) {
    const ssize_t n = Step(fault, CopyStep::SystemCopy,
                           [&] { return ::copy_file_range(from, nullptr, to, nullptr, kChunk, 0); });
    if (n == 0) return true;
    if (n > 0) {
      copiedAny = true;
      continue;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == ENOSYS || errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP ||
                             errno == EPERM || errno == ETXTBSY;
    return unsupported && !copiedAny && ReadWrite(from, to, fault);
  }
}

}  // namespace

bool CopyFileReplacing(const std::string& source, const std::string& destination,
                       const FaultHook& fault) {
  // O_NONBLOCK: a pipe nobody writes to would make the open wait for ever;
  // it is refused below like anything that is not a regular file, and
  // regular files ignore the flag.
  Fd in(Step(fault, CopyStep::OpenSource,
             [&] { return ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK); }));
  struct stat from {};
  if (!in || ::fstat(in.get(), &from) != 0 || !S_ISREG(from.st_mode)) return false;

  struct stat existing {};
  if (Step(fault, CopyStep::OpenDestination, [&] { return ::stat(destination.c_str(), &existing); }) == 0) {
    if (existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) return false;
  } else if (errno != ENOENT) {
    return false;
  }

  std::string tempPath;
  Fd temp = CreateTemp(destination, from.st_mode & 0666, tempPath, fault);
  if (!temp) return false;
  TempName pending{tempPath};

  const timespec times[2] = {from.st_atim, from.st_mtim};
  bool ok = CopyData(in.get(), temp.get(), fault) &&
            Step(fault, CopyStep::SetTimes, [&] { return ::futimens(temp.get(), times); }) == 0 &&
            Step(fault, CopyStep::Flush, [&] { return ::fsync(temp.get()); }) == 0;
  ok = Step(fault, CopyStep::CloseTemp, [&] { return temp.Close(); }) == 0 && ok;
  ok = ok && Step(fault, CopyStep::Replace, [&] { return ::rename(tempPath.c_str(), destination.c_str()); }) == 0;
  if (!ok) return false;  // pending removes the temporary file
  pending.path.clear();
  // The rename is in place; make it survive a power cut too.
  Fd folder(::open(FolderOf(destination).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return folder && Step(fault, CopyStep::SyncFolder, [&] { return ::fsync(folder.get()); }) == 0;
}

}  // namespace os
