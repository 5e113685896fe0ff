#pragma once

// windows.h for the backend files. MessageBox is our own name in the layer,
// so the macro goes; the backend calls MessageBoxW by name.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#undef MessageBox

#include <vector>

#include "vcl/forms.h"
#include "vcl/held_keys.h"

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

// The keys that answer a window (Enter, Space, Escape) that are down now.
std::vector<int> KeysDownNow();
// Feeds a key message to the rule of held keys: true where the window it
// goes to must not see it. A character that repeats goes with its press.
bool IgnoreHeld(HeldKeys& keys, const MSG& msg);
// A box or dialog owned by the form has gone: the form answers no key held
// since then until it has been released.
void ModalEnded(HWND form);

// For the time it lives, the boxes and dialogs that owner opens in this
// thread's modal loops (they call the message filter hook) answer no key
// that was down as this was made, until it is released; then the owner is
// told that its modal window has ended.
class HeldKeyFilter {
 public:
  explicit HeldKeyFilter(HWND owner);
  HeldKeyFilter(const HeldKeyFilter&) = delete;
  HeldKeyFilter& operator=(const HeldKeyFilter&) = delete;
  ~HeldKeyFilter();

  HeldKeys& Keys() { return keys_; }

 private:
  HWND owner_;
  HeldKeys keys_;
  HANDLE outer_;  // the filter of a box around this one, on the same owner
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
