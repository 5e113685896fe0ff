#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "backup/operations.h"
#include "program_folders.h"
#include "sparse_file.h"

// A database past 4 GiB, backed up and restored through the operations: a
// size or an offset held in 32 bits anywhere on the way (the 32-bit build's
// size_t, a DWORD of the Windows calls) would cut the file or put its end at
// its start. The sources are sparse where the file system can make them so:
// blocks of their own at the start, across 2 GiB and 4 GiB and at the end,
// zeros between.
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::Utf8;

constexpr std::uint64_t kSize = (std::uint64_t{1} << 32) + (std::uint64_t{1} << 27) + 12345;
constexpr std::size_t kBlock = 4096;

struct Pattern {
  std::vector<std::uint64_t> offsets;
  std::vector<std::string> blocks;

  explicit Pattern(unsigned seed) {
    offsets = {0, (std::uint64_t{1} << 31) - kBlock / 2, (std::uint64_t{1} << 32) - kBlock / 2, kSize - kBlock};
    for (std::size_t i = 0; i < offsets.size(); ++i) blocks.push_back(testing_support::RandomBytes(kBlock, seed * 10 + i));
  }
  // The bytes the file holds at [at, at + n).
  void Fill(std::uint64_t at, char* out, std::size_t n) const {
    std::memset(out, 0, n);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      const std::uint64_t begin = std::max(at, offsets[i]);
      const std::uint64_t end = std::min(at + n, offsets[i] + kBlock);
      if (begin < end) std::memcpy(out + (begin - at), blocks[i].data() + (begin - offsets[i]), end - begin);
    }
  }
  // Only the blocks are written; "" once done, else what failed.
  std::string Write(const fs::path& p) const {
    std::vector<testing_support::Block> parts;
    for (std::size_t i = 0; i < offsets.size(); ++i) parts.push_back({offsets[i], blocks[i]});
    return testing_support::WriteSparseFile(p, kSize, parts);
  }
  // "" when the file holds exactly the pattern, byte for byte; else where not.
  std::string Differences(const fs::path& p) const {
    std::error_code ec;
    const std::uint64_t size = fs::file_size(p, ec);
    if (ec) return Utf8(p) + ": " + ec.message();
    if (size != kSize) return "size " + std::to_string(size) + ", not " + std::to_string(kSize);
    std::ifstream in(p, std::ios::binary);
    constexpr std::size_t kChunk = std::size_t{8} << 20;
    std::vector<char> got(kChunk), want(kChunk);
    for (std::uint64_t at = 0; at < kSize; at += kChunk) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, kSize - at));
      if (!in.read(got.data(), static_cast<std::streamsize>(n))) return "read failed at " + std::to_string(at);
      Fill(at, want.data(), n);
      if (std::memcmp(got.data(), want.data(), n) != 0) {
        const auto first = std::mismatch(got.begin(), got.begin() + n, want.begin()).first - got.begin();
        return "differs first at byte " + std::to_string(at + first);
      }
    }
    return "";
  }
};

// Says yes and lets every copy run to its end.
struct YesUi : backup::UserInterface {
  std::vector<std::string> boxes;
  bool SelectDirectory(const std::string&, std::string&) override { return false; }
  bool OpenFile(std::string&) override { return false; }
  void ShowMessage(const std::string& text) override { boxes.push_back(text); }
  int ApplicationMessageBox(const std::string&, const std::string&, int) override { return backup::kIdYes; }
  void MainWindowMessageBox(const std::string& text, const std::string&, int) override { boxes.push_back(text); }
  void RunWithProgress(const std::string&, const std::string&,
                       const std::function<void(const os::Progress&)>& job) override {
    job([](std::uint64_t, std::uint64_t, os::CopyPhase) { return true; });
  }
};

TEST(LargeFile, BackupAndRestorePast4GiBByteForByte) {
  if (!std::getenv("DBBACKUP_LARGE_FILES")) {
    GTEST_SKIP() << "writes 8 GiB: run by the 32-bit build's own test (DBBACKUP_LARGE_FILES=1)";
  }
  const testing_support::ProgramFolders folders;
  const fs::path& dir = folders.dir.path();
  // The backup, then the restore's temporary beside the live file, each
  // written out in full; a little more for the file system.
  const std::uint64_t need = kSize + (std::uint64_t{1} << 30);
  std::error_code ec;
  const std::uint64_t room = fs::space(dir, ec).available;
  if (ec) GTEST_SKIP() << "cannot tell the room on " << Utf8(dir) << ": " << ec.message();
  if (room < need) {
    GTEST_SKIP() << "needs " << (need >> 20) << " MiB free on " << Utf8(dir) << ", has " << (room >> 20) << " MiB";
  }
  const fs::path& program = folders.program;
  const fs::path& folder = folders.backups;
  const std::string appPath = folders.AppPath();

  const Pattern live(1);
  ASSERT_EQ(live.Write(program / "Table1.mdb"), "");
  YesUi ui;
  backup::BackUp(ui, appPath, Utf8(folder));
  EXPECT_EQ(ui.boxes, std::vector<std::string>{"数据库备份成功！"});
  EXPECT_EQ(live.Differences(folder / "Table1.mdb"), "");
  EXPECT_EQ(TempDir::Names(folder), std::vector<std::string>{"Table1.mdb"});
  fs::remove(folder / "Table1.mdb");

  // Another file over the live one, so that the restore must write every block.
  const Pattern older(2);
  const fs::path& source = folders.backupFile;
  ASSERT_EQ(older.Write(source), "");
  ui.boxes.clear();
  backup::Restore(ui, appPath, Utf8(source));
  EXPECT_EQ(ui.boxes, std::vector<std::string>{"数据库还原成功！"});
  EXPECT_EQ(older.Differences(program / "Table1.mdb"), "");
  EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
}

// The big files above take a few blocks of the disk wherever the file
// system says it keeps sparse files, and hold what was written where it was
// written, zeros between.
TEST(SparseFile, TakesLittleDiskWhereTheFileSystemKeepsSparseFiles) {
  const TempDir dir;
  const testing_support::SparseSupport support = testing_support::SparseSupportOf(dir.path());
  ASSERT_EQ(support.error, "");
  // Elsewhere the file would be written out in full: not a unit test's job.
  if (!support.sparse) GTEST_SKIP() << support.fileSystem << " keeps no sparse files";
  const fs::path file = dir.path() / "sparse.mdb";
  const Pattern pattern(3);
  ASSERT_EQ(pattern.Write(file), "");
  const std::optional<std::uint64_t> taken = testing_support::DiskTakenBy(file);
  ASSERT_TRUE(taken.has_value());
  // Four blocks, each at most a cluster or two of its own (64 KiB clusters at most).
  EXPECT_LE(*taken, std::uint64_t{1} << 20) << support.fileSystem << ": a file of " << kSize << " bytes";
  EXPECT_EQ(fs::file_size(file), kSize);
  std::ifstream in(file, std::ios::binary);
  for (const std::uint64_t at : {std::uint64_t{0}, pattern.offsets[1] - 10, pattern.offsets[2] + kBlock - 10,
                                 std::uint64_t{3} << 30, kSize - kBlock}) {
    char got[kBlock], want[kBlock];
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, kSize - at));
    in.seekg(static_cast<std::streamoff>(at));
    ASSERT_TRUE(in.read(got, static_cast<std::streamsize>(n))) << at;
    pattern.Fill(at, want, n);
    EXPECT_EQ(std::memcmp(got, want, n), 0) << "at " << at;
  }
}

}  // namespace
