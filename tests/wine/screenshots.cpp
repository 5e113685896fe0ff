// Pictures for the docs, taken by tools/screenshot-wine: the progress dialog
// while writing and while checking, and the boxes of a backup without the
// database beside the program, of a folder picked as the restore's source,
// of a restore that made the database and of a backup onto a drive that is
// not there; the restore's question and the box that says where the
// replaced database went. Each window is saved as SHOT_DIR/<name>.bmp. Disabled: only the
// tool runs them (--gtest_also_run_disabled_tests).
#include "program_test.h"

#include <commctrl.h>

#include <cstdio>
#include <cstdlib>

namespace drv {
namespace {

constexpr int kTextId = 101, kBarId = 102, kLineId = 103;

// The window as it is on the screen, frame included.
bool SaveWindow(HWND hwnd, const std::wstring& name) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  return SaveScreenArea(r, name);
}

// The program with every piece of its copies slowed (tests/wine/slow_flush.cpp),
// reading back four times as fast as it writes, as the bar's shares assume.
class DISABLED_Screenshots : public ProgramTest {
 protected:
  void SetUp() override {
    SetEnvironmentVariableW(L"SLOW_COPY_MS", L"500,125");
    ProgramTest::SetUp();
    SetEnvironmentVariableW(L"SLOW_COPY_MS", nullptr);
  }
  fs::path ProgramFile() const override { return ProgramFromEnvironment("SLOW_FLUSH_EXE"); }

  // The box of a backup into `folder`, or of a restore from `source`
  // (its question answered Yes), saved as `name`.
  void SaveBackupBox(const std::wstring& folder, const std::wstring& name) {
    ASSERT_TRUE(SetText(Item(kEdit1), folder));
    PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
    SaveBox(name);
  }
  void SaveRestoreBox(const std::wstring& source, const std::wstring& name) {
    ASSERT_TRUE(SetText(Item(kEdit2), source));
    PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
    const Box question = WaitForBox();
    ASSERT_NE(question.hwnd, nullptr);
    ASSERT_TRUE(Press(question, IDYES));
    SaveBox(name);
  }
  void SaveBox(const std::wstring& name) {
    const Box box = WaitForBox();
    ASSERT_NE(box.hwnd, nullptr);
    EXPECT_TRUE(SaveWindow(box.hwnd, name));
    ASSERT_TRUE(Press(box, IDOK));
  }
};

TEST_F(DISABLED_Screenshots, Progress) {
  WriteFileBytes(database_, RandomBytes(61, std::size_t{32} << 20));
  const fs::path target = root_ / L"备份";
  fs::create_directories(target);
  ASSERT_TRUE(SetText(Item(kEdit1), target.wstring()));
  PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
  HWND dialog = nullptr;
  ASSERT_TRUE(WaitUntil([&] {
    dialog = FindWindowW(L"TProgressDialog", nullptr);
    return dialog && IsWindowVisible(dialog);
  }));
  const auto at = [&](const wchar_t* text, LRESULT from) {
    return WaitUntil([&] {
      const bool timeLeft = TextOf(GetDlgItem(dialog, kLineId)).find(L"剩余约") != std::wstring::npos;
      return timeLeft && TextOf(GetDlgItem(dialog, kTextId)) == text &&
             Send(GetDlgItem(dialog, kBarId), PBM_GETPOS).value_or(0) >= from;
    });
  };
  ASSERT_TRUE(at(L"正在备份数据库……", 350));
  EXPECT_TRUE(SaveWindow(dialog, L"progress-dialog-wine"));
  ASSERT_TRUE(at(L"正在校验……", 850));
  EXPECT_TRUE(SaveWindow(dialog, L"progress-dialog-verifying-wine"));
  const Box box = WaitForBox();
  ASSERT_TRUE(Press(box, IDOK));
}

TEST_F(DISABLED_Screenshots, NoDatabase) {
  fs::remove(database_);
  SaveBackupBox((root_ / L"备份").wstring(), L"box-no-database");
}

// Refused before any question.
TEST_F(DISABLED_Screenshots, FolderAsSource) {
  ASSERT_TRUE(SetText(Item(kEdit2), root_.wstring()));
  PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
  SaveBox(L"box-folder-as-source");
}

// The question over an older database, from an older backup, then the box
// that says where the replaced database went.
TEST_F(DISABLED_Screenshots, RestoreQuestionAndKept) {
  const fs::path folder = root_ / L"U 盘" / L"备份";
  fs::create_directories(folder);
  const fs::path archive = folder / L"Table1.mdb";
  WriteFileBytes(archive, RandomBytes(63, 3 * 1024 * 1024 + 5000));
  FILETIME older{};
  GetSystemTimeAsFileTime(&older);
  ULARGE_INTEGER t{{older.dwLowDateTime, older.dwHighDateTime}};
  t.QuadPart -= 9ull * 24 * 3600 * 10'000'000;
  older = {t.LowPart, t.HighPart};
  const HANDLE h = CreateFileW(archive.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  SetFileTime(h, nullptr, nullptr, &older);
  CloseHandle(h);
  ASSERT_TRUE(SetText(Item(kEdit2), archive.wstring()));
  PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
  const Box question = WaitForBox();
  ASSERT_NE(question.hwnd, nullptr);
  EXPECT_TRUE(SaveWindow(question.hwnd, L"box-restore-question"));
  ASSERT_TRUE(Press(question, IDYES));
  SaveBox(L"box-restore-kept");
}

// A restore started from a program folder without a database.
TEST_F(DISABLED_Screenshots, MadeDatabase) {
  fs::remove(database_);
  const fs::path archive = root_ / L"Table1 备份.mdb";
  WriteFileBytes(archive, RandomBytes(62, 4096));
  SaveRestoreBox(archive.wstring(), L"box-made-database");
}

// A backup onto a stick's drive letter with no stick in.
TEST_F(DISABLED_Screenshots, MissingFolder) {
  std::wstring drive;
  for (wchar_t letter = L'Q'; letter <= L'Y' && drive.empty(); ++letter) {
    const std::wstring root{letter, L':', L'\\'};
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) drive = root;
  }
  ASSERT_FALSE(drive.empty());
  SaveBackupBox(drive + L"备份\\", L"box-missing-folder");
}

}  // namespace
}  // namespace drv
