#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

#include "backup/failure_reason.h"
#include "backup/restore_question.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using backup::Job;
using os::CopyResult;
using os::CopyStep;
using os::Refusal;

const std::string kProgramFolder = "D:\\程序 目录\\";

std::string Reason(const CopyResult& result, Job job = Job::Backup) {
  return backup::FailureReason(result, job, kProgramFolder);
}

CopyResult Failed(int error, Refusal refusal = Refusal::None) { return CopyResult{false, CopyStep::Write, error, refusal}; }
CopyResult FailedAt(CopyStep step, int error) { return CopyResult{false, step, error, Refusal::None}; }

// Every cause the user can be told, from the engine's refusals and from the
// system's own codes on this system.
TEST(FailureReason, SaysWhyInOneSentence) {
  struct Case {
    CopyResult result;
    const char* reason;
  };
#ifdef _WIN32
  const int diskFull = ERROR_DISK_FULL, denied = ERROR_ACCESS_DENIED, readOnly = ERROR_WRITE_PROTECT,
            inUse = ERROR_SHARING_VIOLATION, locked = ERROR_LOCK_VIOLATION, missing = ERROR_FILE_NOT_FOUND,
            noFolder = ERROR_PATH_NOT_FOUND, tooLong = ERROR_FILENAME_EXCED_RANGE, badName = ERROR_INVALID_NAME;
#else
  const int diskFull = ENOSPC, denied = EACCES, readOnly = EROFS, inUse = EBUSY, locked = ETXTBSY, missing = ENOENT,
            noFolder = ENOTDIR, tooLong = ENAMETOOLONG, badName = EILSEQ;
#endif
  const Case cases[] = {
      {Failed(diskFull), "磁盘空间不足。"},
      {FailedAt(CopyStep::CreateTemp, denied), "文件夹或磁盘是只读的，或者没有访问权限。"},
      {FailedAt(CopyStep::CreateTemp, readOnly), "文件夹或磁盘是只读的，或者没有访问权限。"},
      // Refused while writing the temporary that the folder let us create.
      {Failed(denied), "磁盘拒绝写入更多数据：它可能已满、已变为只读，或者无法存放这么大的文件。"},
      {FailedAt(CopyStep::SystemCopy, readOnly),
       "磁盘拒绝写入更多数据：它可能已满、已变为只读，或者无法存放这么大的文件。"},
      {FailedAt(CopyStep::KeepPermissions, denied), "文件夹或磁盘是只读的，或者没有访问权限。"},
      // An encrypted file whose copy could not be encrypted for its users:
      // that, whatever the system said, not a want of access.
      {FailedAt(CopyStep::KeepEncryption, denied),
       "要替换的文件是加密的（Windows 加密文件系统），新文件无法为能打开它的所有用户同样加密，所以没有替换它，旧文件保持原样。请找管理电脑的人。"},
      {FailedAt(CopyStep::KeepEncryption, missing),
       "要替换的文件是加密的（Windows 加密文件系统），新文件无法为能打开它的所有用户同样加密，所以没有替换它，旧文件保持原样。请找管理电脑的人。"},
      {Failed(inUse), "请先关闭正在使用数据库的程序，然后重试。"},
      {Failed(locked), "请先关闭正在使用数据库的程序，然后重试。"},
      {Failed(missing), "文件夹或文件不存在。"},
      {Failed(noFolder), "文件夹或文件不存在。"},
      {Failed(tooLong), "路径太长。"},
      {FailedAt(CopyStep::CreateTemp, badName),
       "路径写得不对：其中有文件名或文件夹名不能包含的字符（例如 * ? \" < > |），或者格式不对。"},
      {Failed(0, Refusal::SameFile), "源文件和目标文件是同一个文件。"},
      {Failed(0, Refusal::SourceChanged), "复制期间数据库被其他程序修改，请稍后重试。"},
      {Failed(0, Refusal::Cancelled), "复制已取消。"},
      {Failed(0, Refusal::InUse), "请先关闭正在使用数据库的程序，然后重试。"},
      {Failed(0, Refusal::ReadBackMismatch), "写入的数据读回时不一致，磁盘可能有问题。"},
      {Failed(denied, Refusal::ReadOnly), "要替换的旧文件是只读的。请先在它的属性中取消“只读”，然后重试。"},
      // A refusal wins over whatever code was left behind.
      {Failed(diskFull, Refusal::Cancelled), "复制已取消。"},
      // Nothing known: nothing to add to the first line.
      {Failed(0), ""},
  };
  for (const Case& c : cases) {
    for (const Job job : {Job::Backup, Job::Restore}) {
      EXPECT_EQ(Reason(c.result, job), c.reason) << c.result.error << " " << static_cast<int>(c.result.refusal);
    }
  }
}

// A source or destination that is missing or not a file is named as the
// user knows it: the backup reads the database beside the program and
// writes into the chosen folder, the restore reads the chosen file and
// writes the database.
TEST(FailureReason, NamesTheFileThatIsMissingOrNotAFile) {
#ifdef _WIN32
  const int missing = ERROR_FILE_NOT_FOUND, noFolder = ERROR_PATH_NOT_FOUND, isFolder = ERROR_DIRECTORY;
#else
  const int missing = ENOENT, noFolder = ENOTDIR, isFolder = EISDIR;
#endif
  const std::string databaseMissing =
      "程序所在的文件夹（D:\\程序 目录\\）中没有数据库文件 Table1.mdb。请把本程序放到存放 Table1.mdb "
      "的文件夹中，再从那里启动。";
  const std::string chosenMissing = "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。";
  const std::string chosenFolder = "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。";
  const std::string databaseFolder = "程序所在文件夹中的 Table1.mdb 是一个文件夹，不是数据库文件。";
  const std::string backupFolder =
      "备份文件夹中已有一个名为 Table1.mdb 的文件夹，备份无法放在那里。请换一个文件夹。";
  CopyResult sourceIsFolder = FailedAt(CopyStep::OpenSource, 0);
  sourceIsFolder.refusal = Refusal::NotRegularFile;
  CopyResult destinationIsFolder = FailedAt(CopyStep::OpenDestination, 0);
  destinationIsFolder.refusal = Refusal::NotRegularFile;
  const struct {
    CopyResult result;
    std::string backup, restore;
  } cases[] = {
      {FailedAt(CopyStep::OpenSource, missing), databaseMissing, chosenMissing},
      {FailedAt(CopyStep::OpenSource, noFolder), databaseMissing, chosenMissing},
      // Past the source: the folder the copy goes into.
      {FailedAt(CopyStep::CreateTemp, noFolder), "文件夹或文件不存在。", "文件夹或文件不存在。"},
      {FailedAt(CopyStep::CheckRoom, missing), "文件夹或文件不存在。", "文件夹或文件不存在。"},
      {FailedAt(CopyStep::OpenDestination, missing), "文件夹或文件不存在。", "文件夹或文件不存在。"},
      {sourceIsFolder, databaseFolder, chosenFolder},
      {FailedAt(CopyStep::OpenSource, isFolder), databaseFolder, chosenFolder},
      {destinationIsFolder, backupFolder, databaseFolder},
      {FailedAt(CopyStep::OpenDestination, isFolder), backupFolder, databaseFolder},
      {FailedAt(CopyStep::CreateTemp, isFolder), "路径指向的是文件夹，不是文件。", "路径指向的是文件夹，不是文件。"},
  };
  for (const auto& c : cases) {
    const auto step = static_cast<int>(c.result.step);
    EXPECT_EQ(Reason(c.result, Job::Backup), c.backup) << step << " " << c.result.error;
    EXPECT_EQ(Reason(c.result, Job::Restore), c.restore) << step << " " << c.result.error;
  }
}

// A backup folder that is not there is named, with what of it is missing
// and what usually makes it so, whatever the system's code was; nothing
// missing keeps the cause of the code.
TEST(FailureReason, AMissingBackupFolderIsNamed) {
#ifdef _WIN32
  const int noFolder = ERROR_PATH_NOT_FOUND, noServer = ERROR_BAD_NETPATH, noShare = ERROR_BAD_NET_NAME,
            notReady = ERROR_NOT_READY, denied = ERROR_ACCESS_DENIED;
  const std::string folder = "E:\\备份\\每日";
#else
  const int noFolder = ENOENT, noServer = ENOENT, noShare = ENOENT, notReady = ENOENT,
            denied = EACCES;
  const std::string folder = "/media/李/U 盘/备份";
#endif
  using Kind = os::Missing::Kind;
  const std::string named = "备份文件夹（" + folder + "）";
  const struct {
    int error;
    Kind kind;
    const char* part;
    std::string reason;
  } cases[] = {
      {noFolder, Kind::Folder, folder.c_str(),
       named + "不存在。请检查路径是否写对，或者这个文件夹是否已被改名、移走或删除；也可以点“>>>”重新选择。"},
      {noFolder, Kind::Ancestor, "E:\\备份",
       named + "不存在：其中的“E:\\备份”就已经不存在了。可能是路径写错了，或者它所在的 U 盘、移动硬盘或网络文件夹没有连接。"
               "请检查后重试，或点“>>>”重新选择。"},
      {noFolder, Kind::Drive, "E:\\",
       named + "不存在：这台电脑上现在没有驱动器 E:\\。如果备份要放在 U 盘或移动硬盘上，请先把它插好再重试；"
               "否则请检查路径是否写对。"},
      {notReady, Kind::NotReady, "E:\\",
       named + "无法使用：驱动器 E:\\ 中没有可用的磁盘（例如读卡器中没有插卡）。请放入磁盘后重试。"},
      {noServer, Kind::Share, "\\\\server\\备份",
       named + "无法访问：网络文件夹 \\\\server\\备份 没有连接。请检查网络连接，以及服务器名和共享文件夹名是否写对。"},
      {noShare, Kind::Share, "\\\\server\\备份",
       named + "无法访问：网络文件夹 \\\\server\\备份 没有连接。请检查网络连接，以及服务器名和共享文件夹名是否写对。"},
      {denied, Kind::ShareDenied, "\\\\server\\备份",
       named + "无法访问：网络文件夹 \\\\server\\备份 拒绝了你的访问（没有权限，或者用户名、密码不对）。"
               "请在资源管理器中打开一次这个网络文件夹，按提示输入正确的用户名和密码；还不行，请找管理员开放权限。"},
      {noFolder, Kind::Disconnected, "Z:\\",
       named + "无法访问：网络驱动器 Z:\\ 现在没有连接。请在“此电脑”中双击它重新连接（可能要输入密码），能打开以后再试。"},
      {noFolder, Kind::NotMapped, "Z:\\",
       named + "无法访问：本程序是以管理员身份运行的，看不到你映射的网络驱动器 Z:\\。请直接双击启动本程序"
               "（不要选“以管理员身份运行”），或者改用网络路径（\\\\服务器名\\共享文件夹名）。"},
      {noFolder, Kind::Medium, "/media/李/U 盘",
       named + "不存在：“/media/李/U 盘”是 U 盘或移动硬盘插上后才会出现的位置，它现在没有。请先把 U 盘或移动硬盘插好再重试；"
               "否则请检查路径是否写对。"},
      {noFolder, Kind::None, "", "文件夹或文件不存在。"},
  };
  for (const auto& c : cases) {
    for (const CopyStep step : {CopyStep::OpenDestination, CopyStep::CheckRoom, CopyStep::CreateTemp}) {
      backup::Seen seen;
      seen.folder = folder;
      seen.missing = {c.kind, c.part};
      EXPECT_EQ(backup::FailureReason(FailedAt(step, c.error), Job::Backup, kProgramFolder, seen), c.reason)
          << static_cast<int>(c.kind);
    }
  }
  // The database not beside the program is told as that, whatever else.
  backup::Seen seen;
  seen.folder = folder;
  seen.missing = {Kind::Folder, folder};
  EXPECT_EQ(backup::FailureReason(FailedAt(CopyStep::OpenSource, noFolder), Job::Backup, kProgramFolder, seen).rfind(
                "程序所在的文件夹（D:\\程序 目录\\）中没有数据库文件", 0),
            0u);
}

// A restore into a program folder that had no database says so below its
// success line, also when its durability is not confirmed; a failed one
// made nothing and says nothing of it.
TEST(ResultText, ARestoreThatMadeTheDatabaseSaysSo) {
#ifdef _WIN32
  const int io = ERROR_CRC;
#else
  const int io = EIO;
#endif
  const std::string made =
      "程序所在的文件夹（D:\\程序 目录\\）中原来没有数据库，还原的档案现在已作为 Table1.mdb 放在这个文件夹中。";
  EXPECT_EQ(backup::MadeDatabase(kProgramFolder), made);
  CopyResult done{true, CopyStep::SyncFolder, 0, Refusal::None};
  CopyResult unconfirmed{false, CopyStep::SyncFolder, io, Refusal::None};
  unconfirmed.replaced = true;
  backup::Seen none, there;
  none.databaseWasThere = false;
  const auto text = [](const CopyResult& r, Job job, const backup::Seen& seen) {
    return job == Job::Restore
               ? backup::ResultText(r, job, kProgramFolder, "数据库还原成功！", "数据库还原失败！", seen)
               : backup::ResultText(r, job, kProgramFolder, "数据库备份成功！", "数据库备份失败！", seen);
  };
  EXPECT_EQ(text(done, Job::Restore, none), "数据库还原成功！\n\n" + made);
  EXPECT_EQ(text(done, Job::Restore, there), "数据库还原成功！");
  EXPECT_EQ(text(unconfirmed, Job::Restore, none),
            "数据库还原成功！\n\n" + made + "\n\n新文件已就位，但未能确认它已完整写入磁盘。" + os::SystemErrorMessage(io));
  // A cancel is no failure, nor a restore that made anything.
  EXPECT_EQ(text(Failed(0, Refusal::Cancelled), Job::Restore, none), "数据库还原已取消。\n\n程序所在文件夹中的数据库保持原样，没有任何改变。");
  // Only a restore makes the database.
  EXPECT_EQ(text(done, Job::Backup, none), "数据库备份成功！");
}

// The programs seen holding the database are named, in the order found;
// where none could be told, the words stay as they were.
TEST(FailureReason, TheProgramsThatHoldTheDatabaseAreNamed) {
#ifdef _WIN32
  const int inUse = ERROR_SHARING_VIOLATION;
#else
  const int inUse = ETXTBSY;
#endif
  backup::Seen one, two, none;
  one.holders = {"记账本 - Table1.mdb"};
  two.holders = {"ledger", "财务管理"};
  for (const CopyResult& r : {Failed(0, Refusal::InUse), Failed(inUse)}) {
    EXPECT_EQ(backup::FailureReason(r, Job::Restore, kProgramFolder, one),
              "请先关闭正在使用数据库的程序（“记账本 - Table1.mdb”），然后重试。");
    EXPECT_EQ(backup::FailureReason(r, Job::Backup, kProgramFolder, two),
              "请先关闭正在使用数据库的程序（“ledger”、“财务管理”），然后重试。");
    EXPECT_EQ(backup::FailureReason(r, Job::Backup, kProgramFolder, none), "请先关闭正在使用数据库的程序，然后重试。");
  }
  // Only an in-use failure names them.
  EXPECT_EQ(backup::FailureReason(Failed(0, Refusal::ReadBackMismatch), Job::Backup, kProgramFolder, two),
            "写入的数据读回时不一致，磁盘可能有问题。");
}

// A restore that replaced the database says below its success line where the
// old one now is: in the Recycle Bin, or in its folder; one that made the
// database, or failed, kept nothing and says nothing of it.
TEST(ResultText, ARestoreSaysWhereTheOldDatabaseIs) {
  const std::string name = "Table1（还原前 2026-12-18 10.22.05）.mdb";
  const std::string inTrash = "原来的数据库已放进回收站，名为“" + name + "”。还原错了，可以从回收站把它还原回来。";
  const std::string beside =
      "原来的数据库保留在文件夹 D:\\程序 目录 中，名为“" + name + "”。还原错了，可以用本程序从它恢复。";
  const CopyResult done{true, CopyStep::SyncFolder, 0, Refusal::None};
  const struct {
    const char* what;
    CopyResult result;
    bool kept, trash, databaseWasThere;
    std::string text;
  } cases[] = {
      {"into the bin", done, true, true, true, "数据库还原成功！\n\n" + inTrash},
      {"beside the database", done, true, false, true, "数据库还原成功！\n\n" + beside},
      {"made the database", done, false, false, false,
       "数据库还原成功！\n\n" + backup::MadeDatabase(kProgramFolder)},
      {"failed", Failed(0, Refusal::ReadBackMismatch), false, false, true,
       "数据库还原失败！\n\n写入的数据读回时不一致，磁盘可能有问题。"},
  };
  for (const auto& c : cases) {
    backup::Seen seen;
    seen.databaseWasThere = c.databaseWasThere;
    if (c.kept) {
      seen.keptFolder = "D:\\程序 目录";
      seen.keptName = name;
      seen.keptInTrash = c.trash;
    }
    EXPECT_EQ(backup::ResultText(c.result, Job::Restore, kProgramFolder, "数据库还原成功！", "数据库还原失败！", seen),
              c.text)
        << c.what;
  }
}

// The name of the kept database says what it is and when, in local time,
// with no character a file name cannot hold.
TEST(KeptName, TheDatabasesNameWithTheTimeOfTheRestore) {
  EXPECT_EQ(backup::KeptName({2026, 12, 18, 10, 22, 5}), "Table1（还原前 2026-12-18 10.22.05）.mdb");
  EXPECT_EQ(backup::KeptName({2027, 1, 2, 0, 0, 0}), "Table1（还原前 2027-01-02 00.00.00）.mdb");
}

TEST(SplitPath, TheFoldersAndTheNameAsTheUserReadsThem) {
  using app::PathStyle;
  const struct {
    const char* path;
    PathStyle style;
    const char *folder, *name;
  } cases[] = {
      {"D:\\备份 一\\旧 档案.mdb", PathStyle::Windows, "D:\\备份 一", "旧 档案.mdb"},
      {"D:/备份/x.mdb", PathStyle::Windows, "D:/备份", "x.mdb"},
      {"D:\\x.mdb", PathStyle::Windows, "D:\\", "x.mdb"},
      {"D:x.mdb", PathStyle::Windows, "D:", "x.mdb"},
      {"\\\\server\\share\\x.mdb", PathStyle::Windows, "\\\\server\\share", "x.mdb"},
      {"/srv/备份/x.mdb", PathStyle::Posix, "/srv/备份", "x.mdb"},
      {"/x.mdb", PathStyle::Posix, "/", "x.mdb"},
      {"/srv/a\\b.mdb", PathStyle::Posix, "/srv", "a\\b.mdb"},
      {"x.mdb", PathStyle::Posix, "当前文件夹", "x.mdb"},
  };
  for (const auto& c : cases) {
    const backup::PlaceOf place = backup::SplitPath(c.path, c.style);
    EXPECT_EQ(place.folder, c.folder) << c.path;
    EXPECT_EQ(place.name, c.name) << c.path;
  }
}

// A file as the system would describe it.
os::FileFacts File(std::uint64_t size, std::int64_t written, os::LocalTime local, std::uint64_t index = 1) {
  os::FileFacts f;
  f.kind = os::FileFacts::Kind::File;
  f.size = size;
  f.written = written;
  f.writtenLocal = local;
  f.volume = 7;
  f.index = index;
  return f;
}

// The question names both files with their folder, size and last change,
// warns of an older or an empty file, and says what is made or kept.
TEST(RestoreQuestion, SaysWhichFileReplacesWhich) {
  using app::PathStyle;
  const std::string source = "E:\\档案 夹\\旧 档案.mdb", database = "D:\\程序 目录\\Table1.mdb";
  const os::FileFacts newer = File(150001, 2000, {2026, 12, 18, 10, 22, 5}, 2),
                      older = File(150001, 1000, {2026, 11, 2, 9, 5, 0}, 2),
                      empty = File(0, 2000, {2026, 12, 18, 10, 22, 5}, 2),
                      live = File(3 * 1024 * 1024 + 300 * 1024, 1500, {2026, 12, 1, 17, 40, 59}, 3);
  const std::string chosenNewer =
      "所选的档案：旧 档案.mdb\n所在文件夹：E:\\档案 夹\n大小：146.5 KB，最后修改：2026-12-18 10:22";
  const std::string chosenOlder =
      "所选的档案：旧 档案.mdb\n所在文件夹：E:\\档案 夹\n大小：146.5 KB，最后修改：2026-11-02 09:05";
  const std::string chosenEmpty = "所选的档案：旧 档案.mdb\n所在文件夹：E:\\档案 夹\n大小：0 字节，最后修改：2026-12-18 10:22";
  const std::string replaced =
      "将被覆盖的数据库：Table1.mdb\n所在文件夹：D:\\程序 目录\n大小：3.3 MB，最后修改：2026-12-01 17:40";
  const std::string keep =
      "\n\n现在的数据库不会被删除：还原成功后，它会被放进回收站，名为“Table1（还原前 还原的日期和时间）.mdb”；"
      "回收站不能接收时，它以这个名字留在数据库所在的文件夹中。";
  const std::string ask = "是否还原档案，此档案将覆盖原档案\n\n";
  const std::string isOlder = "\n注意：所选的档案比现在的数据库旧。";
  const std::string isEmpty = "\n注意：所选的档案是空的（0 字节），里面没有任何数据。";
  const std::string made =
      "是否还原档案，还原将新建数据库 Table1.mdb\n\n" + chosenNewer +
      "\n\n程序所在的文件夹（D:\\程序 目录）中现在没有数据库，还原后此档案将作为 Table1.mdb 放在那里。";
  os::FileFacts none;
  none.kind = os::FileFacts::Kind::Missing;
  os::FileFacts folder;
  folder.kind = os::FileFacts::Kind::Folder;
  const struct {
    const char* what;
    os::FileFacts chosen;
    bool there;
    os::FileFacts current;
    std::string text;
  } cases[] = {
      {"newer file", newer, true, live, ask + chosenNewer + "\n\n" + replaced + keep},
      {"older file", older, true, live, ask + chosenOlder + "\n\n" + replaced + isOlder + keep},
      {"empty file", empty, true, live, ask + chosenEmpty + "\n\n" + replaced + isEmpty + keep},
      {"older and empty", File(0, 1000, {2026, 11, 2, 9, 5, 0}, 2), true, live,
       ask + "所选的档案：旧 档案.mdb\n所在文件夹：E:\\档案 夹\n大小：0 字节，最后修改：2026-11-02 09:05\n\n" + replaced +
           isOlder + isEmpty + keep},
      {"no database", newer, false, none, made},
      // Not older than a database that is not there.
      {"no database, an older file", older, false, none,
       "是否还原档案，还原将新建数据库 Table1.mdb\n\n" + chosenOlder +
           "\n\n程序所在的文件夹（D:\\程序 目录）中现在没有数据库，还原后此档案将作为 Table1.mdb 放在那里。"},
      // Something there that is not a file: named, with nothing to tell of it.
      {"a folder as the database", newer, true, folder,
       ask + chosenNewer + "\n\n将被覆盖的数据库：Table1.mdb\n所在文件夹：D:\\程序 目录" + keep},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup::RestoreQuestion(source, c.chosen, database, c.there, c.current, PathStyle::Windows), c.text)
        << c.what;
  }
}

// Before the question: what the copy would refuse at its first step is
// refused at once, in the words the copy gives.
TEST(SourceRefusal, WhatCannotBeRestoredFromIsToldBeforeAsking) {
#ifdef _WIN32
  const int denied = ERROR_ACCESS_DENIED, badName = ERROR_INVALID_NAME;
#else
  const int denied = EACCES, badName = EILSEQ;
#endif
  using Kind = os::FileFacts::Kind;
  const auto facts = [](Kind kind, int error = 0) {
    os::FileFacts f;
    f.kind = kind;
    f.error = error;
    return f;
  };
  const os::FileFacts live = File(10, 1, {}, 3);
  const struct {
    const char* what;
    os::FileFacts chosen;
    std::string reason;
  } cases[] = {
      {"a file", File(10, 1, {}, 2), ""},
      {"missing", facts(Kind::Missing, 2), "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。"},
      {"a folder", facts(Kind::Folder), "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。"},
      {"a device", facts(Kind::Other), "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。"},
      {"the database itself", live, "源文件和目标文件是同一个文件。"},
      {"another file of the same size and time", File(10, 1, {}, 4), ""},
      {"not allowed to look", facts(Kind::Unknown, denied), "文件夹或磁盘是只读的，或者没有访问权限。"},
      {"a name the system cannot take", facts(Kind::Unknown, badName),
       "路径写得不对：其中有文件名或文件夹名不能包含的字符（例如 * ? \" < > |），或者格式不对。"},
  };
  for (const auto& c : cases) EXPECT_EQ(backup::SourceRefusal(c.chosen, live, kProgramFolder), c.reason) << c.what;
}

TEST(FailureReason, AnyOtherErrorInTheSystemsOwnWords) {
#ifdef _WIN32
  const int other = ERROR_CRC;
#else
  const int other = EIO;
#endif
  const std::string reason = Reason(Failed(other));
  EXPECT_EQ(reason, os::SystemErrorMessage(other));
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(os::ClassifyError(other), os::ErrorKind::Other);
}

// Refused before the first byte: how much is needed and how much is free,
// never rounded so that the need looks as if it fitted.
TEST(FailureReason, NoRoomAndTooLargeSayTheAmounts) {
  struct Case {
    Refusal refusal;
    std::uint64_t needed, available;
    const char* reason;
  };
  constexpr std::uint64_t MiB = 1024 * 1024, GiB = 1024 * MiB;
  const Case cases[] = {
      {Refusal::NoRoom, 3 * MiB, 2 * MiB - 4096,
       "目标磁盘空间不足：需要 3.0 MB，只有 1.9 MB 可用。请腾出空间或换一个磁盘。"},
      {Refusal::NoRoom, MiB + 1, MiB, "目标磁盘空间不足：需要 1.1 MB，只有 1.0 MB 可用。请腾出空间或换一个磁盘。"},
      {Refusal::NoRoom, 5000, 0, "目标磁盘空间不足：需要 4.9 KB，只有 0 字节 可用。请腾出空间或换一个磁盘。"},
      {Refusal::TooLarge, 5 * GiB, 4 * GiB - 1,
       "目标磁盘的文件系统无法存放这么大的文件：文件有 5.0 GB，该磁盘上的文件最大只能是 4.0 GB。请换一个磁盘（例如 "
       "NTFS "
       "或 exFAT 格式的）。"},
  };
  for (const Case& c : cases) {
    CopyResult r = Failed(0, c.refusal);
    r.step = CopyStep::CheckRoom;
    r.needed = c.needed;
    r.available = c.available;
    EXPECT_EQ(Reason(r), c.reason);
  }
}

// Past the rename the destination is the new file: the box says so, with
// the success line, and why its durability is not confirmed.
TEST(ResultText, SuccessFailureAndInPlaceButUnconfirmed) {
#ifdef _WIN32
  const int io = ERROR_CRC;
#else
  const int io = EIO;
#endif
  CopyResult done{true, CopyStep::SyncFolder, 0, Refusal::None};
  CopyResult unconfirmed{false, CopyStep::SyncFolder, io, Refusal::None};
  unconfirmed.replaced = true;
  EXPECT_EQ(backup::ResultText(done, Job::Backup, kProgramFolder, "数据库备份成功！", "数据库备份失败！"),
            "数据库备份成功！");
  EXPECT_EQ(backup::ResultText(Failed(0, Refusal::Cancelled), Job::Backup, kProgramFolder, "数据库备份成功！",
                               "数据库备份失败！"),
            "数据库备份已取消。\n\n备份文件夹中原有的文件保持原样，没有任何改变。");
  // Whatever code the cancel left behind, it is the cancel.
  EXPECT_EQ(backup::ResultText(Failed(io, Refusal::Cancelled), Job::Restore, kProgramFolder, "数据库还原成功！",
                               "数据库还原失败！"),
            "数据库还原已取消。\n\n程序所在文件夹中的数据库保持原样，没有任何改变。");
  EXPECT_EQ(backup::ResultText(unconfirmed, Job::Restore, kProgramFolder, "数据库还原成功！", "数据库还原失败！"),
            "数据库还原成功！\n\n新文件已就位，但未能确认它已完整写入磁盘。" + os::SystemErrorMessage(io));
}

TEST(FailureText, FirstLineThenEmptyLineThenReason) {
  EXPECT_EQ(backup::FailureText("数据库备份失败！", "磁盘空间不足。"), "数据库备份失败！\n\n磁盘空间不足。");
  EXPECT_EQ(backup::FailureText("数据库还原失败！", ""), "数据库还原失败！");
}

}  // namespace
