#pragma once

#include <string>

#include "os/os.h"

namespace backup {

// Which copy failed: a source or a destination that is not what it must be
// is named as the user knows it, the database beside the program (in
// appPath) or the file they chose.
enum class Job { Backup, Restore };

// One sentence for the user on why a copy failed: the engine's refusal, or
// the kind of the system's error, or else the system's own message.
std::string FailureReason(const os::CopyResult& result, Job job, const std::string& appPath);

// The result box's text: the success line, or the failure line with its
// reason; a copy that is in place but not confirmed on disk is no failure.
std::string ResultText(const os::CopyResult& result, Job job, const std::string& appPath, const std::string& success,
                       const std::string& failure);

// The failure box's text: the first line as it always was, then, after an
// empty line, the reason when there is one.
std::string FailureText(const std::string& firstLine, const std::string& reason);

}  // namespace backup
