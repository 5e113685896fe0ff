#include "program_test.h"

#include <algorithm>
#include <cstdlib>

namespace drv {

int TextHeight() {
  static const int height = [] {
    const HDC screen = GetDC(nullptr);
    const int ppi = GetDeviceCaps(screen, LOGPIXELSY);
    const HFONT font = CreateFontW(MulDiv(-13, ppi, 96), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif");
    const HGDIOBJ old = SelectObject(screen, font);
    SIZE zero{};
    GetTextExtentPoint32W(screen, L"0", 1, &zero);
    SelectObject(screen, old);
    DeleteObject(font);
    ReleaseDC(nullptr, screen);
    return static_cast<int>(zero.cy);
  }();
  return height;
}

int Scaled(int designed) { return TextHeight() == 16 ? designed : MulDiv(designed, TextHeight(), 16); }

POINT CentreOf(const Place& place) {
  return POINT{Scaled(place.left) + Scaled(place.width) / 2, Scaled(place.top) + Scaled(place.height) / 2};
}

std::string Utf8(const std::wstring& text) { return Narrow(text); }

fs::path ProgramTest::ProgramFile() const { return ProgramFromEnvironment("DBBACKUP_EXE"); }

void ProgramTest::SetUp() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::wstring name = Widen(std::string(info->test_suite_name()) + "." + info->name());
  for (auto& c : name) {
    if (c == L'/') c = L'_';
  }
  root_ = FreshFolder(name);
  programDir_ = root_ / L"程序 目录";
  fs::create_directories(programDir_);
  const fs::path exe = programDir_ / CopyName();
  fs::copy_file(ProgramFile(), exe);
  database_ = programDir_ / L"Table1.mdb";
  // Not a multiple of any buffer size a copy would use.
  live_ = RandomBytes(1, 200'003);
  WriteFileBytes(database_, live_);
  // A decoy in the current folder: the program must use its own folder.
  WriteFileBytes(root_ / L"Table1.mdb", RandomBytes(3, 999));

  child_ = std::make_unique<Child>(exe, root_);
  main_ = WaitForWindow(child_->Pid(), L"TForm", MainCaption());
  ASSERT_NE(main_, nullptr) << "no visible TForm window \"" << Utf8(MainCaption()) << "\" of the program";
  WaitForInputIdle(child_->Process(), 10000);
}

void ProgramTest::TearDown() {
  if (!child_) return;
  if (HasFailure()) {
    child_->Kill();
    return;
  }
  if (child_->Running()) ExpectCleanExit();
}

void ProgramTest::ExpectCleanExit(UINT message, WPARAM wp) {
  PostMessageW(main_, message, wp, 0);
  const auto code = child_->WaitForExit();
  if (!code) {
    ADD_FAILURE() << "the program did not end after it was asked to close";
    child_->Kill();
    return;
  }
  EXPECT_EQ(*code, 0u);
}

Box ProgramTest::WaitForBox(std::chrono::milliseconds timeout) {
  HWND found = nullptr;
  WaitUntil(
      [&] {
        for (HWND hwnd : VisibleTopLevelWindows(child_->Pid())) {
          if (hwnd != main_ && ClassOf(hwnd) == L"#32770") {
            found = hwnd;
            return true;
          }
        }
        return false;
      },
      timeout);
  if (!found) return Box{};
  // Its controls come right after the window itself.
  WaitForInputIdle(child_->Process(), 2000);
  return ReadBox(found);
}

bool ProgramTest::Press(const Box& box, int id) {
  const HWND button = ButtonWithId(box, id);
  if (!button) return false;
  PostMessageW(button, BM_CLICK, 0, 0);
  return WaitForGone(box.hwnd);
}

void ProgramTest::ExpectBox(const Box& box, const char* caption, const char* text, StandardIcon icon,
                            std::vector<int> buttonIds) {
  ASSERT_NE(box.hwnd, nullptr) << "no box \"" << caption << "\" came up";
  EXPECT_EQ(Utf8(box.cls), "#32770");
  EXPECT_EQ(box.owner, main_) << "not owned by the main window";
  EXPECT_EQ(Utf8(box.caption), caption);
  EXPECT_EQ(Utf8(box.text), text);
  std::vector<int> ids;
  for (HWND b : box.buttons) ids.push_back(GetDlgCtrlID(b));
  std::sort(ids.begin(), ids.end());
  std::sort(buttonIds.begin(), buttonIds.end());
  EXPECT_EQ(ids, buttonIds) << "button ids";
  if (icon == StandardIcon::None) {
    EXPECT_TRUE(box.icons.empty()) << "an icon control is shown";
  } else {
    ASSERT_EQ(box.icons.size(), 1u) << "icon controls";
    EXPECT_STREQ(IconName(IconShown(box.icons[0])), IconName(icon));
  }
}

void ProgramTest::ExpectPlainMessage(const Box& box, const char* text, const char* title) {
  ASSERT_NO_FATAL_FAILURE(ExpectBox(box, title, text, StandardIcon::None, {IDOK}));
  ASSERT_EQ(box.buttons.size(), 1u);
  EXPECT_EQ(Utf8(TextOf(box.buttons[0])), "OK");
  const int screenW = GetSystemMetrics(SM_CXSCREEN), screenH = GetSystemMetrics(SM_CYSCREEN);
  const int centreX = (box.rect.left + box.rect.right) / 2, centreY = (box.rect.top + box.rect.bottom) / 2;
  EXPECT_NEAR(centreX, screenW / 2, 2) << "not centred across the screen";
  EXPECT_NEAR(centreY, screenH / 2, 2) << "not centred down the screen";
  for (HWND child : Children(box.hwnd)) {
    if (_wcsicmp(ClassOf(child).c_str(), L"Static") != 0) continue;
    RECT r{};
    GetWindowRect(child, &r);
    EXPECT_LE(r.right - r.left, screenW / 2) << "text wider than half the screen";
  }
}

HWND ProgramTest::FocusBecomes(HWND expected, std::chrono::milliseconds timeout) {
  HWND focus = nullptr;
  WaitUntil(
      [&] {
        focus = FocusOf(main_);
        return focus == expected;
      },
      timeout);
  return focus;
}

fs::path ProgramTest::Trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  return data && *data ? fs::path(L"Z:" + Widen(data)) / L"Trash" : fs::path();
}

std::vector<std::wstring> ProgramTest::Trashed() {
  const fs::path files = Trash() / L"files";
  return !Trash().empty() && fs::is_directory(files) ? FolderEntries(files) : std::vector<std::wstring>{};
}

std::string ProgramTest::RestoredText() const {
  const std::wstring kept = L"Table1（还原前 ";
  // The latest: the bin may hold earlier cases' too.
  std::wstring latest;
  for (const std::wstring& name : Trashed()) {
    if (name.rfind(kept, 0) == 0) latest = std::max(latest, name);
  }
  if (!latest.empty()) {
    return "数据库还原成功！\n\n原来的数据库已放进回收站，名为“" + Utf8(latest) + "”。还原错了，可以从回收站把它还原回来。";
  }
  for (const std::wstring& name : FolderEntries(programDir_)) {
    if (name.rfind(kept, 0) == 0) {
      return "数据库还原成功！\n\n原来的数据库保留在文件夹 " + Utf8(programDir_.wstring()) + " 中，名为“" + Utf8(name) +
             "”。还原错了，可以用本程序从它恢复。";
    }
  }
  return "数据库还原成功！";
}

}  // namespace drv
