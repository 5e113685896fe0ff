// The new file read back from the disk on POSIX.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "os/posix/files.h"

namespace os::copy {
namespace {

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

bool SourceMoved(int fd, const Identity& before) {
  struct stat now {};
  return ::fstat(fd, &now) != 0 || !(IdentityOf(now) == before);
}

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
        same = CompareBlock(block + k, m, buffers.piece.data(), static_cast<std::size_t>(want), m) == Found::Same;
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
  const auto again = [&] {
    const ssize_t n = ReadAt(from, buffers.block.data(), m, at);
    return n < 0 ? m + 1 : static_cast<std::size_t>(n);  // a failed read: no longer what was read
  };
  const bool sourceMoving =
      !f.sourceLease.Held() && CompareBlock(buffers.piece.data(), m, buffers.block.data(), again(), m) != Found::Same;
  return ReadBackDiffers(f.sourceLease.Broken() || SourceMoved(from, f.before) || sourceMoving, CopyStep::CheckSource,
                         out);
}

}  // namespace os::copy
