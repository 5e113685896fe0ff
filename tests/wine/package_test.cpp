// The program as a user gets it: unpacked from its zip (by CTest, into a
// folder whose name has a space and Chinese characters), started from there
// next to a Table1.mdb, one backup.
#include <gtest/gtest.h>

#include <memory>

#include "driver/win.h"
#include "program_test.h"

namespace drv {
namespace {

TEST(Package, UnpackedProgramBacksUpTheDatabaseBesideIt) {
  const fs::path exe = ProgramFromEnvironment("UNPACKED_EXE");
  const fs::path folder = exe.parent_path();
  ASSERT_TRUE(fs::exists(exe)) << Utf8(exe.wstring()) << " is missing";
  ASSERT_NE(folder.filename().wstring().find(L' '), std::wstring::npos) << "the folder's name has no space";
  const fs::path database = folder / L"Table1.mdb";
  const Bytes live = RandomBytes(11, 300'007);
  WriteFileBytes(database, live);
  // Started from elsewhere, with a decoy database there.
  const fs::path current = FreshFolder(L"Package.current");
  WriteFileBytes(current / L"Table1.mdb", RandomBytes(12, 999));
  const fs::path target = FreshFolder(L"Package 备份");

  Child child(exe, current);
  const HWND main = WaitForWindow(child.Pid(), L"TForm", L"Form1");
  ASSERT_NE(main, nullptr) << "no main window";
  WaitForInputIdle(child.Process(), 10000);
  ASSERT_TRUE(SetText(GetDlgItem(main, kEdit1), target.wstring() + L"\\"));
  PostMessageW(GetDlgItem(main, kButton1), BM_CLICK, 0, 0);

  HWND found = nullptr;
  WaitUntil([&] {
    for (HWND hwnd : VisibleTopLevelWindows(child.Pid())) {
      if (hwnd != main && ClassOf(hwnd) == L"#32770") found = hwnd;
    }
    return found != nullptr;
  });
  ASSERT_NE(found, nullptr) << "no box came up";
  WaitForInputIdle(child.Process(), 2000);
  const Box box = ReadBox(found);
  EXPECT_EQ(Utf8(box.caption), "备份数据");
  EXPECT_EQ(Utf8(box.text), "数据库备份成功！");
  EXPECT_TRUE(ReadFileBytes(target / L"Table1.mdb") == live) << "the backup is not the database beside the program";
  EXPECT_EQ(FolderEntries(target), std::vector<std::wstring>{L"Table1.mdb"});
  EXPECT_TRUE(ReadFileBytes(database) == live) << "the database itself changed";

  const HWND ok = ButtonWithId(box, IDOK);
  ASSERT_NE(ok, nullptr);
  PostMessageW(ok, BM_CLICK, 0, 0);
  ASSERT_TRUE(WaitForGone(box.hwnd));
  PostMessageW(main, WM_CLOSE, 0, 0);
  const auto code = child.WaitForExit();
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0u);
}

}  // namespace
}  // namespace drv
