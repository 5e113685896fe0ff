// The window moved to a monitor of another density. Windows tells a
// per-monitor aware window so with WM_DPICHANGED (the new density in wParam,
// the place it suggests in lParam); Wine has one density for all monitors
// and never sends it, so the test does, to a program started at 96 dpi, and
// compares it with the same program started at that density (the prefix's
// LogPixels, which each program reads as it starts).
#include "program_test.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>

namespace drv {
namespace {

constexpr int kWindowed[] = {kEdit1, kButton1, kButton2, kEdit2};

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// Where a form's child windows are, and the size of the form.
struct Layout {
  std::vector<std::string> children;  // client coordinates, as "x,y wxh"
  SIZE outer{};
};

// The form's windowed controls, or the dialog's items given.
Layout LayoutOf(HWND window, std::span<const int> ids = kWindowed) {
  Layout layout;
  for (int id : ids) layout.children.push_back(Show(RectInParent(GetDlgItem(window, id))));
  RECT r{};
  GetWindowRect(window, &r);
  layout.outer = SIZE{r.right - r.left, r.bottom - r.top};
  return layout;
}

std::string Show(const SIZE& s) { return std::to_string(s.cx) + "x" + std::to_string(s.cy); }

// The screen's pixels of the window's client area from its top-left corner,
// w x h of them, 0x00RRGGBB each.
std::vector<std::uint32_t> Pixels(HWND hwnd, int w, int h) {
  POINT origin{0, 0};
  ClientToScreen(hwnd, &origin);
  return ScreenPixels(RECT{origin.x, origin.y, origin.x + w, origin.y + h});
}

// What the form shows, in the size of the client area given: labels and
// speed buttons the form paints in its font, the push buttons and Edit2 (with
// a text) the system draws in it. Edit1 is blanked: it has the focus, and its
// caret blinks.
struct Picture {
  int w = 0, h = 0;
  std::vector<std::uint32_t> pixels;
};

Picture PictureOf(HWND form, int w, int h) {
  Picture picture{w, h, Pixels(form, w, h)};
  const RECT edit1 = RectInParent(GetDlgItem(form, kEdit1));
  for (int y = std::max<int>(0, edit1.top); y < std::min<int>(h, edit1.bottom); ++y) {
    for (int x = std::max<int>(0, edit1.left); x < std::min<int>(w, edit1.right); ++x) {
      picture.pixels[static_cast<std::size_t>(y) * w + x] = 0;
    }
  }
  return picture;
}

// How many pixels differ; the first one that does, as text.
std::string Compare(const Picture& a, const Picture& b) {
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return "no picture";
  std::size_t differ = 0, first = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) {
    if (a.pixels[i] == b.pixels[i]) continue;
    if (differ++ == 0) first = i;
  }
  if (!differ) return "same";
  return std::to_string(differ) + " pixels differ, the first at " + std::to_string(first % a.w) + "," +
         std::to_string(first / a.w);
}

// The density the prefix's programs start at from now on, for as long as
// this lives; then the prefix's own again.
class StartDensity {
 public:
  explicit StartDensity(DWORD dpi) {
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Control Panel\\Desktop", 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_,
                    nullptr);
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"LogPixels", nullptr, nullptr, reinterpret_cast<BYTE*>(&old_), &size) ==
           ERROR_SUCCESS;
    set_ = RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi), sizeof dpi) ==
           ERROR_SUCCESS;
  }
  StartDensity(const StartDensity&) = delete;
  StartDensity& operator=(const StartDensity&) = delete;
  ~StartDensity() {
    if (had_) {
      RegSetValueExW(key_, L"LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&old_), sizeof old_);
    } else {
      RegDeleteValueW(key_, L"LogPixels");
    }
    RegCloseKey(key_);
  }
  bool Set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  DWORD old_ = 0;
  bool had_ = false, set_ = false;
};

class Dpi : public ProgramTest {
 protected:
  // Sends WM_DPICHANGED as Windows does, the suggested rectangle in the
  // program's memory; false when the program did not answer.
  bool DpiChanged(HWND window, int dpi, const RECT& suggested) {
    RemoteMemory rect(child_->Process(), sizeof suggested);
    if (!rect || !rect.Write(&suggested, sizeof suggested)) return false;
    const auto answered =
        Send(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(rect.Address()));
    WaitForIdle(*child_);
    return answered.has_value();
  }
  // Asks the size the window wants at that density, as Windows does before
  // WM_DPICHANGED; none when it does not say.
  std::optional<SIZE> ScaledSize(HWND window, int dpi) {
    RemoteMemory size(child_->Process(), sizeof(SIZE));
    // In: the size it is about to have at its present density, here the one it has.
    RECT now{};
    GetWindowRect(window, &now);
    const SIZE pending{now.right - now.left, now.bottom - now.top};
    if (!size || !size.Write(&pending, sizeof pending)) return std::nullopt;
    constexpr UINT kGetDpiScaledSize = 0x02E4;
    const auto answered =
        Send(window, kGetDpiScaledSize, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(size.Address()));
    SIZE wanted{};
    if (!answered || !*answered || !size.Read(&wanted, sizeof wanted)) return std::nullopt;
    return wanted;
  }
  // The move to a monitor of that density as Windows makes it: the size
  // asked for, then the rectangle of that size suggested with the corner
  // given. The size, or none when the window did not answer.
  std::optional<SIZE> MoveTo(HWND window, int dpi, POINT corner) {
    const auto size = ScaledSize(window, dpi);
    if (!size) return std::nullopt;
    const RECT suggested{corner.x, corner.y, corner.x + size->cx, corner.y + size->cy};
    if (!DpiChanged(window, dpi, suggested)) return std::nullopt;
    return size;
  }
};

SIZE SizeOf(const RECT& r) { return SIZE{r.right - r.left, r.bottom - r.top}; }

constexpr wchar_t kFolder[] = L"C:\\备份 0";

TEST_F(Dpi, MovedToAnotherDensityLaysOutAsOpenedThere) {
  {
    const HDC screen = GetDC(nullptr);
    const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    ASSERT_EQ(ppi, 96) << "the prefix must start programs at 96 dpi";
  }
  ASSERT_TRUE(SetText(Item(kEdit2), kFolder));
  RECT opened{};
  GetWindowRect(main_, &opened);
  const Layout original = LayoutOf(main_);
  RECT client{};
  GetClientRect(main_, &client);
  WaitForIdle(*child_);
  const Picture originalPicture = PictureOf(main_, client.right, client.bottom);
  const POINT home{opened.left, opened.top}, away{40, 30};

  for (const int dpi : {144, 192}) {
    SCOPED_TRACE(dpi);
    // The same program opened at that density.
    std::unique_ptr<Child> there;
    HWND opener = nullptr;
    {
      const StartDensity density(static_cast<DWORD>(dpi));
      ASSERT_TRUE(density.Set());
      there = std::make_unique<Child>(programDir_ / CopyName(), root_);
      // Each program reads the density as it starts: wait for its window.
      opener = WaitForWindow(there->Pid(), L"TForm", L"Form1");
      ASSERT_NE(opener, nullptr);
    }
    WaitForInputIdle(there->Process(), 10000);
    const Layout expected = LayoutOf(opener);
    ASSERT_NE(expected.children, original.children) << "the second program did not start at another density";
    RECT openerClient{};
    GetClientRect(opener, &openerClient);

    // The window asks for the size a form opened there has, and takes the
    // rectangle suggested.
    const auto size = MoveTo(main_, dpi, away);
    ASSERT_TRUE(size) << "no answer to the density's messages";
    EXPECT_EQ(Show(*size), Show(expected.outer)) << "asks for another size than a form opened there has";
    const Layout moved = LayoutOf(main_);
    EXPECT_EQ(moved.children, expected.children) << "the child windows are not where a form opened there has them";
    EXPECT_EQ(Show(moved.outer), Show(expected.outer)) << "not the size a form opened there has";
    RECT now{};
    GetWindowRect(main_, &now);
    EXPECT_EQ(now.left, away.x);
    EXPECT_EQ(now.top, away.y);
    EXPECT_EQ(StyleOf(main_) & (WS_HSCROLL | WS_VSCROLL), 0) << "scroll bars after the change";

    // The font: everything written in the window looks the same in both.
    // The other window goes below, both on the screen whole.
    SetWindowPos(opener, nullptr, away.x, away.y + moved.outer.cy + 8, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    ASSERT_TRUE(SetText(GetDlgItem(opener, kEdit2), kFolder));
    WaitForInputIdle(there->Process(), 10000);
    WaitForIdle(*child_);
    EXPECT_EQ(Compare(PictureOf(main_, openerClient.right, openerClient.bottom),
                      PictureOf(opener, openerClient.right, openerClient.bottom)),
              "same")
        << "what the moved window shows differs from what one opened there shows";
    PostMessageW(opener, WM_CLOSE, 0, 0);
    const auto code = there->WaitForExit();
    EXPECT_TRUE(code && *code == 0) << "the second program did not end well";

    // Back, then made larger by the user: at the other density it keeps its
    // share of the layout, its controls where they were; back again, the
    // size the user gave it.
    ASSERT_TRUE(MoveTo(main_, 96, home));
    GetWindowRect(main_, &now);
    EXPECT_EQ(Show(now), Show(opened)) << "back, not as it opened";
    const SIZE frameHere{SizeOf(opened).cx - client.right, SizeOf(opened).cy - client.bottom};
    const SIZE frameThere{expected.outer.cx - openerClient.right, expected.outer.cy - openerClient.bottom};
    const SIZE larger{client.right + 150, client.bottom + 70};
    SetWindowPos(main_, nullptr, 0, 0, larger.cx + frameHere.cx, larger.cy + frameHere.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    WaitForIdle(*child_);
    RECT resized{};
    GetWindowRect(main_, &resized);
    const SIZE grown{MulDiv(larger.cx, openerClient.right, client.right) + frameThere.cx,
                     MulDiv(larger.cy, openerClient.bottom, client.bottom) + frameThere.cy};
    const auto largerThere = MoveTo(main_, dpi, away);
    ASSERT_TRUE(largerThere);
    EXPECT_EQ(Show(*largerThere), Show(grown)) << "the resized window does not keep its share";
    GetWindowRect(main_, &now);
    EXPECT_EQ(Show(SizeOf(now)), Show(grown)) << "the resized window did not take the suggested size";
    EXPECT_EQ(LayoutOf(main_).children, expected.children) << "the resized window's controls moved";
    ASSERT_TRUE(MoveTo(main_, 96, home));
    GetWindowRect(main_, &now);
    EXPECT_EQ(Show(now), Show(resized)) << "back, not the size the user gave it";
    SetWindowPos(main_, nullptr, opened.left, opened.top, opened.right - opened.left, opened.bottom - opened.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    WaitForIdle(*child_);
  }

  // Back on a monitor of the first density: as it opened.
  ASSERT_TRUE(MoveTo(main_, 96, home));
  const Layout back = LayoutOf(main_);
  EXPECT_EQ(back.children, original.children);
  EXPECT_EQ(Show(back.outer), Show(original.outer));
  RECT now{};
  GetWindowRect(main_, &now);
  EXPECT_EQ(Show(now), Show(opened));
  EXPECT_EQ(Compare(PictureOf(main_, client.right, client.bottom), originalPicture), "same");
}

// The plain message box moved to a monitor of another density measures
// with that density's metrics: laid out as the box of a program started
// there.
TEST_F(Dpi, ThePlainBoxMovedToAnotherDensityIsLaidOutAsOneOpenedThere) {
  constexpr int dpi = 144;
  constexpr int kBoxItems[] = {100, IDOK};  // the text, OK
  // A backup with no folder given: the plain box that asks for one.
  const auto plainBox = [](HWND form, DWORD pid) {
    SetText(GetDlgItem(form, kEdit1), L"");
    PostMessageW(GetDlgItem(form, kButton1), BM_CLICK, 0, 0);
    HWND box = nullptr;
    WaitUntil([&] {
      for (HWND hwnd : VisibleTopLevelWindows(pid)) {
        if (ClassOf(hwnd) == L"#32770") box = hwnd;
      }
      return box != nullptr;
    });
    return box;
  };
  const HWND moving = plainBox(main_, child_->Pid());
  ASSERT_NE(moving, nullptr) << "no plain box";
  WaitForIdle(*child_);
  const Layout opened = LayoutOf(moving, kBoxItems);

  std::unique_ptr<Child> there;
  HWND form = nullptr;
  {
    const StartDensity density(static_cast<DWORD>(dpi));
    ASSERT_TRUE(density.Set());
    there = std::make_unique<Child>(programDir_ / CopyName(), root_);
    form = WaitForWindow(there->Pid(), L"TForm", L"Form1");
    ASSERT_NE(form, nullptr);
  }
  WaitForInputIdle(there->Process(), 10000);
  const HWND opener = plainBox(form, there->Pid());
  ASSERT_NE(opener, nullptr) << "no plain box in the program started at " << dpi;
  WaitForInputIdle(there->Process(), 10000);
  const Layout expected = LayoutOf(opener, kBoxItems);
  ASSERT_NE(expected.children, opened.children) << "the second program did not start at another density";

  RECT r{};
  GetWindowRect(moving, &r);
  const RECT suggested{30, 40, 30 + MulDiv(r.right - r.left, dpi, 96), 40 + MulDiv(r.bottom - r.top, dpi, 96)};
  ASSERT_TRUE(DpiChanged(moving, dpi, suggested)) << "no answer to WM_DPICHANGED";
  const Layout moved = LayoutOf(moving, kBoxItems);
  EXPECT_EQ(moved.children, expected.children) << "the text and OK are not where a box opened there has them";
  EXPECT_EQ(Show(moved.outer), Show(expected.outer)) << "not the size a box opened there has";
  GetWindowRect(moving, &r);
  EXPECT_EQ(r.left, suggested.left);
  EXPECT_EQ(r.top, suggested.top);

  EXPECT_TRUE(Press(ReadBox(opener), IDOK));
  PostMessageW(form, WM_CLOSE, 0, 0);
  const auto code = there->WaitForExit();
  EXPECT_TRUE(code && *code == 0) << "the second program did not end well";
  EXPECT_TRUE(Press(ReadBox(moving), IDOK));
}

// ---- The progress dialog ----------------------------------------------------

constexpr int kDialogItems[] = {101, 102, 103, IDCANCEL};  // stage text, bar, line, 取消

HWND ProgressDialogOf(DWORD pid) {
  for (HWND hwnd : VisibleTopLevelWindows(pid)) {
    if (ClassOf(hwnd) == L"TProgressDialog") return hwnd;
  }
  return nullptr;
}

Layout DialogLayoutOf(HWND dialog) { return LayoutOf(dialog, kDialogItems); }

// The text of 取消 as it shows on the screen: inside the button's border and
// focus rectangle, which the active window draws otherwise.
Picture CancelTextOf(HWND dialog) {
  constexpr int kInset = 5;
  const HWND cancel = GetDlgItem(dialog, IDCANCEL);
  RECT r{};
  GetClientRect(cancel, &r);
  const int w = r.right - 2 * kInset, h = r.bottom - 2 * kInset;
  const std::vector<std::uint32_t> all = Pixels(cancel, r.right, r.bottom);
  Picture text{w, h, {}};
  for (int y = 0; y < h; ++y) {
    const auto row = all.begin() + static_cast<std::ptrdiff_t>(y + kInset) * r.right + kInset;
    text.pixels.insert(text.pixels.end(), row, row + w);
  }
  return text;
}

// The program with every piece of its copies slowed (tests/wine/slow_flush.cpp),
// so that its progress dialog stays for some seconds.
class DpiProgress : public Dpi {
 protected:
  static constexpr const wchar_t* kSlow = L"500,125";
  void SetUp() override {
    SetEnvironmentVariableW(L"SLOW_COPY_MS", kSlow);
    Dpi::SetUp();
    SetEnvironmentVariableW(L"SLOW_COPY_MS", nullptr);
  }
  fs::path ProgramFile() const override { return ProgramFromEnvironment("SLOW_FLUSH_EXE"); }

  // Starts a backup of the program's database into a folder of its own;
  // its progress dialog once shown.
  static HWND StartBackup(HWND form, DWORD pid, const fs::path& folder) {
    fs::create_directories(folder);
    if (!SetText(GetDlgItem(form, kEdit1), folder.wstring())) return nullptr;
    PostMessageW(GetDlgItem(form, kButton1), BM_CLICK, 0, 0);
    HWND dialog = nullptr;
    WaitUntil([&] { return (dialog = ProgressDialogOf(pid)) != nullptr; });
    return dialog;
  }
  // Waits for the backup's result box and closes it.
  bool FinishBackup(DWORD pid) {
    HWND box = nullptr;
    WaitUntil(
        [&] {
          for (HWND hwnd : VisibleTopLevelWindows(pid)) {
            if (ClassOf(hwnd) == L"#32770") box = hwnd;
          }
          return box != nullptr;
        },
        60s);
    return box && Press(ReadBox(box), IDOK);
  }
};

TEST_F(DpiProgress, TheDialogMovedTo144DpiIsLaidOutAsOneOpenedThere) {
  constexpr int dpi = 144;
  // 16 pieces of a MiB, half a second each to write.
  WriteFileBytes(database_, RandomBytes(71, std::size_t{16} << 20));
  const HWND moving = StartBackup(main_, child_->Pid(), root_ / L"备份 一");
  ASSERT_NE(moving, nullptr) << "no progress dialog";
  const Layout opened = DialogLayoutOf(moving);

  std::unique_ptr<Child> there;
  HWND form = nullptr;
  {
    const StartDensity density(static_cast<DWORD>(dpi));
    ASSERT_TRUE(density.Set());
    SetEnvironmentVariableW(L"SLOW_COPY_MS", kSlow);
    there = std::make_unique<Child>(programDir_ / CopyName(), root_);
    SetEnvironmentVariableW(L"SLOW_COPY_MS", nullptr);
    form = WaitForWindow(there->Pid(), L"TForm", L"Form1");
    ASSERT_NE(form, nullptr);
  }
  WaitForInputIdle(there->Process(), 10000);
  const HWND opener = StartBackup(form, there->Pid(), root_ / L"备份 二");
  ASSERT_NE(opener, nullptr) << "no progress dialog in the program started at " << dpi;
  const Layout expected = DialogLayoutOf(opener);
  ASSERT_NE(expected.children, opened.children) << "the second program did not start at another density";

  // It asks for the size a dialog opened there has.
  const auto size = ScaledSize(moving, dpi);
  ASSERT_TRUE(size) << "no answer to the size asked for";
  EXPECT_EQ(Show(*size), Show(expected.outer));
  const RECT suggested{20, 400, 20 + size->cx, 400 + size->cy};
  ASSERT_TRUE(DpiChanged(moving, dpi, suggested)) << "no answer to WM_DPICHANGED";
  RECT r{};
  const Layout moved = DialogLayoutOf(moving);
  EXPECT_EQ(moved.children, expected.children) << "the controls are not where a dialog opened there has them";
  EXPECT_EQ(Show(moved.outer), Show(expected.outer)) << "not the size a dialog opened there has";
  GetWindowRect(moving, &r);
  EXPECT_EQ(r.left, suggested.left);
  EXPECT_EQ(r.top, suggested.top);
  // The font: 取消 looks the same in both. Each on the screen whole.
  SetWindowPos(opener, nullptr, 20, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  WaitForIdle(*child_);
  EXPECT_EQ(Compare(CancelTextOf(moving), CancelTextOf(opener)), "same") << "取消 is written otherwise";

  EXPECT_TRUE(FinishBackup(there->Pid())) << "the second program's backup did not end with its box";
  PostMessageW(form, WM_CLOSE, 0, 0);
  const auto code = there->WaitForExit();
  EXPECT_TRUE(code && *code == 0) << "the second program did not end well";
  EXPECT_TRUE(FinishBackup(child_->Pid())) << "the backup did not end with its box";
}

}  // namespace
}  // namespace drv
