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

// The whole screen into a 32-bit BMP in SHOT_DIR, if set.
void SaveScreen(const std::wstring& name) {
  if (GetEnvironmentVariableW(L"SHOT_DIR", nullptr, 0) == 0) return;
  Sleep(300);  // painted
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  BITMAPINFOHEADER info{};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = -h;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  const HDC screen = GetDC(nullptr);
  const HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  const HBITMAP bitmap =
      CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0);
  const HGDIOBJ old = SelectObject(memory, bitmap);
  BitBlt(memory, 0, 0, w, h, screen, 0, 0, SRCCOPY);
  GdiFlush();
  const std::wstring path = (ProgramFromEnvironment("SHOT_DIR") / (name + L".bmp")).wstring();
  if (FILE* out = _wfopen(path.c_str(), L"wb")) {
    const DWORD size = static_cast<DWORD>(w) * static_cast<DWORD>(h) * 4;
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;  // "BM"
    file.bfSize = static_cast<DWORD>(sizeof file + sizeof info + size);
    file.bfOffBits = static_cast<DWORD>(sizeof file + sizeof info);
    fwrite(&file, sizeof file, 1, out);
    fwrite(&info, sizeof info, 1, out);
    fwrite(bits, size, 1, out);
    fclose(out);
  }
  SelectObject(memory, old);
  DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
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
