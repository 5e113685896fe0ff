#include "os/trash.h"

namespace os {

bool MoveToTrash(const std::string&, const FaultHook&) { return false; }

}  // namespace os
