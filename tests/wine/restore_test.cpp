// The restore row: the file box, its file-open dialog and "恢复档案".
#include <cstdio>
#include <cstdlib>

#include "program_test.h"

namespace drv {
namespace {

// Dialog item ids of the common file-open dialog, used with GetDlgItem on the box that OpenDialog
// returns.
constexpr int kFileNameBox = 0x47c;  // the file-open dialog's file name combo
constexpr int kLookIn = 0x471;       // its folder combo

// Fixture for the restore row: an archive in a folder of its own beside the program's files, and a
// Recycle Bin emptied before each case.
class Restore : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    // The folder and file names hold a space and non-ASCII characters, so every path the program
    // is given carries both.
    archiveDir_ = root_ / L"档案 夹";
    fs::create_directories(archiveDir_);
    archive_ = archiveDir_ / L"旧 档案.mdb";
    archiveBytes_ = RandomBytes(2, 150'001);
    WriteFileBytes(archive_, archiveBytes_);
    // The bin holds only what this case puts there.
    if (!Trash().empty()) fs::remove_all(Trash());
  }
  // Types the file into Edit2, clicks Button2 and returns the box that comes up.
  Box RestoreFrom(const std::wstring& file) {
    // PostMessageW returns at once, whereas a sent click would not return until the program's
    // modal box closed; WaitForBox then picks up whatever box the click raised.
    EXPECT_TRUE(SetText(Item(kEdit2), file));
    PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
    return WaitForBox();
  }
  // Answers the question with Yes and returns the result box.
  Box AnswerYes(const Box& question) {
    EXPECT_TRUE(Press(question, IDYES));
    return WaitForBox();
  }
  // Several cases compare this with kProgramFiles to prove a restore left no copy or temporary
  // file behind.
  std::vector<std::wstring> ProgramFolder() const { return FolderEntries(programDir_); }
  // A file's last change as the question gives it: local time, to the minute.
  static std::string Minute(const fs::path& file) {
    // The last-write time is UTC; it is turned into local time and then split into fields, and
    // seconds are dropped so the string matches the question's minute precision.
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data);
    FILETIME local;
    SYSTEMTIME t{};
    FileTimeToLocalFileTime(&data.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &t);
    char text[32];
    // %02u pads each field, so hour 9 and minute 5 print as "09:05".
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
  }
  // The question's lines on the chosen file (the archive by default).
  std::string Chosen(const char* size = "146.5 KB") const {
    // The lines come out as a block that RestoreQuestion looks for as a substring, so their order
    // and separators must match the box exactly.
    return "所选的档案：旧 档案.mdb\n所在文件夹：" + Utf8(archiveDir_.wstring()) + "\n大小：" + size +
           "，最后修改：" + Minute(archive_);
  }
  // The success box over a database: where the old one went.
  static std::string InTrash(const std::wstring& name) {
    // The name is the one actually found in the bin, since the time in it cannot be known in
    // advance.
    return "数据库还原成功！\n\n原来的数据库已放进回收站，名为“" + Utf8(name) + "”。还原错了，可以从回收站把它还原回来。";
  }
  // After every outcome checked here, the program folder holds exactly these two entries.
  const std::vector<std::wstring> kProgramFiles{L"Table1.mdb", L"dbbackup.exe"};

  fs::path archiveDir_, archive_;
  Bytes archiveBytes_;
};

// An empty box is rejected with a plain message before anything is read or written.
TEST_F(Restore, EmptyFileBoxAsksForAFile) {
  const Box box = RestoreFrom(L"");
  ASSERT_NO_FATAL_FAILURE(ExpectPlainMessage(box, "请选择档案文件！"));
  ASSERT_TRUE(Press(box, IDOK));
  EXPECT_TRUE(ReadFileBytes(database_) == live_);
}

// Checks the full question text for a database in place, then which button holds the focus and
// which holds the default style.
TEST_F(Restore, AsksFirstWithYesAsDefault) {
  const Box question = RestoreFrom(archive_.wstring());
  const std::string text = "是否还原档案，此档案将覆盖原档案\n\n" + Chosen() +
                           "\n\n将被覆盖的数据库：Table1.mdb\n所在文件夹：" + Utf8(programDir_.wstring()) +
                           "\n大小：195.3 KB，最后修改：" + Minute(database_) +
                           "\n\n现在的数据库不会被删除：还原成功后，它会被放进回收站，名为“Table1（还原前 "
                           "还原的日期和时间）.mdb”；回收站不能接收时，它以这个名字留在数据库所在的文件夹中。";
  // ExpectBox checks title, text, icon and exactly the Yes and No buttons.
  ASSERT_NO_FATAL_FAILURE(ExpectBox(question, "提示框", text.c_str(), StandardIcon::Question, {IDYES, IDNO}));
  const HWND yes = ButtonWithId(question, IDYES);
  // FocusBecomes yields the window that ends up focused, so a mismatch shows which one took the
  // focus instead.
  EXPECT_EQ(FocusBecomes(yes), yes) << "Yes is not focused";
  // Wine's boxes answer DM_GETDEFID with IDOK whatever they hold: the style tells.
  EXPECT_EQ(StyleOf(yes) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "Yes is not the default button";
  // Answering No ends the case without a restore.
  EXPECT_TRUE(Press(question, IDNO));
}

TEST_F(Restore, NoLeavesTheDatabase) {
  const Box question = RestoreFrom(archive_.wstring());
  ASSERT_NE(question.hwnd, nullptr);
  ASSERT_TRUE(Press(question, IDNO));
  // Waiting for the program to go idle gives any box it would raise after No time to appear before
  // the windows are counted.
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "a box came up after No";
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database changed";
  EXPECT_EQ(ProgramFolder(), kProgramFiles);
}

// The database it replaced goes into the Recycle Bin under its dated name,
// with the program's folder as where it came from; the box names it.
TEST_F(Restore, YesReplacesTheDatabaseAndPutsTheOldOneInTheBin) {
  // Without a bin set aside for the test, the case skips rather than look at a bin it did not set
  // up.
  if (Trash().empty()) GTEST_SKIP() << "no Recycle Bin of the test's own (XDG_DATA_HOME)";
  const Box result = AnswerYes(RestoreFrom(archive_.wstring()));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_) << "the database is not the archive";
  EXPECT_TRUE(ReadFileBytes(archive_) == archiveBytes_) << "the archive changed";
  EXPECT_EQ(ProgramFolder(), kProgramFiles);
  // SetUp emptied the bin, so a single entry here is the file this restore put there.
  const std::vector<std::wstring> trashed = Trashed();
  ASSERT_EQ(trashed.size(), 1u) << "not one file in the bin";
  const std::wstring& name = trashed[0];
  // rfind with position 0 matches only at the start, so this is a prefix test on the dated name.
  EXPECT_EQ(name.rfind(L"Table1（还原前 ", 0), 0u) << Utf8(name);
  EXPECT_TRUE(ReadFileBytes(Trash() / L"files" / name) == live_) << "the bin does not hold the old database";
  // The bin uses the freedesktop layout: content under files/, and under info/ a .trashinfo whose
  // Path= line records where the file came from.
  const Bytes info = ReadFileBytes(Trash() / L"info" / (name + L".trashinfo"));
  EXPECT_NE(std::string(info.begin(), info.end()).find("Path="), std::string::npos);
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", InTrash(name).c_str(), StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(Press(result, IDOK));

  // Put back beside the database (the bin's 还原), it restores the old database.
  fs::rename(Trash() / L"files" / name, programDir_ / name);
  // Restoring from that file must bring back the original bytes, which shows the bin kept the
  // database whole.
  const Box again = AnswerYes(RestoreFrom((programDir_ / name).wstring()));
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the old database is not back";
  EXPECT_TRUE(Press(again, IDOK));
}

// A bin that cannot take it: the old database stays beside the new one.
TEST_F(Restore, WithoutABinTheOldDatabaseStaysBeside) {
  if (Trash().empty()) GTEST_SKIP() << "no Recycle Bin of the test's own (XDG_DATA_HOME)";
  // A plain one-byte file takes the bin's place, so none of its folders can be created and putting
  // the database in the bin fails.
  fs::remove_all(Trash());
  fs::create_directories(Trash().parent_path());
  WriteFileBytes(Trash(), Bytes{'x'});  // no folder can be made there
  const Box result = AnswerYes(RestoreFrom(archive_.wstring()));
  // The blocker goes as soon as the result box is up, before any assertion below can end the case
  // early and leave it in place.
  fs::remove(Trash());
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_) << "the database is not the archive";
  std::vector<std::wstring> beside = ProgramFolder();
  // With the two expected entries removed, whatever is left was created by the restore.
  std::erase_if(beside, [&](const std::wstring& n) { return n == L"Table1.mdb" || n == L"dbbackup.exe"; });
  ASSERT_EQ(beside.size(), 1u) << "the old database is not beside the new one";
  EXPECT_TRUE(ReadFileBytes(programDir_ / beside[0]) == live_);
  const std::string text = "数据库还原成功！\n\n原来的数据库保留在文件夹 " + Utf8(programDir_.wstring()) + " 中，名为“" +
                           Utf8(beside[0]) + "”。还原错了，可以用本程序从它恢复。";
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", text.c_str(), StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(Press(result, IDOK));
}

// The question's lines for an older file, an empty file and a folder with no database.
struct Asked {
  const char* name;
  bool empty, older, database;
};
// gtest prints the parameter by this name rather than as raw bytes.
void PrintTo(const Asked& p, std::ostream* os) { *os << p.name; }

class RestoreQuestion : public Restore, public testing::WithParamInterface<Asked> {};

TEST_P(RestoreQuestion, SaysWhatReplacesWhat) {
  const Asked& c = GetParam();
  // The archive is emptied before its time is set, because writing it would change its last-write
  // time.
  if (c.empty) WriteFileBytes(archive_, Bytes{});
  FILETIME written{};
  {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(database_.c_str(), GetFileExInfoStandard, &data);
    // The two 32-bit halves are joined so the shift can be done in one 64-bit sum.
    ULARGE_INTEGER t{{data.ftLastWriteTime.dwLowDateTime, data.ftLastWriteTime.dwHighDateTime}};
    // FILETIME counts 100 ns ticks, so 48 h is 48 × 3600 × 10,000,000 = 1,728,000,000,000 ticks;
    // the negative case wraps modulo 2^64, which amounts to subtracting.
    t.QuadPart += (c.older ? -1 : 1) * 48ll * 3600 * 10'000'000;
    written = {t.LowPart, t.HighPart};
    // FILE_WRITE_ATTRIBUTES is enough for SetFileTime, and OPEN_EXISTING keeps the call from
    // creating a file.
    const HANDLE h = CreateFileW(archive_.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Only the last-write time is set; the null arguments leave creation and access times as they
    // were.
    SetFileTime(h, nullptr, nullptr, &written);
    CloseHandle(h);
  }
  // The database goes only after its time has been read above.
  if (!c.database) fs::remove(database_);
  const Box question = RestoreFrom(archive_.wstring());
  // The text is taken from the box itself, so ExpectBox here checks title, icon and buttons, and
  // the content is checked line by line below.
  const std::string text = Utf8(question.text);
  ASSERT_NO_FATAL_FAILURE(ExpectBox(question, "提示框", text.c_str(), StandardIcon::Question, {IDYES, IDNO}));
  EXPECT_EQ(text.substr(0, text.find('\n')),
            c.database ? "是否还原档案，此档案将覆盖原档案" : "是否还原档案，还原将新建数据库 Table1.mdb");
  EXPECT_NE(text.find(Chosen(c.empty ? "0 字节" : "146.5 KB")), std::string::npos) << text;
  // The older-archive notice must appear only when a database exists to compare with; NoDatabase
  // has older set, yet the notice must be absent.
  EXPECT_EQ(text.find("注意：所选的档案比现在的数据库旧。") != std::string::npos, c.older && c.database) << text;
  EXPECT_EQ(text.find("注意：所选的档案是空的（0 字节）") != std::string::npos, c.empty) << text;
  EXPECT_EQ(text.find("程序所在的文件夹（" + Utf8(programDir_.wstring()) +
                      "）中现在没有数据库，还原后此档案将作为 Table1.mdb 放在那里。") != std::string::npos,
            !c.database)
      << text;
  EXPECT_TRUE(Press(question, IDNO));
}

// The three cases each switch on a different notice; EmptyFile dates its archive after the
// database, so only the empty notice applies.
INSTANTIATE_TEST_SUITE_P(Restore, RestoreQuestion,
                         testing::Values(Asked{"OlderFile", false, true, true}, Asked{"EmptyFile", true, false, true},
                                         Asked{"NoDatabase", false, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Started from a folder without a database, a restore makes it there and
// says so below its success line.
TEST_F(Restore, IntoAFolderWithoutADatabaseSaysItMadeIt) {
  fs::remove(database_);
  const Box result = AnswerYes(RestoreFrom(archive_.wstring()));
  // Unlike the other messages, this one shows the folder with a trailing backslash.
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
  // Once the quotes and blanks are stripped, the restore must go just as it does for the bare
  // path.
  const Box result = AnswerYes(RestoreFrom(GetParam().before + archive_.wstring() + GetParam().after));
  // A single entry in the bin shows the old database was moved under the stripped path, not a
  // quoted one.
  ASSERT_EQ(Trashed().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", InTrash(Trashed()[0]).c_str(), StandardIcon::Information, {IDOK}));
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

// Each value picks one kind of source path the program must refuse.
enum class Source { Missing, InAMissingFolder, Folder, Blanks, Database };
struct BadSource {
  const char* name;
  Source source;
  const char* reason;
};
void PrintTo(const BadSource& p, std::ostream* os) { *os << p.name; }

class RestoreFails : public Restore, public testing::WithParamInterface<BadSource> {
 protected:
  // Maps the parameter to the path typed into Edit2; Database falls out of the switch to the
  // database's own path.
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

// Refused before any question, with the failure box and its cause.
TEST_P(RestoreFails, BeforeAskingAndLeavesTheDatabase) {
  // The first box is already the failure box, with no question before it.
  const Box result = RestoreFrom(SourceText());
  // The failure box uses the Information icon, the same as the success box.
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
                             // Blanks alone name no file.
                             BadSource{"OnlyBlanks", Source::Blanks,
                                       "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"},
                             BadSource{"DatabaseItself", Source::Database, "源文件和目标文件是同一个文件。"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The file-open dialog -----------------------------------------------------

class RestoreFileDialog : public Restore {
 protected:
  // Clicking the speed button opens the dialog; a null hwnd is returned unchanged so the caller's
  // assertion reports it.
  Box OpenDialog() {
    ClickAt(kSpeedButton2);
    Box box = WaitForBox();
    if (box.hwnd) {
      // The shell view fills itself in after the dialog shows.
      WaitUntil([&] { return GetDlgItem(box.hwnd, kFileNameBox) != nullptr; });
    }
    return box;
  }
  // Looks for a visible Edit inside the file name combo, or among the dialog's own children when
  // there is no combo; the class compare ignores case.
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
    // IDOK is the dialog's Open button; pressing it must close the dialog.
    ASSERT_TRUE(Press(box, IDOK)) << "the dialog did not close on Open";
  }
};

TEST_F(RestoreFileDialog, TypedPathGoesIntoEdit2AndIsOfferedAgain) {
  Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr) << "no file-open dialog came up";
  // The dialog must be owned by the main window.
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
  // The folder combo is checked only when the dialog has one.
  if (const HWND lookIn = GetDlgItem(dialog.hwnd, kLookIn)) {
    EXPECT_EQ(Utf8(TextOf(lookIn)), "档案 夹") << "not opened in the last pick's folder";
  }
  ASSERT_TRUE(Press(dialog, IDCANCEL));
  WaitForIdle(*child_);
  // Cancel must leave Edit2 holding the earlier pick.
  EXPECT_EQ(TextOf(Item(kEdit2)), archive_.wstring()) << "Cancel changed Edit2";
}

// A pick elsewhere leaves the program's current folder where it was: a
// relative backup folder names the same folder before and after it.
TEST_F(RestoreFileDialog, PickLeavesTheCurrentFolder) {
  const std::wstring relative = L"相对 备份";
  // The same relative name exists under both folders, so a backup shows which folder the relative
  // path was resolved against.
  fs::create_directories(root_ / relative);        // under the current folder
  fs::create_directories(archiveDir_ / relative);  // under the picked file's
  const auto backUpRelative = [&](const char* when) {
    SCOPED_TRACE(when);
    // The trailing backslash makes the relative name a folder.
    ASSERT_TRUE(SetText(Item(kEdit1), relative + L"\\"));
    PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
    const Box box = WaitForBox();
    ASSERT_NO_FATAL_FAILURE(ExpectBox(box, "备份数据", "数据库备份成功！", StandardIcon::Information, {IDOK}));
    ASSERT_TRUE(Press(box, IDOK));
    EXPECT_TRUE(ReadFileBytes(root_ / relative / L"Table1.mdb") == live_) << "not backed up under the current folder";
    EXPECT_FALSE(fs::exists(archiveDir_ / relative / L"Table1.mdb")) << "backed up beside the picked file";
    // Removing the backup lets the next call check afresh.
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
  // The text is set directly, not picked, so Cancel has something to keep.
  ASSERT_TRUE(SetText(Item(kEdit2), L"C:\\留着.mdb"));
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_TRUE(Press(dialog, IDCANCEL));
  WaitForIdle(*child_);
  EXPECT_EQ(Utf8(TextOf(Item(kEdit2))), "C:\\留着.mdb");
}

TEST_F(RestoreFileDialog, AcceptsANameThatDoesNotExistYet) {
  // The file is never created; the dialog must still hand the name to Edit2.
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
  // A file named like the database in the backup folder would be written over if Enter backed up
  // instead of restoring.
  fs::copy_file(archive_, archiveDir_ / L"Table1.mdb");
  ASSERT_TRUE(BringToFront(main_));
  // One Tab from the activated window must put the focus on Button1, the backup row's button.
  PressKey(VK_TAB);
  ASSERT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1));
  const Box dialog = OpenDialog();
  ASSERT_NE(dialog.hwnd, nullptr);
  ASSERT_NO_FATAL_FAILURE(Choose(dialog, (archiveDir_ / L"Table1.mdb").wstring()));
  ASSERT_TRUE(WaitUntil([&] { return TextOf(Item(kEdit2)) == (archiveDir_ / L"Table1.mdb").wstring(); }));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2)) << "the pick left the focus on the other row";
  // Activating the window again must not bring the focus back to Button1.
  ASSERT_TRUE(BringToFront(main_));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2)) << "the window's activation took the focus back";

  PressKey(VK_RETURN);
  const Box question = WaitForBox();
  ASSERT_NE(question.hwnd, nullptr) << "Enter after the pick did nothing";
  EXPECT_EQ(Utf8(question.text).substr(0, Utf8(question.text).find('\n')), "是否还原档案，此档案将覆盖原档案");
  const Box result = AnswerYes(question);
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", RestoredText().c_str(), StandardIcon::Information, {IDOK}));
  // The database now holds the backup's bytes, and the backup itself must stay as it was.
  EXPECT_TRUE(ReadFileBytes(database_) == backupBytes);
  EXPECT_TRUE(ReadFileBytes(archiveDir_ / L"Table1.mdb") == backupBytes) << "the backup was written over";
  EXPECT_TRUE(Press(result, IDOK));
  // The focus stays on Button2 after the result box closes.
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2));
}

// A cancelled pick leaves the focus where it was.
TEST_F(RestoreFileDialog, CancelLeavesTheFocusOnButton1) {
  ASSERT_TRUE(BringToFront(main_));
  PressKey(VK_TAB);
  // The focus starts on Button1, so Cancel has a position to keep.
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
  // The click is posted so the test is not blocked while the question box is up.
  PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
  const Box result = AnswerYes(WaitForBox());
  // One entry in the bin: the old database was put there under its dated name.
  ASSERT_EQ(Trashed().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", InTrash(Trashed()[0]).c_str(), StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_);
  EXPECT_TRUE(Press(result, IDOK));
}

}  // namespace
}  // namespace drv
