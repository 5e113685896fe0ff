#include "vcl/win32/fonts.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <vector>

namespace vcl::win32 {
namespace {

// The faces of Simplified Chinese systems, in the order their dialogs use them.
constexpr std::array<const wchar_t*, 4> kUsualFaces{L"Microsoft YaHei", L"SimSun", L"NSimSun", L"Microsoft JhengHei"};

int CALLBACK AddFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM param) {
  // Names with "@" are the same faces set vertically.
  if (font->lfFaceName[0] != L'@') reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(font->lfFaceName);
  return 1;
}

// The installed families with the Chinese character set, the usual faces first.
std::vector<std::wstring> ChineseFamilies() {
  std::vector<std::wstring> found;
  LOGFONTW query{};
  query.lfCharSet = GB2312_CHARSET;
  {
    ScreenDC screen;
    EnumFontFamiliesExW(screen.get(), &query, AddFamily, reinterpret_cast<LPARAM>(&found), 0);
  }
  std::vector<std::wstring> ordered;
  for (const wchar_t* usual : kUsualFaces) {
    if (std::find(found.begin(), found.end(), usual) != found.end()) ordered.emplace_back(usual);
  }
  for (const std::wstring& face : found) {
    if (std::find(ordered.begin(), ordered.end(), face) == ordered.end()) ordered.push_back(face);
  }
  return ordered;
}

LOGFONTW InFace(LOGFONTW font, const std::wstring& face) {
  wcsncpy(font.lfFaceName, face.c_str(), LF_FACESIZE - 1);
  font.lfFaceName[LF_FACESIZE - 1] = L'\0';
  return font;
}

}  // namespace

bool WritesText(const LOGFONTW& font, const std::wstring& text) {
  const GdiObject created(CreateFontIndirectW(&font));
  if (!created.get()) return false;
  ScreenDC screen;
  const HGDIOBJ old = SelectObject(screen.get(), created.get());
  std::vector<WORD> glyphs(text.size());
  const DWORD converted = GetGlyphIndicesW(screen.get(), text.c_str(), static_cast<int>(text.size()), glyphs.data(),
                                           GGI_MARK_NONEXISTING_GLYPHS);
  SelectObject(screen.get(), old);
  return converted != GDI_ERROR && std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) == glyphs.end();
}

LOGFONTW FontForText(const LOGFONTW& asked, const std::wstring& text) {
  if (WritesText(asked, text)) return asked;
  // On a Chinese Windows the default character set is the Chinese one.
  LOGFONTW chinese = asked;
  chinese.lfCharSet = GB2312_CHARSET;
  if (WritesText(chinese, text)) return chinese;
  for (const std::wstring& face : ChineseFamilies()) {
    const LOGFONTW candidate = InFace(chinese, face);
    if (WritesText(candidate, text)) return candidate;
  }
  return asked;
}

}  // namespace vcl::win32
