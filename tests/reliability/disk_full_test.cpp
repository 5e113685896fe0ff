// A disk that is really full: a tiny tmpfs (2 MiB). A copy larger than the
// free space is refused before its first byte, with the amounts; one that
// fitted when it started and meets a disk that another program filled
// meanwhile runs out of space for real, not through the fault hook. On Linux the test mounts it
// itself (root only); the Windows build, under Wine, is given one by
// tests/reliability/full-disk and reaches it through drive Z:.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "backup/operations.h"
#include "support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mount.h>
#include <sys/statvfs.h>
#endif

namespace rel {
namespace {

// The test's name in words: BackupLargerThanTheFreeSpace gives "backup
// larger than the free space", the name of its result line.
std::string CaseName() {
  std::string words;
  for (char c : std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    if (std::isupper(static_cast<unsigned char>(c))) {
      if (!words.empty()) words += ' ';
      words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else {
      words += c;
    }
  }
  return words;
}

// The box's reasons: refused before the first byte, and a disk found full
// while writing.
const char* const kNoRoom = "目标磁盘空间不足：需要 ";
const char* const kFull = "磁盘空间不足。";

class DiskFull : public ::testing::Test {
 protected:
  testing_support::TempDir dir;
#ifndef _WIN32
  testing_support::TempDir mountPoint;
#endif
  fs::path disk;                                  // the tiny file system
  fs::path program = dir.path() / u8"程序 目录";  // on the big disk
  bool mounted = false;

  void SetUp() override {
    fs::create_directories(program);
    std::string refused;
#ifdef _WIN32
    const char* given = std::getenv("RELIABILITY_FULL_DISK");
    if (given && *given) {
      const std::string path = given;
      disk = (FromUtf8(path[0] == '/' && UnderWine() ? "Z:" + path : path) / "case").make_preferred();
      std::error_code ec;
      fs::remove_all(disk, ec);
      fs::create_directories(disk);
    } else {
      const char* why = std::getenv("RELIABILITY_FULL_DISK_REFUSED");
      refused = why ? why : "the test was not started through tests/reliability/full-disk, which mounts it";
    }
#else
    disk = mountPoint.path();
    if (::mount("dbbackup-full", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0755") == 0) {
      mounted = true;
    } else {
      refused = std::string("mounting a 2 MiB tmpfs was refused: ") + std::strerror(errno) +
                " (needs root with CAP_SYS_ADMIN)";
    }
#endif
    if (!refused.empty()) {
      Record(Result("disk-full", CaseName(), "skipped: " + refused));
      GTEST_SKIP() << "skipped: a really full disk needs a tiny file system of its own; " << refused;
    }
  }
  void TearDown() override {
#ifdef _WIN32
    std::error_code ec;
    if (!disk.empty()) fs::remove_all(disk, ec);
#else
    if (mounted && ::umount2(disk.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "could not unmount " << disk << ": " << std::strerror(errno);
    }
#endif
  }

  static std::string Folder(const fs::path& p) { return Utf8(p) + app::Separator(); }

  static std::uintmax_t FreeBytes(const fs::path& p) {
#ifdef _WIN32
    ULARGE_INTEGER available{};
    return GetDiskFreeSpaceExW(p.wstring().c_str(), &available, nullptr, nullptr) ? available.QuadPart : 0;
#else
    struct statvfs s {};
    return ::statvfs(p.c_str(), &s) == 0 ? std::uintmax_t{s.f_bavail} * s.f_frsize : 0;
#endif
  }

  // The disk filled by another program once the copy has checked its room
  // and made its temporary: only `left` bytes stay free.
  fs::path filler() const { return disk / "filler"; }
  os::FaultHook FillAfterTheCheck(std::uintmax_t left) const {
    auto filled = std::make_shared<bool>(false);
    return [this, left, filled](os::CopyStep s) {
      if (s == os::CopyStep::CreateTemp && !*filled) {
        *filled = true;
        WriteFile(filler(), Bytes(static_cast<std::size_t>(FreeBytes(disk) - left), 11));
      }
      return 0;
    };
  }

  // Runs the operation and checks that nothing but the failure box, with
  // `reason` under its first line, came of it: every file as it was, and
  // the space given back. `early`: refused before any temporary was made.
  void ExpectFailureLeavesAll(bool restore, const std::string& appPath, const std::string& text,
                              const std::string& note, const std::string& reason, bool early,
                              const os::FaultHook& meanwhile = {}) {
    const Snapshot before = Take(dir.path()), beforeOnDisk = Take(disk);
    const std::uintmax_t freeBefore = FreeBytes(disk);
    RecordingUi ui;
    const CallLog calls;
    int temporaries = 0;
    const os::FaultHook hook = [log = calls.Hook(), &meanwhile, &temporaries](os::CopyStep s) {
      temporaries += s == os::CopyStep::CreateTemp;
      log(s);
      return meanwhile ? meanwhile(s) : 0;
    };
    if (restore) {
      backup::Restore(ui, appPath, text, hook);
    } else {
      backup::BackUp(ui, appPath, text, hook);
    }
    std::error_code ec;
    fs::remove(filler(), ec);
    const Seen seen = restore ? SeenAfterRestore(ui) : SeenAfterBackUp(ui);
    Result r("disk-full", CaseName(), Describe(seen));
    r.note = note + "; " + calls.Summary();
    if (seen != Seen::Failure) r.problems.push_back("expected the failure box, saw " + Dump(ui));
    const std::string shown = ui.shown.empty() ? std::string() : ui.shown.back().text;
    if (shown.find("\n\n" + reason) == std::string::npos) {
      r.problems.push_back("the box does not give the reason \"" + reason + "\": " + shown);
    }
    if (early && temporaries != 0) r.problems.push_back("a temporary file was made before the refusal");
    if (!early && temporaries == 0) r.problems.push_back("the copy was refused before it could meet the full disk");
    std::vector<std::string> changes = Differences(before, Take(dir.path()));
    for (const std::string& d : Differences(beforeOnDisk, Take(disk))) changes.push_back(d + " on the full disk");
    for (const std::string& d : changes) {
      r.problems.push_back("unexpected: " + d);
      if (d.rfind("new ", 0) == 0) r.stray = true;
      if (d.rfind("changed ", 0) == 0 || d.rfind("gone ", 0) == 0) r.lost = true;
    }
    if (FreeBytes(disk) != freeBefore) {
      r.problems.push_back("free space went from " + std::to_string(freeBefore) + " to " +
                           std::to_string(FreeBytes(disk)) + " bytes");
    }
    Check(r);
  }
};

TEST_F(DiskFull, BackupLargerThanTheFreeSpace) {
  const fs::path folder = disk / u8"备份";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", Bytes(200 * 1024, 1));
  WriteFile(program / "Table1.mdb", Bytes(3 * 1024 * 1024, 2));
  ASSERT_LT(FreeBytes(disk), 3u * 1024 * 1024);
  ExpectFailureLeavesAll(false, Folder(program), Folder(folder),
                         "3 MiB into a 2 MiB tmpfs holding a 200 KiB older backup", kNoRoom, true);
}

TEST_F(DiskFull, BackupThatFitsOnlyInPlaceOfTheOlderOne) {
  // The new file would fit where the old one is, but both never fit at once:
  // a copy that keeps the old one until the new one is whole must fail.
  const fs::path folder = disk / u8"备份";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", Bytes(1200 * 1024, 3));
  const std::uintmax_t room = FreeBytes(disk);
  WriteFile(program / "Table1.mdb", Bytes(room + 64 * 1024, 4));
  ASSERT_LT(room + 64 * 1024, 2u * 1024 * 1024);
  ExpectFailureLeavesAll(false, Folder(program), Folder(folder),
                         "the replacement needs room for the old and the new file at once", kNoRoom, true);
}

TEST_F(DiskFull, BackupWithinOneFullFileSystem) {
  // Source and destination on the same tmpfs: the kernel copies, and it is
  // the kernel's copy that runs out of space.
  const fs::path onDisk = disk / u8"程序";
  const fs::path folder = disk / u8"备份";
  fs::create_directories(onDisk);
  fs::create_directories(folder);
  WriteFile(onDisk / "Table1.mdb", Bytes(800 * 1024, 5));
  WriteFile(folder / "Table1.mdb", Bytes(800 * 1024, 6));
  ASSERT_LT(FreeBytes(disk), 800u * 1024);
  ExpectFailureLeavesAll(false, Folder(onDisk), Folder(folder), "source and destination on the same full tmpfs",
                         kNoRoom, true);
}

TEST_F(DiskFull, RestoreOntoAFullDisk) {
  const fs::path onDisk = disk / u8"程序";
  fs::create_directories(onDisk);
  WriteFile(onDisk / "Table1.mdb", Bytes(600 * 1024, 7));
  const fs::path backupFile = dir.path() / u8"Table1 2026-12-01.mdb";
  WriteFile(backupFile, Bytes(3 * 1024 * 1024, 8));
  ExpectFailureLeavesAll(true, Folder(onDisk), Utf8(backupFile),
                         "3 MiB backup over a 600 KiB live database on a 2 MiB tmpfs", kNoRoom, true);
}

// The disk had room when the copy began; another program filled it while
// the copy wrote. Today's cause: the disk is full.
TEST_F(DiskFull, BackupWhileAnotherProgramFillsTheDisk) {
  const fs::path folder = disk / u8"备份";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", Bytes(200 * 1024, 1));
  WriteFile(program / "Table1.mdb", Bytes(1024 * 1024, 12));
  ExpectFailureLeavesAll(false, Folder(program), Folder(folder),
                         "1 MiB into a 2 MiB tmpfs, filled to 256 KiB free once the temporary is made", kFull, false,
                         FillAfterTheCheck(256 * 1024));
}

TEST_F(DiskFull, BackupWithinOneFileSystemThatFillsMeanwhile) {
  // The kernel's copy is the one that meets the full disk.
  const fs::path onDisk = disk / u8"程序";
  const fs::path folder = disk / u8"备份";
  fs::create_directories(onDisk);
  fs::create_directories(folder);
  WriteFile(onDisk / "Table1.mdb", Bytes(600 * 1024, 13));
  WriteFile(folder / "Table1.mdb", Bytes(100 * 1024, 14));
  ExpectFailureLeavesAll(false, Folder(onDisk), Folder(folder),
                         "source and destination on one tmpfs, filled to 128 KiB free meanwhile", kFull, false,
                         FillAfterTheCheck(128 * 1024));
}

TEST_F(DiskFull, RestoreWhileAnotherProgramFillsTheDisk) {
  const fs::path onDisk = disk / u8"程序";
  fs::create_directories(onDisk);
  WriteFile(onDisk / "Table1.mdb", Bytes(300 * 1024, 15));
  const fs::path backupFile = dir.path() / u8"Table1 2026-12-01.mdb";
  WriteFile(backupFile, Bytes(1024 * 1024, 16));
  ExpectFailureLeavesAll(true, Folder(onDisk), Utf8(backupFile),
                         "1 MiB backup over a 300 KiB live database, the disk filled to 256 KiB free meanwhile", kFull,
                         false, FillAfterTheCheck(256 * 1024));
}

TEST_F(DiskFull, BackupThatFitsStillWorksAfterTheFailures) {
  // The failures gave all their space back: the same disk still takes a
  // backup that fits.
  const fs::path folder = disk / u8"备份";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", Bytes(200 * 1024, 1));
  WriteFile(program / "Table1.mdb", Bytes(3 * 1024 * 1024, 2));
  RecordingUi failed;
  backup::BackUp(failed, Folder(program), Folder(folder));
  ASSERT_EQ(SeenAfterBackUp(failed), Seen::Failure);

  const std::string fits = Bytes(700 * 1024, 9);
  WriteFile(program / "Table1.mdb", fits);
  RecordingUi ui;
  backup::BackUp(ui, Folder(program), Folder(folder));
  Result r("disk-full", CaseName(), Describe(SeenAfterBackUp(ui)));
  if (SeenAfterBackUp(ui) != Seen::Success) r.problems.push_back("expected the success box, saw " + Dump(ui));
  if (ReadFile(folder / "Table1.mdb") != fits) r.problems.push_back("the backup is not the database");
  if (testing_support::TempDir::Names(folder) != std::vector<std::string>{"Table1.mdb"}) {
    r.stray = true;
    r.problems.push_back("a stray file in the backup folder");
  }
  Check(r);
}

}  // namespace
}  // namespace rel
