// The main window as the user meets it: where everything is, the focus and
// the keyboard, scrolling, closing.
#include "program_test.h"

#include <initguid.h>
#include <oleacc.h>

#include <cstdlib>

namespace drv {
namespace {

struct WindowedControl {
  const char* name;
  int id;
  const wchar_t* cls;
  Place place;
  const wchar_t* text;
  bool edit;  // text boxes are as high as the font plus 8
};

const WindowedControl kWindowed[] = {
    {"Edit1", kEdit1, L"Edit", {8, 24, 257, 24}, L"", true},
    {"Button1", kButton1, L"Button", {304, 24, 75, 25}, L"确定保存", false},
    {"Button2", kButton2, L"Button", {304, 80, 75, 25}, L"恢复档案", false},
    {"Edit2", kEdit2, L"Edit", {8, 80, 257, 24}, L"", true},
};

RECT Expected(const WindowedControl& c) {
  const int left = Scaled(c.place.left), top = Scaled(c.place.top);
  const int height = c.edit ? TextHeight() + 8 : Scaled(c.place.height);
  return RECT{left, top, left + Scaled(c.place.width), top + height};
}

std::string Show(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// The client area and the outer rectangle of a window, as "x,y wxh".
std::string ClientOf(HWND hwnd) {
  RECT client{};
  GetClientRect(hwnd, &client);
  return Show(client);
}
std::string OuterOf(HWND hwnd) {
  RECT outer{};
  GetWindowRect(hwnd, &outer);
  return Show(outer);
}

// The outer size, as "wxh", that this system's frame gives a window of
// hwnd's styles around a client area of that size: its caption and borders,
// and the padded border where the system has one (Wine reports none through
// GetSystemMetrics but counts it here), whatever their numbers are.
std::string FrameAround(HWND hwnd, int width, int height) {
  RECT r{0, 0, width, height};
  // Scroll bars lie inside the client's share, not the frame's.
  const auto style = static_cast<DWORD>(StyleOf(hwnd) & ~(WS_HSCROLL | WS_VSCROLL));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
  if (!AdjustWindowRectEx(&r, style, GetMenu(hwnd) != nullptr, exStyle)) return "no frame";
  return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

using MainWindow = ProgramTest;

TEST_F(MainWindow, FrameCaptionAndPlace) {
  EXPECT_EQ(Utf8(TextOf(main_)), "Form1");
  // The designed client area at the designed place, inside the frame this
  // system draws.
  EXPECT_EQ(ClientOf(main_), "0,0 391x110");
  EXPECT_EQ(OuterOf(main_), "192,114 " + FrameAround(main_, 391, 110));
  const LONG_PTR style = StyleOf(main_);
  for (const auto& [bit, name] : {std::pair{WS_CAPTION, "WS_CAPTION"}, std::pair{WS_SYSMENU, "WS_SYSMENU"},
                                  std::pair{WS_THICKFRAME, "WS_THICKFRAME"},
                                  std::pair{WS_MINIMIZEBOX, "WS_MINIMIZEBOX"},
                                  std::pair{WS_MAXIMIZEBOX, "WS_MAXIMIZEBOX"}}) {
    EXPECT_EQ(style & bit, static_cast<LONG_PTR>(bit)) << name;
  }
  // The controls fit: no scroll bars at the designed size.
  EXPECT_EQ(style & (WS_HSCROLL | WS_VSCROLL), 0);
}

TEST_F(MainWindow, WindowedControlsAsDesigned) {
  for (const auto& c : kWindowed) {
    SCOPED_TRACE(c.name);
    const HWND hwnd = Item(c.id);
    ASSERT_NE(hwnd, nullptr) << "no child with id " << c.id;
    EXPECT_EQ(_wcsicmp(ClassOf(hwnd).c_str(), c.cls), 0) << Utf8(ClassOf(hwnd));
    EXPECT_EQ(Show(RectInParent(hwnd)), Show(Expected(c))) << "height of \"0\": " << TextHeight();
    EXPECT_EQ(Utf8(TextOf(hwnd)), Utf8(c.text));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    EXPECT_TRUE(StyleOf(hwnd) & WS_TABSTOP);
  }
}

TEST_F(MainWindow, SpeedButtonsAndLabelsHaveNoWindows) {
  // The form paints them; any extra child window could take the focus.
  std::vector<HWND> direct;
  for (HWND child : Children(main_)) {
    if (GetParent(child) == main_) direct.push_back(child);
  }
  EXPECT_EQ(direct.size(), std::size(kWindowed));
  for (HWND child : direct) {
    const int id = GetDlgCtrlID(child);
    EXPECT_TRUE(id == kEdit1 || id == kButton1 || id == kButton2 || id == kEdit2) << "unexpected child id " << id;
  }
}

// A screen reader reads each text box by its label's text: the labels are
// painted, so the program names the boxes itself (through the system's
// annotation service, in its own process).
TEST_F(MainWindow, TextBoxesAreNamedByTheirLabels) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  struct Com {
    ~Com() { CoUninitialize(); }
  } com;
  for (const auto& [id, label] : {std::pair{kEdit1, L"选择数据库文件存放路径："}, std::pair{kEdit2, L"选择数据库文件所在路径："}}) {
    SCOPED_TRACE(id);
    IAccessible* edit = nullptr;
    ASSERT_TRUE(SUCCEEDED(AccessibleObjectFromWindow(Item(id), OBJID_CLIENT, IID_IAccessible,
                                                     reinterpret_cast<void**>(&edit))) &&
                edit);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    VARIANT role{};
    EXPECT_TRUE(SUCCEEDED(edit->get_accRole(self, &role)) && role.vt == VT_I4 && role.lVal == ROLE_SYSTEM_TEXT);
    BSTR name = nullptr;
    const HRESULT named = edit->get_accName(self, &name);
    const std::wstring said = name ? name : L"";
    SysFreeString(name);
    edit->Release();
    if (said.empty()) {
      // Where the annotation service keeps no names, none can be read back.
      IAccPropServices* services = nullptr;
      HRESULT kept = E_NOINTERFACE;
      if (SUCCEEDED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                     reinterpret_cast<void**>(&services)))) {
        kept = services->SetHwndPropStr(main_, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME, L"probe");
        if (SUCCEEDED(kept)) services->ClearHwndProps(main_, OBJID_CLIENT, CHILDID_SELF, &PROPID_ACC_NAME, 1);
        services->Release();
      }
      if (kept == E_NOTIMPL) GTEST_SKIP() << "this system's annotation service keeps no names (E_NOTIMPL)";
    }
    EXPECT_EQ(Utf8(said), Utf8(label)) << "get_accName: 0x" << std::hex << named;
  }
}

TEST_F(MainWindow, FocusStartsInEdit1) { EXPECT_EQ(FocusBecomes(Item(kEdit1)), Item(kEdit1)); }

struct CloseWay {
  const char* name;
  UINT message;
  WPARAM wp;
};
void PrintTo(const CloseWay& p, std::ostream* os) { *os << p.name; }

class MainWindowClose : public ProgramTest, public testing::WithParamInterface<CloseWay> {};

TEST_P(MainWindowClose, EndsWithExitCodeZeroAndNoQuestion) {
  ExpectCleanExit(GetParam().message, GetParam().wp);
}

INSTANTIATE_TEST_SUITE_P(MainWindow, MainWindowClose,
                         testing::Values(CloseWay{"WmClose", WM_CLOSE, 0},
                                         CloseWay{"CloseBox", WM_SYSCOMMAND, SC_CLOSE}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Keyboard -----------------------------------------------------------------

class Keyboard : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(BringToFront(main_)) << "the main window cannot be brought to the front";
    ASSERT_EQ(FocusBecomes(Item(kEdit1)), Item(kEdit1));
  }
  // Presses the key and expects the focus to go to the control of that id.
  void ExpectKeyMovesFocus(WORD vk, bool shift, int id, const char* why) {
    PressKey(vk, shift ? VK_SHIFT : 0);
    const HWND focus = FocusBecomes(Item(id));
    EXPECT_EQ(focus, Item(id)) << why << ": focus on id " << GetDlgCtrlID(focus);
  }
};

TEST_F(Keyboard, TabCyclesThroughTheFourControls) {
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
  ExpectKeyMovesFocus(VK_TAB, false, kButton2, "Tab from Button1");
  ExpectKeyMovesFocus(VK_TAB, false, kEdit2, "Tab from Button2");
  ExpectKeyMovesFocus(VK_TAB, false, kEdit1, "Tab from Edit2 wraps");
  ExpectKeyMovesFocus(VK_TAB, true, kEdit2, "Shift+Tab from Edit1 wraps");
  ExpectKeyMovesFocus(VK_TAB, true, kButton2, "Shift+Tab from Edit2");
  ExpectKeyMovesFocus(VK_TAB, true, kButton1, "Shift+Tab from Button2");
  ExpectKeyMovesFocus(VK_TAB, true, kEdit1, "Shift+Tab from Button1");
}

TEST_F(Keyboard, ArrowsOnAButtonFollowTheTabOrder) {
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
  ExpectKeyMovesFocus(VK_RIGHT, false, kButton2, "Right on Button1");
  ExpectKeyMovesFocus(VK_DOWN, false, kEdit2, "Down on Button2");
  ExpectKeyMovesFocus(VK_TAB, true, kButton2, "Shift+Tab from Edit2");
  ExpectKeyMovesFocus(VK_LEFT, false, kButton1, "Left on Button2");
  ExpectKeyMovesFocus(VK_UP, false, kEdit1, "Up on Button1");
}

TEST_F(Keyboard, EnteringATextBoxByKeySelectsItsText) {
  const std::wstring first = L"C:\\备份\\", second = L"D:\\档案 一\\Table1.mdb";
  ASSERT_TRUE(SetText(Item(kEdit1), first));
  ASSERT_TRUE(SetText(Item(kEdit2), second));
  // A caret inside, nothing selected: only the key can select it all.
  Send(Item(kEdit1), EM_SETSEL, 1, 1);
  Send(Item(kEdit2), EM_SETSEL, 2, 2);
  auto selection = [](HWND edit) {
    DWORD start = 0, end = 0;
    Send(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return std::pair{static_cast<int>(start), static_cast<int>(end)};
  };
  ExpectKeyMovesFocus(VK_TAB, true, kEdit2, "Shift+Tab from Edit1");
  EXPECT_EQ(selection(Item(kEdit2)), (std::pair{0, static_cast<int>(second.size())}));
  Send(Item(kEdit1), EM_SETSEL, 1, 1);
  ExpectKeyMovesFocus(VK_TAB, false, kEdit1, "Tab from Edit2");
  EXPECT_EQ(selection(Item(kEdit1)), (std::pair{0, static_cast<int>(first.size())}));
}

struct ButtonKey {
  const char* name;
  WORD vk;
};
void PrintTo(const ButtonKey& p, std::ostream* os) { *os << p.name; }

class KeyboardButtonKey : public Keyboard, public testing::WithParamInterface<ButtonKey> {};

TEST_P(KeyboardButtonKey, OnAFocusedButtonClicksIt) {
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
  PressKey(GetParam().vk);
  // Edit1 is empty: the click asks for a folder.
  const Box box = WaitForBox();
  ASSERT_NE(box.hwnd, nullptr) << "no dialog after the key";
  EXPECT_EQ(Utf8(box.text), "请选择数据库文件存放路径！");
  ASSERT_TRUE(Press(box, IDOK));
  EXPECT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1)) << "focus not given back to Button1";
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyboardButtonKey,
                         testing::Values(ButtonKey{"Enter", VK_RETURN}, ButtonKey{"Space", VK_SPACE}),
                         [](const auto& info) { return std::string(info.param.name); });

// Enter held down: its first press, 20 repeats, then its release. It clicks
// once, on the release, and none of it reaches the box it opened.
TEST_F(Keyboard, HeldEnterOnButton2AsksAndWaitsForADeliberateYes) {
  const fs::path archive = root_ / L"档案 键.mdb";
  const Bytes archiveBytes = RandomBytes(5, 100'001);
  WriteFileBytes(archive, archiveBytes);
  ASSERT_TRUE(SetText(Item(kEdit2), archive.wstring()));
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
  ExpectKeyMovesFocus(VK_TAB, false, kButton2, "Tab from Button1");

  HoldKey(VK_RETURN, 20);
  const Box question = WaitForBox();
  ASSERT_NE(question.hwnd, nullptr) << "no question after the held Enter";
  WaitForIdle(*child_);
  EXPECT_EQ(Utf8(question.text).substr(0, Utf8(question.text).find('\n')), "是否还原档案，此档案将覆盖原档案");
  EXPECT_TRUE(IsWindowVisible(question.hwnd)) << "the held Enter answered the question";
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()).size(), 2u) << "another window than the question came up";
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database changed before a Yes";
  const HWND yes = ButtonWithId(question, IDYES);
  ASSERT_NE(yes, nullptr);
  EXPECT_EQ(StyleOf(yes) & BS_TYPEMASK, BS_DEFPUSHBUTTON) << "Yes is no longer the default";

  ASSERT_TRUE(Press(question, IDYES));
  const Box result = WaitForBox();
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", RestoredText().c_str(), StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes);
  ASSERT_TRUE(Press(result, IDOK));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2)) << "focus not back on Button2";
}

TEST_F(Keyboard, HeldEnterOnButton1BacksUpOnceAndHeldOnTheBoxClosesIt) {
  const fs::path target = root_ / L"备份 键";
  fs::create_directories(target);
  ASSERT_TRUE(SetText(Item(kEdit1), target.wstring() + L"\\"));
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");

  HoldKey(VK_RETURN, 20);
  const Box box = WaitForBox();
  ASSERT_NO_FATAL_FAILURE(ExpectBox(box, "备份数据", "数据库备份成功！", StandardIcon::Information, {IDOK}));
  WaitForIdle(*child_);
  EXPECT_TRUE(IsWindowVisible(box.hwnd)) << "the held Enter closed the box";
  EXPECT_TRUE(ReadFileBytes(target / L"Table1.mdb") == live_);

  // Held on the box, Enter closes it; the rest of it reaches Button1 and
  // must not back up again.
  ASSERT_TRUE(BringToFront(box.hwnd));
  HoldKey(VK_RETURN, 20);
  EXPECT_TRUE(WaitForGone(box.hwnd)) << "Enter did not close the box";
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "a second box came up";
  EXPECT_EQ(FocusBecomes(Item(kButton1)), Item(kButton1)) << "focus not back on Button1";
}

// Key-downs of Enter posted to a window as some remote desktops send a held
// key: each with the repeat bit or each without it, no release between them.
void PostKeyDowns(HWND to, int count, bool repeatBit) {
  const LPARAM lp = 1 | (static_cast<LPARAM>(MapVirtualKeyW(VK_RETURN, MAPVK_VK_TO_VSC)) << 16) |
                    (repeatBit ? (1 << 30) : 0);
  for (int i = 0; i < count; ++i) PostMessageW(to, WM_KEYDOWN, VK_RETURN, lp);
}

class KeyboardKeyDowns : public Keyboard, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    Keyboard::SetUp();
    if (HasFatalFailure()) return;
    archive_ = root_ / L"档案 流.mdb";
    WriteFileBytes(archive_, archiveBytes_);
    ASSERT_TRUE(SetText(Item(kEdit2), archive_.wstring()));
    ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
    ExpectKeyMovesFocus(VK_TAB, false, kButton2, "Tab from Button1");
  }
  fs::path archive_;
  const Bytes archiveBytes_ = RandomBytes(9, 70'001);
};

// Enter down as the question opens: key-downs of it, with or without the
// repeat bit, answer nothing; its release neither; a fresh press answers.
TEST_P(KeyboardKeyDowns, OfAKeyDownBeforeTheQuestionAnswerNothing) {
  SendKeys({{VK_RETURN, false}});
  PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
  const Box question = WaitForBox();
  ASSERT_NE(question.hwnd, nullptr);
  EXPECT_EQ(Utf8(question.text).substr(0, Utf8(question.text).find('\n')), "是否还原档案，此档案将覆盖原档案");
  PostKeyDowns(FocusOf(question.hwnd), 30, GetParam());
  WaitForIdle(*child_);
  EXPECT_TRUE(IsWindowVisible(question.hwnd)) << "the held Enter answered the question";
  EXPECT_TRUE(ReadFileBytes(database_) == live_) << "the database changed before a Yes";
  SendKeys({{VK_RETURN, true}});
  WaitForIdle(*child_);
  EXPECT_TRUE(IsWindowVisible(question.hwnd)) << "the release answered the question";

  PressKey(VK_RETURN);
  ASSERT_TRUE(WaitForGone(question.hwnd)) << "a fresh Enter did not answer";
  const Box result = WaitForBox();
  ASSERT_NO_FATAL_FAILURE(ExpectBox(result, "还原数据", RestoredText().c_str(), StandardIcon::Information, {IDOK}));
  EXPECT_TRUE(ReadFileBytes(database_) == archiveBytes_);
  ASSERT_TRUE(Press(result, IDOK));
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "a second restore began";
}

// The Enter that closed the result box, still down, then sent again and
// again to 恢复档案, does not start the restore again; a fresh press does.
TEST_P(KeyboardKeyDowns, OfTheKeyThatClosedTheLastBoxClickNothing) {
  PostMessageW(Item(kButton2), BM_CLICK, 0, 0);
  const Box question = WaitForBox();
  ASSERT_TRUE(Press(question, IDYES));
  const Box result = WaitForBox();
  ASSERT_NE(result.hwnd, nullptr);
  ASSERT_TRUE(BringToFront(result.hwnd));
  SendKeys({{VK_RETURN, false}});
  ASSERT_TRUE(WaitForGone(result.hwnd)) << "Enter did not close the result box";
  ASSERT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2));
  PostKeyDowns(Item(kButton2), 30, GetParam());
  SendKeys({{VK_RETURN, true}});
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "the held Enter restored again";

  PressKey(VK_RETURN);
  const Box again = WaitForBox();
  ASSERT_NE(again.hwnd, nullptr) << "a fresh Enter did not click";
  EXPECT_EQ(Utf8(again.text).substr(0, Utf8(again.text).find('\n')), "是否还原档案，此档案将覆盖原档案");
  ASSERT_TRUE(Press(again, IDNO));
}

INSTANTIATE_TEST_SUITE_P(Keyboard, KeyboardKeyDowns, testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "RepeatBit" : "NoRepeatBit"); });

TEST_F(Keyboard, EnterReleasedOnAnotherButtonClicksNothing) {
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
  SendKeys({{VK_RETURN, false}, {VK_TAB, false}, {VK_TAB, true}, {VK_RETURN, true}});
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2));
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "the release clicked a button";
}

// Each dialog and box gives the focus back to the control that had it.
enum class Opener { Button1, Button2, SpeedButton1, SpeedButton2 };

struct ModalFocus {
  const char* name;
  int tabs;  // from Edit1 to the control that has the focus
  int focusId;
  bool backupFolder, archive;  // Edit1 names a folder, Edit2 a file; else empty
  Opener opener;
  std::vector<int> answers;  // the button pressed on each window that comes up
};
void PrintTo(const ModalFocus& p, std::ostream* os) { *os << p.name; }

class KeyboardModalFocus : public Keyboard, public testing::WithParamInterface<ModalFocus> {};

TEST_P(KeyboardModalFocus, ComesBackToTheControlThatHadIt) {
  const ModalFocus& c = GetParam();
  if (c.backupFolder) {
    fs::create_directories(root_ / L"备份 焦点");
    ASSERT_TRUE(SetText(Item(kEdit1), (root_ / L"备份 焦点").wstring()));
  }
  if (c.archive) {
    WriteFileBytes(root_ / L"档案 焦点.mdb", RandomBytes(6, 5000));
    ASSERT_TRUE(SetText(Item(kEdit2), (root_ / L"档案 焦点.mdb").wstring()));
  }
  for (int i = 0; i < c.tabs; ++i) PressKey(VK_TAB);
  ASSERT_EQ(FocusBecomes(Item(c.focusId)), Item(c.focusId));

  switch (c.opener) {
    case Opener::Button1: PostMessageW(Item(kButton1), BM_CLICK, 0, 0); break;
    case Opener::Button2: PostMessageW(Item(kButton2), BM_CLICK, 0, 0); break;
    case Opener::SpeedButton1: ClickAt(kSpeedButton1); break;
    case Opener::SpeedButton2: ClickAt(kSpeedButton2); break;
  }
  for (int id : c.answers) {
    const Box box = WaitForBox();
    ASSERT_NE(box.hwnd, nullptr) << "no window for the answer " << id;
    WaitForIdle(*child_);
    ASSERT_TRUE(Press(ReadBox(box.hwnd), id)) << "button " << id;
  }
  WaitForIdle(*child_);
  EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_});
  const HWND focus = FocusBecomes(Item(c.focusId));
  EXPECT_EQ(focus, Item(c.focusId)) << "focus on id " << GetDlgCtrlID(focus);
}

INSTANTIATE_TEST_SUITE_P(
    Keyboard, KeyboardModalFocus,
    testing::Values(ModalFocus{"BackupBox", 1, kButton1, true, false, Opener::Button1, {IDOK}},
                    ModalFocus{"AskForAFolder", 1, kButton1, false, false, Opener::Button1, {IDOK}},
                    ModalFocus{"AskForAFile", 2, kButton2, false, false, Opener::Button2, {IDOK}},
                    ModalFocus{"QuestionNo", 2, kButton2, false, true, Opener::Button2, {IDNO}},
                    ModalFocus{"QuestionYesThenResult", 2, kButton2, false, true, Opener::Button2, {IDYES, IDOK}},
                    ModalFocus{"FolderChooserFromEdit2", 3, kEdit2, false, false, Opener::SpeedButton1, {IDCANCEL}},
                    ModalFocus{"FileDialogFromButton1", 1, kButton1, false, false, Opener::SpeedButton2, {IDCANCEL}},
                    ModalFocus{"FileDialogFromEdit1", 0, kEdit1, false, false, Opener::SpeedButton2, {IDCANCEL}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Keyboard, EnterEscapeAndF1InATextBoxDoNothing) {
  ASSERT_TRUE(SetText(Item(kEdit1), L"C:\\"));
  for (WORD vk : {VK_RETURN, VK_ESCAPE, VK_F1}) {
    PressKey(vk);
    WaitForIdle(*child_);
    EXPECT_EQ(VisibleTopLevelWindows(child_->Pid()), std::vector<HWND>{main_}) << "a window came up on key " << vk;
    EXPECT_EQ(FocusOf(main_), Item(kEdit1)) << "key " << vk;
    EXPECT_EQ(Utf8(TextOf(Item(kEdit1))), "C:\\") << "key " << vk;
    ASSERT_TRUE(child_->Running());
  }
}

TEST_F(Keyboard, AltF4Closes) {
  PressKey(VK_F4, VK_MENU);
  const auto code = child_->WaitForExit();
  ASSERT_TRUE(code) << "still running after Alt+F4";
  EXPECT_EQ(*code, 0u);
}

TEST_F(Keyboard, ClickingASpeedButtonDoesNotMoveTheFocus) {
  ExpectKeyMovesFocus(VK_TAB, false, kButton1, "Tab from Edit1");
  ExpectKeyMovesFocus(VK_TAB, false, kButton2, "Tab from Button1");
  PostButtonDown(main_, CentreOf(kSpeedButton1));
  WaitForIdle(*child_);
  EXPECT_EQ(FocusOf(main_), Item(kButton2)) << "the press took the focus";
  PostButtonUp(main_, CentreOf(kSpeedButton1));
  const Box chooser = WaitForBox();
  ASSERT_NE(chooser.hwnd, nullptr) << "the click opened no chooser";
  ASSERT_TRUE(Press(chooser, IDCANCEL));
  EXPECT_EQ(FocusBecomes(Item(kButton2)), Item(kButton2)) << "focus not back on Button2";
}

// ---- Scrolling ----------------------------------------------------------------

class Scrolling : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    for (const auto& c : kWindowed) designed_.push_back(RectInParent(Item(c.id)));
    GetWindowRect(main_, &opened_);
  }
  void Resize(int w, int h) {
    SetWindowPos(main_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    WaitForIdle(*child_);
  }
  LONG_PTR Bars() const { return StyleOf(main_) & (WS_HSCROLL | WS_VSCROLL); }
  void ExpectControlsAsDesigned(const char* when) {
    for (std::size_t i = 0; i < std::size(kWindowed); ++i) {
      EXPECT_EQ(Show(RectInParent(Item(kWindowed[i].id))), Show(designed_[i])) << kWindowed[i].name << " " << when;
    }
  }
  std::vector<RECT> designed_;
  RECT opened_{};  // the outer rectangle at opening
};

// Smaller than at opening by so much, whatever the frame around it.
struct Shrink {
  const char* name;
  int narrower, lower;
  LONG_PTR bars;  // at least these appear
};
void PrintTo(const Shrink& p, std::ostream* os) { *os << p.name; }

class ScrollingShrink : public Scrolling, public testing::WithParamInterface<Shrink> {};

TEST_P(ScrollingShrink, BarsComeAndGoAndControlsReturn) {
  const Shrink& s = GetParam();
  Resize(opened_.right - opened_.left - s.narrower, opened_.bottom - opened_.top - s.lower);
  // The style bits tell; GetScrollBarInfo does not work across processes under Wine.
  EXPECT_TRUE(WaitUntil([&] { return (Bars() & s.bars) == s.bars; })) << "bars " << Bars();
  // Scrolled to the far end, the controls move with the content (once the
  // program has got to the messages: a busy machine sets no time for that).
  if (s.bars & WS_HSCROLL) PostMessageW(main_, WM_HSCROLL, SB_BOTTOM, 0);
  if (s.bars & WS_VSCROLL) PostMessageW(main_, WM_VSCROLL, SB_BOTTOM, 0);
  WaitUntil([&] {
    const RECT now = RectInParent(Item(kButton1));
    return (!(s.bars & WS_HSCROLL) || now.left < designed_[1].left) &&
           (!(s.bars & WS_VSCROLL) || now.top < designed_[1].top);
  });
  const RECT moved = RectInParent(Item(kButton1));
  if (s.bars & WS_HSCROLL) {
    EXPECT_LT(moved.left, designed_[1].left) << "no horizontal scrolling";
  }
  if (s.bars & WS_VSCROLL) {
    EXPECT_LT(moved.top, designed_[1].top) << "no vertical scrolling";
  }

  // Back at the size it opened with: all of it visible again.
  Resize(opened_.right - opened_.left, opened_.bottom - opened_.top);
  EXPECT_TRUE(WaitUntil([&] { return Bars() == 0; })) << "bars left: " << Bars();
  ExpectControlsAsDesigned("after growing back");
}

INSTANTIATE_TEST_SUITE_P(Scrolling, ScrollingShrink,
                         testing::Values(Shrink{"Narrow", 149, 0, WS_HSCROLL}, Shrink{"Low", 0, 47, WS_VSCROLL},
                                         Shrink{"Small", 199, 57, WS_HSCROLL | WS_VSCROLL}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Scrolling, GrowingMovesNothing) {
  Resize(800, 600);
  EXPECT_EQ(Bars(), 0);
  ExpectControlsAsDesigned("in a larger window");
  RECT outer{};
  GetWindowRect(main_, &outer);
  EXPECT_EQ(Show(outer), "192,114 800x600");
}

// Run only on a prefix that the bench gave a Windows 10 sized frame (a
// 23-pixel caption, 8-pixel borders). The client area stays the designed
// one, the window grows around it as the system's frame says; the controls
// keep their places and the window scrolls once the user makes it smaller
// (MainWindow.WindowedControlsAsDesigned and Scrolling run there too).
using ThickFrame = Scrolling;

TEST_F(ThickFrame, ClientAsDesignedInsideTheThickerFrame) {
  ASSERT_EQ(GetSystemMetrics(SM_CYCAPTION), 23) << "the bench did not give the prefix the thick frame";
  EXPECT_EQ(ClientOf(main_), "0,0 391x110");
  EXPECT_EQ(OuterOf(main_), "192,114 " + FrameAround(main_, 391, 110));
  EXPECT_EQ(Bars(), 0) << "scroll bars at opening";
}

// Run only on a prefix set to another density (EXPECT_PPI): the font
// follows the density, the layout follows the font, and the client area
// grows with the layout, so all of it shows.
using HighDensity = ProgramTest;

TEST_F(HighDensity, LayoutAndClientFollowTheFont) {
  const char* expected = std::getenv("EXPECT_PPI");
  ASSERT_NE(expected, nullptr) << "set EXPECT_PPI to the prefix's density";
  const HDC screen = GetDC(nullptr);
  const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  ASSERT_EQ(ppi, std::atoi(expected));
  ASSERT_GT(TextHeight(), 16) << "the font did not grow with the density";

  for (const auto& c : kWindowed) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Show(RectInParent(Item(c.id))), Show(Expected(c))) << "height of \"0\": " << TextHeight();
  }
  // The grown controls would not fit across the designed client area; the
  // client grows as they do, the frame is the prefix's own around it.
  ASSERT_GT(Scaled(304) + Scaled(75), 391);
  const RECT client{0, 0, Scaled(391), Scaled(110)};
  EXPECT_EQ(ClientOf(main_), Show(client)) << "height of \"0\": " << TextHeight();
  EXPECT_EQ(OuterOf(main_), "192,114 " + FrameAround(main_, Scaled(391), Scaled(110)));
  EXPECT_EQ(StyleOf(main_) & (WS_HSCROLL | WS_VSCROLL), 0) << "scroll bars at opening";
}

}  // namespace
}  // namespace drv
