#pragma once

#include <string>

#include "app/app_path.h"
#include "os/folders.h"

// What a restore tells before it asks and after it succeeded: which file
// replaces which, and where the database it replaced is kept.
namespace backup {

// A path as the user reads it: the file's name and the folder it lies in
// (a root keeps its separator; a bare name lies in the current folder).
struct PlaceOf {
  std::string folder, name;
};
PlaceOf SplitPath(const std::string& path, app::PathStyle style = app::kNativePathStyle);

// The name under which a restore keeps the database it replaces, from the
// local time of the restore: "Table1（还原前 2026-12-18 10.22.05）.mdb".
std::string KeptName(const os::LocalTime& at);

// A moment as the question gives it: "2026-12-18 10:22".
std::string MinuteText(const os::LocalTime& at);

// The question before a restore from `source` (a file: it was looked at)
// into `database`, which `databaseThere` says is there: the files named with
// their folders, sizes and last changes, a warning for an older or an empty
// file, what is made or kept. The first line is the question itself.
std::string RestoreQuestion(const std::string& source, const os::FileFacts& chosen, const std::string& database,
                            bool databaseThere, const os::FileFacts& current,
                            app::PathStyle style = app::kNativePathStyle);

// Below the success line: where the database the restore replaced now is.
std::string KeptLine(const PlaceOf& kept, bool inTrash);

}  // namespace backup
