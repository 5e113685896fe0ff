// A long job off the interface thread, with the system's progress bar.
//
// When the job cannot be started (no event, no thread), or its dialog cannot
// be shown, RunWithProgress throws std::system_error (with the system's
// error code, but for the thread's, which is std::thread's): in the first
// case the job never ran; in the second it was cancelled and has ended, and
// what it came to is its own to tell.
#include "vcl/win32/win.h"

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <system_error>
#include <utility>

#include "os/win32/handle.h"
#include "os/win32/text.h"
#include "vcl/progress_job.h"
#include "vcl/win32/accessible.h"
#include "vcl/win32/dpi.h"

namespace vcl {
namespace {

constexpr wchar_t kDialogClass[] = L"TProgressDialog";
constexpr wchar_t kJobProperty[] = L"TProgressJob";
constexpr wchar_t kFontProperty[] = L"TProgressFont";  // the dialog's font, a win32::GdiObject
constexpr DWORD kDialogStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
constexpr DWORD kDialogExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
// What the system's shutdown screen says of us while a copy runs.
constexpr wchar_t kShutdownReason[] = L"正在备份或还原数据库……";
constexpr int kTextId = 101, kBarId = 102, kLineId = 103;

[[noreturn]] void ThrowLastError(const char* what) {
  const DWORD error = GetLastError();
  // A window that could not be made often leaves no code: the desktop's heap.
  throw std::system_error(static_cast<int>(error ? error : ERROR_NOT_ENOUGH_MEMORY), std::system_category(), what);
}

using os::win32::Handle;

// What the Win32 side adds to the job: the event that the wait for it and
// the session's end wait on, set once it has ended.
struct RunningJob {
  explicit RunningJob(const std::vector<ProgressStage>& stages) : state(stages) {
    if (!finished.get()) ThrowLastError("cannot start the job");
  }

  ProgressJob state;
  Handle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
};

// The owner while the job runs: disabled, known to its own window procedure
// (which refuses a close meanwhile) and to the session's end, which is told
// why it should wait.
class BusyOwner {
 public:
  BusyOwner(HWND form, RunningJob& job) : form_(form) {
    SetPropW(form_, kJobProperty, &job);
    EnableWindow(form_, FALSE);
    shutdownBlocked_ = ShutdownBlockReasonCreate(form_, kShutdownReason) != FALSE;
  }
  BusyOwner(const BusyOwner&) = delete;
  BusyOwner& operator=(const BusyOwner&) = delete;
  ~BusyOwner() {
    if (shutdownBlocked_) ShutdownBlockReasonDestroy(form_);
    RemovePropW(form_, kJobProperty);
    EnableWindow(form_, TRUE);
    SetActiveWindow(form_);
  }

 private:
  HWND form_;
  bool shutdownBlocked_ = false;
};

// From the press of 取消 (or Escape, or the close box) to the job's end the
// dialog stays and says that it is stopping.
void ShowCancelling(HWND dialog) {
  SetDlgItemTextW(dialog, kTextId, os::Widen(kCancellingText).c_str());
  EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
}

void LayOutDialog(HWND dialog, win32::GdiObject& font, int dpi, const POINT* topLeft);
SIZE DialogSize(HWND dialog, int dpi);

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<ProgressJob*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      // The button, Escape (through IsDialogMessage) and Alt+F4 alike.
      if (LOWORD(wp) == IDCANCEL && state && state->CancelByUser()) ShowCancelling(hwnd);
      return 0;
    case WM_CLOSE:
      SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
      return 0;
    case WM_DPICHANGED:
      // As the form does: laid out as if opened at the new density, where the
      // system suggests, in the size it asked for there.
      if (auto* font = static_cast<win32::GdiObject*>(GetPropW(hwnd, kFontProperty)); font && lp) {
        const RECT& suggested = *reinterpret_cast<const RECT*>(lp);
        const POINT topLeft{suggested.left, suggested.top};
        LayOutDialog(hwnd, *font, HIWORD(wp), &topLeft);
      }
      return 0;
    case win32::kGetDpiScaledSize:
      // The size it lays itself out in there, for the system's suggestion.
      if (!lp) return FALSE;
      *reinterpret_cast<SIZE*>(lp) = DialogSize(hwnd, LOWORD(wp));
      return TRUE;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void RegisterDialogClass() {
  static const ATOM atom = [] {
    INITCOMMONCONTROLSEX icc{sizeof icc, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&icc);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = DialogProc;
    wc.hInstance = win32::Instance();
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kDialogClass;
    return RegisterClassExW(&wc);
  }();
  (void)atom;  // a failure shows as the window's
}

// The dialog in the form's font at that density, its size following the
// font: the stage's text, the line of amounts under it, the bar and 取消.
// Centred on its owner where no place is given.
// The height of a line in the font.
int UnitOf(HGDIOBJ font) {
  int unit = 16;
  win32::ScreenDC screen;
  const HGDIOBJ old = SelectObject(screen.get(), font);
  TEXTMETRICW tm{};
  if (GetTextMetricsW(screen.get(), &tm)) unit = tm.tmHeight;
  SelectObject(screen.get(), old);
  return unit;
}

// The rows of the dialog in a font whose line is `unit` high: their tops,
// the width of its text and bar, and 取消's size.
struct DialogRows {
  explicit DialogRows(int unit)
      : unit(unit),
        margin(unit * 3 / 4),
        // Wide enough for the longest line, "已校验 1023 MB / 1023 MB，剩余约 10 小时 59 分 59 秒".
        width(unit * 26),
        buttonWidth(unit * 5),
        buttonHeight(unit * 3 / 2 + 2),
        text(margin),
        line(text + unit + unit / 4),
        bar(line + unit + margin / 2),
        button(bar + unit + margin) {}
  Extent Client() const { return Extent{width + 2 * margin, button + buttonHeight + margin}; }

  int unit, margin, width, buttonWidth, buttonHeight;
  int text, line, bar, button;
};

// The dialog's outer size at that density.
SIZE DialogSize(HWND dialog, int dpi) {
  const win32::GdiObject font(win32::CreateFormFont(GetWindow(dialog, GW_OWNER), dpi));
  const DialogRows rows(font.get() ? UnitOf(font.get()) : 16);
  return win32::OuterSize(rows.Client(), kDialogStyle, kDialogExStyle, dpi);
}

void LayOutDialog(HWND dialog, win32::GdiObject& font, int dpi, const POINT* topLeft) {
  const HWND owner = GetWindow(dialog, GW_OWNER);
  win32::GdiObject next(win32::CreateFormFont(owner, dpi));
  if (!next.get()) return;
  const DialogRows rows(UnitOf(next.get()));
  const auto place = [&](int id, int x, int y, int cx, int cy) {
    const HWND c = GetDlgItem(dialog, id);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), FALSE);
    MoveWindow(c, x, y, cx, cy, TRUE);
  };
  place(kTextId, rows.margin, rows.text, rows.width, rows.unit);
  place(kLineId, rows.margin, rows.line, rows.width, rows.unit);
  place(kBarId, rows.margin, rows.bar, rows.width, rows.unit);
  place(IDCANCEL, rows.margin + rows.width - rows.buttonWidth, rows.button, rows.buttonWidth, rows.buttonHeight);
  font.Reset(next.Release());  // no control writes in the old one any more

  const SIZE outer = win32::OuterSize(rows.Client(), kDialogStyle, kDialogExStyle, dpi);
  POINT at{};
  if (topLeft) {
    at = *topLeft;
  } else {
    RECT around{};
    GetWindowRect(owner, &around);
    at = POINT{(around.left + around.right - outer.cx) / 2, (around.top + around.bottom - outer.cy) / 2};
  }
  SetWindowPos(dialog, nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(dialog, nullptr, TRUE);
}

// The dialog, laid out for the density it opens at; its font kept in
// `font`. Null, with the system's error, when it or one of its controls
// could not be made.
HWND CreateProgressDialog(HWND owner, const std::string& caption, ProgressJob& state, win32::GdiObject& font) {
  RegisterDialogClass();
  const HWND dialog = CreateWindowExW(kDialogExStyle, kDialogClass, os::Widen(caption).c_str(), kDialogStyle, 0, 0,
                                      0, 0, owner, nullptr, win32::Instance(), nullptr);
  if (!dialog) return nullptr;
  SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  bool complete = true;
  const auto child = [&](const wchar_t* cls, const wchar_t* label, DWORD style, int id) {
    const HWND c = CreateWindowExW(0, cls, label, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win32::Instance(), nullptr);
    if (!c) complete = false;
    return c;
  };
  child(L"STATIC", os::Widen(state.FirstText()).c_str(), SS_LEFT | SS_NOPREFIX, kTextId);
  child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kLineId);
  const HWND bar = child(PROGRESS_CLASSW, L"", 0, kBarId);
  SendMessageW(bar, PBM_SETRANGE32, 0, kBarSteps);
  const HWND cancel = child(L"BUTTON", L"取消", WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL);
  if (!complete) {
    const DWORD error = GetLastError();
    DestroyWindow(dialog);
    SetLastError(error);
    return nullptr;
  }
  LayOutDialog(dialog, font, win32::DpiOf(dialog), nullptr);
  SetPropW(dialog, kFontProperty, &font);
  if (state.Cancelled()) ShowCancelling(dialog);
  ShowWindow(dialog, SW_SHOW);
  SetFocus(cancel);
  return dialog;
}

// The dialog's texts and bar from the job's last report. A screen reader
// hears of the texts' changes a few times a second, and of each move of the
// bar once; the bar is named after the dialog.
class DialogView {
 public:
  DialogView(HWND dialog, const std::string& caption) : dialog_(dialog), barMoves_(GetDlgItem(dialog, kBarId)) {
    names_.Name(GetDlgItem(dialog_, kBarId), caption);
  }

  void Update(const ProgressView& shown) {
    barMoves_.Settle();
    if (shown.position != position_) {
      position_ = shown.position;
      SendDlgItemMessageW(dialog_, kBarId, PBM_SETPOS, static_cast<WPARAM>(shown.position), 0);
      barMoves_.Changed();
    }
    SetIfChanged(kLineId, shown.line, line_);
    SetIfChanged(kTextId, shown.text, text_);
    // Once it cannot act (a cancel under way, the new file in place), never again.
    if (!shown.canCancel) EnableWindow(GetDlgItem(dialog_, IDCANCEL), FALSE);
    announcer_.Flush();
  }

 private:
  // Only a changed text is set: a static repaints, and flickers, on each one.
  void SetIfChanged(int id, const std::string& text, std::string& shown) {
    if (text == shown) return;
    shown = text;
    SetDlgItemTextW(dialog_, id, os::Widen(text).c_str());
    announcer_.Changed(GetDlgItem(dialog_, id), EVENT_OBJECT_NAMECHANGE);
  }

  HWND dialog_;
  std::string text_, line_;
  int position_ = -1;
  win32::AccessibleNames names_;
  win32::ChangeAnnouncer announcer_;
  win32::ValueAnnouncer barMoves_;
};

// The interface thread's wait for the job: the program's messages answered
// meanwhile, the dialog opened once the job takes long, and kept to its
// last report. When this goes the dialog goes, and a quit asked for
// meanwhile is passed on.
class JobWait {
 public:
  JobWait(HWND form, const std::string& caption, RunningJob& job) : form_(form), caption_(caption), job_(job) {}
  JobWait(const JobWait&) = delete;
  JobWait& operator=(const JobWait&) = delete;
  ~JobWait() {
    if (dialog_) {
      // The owner first, so that the system does not activate another
      // program's window when the dialog goes.
      EnableWindow(form_, TRUE);
      RemovePropW(dialog_, kFontProperty);
      view_.reset();  // its marks on the dialog's windows go before them
      DestroyWindow(dialog_);
      win32::ModalEnded(form_);
    }
    if (quit_) PostQuitMessage(quitCode_);
  }

  // Returns once the job has ended.
  void Run() {
    while (!WaitForJobOrMessage()) {
      AnswerMessages();
      if (DialogDue()) OpenDialog();
      if (view_) view_->Update(job_.state.View());
    }
  }
  // Why no dialog could be shown; 0 when it could, or was not needed.
  DWORD DialogError() const { return dialogError_; }

 private:
  bool DialogPending() const { return !dialog_ && !dialogError_; }
  std::chrono::milliseconds SinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  }

  // Until the dialog is due, then at the pace the dialog follows the job.
  bool WaitForJobOrMessage() {
    const DWORD wait = DialogPending()
                           ? static_cast<DWORD>(std::max<long long>(0, kProgressDelayMs - SinceStart().count()))
                           : 50;
    const HANDLE finished = job_.finished.get();
    return MsgWaitForMultipleObjectsEx(1, &finished, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0;
  }

  void AnswerMessages() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The program is asked to end: cancel, wait, then pass it on.
        quit_ = true;
        quitCode_ = static_cast<int>(msg.wParam);
        job_.state.Cancel();
        continue;
      }
      // A key held since before the dialog came, or repeating, answers nothing.
      if (dialog_ && win32::IgnoreHeld(heldKeys_, msg)) continue;
      if (dialog_ && IsDialogMessageW(dialog_, &msg)) continue;
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  bool DialogDue() const {
    return DialogPending() && SinceStart().count() >= kProgressDelayMs &&
           WaitForSingleObject(job_.finished.get(), 0) != WAIT_OBJECT_0;
  }

  void OpenDialog() {
    heldKeys_ = HeldKeys(win32::KeysDownNow());
    dialog_ = CreateProgressDialog(form_, caption_, job_.state, dialogFont_);
    if (dialog_) {
      view_ = std::make_unique<DialogView>(dialog_, caption_);
      return;
    }
    // Nothing could tell the user how far it is or let them stop it: stop
    // it now, and say why once it has.
    dialogError_ = GetLastError();
    if (!dialogError_) dialogError_ = ERROR_NOT_ENOUGH_MEMORY;
    job_.state.Cancel();
  }

  HWND form_;
  const std::string& caption_;
  RunningJob& job_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  win32::GdiObject dialogFont_;  // outlives the dialog
  HWND dialog_ = nullptr;
  HeldKeys heldKeys_;  // those down as the dialog opened
  DWORD dialogError_ = 0;
  std::unique_ptr<DialogView> view_;
  bool quit_ = false;
  int quitCode_ = 0;
};

}  // namespace

namespace win32 {

bool JobRunning(HWND form) { return GetPropW(form, kJobProperty) != nullptr; }

// The session ends while a job runs: cancel it, and let the system end the
// program only once the job has cleaned up after itself.
void EndSessionDuringJob(HWND form) {
  auto* job = static_cast<RunningJob*>(GetPropW(form, kJobProperty));
  if (!job) return;
  job->state.Cancel();
  WaitForSingleObject(job->finished.get(), 10000);
}

}  // namespace win32

void RunWithProgress(TForm& owner, const std::string& caption, const std::vector<ProgressStage>& stages,
                     const std::function<void(const ProgressReport&)>& job) {
  const HWND form = win32::WindowOf(owner);
  const win32::FocusKeeper focus;  // given back last, after the activation
  RunningJob running(stages);
  DWORD dialogError = 0;
  {
    const BusyOwner busy(form, running);
    const JobThread worker(running.state, job, [&running] { SetEvent(running.finished.get()); });
    JobWait wait(form, caption, running);
    wait.Run();
    dialogError = wait.DialogError();
  }  // the dialog has gone, then the worker has ended here
  running.state.RethrowError();
  if (dialogError) {
    throw std::system_error(static_cast<int>(dialogError), std::system_category(), "cannot show the progress dialog");
  }
}

}  // namespace vcl
