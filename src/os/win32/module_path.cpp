#include <windows.h>

#include <string>

#include "os/os.h"
#include "os/win32/text.h"

namespace os {

std::string ModulePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return Narrow(buffer.substr(0, n));
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace os
