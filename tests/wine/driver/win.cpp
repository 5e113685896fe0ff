/*
 * Helpers a Wine test driver uses to start the program under test, find and read its windows, give
 * it input and look at what it shows. A Child starts the process, and the Wait helpers poll with
 * WaitUntil for that process's visible top-level windows, reading their class and text through
 * Send, which never waits longer than kPatience. Input goes in as posted mouse messages or as
 * SendInput keystrokes, and ScreenPixels and Render capture 0x00RRGGBB pixels so that pictures and
 * icons can be compared. RemoteMemory and ErrorModeOf reach into the child's own address space:
 * memory to pass pointers in messages, and a call run there on a remote thread.
 */
#include "driver/win.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace drv {
namespace {

// Send's timeout in milliseconds, taken from kPatience's count; ErrorModeOf waits the same count.
constexpr UINT kSendTimeoutMs = static_cast<UINT>(kPatience.count());

// A variable that is unset, or that cannot be read, gives an empty string.
std::wstring Environment(const wchar_t* name) {
  // With no buffer, the call returns the length the value needs, including its terminating null.
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  // The second call returns the length without the null, so the resize drops the trailing L'\0'.
  value.resize(GetEnvironmentVariableW(name, value.data(), size));
  return value;
}

// Closes the handle when it goes out of scope; null and INVALID_HANDLE_VALUE are both left alone,
// since CreateFileW and snapshots fail with the latter and CreateRemoteThread fails with null.
struct Handle {
  HANDLE h;
  ~Handle() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

void Pause(std::chrono::milliseconds ms) { ::Sleep(static_cast<DWORD>(ms.count())); }

}  // namespace

std::wstring Widen(std::string_view utf8) {
  if (utf8.empty()) return {};
  // The first call only measures the UTF-16 length; the second converts into a buffer of exactly
  // that size. The empty check above matters because a zero-length input makes the call fail.
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Narrow(std::wstring_view wide) {
  if (wide.empty()) return {};
  // Sizes the UTF-8 result the same way, in two passes, as Widen does.
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

fs::path ProgramFromEnvironment(const char* variable) {
  std::wstring value = Environment(Widen(variable).c_str());
  if (value.empty()) throw std::runtime_error(std::string(variable) + " is not set");
  // A Unix path, as a build under Wine may give one, is turned into the Z: drive's form:
  // "/build/bin/dbbackup.exe" becomes "Z:\build\bin\dbbackup.exe". Wine maps Z: to the Unix root.
  if (value.front() == L'/') {
    std::replace(value.begin(), value.end(), L'/', L'\\');
    value = L"Z:" + value;
  }
  return fs::path(value);
}

std::vector<std::uint32_t> ScreenPixels(const RECT& area) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  // A negative height makes the section top-down, so row y starts at index y * w.
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  std::vector<std::uint32_t> pixels;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    const HGDIOBJ old = SelectObject(memory, bitmap);
    // Copies the screen area into the section. On failure the result stays empty, and so does it
    // when the section cannot be made.
    if (BitBlt(memory, 0, 0, w, h, screen, area.left, area.top, SRCCOPY)) {
      // Makes sure GDI has finished writing the bits before they are read through the pointer.
      GdiFlush();
      const auto* p = static_cast<const std::uint32_t*>(bits);
      pixels.assign(p, p + static_cast<std::size_t>(w) * h);
      // The top byte of a 32-bit BI_RGB pixel carries no colour and is not defined after a BitBlt,
      // so it is cleared to make equal pixels compare equal.
      for (auto& px : pixels) px &= 0x00FFFFFF;
    }
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

bool SaveScreenArea(const RECT& area, const std::wstring& name) {
  // Screenshots are taken only when SHOT_DIR is set; otherwise nothing is written and the result
  // is false.
  if (GetEnvironmentVariableW(L"SHOT_DIR", nullptr, 0) == 0) return false;
  Sleep(300);  // painted
  const std::vector<std::uint32_t> pixels = ScreenPixels(area);
  if (pixels.empty()) return false;
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = area.right - area.left;
  info.biHeight = -(area.bottom - area.top);  // top-down
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  // The pixel bytes, 4 per pixel: a 100x50 area gives 20000 bytes, and bfSize becomes 14 + 40 +
  // 20000 = 20054.
  const DWORD size = static_cast<DWORD>(pixels.size() * sizeof pixels[0]);
  BITMAPFILEHEADER file{};
  file.bfType = 0x4D42;  // "BM"
  file.bfSize = static_cast<DWORD>(sizeof file + sizeof info + size);
  // The pixels follow the two headers directly, with no colour table between them.
  file.bfOffBits = static_cast<DWORD>(sizeof file + sizeof info);
  const std::wstring path = (ProgramFromEnvironment("SHOT_DIR") / (name + L".bmp")).wstring();
  FILE* out = _wfopen(path.c_str(), L"wb");
  if (!out) return false;
  // The three parts are written in the order the file format lays them out. A short write on any
  // of them, or a failing fclose, makes the result false.
  const bool written = fwrite(&file, sizeof file, 1, out) == 1 && fwrite(&info, sizeof info, 1, out) == 1 &&
                       fwrite(pixels.data(), size, 1, out) == 1;
  return fclose(out) == 0 && written;
}

fs::path FreshFolder(const std::wstring& name) {
  wchar_t temp[MAX_PATH + 1] = {};
  if (!GetTempPathW(MAX_PATH + 1, temp)) throw std::runtime_error("no temporary folder");
  // Each test gets its own folder under %TEMP%\dbbackup-wine, emptied of anything an earlier run
  // left.
  const fs::path folder = fs::path(temp) / L"dbbackup-wine" / name;
  std::error_code ec;
  // Failures while removing are ignored through ec. create_directories below throws if the folder
  // still cannot be made.
  fs::remove_all(folder, ec);
  fs::create_directories(folder);
  return folder;
}

Bytes RandomBytes(std::uint32_t seed, std::size_t size) {
  // A fixed seed gives the same bytes on every run, so a failure can be reproduced.
  std::mt19937 generator(seed);
  Bytes bytes(size);
  // Each byte is the top 8 bits of one 32-bit output, so size bytes take size draws.
  for (auto& b : bytes) b = static_cast<std::uint8_t>(generator() >> 24);
  return bytes;
}

Bytes ReadFileBytes(const fs::path& path) {
  // Wide sharing lets the file be read while the program still holds it open for writing or
  // deleting.
  Handle file{CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)};
  // A file that cannot be opened and an empty file both give an empty result.
  if (file.h == INVALID_HANDLE_VALUE) return {};
  Bytes bytes;
  std::uint8_t buffer[65536];
  DWORD got = 0;
  while (ReadFile(file.h, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  return bytes;
}

void WriteFileBytes(const fs::path& path, const Bytes& bytes) {
  // CREATE_ALWAYS truncates an existing file. With no sharing, no one else may hold it open at the
  // same time.
  Handle file{CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr)};
  if (file.h == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create " + Narrow(path.wstring()));
  DWORD written = 0;
  // A single WriteFile writes everything, so the size must fit in a DWORD. A short write throws
  // just as a failed one does.
  if (!WriteFile(file.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) || written != bytes.size()) {
    throw std::runtime_error("cannot write " + Narrow(path.wstring()));
  }
}

std::vector<std::wstring> FolderEntries(const fs::path& folder) {
  std::vector<std::wstring> names;
  std::error_code ec;
  // A missing or unreadable folder sets ec and ends the loop at once, which gives an empty list
  // instead of an exception.
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().wstring());
  // Sorted, so that two listings can be compared with ==.
  std::sort(names.begin(), names.end());
  return names;
}

// The condition is checked before the deadline, so even a zero timeout evaluates it once. After
// that it is polled every 25 ms until it holds or time runs out.
bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    Pause(25ms);
  }
}

// Like WaitUntil, but it also dispatches the calling thread's messages, so windows this thread
// owns keep answering while it waits.
bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    // Sleeps up to 25 ms, or wakes sooner when input arrives for this thread.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 25, QS_ALLINPUT);
  }
}

// ---- Child --------------------------------------------------------------------

Child::Child(const fs::path& exe, const fs::path& currentFolder) {
  // The path is quoted so that a folder with a space, such as "程序 目录", still parses as one
  // argument.
  std::wstring commandLine = L"\"" + exe.wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // No handles are inherited, and currentFolder becomes the child's working folder. info_ keeps
  // the process and thread handles that the other members use.
  if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, currentFolder.c_str(),
                      &startup, &info_)) {
    throw std::runtime_error("cannot start " + Narrow(exe.wstring()) + ": error " + std::to_string(GetLastError()));
  }
}

Child::~Child() {
  // A child still running when its Child goes away is killed before its handles are closed.
  Kill();
  CloseHandle(info_.hThread);
  CloseHandle(info_.hProcess);
}

// A zero timeout only tests the process: WAIT_TIMEOUT means it has not ended.
bool Child::Running() const { return WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT; }

std::optional<DWORD> Child::WaitForExit(std::chrono::milliseconds timeout) const {
  // Nothing is returned on timeout, and nothing if the wait fails.
  if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(info_.hProcess, &code);
  return code;
}

void Child::Kill() {
  if (!Running()) return;
  // Exit code 99 marks a forced end. The wait then gives the process up to 10 s to actually go.
  TerminateProcess(info_.hProcess, 99);
  WaitForSingleObject(info_.hProcess, 10000);
}

// ---- Windows ------------------------------------------------------------------

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[256] = {};
  // A class name longer than 255 characters would come back truncated.
  GetClassNameW(hwnd, name, 256);
  return name;
}

std::optional<LRESULT> Send(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  DWORD_PTR result = 0;
  // Not SMTO_ABORTIFHUNG: Wine calls a window hung after 5 s without a look
  // at its queue, which a busy machine reaches.
  if (!SendMessageTimeoutW(hwnd, msg, wp, lp, SMTO_NORMAL, kSendTimeoutMs, &result)) {
    // Nothing is returned when the window did not answer within kSendTimeoutMs or the send failed.
    // That keeps an answer of 0 apart from no answer.
    return std::nullopt;
  }
  return static_cast<LRESULT>(result);
}

std::wstring TextOf(HWND hwnd) {
  const auto length = Send(hwnd, WM_GETTEXTLENGTH);
  if (!length) return L"<no answer>";
  // One more character than the length, for the terminating null that WM_GETTEXT writes.
  std::wstring text(static_cast<std::size_t>(*length) + 1, L'\0');
  const auto got = Send(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  if (!got) return L"<no answer>";
  // WM_GETTEXT returns the number of characters copied, without the null, which trims the buffer
  // to the text.
  text.resize(static_cast<std::size_t>(*got));
  return text;
}

bool SetText(HWND hwnd, const std::wstring& text) {
  // For WM_SETTEXT, the system copies the string into the receiving process. A result of TRUE
  // means the window took the text; a timeout also gives false.
  const auto r = Send(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  return r && *r;
}

LONG_PTR StyleOf(HWND hwnd) { return GetWindowLongPtrW(hwnd, GWL_STYLE); }

namespace {
// Passed through EnumWindows' LPARAM: the process to match and the windows found so far.
struct Search {
  DWORD pid;
  std::vector<HWND> found;
};
// Named, not lambdas: the system calls them back as CALLBACK (stdcall on 32-bit x86).
BOOL CALLBACK AddIfVisibleOfProcess(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  DWORD owner = 0;
  GetWindowThreadProcessId(hwnd, &owner);
  // Only visible windows of the process are kept. Returning TRUE keeps the enumeration going over
  // all top-level windows.
  if (owner == s->pid && IsWindowVisible(hwnd)) s->found.push_back(hwnd);
  return TRUE;
}
BOOL CALLBACK AddChild(HWND hwnd, LPARAM param) {
  // EnumChildWindows also visits grandchildren, so every descendant lands in the list.
  reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
  return TRUE;
}
}  // namespace

std::vector<HWND> VisibleTopLevelWindows(DWORD pid) {
  Search search{pid, {}};
  EnumWindows(AddIfVisibleOfProcess, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::vector<HWND> Children(HWND parent) {
  std::vector<HWND> found;
  EnumChildWindows(parent, AddChild, reinterpret_cast<LPARAM>(&found));
  return found;
}

// Finds the first visible top-level window of the process whose class and caption match exactly,
// or returns null once the timeout passes.
HWND WaitForWindow(DWORD pid, const std::wstring& cls, const std::wstring& caption, std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND hwnd : VisibleTopLevelWindows(pid)) {
          if (ClassOf(hwnd) == cls && TextOf(hwnd) == caption) {
            found = hwnd;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

// Finds the first visible top-level window of the process not in known, such as a dialog that
// opens beside the main window; null on timeout.
HWND WaitForOtherWindow(DWORD pid, const std::vector<HWND>& known, std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND hwnd : VisibleTopLevelWindows(pid)) {
          if (std::find(known.begin(), known.end(), hwnd) == known.end()) {
            found = hwnd;
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

bool WaitForGone(HWND hwnd, std::chrono::milliseconds timeout) {
  // True once the window is destroyed or merely hidden, either of which counts as gone.
  return WaitUntil([&] { return !IsWindow(hwnd) || !IsWindowVisible(hwnd); }, timeout);
}

RECT RectInParent(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  // Maps both corners from screen coordinates into the parent's client coordinates; the RECT is
  // read as two POINTs.
  MapWindowPoints(nullptr, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

HWND FocusOf(HWND window) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  // Returns the focus of the window's GUI thread, which may be another window of that thread. Null
  // if the call fails.
  if (!GetGUIThreadInfo(GetWindowThreadProcessId(window, nullptr), &info)) return nullptr;
  return info.hwndFocus;
}

// ---- Input --------------------------------------------------------------------

bool BringToFront(HWND hwnd) {
  // The system may refuse to change the foreground window, so success is judged only by waiting to
  // see the window in front.
  SetForegroundWindow(hwnd);
  return WaitUntil([&] { return GetForegroundWindow() == hwnd; });
}

// A modifier of 0 means none. With VK_CONTROL and 'S', four events go in: Ctrl down, S down, S up,
// Ctrl up.
void PressKey(WORD vk, WORD modifier) {
  std::vector<INPUT> inputs;
  auto key = [&](WORD code, bool up) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = code;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(code, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  };
  if (modifier) key(modifier, false);
  key(vk, false);
  key(vk, true);
  if (modifier) key(modifier, true);
  // One SendInput call puts all the events in serially, with no other input between them.
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

// Each stroke becomes one key event, in the order given.
void SendKeys(const std::vector<KeyStroke>& strokes) {
  std::vector<INPUT> inputs;
  for (const KeyStroke& k : strokes) {
    INPUT in{};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = k.vk;
    in.ki.wScan = static_cast<WORD>(MapVirtualKeyW(k.vk, MAPVK_VK_TO_VSC));
    in.ki.dwFlags = k.up ? KEYEVENTF_KEYUP : 0;
    inputs.push_back(in);
  }
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

void HoldKey(WORD vk, int repeats) {
  // A key-down sent again while the key is down arrives as a repeat.
  std::vector<KeyStroke> strokes(static_cast<std::size_t>(repeats) + 1, KeyStroke{vk, false});
  strokes.push_back({vk, true});
  SendKeys(strokes);
}

void PostButtonDown(HWND hwnd, POINT client) {
  // The move comes first, so the window sees the pointer at that point before the press. The
  // coordinates are client ones, packed into lParam.
  PostMessageW(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
  PostMessageW(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(client.x, client.y));
}

void PostButtonUp(HWND hwnd, POINT client) { PostMessageW(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(client.x, client.y)); }

// Both are posted, so they arrive in order but are handled after this returns.
void PostClick(HWND hwnd, POINT client) {
  PostButtonDown(hwnd, client);
  PostButtonUp(hwnd, client);
}

void WaitForIdle(const Child& child) {
  // Waits up to 2 s for the child to wait for input, then pauses 300 ms more, which lets painting
  // finish.
  WaitForInputIdle(child.Process(), 2000);
  Pause(300ms);
}

// ---- Boxes --------------------------------------------------------------------

const char* IconName(StandardIcon icon) {
  switch (icon) {
    case StandardIcon::None: return "no icon";
    case StandardIcon::Information: return "information";
    case StandardIcon::Question: return "question";
    case StandardIcon::Warning: return "warning";
    case StandardIcon::Error: return "error";
    case StandardIcon::Unknown: return "an unknown picture";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

Box ReadBox(HWND hwnd) {
  Box box;
  box.hwnd = hwnd;
  box.cls = ClassOf(hwnd);
  box.caption = TextOf(hwnd);
  box.owner = GetWindow(hwnd, GW_OWNER);
  GetWindowRect(hwnd, &box.rect);
  // Visible children only. A box's hidden items would count otherwise.
  for (HWND child : Children(hwnd)) {
    if (!IsWindowVisible(child)) continue;
    const std::wstring cls = ClassOf(child);
    const LONG_PTR style = StyleOf(child);
    if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      const LONG_PTR type = style & BS_TYPEMASK;
      // The type mask keeps just plain and default push buttons; check boxes and radio buttons are
      // left out.
      if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) box.buttons.push_back(child);
    } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        box.icons.push_back(child);
      } else if (box.text.empty()) {
        box.text = TextOf(child);
      }
    }
  }
  return box;
}

HWND ButtonWithId(const Box& box, int id) {
  for (HWND b : box.buttons) {
    // Null when no button of the box has that id.
    if (GetDlgCtrlID(b) == id) return b;
  }
  return nullptr;
}

namespace {

// A 32-bit top-down picture of w x h pixels, 0x00RRGGBB each.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
};

template <class Draw>
Picture Render(int w, int h, Draw draw) {
  Picture picture{w, h, {}};
  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HDC screen = GetDC(nullptr);
  const HDC dc = CreateCompatibleDC(screen);
  const HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    const HGDIOBJ old = SelectObject(dc, bitmap);
    draw(dc, screen);
    // Finishes GDI's work on the section before its bits are read.
    GdiFlush();
    const auto* p = static_cast<const std::uint32_t*>(bits);
    picture.pixels.assign(p, p + static_cast<std::size_t>(w) * h);
    for (auto& px : picture.pixels) px &= 0x00FFFFFF;
    SelectObject(dc, old);
    DeleteObject(bitmap);
  }
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return picture;
}

Picture IconOn(HICON icon, int w, int h, COLORREF background) {
  // Fills the whole area with the background, then draws the icon stretched to w x h.
  return Render(w, h, [&](HDC dc, HDC) {
    const HBRUSH brush = CreateSolidBrush(background);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, brush);
    DeleteObject(brush);
    DrawIconEx(dc, 0, 0, icon, w, h, 0, nullptr, DI_NORMAL);
  });
}

// Each colour channel may differ by at most 8: 0x102030 and 0x182838 are close, while a difference
// of 9 in any channel is not.
bool Close(std::uint32_t a, std::uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    const int ca = static_cast<int>((a >> shift) & 0xFF), cb = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(ca - cb) > 8) return false;
  }
  return true;
}

// The share of the icon's opaque pixels that the screen shows as drawn.
double Match(const Picture& screen, HICON icon) {
  // Drawn on black and on white, the icon leaves a pixel the same only where it is fully opaque.
  // Those are the pixels compared.
  const Picture onBlack = IconOn(icon, screen.w, screen.h, RGB(0, 0, 0));
  const Picture onWhite = IconOn(icon, screen.w, screen.h, RGB(255, 255, 255));
  std::size_t opaque = 0, same = 0;
  for (std::size_t i = 0; i < screen.pixels.size(); ++i) {
    if (onBlack.pixels[i] != onWhite.pixels[i]) continue;  // see-through here
    ++opaque;
    if (Close(onBlack.pixels[i], screen.pixels[i])) ++same;
  }
  // An icon with no opaque pixel scores 0.
  return opaque ? static_cast<double>(same) / static_cast<double>(opaque) : 0.0;
}

}  // namespace

StandardIcon IconShown(HWND iconControl) {
  RECT client{};
  GetClientRect(iconControl, &client);
  POINT origin{0, 0};
  ClientToScreen(iconControl, &origin);
  const int w = client.right, h = client.bottom;
  // A control with an empty client area can show nothing.
  if (w <= 0 || h <= 0) return StandardIcon::None;

  const struct {
    StandardIcon kind;
    LPCWSTR id;
  } candidates[] = {{StandardIcon::Information, IDI_INFORMATION},
                    {StandardIcon::Question, IDI_QUESTION},
                    {StandardIcon::Warning, IDI_WARNING},
                    {StandardIcon::Error, IDI_ERROR}};

  StandardIcon best = StandardIcon::Unknown;
  // The box may not have painted yet when it is found: look a few times.
  WaitUntil(
      [&] {
        const Picture screen = Render(w, h, [&](HDC dc, HDC screenDc) {
          BitBlt(dc, 0, 0, w, h, screenDc, origin.x, origin.y, SRCCOPY);
        });
        double bestScore = 0.0;
        for (const auto& c : candidates) {
          const double score = Match(screen, LoadIconW(nullptr, c.id));
          if (score > bestScore) {
            bestScore = score;
            best = c.kind;
          }
        }
        // At least 95% of an icon's opaque pixels must match before it counts. With Warning at
        // 0.97, Warning is returned.
        if (bestScore >= 0.95) return true;
        // One colour all over: nothing drawn there.
        const bool plain = std::all_of(screen.pixels.begin(), screen.pixels.end(),
                                       [&](std::uint32_t px) { return px == screen.pixels.front(); });
        // If no icon reaches the threshold, the last look decides: one colour everywhere gives
        // None, anything else gives Unknown.
        best = plain ? StandardIcon::None : StandardIcon::Unknown;
        return false;
      });
  return best;
}

// ---- Remote memory ------------------------------------------------------------

namespace {

// Where kernel32 lies in the process: each process may have it elsewhere.
HMODULE Kernel32In(DWORD pid) {
  // Both flags, so that a 32-bit process's modules are listed too.
  const Handle snapshot{CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, pid)};
  if (snapshot.h == INVALID_HANDLE_VALUE) return nullptr;
  MODULEENTRY32W module{};
  module.dwSize = sizeof module;
  for (BOOL more = Module32FirstW(snapshot.h, &module); more; more = Module32NextW(snapshot.h, &module)) {
    // Compares names case-insensitively; the module handle is the module's base address in that
    // process.
    if (_wcsicmp(module.szModule, L"kernel32.dll") == 0) return module.hModule;
  }
  return nullptr;
}

}  // namespace

std::optional<UINT> ErrorModeOf(HANDLE process) {
  const HMODULE local = GetModuleHandleW(L"kernel32.dll");
  const HMODULE there = Kernel32In(GetProcessId(process));
  const auto* call = reinterpret_cast<const char*>(GetProcAddress(local, "GetErrorMode"));
  // Fails when either kernel32 base or the function cannot be found.
  if (!local || !there || !call) return std::nullopt;
  // GetErrorMode takes nothing: as a thread's start it gets one argument
  // more, which the x64 convention ignores (on x86 it stays on the stack of
  // a thread that ends right then).
  const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(reinterpret_cast<const char*>(there) +
                                                               (call - reinterpret_cast<const char*>(local)));
  const Handle thread{CreateRemoteThread(process, nullptr, 0, start, nullptr, 0, nullptr)};
  if (!thread.h) return std::nullopt;
  DWORD mode = 0;
  if (WaitForSingleObject(thread.h, static_cast<DWORD>(kPatience.count())) != WAIT_OBJECT_0 ||
      !GetExitCodeThread(thread.h, &mode)) {
    return std::nullopt;
  }
  // The error mode comes back as the remote thread's exit code. A thread that does not end within
  // kPatience gives nothing.
  return static_cast<UINT>(mode);
}

RemoteMemory::RemoteMemory(HANDLE process, std::size_t size) : process_(process) {
  // Committed, readable and writable memory in the other process; address_ stays null if the
  // allocation fails.
  address_ = VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

RemoteMemory::~RemoteMemory() {
  // MEM_RELEASE frees the whole allocation and must be given a size of 0.
  if (address_) VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
}

bool RemoteMemory::Write(const void* data, std::size_t size, std::size_t offset) {
  // False when the allocation failed or the copy into the other process failed; the target is
  // Address(offset).
  return address_ && WriteProcessMemory(process_, Address(offset), data, size, nullptr);
}

bool RemoteMemory::Read(void* data, std::size_t size, std::size_t offset) const {
  // Copies back out of the other process the same way, with the same two ways to fail.
  return address_ && ReadProcessMemory(process_, Address(offset), data, size, nullptr);
}

}  // namespace drv
