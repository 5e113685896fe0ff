#pragma once

#include <string>

namespace os {

// The form in which a path is handed to the system: the full path (".." and
// "/" resolved as the system resolves them), with the \\?\ or \\?\UNC\ prefix
// once the path, or a temporary file's name beside it, would reach MAX_PATH.
// A path already in the system's device form (\\?\, \\.\) is left as it is.
std::wstring SystemPath(const std::wstring& path);

}  // namespace os
