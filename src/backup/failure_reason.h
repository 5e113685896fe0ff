#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "os/folders.h"
#include "os/os.h"

namespace backup {

// Which copy failed: a source or a destination that is not what it must be
// is named as the user knows it, the database beside the program (in
// appPath) or the file they chose.
enum class Job { Backup, Restore };

// What the backup layer learnt beside the copy, for its words: before a
// restore, whether the program's folder held a database; after a backup
// that failed, the folder as the user gave it and what of it is missing.
// After a restore that replaced the database: where the old one is kept,
// its folder and name, and whether it went into the Recycle Bin.
struct Seen {
  bool databaseWasThere = true;
  std::string folder;
  os::Missing missing;
  // After a copy refused as in use: the programs seen holding its files.
  std::vector<std::string> holders;
  std::string keptFolder, keptName;
  bool keptInTrash = false;
};

// An amount of bytes as the user reads it: "3.2 MB". `round` makes a need
// never look smaller, nor the free space larger, than it is.
std::string Amount(std::uint64_t bytes, double (*round)(double) = std::round);

// Before a restore asks: why the chosen file cannot replace the database,
// in the words its copy would fail with (not there, a folder, the database
// itself, or what the system said when it looked); empty when it can.
std::string SourceRefusal(const os::FileFacts& chosen, const os::FileFacts& database, const std::string& appPath);

// One sentence for the user on why a copy failed: a folder that is not
// there, named; the engine's refusal, or the kind of the system's error, or
// else the system's own message.
std::string FailureReason(const os::CopyResult& result, Job job, const std::string& appPath, const Seen& seen = {});

// The result box's text: the success line, or the failure line with its
// reason; a copy that is in place but not confirmed on disk is no failure.
// A restore that made the database where there was none says so below its
// success line; one that replaced it, where the old one now is.
std::string ResultText(const os::CopyResult& result, Job job, const std::string& appPath, const std::string& success,
                       const std::string& failure, const Seen& seen = {});

// The box of a copy the user cancelled: what was stopped, and that the
// older file is as it was.
std::string CancelledText(Job job);

// The restore's sentence when the program's folder had no database before it.
std::string MadeDatabase(const std::string& appPath);

// The failure box's text: the first line as it always was, then, after an
// empty line, the reason when there is one.
std::string FailureText(const std::string& firstLine, const std::string& reason);

}  // namespace backup
