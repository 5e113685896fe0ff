// The program's own window with every copy's flush slowed to 6 s, so that a
// test can press Cancel while it runs, even on a busy machine. With
// SLOW_FLUSH_HANG=1 in its environment the flush hangs instead, as a write
// to a share that has gone away does: in a read of a pipe that nobody
// writes to for 30 s. Only a cancel of the thread's pending I/O ends it
// sooner; the flush then fails with what the read said. Each flush, as it
// begins, sets the event named "slow-flush-<this process's id>", so that a
// test presses Cancel in the flush and not before it. With SLOW_COPY_MS=W
// or W,R the flush is not slowed; instead every write of a piece (a MiB)
// takes W ms more and every read-back of one R ms (W when not given), so
// that a test can watch the dialog in both stages. With SLOW_DURABILITY=1
// the step slowed (and told by the event) is the one after the rename that
// makes it durable, instead of the data's flush.
//
// Every move of a progress bar (a PBM_SETPOS that changes its position) is
// counted in the shared memory named "bar-moves-<this process's id>", so that
// a test can compare the value events it heard with the moves. With
// VOCAL_BAR=1 the bars tell of each PBM_SETPOS themselves, as Windows' own
// bar does.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/app_path.h"
#include "backup/operations.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

// After the layer's headers: its AddForm is also a macro of windows.h.
#include <windows.h>
// After windows.h.
#include <commctrl.h>

#include "hung_call_win32.h"

namespace {

// The SLOW_COPY_MS of the environment: the write's and the read-back's, 0
// when none.
struct SlowCopy {
  DWORD write = 0, readBack = 0;
};
SlowCopy SlowCopyMs() {
  wchar_t text[32] = {};
  if (GetEnvironmentVariableW(L"SLOW_COPY_MS", text, 32) == 0) return {};
  wchar_t* rest = nullptr;
  const auto write = static_cast<DWORD>(std::wcstoul(text, &rest, 10));
  return {write, *rest == L',' ? static_cast<DWORD>(std::wcstoul(rest + 1, nullptr, 10)) : write};
}

int SlowFlush(os::CopyStep step, HANDLE begun) {
  if (const SlowCopy slow = SlowCopyMs(); slow.write) {
    if (step == os::CopyStep::Write) Sleep(slow.write);
    if (step == os::CopyStep::ReadBack) Sleep(slow.readBack);
    return 0;
  }
  const bool durability = GetEnvironmentVariableW(L"SLOW_DURABILITY", nullptr, 0) > 0;
  if (step != (durability ? os::CopyStep::FlushRename : os::CopyStep::Flush)) return 0;
  SetEvent(begun);
  if (GetEnvironmentVariableW(L"SLOW_FLUSH_HANG", nullptr, 0) > 0) return HangFor(30000);
  std::this_thread::sleep_for(std::chrono::seconds(6));
  return 0;
}

class TSlowForm1 : public TForm1 {
 public:
  explicit TSlowForm1(vcl::TApplication& application)
      : TForm1(application),
        flushBegun_(
            CreateEventW(nullptr, TRUE, FALSE, (L"slow-flush-" + std::to_wstring(GetCurrentProcessId())).c_str())) {
    const os::FaultHook slow = [this](os::CopyStep step) { return SlowFlush(step, flushBegun_); };
    Button1->OnClick = [this, slow](vcl::TObject&) { backup::BackUp(*this, AppPath, Edit1->Text(), slow); };
    Button2->OnClick = [this, slow](vcl::TObject&) { backup::Restore(*this, AppPath, Edit2->Text(), slow); };
  }
  ~TSlowForm1() override { CloseHandle(flushBegun_); }
  TSlowForm1(const TSlowForm1&) = delete;
  TSlowForm1& operator=(const TSlowForm1&) = delete;

 private:
  HANDLE flushBegun_;
};

// The count of the bars' moves, in memory another process can read, and
// the bars' own announcements where asked for.
class BarMoves {
 public:
  BarMoves()
      : mapping_(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                    (L"bar-moves-" + std::to_wstring(GetCurrentProcessId())).c_str())),
        count_(mapping_ ? static_cast<LONG*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, sizeof(LONG))) : nullptr) {
    counter_ = count_;
    vocal_ = GetEnvironmentVariableW(L"VOCAL_BAR", nullptr, 0) > 0;
    hook_ = SetWindowsHookExW(WH_CALLWNDPROCRET, AfterMessage, nullptr, GetCurrentThreadId());
  }
  ~BarMoves() {
    if (hook_) UnhookWindowsHookEx(hook_);
    counter_ = nullptr;
    if (count_) UnmapViewOfFile(count_);
    if (mapping_) CloseHandle(mapping_);
  }
  BarMoves(const BarMoves&) = delete;
  BarMoves& operator=(const BarMoves&) = delete;

 private:
  static LRESULT CALLBACK AfterMessage(int code, WPARAM wp, LPARAM lp) {
    const auto* m = reinterpret_cast<const CWPRETSTRUCT*>(lp);
    wchar_t cls[32] = {};
    if (code == HC_ACTION && m->message == PBM_SETPOS && GetClassNameW(m->hwnd, cls, 32) &&
        lstrcmpiW(cls, PROGRESS_CLASSW) == 0) {
      // PBM_SETPOS answers the position before.
      if (counter_ && m->lResult != static_cast<LRESULT>(m->wParam)) InterlockedIncrement(counter_);
      if (vocal_) NotifyWinEvent(EVENT_OBJECT_VALUECHANGE, m->hwnd, OBJID_CLIENT, CHILDID_SELF);
    }
    return CallNextHookEx(nullptr, code, wp, lp);
  }

  // The hook's callback has no context of its own; one BarMoves per run.
  static inline LONG* counter_ = nullptr;
  static inline bool vocal_ = false;
  HANDLE mapping_;
  LONG* count_;
  HHOOK hook_ = nullptr;
};

}  // namespace

int main() {
  const BarMoves barMoves;
  {
    vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
    application.CreateForm<TSlowForm1>();
    application.Run();
    application.DestroyForms();
  }
  AppPath.clear();
  return 0;
}
