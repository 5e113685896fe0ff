// The restore row: the file box, its file-open dialog and "恢复档案".
#include "program_test.h"

namespace drv {
namespace {

constexpr int kFileNameBox = 0x47c;  // the file-open dialog's file name combo
constexpr int kLookIn = 0x471;       // its folder combo

class Restore : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    archiveDir_ = root_ / L"档案 夹";
    fs::create_directories(archiveDir_);
    archive_ = archiveDir_ / L"旧 档案.mdb";
    archiveBytes_ = RandomBytes(2, 150'001);
    WriteFileBytes(archive_, archiveBytes_);
  }
  // Types the file into Edit2, clicks Button2 and returns the box that comes up.
  Box RestoreFrom(const std::wstring& file) {
    EXPECT_TRUE(SetText(Item(kEdit2), file));
    PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
    return WaitForBox();
  }
  // Answers the question with Yes and returns the result box.
  Box AnswerYes(const Box& question) {
    EXPECT_TRUE(Press(question, IDYES));
    return WaitForBox();
  }
  std::vector<std::wstring> ProgramFolder() const { return FolderEntries(programDir_); }
  const std::vector<std::wstring> kProgramFiles{L"Table1.mdb", L"dbbackup.exe"};

  fs::path archiveDir_, archive_;
  Bytes archiveBytes_;
};

TEST_F(Restore, EmptyFileBoxAsksForAFile) {
  const Box box = RestoreFrom(L"");
  ASSERT_NO_FATAL_FAILURE(ExpectPlainMessage(box, "请选择档案文件！"));
  ASSERT_TRUE(Press(box, IDOK));
  EXPECT_TRUE(ReadFileBytes(database_) == live_);
}

TEST_F(Restore, AsksFirstWithYesAsDefault) {
  const Box question = RestoreFrom(archive_.wstring());
  ASSERT_NO_FATAL_FAILURE(
      ExpectBox(question, "提示框", "是否还原档案，此档案将覆盖原档案", StandardIcon::Question, {IDYES, IDNO}));
  const HWND yes = ButtonWithId(question, IDYES);
  EXPECT_EQ(FocusBecomes(yes), yes) << "Yes is not focused";
  // Wine's boxes answer DM_GETDEFID with IDOK whatever they hold: the style tells.
  EXPECT_EQ(StyleOf(yes) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "Yes is not the default button";
  EXPECT_TRUE(Press(question, IDNO));
}

TEST_F(Restore, NoLeavesTheDatabase) {
  const Box question = RestoreFrom(archive_.wstring());
  ASSERT_NE(question.hwnd, nullptr);
  ASSERT_TRUE(Press(question, IDNO));
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "a box came up after No";
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database changed";
  EXPECT_EQ(ProgramFolder(), kProgramFiles);
}

TEST_F(Restore, YesReplacesTheDatabase) {
  const Box result = AnswerYes(RestoreFrom(archive_.wstring()));
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", "数据库还原成功！", StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_) << "the database is not the archive";
  EXPECT_TRUE(ReadFileBytes(archive_) == archiveBytes_) << "the archive changed";
  EXPECT_EQ(ProgramFolder(), kProgramFiles);
  EXPECT_TRUE(Press(result, IDOK));
}

// Started from a folder without a database, a restore makes it there and
// says so below its success line.
TEST_F(Restore, IntoAFolderWithoutADatabaseSaysItMadeIt) {
  fs::remove(database_);
  const Box result = AnswerYes(RestoreFrom(archive_.wstring()));
  const std::string folder = Utf8(programDir_.wstring() + L"\\");
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据",
                                    ("数据库还原成功！\n\n程序所在的文件夹（" + folder +
                                     "）中原来没有数据库，还原的档案现在已作为 Table1.mdb 放在这个文件夹中。")
                                        .c_str(),
                                    StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_) << "the database is not the archive";
  EXPECT_EQ(ProgramFolder(), kProgramFiles);
  EXPECT_TRUE(Press(result, IDOK));
}

// A path pasted as the system's "copy as path" gives it, in quotes.
struct Quoted {
  const char* name;
  const wchar_t *before, *after;
};
void PrintTo(const Quoted& p, std::ostream* os) { *os << p.name; }

class RestoreQuoted : public Restore, public testing::WithParamInterface<Quoted> {};

TEST_P(RestoreQuoted, ReplacesTheDatabase) {
  const Box result = AnswerYes(RestoreFrom(GetParam().before + archive_.wstring() + GetParam().after));
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", "数据库还原成功！", StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_) << "the database is not the archive";
  EXPECT_EQ(ProgramFolder(), kProgramFiles);
  EXPECT_TRUE(Press(result, IDOK));
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreQuoted,
                         testing::Values(Quoted{"InQuotes", L"\"", L"\""},
                                         Quoted{"InQuotesWithSpaces", L"  \"", L"\" "},
                                         // As a document or a chat gives it: blanks around, no quotes.
                                         Quoted{"SpacesAndTabsAround", L" \t ", L"\t  "}),
                         [](const auto& info) { return std::string(info.param.name); });

enum class Source { Missing, InAMissingFolder, Folder, Blanks, Database };
struct BadSource {
  const char* name;
  Source source;
  const char* reason;
};
void PrintTo(const BadSource& p, std::ostream* os) { *os << p.name; }

class RestoreFails : public Restore, public testing::WithParamInterface<BadSource> {
 protected:
  std::wstring SourceText() const {
    switch (GetParam().source) {
      case Source::Missing: return (archiveDir_ / L"没有.mdb").wstring();
      case Source::InAMissingFolder: return (root_ / L"没有 夹" / L"旧 档案.mdb").wstring();
      case Source::Folder: return archiveDir_.wstring();
      case Source::Blanks: return L"   ";
      case Source::Database: break;
    }
    return database_.wstring();
  }
};

TEST_P(RestoreFails, AndLeavesTheDatabase) {
  const Box result = AnswerYes(RestoreFrom(SourceText()));
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", (std::string("数据库还原失败！\n\n") + GetParam().reason).c_str(),
                                    StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database changed";
  EXPECT_EQ(ProgramFolder(), kProgramFiles) << "a stray file in the program folder";
  EXPECT_TRUE(Press(result, IDOK));
}

INSTANTIATE_TEST_SUITE_P(Restore, RestoreFails,
                         testing::Values(
                             BadSource{"MissingSource", Source::Missing,
                                       "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"},
                             BadSource{"SourceInAMissingFolder", Source::InAMissingFolder,
                                       "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"},
                             BadSource{"SourceIsAFolder", Source::Folder,
                                       "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。"},
                             // Blanks alone are asked about, then not found, as before.
                             BadSource{"OnlyBlanks", Source::Blanks,
                                       "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"},
                             BadSource{"DatabaseItself", Source::Database, "源文件和目标文件是同一个文件。"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The file-open dialog -----------------------------------------------------

class RestoreFileDialog : public Restore {
 protected:
  Box OpenDialog() {
    ClickAt(kSpeedButton2);
    Box box = WaitForBox();
    if (box.hwnd) {
      // The shell view fills itself in after the dialog shows.
      WaitUntil([&] { return GetDlgItem(box.hwnd, kFileNameBox) != nullptr; });
    }
    return box;
  }
  HWND FileNameEdit(const Box& box) {
    const HWND combo = GetDlgItem(box.hwnd, kFileNameBox);
    for (HWND child : Children(combo ? combo : box.hwnd)) {
      if (_wcsicmp(ClassOf(child).c_str(), L"Edit") == 0 && IsWindowVisible(child)) return child;
    }
    return nullptr;
  }
  // Types the path into the file name box and presses Open.
  void Choose(const Box& box, const std::wstring& path) {
    const HWND edit = FileNameEdit(box);
    ASSERT_NE(edit, nullptr) << "no file name box";
    ASSERT_TRUE(SetText(edit, path));
    ASSERT_TRUE(Press(box, IDOK)) << "the dialog did not close on Open";
  }
};

TEST_F(RestoreFileDialog, TypedPathGoesIntoEdit2AndIsOfferedAgain) {
  Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr) << "no file-open dialog came up";
  EXPECT_EQ(dialog.owner, main_);
  ASSERT_NO_FATAL_FAILURE(Choose(dialog, archive_.wstring()));
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit2)) == archive_.wstring(); }))
      << "Edit2 is \"" << Utf8(TextOf(Item(kEdit2))) << "\"";

  // Opened again, on the last pick: its folder, its name.
  dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr) << "no file-open dialog the second time";
  const HWND edit = FileNameEdit(dialog);
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(Utf8(TextOf(edit)), "旧 档案.mdb");
  if (const HWND lookIn = GetDlgItem(dialog.hwnd, kLookIn)) {
    EXPECT_EQ(Utf8(TextOf(lookIn)), "档案 夹") << "not opened in the last pick's folder";
  }
  ASSERT_TRUE(Press(dialog, IDCANCEL));
  WaitForIdle(*child_);
  EXPECT_EQ(TextOf(Item(kEdit2)), archive_.wstring()) << "Cancel changed Edit2";
}

// A pick elsewhere leaves the program's current folder where it was: a
// relative backup folder names the same folder before and after it.
TEST_F(RestoreFileDialog, PickLeavesTheCurrentFolder) {
  const std::wstring relative = L"相对 备份";
  fs::create_directories(root_ / relative);        // under the current folder
  fs::create_directories(archiveDir_ / relative);  // under the picked file's
  const auto backUpRelative = [&](const char* when) {
    SCOPED_TRACE(when);
    ASSERT_TRUE(SetText(Item(kEdit1), relative + L"\\"));
    PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
    const Box box = WaitForBox();
    ASSERT_NO_FATAL_FAILURE(ExpectBox(box, "备份数据", "数据库备份成功！", StandardIcon::Information, {IDOK}));
    ASSERT_TRUE(Press(box, IDOK));
    EXPECT_TRUE(ReadFileBytes(root_ / relative / L"Table1.mdb") == live_) << "not backed up under the current folder";
    EXPECT_FALSE(fs::exists(archiveDir_ / relative / L"Table1.mdb")) << "backed up beside the picked file";
    fs::remove(root_ / relative / L"Table1.mdb");
  };
  ASSERT_NO_FATAL_FAILURE(backUpRelative("before the pick"));

  // The second time the dialog opens in the folder of the first pick.
  for (const char* when : {"after the first pick", "after a pick in the picked file's folder"}) {
    const Box dialog = OpenDialog();
    ASSERT_NE(dialog.hwnd, nullptr);
    ASSERT_NO_FATAL_FAILURE(Choose(dialog, archive_.wstring()));
    ASSERT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit2)) == archive_.wstring(); }));
    ASSERT_NO_FATAL_FAILURE(backUpRelative(when));
  }
}

TEST_F(RestoreFileDialog, CancelLeavesEdit2) {
  ASSERT_TRUE(SetText(Item(kEdit2), L"C:\\留着.mdb"));
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_TRUE(Press(dialog, IDCANCEL));
  WaitForIdle(*child_);
  EXPECT_EQ(Utf8(TextOf(Item(kEdit2))), "C:\\留着.mdb");
}

TEST_F(RestoreFileDialog, AcceptsANameThatDoesNotExistYet) {
  const fs::path typed = archiveDir_ / L"新的.mdb";
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_NO_FATAL_FAILURE(Choose(dialog, typed.wstring()));
  EXPECT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit2)) == typed.wstring(); }))
      << "Edit2 is \"" << Utf8(TextOf(Item(kEdit2))) << "\"";
}

// After a backup the focus is on 确定保存; the pick of a backup puts it on
// 恢复档案, so that Enter restores from it rather than backing up over it.
TEST_F(RestoreFileDialog, PickPutsTheFocusOnButton2AndEnterRestores) {
  const Bytes backupBytes = ReadFileBytes(archive_);
  ASSERT_TRUE(SetText(Item(kEdit1), archiveDir_.wstring() + L"\\"));
  fs::copy_file(archive_, archiveDir_ / L"Table1.mdb");
  ASSERT_TRUE(BringToFront(main_));
  PressKey(VK_TAB);
  ASSERT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1));
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_NO_FATAL_FAILURE(Choose(dialog, (archiveDir_ / L"Table1.mdb").wstring()));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit2)) == (archiveDir_ / L"Table1.mdb").wstring(); }));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2)) << "the pick left the focus on the other row";
  ASSERT_TRUE(BringToFront(main_));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2)) << "the window's activation took the focus back";

  PressKey(VK_RETURN);
  const Box question = WaitForBox();
  ASSERT_NE(question.hwnd, nullptr) << "Enter after the pick did nothing";
  EXPECT_EQ(Utf8(question.text), "是否还原档案，此档案将覆盖原档案");
  const Box result = AnswerYes(question);
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", "数据库还原成功！", StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == backupBytes);
  EXPECT_TRUE(ReadFileBytes(archiveDir_ / L"Table1.mdb") == backupBytes) << "the backup was written over";
  EXPECT_TRUE(Press(result, IDOK));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2));
}

// A cancelled pick leaves the focus where it was.
TEST_F(RestoreFileDialog, CancelLeavesTheFocusOnButton1) {
  ASSERT_TRUE(BringToFront(main_));
  PressKey(VK_TAB);
  ASSERT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1));
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_TRUE(Press(dialog, IDCANCEL));
  EXPECT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1));
}

TEST_F(RestoreFileDialog, PickedFileThenRestoreReplacesTheDatabase) {
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_NO_FATAL_FAILURE(Choose(dialog, archive_.wstring()));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit2)) == archive_.wstring(); }));
  PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
  const Box result = AnswerYes(WaitForBox());
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", "数据库还原成功！", StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_);
  EXPECT_TRUE(Press(result, IDOK));
}

}  // namespace
}  // namespace drv
