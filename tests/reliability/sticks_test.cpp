// Linux: backups onto the disks users have, FAT32, exFAT and NTFS sticks
// (images through Debian's FUSE drivers), and past a mount that no longer
// answers. Mounting needs root; a driver that is missing, or a mount that
// is refused, skips its rows and says why.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>

#include "backup/operations.h"
#include "support.h"

namespace rel {
namespace {

using os::CopyStep;

constexpr std::size_t kMiB = 1024 * 1024;

// A command line (the paths here hold no quotes nor spaces) with a time
// limit, its output in `out`; the exit code.
int Shell(const std::string& command, std::string* out = nullptr) {
  FILE* p = ::popen(("PATH=$PATH:/usr/sbin:/sbin timeout 60 " + command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p)) text += buffer;
  const int status = ::pclose(p);
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Installed(const std::string& program) {
  if (program.front() == '/') return fs::exists(program);
  for (const char* folder : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    if (fs::exists(folder + program)) return true;
  }
  return false;
}

bool IsMounted(const fs::path& dir) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line;
  while (std::getline(mounts, line)) {
    char point[4096] = {};
    if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %4095s", point) == 1 && dir == point) return true;
  }
  return false;
}

bool WaitMounted(const fs::path& dir, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!IsMounted(dir)) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What a FUSE driver's daemon printed, for a refusal's reason.
std::string Output(Child& c) {
  std::string text;
  while (const auto line = c.NextLine(100ms)) text += (text.empty() ? "" : " / ") + *line;
  return text;
}

// The reason under the box's first line.
std::string Reason(const RecordingUi& ui) {
  if (ui.shown.empty()) return {};
  const std::string& text = ui.shown.back().text;
  const auto gap = text.find("\n\n");
  return gap == std::string::npos ? std::string() : text.substr(gap + 2);
}

// One file system: how to make it and how its driver mounts it, in the
// foreground (so that the test holds its daemon), and the reasons its two
// refusals give.
struct Driver {
  const char* name;
  const char* mkfs;    // the image's path is added
  const char* daemon;  // full path
  bool blockDevice;    // mounts a loop device over the image
  std::vector<std::string> (*args)(const std::string& daemon, const std::string& device, const std::string& dir);
  const char* folder;   // fusefat refuses names with spaces or Chinese characters
  const char* tooFull;  // the reason for a new file larger than the free space
  const char* overFat;  // for one over FAT32's largest file
};

void PrintTo(const Driver& d, std::ostream* out) { *out << d.name; }

const char* const kNoRoom = "目标磁盘空间不足：需要";
const char* const kTooLarge = "目标磁盘的文件系统无法存放这么大的文件";

const Driver kDrivers[] = {
    // fusefat tells no free space: the full stick is found while writing,
    // and said so, not taken for a read-only folder.
    {"FAT32", "mkfs.vfat -F 32", "/usr/bin/fusefat", false,
     [](const std::string& d, const std::string& image, const std::string& dir) {
       return std::vector<std::string>{d, "-f", "-o", "rw+", image, dir};
     },
     "backup-", "磁盘拒绝写入更多数据", kTooLarge},
    {"exFAT", "mkfs.exfat", "/usr/sbin/mount.exfat-fuse", true,
     [](const std::string& d, const std::string& device, const std::string& dir) {
       return std::vector<std::string>{d, "-d", device, dir};
     },
     "备份 目录 ", kNoRoom, kNoRoom},
    {"NTFS", "mkfs.ntfs -F -Q", "/usr/bin/ntfs-3g", false,
     [](const std::string& d, const std::string& image, const std::string& dir) {
       return std::vector<std::string>{d, "-o", "no_detach", image, dir};
     },
     "备份 目录 ", kNoRoom, kNoRoom},
};

class Sticks : public ::testing::TestWithParam<Driver> {
 protected:
  testing_support::TempDir dir;
  fs::path image = dir.path() / "stick.img";
  fs::path stick = dir.path() / "stick";
  fs::path program = dir.path() / u8"程序 目录";
  std::string device;  // the loop device, where one is used
  std::unique_ptr<Child> daemon;
  bool hung = false;

  std::string Suite() const { return std::string("stick ") + GetParam().name; }

  void Skip(const std::string& why) {
    Record(Result(Suite(), "all cases", "skipped: " + why));
    GTEST_SKIP() << why;
  }

  void SetUp() override {
    const Driver& d = GetParam();
    if (::geteuid() != 0) return Skip("mounting a disk image needs root");
    const std::string mkfs = std::string(d.mkfs).substr(0, std::string(d.mkfs).find(' '));
    for (const std::string& program : {mkfs, std::string(d.daemon)}) {
      if (!Installed(program)) return Skip(program + " is not installed (tools/install-deps installs it)");
    }
    fs::create_directories(stick);
    fs::create_directories(program);
    { std::ofstream(image).put('\0'); }
    fs::resize_file(image, 64 * kMiB);
    std::string out;
    ASSERT_EQ(Shell(std::string(d.mkfs) + " " + image.string(), &out), 0) << out;
    std::string source = image.string();
    if (d.blockDevice) {
      if (Shell("losetup -f --show " + image.string(), &device) != 0) return Skip("no loop device: " + device);
      source = device;
    }
    daemon = std::make_unique<Child>(d.args(d.daemon, source, stick.string()));
    if (!daemon->Started() || !WaitMounted(stick, 15s)) {
      daemon->Kill();
      daemon->Wait(10s);
      return Skip(std::string("mounting through ") + d.daemon + " was refused: " + Output(*daemon));
    }
  }

  void TearDown() override {
    if (IsMounted(stick) && ::umount2(stick.c_str(), 0) != 0 && ::umount2(stick.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "could not unmount " << stick << ": " << std::strerror(errno);
    }
    if (daemon) {
      // Unmounted, the daemon ends by itself; one that spins is ended.
      if (!daemon->Wait(10s)) {
        daemon->Kill();
        daemon->Wait(10s);
      }
    }
    if (!device.empty()) Shell("losetup -d " + device);
  }

  // Runs one case with a watchdog: a driver that spins (fusefat can) is
  // ended, which fails the calls that wait for it, and the case fails.
  void Guarded(const std::string& name, const std::function<void(Result&)>& body) {
    Result r(Suite(), name, "");
    if (hung) {
      r.outcome = "not run: the driver hung in an earlier case";
      r.problems.push_back(r.outcome);
      Check(r);
      return;
    }
    std::packaged_task<void()> task([&] { body(r); });
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(120s) != std::future_status::ready) {
      hung = true;
      daemon->Kill();
      done.wait();
      r.problems.push_back("the driver hung; it was ended");
    }
    worker.join();
    done.get();
    Check(r);
  }

  fs::path Folder(const std::string& name) const { return stick / FromUtf8(std::string(GetParam().folder) + name); }

  static std::string Text(const fs::path& folder) { return Utf8(folder) + "/"; }

  // What a backup from `from` into `folder` showed; checked against the
  // expected box and reason, the destination's content and its temporaries.
  void ExpectBackup(Result& r, const fs::path& from, const fs::path& folder, Seen expected,
                    const std::string& expectedContent, const char* reason = nullptr) {
    RecordingUi ui;
    backup::BackUp(ui, Text(from), Text(folder));
    Judge(r, ui, SeenAfterBackUp(ui), expected, folder / "Table1.mdb", expectedContent, reason);
  }

  static void Judge(Result& r, const RecordingUi& ui, Seen seen, Seen expected, const fs::path& destination,
                    const std::string& content, const char* reason) {
    r.outcome = Describe(seen);
    if (!Reason(ui).empty()) r.note = Reason(ui);
    if (seen != expected) r.problems.push_back(std::string("expected the ") + Describe(expected) + ", saw " + Dump(ui));
    if (reason && Reason(ui).find(reason) == std::string::npos) {
      r.problems.push_back(std::string("the reason does not say \"") + reason + "\": " + Reason(ui));
    }
    const std::string now = ReadFile(destination);
    if (now != content) {
      r.problems.push_back(expected == Seen::Success ? "the destination is not the new file"
                                                     : "the older file changed");
      if (seen != Seen::Success || now.size() != content.size()) r.lost = true;
    }
    if (!Temporaries(destination.parent_path()).empty()) {
      r.stray = true;
      r.problems.push_back("a temporary file was left");
    }
  }
};

TEST_P(Sticks, BackupRestoreKillFullAndTooLarge) {
  const fs::path live = program / "Table1.mdb";
  const std::string older = Bytes(kMiB + 3, 1), newer = Bytes(3 * kMiB + 5, 2);

  for (const bool overOlder : {false, true}) {
    Guarded(overOlder ? "backup over an older one" : "first backup", [&](Result& r) {
      const fs::path folder = Folder(overOlder ? "2" : "1");
      fs::create_directories(folder);
      if (overOlder) WriteFile(folder / "Table1.mdb", older);
      WriteFile(live, newer);
      ExpectBackup(r, program, folder, Seen::Success, newer);
    });
  }

  Guarded("restore from the stick", [&](Result& r) {
    const fs::path folder = Folder("3");
    fs::create_directories(folder);
    WriteFile(folder / "Table1-old.mdb", older);
    WriteFile(live, newer);
    RecordingUi ui;
    backup::Restore(ui, Text(program), Utf8(folder / "Table1-old.mdb"));
    Judge(r, ui, SeenAfterRestore(ui), Seen::Success, live, older, nullptr);
  });

  Guarded("restore onto a live database on the stick", [&](Result& r) {
    const fs::path onStick = Folder("4");
    fs::create_directories(onStick);
    WriteFile(onStick / "Table1.mdb", older);
    const fs::path source = dir.path() / "Table1-new.mdb";
    WriteFile(source, newer);
    RecordingUi ui;
    backup::Restore(ui, Text(onStick), Utf8(source));
    Judge(r, ui, SeenAfterRestore(ui), Seen::Success, onStick / "Table1.mdb", newer, nullptr);
  });

  Guarded("a kill half way, then the next backup", [&](Result& r) {
    const fs::path folder = Folder("5");
    fs::create_directories(folder);
    const fs::path destination = folder / "Table1.mdb";
    const std::string large = Bytes(24 * kMiB + 7, 3);
    WriteFile(live, large);
    // The engine's calls for this copy, then a copy killed at the middle
    // one of those that move data.
    WriteFile(destination, older);
    std::vector<int> data;
    {
      Child steps({HelperPath(), "steps", Utf8(live), Utf8(destination)});
      while (const auto line = steps.NextLine(60s)) {
        int n = 0;
        char step[64] = {};
        if (std::sscanf(line->c_str(), "step %d %63s", &n, step) == 2 &&
            (std::strcmp(step, "Read") == 0 || std::strcmp(step, "Write") == 0 ||
             std::strcmp(step, "SystemCopy") == 0)) {
          data.push_back(n);
        }
      }
      steps.Wait(60s);
    }
    // Anew: fusefat fails to overwrite a file in place with a shorter one.
    fs::remove(destination);
    WriteFile(destination, older);
    if (data.empty()) {
      r.problems.push_back("the engine moved no data");
      return;
    }
    const std::string at = std::to_string(data[data.size() / 2]);
    Child copy({HelperPath(), "stop-at", at, Utf8(live), Utf8(destination)});
    std::optional<std::string> line;
    do {
      line = copy.NextLine(60s);
    } while (line && line->rfind("at ", 0) != 0);
    if (!line || line->rfind("at " + at + " ", 0) != 0) r.problems.push_back("the copy did not reach call " + at);
    copy.Kill();
    copy.Wait(30s);
    const std::size_t left = Temporaries(folder).size();
    if (ReadFile(destination) != older) {
      r.lost = true;
      r.problems.push_back("the older file changed under the kill");
    }
    // No unnamed temporaries on these file systems: the kill leaves one.
    if (left != 1) r.problems.push_back("the kill left " + std::to_string(left) + " temporary files, not one");
    RecordingUi ui;
    backup::BackUp(ui, Text(program), Text(folder));
    Judge(r, ui, SeenAfterBackUp(ui), Seen::Success, destination, large, nullptr);
    r.outcome = "killed at call " + at + " (" + line.value_or("") + "), left " + std::to_string(left) +
                " temporary file; the next backup: " + r.outcome + ", none left";
  });

  Guarded("a stick too full", [&](Result& r) {
    const fs::path folder = Folder("6");
    fs::create_directories(folder);
    WriteFile(folder / "Table1.mdb", older);
    WriteFile(live, Bytes(80 * kMiB, 4));  // the stick holds 64 MiB
    ExpectBackup(r, program, folder, Seen::Failure, older, GetParam().tooFull);
  });

  Guarded("a file over FAT32's largest (4 GiB, sparse)", [&](Result& r) {
    const fs::path folder = Folder("7");
    fs::create_directories(folder);
    WriteFile(folder / "Table1.mdb", older);
    WriteFile(live, "");
    fs::resize_file(live, (std::uintmax_t{4} << 30) + 4096);
    ExpectBackup(r, program, folder, Seen::Failure, older, GetParam().overFat);
  });
}

INSTANTIATE_TEST_SUITE_P(FileSystems, Sticks, ::testing::ValuesIn(kDrivers),
                         [](const auto& info) { return std::string(info.param.name); });

// A process of ours holds a file open on a FUSE mount that stops answering
// (a gone NFS server, a stalled sshfs): a backup that gets no lease looks at
// the processes' open files, and must not wait for that mount.
TEST(StalledMount, NoLeaseBackupEndsInItsTime) {
  Result r("stalled mount", "no-lease backup of 1 MiB while a process holds a file open on a stalled FUSE mount", "");
  const fs::path script = STALLING_FUSE;
  std::string why;
  if (::geteuid() != 0) {
    why = "mounting needs root";
  } else if (Shell("/usr/bin/python3 -c 'import fusepy'", &why) != 0) {
    why = "python3-fusepy is not installed (tools/install-deps installs it): " + why;
  } else if (!fs::exists(script)) {
    why = "no " + script.string();
  } else {
    why.clear();
  }
  if (!why.empty()) {
    r.outcome = "skipped: " + why;
    Record(r);
    GTEST_SKIP() << why;
  }
  testing_support::TempDir dir;
  const fs::path mount = dir.path() / "stalled";
  const fs::path program = dir.path() / u8"程序 目录", backups = dir.path() / u8"备份 目录";
  fs::create_directories(mount);
  fs::create_directories(program);
  fs::create_directories(backups);
  const std::string content = Bytes(kMiB + 9, 5);
  WriteFile(program / "Table1.mdb", content);

  Child daemon({"/usr/bin/python3", script.string(), mount.string()});
  if (!WaitMounted(mount, 15s)) {
    daemon.Kill();
    r.outcome = "skipped: the FUSE mount was refused: " + Output(daemon);
    Record(r);
    GTEST_SKIP() << r.outcome;
  }
  Child holder({HelperPath(), "open", (mount / "held").string()});
  const auto opened = holder.NextLine(20s);
  if (!opened || *opened != "open") r.problems.push_back("the holder could not open the file: " + opened.value_or(""));

  // Stalled: a look-up of "stall" waits for ever, and so does every request
  // after it, once the kernel's cached attributes (1 s) are stale.
  const std::string stall = (mount / "stall").string(), held = (mount / "held").string();
  const auto statOf = [](std::string path) {
    return [path] {
      struct stat st {};
      ::stat(path.c_str(), &st);
    };
  };
  if (FinishesWithin(1s, statOf(stall))) r.problems.push_back("the look-up that stalls the mount came back");
  std::this_thread::sleep_for(1500ms);
  if (FinishesWithin(2s, statOf(held))) r.problems.push_back("the held file still answers: the mount did not stall");

  // No lease, as on NFS or for another account's database.
  auto ui = std::make_shared<RecordingUi>();
  const auto start = std::chrono::steady_clock::now();
  const bool ended = FinishesWithin(30s, [ui, from = Utf8(program) + "/", to = Utf8(backups) + "/"] {
    backup::BackUp(*ui, from, to, [](CopyStep s) { return s == CopyStep::LeaseSource ? EINVAL : 0; });
  });
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  char took[64];
  std::snprintf(took, sizeof took, "%.2f s", seconds);
  if (!ended) {
    r.outcome = "hung: no box after 30 s";
    r.problems.push_back(r.outcome);
  } else {
    const Seen seen = SeenAfterBackUp(*ui);
    r.outcome = std::string(Describe(seen)) + " after " + took;
    if (seen != Seen::Success) r.problems.push_back("expected the success box, saw " + Dump(*ui));
    if (seconds >= 10) r.problems.push_back(std::string("the backup took ") + took);
    if (ReadFile(backups / "Table1.mdb") != content) {
      r.problems.push_back("the backup is not the database");
      if (seen == Seen::Success) r.lost = true;
    }
  }
  r.note = "held by a process of the same user; the lease refused with EINVAL through the fault hook";

  // Ending the daemon fails every request that waits; then nothing holds
  // the mount.
  holder.Kill();
  daemon.Kill();
  holder.Wait(10s);
  daemon.Wait(10s);
  if (IsMounted(mount) && ::umount2(mount.c_str(), MNT_DETACH) != 0) {
    r.problems.push_back(std::string("could not unmount: ") + std::strerror(errno));
  }
  Check(r);
}

}  // namespace
}  // namespace rel
