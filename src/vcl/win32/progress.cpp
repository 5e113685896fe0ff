// A long job off the interface thread, with the system's progress bar.
//
// When the job cannot be started (no event, no thread), or its dialog cannot
// be shown, RunWithProgress throws std::system_error with the system's error
// code: in the first case the job never ran; in the second it was cancelled
// and has ended, and what it came to is its own to tell.
#include "vcl/win32/win.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <system_error>

#include "os/win32/handle.h"
#include "os/win32/text.h"
#include "vcl/progress_meter.h"

namespace vcl {
namespace {

constexpr wchar_t kDialogClass[] = L"TProgressDialog";
constexpr wchar_t kJobProperty[] = L"TProgressJob";
constexpr wchar_t kCancellingText[] = L"正在取消……";
// What the system's shutdown screen says of us while a copy runs.
constexpr wchar_t kShutdownReason[] = L"正在备份或还原数据库……";
constexpr int kBarSteps = 1000;
constexpr int kTextId = 101, kBarId = 102, kLineId = 103;

[[noreturn]] void ThrowLastError(const char* what) {
  const DWORD error = GetLastError();
  // A window that could not be made often leaves no code: the desktop's heap.
  throw std::system_error(static_cast<int>(error ? error : ERROR_NOT_ENOUGH_MEMORY), std::system_category(), what);
}

using os::win32::Handle;

// What the job and the interface share. The meter is fed on the job's
// thread, with the time of each report.
struct JobState {
  std::mutex mutex;
  ProgressMeter meter{CopyStages()};  // under mutex
  bool reported = false;              // under mutex
  std::atomic<bool> cancelled{false};
  Handle finished{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  std::exception_ptr error;

  // 取消, the program's end or the session's: the job's next report says
  // so. A call the job hangs in is the job's own to break off (the copy
  // engine does, for its data and flushes only): a cancel from here could
  // land on any call, its cleanup's included.
  void Cancel() { cancelled = true; }

  void Report(std::uint64_t done, std::uint64_t total, int stage) {
    const std::lock_guard lock(mutex);
    meter.Report(done, total, stage, ProgressMeter::Clock::now());
    reported = true;
  }
  // The bar and the line from the same report; the line empty before the first.
  MeterView Now(int steps) {
    const std::lock_guard lock(mutex);
    if (!reported) return {};
    return meter.View(steps, ProgressMeter::Clock::now());
  }
};

// The job on a thread of its own; the thread is waited for when this goes.
class Worker {
 public:
  Worker(const std::function<void(const ProgressReport&)>& job, const ProgressReport& report, JobState& state)
      : job_(job), report_(report), state_(state), thread_(CreateThread(nullptr, 0, Run, this, 0, nullptr)) {
    if (!thread_.get()) ThrowLastError("cannot start the job");
  }
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;
  ~Worker() { WaitForSingleObject(thread_.get(), INFINITE); }

 private:
  static DWORD WINAPI Run(void* param) {
    auto& self = *static_cast<Worker*>(param);
    try {
      self.job_(self.report_);
    } catch (...) {
      self.state_.error = std::current_exception();
    }
    SetEvent(self.state_.finished.get());
    return 0;
  }

  const std::function<void(const ProgressReport&)>& job_;
  const ProgressReport& report_;
  JobState& state_;
  Handle thread_;
};

// The owner while the job runs: disabled, known to its own window procedure
// (which refuses a close meanwhile) and to the session's end, which is told
// why it should wait.
class BusyOwner {
 public:
  BusyOwner(HWND form, JobState& state) : form_(form) {
    SetPropW(form_, kJobProperty, &state);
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
  SetDlgItemTextW(dialog, kTextId, kCancellingText);
  EnableWindow(GetDlgItem(dialog, IDCANCEL), FALSE);
}

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<JobState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      // The button, Escape (through IsDialogMessage) and Alt+F4 alike.
      if (LOWORD(wp) == IDCANCEL && state && !state->cancelled) {
        state->Cancel();
        ShowCancelling(hwnd);
      }
      return 0;
    case WM_CLOSE:
      SendMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
      return 0;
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

// The form's own font, taken from one of its controls.
HFONT FontOf(HWND form) {
  for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0))) return font;
  }
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The dialog, centred on its owner, its size following the font: the stage's
// text, the line of amounts under it, the bar and 取消. Null, with the
// system's error, when it or one of its controls could not be made.
HWND CreateProgressDialog(HWND owner, const std::string& caption, const std::string& text, JobState& state) {
  RegisterDialogClass();
  const HFONT font = FontOf(owner);
  int unit = 16;
  {
    win32::ScreenDC screen;
    const HGDIOBJ old = SelectObject(screen.get(), font);
    TEXTMETRICW tm{};
    if (GetTextMetricsW(screen.get(), &tm)) unit = tm.tmHeight;
    SelectObject(screen.get(), old);
  }
  // Wide enough for the longest line, "已校验 1023 MB / 1023 MB，剩余约 10 小时 59 分 59 秒".
  const int margin = unit * 3 / 4, width = unit * 26, buttonWidth = unit * 5, buttonHeight = unit * 3 / 2 + 2;
  const int lineGap = unit / 4;
  RECT frame{0, 0, width + 2 * margin,
             margin + unit + lineGap + unit + margin / 2 + unit + margin + buttonHeight + margin};
  constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  RECT around{};
  GetWindowRect(owner, &around);
  const int w = frame.right - frame.left, h = frame.bottom - frame.top;
  const HWND dialog = CreateWindowExW(kExStyle, kDialogClass, os::Widen(caption).c_str(), kStyle,
                                      (around.left + around.right - w) / 2, (around.top + around.bottom - h) / 2, w, h,
                                      owner, nullptr, win32::Instance(), nullptr);
  if (!dialog) return nullptr;
  SetWindowLongPtrW(dialog, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state));
  bool complete = true;
  const auto child = [&](const wchar_t* cls, const wchar_t* label, DWORD style, int id, int x, int y, int cx, int cy) {
    const HWND c = CreateWindowExW(0, cls, label, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win32::Instance(), nullptr);
    if (!c) complete = false;
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  int y = margin;
  child(L"STATIC", os::Widen(text).c_str(), SS_LEFT | SS_NOPREFIX, kTextId, margin, y, width, unit);
  y += unit + lineGap;
  child(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, kLineId, margin, y, width, unit);
  y += unit + margin / 2;
  const HWND bar = child(PROGRESS_CLASSW, L"", 0, kBarId, margin, y, width, unit);
  SendMessageW(bar, PBM_SETRANGE32, 0, kBarSteps);
  y += unit + margin;
  const HWND cancel = child(L"BUTTON", L"取消", WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL,
                            margin + width - buttonWidth, y, buttonWidth, buttonHeight);
  if (!complete) {
    const DWORD error = GetLastError();
    DestroyWindow(dialog);
    SetLastError(error);
    return nullptr;
  }
  if (state.cancelled) ShowCancelling(dialog);
  ShowWindow(dialog, SW_SHOW);
  SetFocus(cancel);
  return dialog;
}

// The dialog's texts and bar from the job's last report.
class DialogView {
 public:
  DialogView(HWND dialog, const std::vector<std::string>& stageTexts) : dialog_(dialog), texts_(stageTexts) {}

  void Update(const MeterView& shown, bool cancelled) {
    SendDlgItemMessageW(dialog_, kBarId, PBM_SETPOS, static_cast<WPARAM>(shown.position), 0);
    SetIfChanged(kLineId, shown.line, line_);
    if (cancelled) return;  // "正在取消……" stays
    const auto stage = static_cast<std::size_t>(shown.stage);
    if (stage < texts_.size()) SetIfChanged(kTextId, texts_[stage], text_);
  }

 private:
  // Only a changed text is set: a static repaints, and flickers, on each one.
  void SetIfChanged(int id, const std::string& text, std::string& shown) {
    if (text == shown) return;
    shown = text;
    SetDlgItemTextW(dialog_, id, os::Widen(text).c_str());
  }

  HWND dialog_;
  const std::vector<std::string>& texts_;
  std::string text_, line_;
};

}  // namespace

namespace win32 {

bool JobRunning(HWND form) { return GetPropW(form, kJobProperty) != nullptr; }

// The session ends while a job runs: cancel it, and let the system end the
// program only once the job has cleaned up after itself.
void EndSessionDuringJob(HWND form) {
  auto* state = static_cast<JobState*>(GetPropW(form, kJobProperty));
  if (!state) return;
  state->Cancel();
  WaitForSingleObject(state->finished.get(), 10000);
}

}  // namespace win32

void RunWithProgress(TForm& owner, const std::string& caption, const std::vector<std::string>& stageTexts,
                     const std::function<void(const ProgressReport&)>& job) {
  const HWND form = win32::WindowOf(owner);
  const win32::FocusKeeper focus;  // given back last, after the activation
  JobState state;
  if (!state.finished.get()) ThrowLastError("cannot start the job");
  const std::string text = stageTexts.empty() ? std::string() : stageTexts.front();
  const ProgressReport report = [&state](std::uint64_t done, std::uint64_t total, int stage) {
    state.Report(done, total, stage);
    return !state.cancelled;
  };
  DWORD dialogError = 0;
  {
    const BusyOwner busy(form, state);
    const Worker worker(job, report, state);

    const auto start = std::chrono::steady_clock::now();
    HWND dialog = nullptr;
    DWORD dialogOpened = 0;
    std::unique_ptr<DialogView> view;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const auto untilDialog = std::chrono::milliseconds(kProgressDelayMs) - elapsed;
      const bool dialogDue = !dialog && !dialogError;
      const DWORD wait = !dialogDue ? 50
                                    : static_cast<DWORD>(std::max<long long>(
                                          0, std::chrono::duration_cast<std::chrono::milliseconds>(untilDialog).count()));
      const HANDLE finished = state.finished.get();
      const DWORD woke = MsgWaitForMultipleObjectsEx(1, &finished, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0) break;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // The program is asked to end: cancel, wait, then pass it on.
          quit = true;
          quitCode = static_cast<int>(msg.wParam);
          state.Cancel();
          continue;
        }
        // A key held since before the dialog came, or repeating, answers nothing.
        if (dialog && win32::HeldKey(msg, dialogOpened)) continue;
        if (dialog && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (dialogDue && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kProgressDelayMs) &&
          WaitForSingleObject(finished, 0) != WAIT_OBJECT_0) {
        dialogOpened = GetTickCount();
        dialog = CreateProgressDialog(form, caption, text, state);
        if (dialog) {
          view = std::make_unique<DialogView>(dialog, stageTexts);
        } else {
          // Nothing could tell the user how far it is or let them stop it:
          // stop it now, and say why once it has.
          dialogError = GetLastError();
          if (!dialogError) dialogError = ERROR_NOT_ENOUGH_MEMORY;
          state.Cancel();
        }
      }
      if (view) view->Update(state.Now(kBarSteps), state.cancelled);
    }
    if (dialog) {
      // The owner first, so that the system does not activate another
      // program's window when the dialog goes.
      EnableWindow(form, TRUE);
      DestroyWindow(dialog);
    }
    if (quit) PostQuitMessage(quitCode);
  }  // the worker has ended here
  if (state.error) std::rethrow_exception(state.error);
  if (dialogError) {
    throw std::system_error(static_cast<int>(dialogError), std::system_category(), "cannot show the progress dialog");
  }
}

}  // namespace vcl
