#pragma once

// Pixel density per monitor. The program declares itself per-monitor aware
// (v2) in its manifest: a window moved to a monitor of another density gets
// WM_DPICHANGED and lays itself out again for it. The calls that know a
// window's own density came with Windows 10; on 7 and 8 the process is
// aware of the system's density only, the screen's.

#include "vcl/win32/win.h"

namespace vcl::win32 {

// The density the window is shown at.
int DpiOf(HWND hwnd);
// The outer size of a window of that style whose client area is `client`,
// in the frame the system draws at that density.
SIZE OuterSize(Extent client, DWORD style, DWORD exStyle, int dpi);

}  // namespace vcl::win32
