// The program's own window, looked at from inside its process: for every
// control, whether the font the window writes in has a glyph of its own for
// each character of the control's text (the missing-glyph box otherwise).
// One line per control, "<name> <characters without a glyph>", goes to the
// file FONT_PROBE_OUT names, then the face; the window then runs as usual.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app_path.h"
#include "os/os.h"
#include "ui/form1.h"
#include "vcl/forms.h"

// After the layer's headers: its AddForm is also a macro of windows.h.
#include "vcl/win32/win.h"

namespace {

std::wstring Widen(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                                           wide.data(), static_cast<int>(wide.size()))));
  return wide;
}

void Report(const vcl::TForm& form, const wchar_t* path) {
  const HWND window = vcl::win32::WindowOf(form);
  // The windows of the form all write in its font: take it from one.
  HFONT font = nullptr;
  for (HWND child = GetWindow(window, GW_CHILD); child && !font; child = GetWindow(child, GW_HWNDNEXT)) {
    font = reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
  }
  FILE* out = _wfopen(path, L"w");
  if (!out) return;
  const HDC dc = GetDC(window);
  const HGDIOBJ old = SelectObject(dc, font);
  for (const auto& control : form.Controls()) {
    const std::wstring text = Widen(control->Text());
    std::vector<WORD> glyphs(text.size());
    const DWORD converted =
        GetGlyphIndicesW(dc, text.c_str(), static_cast<int>(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    int missing = converted == GDI_ERROR ? static_cast<int>(text.size()) : 0;
    for (std::size_t i = 0; converted != GDI_ERROR && i < glyphs.size(); ++i) missing += glyphs[i] == 0xFFFF;
    std::fprintf(out, "%s %d\n", control->Name().c_str(), missing);
  }
  wchar_t face[LF_FACESIZE] = {};
  GetTextFaceW(dc, LF_FACESIZE, face);
  char utf8[4 * LF_FACESIZE] = {};
  WideCharToMultiByte(CP_UTF8, 0, face, -1, utf8, sizeof utf8, nullptr, nullptr);
  std::fprintf(out, "face %s\n", utf8);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  std::fclose(out);
}

}  // namespace

int main() {
  {
    vcl::TApplication application(app::ApplicationTitle(os::ModulePath()));
    TForm1& form = application.CreateForm<TForm1>();
    wchar_t path[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"FONT_PROBE_OUT", path, MAX_PATH)) Report(form, path);
    application.Run();
    application.DestroyForms();
  }
  AppPath.clear();
  return 0;
}
