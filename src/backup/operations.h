#pragma once

#include <optional>
#include <string>

#include "app/app_path.h"
#include "backup/user_interface.h"
#include "os/os.h"

namespace backup {

// The path a box's text names: the text without the white space (spaces,
// tabs, line breaks) before and after it. On Windows, where no file name
// holds a '"', one pair of quotes around it goes too, as the system's "copy
// as path" puts them there; what lies inside the quotes is the path as it is.
// A text of blanks alone names no path and is no empty box either: it is
// left as it is, for the caller to tell apart from "".
std::string UnquotedPath(const std::string& text, app::PathStyle style = app::kNativePathStyle);

// The chooser of the backup row: the new text for the folder box, or nothing
// when the user cancelled. A chosen folder always ends in a separator.
std::optional<std::string> ChooseBackupFolder(UserInterface& ui, app::PathStyle style = app::kNativePathStyle);

// Copies appPath + Table1.mdb into the folder named by folderText and tells
// the user how it went. `fault` reaches the copy engine, for tests.
void BackUp(UserInterface& ui, const std::string& appPath, const std::string& folderText,
            const os::FaultHook& fault = {}, app::PathStyle style = app::kNativePathStyle);

// The file-open dialog of the restore row, opened on lastPick. On OK returns
// the chosen path and lastPick becomes it; on Cancel nothing changes.
std::optional<std::string> ChooseRestoreFile(UserInterface& ui, std::string& lastPick);

// Refuses at once a file named by shownFile that is not there, a folder or
// the database itself; else asks, naming both files, then copies it over
// appPath + Table1.mdb, keeps the database it replaced (in the Recycle Bin,
// or beside it) and tells the user how it went and where that one is.
void Restore(UserInterface& ui, const std::string& appPath, const std::string& shownFile,
             const os::FaultHook& fault = {}, app::PathStyle style = app::kNativePathStyle);

}  // namespace backup
