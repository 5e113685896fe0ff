#pragma once

// windows.h for the backend files. MessageBox is our own name in the layer,
// so the macro goes; the backend calls MessageBoxW by name.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox

#include "vcl/forms.h"

namespace vcl::win32 {

HINSTANCE Instance();
// The top-level window of a form.
HWND WindowOf(const TForm& form);
// The font of the form's window at that density, the caller's to delete:
// the windows it opens write in it. The GUI font where the window is no form.
HFONT CreateFormFont(HWND form, int dpi);
// Keyboard handling of the forms (Tab, Enter, arrows); true when the
// message was taken.
bool PreTranslateFormKey(const MSG& msg);
// Whether a job of RunWithProgress runs on the form.
bool JobRunning(HWND form);
// The session ends while a job of RunWithProgress runs on the form: the job
// is cancelled, and this returns once it has stopped.
void EndSessionDuringJob(HWND form);

// A key press or its character that is an auto-repeat, or the press of a
// key that was already down.
inline bool RepeatedKey(const MSG& msg) {
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_CHAR:
    case WM_SYSCHAR:
      return (msg.lParam & (1 << 30)) != 0;
    default:
      return false;
  }
}

// A key message that must answer nothing in a window opened at `openedAt`
// (a tick count): a repeat, or a press that began before it opened.
inline bool HeldKey(const MSG& msg, DWORD openedAt) {
  const bool press = msg.message == WM_KEYDOWN || msg.message == WM_SYSKEYDOWN || msg.message == WM_CHAR ||
                     msg.message == WM_SYSCHAR;
  return RepeatedKey(msg) || (press && static_cast<LONG>(msg.time - openedAt) < 0);
}

// For the time it lives, the modal loops of this thread's system boxes and
// dialogs (they call the message filter hook) see no repeated key, so a key
// held since before a box opened answers nothing in it: all that comes of
// it are repeats.
class HeldKeyFilter {
 public:
  HeldKeyFilter();
  HeldKeyFilter(const HeldKeyFilter&) = delete;
  HeldKeyFilter& operator=(const HeldKeyFilter&) = delete;
  ~HeldKeyFilter();

 private:
  HHOOK hook_;
};

// Gives the focus back to the control that had it when a modal call ends.
// Disabling the owner takes the focus before the form sees itself
// deactivated, so the form's own memory of it may be older.
class FocusKeeper {
 public:
  FocusKeeper() : focus_(GetFocus()) {}
  FocusKeeper(const FocusKeeper&) = delete;
  FocusKeeper& operator=(const FocusKeeper&) = delete;
  ~FocusKeeper() {
    if (focus_ && IsWindow(focus_)) SetFocus(focus_);
  }

 private:
  HWND focus_;
};

// Deletes a GDI object when it goes.
class GdiObject {
 public:
  explicit GdiObject(HGDIOBJ h = nullptr) : h_(h) {}
  GdiObject(const GdiObject&) = delete;
  GdiObject& operator=(const GdiObject&) = delete;
  ~GdiObject() {
    if (h_) DeleteObject(h_);
  }
  HGDIOBJ get() const { return h_; }
  HGDIOBJ Release() {
    const HGDIOBJ h = h_;
    h_ = nullptr;
    return h;
  }
  void Reset(HGDIOBJ h) {
    if (h_) DeleteObject(h_);
    h_ = h;
  }

 private:
  HGDIOBJ h_;
};

// Releases a screen device context when it goes.
class ScreenDC {
 public:
  ScreenDC() : dc_(GetDC(nullptr)) {}
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  ~ScreenDC() { ReleaseDC(nullptr, dc_); }
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

}  // namespace vcl::win32
