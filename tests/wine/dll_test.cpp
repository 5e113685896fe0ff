// DLLs planted beside the program under system DLLs' names are never loaded.
// Each planted file is the marker DLL, which leaves NAME.loaded beside itself
// when loaded.
//
// A native-first override gives Windows' search order under Wine: the
// program's folder before the system's, except for the KnownDLLs. Wine
// ignores the load configuration's DependentLoadFlags, and its own modules
// load a planted uxtheme.dll and msimg32.dll (and, through its user32,
// version.dll) before main whatever the program does. Its folder chooser and
// file-open dialog load no DLL of their own when they open. So the markers
// here are the two faults that show under Wine:
// - bcrypt.dll: an import outside the KnownDLLs is taken from beside the
//   program at start;
// - dwmapi.dll: a system DLL outside the KnownDLLs that nothing loads here
//   on its own. The program is made to load it by name while it runs, in its
//   own process through a remote thread, as a dialog or a shell extension
//   loading a DLL by name would; only SetDefaultDllDirectories keeps that
//   load to the system's folder.
#include <gtest/gtest.h>

#include "driver/win.h"
#include "program_test.h"
// After windows.h, which driver/win.h includes.
#include <tlhelp32.h>

namespace drv {
namespace {

constexpr wchar_t kImported[] = L"bcrypt.dll";
constexpr wchar_t kLoadedByName[] = L"dwmapi.dll";
const std::vector<std::wstring> kPlanted{kImported, kLoadedByName};

fs::path SystemFolder() {
  wchar_t folder[MAX_PATH] = {};
  GetSystemDirectoryW(folder, MAX_PATH);
  return folder;
}

// Native first for the planted names, for programs named dbbackup.exe, until
// it goes: Wine reads a program's overrides when it starts.
class NativeFirst {
 public:
  explicit NativeFirst(const std::vector<std::wstring>& dlls) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key_, nullptr) !=
        ERROR_SUCCESS) {
      throw std::runtime_error("cannot create the overrides key");
    }
    for (const auto& dll : dlls) {
      const std::wstring name = dll.substr(0, dll.size() - 4);
      const wchar_t order[] = L"native,builtin";
      RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order);
    }
  }
  ~NativeFirst() {
    RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, kKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, kAppKey);  // when nothing else is in it
  }
  NativeFirst(const NativeFirst&) = delete;
  NativeFirst& operator=(const NativeFirst&) = delete;

 private:
  static constexpr wchar_t kAppKey[] = L"Software\\Wine\\AppDefaults\\dbbackup.exe";
  static constexpr wchar_t kKey[] = L"Software\\Wine\\AppDefaults\\dbbackup.exe\\DllOverrides";
  HKEY key_ = nullptr;
};

class Dll : public testing::Test {
 protected:
  void SetUp() override {
    root_ = FreshFolder(L"Dll");
    programDir_ = root_ / L"程序 目录";
    fs::create_directories(programDir_);
    exe_ = programDir_ / L"dbbackup.exe";
    fs::copy_file(ProgramFromEnvironment("DBBACKUP_EXE"), exe_);
    WriteFileBytes(programDir_ / L"Table1.mdb", RandomBytes(1, 10'007));
    const fs::path marker = ProgramFromEnvironment("MARKER_DLL");
    for (const auto& dll : kPlanted) fs::copy_file(marker, programDir_ / dll);
  }
  // The planted DLLs that were loaded.
  std::vector<std::wstring> Loaded() const {
    std::vector<std::wstring> found;
    for (const auto& dll : kPlanted) {
      if (fs::exists(programDir_ / (dll + L".loaded"))) found.push_back(dll);
    }
    return found;
  }
  // Clicks the speed button, lets the dialog fill itself in, cancels it.
  void OpenAndCancel(const Child& child, HWND main, const Place& button) {
    PostClick(main, CentreOf(button));
    const HWND dialog = WaitForOtherWindow(child.Pid(), {main});
    ASSERT_NE(dialog, nullptr) << "no dialog came up";
    WaitForIdle(child);
    WaitForIdle(child);
    const HWND cancel = GetDlgItem(dialog, IDCANCEL);
    ASSERT_NE(cancel, nullptr);
    PostMessageW(cancel, BM_CLICK, 0, 0);
    ASSERT_TRUE(WaitForGone(dialog)) << "the dialog did not close on Cancel";
  }
  // LoadLibraryW(name) inside the program, through a remote thread: kernel32
  // lies at the same address in every process. True once the thread ended.
  bool LoadInProgram(const Child& child, const std::wstring& name) {
    const std::size_t bytes = (name.size() + 1) * sizeof(wchar_t);
    RemoteMemory remote(child.Process(), bytes);
    if (!remote || !remote.Write(name.c_str(), bytes)) return false;
    const auto load = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "LoadLibraryW")));
    const HANDLE thread = CreateRemoteThread(child.Process(), nullptr, 0, load, remote.Address(), 0, nullptr);
    if (!thread) return false;
    const bool ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
  }
  // The file of the program's module of that name; empty when none is loaded.
  static fs::path ModuleFile(const Child& child, const std::wstring& name) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, child.Pid());
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    fs::path found;
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Module32FirstW(snapshot, &entry); more; more = Module32NextW(snapshot, &entry)) {
      if (_wcsicmp(entry.szModule, name.c_str()) == 0) found = entry.szExePath;
    }
    CloseHandle(snapshot);
    return found;
  }

  fs::path root_, programDir_, exe_;
};

// The marker shows a load: loaded by its full path, it leaves its mark.
TEST_F(Dll, MarkerLeavesItsMarkWhenLoaded) {
  const HMODULE module = LoadLibraryW((programDir_ / kLoadedByName).c_str());
  ASSERT_NE(module, nullptr) << "cannot load the marker: error " << GetLastError();
  FreeLibrary(module);
  EXPECT_EQ(Loaded(), std::vector<std::wstring>{kLoadedByName});
}

TEST_F(Dll, PlantedBesideTheProgramNoneIsLoaded) {
  const NativeFirst overrides(kPlanted);
  Child child(exe_, root_);
  const HWND main = WaitForWindow(child.Pid(), L"TForm", L"Form1");
  ASSERT_NE(main, nullptr) << "no main window";
  WaitForInputIdle(child.Process(), 10000);
  {
    SCOPED_TRACE("the folder chooser");
    ASSERT_NO_FATAL_FAILURE(OpenAndCancel(child, main, kSpeedButton1));
  }
  {
    SCOPED_TRACE("the file-open dialog");
    ASSERT_NO_FATAL_FAILURE(OpenAndCancel(child, main, kSpeedButton2));
  }
  ASSERT_TRUE(LoadInProgram(child, kLoadedByName)) << "no remote thread";
  const fs::path loaded = ModuleFile(child, kLoadedByName);
  EXPECT_EQ(_wcsicmp(loaded.parent_path().c_str(), SystemFolder().c_str()), 0)
      << Utf8(kLoadedByName) << " came from \"" << Utf8(loaded.wstring()) << "\", not the system's folder";
  PostMessageW(main, WM_CLOSE, 0, 0);
  const auto code = child.WaitForExit();
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_EQ(*code, 0u);
  EXPECT_EQ(Loaded(), std::vector<std::wstring>{}) << "planted DLLs that the program loaded";
}

}  // namespace
}  // namespace drv
