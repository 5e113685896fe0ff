// The rule of held keys fed from Win32's key messages.
#include <array>

#include "vcl/win32/win.h"

namespace vcl::win32 {
namespace {

// On the owner while one of its boxes is open: the box's filter.
constexpr wchar_t kFilterProperty[] = L"THeldKeyFilter";

bool FlaggedRepeat(const MSG& msg) { return (msg.lParam & (1 << 30)) != 0; }

// The modal loop of a box asks before it handles a message; the filter is
// the one of the box's owner.
LRESULT CALLBACK FilterHeldKeys(int code, WPARAM wp, LPARAM lp) {
  if (code >= 0) {
    const MSG& msg = *reinterpret_cast<const MSG*>(lp);
    const HWND box = msg.hwnd ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    const HWND owner = box ? GetWindow(box, GW_OWNER) : nullptr;
    auto* filter = owner ? static_cast<HeldKeyFilter*>(GetPropW(owner, kFilterProperty)) : nullptr;
    if (filter && IgnoreHeld(filter->Keys(), msg)) return 1;
  }
  return CallNextHookEx(nullptr, code, wp, lp);
}

}  // namespace

std::vector<int> KeysDownNow() {
  std::vector<int> down;
  for (const int key : std::array{VK_RETURN, VK_SPACE, VK_ESCAPE}) {
    if (GetAsyncKeyState(key) < 0) down.push_back(key);
  }
  return down;
}

bool IgnoreHeld(HeldKeys& keys, const MSG& msg) {
  const int key = static_cast<int>(msg.wParam);
  switch (msg.message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      return keys.Press(key, FlaggedRepeat(msg));
    case WM_KEYUP:
    case WM_SYSKEYUP:
      return keys.Release(key);
    case WM_CHAR:
    case WM_SYSCHAR:
      return FlaggedRepeat(msg);
    default:
      return false;
  }
}

// Without the hook the box still opens: it is the box that matters.
HeldKeyFilter::HeldKeyFilter(HWND owner)
    : owner_(owner),
      keys_(KeysDownNow()),
      outer_(owner ? GetPropW(owner, kFilterProperty) : nullptr),
      // A box in a box of the same owner uses the outer one's hook, which
      // finds this filter.
      hook_(outer_ ? nullptr : SetWindowsHookExW(WH_MSGFILTER, FilterHeldKeys, nullptr, GetCurrentThreadId())) {
  if (owner_) SetPropW(owner_, kFilterProperty, this);
}

HeldKeyFilter::~HeldKeyFilter() {
  if (hook_) UnhookWindowsHookEx(hook_);
  if (!owner_) return;
  if (outer_) {
    SetPropW(owner_, kFilterProperty, outer_);
  } else {
    RemovePropW(owner_, kFilterProperty);
  }
  ModalEnded(owner_);
}

}  // namespace vcl::win32
