// A long job off the interface thread, with the system's progress bar.
#include "vcl/win32/win.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <thread>

#include "os/win32/text.h"

namespace vcl {
namespace {

constexpr wchar_t kDialogClass[] = L"TProgressDialog";
constexpr wchar_t kJobProperty[] = L"TProgressJob";
constexpr int kBarSteps = 1000;
constexpr int kTextId = 101, kBarId = 102;

// What the job and the interface share.
struct JobState {
  std::atomic<std::uint64_t> done{0}, total{0};
  std::atomic<bool> cancelled{false};
  HANDLE finished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::exception_ptr error;
  JobState() = default;
  JobState(const JobState&) = delete;
  JobState& operator=(const JobState&) = delete;
  ~JobState() {
    if (finished) CloseHandle(finished);
  }
};

LRESULT CALLBACK DialogProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto* state = reinterpret_cast<JobState*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  switch (msg) {
    case WM_COMMAND:
      // The button, Escape (through IsDialogMessage) and Alt+F4 alike.
      if (LOWORD(wp) == IDCANCEL && state) {
        state->cancelled = true;
        EnableWindow(GetDlgItem(hwnd, IDCANCEL), FALSE);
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
  (void)atom;
}

// The form's own font, taken from one of its controls.
HFONT FontOf(HWND form) {
  for (HWND child = GetWindow(form, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (auto font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0))) return font;
  }
  return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The dialog, centred on its owner, its size following the font.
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
  const int margin = unit * 3 / 4, width = unit * 22, buttonWidth = unit * 5, buttonHeight = unit * 3 / 2 + 2;
  RECT frame{0, 0, width + 2 * margin, margin + unit + margin / 2 + unit + margin + buttonHeight + margin};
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
  const auto child = [&](const wchar_t* cls, const wchar_t* label, DWORD style, int id, int x, int y, int cx, int cy) {
    const HWND c = CreateWindowExW(0, cls, label, WS_CHILD | WS_VISIBLE | style, x, y, cx, cy, dialog,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), win32::Instance(), nullptr);
    SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return c;
  };
  int y = margin;
  child(L"STATIC", os::Widen(text).c_str(), SS_LEFT | SS_NOPREFIX, kTextId, margin, y, width, unit);
  y += unit + margin / 2;
  const HWND bar = child(PROGRESS_CLASSW, L"", 0, kBarId, margin, y, width, unit);
  SendMessageW(bar, PBM_SETRANGE32, 0, kBarSteps);
  y += unit + margin;
  const HWND cancel = child(L"BUTTON", L"取消", WS_TABSTOP | BS_DEFPUSHBUTTON, IDCANCEL,
                            margin + width - buttonWidth, y, buttonWidth, buttonHeight);
  ShowWindow(dialog, SW_SHOW);
  SetFocus(cancel);
  return dialog;
}

void ShowProgress(HWND dialog, const JobState& state) {
  const std::uint64_t total = state.total, done = state.done;
  const int position = total ? static_cast<int>(std::min<std::uint64_t>(done, total) * kBarSteps / total) : 0;
  SendDlgItemMessageW(dialog, kBarId, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

}  // namespace

namespace win32 {

// The session ends while a job runs: cancel it, and let the system end the
// program only once the job has cleaned up after itself.
void EndSessionDuringJob(HWND form, bool ending) {
  auto* state = static_cast<JobState*>(GetPropW(form, kJobProperty));
  if (!state) return;
  state->cancelled = true;
  if (ending) WaitForSingleObject(state->finished, 10000);
}

}  // namespace win32

void RunWithProgress(TForm& owner, const std::string& caption, const std::vector<std::string>& stageTexts,
                     const std::function<void(const ProgressReport&)>& job) {
  const HWND form = win32::WindowOf(owner);
  const win32::FocusKeeper focus;  // given back last, after the activation
  JobState state;
  SetPropW(form, kJobProperty, &state);
  EnableWindow(form, FALSE);
  const std::string text = stageTexts.empty() ? std::string() : stageTexts.front();
  const ProgressReport report = [&state](std::uint64_t done, std::uint64_t total, int) {
    state.done = done;
    state.total = total;
    return !state.cancelled;
  };
  {
    std::jthread worker([&] {
      try {
        job(report);
      } catch (...) {
        state.error = std::current_exception();
      }
      SetEvent(state.finished);
    });

    const auto start = std::chrono::steady_clock::now();
    HWND dialog = nullptr;
    bool quit = false;
    int quitCode = 0;
    for (;;) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      const auto untilDialog = std::chrono::milliseconds(kProgressDelayMs) - elapsed;
      const DWORD wait = dialog ? 50
                                : static_cast<DWORD>(std::max<long long>(
                                      0, std::chrono::duration_cast<std::chrono::milliseconds>(untilDialog).count()));
      const DWORD woke = MsgWaitForMultipleObjectsEx(1, &state.finished, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      if (woke == WAIT_OBJECT_0) break;
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
          // The program is asked to end: cancel, wait, then pass it on.
          quit = true;
          quitCode = static_cast<int>(msg.wParam);
          state.cancelled = true;
          continue;
        }
        if (dialog && IsDialogMessageW(dialog, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
      if (!dialog && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(kProgressDelayMs) &&
          WaitForSingleObject(state.finished, 0) != WAIT_OBJECT_0) {
        dialog = CreateProgressDialog(form, caption, text, state);
      }
      if (dialog) ShowProgress(dialog, state);
    }
    if (dialog) {
      // The owner first, so that the system does not activate another
      // program's window when the dialog goes.
      EnableWindow(form, TRUE);
      DestroyWindow(dialog);
    }
    if (quit) PostQuitMessage(quitCode);
  }  // the worker has ended here
  RemovePropW(form, kJobProperty);
  EnableWindow(form, TRUE);
  SetActiveWindow(form);
  if (state.error) std::rethrow_exception(state.error);
}

}  // namespace vcl
