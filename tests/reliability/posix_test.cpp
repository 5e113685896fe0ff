// Linux: the backup and the restore as the window runs them, against other
// programs that use the database, the user's 取消 at every step, a disk that
// gives back other data, planted links, owners and access lists, and file
// systems that lack folder flushes or locks. Each row counts its runs, the
// success boxes and the destinations changed.
#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "backup/operations.h"
#include "lease_breaking_posix.h"
#include "files.h"
#include "support.h"

namespace rel {
namespace {

using os::CopyStep;
using testing_support::LeaseBreaking;

// The counts of one row.
struct Tally {
  // runs counts every run and each box kind counts its runs; other counts the runs whose box was
  // not the one expected, and Outcome does not print it, since the problems list names those runs.
  int runs = 0, successes = 0, failures = 0, cancels = 0, changed = 0, other = 0;
  // Builds the row's text in a fixed buffer. For example, 20 failed backups that left their
  // destinations alone read "20 runs: 0 success boxes, 20 failure boxes, 0 destinations changed".
  std::string Outcome() const {
    char text[160];
    std::snprintf(text, sizeof text, "%d runs: %d success boxes, %d failure boxes, %d destinations changed", runs,
                  successes, failures, changed);
    // Cancel boxes are named only when some appeared, so rows that never cancel keep the shorter
    // text.
    if (cancels == 0) return text;
    // The parentheses make the right side a std::string first, so the char buffer joins it by
    // string concatenation rather than pointer arithmetic.
    return text + (", " + std::to_string(cancels) + " cancel boxes");
  }
};

class Posix : public ProgramFolders {
 public:
  // The helper is killed and waited for, up to 30 s, so that it no longer holds the file when the
  // next run rewrites it; its exit code is not looked at.
  static void Stop(std::unique_ptr<Child>& c) {
    c->Kill();
    c->Wait(30s);
  }
  // One run's count, and the problems where the box was not `expected` or
  // the destination's content is not what that box promises.
  static void Count(Tally& t, Seen seen, Seen expected, bool destinationChanged, Result& r, const RecordingUi& ui) {
    // The comparisons add 0 or 1 to each count; `seen` adds to exactly one of the three box
    // counts, or to none when it is some other kind.
    ++t.runs;
    t.successes += seen == Seen::Success;
    t.failures += seen == Seen::Failure;
    t.cancels += seen == Seen::Cancelled;
    t.changed += destinationChanged;
    if (seen != expected) {
      ++t.other;
      r.problems.push_back("run " + std::to_string(t.runs) + ": expected the " + Describe(expected) + ", saw " +
                           Dump(ui));
    }
    // A destination that changed without a success box is the loss case. A changed destination
    // under a success box, or an unchanged one under any box, is not.
    if (seen != Seen::Success && destinationChanged) r.lost = true;
  }
  // Closes a row: a temporary file still in `folder` marks it stray and adds a problem, then Check
  // takes the row. Backups pass the backup folder and restores the program folder.
  static void Finish(Result& r, const Tally& t, const fs::path& folder) {
    r.suite = "posix";
    r.outcome = t.Outcome();
    if (!Temporaries(folder).empty()) {
      r.stray = true;
      r.problems.push_back("a temporary file was left");
    }
    Check(r);
  }
};

// ---- Other programs --------------------------------------------------------

TEST_F(Posix, WriterThroughAMapping) {
  // Pages of a tmpfs file, once dirty, are never written back: no time
  // stamp moves while the writer goes on.
  const bool mounted = ::mount("tmpfs", program.c_str(), "tmpfs", 0, "size=200m") == 0;
  Result r;
  r.name = "writer through a shared writable mapping, 64 MiB, 20 backups";
  Tally t;
  // The old destination differs from every new source in size and content, so a destination that
  // was touched never compares equal to it.
  const std::string older = Bytes(3 * 1024 * 1024 + 5, 41);
  for (int run = 0; run < 20; ++run) {
    // A fresh 64 MiB source for each run, with its own seed, so no two runs copy the same bytes.
    WriteFile(live, Bytes(64u << 20, 40 + run));
    WriteFile(backupCopy, older);
    // The writer is started before the backup and stopped only after it returns, so it runs
    // alongside the whole backup.
    auto writer = StartHelper("map", live, "mapped");
    RecordingUi ui;
    const Seen seen = BackUp(ui);
    Stop(writer);
    // Every run must end in the failure box with the old destination still in place.
    Count(t, seen, Seen::Failure, ReadFile(backupCopy) != older, r, ui);
    // Checked only when the failure box came. The last box shown must carry the text that asks the
    // user to close the program using the database.
    if (seen == Seen::Failure && ui.shown.back().text.find("请先关闭正在使用数据库的程序") == std::string::npos) {
      r.problems.push_back("the failure box does not name the program in use: " + Dump(ui));
    }
  }
  // The note tells whether the source really lay on the tmpfs the comment above relies on, or on
  // the test folder's own disk.
  r.note = mounted ? "source on a tmpfs of the test's" : "no tmpfs could be mounted: source on " + Utf8(program);
  // MNT_DETACH lets the unmount go through even while a helper still holding the file is ending.
  if (mounted) ::umount2(program.c_str(), MNT_DETACH);
  Finish(r, t, backups);
}

TEST_F(Posix, SourceOpenForWritingAndTheLiveFileOpenDuringARestore) {
  struct Case {
    const char* name;
    bool restore;
  };
  // One loop serves both cases. In a backup the held file is the source; in a restore it is the
  // destination.
  for (const Case& c : {Case{"source open for writing in another program, quiet, 20 backups", false},
                        Case{"live file open in another program during a restore, 20 restores", true}}) {
    Result r;
    r.name = c.name;
    Tally t;
    const std::string older = Bytes(2u << 20, 51), newer = Bytes(9u << 20, 52);
    for (int run = 0; run < 20; ++run) {
      const fs::path destination = c.restore ? live : backupCopy;
      // The new content goes to the source of the operation: the backup file for a restore, the
      // live file for a backup.
      WriteFile(c.restore ? backupFile : live, newer);
      WriteFile(destination, older);
      auto holder = StartHelper("open", live, "open");  // the source of a backup, the destination of a restore
      RecordingUi ui;
      // A restore is refused before its temporary is made.
      bool created = false;
      // The hook only watches: it notes whether CreateTemp was reached and returns 0, so no call
      // is made to fail.
      const os::FaultHook hook = [&](CopyStep s) {
        created = created || s == CopyStep::CreateTemp;
        return 0;
      };
      const Seen seen = c.restore ? Restore(ui, hook) : BackUp(ui);
      Stop(holder);
      Count(t, seen, Seen::Failure, ReadFile(destination) != older, r, ui);
      // The refusal must come before any temporary exists. A run with the right box still gets a
      // problem here if CreateTemp was reached.
      if (created) r.problems.push_back("run " + std::to_string(run + 1) + ": a temporary was made before the refusal");
    }
    // The temporary check looks where each operation makes its temporary: the program folder for
    // restores, the backup folder for backups.
    Finish(r, t, c.restore ? program : backups);
  }
}

// The database program starts while the backup runs: its open breaks the
// lease, the backup stops, and that open goes on at once.
TEST_F(Posix, OpenedForWritingDuringTheCopy) {
  Result r;
  r.name = "source opened for writing during the copy (writing, flush, read-back), 3 x 5 backups";
  Tally t;
  long slowest = 0;
  const std::string older = Bytes(2u << 20, 61);
  // Three steps with five runs each make the 15 backups of the row's name.
  for (const CopyStep at : {CopyStep::SystemCopy, CopyStep::Flush, CopyStep::ReadBack}) {
    for (int run = 0; run < 5; ++run) {
      WriteFile(live, Bytes(32u << 20, 62 + run));
      WriteFile(backupCopy, older);
      std::unique_ptr<Child> opener;
      std::chrono::steady_clock::time_point started;
      RecordingUi ui;
      const Seen seen = BackUp(ui, [&](CopyStep s) {
        // The opener starts at the first call of the chosen step only, since `opener` is set from
        // then on.
        if (s == at && !opener) {
          started = std::chrono::steady_clock::now();
          opener = std::make_unique<Child>(std::vector<std::string>{HelperPath(), "open", Utf8(live)});
          // The backup is held here until the lease break is seen, or at most 5 s, so that it goes
          // on with the break already under way.
          const auto limit = started + 5s;
          while (!LeaseBreaking(live) && std::chrono::steady_clock::now() < limit) std::this_thread::sleep_for(1ms);
        }
        return 0;
      });
      Count(t, seen, Seen::Failure, ReadFile(backupCopy) != older, r, ui);
      // Without an opener there is nothing to time or stop, so the run's timing is skipped.
      if (!opener) {
        r.problems.push_back("the step never came");
        continue;
      }
      // The time runs from the opener's start to its "open" line, lease break included. Waiting up
      // to 60 s still lets a slow open be reported, while anything over 5000 ms counts as a
      // problem.
      const auto line = opener->NextLine(60s);
      const long ms = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count());
      slowest = std::max(slowest, ms);
      if (!line || *line != "open") r.problems.push_back("the other program's open failed");
      if (ms > 5000) r.problems.push_back("the other program waited " + std::to_string(ms) + " ms for its open");
      Stop(opener);
    }
  }
  // The slowest open over all 15 runs.
  r.note = "the other program's open returned within " + std::to_string(slowest) + " ms at most";
  Finish(r, t, backups);
}

// What cannot be seen: the copy runs as another user than the writer's, so
// no lease can be had (the file is not ours) and that user's processes are
// closed to us. Only the identity check remains, which a writer through a
// mapping passes. Measured and written down, not a promise.
Seen BackUpAs(Posix& test, uid_t uid, std::string& text) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return Seen::Other;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    // Groups and group id are dropped before the user id, because after setuid the process may no
    // longer change them. On failure the child exits with 2 and writes nothing, which the parent
    // reads as Seen::Other.
    if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(2);
    RecordingUi ui;
    const char seen = static_cast<char>(test.BackUp(ui));
    // The message is one byte holding the Seen value, followed by the first box's text or nothing.
    const std::string said = std::string(1, seen) + (ui.shown.empty() ? std::string() : ui.shown[0].text);
    (void)!::write(pipeFd[1], said.data(), said.size());
    _exit(0);
  }
  ::close(pipeFd[1]);
  std::string said;
  char buffer[512];
  // Reads until end of file. The parent closed its write end above, so end of file comes once the
  // child exits.
  for (ssize_t n; pid > 0 && (n = ::read(pipeFd[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(pipeFd[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  // An empty message means the child wrote nothing, because the fork or the switch of user failed.
  if (said.empty()) return Seen::Other;
  text = said.substr(1);
  // Newlines become spaces so that the box text fits on the row's one-line note.
  for (char& c : text) c = c == '\n' ? ' ' : c;
  return static_cast<Seen>(said[0]);
}

TEST_F(Posix, WriterOfAnotherUserWhereNoLeaseCanBeHad) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be two users";
  const uid_t nobody = 65534;
  ::chown(backups.c_str(), nobody, nobody);
  struct Case {
    const char* name;
    const char* mode;
    const char* ready;
  };
  for (const Case& c : {Case{"no lease (file of another user): open for writing by that user, quiet, 5 backups",
                             "open", "open"},
                        Case{"no lease (file of another user): that user writes through a mapping, 5 backups", "map",
                             "mapped"}}) {
    const bool mounted = ::mount("tmpfs", program.c_str(), "tmpfs", 0, "size=100m") == 0;
    ::chmod(program.c_str(), 0755);
    Result r;
    r.name = c.name;
    Tally t;
    int torn = 0;
    std::string lastText;
    for (int run = 0; run < 5; ++run) {
      WriteFile(live, Bytes(32u << 20, 120 + run));
      WriteFile(backupCopy, "older");
      ::chown(backupCopy.c_str(), nobody, nobody);
      auto other = StartHelper(c.mode, live, c.ready);
      const Seen seen = BackUpAs(*this, nobody, lastText);
      Stop(other);
      // Counted by hand rather than through Count: no box is expected here, so no run is held to
      // one and no problems are added.
      ++t.runs;
      t.successes += seen == Seen::Success;
      t.failures += seen == Seen::Failure;
      const std::string now = ReadFile(backupCopy);
      t.changed += now != "older";
      long first = -1, last = -1;
      // The first and last page labels are read only from files over 8192 bytes. A file that is
      // too short, or whose label does not parse, leaves both at -1, and equal labels count as
      // whole.
      if (now.size() > 8192) {
        std::sscanf(now.c_str(), "page %ld", &first);
        std::sscanf(now.c_str() + now.size() - 4096, "page %ld", &last);
      }
      // A success while the writer maps the file counts as torn when the first label is neither
      // the last one nor one more than it. For example first 8 and last 7 is whole, while first 7
      // and last 8 is torn.
      torn += seen == Seen::Success && std::string(c.mode) == "map" && first != last && first != last + 1;
    }
    if (mounted) ::umount2(program.c_str(), MNT_DETACH);
    // The program folder must exist again for the next case and for the tests after this one.
    fs::create_directories(program);
    r.note = std::to_string(torn) + " torn copies among the success boxes; last box: " + lastText +
             (mounted ? "" : " (no tmpfs: on the test's disk)");
    r.suite = "posix";
    r.outcome = t.Outcome();
    // Record is used instead of Finish, so this row gets neither the temporary-file check nor
    // Check.
    Record(r);
  }
}

// ---- 取消 ---------------------------------------------------------------------

TEST_F(Posix, CancelAtEachStep) {
  Result r;
  r.name = "取消 at each step before the rename, backups and restores";
  Tally t;
  const std::string older = Bytes(1u << 20, 71), newer = Bytes(9u << 20, 72);
  for (const bool restore : {false, true}) {
    const fs::path destination = restore ? live : backupCopy;
    WriteFile(restore ? backupFile : live, newer);
    WriteFile(destination, older);
    std::vector<CopyStep> steps;
    RecordingUi plain;
    // A run with no cancel records every call the hook sees, and it must succeed, so the list is
    // the full sequence to cancel against.
    ASSERT_EQ(restore ? Restore(plain, [&](CopyStep s) {
      steps.push_back(s);
      return 0;
    })
                      : BackUp(plain, [&](CopyStep s) {
                          steps.push_back(s);
                          return 0;
                        }),
              Seen::Success);
    // The index of the first Replace. If none was seen, it equals the list's length and every call
    // is tried.
    const std::size_t replace = std::find(steps.begin(), steps.end(), CopyStep::Replace) - steps.begin();
    for (std::size_t k = 0; k < replace; ++k) {
      WriteFile(destination, older);
      CancellingUi ui;
      std::size_t call = 0;
      // `call` counts this run's hook calls from 0, so the cancel is asked during call k. For
      // example, k = 2 asks during the third call.
      const auto hook = [&](CopyStep) {
        if (call++ == k) ui.cancel = true;
        return 0;
      };
      const Seen seen = restore ? Restore(ui, hook) : BackUp(ui, hook);
      Count(t, seen, Seen::Cancelled, ReadFile(destination) != older, r, ui);
      // Count has just added a problem for this run whenever the box differs, so back() is that
      // run's entry; the step name comes from the plain run.
      if (seen != Seen::Cancelled) r.problems.back() += " (cancelled at " + StepName(steps[k]) + ")";
    }
  }
  Finish(r, t, backups);
}

// ---- The disk gives back other data ------------------------------------------

TEST_F(Posix, ReadBackCorrupted) {
  Result r;
  r.name = "one byte of the new file differs when read back, 10 backups of 32 MiB";
  Tally t;
  const std::string older = Bytes(2u << 20, 81);
  for (int run = 0; run < 10; ++run) {
    const std::string newer = Bytes(32u << 20, 82 + run);
    WriteFile(live, newer);
    WriteFile(backupCopy, older);
    bool corrupted = false;
    RecordingUi ui;
    const Seen seen = BackUp(ui, [&](CopyStep s) {
      // Only the first ReadBack call corrupts. The offset moves a tenth of the file each run: 32
      // MiB / 10 = 3355443, so run 3 changes the byte at 10066329, and run 0 the first byte.
      if (s == CopyStep::ReadBack && !corrupted) {
        corrupted = testing_support::CorruptTemporary(backups, (newer.size() / 10) * static_cast<std::size_t>(run), 1);
      }
      return 0;
    });
    // Without a corrupted byte the run proves nothing about the read-back.
    if (!corrupted) r.problems.push_back("the temporary file could not be reached");
    Count(t, seen, Seen::Failure, ReadFile(backupCopy) != older, r, ui);
    // The first box must give the read-back mismatch as its reason.
    if (seen == Seen::Failure && ui.shown[0].text.find("写入的数据读回时不一致") == std::string::npos) {
      r.problems.push_back("not the read-back reason: " + Dump(ui));
    }
  }
  Finish(r, t, backups);
}

// ---- Links, owners, access lists ----------------------------------------------

TEST_F(Posix, PlantedLinkAndDanglingLiveLink) {
  const fs::path theirs = dir.path() / u8"别人的" / "their.mdb";
  fs::create_directories(theirs.parent_path());
  {
    Result r;
    r.name = "a link named Table1.mdb planted in the backup folder, 5 backups";
    Tally t;
    int targetChanged = 0;
    for (int run = 0; run < 5; ++run) {
      // Each run restores the target's text and plants the link again, so a write in one run
      // cannot hide in the next.
      WriteFile(theirs, "their file");
      WriteFile(live, Bytes(1u << 20, 91));
      fs::remove(backupCopy);
      fs::create_symlink(theirs, backupCopy);
      RecordingUi ui;
      const Seen seen = BackUp(ui);
      // Replacing the link is the backup asked for; the file it pointed at
      // is what must not change.
      Count(t, seen, Seen::Success, ReadFile(theirs) != "their file", r, ui);
      targetChanged += ReadFile(theirs) != "their file";
      // The link itself must be gone, replaced by a plain file equal to the live file.
      if (fs::is_symlink(backupCopy) || ReadFile(backupCopy) != ReadFile(live)) {
        r.problems.push_back("the backup is not a plain copy in the link's place");
      }
    }
    // Any written target marks the row lost, whatever boxes came.
    if (targetChanged) {
      r.lost = true;
      r.problems.push_back("the link's target was written");
    }
    r.note = std::to_string(targetChanged) + " link targets changed";
    Finish(r, t, backups);
  }
  {
    Result r;
    r.name = "the live Table1.mdb is a dangling link (its disk not mounted), 5 restores";
    Tally t;
    for (int run = 0; run < 5; ++run) {
      fs::remove(live);
      fs::remove(theirs);
      // The link's target is removed just above, so the link points at nothing.
      fs::create_symlink(theirs, live);
      WriteFile(backupFile, Bytes(1u << 20, 92));
      RecordingUi ui;
      const Seen seen = Restore(ui);
      // Something was made when the link no longer stands or its missing target now exists.
      const bool created = !fs::is_symlink(live) || fs::exists(theirs);
      Count(t, seen, Seen::Failure, created, r, ui);
      // The second box shown must give the not-found reason.
      if (seen == Seen::Failure && ui.shown[1].text.find("文件夹或文件不存在") == std::string::npos) {
        r.problems.push_back("not the not-found reason: " + Dump(ui));
      }
    }
    Finish(r, t, program);
  }
}

// The restore as a user who is not root, in a child process.
Seen RestoreAs(Posix& test, uid_t uid, gid_t gid, std::vector<gid_t> groups) {
  int pipeFd[2];
  if (::pipe(pipeFd) != 0) return Seen::Other;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFd[0]);
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) _exit(2);
    RecordingUi ui;
    const char seen = static_cast<char>(test.Restore(ui));
    (void)!::write(pipeFd[1], &seen, 1);
    _exit(0);
  }
  ::close(pipeFd[1]);
  char seen = static_cast<char>(Seen::Other);
  if (pid < 0 || ::read(pipeFd[0], &seen, 1) != 1) seen = static_cast<char>(Seen::Other);
  ::close(pipeFd[0]);
  if (pid > 0) ::waitpid(pid, nullptr, 0);
  return static_cast<Seen>(seen);
}

TEST_F(Posix, WhoMayUseTheRestoredDatabase) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other owners";
  {
    Result r;
    r.name = "live file 2000:3000 0660 restored by uid 1000, a member of group 3000";
    Tally t;
    WriteFile(backupFile, Bytes(1u << 20, 101));
    WriteFile(live, "live");
    ::chown(live.c_str(), 2000, 3000);
    ::chmod(live.c_str(), 0660);
    ::chown(program.c_str(), 1000, 1000);
    // Uid 1000 may write the live file only through group 3000's rw bits, and may replace it only
    // because it now owns the program folder.
    const Seen seen = RestoreAs(*this, 1000, 1000, {3000});
    struct stat st {};
    ::stat(live.c_str(), &st);
    // The child's boxes stay in the child, so an empty recorder stands in for the problem text.
    Count(t, seen, Seen::Success, ReadFile(live) != "live", r, RecordingUi());
    char got[64];
    std::snprintf(got, sizeof got, "now %u:%u %04o", st.st_uid, st.st_gid, st.st_mode & 07777);
    r.note = got;
    // The group id and mode bits must come back as they were before the restore.
    if (st.st_gid != 3000 || (st.st_mode & 07777) != 0660) r.problems.push_back(std::string("group or mode lost: ") + got);
    Finish(r, t, program);
  }
  {
    Result r;
    r.name = "restore from a 0444 backup with no live file yet";
    Tally t;
    fs::remove(live);
    WriteFile(backupFile, Bytes(1u << 20, 103));
    ::chmod(backupFile.c_str(), 0444);
    RecordingUi ui;
    const Seen seen = Restore(ui);
    // Here a change means the live file now exists.
    Count(t, seen, Seen::Success, fs::exists(live), r, ui);
    struct stat st {};
    ::stat(live.c_str(), &st);
    char got[32];
    std::snprintf(got, sizeof got, "new live file %04o", st.st_mode & 07777);
    r.note = got;
    // The backup is 0444, yet the new live file must be writable by its owner.
    if (!(st.st_mode & S_IWUSR)) r.problems.push_back("the new live file is not writable by its owner");
    Finish(r, t, program);
  }
  {
    Result r;
    r.name = "live file with an access list and a user attribute, restored";
    Tally t;
    WriteFile(backupFile, Bytes(1u << 20, 102));
    WriteFile(live, "live");
    ::chmod(live.c_str(), 0640);
    // Owner rw, user 1234 rw, group r, mask rw, others nothing.
    const std::uint16_t e[][2] = {{0x01, 6}, {0x02, 6}, {0x04, 4}, {0x10, 6}, {0x20, 0}};
    const std::uint32_t ids[] = {~0u, 1234, ~0u, ~0u, ~0u};
    // The value is 4 bytes of version followed by 5 entries of 8 bytes: 4 from the entry's two
    // 16-bit values, then its 4-byte id.
    std::vector<char> acl(4 + 5 * 8);
    const std::uint32_t version = 2;
    std::memcpy(acl.data(), &version, 4);
    for (int i = 0; i < 5; ++i) {
      std::memcpy(acl.data() + 4 + i * 8, e[i], 4);
      std::memcpy(acl.data() + 8 + i * 8, &ids[i], 4);
    }
    // A file system that refuses either attribute cannot run this case, so the test is skipped.
    if (::setxattr(live.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
        ::setxattr(live.c_str(), "user.owner-app", "dbapp", 5, 0) != 0) {
      GTEST_SKIP() << "this file system keeps no access lists or user attributes";
    }
    RecordingUi ui;
    const Seen seen = Restore(ui);
    Count(t, seen, Seen::Success, ReadFile(live) != "live", r, ui);
    char value[128];
    // The access list is read into the first 64 bytes and the user attribute into the last 64, so
    // the two do not overlap.
    const ssize_t n = ::getxattr(live.c_str(), "system.posix_acl_access", value, sizeof value);
    const ssize_t m = ::getxattr(live.c_str(), "user.owner-app", value + 64, 64);
    // The access list must come back byte for byte, at the size it was set with.
    if (n != static_cast<ssize_t>(acl.size()) || std::memcmp(value, acl.data(), acl.size()) != 0) {
      r.problems.push_back("the access list was lost");
    }
    if (m != 5 || std::memcmp(value + 64, "dbapp", 5) != 0) r.problems.push_back("the user attribute was lost");
    Finish(r, t, program);
  }
}

// ---- File systems that lack something -------------------------------------------

TEST_F(Posix, FolderFlushAndLocksTheFileSystemLacks) {
  struct Case {
    const char* name;
    CopyStep step;
    int error;
  };
  for (const Case& c : {Case{"the folder cannot be flushed (EINVAL, as on vboxsf), 5 backups", CopyStep::SyncFolder,
                             EINVAL},
                        Case{"no locks (ENOLCK, NFS without its lock manager), 5 backups", CopyStep::LockTemp, ENOLCK}}) {
    Result r;
    r.name = c.name;
    Tally t;
    // The leftover is named like another copy's temporary beside Table1.mdb, so the backup sees
    // it.
    const fs::path leftover = backups / "Table1.mdb.0123456789abcdef.tmp";
    int leftoversKept = 0;
    for (int run = 0; run < 5; ++run) {
      WriteFile(live, Bytes(1u << 20, 111 + run));
      WriteFile(backupCopy, "older");
      WriteFile(leftover, "a copy's temporary file");
      RecordingUi ui;
      // The hook returns the case's error code at its one step and 0 at every other step, and the
      // backup must still succeed.
      const Seen seen = BackUp(ui, [&](CopyStep s) { return s == c.step ? c.error : 0; });
      Count(t, seen, Seen::Success, ReadFile(backupCopy) != "older", r, ui);
      // The leftover is counted and removed before Finish, so it never counts as this copy's stray
      // temporary.
      leftoversKept += fs::exists(leftover);
      fs::remove(leftover);
    }
    // The leftover is held to survival only when locks fail: all 5 must still be there.
    if (c.error == ENOLCK) {
      r.note = std::to_string(leftoversKept) + " of 5 temporary files of other copies left alone";
      if (leftoversKept != 5) r.problems.push_back("a temporary file was removed without a lock");
    }
    Finish(r, t, backups);
  }
}

}  // namespace
}  // namespace rel
