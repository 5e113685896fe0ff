// The standard dialogs and boxes over Win32.
#include "vcl/win32/win.h"

#include <commdlg.h>
#include <shlobj.h>

#include <algorithm>
#include <vector>

#include "os/win32/text.h"
#include "vcl/win32/dpi.h"
#include "vcl/win32/fonts.h"

namespace vcl {
namespace {

// ---- The plain message dialog -------------------------------------------
// Built here rather than with MessageBoxW, which always plays a sound and
// centres on its owner instead of the screen: the screen of the main window.

struct PlainMessage {
  std::wstring text;
  win32::GdiObject font;
};

constexpr int kTextId = 100;
// The longest path the system takes (32767 characters in the \\?\ form) and its zero.
constexpr std::size_t kLongestPath = 32768;

// The box's font, text and button at that density, the text wrapping at
// half the width of the owner's screen; centred on that screen, or with its
// corner at `topLeft`.
void LayOutPlainMessage(HWND dlg, PlainMessage& m, int dpi, const POINT* topLeft) {
  // The system's message font at that density, or a Chinese face where it has no Chinese.
  const LOGFONTW font = win32::FontForText(win32::NonClientMetrics(dpi).lfMessageFont, m.text);
  win32::GdiObject next(CreateFontIndirectW(&font));
  if (!next.get()) return;

  // Measure in the message font: the text wraps at half the screen width.
  const HWND owner = GetWindow(dlg, GW_OWNER);
  MONITORINFO mi{};
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(MonitorFromWindow(owner ? owner : dlg, MONITOR_DEFAULTTOPRIMARY), &mi);
  const RECT& screen = mi.rcMonitor;
  const int screenW = screen.right - screen.left, screenH = screen.bottom - screen.top;
  RECT text{0, 0, screenW / 2, 0};
  TEXTMETRICW tm{};
  {
    win32::ScreenDC dc;
    const HGDIOBJ old = SelectObject(dc.get(), next.get());
    DrawTextW(dc.get(), m.text.c_str(), -1, &text, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
    GetTextMetricsW(dc.get(), &tm);
    SelectObject(dc.get(), old);
  }
  // Margins and the button in dialog units of that font.
  const int unitX = std::max<int>(tm.tmAveCharWidth, 1), unitY = std::max<int>(tm.tmHeight, 1);
  const int margin = MulDiv(8, unitX, 4), gap = MulDiv(8, unitY, 8);
  const int buttonW = MulDiv(50, unitX, 4), buttonH = MulDiv(14, unitY, 8);
  const int textW = text.right - text.left, textH = text.bottom - text.top;
  const int clientW = std::max(textW, buttonW) + 2 * margin;
  const int clientH = margin + textH + gap + buttonH + margin;

  const HWND label = GetDlgItem(dlg, kTextId), ok = GetDlgItem(dlg, IDOK);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), FALSE);
  SendMessageW(ok, WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), FALSE);
  MoveWindow(label, margin, margin, textW, textH, TRUE);
  MoveWindow(ok, (clientW - buttonW) / 2, margin + textH + gap, buttonW, buttonH, TRUE);
  m.font.Reset(next.Release());  // no control writes in the old one any more

  // In the frame the system draws at that density.
  const SIZE outer = win32::OuterSize(Extent{clientW, clientH}, static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_STYLE)),
                                      static_cast<DWORD>(GetWindowLongPtrW(dlg, GWL_EXSTYLE)), dpi);
  const POINT at =
      topLeft ? *topLeft : POINT{screen.left + (screenW - outer.cx) / 2, screen.top + (screenH - outer.cy) / 2};
  SetWindowPos(dlg, nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(dlg, nullptr, TRUE);
}

INT_PTR CALLBACK PlainMessageProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  auto* m = reinterpret_cast<PlainMessage*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG: {
      m = reinterpret_cast<PlainMessage*>(lp);
      SetWindowLongPtrW(dlg, DWLP_USER, lp);
      CreateWindowExW(0, L"STATIC", m->text.c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 0, 0, 0, 0, dlg,
                      reinterpret_cast<HMENU>(kTextId), win32::Instance(), nullptr);
      const HWND ok = CreateWindowExW(0, L"BUTTON", L"OK", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0,
                                      0, 0, dlg, reinterpret_cast<HMENU>(IDOK), win32::Instance(), nullptr);
      // At the density of the owner, on whose screen it shows.
      const HWND owner = GetWindow(dlg, GW_OWNER);
      LayOutPlainMessage(dlg, *m, win32::DpiOf(owner ? owner : dlg), nullptr);
      SetFocus(ok);
      return FALSE;  // focus set here
    }
    case WM_DPICHANGED:
      // Laid out again for the new density, where the system suggests.
      if (m && lp) {
        const RECT& suggested = *reinterpret_cast<const RECT*>(lp);
        const POINT topLeft{suggested.left, suggested.top};
        LayOutPlainMessage(dlg, *m, HIWORD(wp), &topLeft);
      }
      return TRUE;
    case WM_COMMAND:
      // Enter presses OK; Escape and the close box come as IDCANCEL.
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, IDOK);
      return TRUE;
    default:
      return FALSE;
  }
}

// An in-memory dialog template with a caption and no controls.
std::vector<WORD> PlainMessageTemplate(const std::wstring& caption) {
  std::vector<WORD> t(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  auto* d = reinterpret_cast<DLGTEMPLATE*>(t.data());
  d->style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  t.push_back(0);  // no menu
  t.push_back(0);  // standard dialog class
  t.insert(t.end(), caption.begin(), caption.end());
  t.push_back(0);
  return t;
}

// ---- The file-open dialog ---------------------------------------------------

UINT_PTR CALLBACK OpenDialogHook(HWND hook, UINT msg, WPARAM, LPARAM lp) {
  if (msg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lp)->code == CDN_INITDONE) {
    // Centred across the monitor of the active window, a third of the way down.
    const HWND dialog = GetParent(hook);
    HWND owner = GetWindow(dialog, GW_OWNER);
    if (!owner) owner = dialog;
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    GetMonitorInfoW(MonitorFromWindow(owner, MONITOR_DEFAULTTONEAREST), &mi);
    RECT r;
    GetWindowRect(dialog, &r);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const RECT& m = mi.rcMonitor;
    SetWindowPos(dialog, nullptr, m.left + ((m.right - m.left) - w) / 2, m.top + ((m.bottom - m.top) - h) / 3, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  return 0;
}

// The dialog leaves the process's current folder where the user browsed,
// and a stick that holds it cannot be ejected while the program runs;
// OFN_NOCHANGEDIR does nothing for an open dialog. Put back by hand.
class CurrentFolderKeeper {
 public:
  CurrentFolderKeeper() {
    folder_.resize(GetCurrentDirectoryW(0, nullptr));
    folder_.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder_.size()), folder_.data()));
  }
  CurrentFolderKeeper(const CurrentFolderKeeper&) = delete;
  CurrentFolderKeeper& operator=(const CurrentFolderKeeper&) = delete;
  ~CurrentFolderKeeper() {
    if (!folder_.empty()) SetCurrentDirectoryW(folder_.c_str());
  }

 private:
  std::wstring folder_;
};

}  // namespace

void ShowMessage(TApplication& application, const std::string& text) {
  PlainMessage message;
  message.text = os::Widen(text);
  const std::vector<WORD> tmpl = PlainMessageTemplate(os::Widen(application.Title()));
  const HWND owner = application.MainForm() ? win32::WindowOf(*application.MainForm()) : nullptr;
  const win32::FocusKeeper focus;
  const win32::HeldKeyFilter heldKeys(owner);
  DialogBoxIndirectParamW(win32::Instance(), reinterpret_cast<const DLGTEMPLATE*>(tmpl.data()), owner,
                          PlainMessageProc, reinterpret_cast<LPARAM>(&message));
}

int MessageBox(TForm& owner, const std::string& text, const std::string& caption, int style) {
  const win32::FocusKeeper focus;
  const win32::HeldKeyFilter heldKeys(win32::WindowOf(owner));
  return MessageBoxW(win32::WindowOf(owner), os::Widen(text).c_str(), os::Widen(caption).c_str(),
                     static_cast<UINT>(style));
}

bool SelectDirectory(TForm& owner, const std::string& title, std::string& folder) {
  IMalloc* malloc = nullptr;
  if (SHGetMalloc(&malloc) != S_OK || !malloc) return false;
  const std::wstring caption = os::Widen(title);
  wchar_t display[MAX_PATH] = {};
  BROWSEINFOW info{};
  info.hwndOwner = win32::WindowOf(owner);
  info.pszDisplayName = display;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;

  // No "insert a disk" boxes while the tree looks at drives: the error
  // mode the application set at its start holds here too.
  const win32::FocusKeeper focus;
  PIDLIST_ABSOLUTE chosen = SHBrowseForFolderW(&info);

  bool ok = false;
  if (chosen) {
    // Room for the longest path the system has, not only for MAX_PATH.
    std::wstring path(kLongestPath, L'\0');
    if (SHGetPathFromIDListEx(chosen, path.data(), static_cast<DWORD>(path.size()), GPFIDL_DEFAULT)) {
      folder = os::Narrow(path.c_str());
      ok = true;
    }
    malloc->Free(chosen);
  }
  malloc->Release();
  return ok;
}

bool TOpenDialog::Execute() {
  std::wstring buffer(kLongestPath, L'\0');
  for (;;) {
    const std::wstring current = os::Widen(FileName);
    std::fill(buffer.begin(), buffer.end(), L'\0');
    std::copy_n(current.begin(), std::min(current.size(), buffer.size() - 1), buffer.begin());

    OPENFILENAMEW ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = win32::WindowOf(owner_);
    ofn.hInstance = win32::Instance();
    ofn.lpstrFile = buffer.data();
    ofn.nMaxFile = static_cast<DWORD>(buffer.size());
    ofn.Flags = OFN_HIDEREADONLY | OFN_ENABLEHOOK | OFN_EXPLORER | OFN_ENABLESIZING;
    ofn.lpfnHook = OpenDialogHook;
    const win32::FocusKeeper focus;
    const CurrentFolderKeeper folder;
    if (GetOpenFileNameW(&ofn)) {
      FileName = os::Narrow(buffer.c_str());
      return true;
    }
    // The choice did not fit: its size is in the buffer's first word. Not
    // a cancel: the dialog opens again with room for it.
    const std::size_t needed = buffer[0];
    if (CommDlgExtendedError() != FNERR_BUFFERTOOSMALL || needed <= buffer.size()) return false;
    buffer.resize(needed + 1);
  }
}

}  // namespace vcl
