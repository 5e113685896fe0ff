#include "backup/failure_reason.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/app_path.h"
#include "backup/restore_question.h"

namespace backup {
namespace {

constexpr const char* kInUse = "请先关闭正在使用数据库的程序，然后重试。";
constexpr const char* kChosenFileMissing = "所选的档案文件不存在。请检查路径是否写对，或点“>>>”重新选择。";
constexpr const char* kChosenFolder = "所选的是文件夹，不是档案文件。请点“>>>”选择档案文件本身。";
constexpr const char* kDatabaseIsFolder = "程序所在文件夹中的 Table1.mdb 是一个文件夹，不是数据库文件。";
constexpr const char* kBackupIsFolder =
    "备份文件夹中已有一个名为 Table1.mdb 的文件夹，备份无法放在那里。请换一个文件夹。";
constexpr const char* kNotEncrypted =
    "要替换的文件是加密的（Windows 加密文件系统），新文件无法为能打开它的所有用户同样加密，所以没有替换它，旧文件保持原样。请找管理电脑的人。";
constexpr const char* kInvalidName =
    "路径写得不对：其中有文件名或文件夹名不能包含的字符（例如 * ? \" < > |），或者格式不对。";

// The words for a file in use, naming the programs that hold it where the
// system could tell.
std::string InUse(const Seen& seen) {
  if (seen.holders.empty()) return kInUse;
  std::string names;
  for (const std::string& name : seen.holders) names += (names.empty() ? "“" : "、“") + name + "”";
  return "请先关闭正在使用数据库的程序（" + names + "），然后重试。";
}

// The program is not beside the database: the user must know where it looked.
std::string DatabaseMissing(const std::string& appPath) {
  return "程序所在的文件夹（" + appPath + "）中没有数据库文件 " + DatabaseFileName +
         "。请把本程序放到存放 " + DatabaseFileName + " 的文件夹中，再从那里启动。";
}

// The folder that holds path, as written: up to its last separator.
std::string FolderOf(const std::string& path) {
  const std::size_t cut = path.find_last_of(app::kNativePathStyle == app::PathStyle::Windows ? "\\/" : "/");
  if (cut == std::string::npos) return path;
  return path.substr(0, cut == 0 || (cut == 2 && path[1] == ':') ? cut + 1 : cut);
}

// A backup folder that is not there: which part of it is missing, and what
// usually makes it so.
std::string FolderMissing(const Seen& seen) {
  using Kind = os::Missing::Kind;
  const std::string folder = "备份文件夹（" + seen.folder + "）";
  const std::string& part = seen.missing.path;
  switch (seen.missing.kind) {
    case Kind::None: break;
    case Kind::Folder:
      return folder + "不存在。请检查路径是否写对，或者这个文件夹是否已被改名、移走或删除；也可以点“>>>”重新选择。";
    case Kind::Ancestor:
      return folder + "不存在：其中的“" + part +
             "”就已经不存在了。可能是路径写错了，或者它所在的 U 盘、移动硬盘或网络文件夹没有连接。请检查后重试，或点“>>>”重新选择。";
    case Kind::Drive:
      return folder + "不存在：这台电脑上现在没有驱动器 " + part +
             "。如果备份要放在 U 盘或移动硬盘上，请先把它插好再重试；否则请检查路径是否写对。";
    case Kind::NotReady:
      return folder + "无法使用：驱动器 " + part + " 中没有可用的磁盘（例如读卡器中没有插卡）。请放入磁盘后重试。";
    case Kind::Share:
      return folder + "无法访问：网络文件夹 " + part +
             " 没有连接。请检查网络连接，以及服务器名和共享文件夹名是否写对。";
    case Kind::ShareDenied:
      return folder + "无法访问：网络文件夹 " + part +
             " 拒绝了你的访问（没有权限，或者用户名、密码不对）。请在资源管理器中打开一次这个网络文件夹，按提示输入正确的用户名和密码；还不行，请找管理员开放权限。";
    case Kind::Disconnected:
      return folder + "无法访问：网络驱动器 " + part +
             " 现在没有连接。请在“此电脑”中双击它重新连接（可能要输入密码），能打开以后再试。";
    case Kind::NotMapped:
      return folder + "无法访问：本程序是以管理员身份运行的，看不到你映射的网络驱动器 " + part +
             "。请直接双击启动本程序（不要选“以管理员身份运行”），或者改用网络路径（\\\\服务器名\\共享文件夹名）。";
    case Kind::File:
      return "“" + part + "”是一个文件，不是文件夹。备份要放在文件夹中：请改为存放这个文件的文件夹（" +
             FolderOf(part) + "），或点“>>>”选择一个文件夹。";
    case Kind::Medium:
      return folder + "不存在：“" + part +
             "”是 U 盘或移动硬盘插上后才会出现的位置，它现在没有。请先把 U 盘或移动硬盘插好再重试；否则请检查路径是否写对。";
  }
  return {};
}

}  // namespace

std::string Amount(std::uint64_t bytes, double (*round)(double)) {
  if (bytes < 1024) return std::to_string(bytes) + " 字节";
  const char* const units[] = {"KB", "MB", "GB", "TB"};
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1024;
    ++unit;
  }
  char text[48];
  std::snprintf(text, sizeof text, "%.1f %s", round(value * 10) / 10, units[unit]);
  return text;
}

namespace {

std::string NoRoom(const os::CopyResult& r) {
  return "目标磁盘空间不足：需要 " + Amount(r.needed, std::ceil) + "，只有 " + Amount(r.available, std::floor) +
         " 可用。请腾出空间或换一个磁盘。";
}

std::string TooLarge(const os::CopyResult& r) {
  return "目标磁盘的文件系统无法存放这么大的文件：文件有 " + Amount(r.needed, std::ceil) +
         "，该磁盘上的文件最大只能是 " + Amount(r.available) + "。请换一个磁盘（例如 NTFS 或 exFAT 格式的）。";
}

// A refused write into the temporary that we created and were writing: the
// folder let us in, the disk takes no more (FUSE's FAT driver says "not
// permitted" when full).
bool WriteRefused(const os::CopyResult& r) {
  return (r.step == os::CopyStep::Write || r.step == os::CopyStep::SystemCopy) &&
         os::ClassifyError(r.error) == os::ErrorKind::AccessDenied;
}

// The copy reads from its source first: what is not there, or not a file,
// there is the source.
bool AtSource(const os::CopyResult& r) { return r.step == os::CopyStep::OpenSource; }

bool NotRegularFile(const os::CopyResult& r) {
  if (r.refusal != os::Refusal::None) return r.refusal == os::Refusal::NotRegularFile;
  return r.error != 0 && os::ClassifyError(r.error) == os::ErrorKind::NotRegularFile;
}

// A source or destination that is not a file: the backup reads the database
// and writes into the folder; the restore the other way round.
const char* NotAFile(const os::CopyResult& r, Job job) {
  if (AtSource(r)) return job == Job::Backup ? kDatabaseIsFolder : kChosenFolder;
  if (r.step == os::CopyStep::OpenDestination) return job == Job::Backup ? kBackupIsFolder : kDatabaseIsFolder;
  return "路径指向的是文件夹，不是文件。";
}

}  // namespace

std::string MadeDatabase(const std::string& appPath) {
  return "程序所在的文件夹（" + appPath + "）中原来没有数据库，还原的档案现在已作为 " + DatabaseFileName +
         " 放在这个文件夹中。";
}

std::string SourceRefusal(const os::FileFacts& chosen, const os::FileFacts& database, const std::string& appPath) {
  using Kind = os::FileFacts::Kind;
  // As the copy would have found it, at its first step.
  os::CopyResult seen;
  seen.step = os::CopyStep::OpenSource;
  switch (chosen.kind) {
    case Kind::File:
      if (!os::SameFile(chosen, database)) return {};
      seen.refusal = os::Refusal::SameFile;
      break;
    case Kind::Folder:
    case Kind::Other: seen.refusal = os::Refusal::NotRegularFile; break;
    case Kind::Missing: return kChosenFileMissing;
    case Kind::Unknown: seen.error = chosen.error; break;
  }
  return FailureReason(seen, Job::Restore, appPath);
}

std::string FailureReason(const os::CopyResult& result, Job job, const std::string& appPath, const Seen& seen) {
  if (result.replaced) {
    const std::string cause = result.error ? os::SystemErrorMessage(result.error) : std::string();
    return "新文件已就位，但未能确认它已完整写入磁盘。" + cause;
  }
  // Whatever the system said: not a want of access to the folder.
  if (result.step == os::CopyStep::KeepEncryption) return kNotEncrypted;
  if (NotRegularFile(result)) return NotAFile(result, job);
  switch (result.refusal) {
    case os::Refusal::NotRegularFile: break;
    case os::Refusal::SameFile: return "源文件和目标文件是同一个文件。";
    case os::Refusal::SourceChanged: return "复制期间数据库被其他程序修改，请稍后重试。";
    case os::Refusal::Cancelled: return "复制已取消。";
    case os::Refusal::InUse: return InUse(seen);
    case os::Refusal::ReadBackMismatch: return "写入的数据读回时不一致，磁盘可能有问题。";
    case os::Refusal::NoRoom: return NoRoom(result);
    case os::Refusal::TooLarge: return TooLarge(result);
    case os::Refusal::ReadOnly: return "要替换的旧文件是只读的。请先在它的属性中取消“只读”，然后重试。";
    case os::Refusal::None: break;
  }
  if (result.error == 0) return {};
  // Whatever the system called it (not found, a network error), a folder
  // that is not there is the cause.
  if (job == Job::Backup && !AtSource(result) && seen.missing.kind != os::Missing::Kind::None) {
    return FolderMissing(seen);
  }
  if (WriteRefused(result)) return "磁盘拒绝写入更多数据：它可能已满、已变为只读，或者无法存放这么大的文件。";
  switch (os::ClassifyError(result.error)) {
    case os::ErrorKind::DiskFull: return "磁盘空间不足。";
    case os::ErrorKind::AccessDenied: return "文件夹或磁盘是只读的，或者没有访问权限。";
    case os::ErrorKind::InUse: return InUse(seen);
    case os::ErrorKind::NotFound:
      if (AtSource(result)) return job == Job::Backup ? DatabaseMissing(appPath) : kChosenFileMissing;
      return "文件夹或文件不存在。";
    case os::ErrorKind::NameTooLong: return "路径太长。";
    case os::ErrorKind::InvalidName: return kInvalidName;
    case os::ErrorKind::NotRegularFile: break;
    case os::ErrorKind::Aborted: break;
    case os::ErrorKind::Other: break;
  }
  return os::SystemErrorMessage(result.error);
}

std::string CancelledText(Job job) {
  return job == Job::Backup ? "数据库备份已取消。\n\n备份文件夹中原有的文件保持原样，没有任何改变。"
                            : "数据库还原已取消。\n\n程序所在文件夹中的数据库保持原样，没有任何改变。";
}

std::string ResultText(const os::CopyResult& result, Job job, const std::string& appPath, const std::string& success,
                       const std::string& failure, const Seen& seen) {
  // The user asked for it: nothing failed, and nothing changed.
  if (!result && !result.replaced && result.refusal == os::Refusal::Cancelled) return CancelledText(job);
  // Past the rename the destination is the new file: not a failed copy.
  const bool inPlace = result || result.replaced;
  std::string text = inPlace ? success : failure;
  if (inPlace && job == Job::Restore && !seen.databaseWasThere) text = FailureText(text, MadeDatabase(appPath));
  if (inPlace && job == Job::Restore && !seen.keptName.empty()) {
    text = FailureText(text, KeptLine({seen.keptFolder, seen.keptName}, seen.keptInTrash));
  }
  return result ? text : FailureText(text, FailureReason(result, job, appPath, seen));
}

std::string FailureText(const std::string& firstLine, const std::string& reason) {
  return reason.empty() ? firstLine : firstLine + "\n\n" + reason;
}

}  // namespace backup
