#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <algorithm>

#include "os/os.h"
#include "temp_dir.h"

#ifdef _WIN32
#include <windows.h>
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

TEST_F(CopyFileTest, LeftoverTemporaryFilesDoNotGetInTheWay) {
  WriteFile(destination.parent_path() / "Table1.mdb.0000000000000000.tmp", "stale");
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination)));
  EXPECT_EQ(ReadFile(destination), content);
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
  std::set<CopyStep> steps{CopyStep::OpenSource, CopyStep::OpenDestination, CopyStep::CreateTemp,
                           CopyStep::Flush,      CopyStep::CloseTemp,       CopyStep::Replace};
#ifdef _WIN32
  steps.insert({CopyStep::SystemCopy, CopyStep::ReopenTemp});
#else
  steps.insert({CopyStep::SetTimes, CopyStep::SyncFolder});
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
        const bool ok = os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
          if (s == step && ++seenCalls == nth) return error;
          return base ? base(s) : 0;
        });
        EXPECT_FALSE(ok);
        if (step == CopyStep::SyncFolder) {
          // Already renamed: the new file is whole, but not known to be durable.
          EXPECT_EQ(ReadFile(destination), content);
        } else {
          EXPECT_EQ(ReadFile(destination), old);
        }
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

TEST_F(CopyFileTest, CreatesFreshTemporaryNameWhenOneIsTaken) {
  int attempts = 0;
  ASSERT_TRUE(os::CopyFileReplacing(Utf8(source), Utf8(destination), [&](CopyStep s) {
#ifdef _WIN32
    return s == CopyStep::CreateTemp && ++attempts <= 2 ? static_cast<int>(ERROR_FILE_EXISTS) : 0;
#else
    return s == CopyStep::CreateTemp && ++attempts <= 2 ? EEXIST : 0;
#endif
  }));
  EXPECT_EQ(attempts, 3);
  EXPECT_EQ(ReadFile(destination), content);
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
