// Forms over Win32: one top-level window per form. Text boxes and push
// buttons are child windows; labels and speed buttons have no window of
// their own, the form paints them and handles the mouse for them, so they
// can never take the focus.
#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "os/win32/text.h"
#include "vcl/win32/win.h"

// The interface and property ids, defined here; oleacc.dll itself is not
// imported (it is no known DLL): COM loads it from the system's folder.
#include <initguid.h>
#include <oleacc.h>

namespace vcl {
namespace {

constexpr wchar_t kFormClass[] = L"TForm";
constexpr int kFirstControlId = 100;
constexpr int kScrollLine = 8;

bool HasWindow(ControlKind kind) { return kind == ControlKind::Edit || kind == ControlKind::Button; }

// Text of a control with a window of its own.
class WindowPeer : public TControl::Peer {
 public:
  explicit WindowPeer(HWND hwnd) : hwnd_(hwnd) {}
  std::string GetText() const override {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd_)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(hwnd_, text.data(), static_cast<int>(text.size()))));
    return os::Narrow(text);
  }
  void SetText(const std::string& text) override { SetWindowTextW(hwnd_, os::Widen(text).c_str()); }

 private:
  HWND hwnd_;
};

// Text of a control the form paints.
class PaintedPeer : public TControl::Peer {
 public:
  PaintedPeer(HWND form, std::string text) : form_(form), text_(std::move(text)) {}
  std::string GetText() const override { return text_; }
  void SetText(const std::string& text) override {
    text_ = text;
    InvalidateRect(form_, nullptr, TRUE);
  }

 private:
  HWND form_;
  std::string text_;
};

// Names that the system's screen-reader support gives windows of the form
// instead of what it would make of them (an edit's name comes from a label
// window before it, and ours are painted). Cleared when the form goes.
class AccessibleNames {
 public:
  AccessibleNames() {
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER, IID_IAccPropServices,
                                reinterpret_cast<void**>(&services_)))) {
      services_ = nullptr;
    }
  }
  AccessibleNames(const AccessibleNames&) = delete;
  AccessibleNames& operator=(const AccessibleNames&) = delete;
  ~AccessibleNames() {
    if (!services_) return;
    MSAAPROPID name = PROPID_ACC_NAME;
    for (HWND hwnd : named_) services_->ClearHwndProps(hwnd, OBJID_CLIENT, CHILDID_SELF, &name, 1);
    services_->Release();
  }
  void Name(HWND hwnd, const std::string& text) {
    if (services_ && SUCCEEDED(services_->SetHwndPropStr(hwnd, OBJID_CLIENT, CHILDID_SELF, PROPID_ACC_NAME,
                                                         os::Widen(text).c_str()))) {
      named_.push_back(hwnd);
    }
  }

 private:
  IAccPropServices* services_ = nullptr;
  std::vector<HWND> named_;
};

}  // namespace

struct TForm::Impl {
  struct Placed {
    ControlSpec design;
    RECT bounds;  // client coordinates at scroll position 0
    HWND hwnd = nullptr;
    TControl* control = nullptr;
  };

  TForm& form;
  AccessibleNames names;  // before the windows: cleared after they went
  win32::GdiObject font;
  int textHeight = 0;
  std::vector<Placed> placed;
  std::vector<std::size_t> tabOrder;  // indices into placed
  Extent extent{0, 0};
  HWND hwnd = nullptr;
  HWND lastFocus = nullptr;
  HWND enterDownOn = nullptr;  // the push button that got Enter's first press
  int scrollX = 0, scrollY = 0;
  int pressed = -1;  // the speed button under a mouse press
  bool pressedInside = false;

  explicit Impl(TForm& f) : form(f) {}

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);

  RECT OnScreen(const Placed& p) const {
    RECT r = p.bounds;
    OffsetRect(&r, -scrollX, -scrollY);
    return r;
  }
  void Paint(HDC dc);
  void PaintSpeedButton(HDC dc, const Placed& p, bool down);
  int SpeedButtonAt(POINT pt) const;
  void Click(Placed& p);
  void UpdateScrollBars();
  void ScrollTo(int x, int y);
  void OnScroll(int bar, WPARAM wp);
  void Focus(std::size_t tabIndex);
  void SelectNext(bool forward);
  bool HandleKey(const MSG& msg);
  Placed* FromWindow(HWND child);
};

namespace {

void RegisterFormClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = TForm::Impl::WndProc;
    wc.hInstance = win32::Instance();
    wc.hIcon = LoadIconW(win32::Instance(), L"MAINICON");
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kFormClass;
    return RegisterClassExW(&wc);
  }();
  if (!atom) throw std::runtime_error("cannot register the window class");
}

}  // namespace

TForm::TForm(TApplication& application, const FormSpec& design)
    : application_(application), impl_(std::make_unique<Impl>(*this)) {
  RegisterFormClass();
  Impl& im = *impl_;

  // The font follows the screen's density; when the height of "0" then
  // differs from the designed one, the layout follows it.
  {
    win32::ScreenDC screen;
    const int ppi = GetDeviceCaps(screen.get(), LOGPIXELSY);
    im.font.Reset(CreateFontW(ScaledFontHeight(design.fontHeight, design.pixelsPerInch, ppi), 0, 0, 0,
                                           FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                           CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                                           os::Widen(design.fontName).c_str()));
    const HGDIOBJ old = SelectObject(screen.get(), im.font.get());
    SIZE zero{};
    GetTextExtentPoint32W(screen.get(), L"0", 1, &zero);
    TEXTMETRICW tm{};
    GetTextMetricsW(screen.get(), &tm);
    im.textHeight = zero.cy;
    for (const ControlSpec& c : design.controls) {
      Impl::Placed p{ScaledControl(c, design.textHeight, zero.cy), {}, nullptr, nullptr};
      if (c.kind == ControlKind::Edit && c.autoSize) p.design.height = tm.tmHeight + 8;  // fitted to the font
      if (c.kind == ControlKind::Label && c.autoSize) {
        RECT r{0, 0, 0, 0};
        const std::wstring text = os::Widen(c.text);
        DrawTextW(screen.get(), text.c_str(), static_cast<int>(text.size()), &r, DT_CALCRECT | DT_LEFT | DT_EXPANDTABS | DT_NOPREFIX);
        p.design.width = r.right - r.left;
        p.design.height = r.bottom - r.top;
      }
      p.bounds = RECT{p.design.left, p.design.top, p.design.left + p.design.width, p.design.top + p.design.height};
      im.placed.push_back(p);
    }
    SelectObject(screen.get(), old);
  }
  std::vector<ControlSpec> scaled;
  for (const auto& p : im.placed) scaled.push_back(p.design);
  im.extent = ControlExtent(scaled);

  // The outer size is the opening client area in this system's frame. The
  // process is aware of the system density only, so the frame's metrics are
  // those of that density, as AdjustWindowRectEx gives them.
  constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
  const Extent client = OpeningClientSize(design, im.textHeight);
  RECT outer{0, 0, client.width, client.height};
  AdjustWindowRectEx(&outer, kFormStyle, FALSE, 0);
  im.hwnd = CreateWindowExW(0, kFormClass, os::Widen(design.caption).c_str(), kFormStyle, design.left, design.top,
                            outer.right - outer.left, outer.bottom - outer.top, nullptr, nullptr, win32::Instance(),
                            &im);
  if (!im.hwnd) throw std::runtime_error("cannot create the window");
  SendMessageW(im.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(im.font.get()), FALSE);

  for (std::size_t i = 0; i < im.placed.size(); ++i) {
    Impl::Placed& p = im.placed[i];
    std::unique_ptr<TControl::Peer> peer;
    if (HasWindow(p.design.kind)) {
      const bool edit = p.design.kind == ControlKind::Edit;
      p.hwnd = CreateWindowExW(edit ? WS_EX_CLIENTEDGE : 0, edit ? L"EDIT" : L"BUTTON", os::Widen(p.design.text).c_str(),
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | (edit ? ES_AUTOHSCROLL : BS_PUSHBUTTON),
                               p.design.left, p.design.top, p.design.width, p.design.height, im.hwnd,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), win32::Instance(),
                               nullptr);
      if (!p.hwnd) throw std::runtime_error("cannot create a control");
      SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(im.font.get()), FALSE);
      if (const std::string name = AccessibleName(design, p.design); !name.empty()) im.names.Name(p.hwnd, name);
      peer = std::make_unique<WindowPeer>(p.hwnd);
    } else {
      peer = std::make_unique<PaintedPeer>(im.hwnd, p.design.text);
    }
    controls_.push_back(MakeControl(p.design, std::move(peer)));
    p.control = controls_.back().get();
    if (p.design.tabOrder != kNoTabStop && p.hwnd) im.tabOrder.push_back(i);
  }
  std::stable_sort(im.tabOrder.begin(), im.tabOrder.end(), [&](std::size_t a, std::size_t b) {
    return im.placed[a].design.tabOrder < im.placed[b].design.tabOrder;
  });
  im.UpdateScrollBars();
}

TForm::~TForm() {
  if (impl_->hwnd) DestroyWindow(impl_->hwnd);
}

void TForm::Show() {
  ShowWindow(impl_->hwnd, SW_SHOW);
  UpdateWindow(impl_->hwnd);
}

void TForm::Close() {
  if (impl_->hwnd) PostMessageW(impl_->hwnd, WM_CLOSE, 0, 0);
}

namespace win32 {

HWND WindowOf(const TForm& form) { return form.GetImpl().hwnd; }

bool PreTranslateFormKey(const MSG& msg) {
  if ((msg.message != WM_KEYDOWN && msg.message != WM_KEYUP) || !msg.hwnd) return false;
  const HWND root = GetAncestor(msg.hwnd, GA_ROOT);
  wchar_t cls[16] = {};
  if (!root || !GetClassNameW(root, cls, 16) || lstrcmpW(cls, kFormClass) != 0) return false;
  auto* impl = reinterpret_cast<TForm::Impl*>(GetWindowLongPtrW(root, GWLP_USERDATA));
  return impl && impl->HandleKey(msg);
}

}  // namespace win32

LRESULT CALLBACK TForm::Impl::WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* impl = static_cast<Impl*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    impl->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(impl));
  }
  auto* impl = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!impl) return DefWindowProcW(hwnd, msg, wp, lp);
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    impl->hwnd = nullptr;
    return DefWindowProcW(hwnd, msg, wp, lp);
  }
  return impl->Handle(msg, wp, lp);
}

LRESULT TForm::Impl::Handle(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      const HDC dc = BeginPaint(hwnd, &ps);
      Paint(dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wp) == BN_CLICKED && lp) {
        if (Placed* p = FromWindow(reinterpret_cast<HWND>(lp)); p && p->design.kind == ControlKind::Button) Click(*p);
      }
      return 0;
    case WM_LBUTTONDOWN: {
      const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
      pressed = SpeedButtonAt(pt);
      if (pressed >= 0) {
        pressedInside = true;
        SetCapture(hwnd);
        const RECT r = OnScreen(placed[pressed]);
        InvalidateRect(hwnd, &r, TRUE);
      }
      return 0;
    }
    case WM_MOUSEMOVE:
      if (pressed >= 0) {
        const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
        const bool inside = SpeedButtonAt(pt) == pressed;
        if (inside != pressedInside) {
          pressedInside = inside;
          const RECT r = OnScreen(placed[pressed]);
          InvalidateRect(hwnd, &r, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP:
      if (pressed >= 0) {
        const int index = pressed;
        const bool inside = pressedInside;
        pressed = -1;
        ReleaseCapture();
        const RECT r = OnScreen(placed[index]);
        InvalidateRect(hwnd, &r, TRUE);
        UpdateWindow(hwnd);
        if (inside) Click(placed[index]);
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (pressed >= 0 && reinterpret_cast<HWND>(lp) != hwnd) {
        const RECT r = OnScreen(placed[pressed]);
        pressed = -1;
        InvalidateRect(hwnd, &r, TRUE);
      }
      return 0;
    case WM_ACTIVATE:
      // Remember the focused control while another window is active, and
      // give it back on return; the first tab stop at first.
      if (LOWORD(wp) == WA_INACTIVE) {
        enterDownOn = nullptr;
        const HWND focus = GetFocus();
        if (focus && GetParent(focus) == hwnd) lastFocus = focus;
      } else if (!HIWORD(wp)) {
        if (lastFocus && IsWindow(lastFocus)) {
          SetFocus(lastFocus);
        } else if (!tabOrder.empty()) {
          Focus(0);
        }
      }
      return 0;
    case WM_SETFOCUS:
      if (lastFocus && IsWindow(lastFocus)) SetFocus(lastFocus);
      return 0;
    case WM_SIZE:
      UpdateScrollBars();
      return 0;
    case WM_HSCROLL:
      OnScroll(SB_HORZ, wp);
      return 0;
    case WM_VSCROLL:
      OnScroll(SB_VERT, wp);
      return 0;
    case WM_CLOSE:
      // Closed under a running copy, the program would end without a word
      // on what became of it: the close waits for the result box.
      if (win32::JobRunning(hwnd)) return 0;
      return DefWindowProcW(hwnd, msg, wp, lp);
    case WM_QUERYENDSESSION:
      // A copy asks the session to wait (the shutdown screen shows why);
      // it goes on unless the session really ends.
      return win32::JobRunning(hwnd) ? FALSE : TRUE;
    case WM_ENDSESSION:
      if (wp) win32::EndSessionDuringJob(hwnd);
      return 0;
    case WM_DESTROY:
      if (form.Application().MainForm() == &form) PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

void TForm::Impl::Paint(HDC dc) {
  const HGDIOBJ oldFont = SelectObject(dc, font.get());
  SetBkMode(dc, TRANSPARENT);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const Placed& p = placed[i];
    if (p.design.kind == ControlKind::SpeedButton) {
      PaintSpeedButton(dc, p, static_cast<int>(i) == pressed && pressedInside);
    } else if (p.design.kind == ControlKind::Label) {
      // One line, clipped to the label's box.
      RECT r = OnScreen(p);
      const std::wstring text = os::Widen(p.control->Text());
      SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
      DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_EXPANDTABS | DT_NOPREFIX);
    }
  }
  SelectObject(dc, oldFont);
}

void TForm::Impl::PaintSpeedButton(HDC dc, const Placed& p, bool down) {
  RECT r = OnScreen(p);
  DrawFrameControl(dc, &r, DFC_BUTTON, DFCS_BUTTONPUSH | (down ? DFCS_PUSHED : 0));
  if (down) OffsetRect(&r, 1, 1);
  const std::wstring text = os::Widen(p.control->Text());
  SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

int TForm::Impl::SpeedButtonAt(POINT pt) const {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    const RECT r = OnScreen(placed[i]);
    if (placed[i].design.kind == ControlKind::SpeedButton && PtInRect(&r, pt)) return static_cast<int>(i);
  }
  return -1;
}

void TForm::Impl::Click(Placed& p) {
  TControl& control = *p.control;
  form.Application().HandleEvent([&] {
    if (control.OnClick) control.OnClick(control);
  });
}

void TForm::Impl::UpdateScrollBars() {
  RECT client;
  GetClientRect(hwnd, &client);
  // Showing one bar narrows the other dimension, so look twice.
  for (int pass = 0; pass < 2; ++pass) {
    SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE, 0, 0, 0, 0, 0};
    si.nMax = extent.width - 1;
    si.nPage = static_cast<UINT>(std::max<LONG>(client.right, 0));
    SetScrollInfo(hwnd, SB_HORZ, &si, TRUE);
    si.nMax = extent.height - 1;
    si.nPage = static_cast<UINT>(std::max<LONG>(client.bottom, 0));
    SetScrollInfo(hwnd, SB_VERT, &si, TRUE);
    GetClientRect(hwnd, &client);
  }
  ScrollTo(std::min(scrollX, std::max(0, extent.width - static_cast<int>(client.right))),
           std::min(scrollY, std::max(0, extent.height - static_cast<int>(client.bottom))));
}

void TForm::Impl::ScrollTo(int x, int y) {
  x = std::max(0, x);
  y = std::max(0, y);
  if (x == scrollX && y == scrollY) return;
  const int dx = scrollX - x, dy = scrollY - y;
  scrollX = x;
  scrollY = y;
  ScrollWindowEx(hwnd, dx, dy, nullptr, nullptr, nullptr, nullptr, SW_SCROLLCHILDREN | SW_INVALIDATE | SW_ERASE);
  SetScrollPos(hwnd, SB_HORZ, scrollX, TRUE);
  SetScrollPos(hwnd, SB_VERT, scrollY, TRUE);
}

void TForm::Impl::OnScroll(int bar, WPARAM wp) {
  SCROLLINFO si{sizeof si, SIF_ALL, 0, 0, 0, 0, 0};
  GetScrollInfo(hwnd, bar, &si);
  int pos = si.nPos;
  switch (LOWORD(wp)) {
    case SB_LINEUP: pos -= kScrollLine; break;
    case SB_LINEDOWN: pos += kScrollLine; break;
    case SB_PAGEUP: pos -= static_cast<int>(si.nPage); break;
    case SB_PAGEDOWN: pos += static_cast<int>(si.nPage); break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: pos = si.nTrackPos; break;
    case SB_TOP: pos = si.nMin; break;
    case SB_BOTTOM: pos = si.nMax; break;
    default: return;
  }
  pos = std::clamp(pos, 0, std::max(0, si.nMax - static_cast<int>(si.nPage) + 1));
  if (bar == SB_HORZ) {
    ScrollTo(pos, scrollY);
  } else {
    ScrollTo(scrollX, pos);
  }
}

TForm::Impl::Placed* TForm::Impl::FromWindow(HWND child) {
  for (Placed& p : placed) {
    if (p.hwnd && p.hwnd == child) return &p;
  }
  return nullptr;
}

void TForm::Impl::Focus(std::size_t tabIndex) {
  const Placed& p = placed[tabOrder[tabIndex]];
  SetFocus(p.hwnd);
  // Entering a text box by keyboard selects its text.
  if (p.design.kind == ControlKind::Edit) SendMessageW(p.hwnd, EM_SETSEL, 0, -1);
}

void TForm::Impl::SelectNext(bool forward) {
  if (tabOrder.empty()) return;
  const HWND focus = GetFocus();
  std::size_t current = tabOrder.size();
  for (std::size_t i = 0; i < tabOrder.size(); ++i) {
    if (placed[tabOrder[i]].hwnd == focus) current = i;
  }
  const std::size_t n = tabOrder.size();
  std::size_t next = 0;
  if (current == n) {
    next = forward ? 0 : n - 1;
  } else {
    next = forward ? (current + 1) % n : (current + n - 1) % n;
  }
  Focus(next);
}

bool TForm::Impl::HandleKey(const MSG& msg) {
  if (msg.message == WM_KEYUP) {
    if (msg.wParam != VK_RETURN) return false;
    // Enter clicks on its release, as Space does, and only the button that
    // got its first press: a held Enter never answers the box it opened.
    const HWND downOn = std::exchange(enterDownOn, nullptr);
    if (downOn == msg.hwnd && IsWindowEnabled(hwnd) && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
      if (Placed* p = FromWindow(msg.hwnd); p && p->design.kind == ControlKind::Button) Click(*p);
    }
    return true;
  }
  if (!IsWindowEnabled(hwnd)) return false;
  const bool ctrl = GetKeyState(VK_CONTROL) < 0, alt = GetKeyState(VK_MENU) < 0;
  if (ctrl || alt) return false;
  const Placed* focused = FromWindow(msg.hwnd);
  const bool onButton = focused && focused->design.kind == ControlKind::Button;
  const bool repeated = (msg.lParam & (1 << 30)) != 0;
  switch (msg.wParam) {
    case VK_TAB:
      SelectNext(GetKeyState(VK_SHIFT) >= 0);
      return true;
    case VK_RETURN:
      // Enter clicks a focused push button, on its release, and does nothing
      // in a text box. Repeats change nothing.
      if (!repeated) enterDownOn = onButton ? msg.hwnd : nullptr;
      return true;
    case VK_ESCAPE:
    case VK_F1:
      return true;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN:
      if (!onButton) return false;
      SelectNext(msg.wParam == VK_RIGHT || msg.wParam == VK_DOWN);
      return true;
    default:
      return false;
  }
}

}  // namespace vcl
