#pragma once

// Pixel density per monitor. The program declares itself per-monitor aware
// (v2) in its manifest: a window moved to a monitor of another density gets
// WM_DPICHANGED and lays itself out again for it. The calls that know a
// window's own density came with Windows 10; on 7 and 8 the process is
// aware of the system's density only, the screen's.

#include "vcl/win32/win.h"

namespace vcl::win32 {

// Sent before WM_DPICHANGED where windows follow each monitor's density
// (v2), wParam the new density, lParam a SIZE: the outer size the window is
// about to have, to be made the one it wants there when it answers TRUE.
// The system's suggested rectangle then has that size.
inline constexpr UINT kGetDpiScaledSize = 0x02E4;

// The density the window is shown at.
int DpiOf(HWND hwnd);
// The system's metrics of window frames and their fonts at that density;
// the system's density's where the system cannot say.
NONCLIENTMETRICSW NonClientMetrics(int dpi);
// The outer size of a window of that style whose client area is `client`,
// in the frame the system draws at that density.
SIZE OuterSize(Extent client, DWORD style, DWORD exStyle, int dpi);

}  // namespace vcl::win32
