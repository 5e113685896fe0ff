#pragma once

// What the driver tests need to start a program and work its windows from
// another process: files, the child process, windows, input, screen pixels.
// Every wait is bounded; nothing here can hang a test.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace drv {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

// A program path from the environment (set by CTest), as Windows sees it:
// Unix paths go through drive Z:, which the prefix maps to /.
fs::path ProgramFromEnvironment(const char* variable);

// What the screen shows in `area`, top row first, 0x00RRGGBB a pixel; empty
// when it cannot be read.
std::vector<std::uint32_t> ScreenPixels(const RECT& area);
// What the screen shows in `area`, into SHOT_DIR/<name>.bmp (32 bits) for
// the docs or to be looked at; false when SHOT_DIR is not set or it could not
// be saved.
bool SaveScreenArea(const RECT& area, const std::wstring& name);

// A fresh, empty folder for one test in the prefix's temporary folder.
fs::path FreshFolder(const std::wstring& name);
// Deterministic "random" contents: the same seed gives the same bytes.
Bytes RandomBytes(std::uint32_t seed, std::size_t size);
Bytes ReadFileBytes(const fs::path& path);  // empty when missing
void WriteFileBytes(const fs::path& path, const Bytes& bytes);
// The names of a folder's entries, sorted.
std::vector<std::wstring> FolderEntries(const fs::path& folder);

// How long a wait for what must come gives it: long, since a busy machine
// can hold a Wine program for seconds; only a fault waits it out.
inline constexpr std::chrono::milliseconds kPatience = 30s;

// Polls until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);
// The same, dispatching this thread's messages meanwhile: an out-of-context
// event hook and a COM apartment are served through them.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kPatience);

// A program started for a test; killed when it goes if still running.
class Child {
 public:
  Child(const fs::path& exe, const fs::path& currentFolder);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  DWORD Pid() const { return info_.dwProcessId; }
  HANDLE Process() const { return info_.hProcess; }
  bool Running() const;
  // The exit code once it has ended within the timeout.
  std::optional<DWORD> WaitForExit(std::chrono::milliseconds timeout = kPatience) const;
  void Kill();

 private:
  PROCESS_INFORMATION info_{};
};

// ---- Windows of another process -------------------------------------------

std::wstring ClassOf(HWND hwnd);
std::wstring TextOf(HWND hwnd);  // WM_GETTEXT, bounded
bool SetText(HWND hwnd, const std::wstring& text);  // WM_SETTEXT, bounded
LONG_PTR StyleOf(HWND hwnd);
std::vector<HWND> VisibleTopLevelWindows(DWORD pid);
std::vector<HWND> Children(HWND parent);  // all descendants, in Z order
// The visible top-level window of the process with that class and caption.
HWND WaitForWindow(DWORD pid, const std::wstring& cls, const std::wstring& caption,
                   std::chrono::milliseconds timeout = kPatience);
// A visible top-level window of the process other than the given ones.
HWND WaitForOtherWindow(DWORD pid, const std::vector<HWND>& known, std::chrono::milliseconds timeout = kPatience);
bool WaitForGone(HWND hwnd, std::chrono::milliseconds timeout = kPatience);
// The rectangle of a child in its parent's client coordinates.
RECT RectInParent(HWND child);
HWND FocusOf(HWND window);  // the focus of the window's thread
// Sends a message with a time limit; nullopt when the window did not answer.
std::optional<LRESULT> Send(HWND hwnd, UINT msg, WPARAM wp = 0, LPARAM lp = 0);

// ---- Input ----------------------------------------------------------------

bool BringToFront(HWND hwnd);
// SendInput, to the foreground; modifier VK_SHIFT, VK_MENU or 0.
void PressKey(WORD vk, WORD modifier = 0);
// Key strokes in one SendInput, to the foreground.
struct KeyStroke {
  WORD vk;
  bool up;
};
void SendKeys(const std::vector<KeyStroke>& strokes);
// A held key: its press, the given number of auto-repeats, its release.
void HoldKey(WORD vk, int repeats);
// A left click at client coordinates, posted: the handler may open a modal box.
void PostClick(HWND hwnd, POINT client);
void PostButtonDown(HWND hwnd, POINT client);
void PostButtonUp(HWND hwnd, POINT client);
// The waits above work on what the program has done so far; this lets it
// catch up with messages already posted to it.
void WaitForIdle(const Child& child);

// ---- Message boxes and dialogs --------------------------------------------

enum class StandardIcon { None, Information, Question, Warning, Error, Unknown };
const char* IconName(StandardIcon icon);

struct Box {
  HWND hwnd = nullptr;
  std::wstring cls, caption, text;
  std::vector<HWND> buttons;  // visible push buttons, in Z order
  std::vector<HWND> icons;    // visible icon statics
  HWND owner = nullptr;
  RECT rect{};
};
Box ReadBox(HWND hwnd);
HWND ButtonWithId(const Box& box, int id);
// The standard icon the icon control shows, from its pixels on the screen.
StandardIcon IconShown(HWND iconControl);

// ---- The program's memory -------------------------------------------------

// The error mode the process runs with, as GetErrorMode answers inside it:
// the call is made there, on a thread of its own. None when it could not be
// asked.
std::optional<UINT> ErrorModeOf(HANDLE process);

// Memory in the other process, for messages that carry pointers; freed when
// it goes.
class RemoteMemory {
 public:
  RemoteMemory(HANDLE process, std::size_t size);
  ~RemoteMemory();
  RemoteMemory(const RemoteMemory&) = delete;
  RemoteMemory& operator=(const RemoteMemory&) = delete;
  explicit operator bool() const { return address_ != nullptr; }
  void* Address(std::size_t offset = 0) const { return static_cast<char*>(address_) + offset; }
  bool Write(const void* data, std::size_t size, std::size_t offset = 0);
  bool Read(void* data, std::size_t size, std::size_t offset = 0) const;

 private:
  HANDLE process_;
  void* address_ = nullptr;
};

}  // namespace drv
