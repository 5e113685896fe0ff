// The freedesktop Trash, as the file managers keep it: the home Trash for a
// file on its disk, else the Trash at the top of the file's own disk. The
// file is only ever renamed into it, never copied.
#include "os/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "os/copy_file.h"
#include "os/posix/fd.h"

namespace os {
namespace {

using posix::Fd;
using posix::Step;

// A folder of ours that is there or made now: a real folder, not a link.
bool OwnFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Trash folder with its files/ and info/ folders, made where missing.
bool UsableTrash(const std::string& trash) {
  return OwnFolder(trash) && OwnFolder(trash + "/files") && OwnFolder(trash + "/info");
}

std::string HomeTrash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') return std::string(data) + "/Trash";
  const char* home = std::getenv("HOME");
  if (!home || home[0] != '/') return {};
  const std::string share = std::string(home) + "/.local";
  if (!OwnFolder(share) || !OwnFolder(share + "/share")) return {};
  return share + "/share/Trash";
}

// The top folder of the disk that `folder` lies on: the last one upwards
// on the same device.
std::string TopOf(const std::string& folder, dev_t device) {
  std::string top = folder;
  while (top != "/") {
    const std::size_t at = top.rfind('/');
    const std::string up = at == 0 ? "/" : top.substr(0, at);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

// The Trash that a file of `device` in `folder` goes to; empty when none
// can be had. A disk's shared .Trash counts only as a sticky folder, not a
// link; else the user's own .Trash-UID.
std::string TrashFor(const std::string& folder, dev_t device) {
  const std::string home = HomeTrash();
  if (!home.empty()) {
    const std::string data = home.substr(0, home.rfind('/'));
    struct stat st {};
    if (OwnFolder(data) && ::stat(data.c_str(), &st) == 0 && st.st_dev == device) {
      return UsableTrash(home) ? home : std::string();
    }
  }
  const std::string top = TopOf(folder, device);
  const std::string base = top == "/" ? std::string() : top;
  const std::string uid = std::to_string(::getuid());
  struct stat shared {};
  if (::lstat((base + "/.Trash").c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
      UsableTrash(base + "/.Trash/" + uid)) {
    return base + "/.Trash/" + uid;
  }
  const std::string own = base + "/.Trash-" + uid;
  struct stat st {};
  if (!UsableTrash(own) || ::lstat(own.c_str(), &st) != 0 || st.st_uid != ::getuid()) return {};
  return own;
}

// The path as a .trashinfo file has it: each byte outside the plain
// characters as %XX.
std::string Escaped(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = {};
  if (::localtime_r(&now, &local)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The info file, made exclusively under `name`, written and flushed.
// 0, -1 with errno (EEXIST: the name is taken).
int WriteInfo(const std::string& info, const std::string& original, const FaultHook& fault) {
  Fd fd(Step(fault, CopyStep::MoveToTrash,
             [&] { return ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600); }));
  if (!fd) return -1;
  const std::string text = "[Trash Info]\nPath=" + Escaped(original) + "\nDeletionDate=" + Now() + "\n";
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd.get()) == 0;
  const int err = errno;
  if (fd.Close() == 0 && written) return 0;
  ::unlink(info.c_str());
  errno = written ? errno : err;
  return -1;
}

}  // namespace

bool MoveToTrash(const std::string& path, const FaultHook& fault) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  struct stat st {};
  if (!real || ::lstat(real.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::string full = real.get();
  const std::string folder = full.substr(0, std::max<std::size_t>(full.rfind('/'), 1));
  const std::string trash = TrashFor(folder, st.st_dev);
  if (trash.empty()) return false;
  const std::string name = full.substr(full.rfind('/') + 1);
  for (int n = 1; n <= copy::kKeptNames; ++n) {
    const std::string inTrash = copy::KeptName(name, n);
    const std::string info = trash + "/info/" + inTrash + ".trashinfo", files = trash + "/files/" + inTrash;
    if (WriteInfo(info, full, fault) != 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat taken {};
    if (::lstat(files.c_str(), &taken) == 0) {
      ::unlink(info.c_str());
      continue;
    }
    // A rename only: across disks it fails, and the file stays.
    if (Step(fault, CopyStep::MoveToTrash, [&] { return ::rename(full.c_str(), files.c_str()); }) != 0) {
      ::unlink(info.c_str());
      return false;
    }
    Fd folderFd(::open((trash + "/files").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folderFd) ::fsync(folderFd.get());
    return true;
  }
  return false;
}

}  // namespace os
