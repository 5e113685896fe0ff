#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <algorithm>
#include <functional>

#include "os/os.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;
using os::CopyStep;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

class CopyFileTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path source = dir.path() / "Table1.mdb";
  fs::path destination = dir.path() / u8"备份 目录" / "Table1.mdb";
  std::string content = testing_support::RandomBytes(3 * 1024 * 1024 + 17, 1);  // several buffers

  void SetUp() override {
    WriteFile(source, content);
    fs::create_directories(destination.parent_path());
  }
};

TEST_F(CopyFileTest, CopiesIntoNewFileAndKeepsModificationTime) {
  const auto when = fs::last_write_time(source) - std::chrono::hours(30);
  fs::last_write_time(source, when);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_EQ(ReadFile(destination), content);
  EXPECT_EQ(fs::last_write_time(destination), when);
  EXPECT_EQ(TempDir::Names(destination.parent_path()), std::vector<std::string>{"Table1.mdb"});
}

TEST_F(CopyFileTest, ReplacesLongerExistingFileCompletely) {
  WriteFile(destination, std::string(5 * 1024 * 1024, 'x'));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_EQ(ReadFile(destination), content);
}

TEST_F(CopyFileTest, CopiesEmptyFile) {
  WriteFile(source, "");
  WriteFile(destination, "old");
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_EQ(ReadFile(destination), "");
}

TEST_F(CopyFileTest, RefusesWhatCannotBeCopied) {
  WriteFile(destination, "old backup");
  struct Case {
    const char* what;
    fs::path from, to;
  };
  const Case cases[] = {
      {"missing source", dir.path() / "nothing.mdb", destination},
      {"source is a folder", dir.path(), destination},
      {"missing destination folder", source, dir.path() / "missing" / "Table1.mdb"},
      {"destination is a folder", source, destination.parent_path()},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(os::CopyFileReplacing(Utf8(c.from), Utf8(c.to))) << c.what;
  }
  EXPECT_EQ(ReadFile(destination), "old backup");
  EXPECT_EQ(TempDir::Names(destination.parent_path()), std::vector<std::string>{"Table1.mdb"});
  EXPECT_EQ(TempDir::Names(dir.path()), (std::vector<std::string>{"Table1.mdb", "备份 目录"}));
}

TEST_F(CopyFileTest, SameFileUnderAnotherNameIsLeftAlone) {
  // Identity, not text, decides: the same file reached by another path.
  const fs::path viaDot = dir.path() / "." / "Table1.mdb";
  EXPECT_FALSE(os::CopyFileReplacing(Utf8(source), Utf8(viaDot)));
  fs::create_hard_link(source, dir.path() / "link.mdb");
  EXPECT_FALSE(os::CopyFileReplacing(Utf8(source), Utf8(dir.path() / "link.mdb")));
  EXPECT_EQ(ReadFile(source), content);
  EXPECT_EQ(TempDir::Names(dir.path()), (std::vector<std::string>{"Table1.mdb", "link.mdb", "备份 目录"}));
}

TEST_F(CopyFileTest, ReadOnlySourceCanBeBackedUpAgainAndAgain) {
  fs::permissions(source, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_EQ(ReadFile(destination), content);
  EXPECT_EQ(TempDir::Names(destination.parent_path()), std::vector<std::string>{"Table1.mdb"});
  fs::permissions(source, fs::perms::owner_write, fs::perm_options::add);
}

// Another open of a file, as a running copy or the database program holds
// it: on POSIX with the lock a running copy takes, on Windows without sharing
// delete.
class HeldOpen {
 public:
  explicit HeldOpen(const fs::path& p) {
#ifdef _WIN32
    h_ = CreateFileW(p.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
    ok_ = h_ != INVALID_HANDLE_VALUE;
#else
    fd_ = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    ok_ = fd_ >= 0 && ::flock(fd_, LOCK_EX) == 0;
#endif
  }
  ~HeldOpen() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  bool ok() const { return ok_; }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
  bool ok_ = false;
};

// What killed copies left is removed; a running copy's file and anything
// that only looks like one stay.
TEST_F(CopyFileTest, RemovesOnlyTemporaryFilesThatKilledCopiesLeft) {
  const fs::path folder = destination.parent_path();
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

  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_TRUE(ReadFile(destination) == content);
  std::vector<std::string> expected = kept;
  expected.insert(expected.end(), {"Table1.mdb", "Table1.mdb.1111111111111111.tmp", "Table1.mdb.2222222222222222.tmp"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(TempDir::Names(folder), expected);
  EXPECT_EQ(ReadFile(folder / "Table1.mdb.2222222222222222.tmp"), "a running copy's");
}

TEST_F(CopyFileTest, LeftoverThatCannotBeRemovedDoesNotStopTheCopy) {
  const fs::path leftover = destination.parent_path() / "Table1.mdb.0000000000000000.tmp";
  WriteFile(leftover, "stale");
  int removals = 0;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
    removals += s == CopyStep::RemoveLeftover;
#ifdef _WIN32
    return s == CopyStep::RemoveLeftover ? static_cast<int>(ERROR_ACCESS_DENIED) : 0;
#else
    return s == CopyStep::RemoveLeftover ? EACCES : 0;
#endif
  }));
  EXPECT_EQ(removals, 1);
  EXPECT_TRUE(ReadFile(destination) == content);
  EXPECT_EQ(ReadFile(leftover), "stale");
}

// A restore from a read-only backup must leave the live database writable:
// the new file takes the permissions of the one it replaces, not the source's.
TEST_F(CopyFileTest, ReplacedFileKeepsItsPermissions) {
#ifdef _WIN32
  // An explicit rule of the old file, of a kind no default gives: guests
  // may read it.
  WriteFile(destination, "live");
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;FR;;;BG)", SDDL_REVISION_1, &sd, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted));
  ASSERT_EQ(SetNamedSecurityInfoW(const_cast<wchar_t*>(destination.wstring().c_str()), SE_FILE_OBJECT,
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
  if (!hasGuestsRead(destination)) GTEST_SKIP() << "this file system keeps no access rules";
  ASSERT_FALSE(hasGuestsRead(source));
  SetFileAttributesW(source.wstring().c_str(), FILE_ATTRIBUTE_READONLY);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  SetFileAttributesW(source.wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(ReadFile(destination) == content);
  EXPECT_TRUE(hasGuestsRead(destination));
  EXPECT_FALSE(GetFileAttributesW(destination.wstring().c_str()) & FILE_ATTRIBUTE_READONLY);
#else
  WriteFile(destination, "live");
  fs::permissions(destination, static_cast<fs::perms>(0664));
  fs::permissions(source, static_cast<fs::perms>(0444));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  fs::permissions(source, static_cast<fs::perms>(0644));
  EXPECT_TRUE(ReadFile(destination) == content);
  EXPECT_EQ(fs::status(destination).permissions(), static_cast<fs::perms>(0664));
  EXPECT_EQ(::access(destination.c_str(), W_OK), 0);
  // A new file, with nothing to keep, takes the source's.
  fs::remove(destination);
  fs::permissions(source, static_cast<fs::perms>(0640));
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_EQ(fs::status(destination).permissions() & static_cast<fs::perms>(0777), static_cast<fs::perms>(0640));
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
void ExpectEveryFailureHarmless(const fs::path& source, const fs::path& destination, const std::string& content,
                                const os::FaultHook& base, const std::set<CopyStep>& mustSee) {
  const std::string old = "older backup, must survive";
  std::map<CopyStep, int> calls;
  WriteFile(destination, old);
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
    ++calls[s];
    return base ? base(s) : 0;
  }));
  std::set<CopyStep> seen;
  for (const auto& [step, count] : calls) seen.insert(step);
  ASSERT_TRUE(std::includes(seen.begin(), seen.end(), mustSee.begin(), mustSee.end()));

  for (const auto& [step, count] : calls) {
    for (int nth = 1; nth <= count; ++nth) {
      for (int error : {kDiskFull, kIoError, kDenied, kSharing}) {
        SCOPED_TRACE(::testing::Message() << "step " << static_cast<int>(step) << " call " << nth << " error " << error);
        WriteFile(destination, old);
        int seenCalls = 0;
        const os::CopyResult result = os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
          if (s == step && ++seenCalls == nth) return error;
          return base ? base(s) : 0;
        });
#ifndef _WIN32
        // A file of another user's gets no lease: the copy goes on, with the
        // processes that can be seen looked at instead.
        if (step == CopyStep::LeaseSource && error == kDenied) {
          EXPECT_TRUE(result.ok);
          EXPECT_TRUE(ReadFile(destination) == content);
          continue;
        }
#endif
        // A disk that cannot tell its room: the writes find out, if need be.
        const bool unknownRoom = step == CopyStep::CheckRoom;
#ifdef _WIN32
        // Access rules the file system refuses: the copy goes on with the
        // folder's. A refusal of the lock or the rename that does not come
        // again is a moment's hold: tried again, it passes.
        const bool passingHold =
            (step == CopyStep::LockDestination || step == CopyStep::Replace) && (error == kDenied || error == kSharing);
        const bool goesOn = unknownRoom || (step == CopyStep::KeepPermissions && error == kDenied) || passingHold;
#else
        const bool goesOn = unknownRoom;
#endif
        EXPECT_EQ(result.ok, goesOn);
        // After the rename the new file is whole, but not known to be durable.
        const bool afterRename =
            step == CopyStep::CloseTemp || step == CopyStep::SyncFolder || step == CopyStep::FlushRename;
        EXPECT_EQ(result.replaced, afterRename);
        EXPECT_TRUE(ReadFile(destination) == (afterRename || goesOn ? content : old));
        EXPECT_EQ(TempDir::Names(destination.parent_path()), std::vector<std::string>{"Table1.mdb"});
      }
    }
  }
}

TEST_F(CopyFileTest, EveryFailingCallLeavesOldFileAndNoTemporary) {
  ExpectEveryFailureHarmless(source, destination, content, {}, MandatorySteps());
}

#ifndef _WIN32
TEST_F(CopyFileTest, FallsBackToReadAndWriteWhereKernelCopyIsRefused) {
  for (int refusal : {EXDEV, ENOSYS, EOPNOTSUPP, EINVAL}) {
    WriteFile(destination, "old");
    int reads = 0;
    ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
      reads += s == CopyStep::Read;
      return s == CopyStep::SystemCopy ? refusal : 0;
    })) << refusal;
    EXPECT_GT(reads, 1);
    EXPECT_EQ(ReadFile(destination), content);
  }
}

TEST_F(CopyFileTest, EveryFailingCallOfTheFallbackIsHarmlessToo) {
  std::set<CopyStep> steps = MandatorySteps();
  steps.insert({CopyStep::Read, CopyStep::Write});
  ExpectEveryFailureHarmless(source, destination, content,
                             [](CopyStep s) { return s == CopyStep::SystemCopy ? EXDEV : 0; }, steps);
}
#endif

// 取消 counts up to the rename, also when it comes after the last progress
// report: set at any step before the rename, the copy is not put in place.
TEST_F(CopyFileTest, CancelAtAnyStepBeforeTheRenameLeavesTheDestination) {
  for (const os::Destination kind : {os::Destination::Backup, os::Destination::Live}) {
    std::vector<CopyStep> steps;
    WriteFile(destination, "older");
    ASSERT_TRUE(os::CopyFileReplacing(
        Utf8(source), Utf8(destination),
        [&](CopyStep s) {
          steps.push_back(s);
          return 0;
        },
        {}, kind));
    const auto replace = std::find(steps.begin(), steps.end(), CopyStep::Replace);
    ASSERT_NE(replace, steps.end());
    ASSERT_NE(std::find(steps.begin(), replace, CopyStep::ReadBack), replace);
    for (auto at = steps.begin(); at != replace; ++at) {
      SCOPED_TRACE(::testing::Message() << "kind " << static_cast<int>(kind) << " cancel at call "
                                        << (at - steps.begin()) << ", step " << static_cast<int>(*at));
      WriteFile(destination, "older");
      bool cancelled = false;
      std::size_t call = 0;
      const std::size_t cancelAt = static_cast<std::size_t>(at - steps.begin());
      const os::CopyResult r = os::CopyFileReplacing(
          Utf8(source), Utf8(destination),
          [&](CopyStep) {
            cancelled = cancelled || call++ == cancelAt;
            return 0;
          },
          [&](std::uint64_t, std::uint64_t, os::CopyPhase) { return !cancelled; }, kind);
      EXPECT_FALSE(r.ok);
      EXPECT_EQ(r.refusal, os::Refusal::Cancelled);
      EXPECT_FALSE(r.replaced);
      EXPECT_EQ(ReadFile(destination), "older");
      EXPECT_EQ(TempDir::Names(destination.parent_path()), std::vector<std::string>{"Table1.mdb"});
    }
  }
}

TEST_F(CopyFileTest, CreatesFreshTemporaryNameWhenOneIsTaken) {
  int attempts = 0;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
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
  EXPECT_TRUE(ReadFile(destination) == content);
  EXPECT_EQ(TempDir::Names(destination.parent_path()), std::vector<std::string>{"Table1.mdb"});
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
  {
    std::ofstream out(source, std::ios::binary);
    for (std::uintmax_t at : marks) {
      out.seekp(static_cast<std::streamoff>(at));
      out << "MARK" << (at % 1000);
    }
  }
  fs::resize_file(source, size);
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
