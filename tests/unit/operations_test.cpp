#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include "backup/operations.h"
#include "os/holders.h"
#include "files.h"
#include "backup/restore_question.h"
#include "os/folders.h"
#include "program_folders.h"

namespace {

namespace fs = std::filesystem;
using app::PathStyle;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::Utf8;
using testing_support::WriteFile;

// Answers the dialogs from a script and writes down every message shown.
struct FakeUi : backup::UserInterface {
  std::optional<std::string> folderAnswer;  // nothing: the chooser is cancelled
  std::optional<std::string> fileAnswer;    // nothing: the file dialog is cancelled
  int questionAnswer = backup::kIdYes;

  std::string dialogTitle, openedOn;
  // "kind|caption|text|style" per message: of a question its first line
  // (the whole text in questions), of a box where the old database went as
  // "{kept}" (its own tests read it).
  std::vector<std::string> log, questions, boxes;

  bool SelectDirectory(const std::string& title, std::string& folder) override {
    dialogTitle = title;
    if (!folderAnswer) return false;
    folder = *folderAnswer;
    return true;
  }
  bool OpenFile(std::string& fileName) override {
    openedOn = fileName;
    if (!fileAnswer) return false;
    fileName = *fileAnswer;
    return true;
  }
  void ShowMessage(const std::string& text) override { log.push_back("plain||" + text + "|"); }
  int ApplicationMessageBox(const std::string& text, const std::string& caption, int style) override {
    questions.push_back(text);
    log.push_back("app|" + caption + "|" + text.substr(0, text.find("\n\n")) + "|" + std::to_string(style));
    return questionAnswer;
  }
  void MainWindowMessageBox(const std::string& text, const std::string& caption, int style) override {
    boxes.push_back(text);
    log.push_back("main|" + caption + "|" + KeptAsMark(text) + "|" + std::to_string(style));
  }
  static std::string KeptAsMark(const std::string& text) {
    const std::size_t at = text.find("\n\n原来的数据库");
    if (at == std::string::npos) return text;
    const std::size_t end = text.find("\n\n", at + 2);
    return text.substr(0, at) + "\n\n{kept}" + (end == std::string::npos ? "" : text.substr(end));
  }
  // Runs the job at once, writes down what the progress dialog would say
  // and cancels at the progress report numbered cancelAt (0: never).
  int cancelAt = 0;
  std::optional<std::error_code> cannotStart;  // the job's thread or dialog could not be made
  std::vector<std::string> jobs;  // "caption|text"
  std::uint64_t lastDone = 0, lastTotal = 0;
  void RunWithProgress(const std::string& caption, const std::string& text,
                       const std::function<void(const os::Progress&)>& job) override {
    jobs.push_back(caption + "|" + text);
    if (cannotStart) throw std::system_error(*cannotStart);
    int reports = 0;
    job([&](std::uint64_t done, std::uint64_t total, os::CopyPhase) {
      lastDone = done;
      lastTotal = total;
      return cancelAt == 0 || ++reports < cancelAt;
    });
    if (afterJob) afterJob();
  }
  std::function<void()> afterJob;  // what changes once the job has ended
};

const std::string kBackupOk = "main|备份数据|数据库备份成功！|64";
const std::string kBackupFailed = "main|备份数据|数据库备份失败！|64";
const std::string kAskFolder = "plain||请选择数据库文件存放路径！|";
const std::string kAskFile = "plain||请选择档案文件！|";
const std::string kQuestion = "app|提示框|是否还原档案，此档案将覆盖原档案|36";
// Where there is no database, its first line says the restore makes one.
const std::string kQuestionMakes = "app|提示框|是否还原档案，还原将新建数据库 Table1.mdb|36";
const std::string kRestoreOk = "main|还原数据|数据库还原成功！|64";
// Over a database: where the old one is kept is said below.
const std::string kRestoredOk = "main|还原数据|数据库还原成功！\n\n{kept}|64";
const std::string kRestoreFailed = "main|还原数据|数据库还原失败！|64";

// A failure box with its reason below the first line.
std::string Because(const std::string& box, const std::string& reason) {
  return box.substr(0, box.rfind('|')) + "\n\n" + reason + box.substr(box.rfind('|'));
}
const std::string kNotFound = "文件夹或文件不存在。";
const std::string kChosenMissing = "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。";
const std::string kChosenFolder = "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。";
const std::string kBadName =
    "路径写得不对：其中有文件名或文件夹名不能包含的字符（例如 * ? \" < > |），或者格式不对。";
const std::string kSameFile = "源文件和目标文件是同一个文件。";
const std::string kBackupCancelled = "main|备份数据|数据库备份已取消。\n\n备份文件夹中原有的文件保持原样，没有任何改变。|64";
const std::string kRestoreCancelled = "main|还原数据|数据库还原已取消。\n\n程序所在文件夹中的数据库保持原样，没有任何改变。|64";
// Quotes around a path are the system's on Windows and part of the name elsewhere.
constexpr bool kWindows = app::kNativePathStyle == PathStyle::Windows;

// The program started in a folder without the database.
std::string DatabaseMissing(const std::string& appPath) {
  return "程序所在的文件夹（" + appPath + "）中没有数据库文件 Table1.mdb。请把本程序放到存放 Table1.mdb " +
         "的文件夹中，再从那里启动。";
}

// The text as the user pasted it: every '%' of around is the path.
std::string Around(const char* around, const std::string& path) {
  std::string text;
  for (const char* p = around; *p; ++p) {
    if (*p == '%') {
      text += path;
    } else {
      text += *p;
    }
  }
  return text;
}
// Where a quote stays part of the name: not found on Linux; on Windows a
// name with a quote in it is no name at all.
std::string BadQuote(const std::string& box, const std::string& notFound = kNotFound) {
  return Because(box, kWindows ? kBadName : notFound);
}

// A backup folder that is not there, named as the box holds it ({folder}:
// the text without the blanks around it): the folder itself, its parent
// there; or a folder on the way, named.
const std::string kNoFolder = Because(
    kBackupFailed,
    "备份文件夹（{folder}）不存在。请检查路径是否写对，或者这个文件夹是否已被改名、移走或删除；也可以点“>>>”重新选择。");
std::string NoAncestor(const std::string& part) {
  return Because(kBackupFailed, "备份文件夹（{folder}）不存在：其中的“" + part +
                                    "”就已经不存在了。可能是路径写错了，或者它所在的 U 盘、移动硬盘或网络文件夹没有连接。"
                                    "请检查后重试，或点“>>>”重新选择。");
}
// On Linux a quoted path is a name of its own, relative to the current
// folder: its first part, a quote, is not there.
const std::string kNoQuoteFolder = NoAncestor("\"");

std::string Trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n"), last = text.find_last_not_of(" \t\r\n");
  return first == std::string::npos ? text : text.substr(first, last - first + 1);
}
std::string Replaced(std::string text, const std::string& mark, const std::string& by) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size())) {
    text.replace(at, mark.size(), by);
  }
  return text;
}

// A program folder with its live database, and a place for backups.
class Folders : public ::testing::Test, protected testing_support::ProgramFolders {
 protected:
  std::string liveContent = testing_support::RandomBytes(70000, 7);
  FakeUi ui;

  void SetUp() override { WriteFile(live, liveContent); }
};

struct BackupCase {
  const char* what;
  const char* folder;      // under the test folder; "" and blanks as typed
  bool typedRelative;      // folder is used exactly as given
  bool trailingSeparator;  // the text ends in a separator
  bool createFolder;
  bool existingBackup;
  bool liveDatabase;
  std::string message;
  bool copied;
  const char* around = "%";  // the text as pasted, '%' for the path
};

class BackUpTest : public Folders, public ::testing::WithParamInterface<BackupCase> {};

TEST_P(BackUpTest, CopiesOrTellsWhyNot) {
  const BackupCase& c = GetParam();
  const fs::path target = dir.path() / testing_support::FromUtf8(c.folder);
  if (c.createFolder) fs::create_directories(target);
  if (c.existingBackup) WriteFile(target / "Table1.mdb", "older backup");
  if (!c.liveDatabase) fs::remove(live);

  std::string text = c.typedRelative ? c.folder : Utf8(target);
  if (!c.typedRelative && c.trailingSeparator) text += app::Separator();
  backup::BackUp(ui, AppPath(), Around(c.around, text));

  const std::string shown = Replaced(c.message, "{folder}", Trimmed(Around(c.around, text)));
  EXPECT_EQ(ui.log, std::vector<std::string>{Replaced(shown, "{gone}", Utf8(dir.path() / "gone"))});
  if (c.copied) {
    EXPECT_EQ(ReadFile(target / "Table1.mdb"), liveContent);
  } else if (c.existingBackup) {
    EXPECT_EQ(ReadFile(target / "Table1.mdb"), "older backup");
  }
  if (c.createFolder) {
    // Nothing but the backup in the folder: no temporary left behind.
    const auto names = TempDir::Names(target);
    EXPECT_EQ(names, (c.copied || c.existingBackup ? std::vector<std::string>{"Table1.mdb"} : std::vector<std::string>{}));
  }
  if (c.liveDatabase) {
    EXPECT_EQ(ReadFile(live), liveContent);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BackUpTest,
    ::testing::Values(
        BackupCase{"new backup", "backup", false, true, true, false, true, kBackupOk, true},
        BackupCase{"older backup replaced", "backup", false, true, true, true, true, kBackupOk, true},
        BackupCase{"separator added", "backup", false, false, true, true, true, kBackupOk, true},
        BackupCase{"spaces and Chinese", "备份 数据 乗", false, false, true, false, true, kBackupOk, true},
        BackupCase{"missing folder", "missing", false, true, false, false, true, kNoFolder, false},
        BackupCase{"missing folder and its parent", "gone/missing", false, false, false, false, true,
                   NoAncestor("{gone}"), false},
        BackupCase{"empty text", "", true, false, false, false, true, kAskFolder, false},
        BackupCase{"blank text", "  \t ", true, false, false, false, true, kAskFolder, false},
        BackupCase{"line breaks and tabs only", "\r\n\t\r\n", true, false, false, false, true, kAskFolder, false},
        // Pasted from a document or a chat.
        BackupCase{"spaces and a line break around", "backup", false, true, true, true, true, kBackupOk, true,
                   "  %\r\n"},
        BackupCase{"tab before, spaces after, no separator", "备份 数据", false, false, true, false, true, kBackupOk,
                   true, "\t%   "},
        // Quotes around a folder that is there go on Linux too.
        BackupCase{"in quotes", "backup", false, false, true, false, true, kBackupOk, true, "\"%\""},
        BackupCase{"in quotes with separator, spaces around", "backup", false, true, true, true, true, kBackupOk,
                   true, " \t\"%\"  "},
        BackupCase{"in quotes, a line break after", "backup", false, false, true, true, true, kBackupOk, true,
                   "\"%\"\r\n"},
        BackupCase{"quote at the start only", "backup", false, false, true, true, true,
                   kWindows ? Because(kBackupFailed, kBadName) : kNoQuoteFolder, false,
                   "\"%"},
        BackupCase{"two pairs of quotes", "backup", false, false, true, true, true,
                   kWindows ? Because(kBackupFailed, kBadName) : NoAncestor("\"\""), false,
                   "\"\"%\"\""},
        BackupCase{"only quotes", "\"\"", true, false, false, false, true,
                   kWindows ? kAskFolder : kNoFolder, false},
        BackupCase{"blanks in quotes", "\"  \"", true, false, false, false, true,
                   kWindows ? kAskFolder : kNoFolder, false}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// The program started outside the database's folder: the box says where it
// looked and what to do, not that the backup folder is missing.
TEST_F(Folders, BackupWithoutTheDatabaseSaysWhereItLooked) {
  const fs::path folder = dir.path() / "backup";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", "older backup");
  fs::remove(live);
  backup::BackUp(ui, AppPath(), Utf8(folder));
  EXPECT_EQ(ui.log, std::vector<std::string>{Because(kBackupFailed, DatabaseMissing(AppPath()))});
  EXPECT_EQ(ReadFile(folder / "Table1.mdb"), "older backup");
  EXPECT_EQ(TempDir::Names(folder), std::vector<std::string>{"Table1.mdb"});
  // A missing backup folder is named once the database is there; without
  // it, the database is what the box says is missing.
  for (const bool database : {false, true}) {
    if (database) WriteFile(live, liveContent);
    ui.log.clear();
    const std::string missing = Utf8(dir.path() / "missing");
    backup::BackUp(ui, AppPath(), missing);
    EXPECT_EQ(ui.log, std::vector<std::string>{database ? Replaced(kNoFolder, "{folder}", missing)
                                                        : Because(kBackupFailed, DatabaseMissing(AppPath()))});
  }
}

// What of the backup folder is missing is asked within the job, beside the
// window, not after it: a network that does not answer must not stop the
// window. Here the folder above it appears as soon as the job has ended.
TEST_F(Folders, TheMissingFolderIsLookedAtWithinTheJob) {
  const fs::path above = dir.path() / "gone";
  const std::string folder = Utf8(above / "backup");
  ui.afterJob = [&] { fs::create_directories(above); };
  backup::BackUp(ui, AppPath(), folder);
  ASSERT_EQ(ui.log.size(), 1u);
  EXPECT_NE(ui.log[0].find("其中的“" + Utf8(above) + "”就已经不存在了"), std::string::npos) << ui.log[0];
  EXPECT_EQ(ui.jobs, std::vector<std::string>{"备份数据|正在备份数据库……"});
}

TEST_F(Folders, BackupIntoProgramFolderTouchesNothing) {
  for (const std::string& text : {AppPath(), Utf8(program)}) {
    ui.log.clear();
    backup::BackUp(ui, AppPath(), text);
    EXPECT_EQ(ui.log, std::vector<std::string>{Because(kBackupFailed, kSameFile)}) << text;
    EXPECT_EQ(ReadFile(live), liveContent);
    EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
  }
}

TEST_F(Folders, TrailingForwardSlashNeedsNoSecondSeparator) {
  fs::create_directories(dir.path() / "b");
  backup::BackUp(ui, AppPath(), Utf8(dir.path() / "b") + "/");
  EXPECT_EQ(ui.log, std::vector<std::string>{kBackupOk});
  EXPECT_EQ(ReadFile(dir.path() / "b" / "Table1.mdb"), liveContent);
}

struct ChooserCase {
  std::optional<std::string> answer;
  PathStyle style;
  std::optional<std::string> edit;
};

TEST(ChooseBackupFolder, AddsSeparatorUnlessThere) {
  const ChooserCase cases[] = {
      {std::nullopt, PathStyle::Windows, std::nullopt},
      {"D:\\Backup", PathStyle::Windows, "D:\\Backup\\"},
      {"E:\\", PathStyle::Windows, "E:\\"},
      {"D:\\备份乗", PathStyle::Windows, "D:\\备份乗\\"},
      {"\\\\server\\share", PathStyle::Windows, "\\\\server\\share\\"},
      {"/srv/backup", PathStyle::Posix, "/srv/backup/"},
      {"/", PathStyle::Posix, "/"},
  };
  for (const ChooserCase& c : cases) {
    FakeUi ui;
    ui.folderAnswer = c.answer;
    EXPECT_EQ(backup::ChooseBackupFolder(ui, c.style), c.edit) << c.answer.value_or("(cancel)");
    EXPECT_EQ(ui.dialogTitle, "选择保存的路径");
    EXPECT_TRUE(ui.log.empty());
  }
}

TEST(ChooseRestoreFile, OpensOnLastPickAndKeepsItOnCancel) {
  FakeUi ui;
  std::string lastPick;
  ui.fileAnswer = "D:\\备份\\Table1 2026-12-01.mdb";
  EXPECT_EQ(backup::ChooseRestoreFile(ui, lastPick), ui.fileAnswer);
  EXPECT_EQ(ui.openedOn, "");
  EXPECT_EQ(lastPick, *ui.fileAnswer);

  ui.fileAnswer.reset();
  EXPECT_EQ(backup::ChooseRestoreFile(ui, lastPick), std::nullopt);
  EXPECT_EQ(ui.openedOn, "D:\\备份\\Table1 2026-12-01.mdb");
  EXPECT_EQ(lastPick, "D:\\备份\\Table1 2026-12-01.mdb");
}

struct RestoreCase {
  const char* what;
  const char* shown;  // the text of the box; "@" + name: a file under the test folder
  int answer;
  std::vector<std::string> log;
  bool replaced;
  const char* around = "%";  // the text as pasted, '%' for the path
};

// The program folder after a restore: the database, and the old one where
// the box says it stayed beside it.
std::vector<std::string> ProgramFolderAfter(const FakeUi& ui) {
  std::vector<std::string> names{"Table1.mdb"};
  const std::string beside = "中，名为“";
  if (ui.boxes.empty()) return names;
  const std::string& box = ui.boxes.back();
  const std::size_t at = box.find(beside);
  if (box.find("原来的数据库保留在文件夹") == std::string::npos || at == std::string::npos) return names;
  const std::size_t from = at + beside.size();
  names.push_back(box.substr(from, box.find("”", from) - from));
  std::sort(names.begin(), names.end());
  return names;
}

class RestoreTest : public Folders, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, AsksThenReplacesLiveFileOrLeavesIt) {
  const RestoreCase& c = GetParam();
  const std::string backupContent = testing_support::RandomBytes(90000, 9);
  WriteFile(dir.path() / "Table1 2026-12-01.mdb", backupContent);
  fs::create_directories(dir.path() / "folder.mdb");
  std::string shown = c.shown;
  if (!shown.empty() && shown[0] == '@') shown = Utf8(dir.path() / testing_support::FromUtf8(shown.substr(1)));
  ui.questionAnswer = c.answer;

  backup::Restore(ui, AppPath(), Around(c.around, shown));

  EXPECT_EQ(ui.log, c.log);
  EXPECT_EQ(ReadFile(live), c.replaced ? backupContent : liveContent);
  EXPECT_EQ(TempDir::Names(program), ProgramFolderAfter(ui));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RestoreTest,
    ::testing::Values(
        RestoreCase{"empty", "", backup::kIdYes, {kAskFile}, false},
        RestoreCase{"no", "@Table1 2026-12-01.mdb", backup::kIdNo, {kQuestion}, false},
        RestoreCase{"yes", "@Table1 2026-12-01.mdb", backup::kIdYes, {kQuestion, kRestoredOk}, true},
        RestoreCase{"box not shown", "@Table1 2026-12-01.mdb", 0, {kQuestion}, false},
        // What the copy would refuse at once is refused before the question.
        RestoreCase{"missing source", "@gone.mdb", backup::kIdYes, {Because(kRestoreFailed, kChosenMissing)}, false},
        RestoreCase{"source in a missing folder", "@gone/Table1.mdb", backup::kIdYes,
                    {Because(kRestoreFailed, kChosenMissing)}, false},
        RestoreCase{"source is a folder", "@folder.mdb", backup::kIdYes, {Because(kRestoreFailed, kChosenFolder)},
                    false},
        RestoreCase{"source is a folder, No", "@folder.mdb", backup::kIdNo, {Because(kRestoreFailed, kChosenFolder)},
                    false},
        // Blanks alone: refused at once, as not there.
        RestoreCase{"only spaces", "   ", backup::kIdYes, {Because(kRestoreFailed, kChosenMissing)}, false},
        // No name on Windows holds a tab or a line break.
        RestoreCase{"only a tab and a line break", "\t\r\n", backup::kIdYes,
                    {Because(kRestoreFailed, kWindows ? kBadName : kChosenMissing)}, false},
        RestoreCase{"spaces and a line break around", "@Table1 2026-12-01.mdb", backup::kIdYes,
                    {kQuestion, kRestoredOk}, true, " %\r\n"},
        RestoreCase{"tab before, space after", "@Table1 2026-12-01.mdb", backup::kIdYes, {kQuestion, kRestoredOk}, true,
                    "\t% "},
        RestoreCase{"in quotes", "@Table1 2026-12-01.mdb", backup::kIdYes, {kQuestion, kRestoredOk}, true, "\"%\""},
        RestoreCase{"in quotes, spaces around", "@Table1 2026-12-01.mdb", backup::kIdYes, {kQuestion, kRestoredOk},
                    true, "  \"%\"\t "},
        RestoreCase{"in quotes, No", "@Table1 2026-12-01.mdb", backup::kIdNo, {kQuestion}, false, "\"%\""},
        RestoreCase{"quote at the end only", "@Table1 2026-12-01.mdb", backup::kIdYes,
                    {BadQuote(kRestoreFailed, kChosenMissing)}, false, "%\""},
        RestoreCase{"two pairs of quotes", "@Table1 2026-12-01.mdb", backup::kIdYes,
                    {BadQuote(kRestoreFailed, kChosenMissing)}, false, "\"\"%\"\""},
        RestoreCase{"only quotes", "\"\"", backup::kIdYes,
                    {kWindows ? kAskFile : Because(kRestoreFailed, kChosenMissing)}, false}),
    [](const auto& info) {
      std::string name;
      for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

// White space before and after the text goes everywhere; then one pair of
// quotes around it goes on Windows, and what they hold is the path as it is.
TEST(UnquotedPath, BlanksAroundGoThenOnePairOfQuotesOnWindows) {
  const struct {
    const char* text;
    const char* windows;
    const char* posix;
  } cases[] = {
      {"D:\\备份\\Table1.mdb", "D:\\备份\\Table1.mdb", "D:\\备份\\Table1.mdb"},
      {"\"D:\\备份\\Table1.mdb\"", "D:\\备份\\Table1.mdb", "\"D:\\备份\\Table1.mdb\""},
      {"  \"D:\\备份 二\\\" \t", "D:\\备份 二\\", "\"D:\\备份 二\\\""},
      {"\" D:\\x \"", " D:\\x ", "\" D:\\x \""},
      {"\"\"D:\\x\"\"", "\"D:\\x\"", "\"\"D:\\x\"\""},
      {"\"D:\\x", "\"D:\\x", "\"D:\\x"},
      {"D:\\x\"", "D:\\x\"", "D:\\x\""},
      {"\"", "\"", "\""},
      {"  \"  ", "\"", "\""},
      {"\"\"", "", "\"\""},
      {"\"\\\\server\\share\"", "\\\\server\\share", "\"\\\\server\\share\""},
      {"x\"D:\\y\"", "x\"D:\\y\"", "x\"D:\\y\""},
      {"", "", ""},
      // Pasted with what came along: spaces, tabs, line breaks.
      {"  D:\\备份\\ ", "D:\\备份\\", "D:\\备份\\"},
      {"\t/srv/备份 一/\r\n", "/srv/备份 一/", "/srv/备份 一/"},
      {"\r\n\"D:\\备份\\\"\r\n", "D:\\备份\\", "\"D:\\备份\\\""},
      {"D:\\备 份", "D:\\备 份", "D:\\备 份"},
      // Blanks alone name no path and are no empty box: left for the caller.
      {" \t\r\n ", " \t\r\n ", " \t\r\n "},
      {"   ", "   ", "   "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup::UnquotedPath(c.text, PathStyle::Windows), c.windows) << c.text;
    EXPECT_EQ(backup::UnquotedPath(c.text, PathStyle::Posix), c.posix) << c.text;
  }
}

// A file typed where the folder belongs (the backup itself, say): the box
// names that file and the folder that holds it, itself or on the way.
TEST_F(Folders, AFileTypedAsTheBackupFolderIsNamed) {
  const fs::path plain = dir.path() / "plain";
  fs::create_directories(plain);
  WriteFile(plain / "Table1.mdb", "older backup");
  const std::string sep = app::Separator(), file = Utf8(plain / "Table1.mdb");
  const std::string told =
      Because(kBackupFailed, "“" + file + "”是一个文件，不是文件夹。备份要放在文件夹中：请改为存放这个文件的文件夹（" +
                                 Utf8(plain) + "），或点“>>>”选择一个文件夹。");
  for (const std::string& typed : {file, file + sep, file + sep + "每日", "  " + file + "\r\n"}) {
    SCOPED_TRACE(typed);
    ui.log.clear();
    backup::BackUp(ui, AppPath(), typed);
    EXPECT_EQ(ui.log, std::vector<std::string>{told});
    EXPECT_EQ(ReadFile(plain / "Table1.mdb"), "older backup");
    EXPECT_EQ(TempDir::Names(plain), std::vector<std::string>{"Table1.mdb"});
  }
}

#ifndef _WIN32
// Linux paths as pasted: the home folder's "~" and a file manager's
// address reach the real folder, in both rows.
TEST_F(Folders, HomeAndAddressOnLinux) {
  const fs::path folder = dir.path() / testing_support::FromUtf8("备份 一");
  fs::create_directories(folder);
  const char* home = std::getenv("HOME");
  const std::string before = home ? home : "";
  setenv("HOME", Utf8(dir.path()).c_str(), 1);
  std::string address = "file://";
  for (const unsigned char c : Utf8(folder)) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%%%02X", c);
    address += std::isalnum(c) || c == '/' ? std::string(1, static_cast<char>(c)) : std::string(hex);
  }
  backup::BackUp(ui, AppPath(), "~/备份 一");
  backup::BackUp(ui, AppPath(), "'" + address + "/'");
  backup::Restore(ui, AppPath(), "~/备份 一/Table1.mdb");
  backup::Restore(ui, AppPath(), address + "/Table1.mdb");
  if (home) setenv("HOME", before.c_str(), 1);
  if (!home) unsetenv("HOME");
  EXPECT_EQ(ui.log, (std::vector<std::string>{kBackupOk, kBackupOk, kQuestion, kRestoredOk, kQuestion, kRestoredOk}));
  EXPECT_EQ(ReadFile(folder / "Table1.mdb"), liveContent);
  EXPECT_EQ(ReadFile(live), liveContent);
}

// Another program (here `sleep`, handed the file open for writing by the
// shell) holds the live database: both boxes name it.
TEST_F(Folders, TheProgramThatHoldsTheDatabaseIsNamed) {
  const fs::path folder = dir.path() / "backup";
  fs::create_directories(folder);
  WriteFile(dir.path() / "archive.mdb", "archive");
  const std::string script = "exec 3<>\"$0\"; exec sleep 600";
  const char* argv[] = {"sh", "-c", script.c_str(), live.c_str(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(posix_spawnp(&child, "sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  // Until the shell has become sleep, the file open in it.
  const auto held = [&] { return os::ProgramsHolding(Utf8(live)) == std::vector<std::string>{"sleep"}; };
  for (int i = 0; i < 3000 && !held(); ++i) usleep(10000);
  const bool seen = held();
  backup::BackUp(ui, AppPath(), Utf8(folder));
  backup::Restore(ui, AppPath(), Utf8(dir.path() / "archive.mdb"));
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  ASSERT_TRUE(seen) << "the holder never showed";
  const std::string named = "请先关闭正在使用数据库的程序（“sleep”），然后重试。";
  EXPECT_EQ(ui.log,
            (std::vector<std::string>{Because(kBackupFailed, named), kQuestion, Because(kRestoreFailed, named)}));
  EXPECT_EQ(ReadFile(live), liveContent);
  // Gone, it is named no more.
  EXPECT_EQ(os::ProgramsHolding(Utf8(live)), std::vector<std::string>{});
}
#endif

#ifdef _WIN32
// Another program holds the live database: the system's Restart Manager
// names it, and so does the restore's box. Wine's Restart Manager lists no
// process at all: there the box keeps today's words, and this says so.
TEST_F(Folders, TheProgramThatHoldsTheDatabaseIsNamedOnWindows) {
  WriteFile(dir.path() / "archive.mdb", "archive");
  testing_support::OtherProgram holder(live, testing_support::OtherProgram::OpenForWriting);
  ASSERT_TRUE(holder.ok());
  const std::vector<std::string> names = os::ProgramsHolding(Utf8(live));
  const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (names.empty() && wine) GTEST_SKIP() << "Wine's Restart Manager names no program";
  ASSERT_EQ(names.size(), 1u);
  EXPECT_NE(names.front().find("file_holder"), std::string::npos) << names.front();
  backup::Restore(ui, AppPath(), Utf8(dir.path() / "archive.mdb"));
  EXPECT_EQ(ui.log, (std::vector<std::string>{kQuestion, Because(kRestoreFailed, "请先关闭正在使用数据库的程序（“" +
                                                                                      names.front() + "”），然后重试。")}));
}
#endif

// On Linux a name may hold quotes: a quoted text names that very file.
TEST_F(Folders, QuotesArePartOfTheNameOffWindows) {
  if (kWindows) GTEST_SKIP() << "no file name holds a quote on Windows";
  WriteFile(dir.path() / "Table1.mdb", "without the quotes");
  WriteFile(dir.path() / "\"Table1.mdb\"", "the quoted name");
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  backup::Restore(ui, AppPath(), "\"Table1.mdb\"");
  fs::current_path(before);
  EXPECT_EQ(ui.log, (std::vector<std::string>{kQuestion, kRestoredOk}));
  EXPECT_EQ(ReadFile(live), "the quoted name");
}

// A restore into a program folder without a database makes it there (a
// lost database brought back) and says so below the success line; over an
// older database it says only that it succeeded.
TEST_F(Folders, ARestoreThatMadeTheDatabaseSaysSo) {
  const std::string madeIt = "程序所在的文件夹（" + AppPath() +
                             "）中原来没有数据库，还原的档案现在已作为 Table1.mdb 放在这个文件夹中。";
  WriteFile(dir.path() / "档案.mdb", "the backup");
  for (const bool older : {true, false}) {
    SCOPED_TRACE(older);
    if (!older) fs::remove(live);
    ui.log.clear();
    backup::Restore(ui, AppPath(), Utf8(dir.path() / "档案.mdb"));
    EXPECT_EQ(ui.log, (std::vector<std::string>{older ? kQuestion : kQuestionMakes,
                                                older ? kRestoredOk : Because(kRestoreOk, madeIt)}));
    EXPECT_EQ(ReadFile(live), "the backup");
    EXPECT_EQ(TempDir::Names(program), ProgramFolderAfter(ui));
    for (const std::string& name : TempDir::Names(program)) {
      if (name != "Table1.mdb") fs::remove(program / testing_support::FromUtf8(name));
    }
  }
  // A restore that failed made nothing, and says nothing of it.
  fs::remove(live);
  ui.log.clear();
  backup::Restore(ui, AppPath(), Utf8(dir.path() / "gone.mdb"));
  EXPECT_EQ(ui.log, (std::vector<std::string>{Because(kRestoreFailed, kChosenMissing)}));
  EXPECT_TRUE(TempDir::Names(program).empty());
}

bool Has(const std::string& text, const std::string& line) { return text.find(line) != std::string::npos; }

// A file's last change as the question gives it, from the system's own
// clock conversion.
std::string LocalMinute(const fs::path& file) {
  const std::time_t t = static_cast<std::time_t>(os::FactsOf(Utf8(file)).written);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", std::localtime(&t));
  return text;
}

// The question names the chosen file and the database, each with its
// folder, size and last change; it points out an older or an empty file;
// with no database it says the restore makes one, else that the database is
// kept.
TEST_F(Folders, TheQuestionSaysWhichFileReplacesWhich) {
  const std::string older = "注意：所选的档案比现在的数据库旧。", empty = "注意：所选的档案是空的（0 字节）";
  const std::string keep = "现在的数据库不会被删除：还原成功后，它会被放进回收站";
  const std::string makes = "中现在没有数据库，还原后此档案将作为 Table1.mdb 放在那里。";
  const struct {
    const char* what;
    std::size_t size;
    int hours;  // the chosen file's last change after the database's
    bool database;
    const char* sizeText;
  } cases[] = {
      {"newer", 90000, 1, true, "87.9 KB"},
      {"older", 90000, -48, true, "87.9 KB"},
      {"empty", 0, 1, true, "0 字节"},
      {"no database", 90000, -48, false, "87.9 KB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(live, liveContent);
    WriteFile(backupFile, std::string(c.size, 'x'));
    fs::last_write_time(backupFile, fs::last_write_time(live) + std::chrono::hours(c.hours));
    if (!c.database) fs::remove(live);
    ui = FakeUi{};
    ui.questionAnswer = backup::kIdNo;
    backup::Restore(ui, AppPath(), Utf8(backupFile));
    ASSERT_EQ(ui.questions.size(), 1u);
    const std::string& q = ui.questions[0];
    EXPECT_EQ(q.substr(0, q.find('\n')),
              c.database ? "是否还原档案，此档案将覆盖原档案" : "是否还原档案，还原将新建数据库 Table1.mdb");
    EXPECT_TRUE(Has(q, "所选的档案：Table1 2026-12-01.mdb\n所在文件夹：" + Utf8(backups) + "\n大小：" + c.sizeText +
                           "，最后修改：" + LocalMinute(backupFile)))
        << q;
    EXPECT_EQ(Has(q, "将被覆盖的数据库：Table1.mdb\n所在文件夹：" + Utf8(program) + "\n大小：68.4 KB，最后修改：" +
                         (c.database ? LocalMinute(live) : "")),
              c.database)
        << q;
    EXPECT_EQ(Has(q, older), c.database && c.hours < 0) << q;
    EXPECT_EQ(Has(q, empty), c.size == 0) << q;
    EXPECT_EQ(Has(q, keep), c.database) << q;
    EXPECT_EQ(Has(q, "程序所在的文件夹（" + Utf8(program) + "）" + makes), !c.database) << q;
    // No was the answer: nothing changed.
    EXPECT_EQ(fs::exists(live), c.database);
    EXPECT_EQ(TempDir::Names(program), c.database ? std::vector<std::string>{"Table1.mdb"} : std::vector<std::string>{});
  }
}

// The same file under another name is the database itself: refused before
// the question, as the copy would refuse it.
TEST_F(Folders, TheDatabaseUnderAnotherNameIsRefusedBeforeAsking) {
  const fs::path other = dir.path() / "链接.mdb";
  fs::create_hard_link(live, other);
  backup::Restore(ui, AppPath(), Utf8(other));
  EXPECT_EQ(ui.log, (std::vector<std::string>{Because(kRestoreFailed, kSameFile)}));
  EXPECT_EQ(ReadFile(live), liveContent);
}

// The folder where the user's Recycle Bin keeps its files, as each test's
// own XDG_DATA_HOME gives it (under Wine the shell's recycle puts them there).
fs::path TrashFiles() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data || !*data) return {};
  const std::string unixPath = std::string(data) + "/Trash/files";
  return kWindows ? fs::path("Z:" + unixPath) : fs::path(unixPath);
}

// A restore over a database keeps the old one whole: in the Recycle Bin
// after a success, or beside the database where the bin does not take it;
// the box says where, under its dated name. A restore that made the
// database, a cancel or a failure keeps nothing and says nothing of it.
TEST_F(Folders, ARestoreKeepsTheDatabaseItReplaced) {
  const fs::path trash = TrashFiles();
  if (trash.empty()) GTEST_SKIP() << "no Recycle Bin of the test's own (XDG_DATA_HOME)";
  enum class Kept { InTrash, Beside, Nothing };
  const struct {
    const char* what;
    bool database;
    os::CopyStep failAt;  // OpenSource: nothing fails
    int cancelAt;
    Kept kept;
    bool restored;
  } cases[] = {
      {"into the bin", true, os::CopyStep::OpenSource, 0, Kept::InTrash, true},
      {"the bin refuses", true, os::CopyStep::MoveToTrash, 0, Kept::Beside, true},
      {"made the database", false, os::CopyStep::OpenSource, 0, Kept::Nothing, true},
      {"the flush fails", true, os::CopyStep::Flush, 0, Kept::Nothing, false},
      {"cancelled", true, os::CopyStep::OpenSource, 1, Kept::Nothing, false},
  };
#ifdef _WIN32
  const int ioError = 1117;  // ERROR_IO_DEVICE
#else
  const int ioError = EIO;
#endif
  const std::string backupContent = testing_support::RandomBytes(90000, 9);
  WriteFile(backupFile, backupContent);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(trash.parent_path());  // the bin with what earlier tests put there
    WriteFile(live, liveContent);
    if (!c.database) fs::remove(live);
    for (const std::string& name : TempDir::Names(program)) {
      if (name != "Table1.mdb") fs::remove(program / testing_support::FromUtf8(name));
    }
    ui = FakeUi{};
    ui.cancelAt = c.cancelAt;
    const os::LocalTime before = os::Now();
    backup::Restore(ui, AppPath(), Utf8(backupFile),
                    [&](os::CopyStep step) { return step == c.failAt && step != os::CopyStep::OpenSource ? ioError : 0; });
    const os::LocalTime after = os::Now();
    ASSERT_EQ(ui.boxes.size(), 1u);
    const std::string& box = ui.boxes[0];
    EXPECT_EQ(ReadFile(live), c.restored ? backupContent : liveContent);
    const std::vector<std::string> inTrash = fs::exists(trash) ? TempDir::Names(trash) : std::vector<std::string>{};
    std::vector<std::string> beside;
    for (const std::string& name : TempDir::Names(program)) {
      if (name != "Table1.mdb") beside.push_back(name);
    }
    const std::vector<std::string>& kept = c.kept == Kept::InTrash ? inTrash : beside;
    ASSERT_EQ(inTrash.size() + beside.size(), c.kept == Kept::Nothing ? 0u : 1u) << box;
    if (c.kept == Kept::Nothing) {
      EXPECT_FALSE(Has(box, "原来的数据库")) << box;
      continue;
    }
    ASSERT_EQ(kept.size(), 1u) << box;
    const std::string& name = kept[0];
    // Named after the moment of the restore.
    EXPECT_TRUE(name == backup::KeptName(before) || name == backup::KeptName(after)) << name;
    EXPECT_EQ(ReadFile((c.kept == Kept::InTrash ? trash : program) / testing_support::FromUtf8(name)), liveContent);
    EXPECT_EQ(box, "数据库还原成功！\n\n" + (c.kept == Kept::InTrash
                                               ? "原来的数据库已放进回收站，名为“" + name +
                                                     "”。还原错了，可以从回收站把它还原回来。"
                                               : "原来的数据库保留在文件夹 " + Utf8(program) + " 中，名为“" + name +
                                                     "”。还原错了，可以用本程序从它恢复。"));
  }
}

// The kept database can be restored from, as from any backup: it brings the
// old database back.
TEST_F(Folders, ARestoreFromTheKeptDatabaseBringsItBack) {
  const std::string backupContent = testing_support::RandomBytes(90000, 9);
  WriteFile(backupFile, backupContent);
  backup::Restore(ui, AppPath(), Utf8(backupFile),
                  [](os::CopyStep step) { return step == os::CopyStep::MoveToTrash ? 5 : 0; });
  ASSERT_EQ(ReadFile(live), backupContent);
  std::vector<std::string> names = TempDir::Names(program);
  names.erase(std::remove(names.begin(), names.end(), "Table1.mdb"), names.end());
  ASSERT_EQ(names.size(), 1u);
  ui = FakeUi{};
  backup::Restore(ui, AppPath(), Utf8(program / testing_support::FromUtf8(names[0])));
  EXPECT_EQ(ui.log, (std::vector<std::string>{kQuestion, kRestoredOk}));
  EXPECT_EQ(ReadFile(live), liveContent);
}

// The stages the dialog is given follow the engine's phases: the last, once
// the new file is in place, is the only one 取消 cannot act in.
TEST(CopyStages, OneForEachPhaseTheLastFinal) {
  const std::vector<os::ProgressStage> stages = backup::CopyStages("正在备份数据库……");
  ASSERT_EQ(stages.size(), static_cast<std::size_t>(os::CopyPhase::Replaced) + 1);
  const auto at = [&](os::CopyPhase phase) { return stages[static_cast<std::size_t>(phase)]; };
  EXPECT_EQ(at(os::CopyPhase::Writing).text, "正在备份数据库……");
  EXPECT_EQ(at(os::CopyPhase::Verifying).text, "正在校验……");
  EXPECT_EQ(at(os::CopyPhase::Waiting).counted, "");
  for (const os::ProgressStage& s : stages) EXPECT_EQ(s.final, &s == &stages.back()) << s.text;
  EXPECT_EQ(at(os::CopyPhase::Replaced).share, 0);
  EXPECT_EQ(at(os::CopyPhase::Replaced).counted, "已校验");
}

TEST_F(Folders, RestoreOfLiveFileItselfIsRefusedBeforeAsking) {
  backup::Restore(ui, AppPath(), Utf8(live));
  EXPECT_EQ(ui.log, (std::vector<std::string>{Because(kRestoreFailed, kSameFile)}));
  EXPECT_EQ(ReadFile(live), liveContent);
  EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
}

TEST_F(Folders, RestoreTakesTheShownPathNotTheLastPick) {
  // Picked one file, then edited the box to name another: the shown one wins.
  WriteFile(dir.path() / "picked.mdb", "picked");
  WriteFile(dir.path() / "typed.mdb", "typed");
  std::string lastPick;
  ui.fileAnswer = Utf8(dir.path() / "picked.mdb");
  ASSERT_TRUE(backup::ChooseRestoreFile(ui, lastPick));
  backup::Restore(ui, AppPath(), Utf8(dir.path() / "typed.mdb"));
  EXPECT_EQ(ReadFile(live), "typed");
  EXPECT_EQ(ui.log, (std::vector<std::string>{kQuestion, kRestoredOk}));
}

// Both copies run through the progress dialog with their own texts; a
// cancel there has a box of its own that says so, and changes nothing.
TEST_F(Folders, CopiesRunWithProgressAndCanBeCancelled) {
  const fs::path folder = dir.path() / "backup";
  fs::create_directories(folder);
  const std::string big = testing_support::RandomBytes(20 * 1024 * 1024 + 5, 3);  // several chunks
  WriteFile(live, big);
  backup::BackUp(ui, AppPath(), Utf8(folder) + app::Separator());
  EXPECT_EQ(ui.log, std::vector<std::string>{kBackupOk});
  EXPECT_EQ(ui.jobs, std::vector<std::string>{"备份数据|正在备份数据库……"});
  EXPECT_EQ(ui.lastDone, big.size());
  EXPECT_EQ(ui.lastTotal, big.size());

  WriteFile(folder / "Table1.mdb", "older backup");
  ui.log.clear();
  ui.cancelAt = 1;
  backup::BackUp(ui, AppPath(), Utf8(folder) + app::Separator());
  EXPECT_EQ(ui.log, std::vector<std::string>{kBackupCancelled});
  EXPECT_EQ(ReadFile(folder / "Table1.mdb"), "older backup");
  EXPECT_EQ(TempDir::Names(folder), std::vector<std::string>{"Table1.mdb"});

  ui.log.clear();
  ui.jobs.clear();
  backup::Restore(ui, AppPath(), Utf8(folder / "Table1.mdb"));
  EXPECT_EQ(ui.log, (std::vector<std::string>{kQuestion, kRestoreCancelled}));
  EXPECT_EQ(ui.jobs, std::vector<std::string>{"还原数据|正在还原数据库……"});
  EXPECT_EQ(ReadFile(live), big);
  EXPECT_EQ(TempDir::Names(program), std::vector<std::string>{"Table1.mdb"});
}

// 取消 also breaks off a call that hangs, which then fails as aborted: after
// a cancel that is the cancel; without one, the system's own reason.
TEST_F(Folders, ACallBrokenOffByTheCancelIsTheCancel) {
#ifdef _WIN32
  const int aborted = 995;  // ERROR_OPERATION_ABORTED
#else
  const int aborted = ECANCELED;
#endif
  const fs::path folder = dir.path() / "backup";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", "older backup");
  for (const bool cancelled : {true, false}) {
    SCOPED_TRACE(cancelled);
    ui.log.clear();
    ui.cancelAt = 0;
    backup::BackUp(ui, AppPath(), Utf8(folder) + app::Separator(), [&](os::CopyStep s) {
      if (s != os::CopyStep::Flush) return 0;
      if (cancelled) ui.cancelAt = 1;  // pressed while the flush hung
      return aborted;
    });
    EXPECT_EQ(ui.log, std::vector<std::string>{cancelled ? kBackupCancelled
                                                         : Because(kBackupFailed, os::SystemErrorMessage(aborted))});
    EXPECT_EQ(ReadFile(folder / "Table1.mdb"), "older backup");
    EXPECT_EQ(TempDir::Names(folder), std::vector<std::string>{"Table1.mdb"});
  }
}

// A job that could not be started copies nothing and is a failure with the
// system's reason, not a silent success.
TEST_F(Folders, ACopyThatCannotStartIsAFailureWithTheSystemsReason) {
  const fs::path folder = dir.path() / "backup";
  fs::create_directories(folder);
  WriteFile(folder / "Table1.mdb", "older backup");
#ifdef _WIN32
  const int noMemory = 8;  // ERROR_NOT_ENOUGH_MEMORY
#else
  const int noMemory = ENOMEM;
#endif
  ui.cannotStart = std::error_code(noMemory, std::system_category());
  backup::BackUp(ui, AppPath(), Utf8(folder) + app::Separator());
  backup::Restore(ui, AppPath(), Utf8(folder / "Table1.mdb"));
  EXPECT_EQ(ui.log, (std::vector<std::string>{Because(kBackupFailed, os::SystemErrorMessage(noMemory)), kQuestion,
                                              Because(kRestoreFailed, os::SystemErrorMessage(noMemory))}));
  EXPECT_EQ(ReadFile(folder / "Table1.mdb"), "older backup");
  EXPECT_EQ(ReadFile(live), liveContent);
}

}  // namespace
