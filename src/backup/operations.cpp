#include "backup/operations.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <system_error>

#include "backup/failure_reason.h"
#include "backup/path_text.h"
#include "backup/restore_question.h"
#include "os/folders.h"
#include "os/holders.h"
#include "os/os.h"
#include "os/trash.h"

namespace backup {
namespace {

constexpr const char* kBlanks = " \t\r\n\v\f";

bool IsBlank(const std::string& text) { return text.find_first_not_of(kBlanks) == std::string::npos; }

// Both separators are accepted at the end on Windows, where the system takes
// either.
bool EndsInAnySeparator(const std::string& folder, app::PathStyle style) {
  return app::EndsInSeparator(folder, style) ||
         (style == app::PathStyle::Windows && !folder.empty() && folder.back() == '/');
}

// The copy, off the interface thread with its progress shown. An error
// escaping the engine (a buffer that could not be allocated) is a failure
// like any other; nothing goes further. So is a job that could not be
// started at all: the system's reason is told. `afterward` looks at what
// the copy left, still beside the window: a network may take long to answer.
os::CopyResult Copy(UserInterface& ui, const std::string& caption, const std::string& text, const std::string& from,
                    const std::string& to, const os::FaultHook& fault, os::Destination kind,
                    const std::string& keepAs = {},
                    const std::function<void(const os::CopyResult&)>& afterward = {}) {
  os::CopyResult result;
  try {
    ui.RunWithProgress(caption, text, [&](const os::Progress& progress) {
      // The last report, to ask again afterwards without moving the bar.
      std::uint64_t done = 0, total = 0;
      os::CopyPhase phase = os::CopyPhase::Writing;
      const os::Progress reported = [&](std::uint64_t d, std::uint64_t t, os::CopyPhase p) {
        done = d;
        total = t;
        phase = p;
        return progress(d, t, p);
      };
      try {
        result = os::CopyFileReplacing(from, to, fault, reported, kind, keepAs);
      } catch (...) {
        result = os::CopyResult{};
      }
      // 取消 also breaks off a call that hangs (a share gone away): what
      // that call then says is the cancel.
      if (!result && !result.replaced && result.refusal == os::Refusal::None &&
          os::ClassifyError(result.error) == os::ErrorKind::Aborted && !progress(done, total, phase)) {
        result.refusal = os::Refusal::Cancelled;
      }
      if (afterward) afterward(result);
    });
  } catch (const std::system_error& e) {
    // A copy that got as far as its rename is told as what it is.
    if (!result.ok && !result.replaced) {
      result = os::CopyResult{};
      result.error = e.code().value();
    }
  }
  return result;
}

// A copy refused because another program holds one of its files.
bool InUse(const os::CopyResult& result) {
  if (result || result.replaced) return false;
  if (result.refusal != os::Refusal::None) return result.refusal == os::Refusal::InUse;
  return result.error != 0 && os::ClassifyError(result.error) == os::ErrorKind::InUse;
}

// Who holds them, for the box to name.
std::vector<std::string> Holders(const std::vector<std::string>& files) {
  std::vector<std::string> names;
  for (const std::string& file : files) {
    for (const std::string& name : os::ProgramsHolding(file)) {
      if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
  }
  return names;
}

// The kept database into the bin; nothing that goes wrong there, not even
// memory that ran out, tells the restore as failed: it stays beside.
bool MovedToTrash(const std::string& kept, const os::FaultHook& fault) {
  try {
    return os::MoveToTrash(kept, fault);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

std::string UnquotedPath(const std::string& text, app::PathStyle style) {
  // A path copied from a document or a chat often brings a space or a line
  // break along.
  const std::size_t first = text.find_first_not_of(kBlanks), last = text.find_last_not_of(kBlanks);
  // Blanks alone name no path, nor are they an empty box: left as they are.
  if (first == std::string::npos) return text;
  const std::string path = text.substr(first, last - first + 1);
  if (style != app::PathStyle::Windows || path.size() < 2 || path.front() != '"' || path.back() != '"') return path;
  return path.substr(1, path.size() - 2);
}

std::optional<std::string> ChooseBackupFolder(UserInterface& ui, app::PathStyle style) {
  std::string folder;
  if (!ui.SelectDirectory("选择保存的路径", folder)) return std::nullopt;
  if (!app::EndsInSeparator(folder, style)) folder += app::Separator(style);
  return folder;
}

void BackUp(UserInterface& ui, const std::string& appPath, const std::string& folderText,
            const os::FaultHook& fault, app::PathStyle style) {
  const std::string folder = PathFromText(folderText, style);
  if (IsBlank(folder)) {
    ui.ShowMessage("请选择数据库文件存放路径！");
    return;
  }
  std::string destination = folder;
  if (!EndsInAnySeparator(destination, style)) destination += app::Separator(style);
  destination += DatabaseFileName;

  Seen seen;
  // Asked beside the window, before the box: a copy that could not reach its
  // folder is told what of it is missing, one refused as in use who holds it.
  const auto lookAround = [&](const os::CopyResult& r) {
    if (!r && !r.replaced && r.refusal == os::Refusal::None && r.error != 0 && r.step != os::CopyStep::OpenSource) {
      seen.folder = folder;
      seen.missing = os::WhatIsMissing(folder);
    }
    if (InUse(r)) seen.holders = Holders({appPath + DatabaseFileName, destination});
  };
  const os::CopyResult result = Copy(ui, "备份数据", "正在备份数据库……", appPath + DatabaseFileName, destination,
                                     fault, os::Destination::Backup, {}, lookAround);
  ui.MainWindowMessageBox(ResultText(result, Job::Backup, appPath, "数据库备份成功！", "数据库备份失败！", seen),
                          "备份数据", kOk | kIconInformation);
}

std::optional<std::string> ChooseRestoreFile(UserInterface& ui, std::string& lastPick) {
  std::string fileName = lastPick;
  if (!ui.OpenFile(fileName)) return std::nullopt;
  lastPick = fileName;
  return fileName;
}

void Restore(UserInterface& ui, const std::string& appPath, const std::string& shownFile,
             const os::FaultHook& fault, app::PathStyle style) {
  const std::string source = PathFromText(shownFile, style);
  if (source.empty()) {
    ui.ShowMessage("请选择档案文件！");
    return;
  }
  // What can be told before asking is told at once: a file that is not
  // there, a folder, the database itself. Blanks alone name no such file.
  const std::string database = appPath + DatabaseFileName;
  os::FileFacts chosen = os::FactsOf(source);
  if (IsBlank(source) && chosen.kind != os::FileFacts::Kind::Unknown) chosen.kind = os::FileFacts::Kind::Missing;
  const os::FileFacts current = os::FactsOf(database);
  const std::string refusal = SourceRefusal(chosen, current, appPath);
  if (!refusal.empty()) {
    ui.MainWindowMessageBox(FailureText("数据库还原失败！", refusal), "还原数据", kOk | kIconInformation);
    return;
  }
  const std::string question = RestoreQuestion(source, chosen, database, os::Exists(database), current, style);
  // Anything but a Yes, a box that could not be shown included, copies nothing.
  if (ui.ApplicationMessageBox(question, "提示框", kYesNo | kIconQuestion) != kIdYes) return;
  // Looked at again just before the copy: a restore into a folder without a
  // database (a lost one brought back, or the program started elsewhere)
  // says so. The engine checks the source once more: what changed since the
  // question fails as it always did.
  Seen seen;
  seen.databaseWasThere = os::Exists(database);
  const auto lookAround = [&](const os::CopyResult& r) {
    if (InUse(r)) seen.holders = Holders({database, source});
  };
  const os::CopyResult result = Copy(ui, "还原数据", "正在还原数据库……", source, database, fault,
                                     os::Destination::Live, KeptName(os::Now()), lookAround);
  // The database it replaced, kept whole, goes into the Recycle Bin once the
  // restore is sure; where the bin does not take it, it stays beside.
  if (!result.kept.empty()) {
    const PlaceOf kept = SplitPath(result.kept, style);
    seen.keptFolder = kept.folder;
    seen.keptName = kept.name;
    seen.keptInTrash = result.ok && MovedToTrash(result.kept, fault);
  }
  ui.MainWindowMessageBox(ResultText(result, Job::Restore, appPath, "数据库还原成功！", "数据库还原失败！", seen),
                          "还原数据", kOk | kIconInformation);
}

}  // namespace backup
