// What only the POSIX engine has (the behaviours both systems have are the
// tables of copy_file_test.cpp): leases on the source and the live file and
// the look into the processes, the read-back from the device, owners, access
// lists, file systems without folder flushes or locks.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/os.h"
#include "lease_breaking_posix.h"
#include "files.h"
#include "program_folders.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using os::CopyStep;
using os::Destination;
using os::Refusal;
using testing_support::LeaseBreaking;
using testing_support::OtherProgram;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

// Opens the file for writing on a thread of its own, as a database program
// starting up would, and tells how long its open took.
class LateWriter {
 public:
  explicit LateWriter(const fs::path& file) : file_(file) {}
  ~LateWriter() {
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  // Starts the open and waits until it is held up by our lease (or at most
  // five seconds).
  void OpenAndWaitForTheBreak() {
    started_ = std::chrono::steady_clock::now();
    thread_ = std::thread([this] {
      fd_ = ::open(file_.c_str(), O_WRONLY);
      took_ = std::chrono::steady_clock::now() - started_;
      done_ = true;
    });
    const auto limit = started_ + 5s;
    while (!done_ && !LeaseBreaking(file_) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
  }
  // Waits for the open to return: its time, or nothing after ten seconds.
  std::optional<std::chrono::steady_clock::duration> Opened() {
    for (int i = 0; i < 10000 && !done_; ++i) std::this_thread::sleep_for(1ms);
    if (!done_) return std::nullopt;
    thread_.join();
    return fd_ >= 0 ? std::optional(took_) : std::nullopt;
  }

 private:
  fs::path file_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  int fd_ = -1;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::duration took_{};
};

class PosixCopy : public ::testing::Test, protected testing_support::ProgramFolders {
 protected:
  std::string content = testing_support::RandomBytes(9 * 1024 * 1024 + 17, 7);  // more than one chunk
  std::string older = "older, must survive";

  // A backup (live -> backups) or a restore (backupFile -> live), with the
  // destination's older content in place.
  os::CopyResult Run(Destination kind, const os::FaultHook& fault = {}, const os::Progress& progress = {}) {
    return os::CopyFileReplacing(Utf8(SourceOf(kind)), Utf8(DestinationOf(kind)), fault, progress, kind);
  }
  void Prepare(Destination kind) {
    WriteFile(SourceOf(kind), content);
    WriteFile(DestinationOf(kind), older);
  }
  // The destination as it was, and no temporary beside it.
  void ExpectUntouched(Destination kind) {
    EXPECT_EQ(ReadFile(DestinationOf(kind)), older);
    ExpectNoTemporary(DestinationOf(kind).parent_path());
  }
  static void ExpectNoTemporary(const fs::path& folder) {
    for (const std::string& name : TempDir::Names(folder)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
  }
};

// ---- Another program and the files -----------------------------------------

// Where no lease can be had, the engine looks into every process; 取消
// pressed meanwhile stops that look, before anything is written, and each
// later look too.
TEST_F(PosixCopy, CancelStopsTheLookForOtherPrograms) {
  struct Case {
    const char* what;
    Destination kind;
    CopyStep noLeaseAt;  // the look follows at once; the step the refusal names
  };
  const Case cases[] = {
      {"backup, the look before writing", Destination::Backup, CopyStep::LeaseSource},
      {"restore, the look before the live file is replaced", Destination::Live, CopyStep::LockDestination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.kind);
    int calls = 0;
    bool scanning = false;
    // 取消 is pressed once the look has begun: any progress call after the
    // refused lease answers no. Had the look not asked, the cancel would
    // come at a later step.
    const os::Progress progress = [&](std::uint64_t, std::uint64_t, os::CopyPhase) {
      calls += scanning;
      return !scanning;
    };
    const os::CopyResult r = Run(
        c.kind,
        [&](CopyStep s) {
          scanning = s == c.noLeaseAt;
          return s == c.noLeaseAt ? EINVAL : 0;
        },
        progress);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refusal, Refusal::Cancelled);
    EXPECT_EQ(r.step, c.noLeaseAt);
    EXPECT_EQ(calls, 1);
    ExpectUntouched(c.kind);
  }
}

// A program that opens the source for writing during the copy breaks the
// lease: the copy stops as changed and lets go at once, so that program's
// open does not wait for the kernel's 45 s. Whatever the phase.
TEST_F(PosixCopy, SourceOpenedForWritingDuringTheCopyStopsItAtOnce) {
  struct Case {
    const char* what;
    Destination kind;
    CopyStep at;
  };
  const Case cases[] = {
      {"while writing", Destination::Backup, CopyStep::SystemCopy},
      {"while flushing", Destination::Backup, CopyStep::Flush},
      {"while reading back", Destination::Backup, CopyStep::ReadBack},
      {"after the last chunk, before the rename", Destination::Backup, CopyStep::CheckSource},
      {"restore, while reading back", Destination::Live, CopyStep::ReadBack},
      {"restore, while locking the live file", Destination::Live, CopyStep::LockDestination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(c.kind);
    LateWriter writer(SourceOf(c.kind));
    bool started = false;
    const os::CopyResult r = Run(c.kind, [&](CopyStep s) {
      if (s == c.at && !started) {
        started = true;
        writer.OpenAndWaitForTheBreak();
      }
      return 0;
    });
    ASSERT_TRUE(started);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refusal, Refusal::SourceChanged);
    EXPECT_EQ(r.step, CopyStep::CheckSource);
    ExpectUntouched(c.kind);
    const auto took = writer.Opened();
    ASSERT_TRUE(took.has_value()) << "the writer's open did not return";
    // A correctness bound, not a speed target: the kernel would hold it 45 s.
    EXPECT_LT(*took, 5s);
    std::printf("%s: the writer's open returned after %lld ms\n", c.what,
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*took).count()));
  }
}

// Where no lease can be had, what the processes show and the source's
// identity still keep a torn copy from being told as a backup.
TEST_F(PosixCopy, WithoutALeaseWritesAndWritersAreStillSeen) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> meanwhile;
    Refusal refusal;
  };
  const Case cases[] = {
      {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "one more row"; },
       Refusal::SourceChanged},
      {"page rewritten, same size",
       [](const fs::path& p) {
         std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(4096);
         f << std::string(4096, 'w');
       },
       Refusal::SourceChanged},
      {"opened for writing, still open", {}, Refusal::InUse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Destination::Backup);
    std::optional<OtherProgram> other;
    const os::CopyResult r = Run(Destination::Backup, [&](CopyStep s) {
      if (s == CopyStep::LeaseSource) return EACCES;  // a file of another user's
      if (s == CopyStep::Flush) {
        if (c.meanwhile) {
          c.meanwhile(live);
        } else {
          other.emplace(live, OtherProgram::OpenForWriting);
        }
      }
      return 0;
    });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refusal, c.refusal);
    EXPECT_EQ(r.step, CopyStep::CheckSource);
    ExpectUntouched(Destination::Backup);
  }
}

// ---- Reading back -----------------------------------------------------------

std::uint64_t BytesReadFromStorage() {
  std::ifstream io("/proc/self/io");
  for (std::string line; std::getline(io, line);) {
    if (line.rfind("read_bytes: ", 0) == 0) return std::stoull(line.substr(12));
  }
  return 0;
}

// The read-back reads the device, not the page cache the copy just filled;
// the bar has a writing and a verifying phase, each from 0 to the size.
TEST_F(PosixCopy, ReadBackGoesToTheDeviceAndReportsItsOwnPhase) {
  Prepare(Destination::Backup);
  std::uint64_t atStart = 0, atEnd = 0;
  std::vector<std::pair<os::CopyPhase, std::uint64_t>> reports;
  const os::CopyResult r = Run(
      Destination::Backup,
      [&](CopyStep s) {
        if (s == CopyStep::ReadBack && atStart == 0) atStart = BytesReadFromStorage() + 1;
        if (s == CopyStep::CheckSource) atEnd = BytesReadFromStorage() + 1;
        return 0;
      },
      [&](std::uint64_t done, std::uint64_t total, os::CopyPhase phase) {
        EXPECT_EQ(total, content.size());
        reports.emplace_back(phase, done);
        return true;
      });
  ASSERT_TRUE(r.ok);
  ASSERT_FALSE(reports.empty());
  // Last, once: the new file in place, with the whole size.
  EXPECT_EQ(reports.back(), std::make_pair(os::CopyPhase::Replaced, static_cast<std::uint64_t>(content.size())));
  reports.pop_back();
  std::uint64_t last = 0;
  os::CopyPhase phase = os::CopyPhase::Writing;
  for (const auto& [p, done] : reports) {
    if (p != phase) {
      EXPECT_EQ(last, content.size()) << "a phase ended short";
      EXPECT_EQ(p, os::CopyPhase::Verifying);
      phase = p;
      last = 0;
    }
    EXPECT_GE(done, last);
    last = done;
  }
  EXPECT_EQ(phase, os::CopyPhase::Verifying);
  EXPECT_EQ(last, content.size());
  if (BytesReadFromStorage() == 0) GTEST_SKIP() << "this kernel counts no storage reads (/proc/self/io)";
  if (std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "").find("shm") != std::string::npos) {
    GTEST_SKIP() << "the temporary folder is in memory";
  }
  EXPECT_GE(atEnd - atStart, content.size() * 9 / 10) << "the read-back came from the cache";
}

// ---- Who may use the replaced file ------------------------------------------

// Runs a restore in a child process that has dropped to uid:gid with the
// supplementary groups given; true when the copy said ok.
bool RestoreAs(uid_t uid, gid_t gid, std::vector<gid_t> groups, const fs::path& from, const fs::path& to) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(2);
    _exit(os::CopyFileReplacing(Utf8(from), Utf8(to), {}, {}, Destination::Live) ? 0 : 1);
  }
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The database program's account must still reach the restored database: a
// user who may not give the file its owner keeps at least its group.
TEST_F(PosixCopy, RestoreKeepsOwnerOrAtLeastGroupThenMode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  struct Case {
    const char* what;
    uid_t by;
    uid_t owner;  // expected
  };
  const Case cases[] = {{"by root: owner and group kept", 0, 2000}, {"by a member of the group", 1000, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(backupFile, content);
    WriteFile(live, older);
    ASSERT_EQ(::chown(live.c_str(), 2000, 3000), 0);
    ASSERT_EQ(::chmod(live.c_str(), 0660), 0);
    ASSERT_EQ(::chown(program.c_str(), c.by == 0 ? 0 : 1000, 1000), 0);
    ASSERT_TRUE(RestoreAs(c.by, c.by == 0 ? 0 : 1000, {3000}, backupFile, live));
    struct stat st {};
    ASSERT_EQ(::stat(live.c_str(), &st), 0);
    EXPECT_TRUE(ReadFile(live) == content);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, 3000u);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
  }
}

// An access list in the kernel's own form: who, and what they may.
std::string AccessList(std::initializer_list<std::array<std::uint32_t, 3>> entries) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  std::vector<char> acl(4 + entries.size() * sizeof(Entry));
  const std::uint32_t version = 2;
  std::memcpy(acl.data(), &version, 4);
  std::size_t at = 4;
  for (const auto& [tag, perm, id] : entries) {
    const Entry e{static_cast<std::uint16_t>(tag), static_cast<std::uint16_t>(perm), id};
    std::memcpy(acl.data() + at, &e, sizeof e);
    at += sizeof e;
  }
  return std::string(acl.begin(), acl.end());
}

std::optional<std::string> Attribute(const fs::path& p, const char* name) {
  char value[256];
  const ssize_t n = ::getxattr(p.c_str(), name, value, sizeof value);
  return n < 0 ? std::nullopt : std::optional(std::string(value, static_cast<std::size_t>(n)));
}

TEST_F(PosixCopy, ReplacedFileKeepsAccessListAndAttributes) {
  WriteFile(backupFile, content);
  WriteFile(live, older);
  ASSERT_EQ(::chmod(live.c_str(), 0640), 0);
  // Owner rw, user 1234 rw, group r, mask rw, others nothing.
  const std::string acl = AccessList({{0x01, 6, ~0u}, {0x02, 6, 1234}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 0, ~0u}});
  if (::setxattr(live.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      ::setxattr(live.c_str(), "user.owner-app", "dbapp", 5, 0) != 0) {
    GTEST_SKIP() << "this file system keeps no access lists or user attributes: " << std::strerror(errno);
  }
  struct stat before {};
  ASSERT_EQ(::stat(live.c_str(), &before), 0);
  ASSERT_TRUE(Run(Destination::Live));
  EXPECT_TRUE(ReadFile(live) == content);
  EXPECT_EQ(Attribute(live, "user.owner-app"), std::optional<std::string>("dbapp"));
  EXPECT_EQ(Attribute(live, "system.posix_acl_access"), std::optional<std::string>(acl));
  struct stat after {};
  ASSERT_EQ(::stat(live.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);  // the group bits are the mask's
}

// Without a live file to take them from, a restore from a read-only backup
// still makes a database its owner can write. A backup copies the mode.
TEST_F(PosixCopy, NewLiveFileFromReadOnlyBackupIsOwnerWritable) {
  for (const Destination kind : {Destination::Live, Destination::Backup}) {
    WriteFile(SourceOf(kind), content);
    fs::remove(DestinationOf(kind));
    ASSERT_EQ(::chmod(SourceOf(kind).c_str(), 0444), 0);
    ASSERT_TRUE(Run(kind));
    struct stat st {};
    ASSERT_EQ(::stat(DestinationOf(kind).c_str(), &st), 0);
    EXPECT_EQ((st.st_mode & S_IWUSR) != 0, kind == Destination::Live);
    EXPECT_EQ(st.st_mode & 0444, 0444u);
    ASSERT_EQ(::chmod(SourceOf(kind).c_str(), 0644), 0);
  }
}

// ---- File systems that lack something ---------------------------------------

// What a file system cannot do is not a failed copy: a folder it cannot
// flush (VirtualBox's shared folders), locks it does not have (NFS without
// its lock manager: then no leftover is touched). A real error after the
// rename is told as the new file in place, not as a failed copy.
TEST_F(PosixCopy, WhatTheFileSystemLacksIsNoFailure) {
  const fs::path leftover = backups / "Table1.mdb.0000000000000000.tmp";
  struct Case {
    const char* what;
    CopyStep step;
    int error;
    bool ok, replaced;
  };
  const Case cases[] = {
      {"folder flush EINVAL", CopyStep::SyncFolder, EINVAL, true, false},
      {"folder flush ENOTSUP", CopyStep::SyncFolder, ENOTSUP, true, false},
      {"folder flush EOPNOTSUPP", CopyStep::SyncFolder, EOPNOTSUPP, true, false},
      {"no locks (ENOLCK)", CopyStep::LockTemp, ENOLCK, true, false},
      {"folder flush EIO", CopyStep::SyncFolder, EIO, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Prepare(Destination::Backup);
    WriteFile(leftover, "left by a killed copy, or a running copy's on NFS");
    const os::CopyResult r = Run(Destination::Backup, [&](CopyStep s) { return s == c.step ? c.error : 0; });
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.replaced, c.replaced);
    EXPECT_TRUE(ReadFile(backups / "Table1.mdb") == content);
    EXPECT_EQ(fs::exists(leftover), c.error == ENOLCK);
    fs::remove(leftover);
  }
}

}  // namespace
