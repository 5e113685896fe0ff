// Another program holding a file, for the copy engine's tests on Windows.
//
//   file_holder write FILE      open for reading and writing, sharing both
//   file_holder share-all FILE  open for reading and writing, sharing everything
//   file_holder read FILE       open for reading, sharing everything
//   file_holder map FILE        mapped writable, a page dirtied, and then only
//                               the view kept (file and mapping handles closed)
//
// Says "ready" (or "failed N" with the system's error) and then holds the
// file until it is ended, or, given MS after FILE, for that many
// milliseconds, as a scanner or the indexer does, and then lets go.
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

void Say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD wrote = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

int Failed() {
  Say("failed " + std::to_string(GetLastError()));
  return 1;
}

HANDLE Open(const wchar_t* file, DWORD access, DWORD share) {
  return CreateFileW(file, access, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main() {
  int argc = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc != 3 && argc != 4) return 2;
  const std::wstring mode = argv[1];
  const wchar_t* file = argv[2];
  constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE h = INVALID_HANDLE_VALUE;
  void* view = nullptr;
  if (mode == L"write") h = Open(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (mode == L"share-all") h = Open(file, GENERIC_READ | GENERIC_WRITE, kAll);
  if (mode == L"read") h = Open(file, GENERIC_READ, kAll);
  if (mode == L"map") {
    const HANDLE f = Open(file, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    if (f == INVALID_HANDLE_VALUE) return Failed();
    const HANDLE mapping = CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    view = mapping ? MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0) : nullptr;
    if (!view) return Failed();
    volatile char* page = static_cast<char*>(view);
    page[0] = page[0];  // dirty, unchanged
    CloseHandle(mapping);
    CloseHandle(f);  // only the view holds the file now
  } else if (h == INVALID_HANDLE_VALUE) {
    return Failed();
  }
  Say("ready");
  if (argc == 3) Sleep(INFINITE);
  Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  // Let go now, not as the process ends: on a slow machine its end can
  // take longer than the hold itself.
  if (view) UnmapViewOfFile(view);
  if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  return 0;
}
