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

// A database past 4 GiB, backed up and restored through the operations: a
// size or an offset held in 32 bits anywhere on the way (the 32-bit build's
// size_t, a DWORD of the Windows calls) would cut the file or put its end at
// its start. The files are sparse: blocks of their own at the start, across
// 2 GiB and 4 GiB and at the end, zeros between.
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
  // Sparse: only the blocks are written; the last ends the file.
  bool Write(const fs::path& p) const {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    for (std::size_t i = 0; i < offsets.size(); ++i) {
      out.seekp(static_cast<std::streamoff>(offsets[i]));
      out.write(blocks[i].data(), kBlock);
    }
    return out.good();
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
  ASSERT_TRUE(live.Write(program / "Table1.mdb"));
  YesUi ui;
  backup::BackUp(ui, appPath, Utf8(folder));
  EXPECT_EQ(ui.boxes, std::vector<std::string>{"数据库备份成功！"});
  EXPECT_EQ(live.Differences(folder / "Table1.mdb"), "");
  EXPECT_EQ(TempDir::Names(folder), std::vector<std::string>{"Table1.mdb"});
  fs::remove(folder / "Table1.mdb");

  // Another file over the live one, so that the restore must write every block.
  const Pattern older(2);
  const fs::path& source = folders.backupFile;
  ASSERT_TRUE(older.Write(source));
  ui.boxes.clear();
  backup::Restore(ui, appPath, Utf8(source));
  EXPECT_EQ(ui.boxes, std::vector<std::string>{"数据库还原成功！"});
  EXPECT_EQ(older.Differences(program / "Table1.mdb"), "");
  EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
}

}  // namespace
