#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
  std::uint64_t size;
  std::vector<std::uint64_t> offsets;
  std::vector<std::string> blocks;

  // A block across each of 2 GiB and 4 GiB that the size reaches past, or
  // one in the middle of a smaller file.
  explicit Pattern(unsigned seed, std::uint64_t fileSize = kSize) : size(fileSize) {
    offsets = {0};
    for (const std::uint64_t edge : {std::uint64_t{1} << 31, std::uint64_t{1} << 32}) {
      if (edge + kBlock < size) offsets.push_back(edge - kBlock / 2);
    }
    if (offsets.size() == 1) offsets.push_back(size / 2);
    offsets.push_back(size - kBlock);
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
    return testing_support::WriteSparseFile(p, size, parts);
  }
  // "" when the file holds exactly the pattern, byte for byte; else where
  // not. Spots only: each block with a margin of zeros, and a stretch of a
  // hole (reading gigabytes of holes takes a while).
  std::string Differences(const fs::path& p, bool spotsOnly = false) const {
    std::error_code ec;
    const std::uint64_t got = fs::file_size(p, ec);
    if (ec) return Utf8(p) + ": " + ec.message();
    if (got != size) return "size " + std::to_string(got) + ", not " + std::to_string(size);
    constexpr std::size_t kChunk = std::size_t{8} << 20;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [from, to)
    if (spotsOnly) {
      for (const std::uint64_t at : offsets) {
        ranges.push_back({at < kBlock ? 0 : at - kBlock, std::min(size, at + 2 * kBlock)});
      }
      ranges.push_back({size / 3, size / 3 + kChunk});
    } else {
      ranges.push_back({0, size});
    }
    std::ifstream in(p, std::ios::binary);
    std::vector<char> read(kChunk), want(kChunk);
    for (const auto& [from, to] : ranges) {
      in.seekg(static_cast<std::streamoff>(from));
      for (std::uint64_t at = from; at < to; at += kChunk) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, to - at));
        if (!in.read(read.data(), static_cast<std::streamsize>(n))) return "read failed at " + std::to_string(at);
        Fill(at, want.data(), n);
        if (std::memcmp(read.data(), want.data(), n) != 0) {
          const auto first = std::mismatch(read.begin(), read.begin() + n, want.begin()).first - read.begin();
          return "differs first at byte " + std::to_string(at + first);
        }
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

// The files above hold their blocks where they were written, zeros
// between, and take a few blocks of the disk wherever the file system says
// it keeps sparse files.
TEST(SparseFile, HoldsItsBlocksAndTakesLittleDiskWhereTheFileSystemKeepsSparseFiles) {
  const TempDir dir;
  const testing_support::SparseSupport support = testing_support::SparseSupportOf(dir.path());
  ASSERT_EQ(support.error, "");
  struct Case {
    const char* name;
    std::uint64_t size;
    bool onlyWhereSparse;  // elsewhere written out in full: not a unit test's job
  };
  for (const Case& c : {Case{"past 4 GiB", kSize, true}, Case{"16 MiB", std::uint64_t{16} << 20, false}}) {
    SCOPED_TRACE(c.name);
    if (c.onlyWhereSparse && !support.sparse) {
      std::printf("[ SKIPPED  ] %s: %s keeps no sparse files\n", c.name, support.fileSystem.c_str());
      continue;
    }
    const fs::path file = dir.path() / "sparse.mdb";
    const Pattern pattern(3, c.size);
    ASSERT_EQ(pattern.Write(file), "");
    if (support.sparse) {
      const std::optional<std::uint64_t> taken = testing_support::DiskTakenBy(file);
      ASSERT_TRUE(taken.has_value());
      // A few blocks, each a cluster or two of its own (64 KiB clusters at most).
      EXPECT_LE(*taken, std::uint64_t{1} << 20) << support.fileSystem << ": a file of " << c.size << " bytes";
    }
    EXPECT_EQ(pattern.Differences(file, c.onlyWhereSparse), "");
    fs::remove(file);
  }
}

}  // namespace
