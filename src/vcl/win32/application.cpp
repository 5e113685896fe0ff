#include "vcl/win32/win.h"

#include <commctrl.h>
#include <ole2.h>

#include <utility>
#include <vector>

#include "os/win32/text.h"

namespace vcl {

struct TApplication::Impl {
  bool oleInitialized = false;
};

namespace win32 {

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

}  // namespace win32

TApplication::TApplication(std::string title) : title_(std::move(title)), impl_(std::make_unique<Impl>()) {
  // For the whole run: a drive without its medium (a card reader, a DVD
  // drive) fails the call that touched it, and the program says so in its
  // own words, instead of the system's "no disk" box coming first and
  // holding the copy.
  SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  INITCOMMONCONTROLSEX icc{sizeof icc, ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  // The shell's folder chooser wants COM on this thread.
  impl_->oleInitialized = SUCCEEDED(OleInitialize(nullptr));
}

TApplication::~TApplication() {
  DestroyForms();
  if (impl_->oleInitialized) OleUninitialize();
}

void TApplication::Run() {
  TForm* main = MainForm();
  if (!main) return;
  main->Show();
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (win32::PreTranslateFormKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

namespace {

struct DisabledWindows {
  HWND keep;
  std::vector<HWND> windows;
};

BOOL CALLBACK DisableOne(HWND hwnd, LPARAM param) {
  auto* list = reinterpret_cast<DisabledWindows*>(param);
  if (hwnd != list->keep && IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
    EnableWindow(hwnd, FALSE);
    list->windows.push_back(hwnd);
  }
  return TRUE;
}

}  // namespace

int TApplication::MessageBox(const std::string& text, const std::string& caption, int style) {
  const HWND owner = MainForm() ? win32::WindowOf(*MainForm()) : nullptr;
  const HWND active = GetActiveWindow();
  const HWND focus = GetFocus();
  // The box disables its owner itself; every other window of ours goes too.
  DisabledWindows disabled{owner, {}};
  EnumThreadWindows(GetCurrentThreadId(), DisableOne, reinterpret_cast<LPARAM>(&disabled));
  const win32::HeldKeyFilter heldKeys(owner);
  const int result = MessageBoxW(owner, os::Widen(text).c_str(), os::Widen(caption).c_str(), static_cast<UINT>(style));
  for (auto it = disabled.windows.rbegin(); it != disabled.windows.rend(); ++it) EnableWindow(*it, TRUE);
  if (active && IsWindow(active)) SetActiveWindow(active);
  if (focus && IsWindow(focus)) SetFocus(focus);
  return result;
}

void TApplication::ShowException(const std::string& message) { MessageBox(message, title_, MB_OK | MB_ICONSTOP); }

}  // namespace vcl
