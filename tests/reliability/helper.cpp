// The reliability tests' own helper: copies through the engine in a process
// of its own so that a test can kill it, or holds a file as another program
// would.
//
//   reliability_helper copy SRC DST       "go" before the copy, "done 1|0" after
//   reliability_helper steps SRC DST      also "step N NAME" before each call
//   reliability_helper stop-at K SRC DST  "at K NAME" before call K, then waits
//                                         to be killed there
//   reliability_helper hold FILE          opens FILE as its own ("held"), then
//                                         waits to be killed
//   reliability_helper open FILE          opens FILE shared, for reading and
//                                         writing, as a database program does
//                                         ("open"), then waits to be killed
//   reliability_helper write FILE         so opened, rewrites its first and last
//                                         4 KiB with a counter about every
//                                         millisecond ("writing") until killed
//   reliability_helper map FILE           POSIX: the same through a shared
//                                         writable mapping, its descriptor
//                                         closed ("mapped")
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "step_name.h"

#ifdef _WIN32
#include <windows.h>

#include "os/win32/text.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Straight to the pipe, unbuffered: the test acts on each line as it comes.
void Say(const std::string& line) {
  const std::string text = line + "\n";
#ifdef _WIN32
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
#else
  ssize_t ignored = ::write(1, text.data(), text.size());
  (void)ignored;
#endif
}

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  // The wide command line: the narrow one has lost what the code page lacks.
  (void)argc;
  (void)argv;
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> args;
  for (int i = 0; i < n; ++i) args.push_back(os::Narrow(wide[i]));
  LocalFree(wide);
  return args;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

[[noreturn]] void WaitToBeKilled() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

int Copy(const std::string& source, const std::string& destination, const os::FaultHook& hook) {
  Say("go");
  const os::CopyResult r = os::CopyFileReplacing(source, destination, hook);
  // A failure says where and why, for the test's notes.
  Say(r ? std::string("done 1")
        : "done 0 " + StepName(r.step) + " error " + std::to_string(r.error) + " refusal " +
              std::to_string(static_cast<int>(r.refusal)));
  return r ? 0 : 1;
}

int Hold(const std::string& file) {
#ifdef _WIN32
  // No sharing at all, as a database engine or an editor might open it.
  const HANDLE h = CreateFileW(os::Widen(file).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    Say("failed " + std::to_string(GetLastError()));
    return 1;
  }
#else
  // The strongest hold there is here: an exclusive lock, advisory only.
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    Say("failed " + std::to_string(errno));
    return 1;
  }
#endif
  Say("held");
  WaitToBeKilled();
}

#ifdef _WIN32
using File = HANDLE;
File OpenShared(const std::string& file) {
  return CreateFileW(os::Widen(file).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
bool Opened(File f) { return f != INVALID_HANDLE_VALUE; }
bool WriteAt(File f, std::uint64_t at, const std::string& data) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(at);
  where.OffsetHigh = static_cast<DWORD>(at >> 32);
  DWORD wrote = 0;
  return WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &wrote, &where) && wrote == data.size();
}
std::uint64_t SizeOf(File f) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(f, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}
int LastError() { return static_cast<int>(GetLastError()); }
#else
using File = int;
File OpenShared(const std::string& file) { return ::open(file.c_str(), O_RDWR | O_CLOEXEC); }
bool Opened(File f) { return f >= 0; }
bool WriteAt(File f, std::uint64_t at, const std::string& data) {
  return ::pwrite(f, data.data(), data.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(data.size());
}
std::uint64_t SizeOf(File f) {
  struct stat st {};
  return ::fstat(f, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
int LastError() { return errno; }
#endif

// The database program at work: a page at each end, the same counter in
// both, the first page first.
[[noreturn]] void Write(const std::string& file) {
  const File f = OpenShared(file);
  const std::uint64_t size = Opened(f) ? SizeOf(f) : 0;
  if (!Opened(f) || size < 8192) {
    Say("failed " + std::to_string(LastError()));
    std::exit(1);
  }
  for (unsigned long n = 1;; ++n) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "page %020lu\n", n);
    std::string page;
    while (page.size() < 4096) page += stamp;
    page.resize(4096);
    if (!WriteAt(f, 0, page) || !WriteAt(f, size - 4096, page)) {
      Say("failed " + std::to_string(LastError()));
      std::exit(1);
    }
    if (n == 1) Say("writing");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

#ifndef _WIN32
// As a database engine writes: through a shared mapping whose pages, once
// dirty, take no fault and move no time stamp.
[[noreturn]] void Map(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  const std::uint64_t size = fd >= 0 ? SizeOf(fd) : 0;
  void* p = size >= 8192 ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (p == MAP_FAILED) {
    Say("failed " + std::to_string(errno));
    std::exit(1);
  }
  ::close(fd);
  char* bytes = static_cast<char*>(p);
  for (unsigned long n = 1;; ++n) {
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "page %020lu\n", n);
    for (std::size_t at = 0; at < 4096; at += 26) std::memcpy(bytes + at, stamp, std::min<std::size_t>(26, 4096 - at));
    for (std::size_t at = 0; at < 4096; at += 26) {
      std::memcpy(bytes + size - 4096 + at, stamp, std::min<std::size_t>(26, 4096 - at));
    }
    if (n == 1) Say("mapped");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}
#endif

int Open(const std::string& file) {
  if (!Opened(OpenShared(file))) {
    Say("failed " + std::to_string(LastError()));
    return 1;
  }
  Say("open");
  WaitToBeKilled();
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a = Arguments(argc, argv);
  if (a.size() == 4 && a[1] == "copy") return Copy(a[2], a[3], {});
  if (a.size() == 4 && a[1] == "steps") {
    int n = 0;
    return Copy(a[2], a[3], [&](os::CopyStep s) {
      Say("step " + std::to_string(++n) + " " + StepName(s));
      return 0;
    });
  }
  if (a.size() == 5 && a[1] == "stop-at") {
    const int stopAt = std::stoi(a[2]);
    int n = 0;
    return Copy(a[3], a[4], [&](os::CopyStep s) {
      if (++n == stopAt) {
        Say("at " + std::to_string(n) + " " + StepName(s));
        WaitToBeKilled();
      }
      return 0;
    });
  }
  if (a.size() == 3 && a[1] == "hold") return Hold(a[2]);
  if (a.size() == 3 && a[1] == "open") return Open(a[2]);
  if (a.size() == 3 && a[1] == "write") Write(a[2]);
#ifndef _WIN32
  if (a.size() == 3 && a[1] == "map") Map(a[2]);
#endif
  Say("usage: reliability_helper copy|steps SRC DST | stop-at K SRC DST | hold|open|write FILE");
  return 2;
}
