#include "backup/failure_reason.h"

namespace backup {
namespace {

constexpr const char* kNotRegularFile = "所选的不是普通文件。";
constexpr const char* kInUse = "请先关闭正在使用数据库的程序，然后重试。";

}  // namespace

std::string FailureReason(const os::CopyResult& result) {
  if (result.replaced) {
    const std::string cause = result.error ? os::SystemErrorMessage(result.error) : std::string();
    return "新文件已就位，但未能确认它已完整写入磁盘。" + cause;
  }
  switch (result.refusal) {
    case os::Refusal::NotRegularFile: return kNotRegularFile;
    case os::Refusal::SameFile: return "源文件和目标文件是同一个文件。";
    case os::Refusal::SourceChanged: return "复制期间数据库被其他程序修改，请稍后重试。";
    case os::Refusal::Cancelled: return "复制已取消。";
    case os::Refusal::InUse: return kInUse;
    case os::Refusal::ReadBackMismatch: return "写入的数据读回时不一致，磁盘可能有问题。";
    case os::Refusal::ReadOnly: return "要替换的旧文件是只读的。请先在它的属性中取消“只读”，然后重试。";
    case os::Refusal::None: break;
  }
  if (result.error == 0) return {};
  switch (os::ClassifyError(result.error)) {
    case os::ErrorKind::DiskFull: return "磁盘空间不足。";
    case os::ErrorKind::AccessDenied: return "文件夹或磁盘是只读的，或者没有访问权限。";
    case os::ErrorKind::InUse: return kInUse;
    case os::ErrorKind::NotFound: return "文件夹或文件不存在。";
    case os::ErrorKind::NameTooLong: return "路径太长。";
    case os::ErrorKind::NotRegularFile: return kNotRegularFile;
    case os::ErrorKind::Aborted: break;
    case os::ErrorKind::Other: break;
  }
  return os::SystemErrorMessage(result.error);
}

std::string ResultText(const os::CopyResult& result, const std::string& success, const std::string& failure) {
  if (result) return success;
  // Past the rename the destination is the new file: not a failed copy.
  return FailureText(result.replaced ? success : failure, FailureReason(result));
}

std::string FailureText(const std::string& firstLine, const std::string& reason) {
  return reason.empty() ? firstLine : firstLine + "\n\n" + reason;
}

}  // namespace backup
