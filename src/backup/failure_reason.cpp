#include "backup/failure_reason.h"

namespace backup {
namespace {

constexpr const char* kNotRegularFile = "所选的不是普通文件。";

}  // namespace

std::string FailureReason(const os::CopyResult& result) {
  switch (result.refusal) {
    case os::Refusal::NotRegularFile: return kNotRegularFile;
    case os::Refusal::SameFile: return "源文件和目标文件是同一个文件。";
    case os::Refusal::SourceChanged: return "复制期间数据库被其他程序修改，请稍后重试。";
    case os::Refusal::Cancelled: return "复制已取消。";
    case os::Refusal::None: break;
  }
  if (result.error == 0) return {};
  switch (os::ClassifyError(result.error)) {
    case os::ErrorKind::DiskFull: return "磁盘空间不足。";
    case os::ErrorKind::AccessDenied: return "文件夹或磁盘是只读的，或者没有访问权限。";
    case os::ErrorKind::InUse: return "请先关闭正在使用数据库的程序，然后重试。";
    case os::ErrorKind::NotFound: return "文件夹或文件不存在。";
    case os::ErrorKind::NameTooLong: return "路径太长。";
    case os::ErrorKind::NotRegularFile: return kNotRegularFile;
    case os::ErrorKind::Other: break;
  }
  return os::SystemErrorMessage(result.error);
}

std::string FailureText(const std::string& firstLine, const std::string& reason) {
  return reason.empty() ? firstLine : firstLine + "\n\n" + reason;
}

}  // namespace backup
