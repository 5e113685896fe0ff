#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "os/copy_file.h"
#include "os/posix/fd.h"
#include "os/posix/lease.h"

// What the POSIX copy engine's parts share (copy_file.cpp, read_back.cpp).
namespace os::copy {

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

// The name the replaced file is kept under, removed again unless the rename
// came: only then does it hold what the destination held.
struct Keeping {
  std::string path;
  bool done = false;
  ~Keeping() {
    if (!done && !path.empty()) ::unlink(path.c_str());
  }
};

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

// What changes when anything writes to a file. Nanoseconds count.
struct Identity {
  off_t size;
  timespec mtime, ctime;
  bool operator==(const Identity& o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

inline Identity IdentityOf(const struct stat& st) { return {st.st_size, st.st_mtim, st.st_ctim}; }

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
  Keeping keep;

  Buffers& Memory() {
    if (!buffers) buffers = std::make_unique<Buffers>();
    return *buffers;
  }
};

}  // namespace os::copy
