// Forms over Win32: one top-level window per form. Text boxes and push
// buttons are child windows; labels and speed buttons have no window of
// their own, the form paints them and handles the mouse for them, so they
// can never take the focus; a screen reader finds them through the form's
// own object (accessible.h).
#include <algorithm>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "os/win32/text.h"
#include "vcl/win32/dpi.h"
#include "vcl/win32/fonts.h"
#include "vcl/win32/accessible.h"
#include "vcl/win32/win.h"

namespace vcl {
namespace {

constexpr wchar_t kFormClass[] = L"TForm";
constexpr DWORD kFormStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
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

}  // namespace

struct TForm::Impl {
  struct Placed {
    ControlSpec design;
    RECT bounds;  // client coordinates at scroll position 0
    HWND hwnd = nullptr;
    TControl* control = nullptr;
    std::string accessibleName;  // empty where its text says it
  };

  TForm& form;
  FormSpec design;
  win32::AccessibleNames names;  // before the windows: cleared after they went
  LOGFONTW face{};        // the font's face, chosen once; its height follows the density
  win32::GdiObject font;
  std::vector<Placed> placed;
  std::vector<std::size_t> tabOrder;  // indices into placed
  Extent extent{0, 0};
  int dpi = 96;                // the density it is laid out for
  Extent openingClient{0, 0};  // its client area as it opens at that density
  HWND hwnd = nullptr;
  HWND lastFocus = nullptr;
  HWND enterDownOn = nullptr;  // the push button that got Enter's first press
  HeldKeys heldSinceModal;     // down as the last box or dialog went
  int scrollX = 0, scrollY = 0;
  int pressed = -1;  // the speed button under a mouse press
  bool pressedInside = false;
  std::unique_ptr<win32::FormAccessible> accessible;  // made at a screen reader's first question

  Impl(TForm& f, const FormSpec& d) : form(f), design(d) {
    for (const ControlSpec& c : design.controls) placed.push_back(Placed{c, {}, nullptr, nullptr, {}});
  }

  // The constructor's steps, in order.
  void CreateFormWindow();
  void ChooseFace();
  std::unique_ptr<TControl::Peer> CreatePeer(std::size_t i);
  void MakeTabOrder();
  // The font and the controls as the form opens at that density, the window
  // at the given place, or at the design's corner in its opening size: at
  // start-up and when the window has moved to a monitor of another density.
  void LayOutAt(int atDpi, const RECT* place);
  HFONT MakeFont(int atDpi) const;
  // The outer size a window of outer size `here` at this density takes at
  // that one: its client area scaled as the layout's opening one scales.
  std::optional<SIZE> ScaledSize(SIZE here, int atDpi) const;

  static LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Handle(UINT msg, WPARAM wp, LPARAM lp);
  // Handle's groups of messages.
  LRESULT OnPaint();
  LRESULT OnCommand(WPARAM wp, LPARAM lp);
  LRESULT OnMouse(UINT msg, LPARAM lp);
  LRESULT OnFocus(UINT msg, WPARAM wp);
  LRESULT OnSizeOrScroll(UINT msg, WPARAM wp);
  LRESULT OnEnd(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnAccessibility(UINT msg, WPARAM wp, LPARAM lp);
  LRESULT OnDpiChanged(WPARAM wp, LPARAM lp);
  LRESULT OnGetDpiScaledSize(WPARAM wp, LPARAM lp) const;
  void PressSpeedButton(POINT pt);
  void TrackSpeedButton(POINT pt);
  void ReleaseSpeedButton();
  void Repaint(int index);  // the placed control's box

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
    : application_(application), impl_(std::make_unique<Impl>(*this, design)) {
  RegisterFormClass();
  Impl& im = *impl_;
  im.CreateFormWindow();
  im.ChooseFace();
  for (std::size_t i = 0; i < im.placed.size(); ++i) {
    controls_.push_back(MakeControl(im.placed[i].design, im.CreatePeer(i)));
    im.placed[i].control = controls_.back().get();
  }
  im.MakeTabOrder();
  im.LayOutAt(win32::DpiOf(im.hwnd), nullptr);
}

namespace {

// Measures in a font on the screen.
class ScreenMeasure : public FontMeasure {
 public:
  explicit ScreenMeasure(HGDIOBJ font) : old_(SelectObject(screen_.get(), font)) {}
  ScreenMeasure(const ScreenMeasure&) = delete;
  ScreenMeasure& operator=(const ScreenMeasure&) = delete;
  ~ScreenMeasure() override { SelectObject(screen_.get(), old_); }

  int ZeroHeight() const override {
    SIZE zero{};
    GetTextExtentPoint32W(screen_.get(), L"0", 1, &zero);
    return zero.cy;
  }
  int LineHeight() const override {
    TEXTMETRICW tm{};
    GetTextMetricsW(screen_.get(), &tm);
    return tm.tmHeight;
  }
  Extent TextSize(const std::string& text) const override {
    RECT r{0, 0, 0, 0};
    const std::wstring wide = os::Widen(text);
    DrawTextW(screen_.get(), wide.c_str(), static_cast<int>(wide.size()), &r,
              DT_CALCRECT | DT_LEFT | DT_EXPANDTABS | DT_NOPREFIX);
    return {r.right - r.left, r.bottom - r.top};
  }

 private:
  win32::ScreenDC screen_;
  HGDIOBJ old_;
};

}  // namespace

// The designed face, unless it cannot write the controls' texts.
void TForm::Impl::ChooseFace() {
  LOGFONTW asked{};
  asked.lfHeight = design.fontHeight;
  asked.lfWeight = FW_NORMAL;
  asked.lfCharSet = DEFAULT_CHARSET;
  asked.lfOutPrecision = OUT_DEFAULT_PRECIS;
  asked.lfClipPrecision = CLIP_DEFAULT_PRECIS;
  asked.lfQuality = DEFAULT_QUALITY;
  asked.lfPitchAndFamily = DEFAULT_PITCH | FF_DONTCARE;
  const std::wstring name = os::Widen(design.fontName);
  name.copy(asked.lfFaceName, LF_FACESIZE - 1);
  std::wstring texts;
  for (const ControlSpec& c : design.controls) texts += os::Widen(c.text);
  face = win32::FontForText(asked, texts);
}

// The font follows the density; when the height of "0" then differs from
// the designed one, the layout follows it.
HFONT TForm::Impl::MakeFont(int atDpi) const {
  LOGFONTW scaled = face;
  scaled.lfHeight = ScaledFontHeight(design.fontHeight, design.pixelsPerInch, atDpi);
  return CreateFontIndirectW(&scaled);
}

void TForm::Impl::LayOutAt(int atDpi, const RECT* place) {
  win32::GdiObject next(MakeFont(atDpi));
  if (!next.get()) return;  // the old layout is better than none
  const FormLayout layout = LayOut(design, ScreenMeasure(next.get()));
  extent = layout.extent;
  ScrollTo(0, 0);
  for (std::size_t i = 0; i < placed.size(); ++i) {
    Placed& p = placed[i];
    p.design = layout.controls[i];
    p.bounds = RECT{p.design.left, p.design.top, p.design.left + p.design.width, p.design.top + p.design.height};
    if (!p.hwnd) continue;
    SendMessageW(p.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), FALSE);
    MoveWindow(p.hwnd, p.design.left, p.design.top, p.design.width, p.design.height, TRUE);
  }
  SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(next.get()), FALSE);
  font.Reset(next.Release());  // no window writes in the old one any more
  dpi = atDpi;
  openingClient = layout.client;
  if (place) {
    SetWindowPos(hwnd, nullptr, place->left, place->top, place->right - place->left, place->bottom - place->top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    // The opening size is the opening client area in the frame of that density.
    const SIZE outer = win32::OuterSize(layout.client, kFormStyle, 0, atDpi);
    SetWindowPos(hwnd, nullptr, design.left, design.top, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
  }
  UpdateScrollBars();
  InvalidateRect(hwnd, nullptr, TRUE);
}

// Placed and sized by LayOutAt, once the density is known: the window's.
void TForm::Impl::CreateFormWindow() {
  hwnd = CreateWindowExW(0, kFormClass, os::Widen(design.caption).c_str(), kFormStyle, design.left, design.top, 0, 0,
                         nullptr, nullptr, win32::Instance(), this);
  if (!hwnd) throw std::runtime_error("cannot create the window");
}

// The child window of placed[i] if it has one, and the peer that gives its
// text.
std::unique_ptr<TControl::Peer> TForm::Impl::CreatePeer(std::size_t i) {
  Placed& p = placed[i];
  p.accessibleName = AccessibleName(design, p.design);
  if (!HasWindow(p.design.kind)) return std::make_unique<PaintedPeer>(hwnd, p.design.text);
  const bool edit = p.design.kind == ControlKind::Edit;
  p.hwnd = CreateWindowExW(edit ? WS_EX_CLIENTEDGE : 0, edit ? L"EDIT" : L"BUTTON", os::Widen(p.design.text).c_str(),
                           WS_CHILD | WS_VISIBLE | WS_TABSTOP | (edit ? ES_AUTOHSCROLL : BS_PUSHBUTTON), 0, 0, 0, 0,
                           hwnd, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)), win32::Instance(),
                           nullptr);
  if (!p.hwnd) throw std::runtime_error("cannot create a control");
  if (!p.accessibleName.empty()) names.Name(p.hwnd, p.accessibleName);
  return std::make_unique<WindowPeer>(p.hwnd);
}

// The controls with a window and a tab stop, in the design's tab order.
void TForm::Impl::MakeTabOrder() {
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].design.tabOrder != kNoTabStop && placed[i].hwnd) tabOrder.push_back(i);
  }
  std::stable_sort(tabOrder.begin(), tabOrder.end(),
                   [&](std::size_t a, std::size_t b) { return placed[a].design.tabOrder < placed[b].design.tabOrder; });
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

// Also what the form gives back on its next activation, which may come
// after this (the box that had it still going away).
void TForm::FocusControl(TControl& control) {
  for (const Impl::Placed& p : impl_->placed) {
    if (p.control != &control || !p.hwnd) continue;
    impl_->lastFocus = p.hwnd;
    SetFocus(p.hwnd);
  }
}

namespace win32 {

HWND WindowOf(const TForm& form) { return form.GetImpl().hwnd; }

namespace {

// The form of a top-level window; null for other windows.
TForm::Impl* FormOf(HWND root) {
  wchar_t cls[16] = {};
  if (!root || !GetClassNameW(root, cls, 16) || lstrcmpW(cls, kFormClass) != 0) return nullptr;
  return reinterpret_cast<TForm::Impl*>(GetWindowLongPtrW(root, GWLP_USERDATA));
}

}  // namespace

HFONT CreateFormFont(HWND form, int dpi) {
  if (const TForm::Impl* impl = FormOf(form)) return impl->MakeFont(dpi);
  LOGFONTW gui{};
  GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
  return CreateFontIndirectW(&gui);
}

void ModalEnded(HWND form) {
  if (TForm::Impl* impl = FormOf(form)) impl->heldSinceModal = HeldKeys(KeysDownNow());
}

bool PreTranslateFormKey(const MSG& msg) {
  if ((msg.message != WM_KEYDOWN && msg.message != WM_KEYUP) || !msg.hwnd) return false;
  TForm::Impl* impl = FormOf(GetAncestor(msg.hwnd, GA_ROOT));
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
    case WM_PAINT:
      return OnPaint();
    case WM_COMMAND:
      return OnCommand(wp, lp);
    case WM_LBUTTONDOWN:
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED:
      return OnMouse(msg, lp);
    case WM_ACTIVATE:
    case WM_SETFOCUS:
      return OnFocus(msg, wp);
    case WM_SIZE:
    case WM_HSCROLL:
    case WM_VSCROLL:
      return OnSizeOrScroll(msg, wp);
    case WM_CLOSE:
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
    case WM_DESTROY:
      return OnEnd(msg, wp, lp);
    case WM_GETOBJECT:
    case win32::kPressPaintedControl:
      return OnAccessibility(msg, wp, lp);
    case WM_DPICHANGED:
      return OnDpiChanged(wp, lp);
    case win32::kGetDpiScaledSize:
      return OnGetDpiScaledSize(wp, lp);
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

LRESULT TForm::Impl::OnPaint() {
  PAINTSTRUCT ps;
  const HDC dc = BeginPaint(hwnd, &ps);
  Paint(dc);
  EndPaint(hwnd, &ps);
  return 0;
}

// A push button's click.
LRESULT TForm::Impl::OnCommand(WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) == BN_CLICKED && lp) {
    if (Placed* p = FromWindow(reinterpret_cast<HWND>(lp)); p && p->design.kind == ControlKind::Button) Click(*p);
  }
  return 0;
}

// The speed buttons have no window: the form holds the mouse from the press
// to the release, which clicks when it comes over the pressed button.
LRESULT TForm::Impl::OnMouse(UINT msg, LPARAM lp) {
  const POINT pt{static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  switch (msg) {
    case WM_LBUTTONDOWN:
      PressSpeedButton(pt);
      break;
    case WM_MOUSEMOVE:
      if (pressed >= 0) TrackSpeedButton(pt);
      break;
    case WM_LBUTTONUP:
      if (pressed >= 0) ReleaseSpeedButton();
      break;
    default:  // WM_CAPTURECHANGED, lp the window that takes the mouse
      if (pressed >= 0 && reinterpret_cast<HWND>(lp) != hwnd) {
        const int index = std::exchange(pressed, -1);
        Repaint(index);
      }
      break;
  }
  return 0;
}

void TForm::Impl::PressSpeedButton(POINT pt) {
  pressed = SpeedButtonAt(pt);
  if (pressed < 0) return;
  pressedInside = true;
  SetCapture(hwnd);
  Repaint(pressed);
}

void TForm::Impl::TrackSpeedButton(POINT pt) {
  const bool inside = SpeedButtonAt(pt) == pressed;
  if (inside == pressedInside) return;
  pressedInside = inside;
  Repaint(pressed);
}

void TForm::Impl::ReleaseSpeedButton() {
  const int index = std::exchange(pressed, -1);
  const bool inside = pressedInside;
  ReleaseCapture();
  Repaint(index);
  UpdateWindow(hwnd);
  if (inside) Click(placed[index]);
}

void TForm::Impl::Repaint(int index) {
  const RECT r = OnScreen(placed[index]);
  InvalidateRect(hwnd, &r, TRUE);
}

// Remember the focused control while another window is active, and give it
// back on return; the first tab stop at first.
LRESULT TForm::Impl::OnFocus(UINT msg, WPARAM wp) {
  if (msg == WM_SETFOCUS) {
    if (lastFocus && IsWindow(lastFocus)) SetFocus(lastFocus);
  } else if (LOWORD(wp) == WA_INACTIVE) {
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
}

LRESULT TForm::Impl::OnSizeOrScroll(UINT msg, WPARAM wp) {
  if (msg == WM_SIZE) {
    UpdateScrollBars();
  } else {
    OnScroll(msg == WM_HSCROLL ? SB_HORZ : SB_VERT, wp);
  }
  return 0;
}

// The window closed, the session ending, the window gone.
LRESULT TForm::Impl::OnEnd(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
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
    default:  // WM_DESTROY
      if (form.Application().MainForm() == &form) PostQuitMessage(0);
      return 0;
  }
}

// Moved to a monitor of another density (or that monitor's density
// changed): laid out as if opened there, in the rectangle the system
// suggests. Its size is the one answered to kGetDpiScaledSize where the
// system asks (a window the user resized keeps its share of the layout), a
// plain scaling of the window where it does not; either way the window
// stays under the cursor that drags it.
LRESULT TForm::Impl::OnDpiChanged(WPARAM wp, LPARAM lp) {
  const int to = HIWORD(wp);
  RECT place{};
  if (lp) {
    place = *reinterpret_cast<const RECT*>(lp);
  } else {
    GetWindowRect(hwnd, &place);
    if (const auto size = ScaledSize(SIZE{place.right - place.left, place.bottom - place.top}, to)) {
      place.right = place.left + size->cx;
      place.bottom = place.top + size->cy;
    }
  }
  LayOutAt(to, &place);
  return 0;
}

// lParam holds the size the window is about to have here (a drag may be
// resizing it), to be made the size it wants there.
LRESULT TForm::Impl::OnGetDpiScaledSize(WPARAM wp, LPARAM lp) const {
  if (!lp) return FALSE;
  auto& size = *reinterpret_cast<SIZE*>(lp);
  const auto there = ScaledSize(size, static_cast<int>(LOWORD(wp)));
  if (!there) return FALSE;  // the system's plain scaling then
  size = *there;
  return TRUE;
}

// The client area here is the outer size less the frame, scroll bars
// included: a window laid out anew shows them only where it needs them.
std::optional<SIZE> TForm::Impl::ScaledSize(SIZE here, int atDpi) const {
  win32::GdiObject there(MakeFont(atDpi));
  if (!there.get() || openingClient.width <= 0 || openingClient.height <= 0) return std::nullopt;
  const Extent opening = LayOut(design, ScreenMeasure(there.get())).client;
  const SIZE frameHere = win32::OuterSize(Extent{0, 0}, kFormStyle, 0, dpi);
  const Extent client{here.cx - frameHere.cx, here.cy - frameHere.cy};
  return win32::OuterSize(Extent{MulDiv(client.width, opening.width, openingClient.width),
                                 MulDiv(client.height, opening.height, openingClient.height)},
                          kFormStyle, 0, atDpi);
}

// A screen reader's question, and its press of a painted control, which
// clicks as the mouse does (the form being enabled, as it is for a click).
LRESULT TForm::Impl::OnAccessibility(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == win32::kPressPaintedControl) {
    if (wp < placed.size() && placed[wp].design.kind == ControlKind::SpeedButton && IsWindowEnabled(hwnd)) {
      Click(placed[wp]);
    }
    return 0;
  }
  if (!accessible) {
    accessible = std::make_unique<win32::FormAccessible>(hwnd, [this] {
      std::vector<win32::AccessibleControl> controls;
      for (std::size_t i = 0; i < placed.size(); ++i) {
        const Placed& p = placed[i];
        const std::string name = p.accessibleName.empty() ? p.control->Text() : p.accessibleName;
        controls.push_back({p.design.kind, p.hwnd, name, OnScreen(p), static_cast<int>(i) == pressed && pressedInside});
      }
      return controls;
    });
  }
  if (const auto answer = accessible->Answer(wp, lp)) return *answer;
  return DefWindowProcW(hwnd, msg, wp, lp);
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
  // The key that answered a box, still down as it went, clicks nothing here.
  if (heldSinceModal.Holds(static_cast<int>(msg.wParam))) return win32::IgnoreHeld(heldSinceModal, msg);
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
