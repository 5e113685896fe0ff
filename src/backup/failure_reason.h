#pragma once

#include <string>

#include "os/os.h"

namespace backup {

// One sentence for the user on why a copy failed: the engine's refusal, or
// the kind of the system's error, or else the system's own message.
std::string FailureReason(const os::CopyResult& result);

// The failure box's text: the first line as it always was, then, after an
// empty line, the reason when there is one.
std::string FailureText(const std::string& firstLine, const std::string& reason);

}  // namespace backup
