#pragma once

// Fonts for texts in Chinese on a Windows of any language.

#include <string>

#include "vcl/win32/win.h"

namespace vcl::win32 {

// Whether the font has a glyph of its own for every character of the text.
bool WritesText(const LOGFONTW& font, const std::wstring& text);
// The font to write the text in: the one asked for where it has every
// character. Where it has not (an English Windows has no Chinese in "MS Sans
// Serif", nor in its message font), the same size in the face a Chinese
// Windows shows for it: the one its font mapper picks for the asked face in
// the Chinese character set; else the first installed Chinese face that has
// them all, the usual ones first. Where none has, the asked one, for the
// system's font linking.
LOGFONTW FontForText(const LOGFONTW& asked, const std::wstring& text);

}  // namespace vcl::win32
