#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "files.h"
#include "open_temporary_posix.h"

namespace testing_support {

HeldOpen::HeldOpen(const std::filesystem::path& p) {
  const int fd = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
  handle_ = fd;
  ok_ = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
}

HeldOpen::~HeldOpen() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

struct OtherProgram::Native {
  pid_t pid = -1;
};

namespace {

[[noreturn]] void Run(const std::filesystem::path& file, OtherProgram::What what,
                      std::chrono::milliseconds hold, int ready) {
  const bool reading = what == OtherProgram::OpenForReading;
  const int fd = ::open(file.c_str(), reading ? O_RDONLY : O_RDWR);
  if (fd < 0) _exit(1);
  if (what != OtherProgram::MapWritableAndWrite) {
    (void)!::write(ready, "y", 1);
    if (hold.count() > 0) {
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      _exit(0);
    }
    for (;;) ::pause();
  }
  // The pages through a shared mapping, the descriptor closed; the first and
  // the last page rewritten all along.
  struct stat st {};
  ::fstat(fd, &st);
  auto* p = static_cast<char*>(::mmap(nullptr, st.st_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  ::close(fd);
  if (p == MAP_FAILED) _exit(1);
  for (unsigned n = 0;; ++n) {
    std::memcpy(p, &n, sizeof n);
    std::memcpy(p + st.st_size - sizeof n, &n, sizeof n);
    if (n == 0) (void)!::write(ready, "y", 1);
    ::usleep(1000);
  }
}

}  // namespace

OtherProgram::OtherProgram(const std::filesystem::path& file, What what, std::chrono::milliseconds hold)
    : native_(std::make_unique<Native>()) {
  int ready[2];
  if (::pipe(ready) != 0) return;
  native_->pid = ::fork();
  if (native_->pid == 0) {
    ::close(ready[0]);
    Run(file, what, hold, ready[1]);
  }
  ::close(ready[1]);
  char c = 0;
  ok_ = native_->pid > 0 && ::read(ready[0], &c, 1) == 1 && c == 'y';
  ::close(ready[0]);
}

OtherProgram::~OtherProgram() {
  if (native_->pid > 0) {
    ::kill(native_->pid, SIGKILL);
    ::waitpid(native_->pid, nullptr, 0);
  }
}

bool CorruptTemporary(os::NativeFile temporary, std::uint64_t at, char flip) {
  if (temporary == os::kNoFile) return false;
  const int fd = static_cast<int>(temporary);
  char byte = 0;
  const auto where = static_cast<off_t>(at);
  return ::pread(fd, &byte, 1, where) == 1 && (byte ^= flip, ::pwrite(fd, &byte, 1, where) == 1) &&
         ::fdatasync(fd) == 0;
}

bool CorruptTemporary(const std::filesystem::path& folder, std::uint64_t at, char flip) {
  const int fd = OpenTemporary(folder);
  if (fd < 0) return false;
  const bool ok = CorruptTemporary(os::NativeFile{fd}, at, flip);
  ::close(fd);
  return ok;
}

bool MakeLink(const std::filesystem::path& link, const std::filesystem::path& target) {
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
}

bool IsLink(const std::filesystem::path& p) { return std::filesystem::is_symlink(std::filesystem::symlink_status(p)); }

}  // namespace testing_support
