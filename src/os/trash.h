#pragma once

#include <string>

#include "os/os.h"

namespace os {

// Moves the file at path into the user's Recycle Bin (Windows: the shell's
// recycle, silent: no confirmation, no progress, no error box of the shell's
// own) or the freedesktop Trash (Linux), with its folder as its original
// folder and its own name. True when it went there; false where the volume
// has no bin or Trash or the move failed: the file is then still at path,
// untouched.
bool MoveToTrash(const std::string& path, const FaultHook& fault = {});

}  // namespace os
