#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <algorithm>
#include <functional>
#include <optional>

#include "os/os.h"
#include "fault_sweep.h"
#include "files.h"
#include "program_folders.h"
#include "sparse_file.h"

#ifndef _WIN32
#include "tmpfs_posix.h"
#endif

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using os::CopyStep;
using testing_support::FromUtf8;
using testing_support::HeldOpen;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

class CopyFileTest : public ::testing::Test, protected testing_support::ProgramFolders {
 protected:
  std::string content = testing_support::RandomBytes(3 * 1024 * 1024 + 17, 1);  // several buffers

  void SetUp() override { WriteFile(live, content); }
};

// Which file a name leads to: the volume's own number of it.
std::uint64_t FileIdentity(const fs::path& path) {
#ifdef _WIN32
  const HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  BY_HANDLE_FILE_INFORMATION info{};
  const bool known = h != INVALID_HANDLE_VALUE && GetFileInformationByHandle(h, &info);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return known ? (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow : 0;
#else
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_ino) : 0;
#endif
}

TEST_F(CopyFileTest, CopiesIntoNewFileAndKeepsModificationTime) {
  const auto when = fs::last_write_time(live) - std::chrono::hours(30);
  fs::last_write_time(live, when);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  EXPECT_EQ(ReadFile(backupCopy), content);
  EXPECT_EQ(fs::last_write_time(backupCopy), when);
  EXPECT_EQ(TempDir::Names(backupCopy.parent_path()), std::vector<std::string>{"Table1.mdb"});
}

TEST_F(CopyFileTest, ReplacesLongerExistingFileCompletely) {
  WriteFile(backupCopy, std::string(5 * 1024 * 1024, 'x'));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  EXPECT_EQ(ReadFile(backupCopy), content);
}

TEST_F(CopyFileTest, CopiesEmptyFile) {
  WriteFile(live, "");
  WriteFile(backupCopy, "old");
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  EXPECT_EQ(ReadFile(backupCopy), "");
}

TEST_F(CopyFileTest, RefusesWhatCannotBeCopied) {
  WriteFile(backupCopy, "old backup");
  struct Case {
    const char* what;
    fs::path from, to;
  };
  const Case cases[] = {
      {"missing source", program / "nothing.mdb", backupCopy},
      {"source is a folder", program, backupCopy},
      {"missing destination folder", live, dir.path() / "missing" / "Table1.mdb"},
      {"destination is a folder", live, backupCopy.parent_path()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(os::CopyFileReplacing(Utf8(c.from), Utf8(c.to))) << c.what;
  }
  EXPECT_EQ(ReadFile(backupCopy), "old backup");
  EXPECT_EQ(TempDir::Names(backupCopy.parent_path()), std::vector<std::string>{"Table1.mdb"});
  EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
  EXPECT_EQ(TempDir::Names(dir.path()), (std::vector<std::string>{"备份 目录", "程序 目录"}));
}

TEST_F(CopyFileTest, SameFileUnderAnotherNameIsLeftAlone) {
  // Identity, not text, decides: the same file reached by another path.
  const fs::path viaDot = program / "." / "Table1.mdb";
  EXPECT_FALSE(os::CopyFileReplacing(Utf8(live), Utf8(viaDot)));
  fs::create_hard_link(live, program / "link.mdb");
  EXPECT_FALSE(os::CopyFileReplacing(Utf8(live), Utf8(program / "link.mdb")));
  EXPECT_EQ(ReadFile(live), content);
  EXPECT_EQ(TempDir::Names(program), (std::vector<std::string>{"Table1.mdb", "link.mdb"}));
}

TEST_F(CopyFileTest, ReadOnlySourceCanBeBackedUpAgainAndAgain) {
  fs::permissions(live, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  EXPECT_EQ(ReadFile(backupCopy), content);
  EXPECT_EQ(TempDir::Names(backupCopy.parent_path()), std::vector<std::string>{"Table1.mdb"});
  fs::permissions(live, fs::perms::owner_write, fs::perm_options::add);
}

// What killed copies left is removed; a running copy's file and anything
// that only looks like one stay.
TEST_F(CopyFileTest, RemovesOnlyTemporaryFilesThatKilledCopiesLeft) {
  const fs::path folder = backupCopy.parent_path();
  const std::vector<std::string> kept = {
      "Table1.mdb.0123456789abcdef.tmp.bak", "Table1.mdb.0123456789abcde.tmp", "Table1.mdb.0123456789abcdeg.tmp",
      "Table1.mdb.0123456789ABCDEF.tmp",     "Other.mdb.0123456789abcdef.tmp", "Table1.mdb.tmp",
      "x-Table1.mdb.0123456789abcdef.tmp"};
  for (const std::string& name : kept) WriteFile(folder / name, "not ours");
  WriteFile(folder / "Table1.mdb.0000000000000000.tmp", "left by a killed copy");
  WriteFile(folder / "Table1.mdb.fedcba9876543210.tmp", "left by a killed copy");
  fs::create_directory(folder / "Table1.mdb.1111111111111111.tmp");
  WriteFile(folder / "Table1.mdb.2222222222222222.tmp", "a running copy's");
  HeldOpen running(folder / "Table1.mdb.2222222222222222.tmp");
  ASSERT_TRUE(running.ok());

  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  EXPECT_TRUE(ReadFile(backupCopy) == content);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"Table1.mdb", "Table1.mdb.1111111111111111.tmp", "Table1.mdb.2222222222222222.tmp"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(TempDir::Names(folder), expected);
  EXPECT_EQ(ReadFile(folder / "Table1.mdb.2222222222222222.tmp"), "a running copy's");
}

TEST_F(CopyFileTest, LeftoverThatCannotBeRemovedDoesNotStopTheCopy) {
  const fs::path leftover = backupCopy.parent_path() / "Table1.mdb.0000000000000000.tmp";
  WriteFile(leftover, "stale");
  int removals = 0;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
    removals += s == CopyStep::RemoveLeftover;
#ifdef _WIN32
    return s == CopyStep::RemoveLeftover ? static_cast<int>(ERROR_ACCESS_DENIED) : 0;
#else
    return s == CopyStep::RemoveLeftover ? EACCES : 0;
#endif
  }));
  EXPECT_EQ(removals, 1);
  EXPECT_TRUE(ReadFile(backupCopy) == content);
  EXPECT_EQ(ReadFile(leftover), "stale");
}

// A restore from a read-only backup must leave the live database writable:
// the new file takes the permissions of the one it replaces, not the live's.
TEST_F(CopyFileTest, ReplacedFileKeepsItsPermissions) {
#ifdef _WIN32
  // An explicit rule of the old file, of a kind no default gives: guests
  // may read it.
  WriteFile(backupCopy, "live");
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FR;;;BG)", SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(backupCopy.wstring().c_str()), SE_FILE_OBJECT,
                                  DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                  dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  LocalFree(sd);
  const auto hasGuestsRead = [](const fs::path& p) {
    PACL got = nullptr;
    PSECURITY_DESCRIPTOR d = nullptr;
    if (GetNamedSecurityInfoW(p.wstring().c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &got,
                              nullptr, &d) != ERROR_SUCCESS) {
      return false;
    }
    bool found = false;
    for (DWORD i = 0; got && i < got->AceCount; ++i) {
      void* ace = nullptr;
      if (!GetAce(got, i, &ace)) continue;
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
      if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (allowed->Header.AceFlags & INHERITED_ACE)) continue;
      SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
      PSID guests = nullptr;
      AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_GUESTS, 0, 0, 0, 0, 0, 0, &guests);
      found = found || EqualSid(const_cast<DWORD*>(&allowed->SidStart), guests);
      FreeSid(guests);
    }
    LocalFree(d);
    return found;
  };
  if (!hasGuestsRead(backupCopy)) GTEST_SKIP() << "this file system keeps no access rules";
  ASSERT_FALSE(hasGuestsRead(live));
  SetFileAttributesW(live.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  SetFileAttributesW(live.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(ReadFile(backupCopy) == content);
  EXPECT_TRUE(hasGuestsRead(backupCopy));
  EXPECT_FALSE(GetFileAttributesW(backupCopy.wstring().c_str()) & FILE_ATTRIBUTE_READONLY);
#else
  WriteFile(backupCopy, "live");
  fs::permissions(backupCopy, static_cast<fs::perms>(0664));
  fs::permissions(live, static_cast<fs::perms>(0444));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  fs::permissions(live, static_cast<fs::perms>(0644));
  EXPECT_TRUE(ReadFile(backupCopy) == content);
  EXPECT_EQ(fs::status(backupCopy).permissions(), static_cast<fs::perms>(0664));
  EXPECT_EQ(::access(backupCopy.c_str(), W_OK), 0);
  // A new file, with nothing to keep, takes the live's.
  fs::remove(backupCopy);
  fs::permissions(live, static_cast<fs::perms>(0640));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy)));
  EXPECT_EQ(fs::status(backupCopy).permissions() & static_cast<fs::perms>(0777), static_cast<fs::perms>(0640));
#endif
}

#ifdef _WIN32
constexpr int kDiskFull = ERROR_DISK_FULL, kIoError = ERROR_WRITE_FAULT, kDenied = ERROR_ACCESS_DENIED,
              kSharing = ERROR_SHARING_VIOLATION;
#else
constexpr int kDiskFull = ENOSPC, kIoError = EIO, kDenied = EACCES, kSharing = EBUSY;
#endif

// The steps every copy over an existing file makes on this system, whichever
// way the data goes.
std::set<CopyStep> MandatorySteps() {
  std::set<CopyStep> steps{CopyStep::OpenSource,  CopyStep::OpenDestination, CopyStep::CreateTemp,
                           CopyStep::KeepPermissions, CopyStep::Flush,      CopyStep::CheckSource,
                           CopyStep::Replace,     CopyStep::CloseTemp};
#ifdef _WIN32
  steps.insert({CopyStep::Read, CopyStep::Write, CopyStep::SetTimes, CopyStep::ReadBack, CopyStep::FlushRename});
#else
  steps.insert({CopyStep::LeaseSource, CopyStep::LockTemp, CopyStep::SetTimes, CopyStep::ReadBack,
                CopyStep::SyncFolder});
#endif
  return steps;
}

// Makes every call the engine makes fail in turn, with each realistic error,
// on top of `base` (which may steer the engine onto another path).
// With `keepAs`, the file replaced is kept under that name where the copy
// put the new one in place, and nothing is kept where it failed.
void ExpectEveryFailureHarmless(const fs::path& live, const fs::path& backupCopy, const std::string& content,
                                const os::FaultHook& base, const std::set<CopyStep>& mustSee,
                                const std::string& keepAs = {}) {
  using testing_support::AfterFault;
  const std::string old = "older backup, must survive";
  const fs::path kept = backupCopy.parent_path() / FromUtf8(keepAs);
  const auto copy = [&](const os::FaultHook& hook) {
    return os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), hook, {}, os::Destination::Backup, keepAs);
  };
  testing_support::CallRecord record;
  WriteFile(backupCopy, old);
  ASSERT_TRUE(copy(record.Hook(base)));
  if (!keepAs.empty()) {
    ASSERT_EQ(ReadFile(kept), old);
    fs::remove(kept);
  }
  std::set<CopyStep> seen;
  for (const testing_support::FaultPoint& call : record.Calls()) seen.insert(call.step);
  ASSERT_TRUE(std::includes(seen.begin(), seen.end(), mustSee.begin(), mustSee.end()));

  for (const testing_support::FaultPoint& call : record.Calls()) {
    for (int error : {kDiskFull, kIoError, kDenied, kSharing}) {
      SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(call.step) << " call " << call.nth << " error "
                                        << error);
      WriteFile(backupCopy, old);
      const os::CopyResult result = copy(testing_support::FailAt(call, error, base));
      const AfterFault expected = testing_support::Expected(call.step, error);
      EXPECT_EQ(result.ok, expected == AfterFault::GoesOn);
      EXPECT_EQ(result.replaced, expected == AfterFault::InPlace);
      EXPECT_TRUE(ReadFile(backupCopy) == (expected == AfterFault::Fails ? old : content));
      std::vector<std::string> names{"Table1.mdb"};
      if (!keepAs.empty() && expected != AfterFault::Fails) {
        std::error_code same;
        EXPECT_TRUE(fs::equivalent(FromUtf8(result.kept), kept, same)) << result.kept;
        EXPECT_EQ(ReadFile(kept), old);
        names.push_back(keepAs);
        std::sort(names.begin(), names.end());
      }
      EXPECT_EQ(TempDir::Names(backupCopy.parent_path()), names);
      if (!keepAs.empty()) fs::remove(kept);
    }
  }
}

TEST_F(CopyFileTest, EveryFailingCallLeavesOldFileAndNoTemporary) {
  ExpectEveryFailureHarmless(live, backupCopy, content, {}, MandatorySteps());
}

TEST_F(CopyFileTest, EveryFailingCallOfACopyThatKeepsTheOldFileKeepsNothing) {
  std::set<CopyStep> steps = MandatorySteps();
  steps.insert(CopyStep::KeepOld);
  ExpectEveryFailureHarmless(live, backupCopy, content, {}, steps, "Table1（还原前 2026-12-18 10.22.05）.mdb");
}

#ifndef _WIN32
TEST_F(CopyFileTest, FallsBackToReadAndWriteWhereKernelCopyIsRefused) {
  for (int refusal : {EXDEV, ENOSYS, EOPNOTSUPP, EINVAL}) {
    WriteFile(backupCopy, "old");
    int reads = 0;
    ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
      reads += s == CopyStep::Read;
      return s == CopyStep::SystemCopy ? refusal : 0;
    })) << refusal;
    EXPECT_GT(reads, 1);
    EXPECT_EQ(ReadFile(backupCopy), content);
  }
}

TEST_F(CopyFileTest, EveryFailingCallOfTheFallbackIsHarmlessToo) {
  std::set<CopyStep> steps = MandatorySteps();
  steps.insert({CopyStep::Read, CopyStep::Write});
  ExpectEveryFailureHarmless(live, backupCopy, content,
                             [](CopyStep s) { return s == CopyStep::SystemCopy ? EXDEV : 0; }, steps);
}
#endif

// The file a copy replaces, kept beside it: the same file under a second
// name where the volume has links, else a copy (here the link refused as on
// FAT); a name that is taken is left as it is, and the next free one used.
TEST_F(CopyFileTest, KeepsTheFileItReplacesUnderTheFirstFreeName) {
  const std::string keepAs = "Table1（还原前 2026-12-18 10.22.05）.mdb";
  const std::string second = "Table1（还原前 2026-12-18 10.22.05） (2).mdb";
#ifdef _WIN32
  constexpr int kNoLinks = ERROR_INVALID_FUNCTION;
#else
  constexpr int kNoLinks = EPERM;
#endif
  struct Case {
    const char* what;
    bool links;
    bool taken;
  };
  const Case cases[] = {{"link", true, false}, {"link, name taken", true, true}, {"copy", false, false},
                        {"copy, name taken", false, true}};
  const fs::path folder = program;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
    const std::string old = testing_support::RandomBytes(2 * 1024 * 1024 + 5, 7);
    WriteFile(live, old);
    WriteFile(backupFile, content);
    if (c.taken) WriteFile(folder / FromUtf8(keepAs), "somebody's file");
    const auto before = FileIdentity(live);
    bool linkRefused = false;
    const os::CopyResult r = os::CopyFileReplacing(
        Utf8(backupFile), Utf8(live),
        [&](CopyStep s) {
          if (s != CopyStep::KeepOld || c.links || linkRefused) return 0;
          linkRefused = true;  // the first call is the link
          return kNoLinks;
        },
        {}, os::Destination::Live, keepAs);
    ASSERT_TRUE(r.ok) << static_cast<int>(r.step) << " " << r.error;
#ifdef _WIN32
    const bool plain = false;
#else
    // A copy (a stick without links, whose driver may refuse spaces and
    // Chinese in a name) is named in plain letters on Linux.
    const bool plain = !c.links;
#endif
    const fs::path kept =
        folder / FromUtf8(plain ? std::string("Table1-2026-12-18-10.22.05.mdb") : c.taken ? second : keepAs);
    std::error_code ec;
    EXPECT_TRUE(fs::equivalent(FromUtf8(r.kept), kept, ec)) << r.kept;
    EXPECT_TRUE(ReadFile(live) == content);
    EXPECT_TRUE(ReadFile(kept) == old);
    EXPECT_EQ(FileIdentity(kept) == before, c.links);
    if (c.taken) {
      EXPECT_EQ(ReadFile(folder / FromUtf8(keepAs)), "somebody's file");
    }
    std::vector<std::string> names{"Table1.mdb", Utf8(kept.filename())};
    if (c.taken) names.push_back(keepAs);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(TempDir::Names(folder), names);
  }
  // Nothing to replace, nothing kept.
  for (const auto& e : fs::directory_iterator(folder)) fs::remove(e.path());
  const os::CopyResult made =
      os::CopyFileReplacing(Utf8(backupFile), Utf8(live), {}, {}, os::Destination::Live, keepAs);
  ASSERT_TRUE(made.ok);
  EXPECT_EQ(made.kept, "");
  EXPECT_EQ(TempDir::Names(folder), std::vector<std::string>{"Table1.mdb"});
}

// 取消 counts up to the rename, also when it comes after the last progress
// report: set at any step before the rename, the copy is not put in place.
// On Windows the rename begins with the lift of the delete mark
// (UnmarkTemp), after the last look.
TEST_F(CopyFileTest, CancelAtAnyStepBeforeTheRenameLeavesTheDestination) {
  const std::string keepNothing, keepAs = "Table1（还原前 2026-12-18 10.22.05）.mdb";
  for (const auto& [kind, keep] : {std::pair{os::Destination::Backup, keepNothing}, std::pair{os::Destination::Live, keepNothing},
                                   std::pair{os::Destination::Live, keepAs}}) {
    std::vector<CopyStep> steps;
    WriteFile(backupCopy, "older");
    ASSERT_TRUE(os::CopyFileReplacing(
        Utf8(live), Utf8(backupCopy),
        [&](CopyStep s) {
          steps.push_back(s);
          return 0;
        },
        {}, kind, keep));
    if (!keep.empty()) {
      ASSERT_NE(std::find(steps.begin(), steps.end(), CopyStep::KeepOld), steps.end());
      fs::remove(backupCopy.parent_path() / FromUtf8(keep));
    }
    const auto replace = std::find_if(steps.begin(), steps.end(),
                                      [](CopyStep s) { return s == CopyStep::UnmarkTemp || s == CopyStep::Replace; });
    ASSERT_NE(replace, steps.end());
    ASSERT_NE(std::find(steps.begin(), replace, CopyStep::ReadBack), replace);
    ASSERT_GE(std::set<CopyStep>(steps.begin(), replace).size(), 8u);
    for (auto at = steps.begin(); at != replace; ++at) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " cancel at call "
                                        << (at - steps.begin()) << ", step " << static_cast<int>(*at));
      WriteFile(backupCopy, "older");
      bool cancelled = false;
      std::size_t call = 0;
      const std::size_t cancelAt = static_cast<std::size_t>(at - steps.begin());
      const os::CopyResult r = os::CopyFileReplacing(
          Utf8(live), Utf8(backupCopy),
          [&](CopyStep) {
            cancelled = cancelled || call++ == cancelAt;
            return 0;
          },
          [&](std::uint64_t, std::uint64_t, os::CopyPhase) { return !cancelled; }, kind, keep);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.kept, "");
      EXPECT_EQ(r.refusal, os::Refusal::Cancelled);
      EXPECT_FALSE(r.replaced);
      EXPECT_EQ(ReadFile(backupCopy), "older");
      EXPECT_EQ(TempDir::Names(backupCopy.parent_path()), std::vector<std::string>{"Table1.mdb"});
    }
  }
}

// Another program has the file: while it may write to the source, no backup
// is taken of it; while it has the live file open at all, no restore
// replaces it, and says so before any temporary is made. Readers of a source
// do not stop a backup. On POSIX leases decide where the file system grants
// them, and where not, the processes that can be seen do; on Windows the
// sharing the other program chose, and an older backup that another program
// has open the system does not let us replace.
TEST_F(CopyFileTest, FileHeldByAnotherProgramIsRefusedAsInUse) {
  using os::Destination;
  using testing_support::OtherProgram;
  struct Expect {
    bool runs;     // a row for this system
    bool refused;  // else the copy goes ahead
    CopyStep step;
  };
  constexpr Expect kNotHere{false, false, CopyStep::OpenSource}, kGoesAhead{true, false, CopyStep::OpenSource};
  struct Case {
    const char* what;
    Destination kind;
    bool holdSource;  // else the destination
    OtherProgram::What hold;
    Expect posix, windows;
    std::optional<CopyStep> noLeaseAt;  // POSIX: the step whose lease is refused
  };
  constexpr auto kSource = CopyStep::OpenSource, kLease = CopyStep::LeaseSource, kLock = CopyStep::LockDestination;
  const Case cases[] = {
      {"writer through a shared writable mapping", Destination::Backup, true, OtherProgram::MapWritableAndWrite,
       {true, true, kLease}, {true, true, kSource}, std::nullopt},
      {"source open for writing", Destination::Backup, true, OtherProgram::OpenForWriting, {true, true, kLease},
       {true, true, kSource}, std::nullopt},
      {"source open for writing, sharing everything", Destination::Backup, true, OtherProgram::OpenSharingEverything,
       kNotHere, {true, true, kSource}, std::nullopt},
      {"source open for reading only", Destination::Backup, true, OtherProgram::OpenForReading, kGoesAhead,
       kGoesAhead, std::nullopt},
      {"older backup open for reading", Destination::Backup, false, OtherProgram::OpenForReading, kNotHere,
       {true, true, CopyStep::Replace}, std::nullopt},
      {"live file open for writing during a restore", Destination::Live, false, OtherProgram::OpenForWriting,
       {true, true, kLock}, {true, true, kLock}, std::nullopt},
      {"live file open, sharing everything, during a restore", Destination::Live, false,
       OtherProgram::OpenSharingEverything, kNotHere, {true, true, kLock}, std::nullopt},
      {"live file open for reading during a restore", Destination::Live, false, OtherProgram::OpenForReading,
       {true, true, kLock}, {true, true, kLock}, std::nullopt},
      {"no lease: source open for writing", Destination::Backup, true, OtherProgram::OpenForWriting,
       {true, true, kLease}, kNotHere, kLease},
      {"no lease: writer through a mapping", Destination::Backup, true, OtherProgram::MapWritableAndWrite,
       {true, true, kLease}, kNotHere, kLease},
      {"no lease: source open for reading only", Destination::Backup, true, OtherProgram::OpenForReading, kGoesAhead,
       kNotHere, kLease},
      {"no lease: live file open during a restore", Destination::Live, false, OtherProgram::OpenForReading,
       {true, true, kLock}, kNotHere, kLock},
  };
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
  // Shared writable mappings there are never written back.
  testing_support::Tmpfs tmpfs(program);
  fs::create_directories(program);
#endif
  const std::string older = "older, must survive";
  for (const Case& c : cases) {
    const Expect& expect = kWindows ? c.windows : c.posix;
    if (!expect.runs) continue;
    SCOPED_TRACE(c.what);
    const fs::path& from = SourceOf(c.kind);
    const fs::path& to = DestinationOf(c.kind);
    WriteFile(from, content);
    WriteFile(to, older);
    os::CopyResult r;
    bool created = false;
    {
      OtherProgram other(c.holdSource ? from : to, c.hold);
      ASSERT_TRUE(other.ok());
      r = os::CopyFileReplacing(
          Utf8(from), Utf8(to),
          [&](CopyStep s) {
            created = created || s == CopyStep::CreateTemp;
#ifndef _WIN32
            // EINVAL: as NFS, FUSE and CIFS answer.
            if (c.noLeaseAt == s) return EINVAL;
#endif
            return 0;
          },
          {}, c.kind);
    }
    EXPECT_EQ(r.ok, !expect.refused);
    if (c.kind == Destination::Live) {
      EXPECT_FALSE(created) << "a temporary was made";
    }
    if (expect.refused) {
#ifdef _WIN32
      // Told by the system's own error.
      EXPECT_EQ(os::ClassifyError(r.error), os::ErrorKind::InUse) << r.error;
#else
      EXPECT_EQ(r.refusal, os::Refusal::InUse);
#endif
      EXPECT_EQ(r.step, expect.step);
      EXPECT_FALSE(r.replaced);
      EXPECT_EQ(ReadFile(to), older);
    } else {
      EXPECT_TRUE(ReadFile(to) == content);
    }
    // The POSIX writer through a mapping rewrites its pages all along.
    if (kWindows || c.hold != OtherProgram::MapWritableAndWrite) {
      EXPECT_TRUE(ReadFile(from) == content);
    }
    for (const std::string& name : TempDir::Names(to.parent_path())) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
#ifndef _WIN32
  if (!tmpfs.mounted()) std::printf("note: no tmpfs could be mounted; the mapping cases ran on %s\n", program.c_str());
#endif
}

// A restore of a large backup over a live file that another program has
// open is refused before the temporary is made and before any data moves
// (none is ever seen in the folder): on POSIX with a lease and, where none
// can be had, by the look into the processes; on Windows whatever sharing
// that program chose.
TEST_F(CopyFileTest, RestoreOverALiveFileInUseIsRefusedBeforeTheFirstByte) {
  using testing_support::OtherProgram;
  struct Case {
    const char* what;
    OtherProgram::What hold;
    bool lease;  // POSIX: else the lease is refused, as NFS, FUSE and CIFS refuse it
  };
  const Case cases[] = {
#ifdef _WIN32
      {"open for writing", OtherProgram::OpenForWriting, true},
      {"open, sharing everything", OtherProgram::OpenSharingEverything, true},
      {"open for reading", OtherProgram::OpenForReading, true},
#else
      {"open for reading", OtherProgram::OpenForReading, true},
      {"open for writing", OtherProgram::OpenForWriting, true},
      {"no lease, open for reading", OtherProgram::OpenForReading, false},
      {"no lease, open for writing", OtherProgram::OpenForWriting, false},
#endif
  };
  const std::string older = "older, must survive";
  WriteFile(backupFile, testing_support::RandomBytes(64u << 20, 9));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, older);
    OtherProgram other(live, c.hold);
    ASSERT_TRUE(other.ok());
    std::vector<CopyStep> asked;
    bool seen = false;
    const os::CopyResult r = os::CopyFileReplacing(
        Utf8(backupFile), Utf8(live),
        [&](CopyStep s) {
          asked.push_back(s);
          seen = seen || TempDir::Names(program) != std::vector<std::string>{"Table1.mdb"};
#ifndef _WIN32
          if (!c.lease && s == CopyStep::LockDestination) return EINVAL;
#endif
          return 0;
        },
        {}, os::Destination::Live);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refusal, os::Refusal::InUse);
    EXPECT_EQ(r.step, CopyStep::LockDestination);
    EXPECT_FALSE(seen) << "a temporary was seen in the folder";
    for (const CopyStep s : {CopyStep::CreateTemp, CopyStep::SystemCopy, CopyStep::Read, CopyStep::Write}) {
      EXPECT_EQ(std::count(asked.begin(), asked.end(), s), 0) << static_cast<int>(s);
    }
    EXPECT_EQ(ReadFile(live), older);
    EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
  }
}

// A byte of the new file that the disk gives back wrong is never a backup:
// the older one stays. One byte of the temporary changes just before it is
// read back.
TEST_F(CopyFileTest, ReadBackThatDiffersIsRefusedAndKeepsTheOlderFile) {
  const std::string big = testing_support::RandomBytes(9 * 1024 * 1024 + 17, 7);  // more than one chunk
  const std::string older = "older, must survive";
  struct Case {
    const char* what;
    std::uint64_t at;
    bool named;  // POSIX: the unnamed temporary refused, as on vfat
  };
  std::vector<Case> cases = {
      {"the first byte", 0, false},
      {"the last of a piece of the source compared inside a block read back", (std::uint64_t{256} << 10) * 3 - 1,
       false},
      {"inside the third chunk", 2 * (std::uint64_t{1} << 20) + 17, false},
      {"the middle", big.size() / 2, false},
      {"the last of the file's short end", big.size() - 1, false},
  };
#ifndef _WIN32
  for (std::size_t i = 0, n = cases.size(); i < n; ++i) cases.push_back({cases[i].what, cases[i].at, true});
#endif
  WriteFile(live, big);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.what << " (byte " << c.at << ")" << (c.named ? ", named temporary" : ""));
    WriteFile(backupCopy, older);
    bool corrupted = false;
#ifndef _WIN32
    int creates = 0;
#endif
    // Through the engine's handle, lent to the hook: nothing else may open
    // the marked temporary on Windows.
    const os::CopyResult r = os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s, os::NativeFile temp) {
#ifndef _WIN32
      if (s == CopyStep::CreateTemp && c.named && ++creates == 1) return EOPNOTSUPP;
#endif
      if (s == CopyStep::ReadBack && !corrupted) corrupted = testing_support::CorruptTemporary(temp, c.at);
      return 0;
    });
    ASSERT_TRUE(corrupted);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.refusal, os::Refusal::ReadBackMismatch);
    EXPECT_EQ(r.step, CopyStep::ReadBack);
    EXPECT_EQ(ReadFile(backupCopy), older);
    EXPECT_EQ(TempDir::Names(backups), std::vector<std::string>{"Table1.mdb"});
  }
}

// A link named Table1.mdb in a backup folder is replaced as a link: the file
// it points at (someone else's) is not written. Only the live database is
// followed, and a live link that leads nowhere restores nothing.
TEST_F(CopyFileTest, LinksAreFollowedOnlyToTheLiveDatabase) {
  using os::Destination;
  const fs::path elsewhere = dir.path() / u8"别人的" / "their.mdb";
  fs::create_directories(elsewhere.parent_path());
  struct Case {
    const char* what;
    Destination kind;
    bool dangling;
    bool ok;
    bool windows;  // a row for Windows too: the dangling ones were never tried there
  };
  const Case cases[] = {
      {"link planted in the backup folder", Destination::Backup, false, true, true},
      {"dangling link in the backup folder", Destination::Backup, true, true, false},
      {"live database that is a link", Destination::Live, false, true, true},
      {"live database that is a dangling link", Destination::Live, true, false, false},
  };
#ifdef _WIN32
  constexpr bool kWindows = true;
#else
  constexpr bool kWindows = false;
#endif
  for (const Case& c : cases) {
    if (kWindows && !c.windows) continue;
    SCOPED_TRACE(c.what);
    fs::remove(elsewhere);
    if (!c.dangling) WriteFile(elsewhere, "their file");
    WriteFile(SourceOf(c.kind), content);
    fs::remove(DestinationOf(c.kind));
    const bool made = testing_support::MakeLink(DestinationOf(c.kind), elsewhere);
    if (kWindows && !made) GTEST_SKIP() << "no symbolic links can be made here";
    ASSERT_TRUE(made);
    const os::CopyResult r = os::CopyFileReplacing(Utf8(SourceOf(c.kind)), Utf8(DestinationOf(c.kind)), {}, {}, c.kind);
    EXPECT_EQ(r.ok, c.ok);
    const bool followed = c.kind == Destination::Live;
    if (!c.ok) {
      EXPECT_EQ(os::ClassifyError(r.error), os::ErrorKind::NotFound);
      EXPECT_TRUE(testing_support::IsLink(DestinationOf(c.kind)));
      EXPECT_FALSE(fs::exists(elsewhere));
      EXPECT_TRUE(fs::is_empty(elsewhere.parent_path()));
    } else if (followed) {
      EXPECT_TRUE(testing_support::IsLink(DestinationOf(c.kind)));
      EXPECT_TRUE(ReadFile(elsewhere) == content);
    } else {
      EXPECT_FALSE(testing_support::IsLink(DestinationOf(c.kind)));
      EXPECT_TRUE(fs::is_regular_file(DestinationOf(c.kind)));
      EXPECT_TRUE(ReadFile(DestinationOf(c.kind)) == content);
      if (c.dangling) {
        EXPECT_FALSE(fs::exists(elsewhere));
      } else {
        EXPECT_EQ(ReadFile(elsewhere), "their file");
      }
    }
    for (const std::string& name : TempDir::Names(DestinationOf(c.kind).parent_path())) {
      EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    }
  }
}

TEST_F(CopyFileTest, CreatesFreshTemporaryNameWhenOneIsTaken) {
  int attempts = 0;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(live), Utf8(backupCopy), [&](CopyStep s) {
    if (s != CopyStep::CreateTemp) return 0;
    ++attempts;
#ifdef _WIN32
    return attempts <= 2 ? static_cast<int>(ERROR_FILE_EXISTS) : 0;
#else
    // The first is the unnamed file, refused as on vfat: then named ones.
    return attempts == 1 ? EOPNOTSUPP : attempts <= 3 ? EEXIST : 0;
#endif
  }));
#ifdef _WIN32
  EXPECT_EQ(attempts, 3);
#else
  EXPECT_EQ(attempts, 4);
#endif
  EXPECT_TRUE(ReadFile(backupCopy) == content);
  EXPECT_EQ(TempDir::Names(backupCopy.parent_path()), std::vector<std::string>{"Table1.mdb"});
}

}  // namespace

namespace {

// Beyond 4 GiB no 32-bit size or offset may wrap: a sparse source with
// markers at the start, across the 4 GiB boundary and at the end.
TEST(CopyLargeFile, CopiesBeyondFourGiB) {
  TempDir dir;
  const fs::path source = dir.path() / "big.mdb", destination = dir.path() / "copy.mdb";
  const std::uintmax_t size = (std::uintmax_t{4} << 30) + 3 * 4096 + 5;
  const std::uintmax_t marks[] = {0, (std::uintmax_t{4} << 30) - 3, size - 7};
  std::vector<testing_support::Block> blocks;
  for (std::uintmax_t at : marks) blocks.push_back({at, "MARK" + std::to_string(at % 1000)});
  blocks.back().bytes.resize(size - marks[2]);  // the last one ends the file
  ASSERT_EQ(testing_support::WriteSparseFile(source, size, blocks), "");
  WriteFile(destination, "old");
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  ASSERT_EQ(fs::file_size(destination), size);
  std::ifstream in(destination, std::ios::binary);
  for (std::uintmax_t at : marks) {
    const std::string expected = "MARK" + std::to_string(at % 1000);
    std::string got(std::min<std::uintmax_t>(expected.size(), size - at), '\0');
    in.seekg(static_cast<std::streamoff>(at));
    in.read(got.data(), static_cast<std::streamsize>(got.size()));
    EXPECT_EQ(got, expected.substr(0, got.size())) << at;
  }
}

}  // namespace
