// The Chinese texts on a Windows whose faces have none: run only on a prefix
// without the mapping of the Windows faces to the Chinese one
// (BENCH_FONTS=plain), where "MS Sans Serif" has no Chinese, as on an
// English Windows. The program with a look from inside at its fonts
// (tests/wine/font_probe.cpp) says which characters of each control's text
// its font has no glyph for. With SHOT_DIR set, the screen is saved there as
// english-windows.bmp and english-windows-message.bmp, to be looked at.
#include "program_test.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace drv {
namespace {

// The whole screen into SHOT_DIR, if set.
void SaveScreen(const std::wstring& name) {
  SaveScreenArea(RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, name);
}

// How many characters of the text the face has no glyph for.
int MissingIn(const wchar_t* face, const std::wstring& text) {
  const HDC screen = GetDC(nullptr);
  const HFONT font = CreateFontW(-13, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, face);
  const HGDIOBJ old = SelectObject(screen, font);
  std::vector<WORD> glyphs(text.size());
  GetGlyphIndicesW(screen, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(screen, old);
  DeleteObject(font);
  ReleaseDC(nullptr, screen);
  return static_cast<int>(std::count(glyphs.begin(), glyphs.end(), WORD{0xFFFF}));
}

class EnglishWindows : public ProgramTest {
 protected:
  void SetUp() override {
    probe_ = FreshFolder(L"EnglishWindows-probe") / L"fonts.txt";
    SetEnvironmentVariableW(L"FONT_PROBE_OUT", probe_.c_str());
    ProgramTest::SetUp();
    SetEnvironmentVariableW(L"FONT_PROBE_OUT", nullptr);
  }
  fs::path ProgramFile() const override { return ProgramFromEnvironment("FONT_PROBE_EXE"); }

  fs::path probe_;
};

TEST_F(EnglishWindows, EveryCaptionIsWrittenInAFaceThatHasItsCharacters) {
  const std::wstring chinese = L"选择数据库文件存放路径：确定保存恢复档案";
  ASSERT_EQ(MissingIn(L"MS Sans Serif", chinese), static_cast<int>(chinese.size()))
      << "the prefix gives \"MS Sans Serif\" Chinese characters: nothing to show here";

  // Written before the window was shown.
  std::ifstream in(probe_);
  ASSERT_TRUE(in) << "the probe wrote no report";
  std::vector<std::string> names;
  std::string face;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (name == "face") {
      std::getline(fields >> std::ws, face);
      continue;
    }
    int missing = -1;
    fields >> missing;
    EXPECT_EQ(missing, 0) << name << ": characters without a glyph in the font";
    names.push_back(name);
  }
  EXPECT_EQ(names.size(), 8u) << "controls reported";
  std::printf("the window writes in \"%s\"\n", face.c_str());
  EXPECT_FALSE(face.empty());
  SaveScreen(L"english-windows");

  // The plain message dialog, in the system's message font where it has
  // Chinese, else in a Chinese face.
  PostMessageW(Item(kButton1), BM_CLICK, 0, 0);
  const Box box = WaitForBox();
  ASSERT_NO_FATAL_FAILURE(ExpectPlainMessage(box, "请选择数据库文件存放路径！"));
  SaveScreen(L"english-windows-message");
  ASSERT_TRUE(Press(box, IDOK));
}

}  // namespace
}  // namespace drv
