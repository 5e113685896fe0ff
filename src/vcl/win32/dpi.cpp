/*
 * Answers a window's pixel density, the system's frame metrics and a window's outer size. Each one
 * uses the per-density user32 call where the running system has it, and the system-wide call
 * otherwise. Each of those calls is looked up by name only once, on first use, and kept in a
 * function-local static.
 */
#include "vcl/win32/dpi.h"

namespace vcl::win32 {
namespace {

// A function of user32 that older systems lack, looked up by name so that
// the program still starts there; null where it is absent.
template <class Fn>
Fn User32(const char* name) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  // Only searches user32 as the process already has it loaded; the detour through a plain function
  // pointer type carries the address to Fn.
  return user32 ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name))) : nullptr;
}

}  // namespace

int DpiOf(HWND hwnd) {
  using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
  static const auto getDpiForWindow = User32<GetDpiForWindowFn>("GetDpiForWindow");
  if (getDpiForWindow && hwnd) {
    // A zero answer, as for a window that is gone, falls through to the screen's density.
    if (const UINT dpi = getDpiForWindow(hwnd)) return static_cast<int>(dpi);
  }
  ScreenDC screen;
  return GetDeviceCaps(screen.get(), LOGPIXELSY);
}

NONCLIENTMETRICSW NonClientMetrics(int dpi) {
  using ForDpiFn = BOOL(WINAPI*)(UINT, UINT, void*, UINT, UINT);
  static const auto forDpi = User32<ForDpiFn>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (!forDpi || !forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    // Cleared before the fallback, since the failed call may have written part of it.
    metrics = NONCLIENTMETRICSW{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  }
  return metrics;
}

SIZE OuterSize(Extent client, DWORD style, DWORD exStyle, int dpi) {
  using AdjustForDpiFn = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = User32<AdjustForDpiFn>("AdjustWindowRectExForDpi");
  RECT outer{0, 0, client.width, client.height};
  if (!adjustForDpi || !adjustForDpi(&outer, style, FALSE, exStyle, static_cast<UINT>(dpi))) {
    // Reset because the failed call may have changed it; this fallback sizes the frame at the
    // system's density, whatever dpi was asked.
    outer = RECT{0, 0, client.width, client.height};
    AdjustWindowRectEx(&outer, style, FALSE, exStyle);
  }
  return SIZE{outer.right - outer.left, outer.bottom - outer.top};
}

}  // namespace vcl::win32
