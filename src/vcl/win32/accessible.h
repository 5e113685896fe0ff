#pragma once

// What the Win32 windows tell a screen reader. The form paints its labels
// and speed buttons, so the system sees nothing of them: the form answers
// for its client area with an object of its own, whose children are its
// controls in the order of its table. The windows it does have keep the
// system's own objects.
#include "vcl/win32/win.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct IAccPropServices;

namespace vcl::win32 {

// One control of the form as a screen reader meets it.
struct AccessibleControl {
  ControlKind kind;
  HWND hwnd;         // its window; null for a control the form paints
  std::string name;  // what a painted control is called
  RECT bounds;       // in client coordinates, where it is shown now
  bool pressed;      // a painted button held down by the mouse
};

// Posted to the form when a screen reader presses a painted control, wParam
// its index in the form's table: the press returns at once, and the click
// (which may open a modal dialog) comes from the form's own loop.
inline constexpr UINT kPressPaintedControl = WM_APP + 1;

// The form's answer to WM_GETOBJECT. Controls gives the form's controls as
// they are at the moment of each question.
class FormAccessible {
 public:
  using Controls = std::function<std::vector<AccessibleControl>()>;

  FormAccessible(HWND form, Controls controls);
  // Clients that still hold the object find it disconnected.
  ~FormAccessible();
  FormAccessible(const FormAccessible&) = delete;
  FormAccessible& operator=(const FormAccessible&) = delete;

  // The result of WM_GETOBJECT; none where the system's own answer stands.
  std::optional<LRESULT> Answer(WPARAM wp, LPARAM lp);

 private:
  class Object;
  Object* object_;  // one reference of its own
};

// Names given to windows through the system's annotation service, for
// windows whose own text says too little (a text box named by a painted
// label, a bar). Cleared when this goes.
class AccessibleNames {
 public:
  AccessibleNames();
  ~AccessibleNames();
  AccessibleNames(const AccessibleNames&) = delete;
  AccessibleNames& operator=(const AccessibleNames&) = delete;
  void Name(HWND hwnd, const std::string& text);

 private:
  IAccPropServices* services_ = nullptr;
  std::vector<HWND> named_;
};

// Tells screen readers that windows' texts changed, at most once per
// kInterval: a change within it waits for its end, and the last one is
// always told, at the first Flush after that.
class ChangeAnnouncer {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};
  using Clock = std::chrono::steady_clock;

  // event: EVENT_OBJECT_NAMECHANGE.
  void Changed(HWND hwnd, DWORD event);
  void Flush(Clock::time_point now = Clock::now());

 private:
  struct Pending {
    HWND hwnd;
    DWORD event;
  };
  std::vector<Pending> pending_;
  Clock::time_point last_{};
};

// Tells screen readers of each change of a control's value once. The
// system's progress bar tells of its own moves on some systems and not on
// others, so this listens to what the thread's windows tell: a change that
// no one told of is told here, and each one after it; once more is heard
// than this told, the control speaks for itself, and this is silent.
class ValueAnnouncer {
 public:
  explicit ValueAnnouncer(HWND control);
  ~ValueAnnouncer();
  ValueAnnouncer(const ValueAnnouncer&) = delete;
  ValueAnnouncer& operator=(const ValueAnnouncer&) = delete;

  // After each change of the control's value.
  void Changed();
  // Once the thread's messages have been answered since the last change:
  // what the control told of it has been heard by then.
  void Settle();

 private:
  enum class Voice { Unknown, Control, Ours };
  void Tell();
  void StopListening();

  HWND control_;
  HWINEVENTHOOK hook_ = nullptr;
  Voice voice_ = Voice::Unknown;
  bool owed_ = false;  // a change not yet settled
  LONG_PTR told_ = 0;  // the events this sent
};

}  // namespace vcl::win32
