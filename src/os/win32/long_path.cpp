#include "os/win32/long_path.h"

#include <windows.h>

namespace os {
namespace {

// What the copy adds to a destination's name for its temporary: ".<16 hex>.tmp".
constexpr std::size_t kTempSuffix = 21;

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

std::wstring SystemPath(const std::wstring& path) {
  if (path.empty() || StartsWith(path, L"\\\\?\\") || StartsWith(path, L"\\\\.\\")) return path;
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (n == 0) return path;  // the calls that take it will say what is wrong with it
    if (n < full.size()) {
      full.resize(n);
      break;
    }
    full.resize(n);
  }
  if (full.size() + kTempSuffix < MAX_PATH) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

}  // namespace os
