// The backup row: the folder box, its chooser and "确定保存".
#include "program_test.h"

#include <commctrl.h>
#include <shlobj.h>

namespace drv {
namespace {

// Appends one backslash unless the text already ends with one, so "C:\a" becomes "C:\a\" and "C:\"
// stays "C:\". The tests use it both for what they type and for the folder text they expect in
// messages or in Edit1.
std::wstring WithSeparator(const fs::path& folder) {
  std::wstring text = folder.wstring();
  if (text.empty() || text.back() != L'\\') text += L'\\';
  return text;
}

// Every test in this fixture drives the same row: text into kEdit1, a click on kButton1, then one
// box titled "备份数据" to check.
class Backup : public ProgramTest {
 protected:
  // Types the folder text, clicks Button1 and returns the box that comes up.
  Box BackUpTo(const std::wstring& folderText) {
    // The check is not fatal because the method must still return a Box; a failed SetText still
    // goes on to the click.
    EXPECT_TRUE(SetText(Item(kEdit1), folderText));
    // The click is posted rather than sent. The click handler shows a modal box, so a sent
    // BM_CLICK would not return until that box closed, and the test could never see it.
    PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
    return WaitForBox();
  }
  // Success and every failure of the backup are all checked the same way: title "备份数据", the
  // information icon and a single OK button. Only the text differs.
  void ExpectResult(const Box& box, const char* text) {
    ExpectBox(box, "备份数据", text, StandardIcon::Information, {IDOK});
  }
};

// One way of typing a folder. The typed text is prefix, then the folder's path, then suffix;
// "InQuotes", for example, gives a quote, the path and a closing quote.
struct FolderText {
  const char* name;
  const wchar_t* suffix;  // after the folder's path
  bool olderBackup;       // a backup from before lies there already
  const wchar_t* prefix = L"";  // before it
};
// Makes gtest print only the case's name instead of the raw pointers and flags.
void PrintTo(const FolderText& p, std::ostream* os) { *os << p.name; }

class BackupInto : public Backup, public testing::WithParamInterface<FolderText> {};

// The target's name holds a space and Chinese letters. Success means four things: the copy equals
// live_, the folder holds nothing else, the database is unchanged, and the main window is enabled
// again once OK is pressed.
TEST_P(BackupInto, CopiesTheDatabaseIntoTheFolder) {
  const fs::path target = root_ / L"备份 一";
  fs::create_directories(target);
  // The older backup is random content, so the later comparison with live_ shows that it was
  // replaced rather than kept.
  if (GetParam().olderBackup) WriteFileBytes(target / L"Table1.mdb", RandomBytes(7, 1000));

  const Box box = BackUpTo(GetParam().prefix + target.wstring() + GetParam().suffix);
  ASSERT_NO_FATAL_FAILURE(ExpectResult(box, "数据库备份成功！"));
  EXPECT_TRUE(ReadFileBytes(target / L"Table1.mdb") == live_) << "the copy differs from the database";
  // Exactly one entry: neither a temporary file nor a second copy may remain beside the backup.
  EXPECT_EQ(FolderEntries(target), std::vector<std::wstring>{L"Table1.mdb"});
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database itself changed";
  ASSERT_TRUE(Press(box, IDOK));
  EXPECT_TRUE(IsWindowEnabled(main_)) << "the main window stays disabled";
}

// The lambda turns each case's name into the test name. Every form here must be accepted: a
// trailing slash, quotes, blanks and tabs, and a CR LF. For example, "InQuotesWithSpaces" types a
// space, a quote, the path, a backslash, a quote and two spaces.
INSTANTIATE_TEST_SUITE_P(Backup, BackupInto,
                         testing::Values(FolderText{"TrailingBackslash", L"\\", false},
                                         FolderText{"NoSeparator", L"", false},
                                         FolderText{"TrailingSlash", L"/", false},
                                         FolderText{"OverAnOlderBackup", L"\\", true},
                                         // As the system's "copy as path" gives it, pasted.
                                         FolderText{"InQuotes", L"\"", false, L"\""},
                                         FolderText{"InQuotesWithSpaces", L"\\\"  ", true, L" \""},
                                         // As a document or a chat gives it: blanks around, no quotes.
                                         FolderText{"SpacesAndTabsAround", L"\\ \t ", true, L"  \t"},
                                         FolderText{"SpaceBeforeLineBreakAfter", L"\r\n", false, L" "}),
                         [](const auto& info) { return std::string(info.param.name); });

// The folder named as typed, with what is missing of it: the folder itself,
// a folder above it, or the drive.
TEST_F(Backup, MissingFolderIsNamedAndNothingIsCreated) {
  const fs::path missing = root_ / L"不存在";
  // The expected message is built in UTF-8 because ExpectResult takes a char pointer. The folder
  // is quoted as typed, with its trailing separator.
  const std::string folder = Utf8(WithSeparator(missing));
  const Box box = BackUpTo(WithSeparator(missing));
  ASSERT_NO_FATAL_FAILURE(ExpectResult(box, ("数据库备份失败！\n\n备份文件夹（" + folder +
                                             "）不存在。请检查路径是否写对，或者这个文件夹是否已被改名、移走或删除；"
                                             "也可以点“>>>”重新选择。")
                                                .c_str()));
  // The failed backup must not create the folder it was asked to write into.
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_TRUE(Press(box, IDOK));

  // Here two levels are missing. The message quotes the typed text without a separator and names
  // the first missing folder above it, which is "missing" itself.
  const fs::path deeper = missing / L"每日";
  const Box above = BackUpTo(deeper.wstring());
  ASSERT_NO_FATAL_FAILURE(ExpectResult(above, ("数据库备份失败！\n\n备份文件夹（" + Utf8(deeper.wstring()) +
                                               "）不存在：其中的“" + Utf8(missing.wstring()) +
                                               "”就已经不存在了。可能是路径写错了，或者它所在的 U 盘、移动硬盘或网络"
                                               "文件夹没有连接。请检查后重试，或点“>>>”重新选择。")
                                                  .c_str()));
  EXPECT_TRUE(Press(above, IDOK));

  // Takes the first letter from Q to Y that has no root directory. If Q and R are in use, for
  // example, drive becomes "S:\".
  std::wstring drive;
  for (wchar_t letter = L'Q'; letter <= L'Y' && drive.empty(); ++letter) {
    const std::wstring root{letter, L':', L'\\'};
    if (GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR) drive = root;
  }
  // If no letter is free, the test fails outright rather than checking a drive that exists.
  ASSERT_FALSE(drive.empty()) << "every drive letter from Q to Y is taken";
  // The message must say that the drive itself is absent, naming its root, rather than that a
  // folder is missing.
  const Box noDrive = BackUpTo(drive + L"备份\\");
  ASSERT_NO_FATAL_FAILURE(ExpectResult(noDrive, ("数据库备份失败！\n\n备份文件夹（" + Utf8(drive) + "备份\\）不存在：这台电脑上现在没有驱动器 " +
                                                 Utf8(drive) + "。如果备份要放在 U 盘或移动硬盘上，请先把它插好再重试；"
                                                 "否则请检查路径是否写对。")
                                                    .c_str()));
  EXPECT_TRUE(Press(noDrive, IDOK));
}

// The old backup itself typed where its folder belongs: named as a file,
// with the folder that holds it; the old backup stays.
TEST_F(Backup, AFileTypedAsTheFolderIsNamedWithItsFolder) {
  const fs::path plain = root_ / L"备份 三";
  fs::create_directories(plain);
  const Bytes older = RandomBytes(9, 4000);
  WriteFileBytes(plain / L"Table1.mdb", older);
  // The full path of an existing file is typed where a folder belongs. The message names that file
  // and the folder that holds it, plain.
  const std::wstring file = (plain / L"Table1.mdb").wstring();
  const Box box = BackUpTo(file);
  ASSERT_NO_FATAL_FAILURE(ExpectResult(box, ("数据库备份失败！\n\n“" + Utf8(file) +
                                             "”是一个文件，不是文件夹。备份要放在文件夹中：请改为存放这个文件的文件夹（" +
                                             Utf8(plain.wstring()) + "），或点“>>>”选择一个文件夹。")
                                                .c_str()));
  // Refusing the file must leave its bytes and its folder untouched.
  EXPECT_TRUE(ReadFileBytes(plain / L"Table1.mdb") == older) << "the older backup changed";
  EXPECT_EQ(FolderEntries(plain), std::vector<std::wstring>{L"Table1.mdb"});
  EXPECT_TRUE(Press(box, IDOK));
}

TEST_F(Backup, ProgramFolderAsTargetFailsAndLeavesTheDatabase) {
  // With the program's folder as the target, the copy's destination is the database file itself,
  // so the failure message says the source and target are the same file.
  const Box box = BackUpTo(WithSeparator(programDir_));
  ASSERT_NO_FATAL_FAILURE(ExpectResult(box, "数据库备份失败！\n\n源文件和目标文件是同一个文件。"));
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database changed";
  // The program folder must still hold exactly the database and the program.
  EXPECT_EQ(FolderEntries(programDir_), (std::vector<std::wstring>{L"Table1.mdb", L"dbbackup.exe"}));
  EXPECT_TRUE(Press(box, IDOK));
}

// The program started in a folder without the database (a Table1.mdb lies
// in the current folder, not beside the program): the box says where it
// looked and what to do, and an older backup stays.
TEST_F(Backup, WithoutTheDatabaseSaysWhereItLookedAndLeavesAnOlderBackup) {
  const fs::path target = root_ / L"备份 二";
  fs::create_directories(target);
  const Bytes older = RandomBytes(8, 5000);
  WriteFileBytes(target / L"Table1.mdb", older);
  // Only the database beside the program is removed. The Table1.mdb in root_ remains, and the
  // message must name the program's folder, with a separator, as the place it looked.
  fs::remove(database_);

  const Box box = BackUpTo(WithSeparator(target));
  const std::string folder = Utf8(WithSeparator(programDir_));
  ASSERT_NO_FATAL_FAILURE(ExpectResult(box, ("数据库备份失败！\n\n程序所在的文件夹（" + folder +
                                             "）中没有数据库文件 Table1.mdb。请把本程序放到存放 Table1.mdb "
                                             "的文件夹中，再从那里启动。")
                                                .c_str()));
  EXPECT_TRUE(ReadFileBytes(target / L"Table1.mdb") == older) << "the older backup changed";
  EXPECT_EQ(FolderEntries(target), std::vector<std::wstring>{L"Table1.mdb"});
  EXPECT_TRUE(Press(box, IDOK));
}

TEST_F(Backup, FailureInTheMiddleLeavesAnOlderBackupAndNoStrayFile) {
  // The older backup is open in another program that does not let it be
  // deleted: the copy is made, but cannot take its place.
  const fs::path target = root_ / L"备份 三";
  fs::create_directories(target);
  const Bytes older = RandomBytes(9, 5000);
  const fs::path backup = target / L"Table1.mdb";
  WriteFileBytes(backup, older);
  // The old backup is opened with read sharing only, so while this handle is open Windows refuses
  // any other open for writing or deleting. The program can copy, but it cannot replace the old
  // file.
  const HANDLE lock = CreateFileW(backup.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(lock, INVALID_HANDLE_VALUE);

  const Box box = BackUpTo(WithSeparator(target));
  ASSERT_NO_FATAL_FAILURE(ExpectResult(box, "数据库备份失败！\n\n请先关闭正在使用数据库的程序，然后重试。"));
  EXPECT_TRUE(ReadFileBytes(backup) == older) << "the older backup changed";
  // The check on the entries shows that the copy made before the failed replace was removed again.
  EXPECT_EQ(FolderEntries(target), std::vector<std::wstring>{L"Table1.mdb"}) << "a temporary file was left";
  EXPECT_TRUE(Press(box, IDOK));
  // The lock is held until the box has been answered, so the program's whole attempt runs against
  // it.
  CloseHandle(lock);
}

// Text that must count as no folder, paired with the key used to close the plain message that
// follows.
struct BlankText {
  const char* name;
  const wchar_t* text;
  WORD closeKey;
};
void PrintTo(const BlankText& p, std::ostream* os) { *os << p.name; }

class BackupBlank : public Backup, public testing::WithParamInterface<BlankText> {};

TEST_P(BackupBlank, AsksForAFolderAndCopiesNothing) {
  const Box box = BackUpTo(GetParam().text);
  // Blank input gives a plain message with no title or icon check. No copy is made, and both
  // folders keep exactly their starting entries.
  ASSERT_NO_FATAL_FAILURE(ExpectPlainMessage(box, "请选择数据库文件存放路径！"));
  // The key goes to the foreground window, so the box is brought to the front first. Both Escape
  // and Enter must close it.
  ASSERT_TRUE(BringToFront(box.hwnd));
  PressKey(GetParam().closeKey);
  EXPECT_TRUE(WaitForGone(box.hwnd)) << "the key did not close the dialog";
  EXPECT_EQ(FolderEntries(root_), (std::vector<std::wstring>{L"Table1.mdb", L"程序 目录"}));
  EXPECT_EQ(FolderEntries(programDir_), (std::vector<std::wstring>{L"Table1.mdb", L"dbbackup.exe"}));
}

INSTANTIATE_TEST_SUITE_P(Backup, BackupBlank,
                         testing::Values(BlankText{"EmptyEscape", L"", VK_ESCAPE},
                                         BlankText{"EmptyEnter", L"", VK_RETURN},
                                         BlankText{"SpacesEscape", L"   ", VK_ESCAPE}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The folder chooser -------------------------------------------------------

class BackupFolderChooser : public ProgramTest {
 protected:
  // The chooser is opened by a click at kSpeedButton1's place. The test waits for the program to
  // go idle only if a box actually came up.
  Box OpenChooser() {
    ClickAt(kSpeedButton1);
    Box chooser = WaitForBox();
    if (chooser.hwnd) WaitForIdle(*child_);
    return chooser;
  }
  // The text of the tree's selected item, read through the program's memory.
  std::wstring SelectedInTree(HWND tree) {
    // TVGN_CARET asks for the selected item; an empty or zero answer means nothing is selected and
    // the result is empty text.
    const auto item = Send(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
    if (!item || !*item) return {};
    constexpr std::size_t kChars = 260;
    // The tree lives in the program's process, so the TVITEMW and the text buffer it points to
    // must be in that process's memory. The struct sits at offset 0 and 260 wide characters follow
    // it.
    RemoteMemory remote(child_->Process(), sizeof(TVITEMW) + kChars * sizeof(wchar_t));
    TVITEMW request{};
    request.mask = TVIF_TEXT;
    request.hItem = reinterpret_cast<HTREEITEM>(*item);
    request.pszText = static_cast<wchar_t*>(remote.Address(sizeof(TVITEMW)));
    request.cchTextMax = kChars;
    // A zero character is written first, so the buffer reads as empty text if the tree fills
    // nothing in.
    const wchar_t none = 0;
    if (!remote.Write(&request, sizeof request) || !remote.Write(&none, sizeof none, sizeof(TVITEMW))) return {};
    if (!Send(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(remote.Address()))) return {};
    std::wstring text(kChars, L'\0');
    remote.Read(text.data(), kChars * sizeof(wchar_t), sizeof(TVITEMW));
    // The text is cut at the first zero within the 260 characters, or at 260 if there is none.
    text.resize(wcsnlen(text.c_str(), kChars));
    return text;
  }
  // Selects the folder the way the chooser's own callers do, and waits
  // until its tree shows it: the chooser may still be filling the tree.
  bool Select(const Box& chooser, const fs::path& folder) {
    HWND tree = nullptr;
    // The last SysTreeView32 among the chooser's children is taken as the folder tree.
    for (HWND child : Children(chooser.hwnd)) {
      if (ClassOf(child) == L"SysTreeView32") tree = child;
    }
    if (!tree) return false;
    const std::wstring path = folder.wstring();
    // BFFM_SETSELECTIONW with TRUE takes a pointer to a path string, which must be valid in the
    // chooser's own process.
    RemoteMemory remote(child_->Process(), (path.size() + 1) * sizeof(wchar_t));
    if (!remote.Write(path.c_str(), (path.size() + 1) * sizeof(wchar_t))) return false;
    std::wstring name = folder.filename().wstring();
    if (name.empty()) name = folder.root_name().wstring();  // a drive shows as "... (C:)"
    // The selection is sent again on every round, since an early send can be lost while the tree
    // is still filling. The round succeeds once the selected label contains the folder's name or
    // drive name.
    return WaitUntil([&] {
      Send(chooser.hwnd, BFFM_SETSELECTIONW, TRUE, reinterpret_cast<LPARAM>(remote.Address()));
      WaitForIdle(*child_);
      return SelectedInTree(tree).find(name) != std::wstring::npos;
    });
  }
};

TEST_F(BackupFolderChooser, ShowsItsTitleAndNoEditBoxAndCancelKeepsEdit1) {
  // A known text is placed in Edit1 first, so that cancelling can be shown to leave it untouched.
  ASSERT_TRUE(SetText(Item(kEdit1), L"C:\\旧的\\"));
  const Box chooser = OpenChooser();
  ASSERT_NE(chooser.hwnd, nullptr) << "no chooser came up";
  EXPECT_EQ(chooser.owner, main_);
  bool titleShown = false, tree = false, edit = false;
  for (HWND child : Children(chooser.hwnd)) {
    if (!IsWindowVisible(child)) continue;
    const std::wstring cls = ClassOf(child);
    // Class names are compared without case, because both "Static" and "STATIC" can be reported.
    if (_wcsicmp(cls.c_str(), L"Static") == 0 && TextOf(child) == L"选择保存的路径") titleShown = true;
    if (cls == L"SysTreeView32") tree = true;
    if (_wcsicmp(cls.c_str(), L"Edit") == 0) edit = true;
  }
  EXPECT_TRUE(titleShown) << "the title text is not shown";
  EXPECT_TRUE(tree) << "no folder tree";
  EXPECT_FALSE(edit) << "the chooser has an edit box";
  ASSERT_TRUE(Press(chooser, IDCANCEL));
  WaitForIdle(*child_);
  EXPECT_EQ(Utf8(TextOf(Item(kEdit1))), "C:\\旧的\\");
}

// A drive without its medium fails the call quietly for the whole run: no
// system box comes before the program's own words. The chooser, which looks
// at every drive, keeps that mode, and leaves it as it was.
TEST_F(BackupFolderChooser, TheProgramRunsWithoutTheSystemsDiskBoxesBeforeDuringAndAfterIt) {
  // Both flags must be set at start and while the chooser is open. Afterwards the whole mode must
  // equal what it was at start, not only these two flags.
  constexpr UINT kQuiet = SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX;
  // ErrorModeOf gives nothing if the program's mode cannot be read; that case stops the test.
  const auto before = ErrorModeOf(child_->Process());
  ASSERT_TRUE(before) << "the program's error mode could not be asked";
  EXPECT_EQ(*before & kQuiet, kQuiet) << "at start: 0x" << std::hex << *before;
  const Box chooser = OpenChooser();
  ASSERT_NE(chooser.hwnd, nullptr) << "no chooser came up";
  const auto during = ErrorModeOf(child_->Process());
  ASSERT_TRUE(during);
  EXPECT_EQ(*during & kQuiet, kQuiet) << "with the chooser open: 0x" << std::hex << *during;
  ASSERT_TRUE(Press(chooser, IDCANCEL));
  WaitForIdle(*child_);
  const auto after = ErrorModeOf(child_->Process());
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, *before) << "after the chooser: 0x" << std::hex << *after;
}

struct Pick {
  const char* name;
  const wchar_t* folder;  // under the test's folder, or absolute
};
void PrintTo(const Pick& p, std::ostream* os) { *os << p.name; }

class BackupFolderChooserPick : public BackupFolderChooser, public testing::WithParamInterface<Pick> {};

TEST_P(BackupFolderChooserPick, PutsTheFolderIntoEdit1WithOneSeparator) {
  // An absolute Pick folder replaces root_ in this join, so "DriveRoot" picks "C:\" itself.
  // WithSeparator then leaves it as "C:\", never "C:\\".
  const fs::path folder = root_ / GetParam().folder;
  fs::create_directories(folder);
  const std::wstring expected = WithSeparator(folder);

  const Box chooser = OpenChooser();
  ASSERT_NE(chooser.hwnd, nullptr) << "no chooser came up";
  ASSERT_TRUE(Select(chooser, folder)) << "the chooser did not take the folder";
  ASSERT_TRUE(Press(chooser, IDOK));
  // The program sets Edit1 only after the chooser returns, so the test polls for the text instead
  // of reading it once.
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit1)) == expected; }))
      << "Edit1 is \"" << Utf8(TextOf(Item(kEdit1))) << "\", not \"" << Utf8(expected) << "\"";
}

INSTANTIATE_TEST_SUITE_P(BackupFolderChooser, BackupFolderChooserPick,
                         testing::Values(Pick{"ChineseFolder", L"备份 目标"}, Pick{"DriveRoot", L"C:\\"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Shows that the text the chooser writes is a target the backup accepts, with the copy landing in
// the picked folder.
TEST_F(BackupFolderChooser, PickedFolderThenBackUpLandsThere) {
  const fs::path folder = root_ / L"选 的";
  fs::create_directories(folder);
  const Box chooser = OpenChooser();
  ASSERT_NE(chooser.hwnd, nullptr);
  ASSERT_TRUE(Select(chooser, folder));
  ASSERT_TRUE(Press(chooser, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit1)) == WithSeparator(folder); }));

  // Posted for the same reason as in BackUpTo: a sent click would block on the modal box.
  PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
  const Box box = WaitForBox();
  ASSERT_NO_FATAL_FAILURE(ExpectBox(box, "备份数据", "数据库备份成功！", StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(folder / L"Table1.mdb") == live_);
  EXPECT_TRUE(Press(box, IDOK));
}

// After a restore the focus is on 恢复档案; the pick of a folder puts it on
// 确定保存, so that Enter backs up into it rather than restoring again.
TEST_F(BackupFolderChooser, PickPutsTheFocusOnButton1AndEnterBacksUp) {
  const fs::path folder = root_ / L"选 后";
  fs::create_directories(folder);
  // Edit2 is filled and two Tabs are pressed so that focus starts on Button2, the restore button;
  // the check after them confirms that start.
  ASSERT_TRUE(SetText(Item(kEdit2), (root_ / L"档案.mdb").wstring()));
  ASSERT_TRUE(BringToFront(main_));
  PressKey(VK_TAB);
  PressKey(VK_TAB);
  ASSERT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2));
  const Box chooser = OpenChooser();
  ASSERT_NE(chooser.hwnd, nullptr);
  ASSERT_TRUE(Select(chooser, folder));
  ASSERT_TRUE(Press(chooser, IDOK));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit1)) == WithSeparator(folder); }));
  // The pick must move focus to Button1, or the Enter below would press the restore button
  // instead.
  EXPECT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1)) << "the pick left the focus on the other row";
  // The window is brought to the front again after the chooser closes, so the Enter key reaches
  // it.
  ASSERT_TRUE(BringToFront(main_));

  // A success box and a copy in the picked folder show that Enter ran the backup.
  PressKey(VK_RETURN);
  const Box box = WaitForBox();
  ASSERT_NO_FATAL_FAILURE(ExpectBox(box, "备份数据", "数据库备份成功！", StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(folder / L"Table1.mdb") == live_);
  EXPECT_TRUE(Press(box, IDOK));
}

}  // namespace
}  // namespace drv
